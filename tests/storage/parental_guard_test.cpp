/*
 * Exercises the guard that hides locked groups and asks for the PIN, using a ParentalService on a
 * preferences file, a fake clock and a PIN pad double. Once a PIN is set the guard restricts,
 * until markUnlocked() or a right answer opens a timed window. The window ends by time, by
 * lockNow(), by some lifecycle states or when the PIN is removed. Revision numbers tell users of
 * the guard that visibility may have changed, and filtered lists are remembered per revision.
 * Prompts are coroutines, so a test starts one, answers it and then runs the event loop until the
 * callers finish.
 */
#include <QCoreApplication>
#include <QSignalSpy>
#include <qcoro/qcorofuture.h>
#include <gtest/gtest.h>

#include "platform/fake_clock.h"
#include "services/storage/parental_guard.h"
#include "storage_fixture.h"
#include "ui/engine/lifecycle.h"

using namespace ombrix;
using namespace ombrix::testing;
using platform::FakeClock;
using platform::Task;

namespace {

// A PIN pad double: verify() waits until the test answers.
class FakePrompter : public PinPrompter {
public:
  int shown = 0;
  QString lastTitle;
  std::optional<bool> answer;  // answered at once when set

  // With a preset answer the task ends without waiting. Otherwise it leaves a promise in `_open`
  // and sleeps on its future until respond(). Only one promise is kept, so a second prompt opened
  // meanwhile would replace the first, which could then no longer be answered.
  Task<bool> verify(QPointer<QObject>, QString title) override {
    ++shown;
    lastTitle = title;
    if (answer) co_return *answer;
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    _open = promise;
    QFuture<bool> f = promise->future();
    co_return co_await f;
  }
  void respond(bool ok) {
    // Emptied before the result is delivered, so a caller that wakes up and prompts again does not
    // lose its new promise. Answering when no prompt is open fails the test and returns before the
    // null pointer is used.
    auto p = std::exchange(_open, nullptr);
    ASSERT_TRUE(p);
    p->addResult(ok);
    p->finish();
  }

private:
  std::shared_ptr<QPromise<bool>> _open;
};

// Runs the event loop until the task is ready, at most 50 rounds, so a task that never finishes
// fails the test instead of hanging it.
template <class T>
bool settle(QCoro::Task<T>& task) {
  for (int i = 0; i < 50 && !task.isReady(); ++i) QCoreApplication::processEvents();
  return task.isReady();
}

class GuardTest : public ::testing::Test {
protected:
  void SetUp() override {
    service = std::make_unique<ParentalService>(file.prefs);
    guard = std::make_unique<ParentalGuard>(*service);
    prompter = std::make_shared<FakePrompter>();
    guard->setPinPrompter(prompter);
    guard->setPromptTitle([] { return QStringLiteral("Adult content is locked"); });
    guard->init();
  }
  // Tests that need restrictions call this themselves. Without it there is neither a PIN nor a
  // locked group.
  void setPin() {
    await(service->setPin("1234"));
    service->setLockedGroups({"Kids Locked"});
  }

  FakeClock clock;
  PrefsFile file;
  std::unique_ptr<ParentalService> service;
  // Built on `*service`, so it is declared after it and destroyed before it.
  std::unique_ptr<ParentalGuard> guard;
  std::shared_ptr<FakePrompter> prompter;
  QObject screen;
};

ChannelListPtr listOf(std::initializer_list<Channel> items) { return std::make_shared<const ChannelList>(items); }

TEST_F(GuardTest, WithoutPinNothingIsHiddenAndNoPromptShows) {
  EXPECT_FALSE(guard->restricting());
  auto list = listOf({item("1", "movie", {}, "A", "Kids Locked")});
  // Compares pointers: with nothing to hide, the guard hands back the caller's own list and makes
  // no copy.
  EXPECT_EQ(guard->filterVisible(list), list);
  EXPECT_TRUE(await(guard->ensureAllowed(&screen, QString("Kids Locked"), "A")));
  EXPECT_EQ(prompter->shown, 0);
}

TEST_F(GuardTest, UnlockWindowLastsTwentyMinutesOfMonotonicTime) {
  setPin();
  EXPECT_TRUE(guard->isCategoryBlocked(QString("Kids Locked")));
  EXPECT_FALSE(guard->isCategoryBlocked(QString("Sports")));
  EXPECT_FALSE(guard->isCategoryBlocked(std::nullopt));

  const int r0 = guard->revision();
  guard->markUnlocked();
  EXPECT_EQ(guard->revision(), r0 + 1);
  EXPECT_FALSE(guard->isCategoryBlocked(QString("Kids Locked")));

  clock.setWallMs(clock.nowMs() + 86'400'000);  // wall clock changes do not count
  // The window is 1,200,000 ms, that is 20 × 60 × 1000. This stops one millisecond short of it,
  // after the wall clock alone has jumped a whole day.
  clock.advance(1'199'999);
  EXPECT_FALSE(guard->isCategoryBlocked(QString("Kids Locked")));
  EXPECT_EQ(guard->revision(), r0 + 1);

  clock.advance(1);  // the window timer fires and announces the expiry later
  // Blocking is already back, but the revision moves only when events are processed. Code that
  // waits for a new revision thus learns of the expiry slightly later than code that asks
  // directly.
  EXPECT_TRUE(guard->isCategoryBlocked(QString("Kids Locked")));
  EXPECT_EQ(guard->revision(), r0 + 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(guard->revision(), r0 + 2);
  EXPECT_TRUE(guard->restricting());
  QCoreApplication::processEvents();
  EXPECT_EQ(guard->revision(), r0 + 2);  // announced once per window
}

TEST_F(GuardTest, ConcurrentCallersShareOnePrompt) {
  setPin();
  auto first = guard->ensureAllowed(&screen, QString("Kids Locked"), "A");
  auto second = guard->ensureAllowed(&screen, std::nullopt, "B");  // not blocked: true at once
  // This call joins the prompt opened by the first one, so a single answer must release both.
  auto third = guard->ensureAllowedEntry(&screen, item("9", "movie", {}, "C", "Kids Locked"));
  EXPECT_TRUE(settle(second));
  EXPECT_EQ(prompter->shown, 1);
  EXPECT_EQ(prompter->lastTitle, "Adult content is locked");
  prompter->respond(true);
  ASSERT_TRUE(settle(first));
  ASSERT_TRUE(settle(third));
  // Awaited only after settle() has shown the task to be ready, so a stuck prompt cannot block the
  // test here.
  EXPECT_TRUE(await(std::move(first)));
  EXPECT_TRUE(await(std::move(third)));
  EXPECT_EQ(prompter->shown, 1);
  EXPECT_TRUE(guard->unlocked());
}

TEST_F(GuardTest, PromptFailureReachesEveryCallerAndLeavesNothingPending) {
  setPin();
  prompter->answer = false;
  EXPECT_FALSE(await(guard->ensureAllowed(&screen, QString("Kids Locked"), "A")));
  prompter->answer = true;
  EXPECT_TRUE(await(guard->ensureAllowed(&screen, QString("Kids Locked"), "A")));
  // The refusal was not remembered: the second call asked again and got its own answer.
  EXPECT_EQ(prompter->shown, 2);
}

TEST_F(GuardTest, PinEnteredAfterTheScreenClosedOpensNothing) {
  setPin();
  auto closing = std::make_unique<QObject>();
  auto task = guard->ensureAllowed(closing.get(), QString("Kids Locked"), "A");
  // The screen goes away while the PIN pad is still open. The right PIN then yields false and
  // opens no window, so nothing is unlocked for a screen that no longer exists.
  closing.reset();
  prompter->respond(true);
  ASSERT_TRUE(settle(task));
  EXPECT_FALSE(await(std::move(task)));
  EXPECT_TRUE(guard->restricting());
}

// Locking what is already locked must not move the revision, or lists would be filtered again for
// nothing.
TEST_F(GuardTest, LockNowWithoutWindowChangesNothing) {
  setPin();
  const int r0 = guard->revision();
  guard->lockNow();
  EXPECT_EQ(guard->revision(), r0);
  EXPECT_EQ(guard->lockEpoch(), 0);
}

TEST_F(GuardTest, RelocksOnPauseHideAndDetachOnly) {
  setPin();
  using S = ui::AppLifecycleState;
  struct Case {
    S state;
    bool relocks;
  } cases[] = {{S::Paused, true}, {S::Hidden, true}, {S::Detached, true}, {S::Inactive, false}, {S::Resumed, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(ui::lifecycleStateName(c.state).toStdString());
    // Each row starts with an open window, so a lock can be told from a state that was locked
    // already.
    guard->markUnlocked();
    const int epoch = guard->lockEpoch();
    guard->didChangeAppLifecycleState(c.state);
    EXPECT_EQ(guard->restricting(), c.relocks);
    EXPECT_EQ(guard->lockEpoch(), epoch + (c.relocks ? 1 : 0));
    // Closes the window that Inactive and Resumed leave open. The epoch this adds does no harm, as
    // each row reads its own starting value.
    guard->lockNow();
  }
}

TEST_F(GuardTest, FollowsTheLifecycleTracker) {
  ParentalService otherService(file.prefs);
  ParentalGuard tracked(otherService);
  ui::LifecycleTracker tracker;
  tracked.init(&tracker);
  // No group is locked here: restricting() depends on the PIN and the window, not on whether there
  // is a group to hide.
  await(otherService.setPin("1234"));
  tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
  tracked.markUnlocked();
  EXPECT_FALSE(tracked.restricting());
  tracker.update(Qt::ApplicationHidden, QWindow::Hidden, true);
  EXPECT_TRUE(tracked.restricting());
  EXPECT_GE(tracked.lockEpoch(), 1);
  tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
  EXPECT_TRUE(tracked.restricting());  // coming back does not reopen the window
}

TEST_F(GuardTest, RemovingThePinDropsTheWindow) {
  setPin();
  guard->markUnlocked();
  const int r0 = guard->revision();
  // Both answers below turn false together: the window is dropped, and without a PIN there is
  // nothing left to restrict.
  await(service->removePin());
  EXPECT_GT(guard->revision(), r0);
  EXPECT_FALSE(guard->unlocked());
  EXPECT_FALSE(guard->restricting());
}

// The two episodes differ by the space in "S2 E5", and only the spaced form counts as a legacy
// episode. None of the groups here is locked, so isHidden() lets the episode through while
// isHiddenEntry() is stricter and hides it, along with the entry cwx_1.
TEST_F(GuardTest, LegacyEpisodesAndIdentityOnlyEntriesAreHiddenWhileRestricting) {
  const Channel episode = item("ep_77", "series", {}, "Some Show S2 E5", "Some Show");
  const Channel notEpisode = item("ep_78", "series", {}, "Some Show S2E5", "Some Show");
  const Channel unverified = item("cwx_1", "movie", {}, "Plain", "Films");
  EXPECT_TRUE(ParentalGuard::isLegacyEpisode(episode));
  EXPECT_FALSE(ParentalGuard::isLegacyEpisode(notEpisode));
  EXPECT_FALSE(guard->isHiddenEntry(episode));
  EXPECT_FALSE(guard->isProtectedEntry(episode.groupTitle(), episode.id(), episode.name(), episode.type()));

  setPin();
  EXPECT_FALSE(guard->isHidden(episode));
  EXPECT_TRUE(guard->isHiddenEntry(episode));
  EXPECT_TRUE(guard->isHiddenEntry(unverified));
  EXPECT_FALSE(guard->isHiddenEntry(notEpisode));
  guard->markUnlocked();
  EXPECT_FALSE(guard->isHiddenEntry(episode));
  // Protection depends on the PIN and not on the window: the entry is visible while unlocked and
  // still counts as protected.
  EXPECT_TRUE(guard->isProtectedEntry(episode.groupTitle(), episode.id(), episode.name(), episode.type()));
}

TEST_F(GuardTest, FilterVisibleReturnsSameListOrANewOneAndRemembersIt) {
  setPin();
  auto clean = listOf({item("1", "movie", {}, "A", "Films"), item("2", "movie", {}, "B", "Films")});
  EXPECT_EQ(guard->filterVisible(clean), clean);

  auto mixed = listOf({item("1", "movie", {}, "A", "Films"), item("2", "movie", {}, "B", "Films"),
                       item("3", "movie", {}, "C", "Kids Locked"), item("4", "movie", {}, "D", "Films")});
  auto filtered = guard->filterVisible(mixed);
  ASSERT_NE(filtered, mixed);
  EXPECT_EQ(ids(*filtered), (QStringList{"1", "2", "4"}));
  EXPECT_EQ(guard->filterVisible(mixed), filtered);  // memo hit: the very same result

  guard->markUnlocked();
  // While unlocked the original list itself comes back, not the remembered copy.
  EXPECT_EQ(guard->filterVisible(mixed), mixed);
  guard->lockNow();
  auto again = guard->filterVisible(mixed);
  // `filtered` is still held at this point, so its address cannot have been reused and unequal
  // pointers do prove a new list.
  EXPECT_NE(again, filtered);  // a new revision filters again
  EXPECT_EQ(ids(*again), (QStringList{"1", "2", "4"}));

  std::weak_ptr<const ChannelList> weak = mixed;
  // All three pointers are released, so the memo is the only thing left that could keep the list
  // alive.
  mixed.reset();
  again.reset();
  filtered.reset();
  EXPECT_TRUE(weak.expired());  // the memo does not keep the list alive
}

// A list replaced by a new one (a reload, a switch): its filtered copy goes with its last
// user, not when the memo is next swept; the new list's copy is held by its users alone.
TEST_F(GuardTest, AReplacedListsFilteredCopyIsFreedWithItsLastUser) {
  setPin();
  auto live = listOf({item("1", "live", {}, "A", "News"), item("2", "live", {}, "B", "Kids Locked"),
                      item("3", "live", {}, "C", "News")});
  ChannelListPtr shown = guard->filterVisible(live);
  ASSERT_NE(shown, live);
  // A count of one shows that the memo refers to the copy without owning it.
  EXPECT_EQ(shown.use_count(), 1);  // the screen's copy only
  EXPECT_EQ(guard->filterVisible(live), shown);
  const std::weak_ptr<const ChannelList> oldCopy = shown;

  // The reload: the screen drops the old list and filters the new one.
  live = listOf({item("4", "live", {}, "D", "News"), item("5", "live", {}, "E", "Kids Locked")});
  // The assignment releases the old copy, which must be gone at once, with no further call to the
  // guard.
  shown = guard->filterVisible(live);
  EXPECT_TRUE(oldCopy.expired());
  ASSERT_EQ(shown->size(), 1);
  EXPECT_EQ(shown.use_count(), 1);
}

TEST_F(GuardTest, ResolvedItemWithUnverifiedCategoryAsksAnyway) {
  setPin();
  prompter->answer = false;
  // "Films" is not locked, so it is the false flag, an unverified category, that causes the
  // prompt.
  EXPECT_FALSE(await(guard->ensureAllowedResolved(&screen, item("5", "movie", {}, "A", "Films"), false)));
  EXPECT_EQ(prompter->shown, 1);
  // The pad would still answer false, so a true result means that it was not asked.
  EXPECT_TRUE(await(guard->ensureAllowedResolved(&screen, item("5", "movie", {}, "A", "Films"), true)));
  EXPECT_EQ(prompter->shown, 1);
}

}  // namespace
