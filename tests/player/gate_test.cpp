/*
 * Drives the engine gate's lock probes, disposal chain and time limits on a fake clock, so seconds
 * of waiting pass only as a test advances them. The fixture swaps in a lock whose state the tests
 * flip and whose probes they count, and it records the changes of the wedge flag. Gate state is
 * shared by the whole process, so it is reset before and after each test. A test starts a task,
 * advances time to either side of a limit and checks the outcome there.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "player_test_support.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

class EngineGateTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetGate();
    lock = std::make_shared<HeldLock>();
    useLock(lock);
    connection = QObject::connect(&WedgedNotifier::instance(), &WedgedNotifier::changed,
                                  [this](bool w) { notifications << w; });
  }
  void TearDown() override {
    // Disconnected first, so the clean-up adds no notifications. Freeing the lock and passing 10 s
    // then lets waits still under way end before the reset.
    QObject::disconnect(connection);
    lock->held = false;
    advanceBy(clock, 10000, 500);
    resetGate();
  }

  platform::FakeClock clock;
  std::shared_ptr<HeldLock> lock;
  QList<bool> notifications;
  QMetaObject::Connection connection;
};

// The event and counter are parameters, so the coroutine's frame owns them. Captures of a
// coroutine lambda would live in the closure and dangle once that was destroyed.
platform::Task<void> gateDisposalNeverEnds(AsyncEventPtr never, std::shared_ptr<int> started) {
  ++*started;
  co_await never->wait();
}

platform::Task<void> gateDisposalEndsNow(std::shared_ptr<int> started) {
  ++*started;
  co_return;
}

platform::Task<void> gateOperationTaking(int ms) { co_await platform::sleepMs(ms); }

// Turns only the timeout into a result; another exception still reaches whoever awaits this task.
platform::Task<bool> gateTimedOut(platform::Task<void> task) {
  try {
    co_await task;
  } catch (const EngineTimeout&) {
    co_return true;
  }
  co_return false;
}

}  // namespace

TEST_F(EngineGateTest, FreeLockGivesTheSlotAfterOneProbe) {
  lock->held = false;
  auto slot = PlayerEngineGate::acquireEngineSlot();
  pump();
  ASSERT_TRUE(slot.isReady());
  EXPECT_TRUE(QCoro::waitFor(std::move(slot)));
  EXPECT_EQ(lock->probes, 1);
  EXPECT_FALSE(PlayerEngineGate::wedged());
}

TEST_F(EngineGateTest, LockHeldForeverRefusesTheSlotAfterSeventeenProbesAndNotifiesOnce) {
  bool done = false, got = true;
  auto slot = PlayerEngineGate::acquireEngineSlot();
  // 17 probes of 1 s with 16 pauses of 0.5 s between them.
  advanceBy(clock, 25000, 250);
  // Checked before waitFor, which would otherwise spin the event loop while nothing advances the
  // fake clock.
  ASSERT_TRUE(slot.isReady());
  got = QCoro::waitFor(std::move(slot));
  done = true;
  EXPECT_TRUE(done);
  EXPECT_FALSE(got);
  EXPECT_EQ(lock->probes, 17);
  EXPECT_TRUE(PlayerEngineGate::wedged());
  EXPECT_EQ(PlayerEngineGate::lastWedgeReason(), QStringLiteral("lock-held"));
  EXPECT_EQ(notifications, QList<bool>{true});
}

TEST_F(EngineGateTest, LockThatFreesAfterTheThirdProbeLowersTheFlag) {
  PlayerEngineGate::reportWedge(QStringLiteral("stop-timeout"));
  PlayerEngineGate::reportWedge(QStringLiteral("lock-held"));  // a second report changes nothing
  auto held = PlayerEngineGate::lockHeldFor(25000);
  advanceBy(clock, 3000, 250);  // three failed probes, two pauses
  EXPECT_EQ(lock->probes, 3);
  lock->held = false;
  // This reaches 4.5 s: with 1 s probes and 0.5 s pauses, a fourth probe is due then even if the
  // third still failed.
  advanceBy(clock, 1500, 250);
  ASSERT_TRUE(held.isReady());
  EXPECT_FALSE(QCoro::waitFor(std::move(held)));
  EXPECT_FALSE(PlayerEngineGate::wedged());
  EXPECT_EQ(notifications, (QList<bool>{true, false}));
}

TEST_F(EngineGateTest, DisposalsRunInOrderAndAnOverrunOneIsCutAfterFiveSeconds) {
  lock->held = false;
  auto never = std::make_shared<AsyncEvent>();
  auto first = std::make_shared<int>(0), second = std::make_shared<int>(0), third = std::make_shared<int>(0);
  PlayerEngineGate::registerDisposal([never, first] { return gateDisposalNeverEnds(never, first); });
  // Without co_await or co_return this lambda is no coroutine: it throws from the call itself,
  // before a task exists. The chain must survive that and still run the third disposal.
  PlayerEngineGate::registerDisposal([second]() -> platform::Task<void> {
    ++*second;
    throw std::runtime_error("fails at once");
  });
  PlayerEngineGate::registerDisposal([third] { return gateDisposalEndsNow(third); });
  pump();
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(*second, 0);
  // The disposal now running counts as pending too.
  EXPECT_EQ(PlayerEngineGate::pendingDisposals(), 3);
  auto idle = PlayerEngineGate::waitIdle();
  advanceBy(clock, 4900);
  EXPECT_EQ(*second, 0);
  advanceBy(clock, 200);
  EXPECT_EQ(*second, 1);
  EXPECT_EQ(*third, 1);
  EXPECT_EQ(PlayerEngineGate::pendingDisposals(), 0);
  EXPECT_TRUE(PlayerEngineGate::wedged());
  EXPECT_EQ(PlayerEngineGate::lastWedgeReason(), QStringLiteral("dispose-timeout"));
  pump();
  EXPECT_TRUE(idle.isReady());
  // Lets the coroutine that was cut off finish, since its event would otherwise never come.
  never->set();
  pump();
}

TEST_F(EngineGateTest, WaitIdleGivesUpAfterSixSeconds) {
  auto never = std::make_shared<AsyncEvent>();
  auto started = std::make_shared<int>(0);
  // Two stuck disposals: the chain needs 10 s, waitIdle waits 6.
  PlayerEngineGate::registerDisposal([never, started] { return gateDisposalNeverEnds(never, started); });
  PlayerEngineGate::registerDisposal([never, started] { return gateDisposalNeverEnds(never, started); });
  auto idle = PlayerEngineGate::waitIdle();
  advanceBy(clock, 5900);
  EXPECT_FALSE(idle.isReady());
  advanceBy(clock, 200);
  EXPECT_TRUE(idle.isReady());
  // At 6.1 s the first disposal was cut at 5 s and the second has until 10 s, so one is left.
  EXPECT_EQ(PlayerEngineGate::pendingDisposals(), 1);
  never->set();
  advanceBy(clock, 5000);
}

TEST_F(EngineGateTest, CancelledWatchNeverCallsBack) {
  int calls = 0;
  LockWatch watch = PlayerEngineGate::watchLockFree([&calls] { ++calls; });
  advanceBy(clock, 500);
  watch.cancel();  // the probe in flight still runs to its end
  lock->held = false;
  advanceBy(clock, 5000);
  EXPECT_EQ(calls, 0);

  lock->held = true;
  // Raises the flag so that the last check can show the watch lowering it when it finds the lock
  // free.
  PlayerEngineGate::reportWedge(QStringLiteral("lock-held"));
  LockWatch live = PlayerEngineGate::watchLockFree([&calls] { ++calls; });
  advanceBy(clock, 6000);
  EXPECT_EQ(calls, 0);
  lock->held = false;
  advanceBy(clock, 4000);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(PlayerEngineGate::wedged());
}

TEST_F(EngineGateTest, BoundedOperationFailsWithATimeoutAfterItsBound) {
  auto bounded = gateTimedOut(EngineOpTrace::run(gateOperationTaking(10000), 3000));
  advanceBy(clock, 2900);
  EXPECT_FALSE(bounded.isReady());
  advanceBy(clock, 200);
  ASSERT_TRUE(bounded.isReady());
  EXPECT_TRUE(QCoro::waitFor(std::move(bounded)));
  auto unbounded = EngineOpTrace::run(gateOperationTaking(1000));
  advanceBy(clock, 1100);
  EXPECT_TRUE(unbounded.isReady());
  // Brings the clock to 12.2 s, past the end of the first operation's 10 s sleep, which its 3 s
  // bound did not wait for.
  advanceBy(clock, 8000);
}
