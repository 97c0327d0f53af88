/*
 * Checks the building blocks for asynchronous work: cancelling through shared tokens, telling the
 * latest request from older ones, and sleeping inside a coroutine. The sleep tests run on a fake
 * clock that the test moves by hand, except for one that waits on a real timer. The last test
 * joins the parts: a load takes a generation number, sleeps, and stores its value only if no newer
 * load has begun.
 */
#include "platform/async.h"
#include "platform/fake_clock.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <thread>

using namespace ombrix::platform;

TEST(CancelToken, CopiesShareOneFlagAndHooksRunOnce) {
  CancelToken token;
  CancelToken copy = token;
  int hookRuns = 0, removedRuns = 0;
  // The returned registration must be kept: destroying it removes the hook, as the inner block
  // shows.
  auto reg = token.onCancel([&] { ++hookRuns; });
  {
    auto removed = token.onCancel([&] { ++removedRuns; });
  }  // unregistered before cancel
  EXPECT_FALSE(copy.isCancelled());
  copy.cancel();
  copy.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(hookRuns, 1);
  EXPECT_EQ(removedRuns, 0);
  EXPECT_THROW(token.throwIfCancelled(), CancelledError);

  int late = 0;
  auto lateReg = token.onCancel([&] { ++late; });  // already cancelled: runs at once
  EXPECT_EQ(late, 1);
}

TEST(CancelToken, CancelFromAnotherThreadRunsHookThere) {
  CancelToken token;
  std::thread::id hookThread;
  auto reg = token.onCancel([&] { hookThread = std::this_thread::get_id(); });
  std::thread t([token] { token.cancel(); });
  // The id has to be read before the join, because a joined thread object no longer has one.
  const auto cancelThread = t.get_id();
  t.join();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_EQ(hookThread, cancelThread);
}

TEST(Generation, OnlyTheLatestIsCurrent) {
  Generation gen;
  const int first = gen.next();
  EXPECT_TRUE(gen.isCurrent(first));
  const int second = gen.next();
  EXPECT_FALSE(gen.isCurrent(first));
  EXPECT_TRUE(gen.isCurrent(second));
}

namespace {
Task<void> sleepThenMark(int ms, bool* done) {
  // The flag is written after the wait through a plain pointer, so it must outlive the task.
  co_await sleepMs(ms);
  *done = true;
}

Task<int> sleepAndAdd(int ms, int value) {
  co_await sleepMs(ms);
  co_return value + 1;
}

// A screen-like owner: results of superseded loads are dropped.
struct Screen {
  Generation generation;
  std::vector<int> shown;
  Task<void> load(int value, int delayMs) {
    // The number is taken before the first suspension, so generations follow the order of the
    // calls and not the order in which the sleeps end.
    const int gen = generation.next();
    co_await sleepMs(delayMs);
    if (!generation.isCurrent(gen)) co_return;
    shown.push_back(value);
  }
};
}  // namespace

TEST(SleepMs, FakeClockDrivesIt) {
  FakeClock fake;
  bool done = false;
  auto task = sleepThenMark(1000, &done);
  fake.advance(999);
  EXPECT_FALSE(done);
  fake.advance(1);
  EXPECT_TRUE(done);
}

TEST(SleepMs, RealTimerResumesCoroutine) {
  EXPECT_EQ(QCoro::waitFor(sleepAndAdd(5, 41)), 42);
}

TEST(Generation, StaleResultIsDropped) {
  FakeClock fake;
  Screen screen;
  auto slow = screen.load(1, 500);
  // This second call makes the first load stale. At 100 ms it stores 2; at 500 ms the first load
  // wakes, finds its number outdated and returns without storing 1.
  auto fast = screen.load(2, 100);
  fake.advance(1000);
  EXPECT_EQ(screen.shown, std::vector<int>{2});
}
