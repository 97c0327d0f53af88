// The master search controller on a fake clock with a scripted page backend: debounce,
// paging, re-polls while preparing, late answers, failures; and the latest-wins runner.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>

#include "platform/fake_clock.h"
#include "platform/async_event.h"
#include "platform/latest_wins_runner.h"
#include "services/search/master_search_controller.h"

using namespace ombrix;

namespace {

// A page backend whose answers the test releases one by one.
class ScriptedPages {
 public:
  // One fetch as the controller asked for it. The test's list and the waiting coroutine share
  // ownership, so neither can leave the other with a dead object. An answer left unset comes back
  // as none.
  struct Call {
    QString query;
    int offset = 0;
    int pageSize = 0;
    MasterSearchController::StaleTest stale;
    AsyncEventPtr release = std::make_shared<AsyncEvent>();
    std::optional<MasterPageResult> answer;
    bool fail = false;
  };

  MasterSearchController::PageFetch fetch() {
    // The lambda holds a plain pointer to this object, so ScriptedPages must outlive the
    // controller that was given the fetch.
    return [this](QString q, int offset, int size, MasterSearchController::StaleTest stale) {
      auto c = std::make_shared<Call>();
      c->query = q;
      c->offset = offset;
      c->pageSize = size;
      c->stale = std::move(stale);
      calls.push_back(c);
      return answerOf(c);
    };
  }

  void answer(std::size_t i, std::optional<MasterPageResult> page) {
    // The answer is stored before the event is set, because the coroutine reads it as soon as it
    // resumes.
    calls.at(i)->answer = std::move(page);
    calls.at(i)->release->set();
    settle();
  }
  void fail(std::size_t i) {
    calls.at(i)->fail = true;
    calls.at(i)->release->set();
    settle();
  }
  static void settle() {
    // One pass may not be enough: resuming the fetch can make the controller start another, whose
    // events are queued only then.
    for (int k = 0; k < 5; ++k) QCoreApplication::processEvents();
  }

  std::vector<std::shared_ptr<Call>> calls;

 private:
  // Static, with the pointer passed by value, so the coroutine frame owns the call while it waits
  // and does not lean on the lambda's local.
  static platform::Task<std::optional<MasterPageResult>> answerOf(std::shared_ptr<Call> c) {
    auto event = c->release;
    co_await event->wait();
    if (c->fail) throw std::runtime_error("backend down");
    std::optional<MasterPageResult> answer = c->answer;
    co_return answer;
  }
};

// The next offset is given apart from the number of hits, since a page can lose rows to filtering
// and still move on. The first ordinal keeps ids distinct between pages: 4 hits from 120 get ids
// 120 to 123. A total of -1 means not counted.
MasterPageResult page(int hits, int total, bool hasMore, int nextOffset, int firstOrdinal = 0) {
  MasterPageResult r;
  for (int i = 0; i < hits; ++i) {
    ChannelFields f;
    f.id = QString::number(firstOrdinal + i);
    f.name = QStringLiteral("Hit %1").arg(firstOrdinal + i);
    r.hits.append(MasterHit{Channel(std::move(f)), QStringLiteral("Cat"), firstOrdinal + i});
  }
  r.total = total;
  r.hasMore = hasMore;
  r.nextOffset = nextOffset;
  return r;
}

MasterPageResult preparing() {
  MasterPageResult r;
  r.preparing = true;
  return r;
}

class ControllerTest : public ::testing::Test {
 protected:
  // The order of these members matters. The controller takes its fetch from pages, and the spy
  // watches the controller, so each is built after what it needs and destroyed before it.
  platform::FakeClock clock;
  ScriptedPages pages;
  MasterSearchController controller{pages.fetch(), MasterSearchController::pageSizeFor(false)};
  QSignalSpy changed{&controller, &MasterSearchController::changed};
};

TEST_F(ControllerTest, TypingIsDebounced) {
  // One letter is too short to search: no fetch follows, and query() stays empty.
  controller.onQueryChanged("a");
  clock.advance(1000);
  EXPECT_TRUE(pages.calls.empty());
  EXPECT_EQ(controller.query(), "");
  controller.onQueryChanged("ab");
  EXPECT_TRUE(controller.loading());
  clock.advance(200);
  // Typing again at 200 ms starts the 250 ms wait anew, so the fetch comes 450 ms after "ab" and
  // not at 250. The spaces around the text are trimmed before it is sent.
  controller.onQueryChanged(" abc ");
  clock.advance(249);
  EXPECT_TRUE(pages.calls.empty());
  clock.advance(1);
  ASSERT_EQ(pages.calls.size(), 1u);
  EXPECT_EQ(pages.calls[0]->query, "abc");
  EXPECT_EQ(pages.calls[0]->offset, 0);
  EXPECT_EQ(pages.calls[0]->pageSize, 60);
  pages.answer(0, page(3, 3, false, 3));
  EXPECT_FALSE(controller.loading());
  EXPECT_EQ(controller.hits().size(), 3);
  EXPECT_EQ(controller.countShown(), 3);

  // The same query again keeps the list and fetches the first page again after 250 ms.
  controller.onQueryChanged("abc  ");
  EXPECT_EQ(controller.hits().size(), 3);
  clock.advance(250);
  ASSERT_EQ(pages.calls.size(), 2u);
  pages.answer(1, page(2, 2, false, 2));
  EXPECT_EQ(controller.hits().size(), 2);

  // Back to one letter: cleared, nothing fetched.
  controller.onQueryChanged("a");
  EXPECT_TRUE(controller.hits().isEmpty());
  clock.advance(1000);
  EXPECT_EQ(pages.calls.size(), 2u);
  EXPECT_EQ(MasterSearchController::pageSizeFor(true), 48);
}

TEST_F(ControllerTest, LateAnswersAreIgnored) {
  controller.onQueryChanged("abc");
  controller.submitNow();
  ASSERT_EQ(pages.calls.size(), 1u);
  controller.onQueryChanged("abd");  // the query changed
  // The stale test handed to the backend turns true at once when the query changes, before the new
  // fetch has even started.
  EXPECT_TRUE(pages.calls[0]->stale());
  pages.answer(0, page(5, 5, false, 5));
  EXPECT_TRUE(controller.hits().isEmpty());

  clock.advance(250);
  ASSERT_EQ(pages.calls.size(), 2u);
  controller.reset();
  // Counted after reset(), so a signal from the reset itself is not mistaken for one caused by the
  // late answer.
  const int notes = int(changed.count());
  pages.answer(1, page(5, 5, false, 5));
  EXPECT_TRUE(controller.hits().isEmpty());
  EXPECT_EQ(changed.count(), notes);

  controller.onQueryChanged("xyz");
  controller.submitNow();
  controller.dispose();
  const int afterDispose = int(changed.count());
  pages.answer(2, page(5, 5, false, 5));
  EXPECT_TRUE(controller.hits().isEmpty());
  EXPECT_EQ(changed.count(), afterDispose);
  // After dispose() typing starts nothing: the count stays at the three fetches already made.
  controller.onQueryChanged("again");
  clock.advance(1000);
  EXPECT_EQ(pages.calls.size(), 3u);
}

TEST_F(ControllerTest, PreparingIsPolledTwelveTimesThenUnavailable) {
  controller.onQueryChanged("star");
  controller.submitNow();
  // Thirteen calls are the first fetch plus twelve polls, 1500 ms apart, or 18 seconds in all. The
  // 1499 and 1 ms steps pin the interval exactly. The thirteenth "preparing" answer ends the
  // polling, and the long advance after the loop shows that no timer is left.
  for (std::size_t i = 0; i < 13; ++i) {
    ASSERT_EQ(pages.calls.size(), i + 1);
    pages.answer(i, preparing());
    if (i < 12) {
      EXPECT_TRUE(controller.loading());
      EXPECT_FALSE(controller.unavailable());
      clock.advance(1499);
      EXPECT_EQ(pages.calls.size(), i + 1);
      clock.advance(1);
    }
  }
  EXPECT_EQ(pages.calls.size(), 13u);
  EXPECT_FALSE(controller.loading());
  EXPECT_TRUE(controller.unavailable());
  clock.advance(10000);
  EXPECT_EQ(pages.calls.size(), 13u);
}

TEST_F(ControllerTest, PagingSkipsFilteredPagesAndIgnoresBusyCalls) {
  controller.onQueryChanged("star");
  controller.submitNow();
  controller.loadMore();  // the first page is loading
  EXPECT_EQ(pages.calls.size(), 1u);
  // Every row of the first page was filtered out by the browser, but there is more.
  pages.answer(0, page(0, 100, true, 60));
  ASSERT_EQ(pages.calls.size(), 2u);
  // The offset comes from the page's nextOffset. Counting the hits held so far would give 0 and
  // fetch the same page again.
  EXPECT_EQ(pages.calls[1]->offset, 60);
  EXPECT_TRUE(controller.loadingMore());
  controller.loadMore();  // a page is loading
  EXPECT_EQ(pages.calls.size(), 2u);
  pages.answer(1, page(0, 100, true, 120));
  ASSERT_EQ(pages.calls.size(), 3u);
  pages.answer(2, page(4, 100, true, 180, 120));
  EXPECT_EQ(controller.hits().size(), 4);
  EXPECT_EQ(pages.calls.size(), 3u);  // hits at last: no automatic next page

  // Once there are hits, a further page is fetched only on request.
  controller.loadMore();
  ASSERT_EQ(pages.calls.size(), 4u);
  pages.answer(3, page(2, -1, true, 240, 180));
  EXPECT_EQ(controller.hits().size(), 6);
  // With the total unknown, the count falls back to the hits held: 4 + 2 = 6.
  EXPECT_EQ(controller.countShown(), 6);  // total not counted
  // A failed further page stops paging and keeps the hits.
  controller.loadMore();
  pages.fail(4);
  EXPECT_FALSE(controller.hasMore());
  EXPECT_EQ(controller.hits().size(), 6);
  controller.loadMore();
  // The failed page cleared hasMore(), so this loadMore() sends nothing and the count stays at
  // five.
  EXPECT_EQ(pages.calls.size(), 5u);
}

TEST_F(ControllerTest, FailuresAndRefresh) {
  controller.onQueryChanged("star");
  controller.submitNow();
  pages.fail(0);
  EXPECT_TRUE(controller.unavailable());
  EXPECT_TRUE(controller.hits().isEmpty());
  controller.refresh(false);
  // The call is already there without moving the clock, so refresh() does not wait for the typing
  // delay.
  pages.answer(1, page(2, 2, false, 2));
  EXPECT_FALSE(controller.unavailable());
  EXPECT_EQ(controller.hits().size(), 2);
  controller.refresh(true);
  // Checked before the answer is released, because refresh(true) must empty the list at once and
  // not when the new page arrives.
  EXPECT_TRUE(controller.hits().isEmpty());
  EXPECT_TRUE(controller.loading());
  MasterPageResult failed = page(0, 0, false, 0);
  // A page marked as failed has to end in the same state as the thrown error above.
  failed.failed = true;  // the backend answered notReady or error
  pages.answer(2, failed);
  EXPECT_TRUE(controller.unavailable());
  controller.reset();
  controller.refresh(true);  // no query: nothing
  EXPECT_EQ(pages.calls.size(), 3u);
}

// A runner job that finishes when the test says so.
platform::Task<std::optional<int>> heldJob(AsyncEventPtr release, int value) {
  co_await release->wait();
  co_return value;
}

TEST(LatestWinsRunner, OnlyTheNewestWaitingJobRuns) {
  LatestWinsRunner<int> runner;
  auto release = std::make_shared<AsyncEvent>();
  int started = 0;
  auto job = [&](int value) {
    // The value is copied because job()'s parameter is gone by the time the runner calls the inner
    // lambda. The counter and the event are test locals that outlive the runs, so references do.
    return [&, value](std::function<bool()>) {
      ++started;
      return heldJob(release, value);
    };
  };
  auto running = runner.run(job(1));
  auto dropped = runner.run(job(2));
  // Job 1 started at once and job 2 was waiting. Job 3 takes the waiting place, which answers job
  // 2 with none.
  auto newest = runner.run(job(3));
  EXPECT_EQ(started, 1);
  // Waited for before the event is set: if the dropped job still depended on the event, this wait
  // would not end.
  EXPECT_FALSE(QCoro::waitFor(std::move(dropped)));  // answered none without running
  // Set once for both jobs that run. Job 3 starts only after job 1 has finished, and finds the
  // event already set.
  release->set();
  EXPECT_FALSE(QCoro::waitFor(std::move(running)));  // superseded while it ran
  EXPECT_EQ(QCoro::waitFor(std::move(newest)), 3);
  EXPECT_EQ(started, 2);
}

}  // namespace
