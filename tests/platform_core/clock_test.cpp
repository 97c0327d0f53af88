#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/timer.h"
#include "test_util.h"

#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace ombrix::platform;

TEST(Clock, SystemClocksWithoutHooks) {
  const qint64 wall = Clock::nowMs();
  EXPECT_GT(wall, 1'600'000'000'000);  // after 2020
  const qint64 a = Clock::monotonicMs();
  QThread::msleep(5);
  EXPECT_GE(Clock::monotonicMs() - a, 4);
}

TEST(FakeClock, ReplacesBothClocksAndRestoresThem) {
  {
    FakeClock fake(5'000, 100);
    EXPECT_EQ(Clock::nowMs(), 5'000);
    EXPECT_EQ(Clock::monotonicMs(), 100);
    fake.advance(250);
    EXPECT_EQ(Clock::nowMs(), 5'250);
    EXPECT_EQ(Clock::monotonicMs(), 350);
    fake.setWallMs(1'000);  // wall jumps back, monotonic does not
    EXPECT_EQ(Clock::nowMs(), 1'000);
    EXPECT_EQ(Clock::monotonicMs(), 350);
  }
  EXPECT_GT(Clock::nowMs(), 1'600'000'000'000);
}

TEST(FakeClock, FiresTimersInDueOrderAtTheirDueTime) {
  FakeClock fake(0, 0);
  std::vector<std::pair<int, qint64>> fired;  // (id, monotonic at fire)
  auto mark = [&](int id) { return [&fired, id] { fired.emplace_back(id, Clock::monotonicMs()); }; };
  Timer::singleShot(300, nullptr, mark(3));
  Timer::singleShot(100, nullptr, mark(1));
  Timer::singleShot(100, nullptr, mark(2));  // same due time: scheduling order
  Timer::singleShot(0, nullptr, [&] {
    fired.emplace_back(0, Clock::monotonicMs());
    Timer::singleShot(150, nullptr, mark(4));  // scheduled while advancing, due at 150
  });
  EXPECT_TRUE(fired.empty());
  fake.advance(200);
  const std::vector<std::pair<int, qint64>> first{{0, 0}, {1, 100}, {2, 100}, {4, 150}};
  EXPECT_EQ(fired, first);
  EXPECT_EQ(Clock::monotonicMs(), 200);
  EXPECT_EQ(fake.pendingTimers(), 1);
  fake.advance(100);
  ASSERT_EQ(fired.size(), 5u);
  EXPECT_EQ(fired.back(), std::make_pair(3, qint64(300)));
}

TEST(FakeClock, DropsTimersWhoseContextDied) {
  FakeClock fake;
  int fired = 0;
  auto ctx = std::make_unique<QObject>();
  Timer::singleShot(10, ctx.get(), [&] { ++fired; });
  ctx.reset();
  fake.advance(20);
  EXPECT_EQ(fired, 0);
}

TEST(FakeClock, RestartableTimerDebounces) {
  FakeClock fake;
  int fired = 0;
  Timer timer([&] { ++fired; });
  timer.start(100);
  fake.advance(60);
  timer.start(100);  // restart: the first schedule must not fire
  fake.advance(60);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(timer.isActive());
  fake.advance(40);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(timer.isActive());

  timer.start(10);
  timer.stop();
  fake.advance(50);
  EXPECT_EQ(fired, 1);

  {
    Timer gone([&] { ++fired; });
    gone.start(10);
  }
  fake.advance(50);
  EXPECT_EQ(fired, 1);
}

TEST(Timer, UsesRealTimersWithoutFakeClock) {
  int fired = 0;
  Timer timer([&] { ++fired; });
  timer.start(5);
  Timer::singleShot(5, nullptr, [&] { ++fired; });
  EXPECT_TRUE(ombrix::test::waitUntil([&] { return fired == 2; }));
}

// Work that yields with a zero delay lets the loop's timers (and input) in at every yield: Qt
// would post a zero-interval single shot as an event, and posted events run before timers, so
// a timer that fell due during one step would wait for the next step as well.
TEST(Timer, ZeroDelayYieldGivesTimersATurnAtEveryStep) {
  int steps = 0;
  int stepsWhenTimerRan = -1;
  QTimer other;
  other.setSingleShot(true);
  other.setInterval(0);
  QObject::connect(&other, &QTimer::timeout, [&] { stepsWhenTimerRan = steps; });
  QObject context;
  std::function<void()> step = [&] {
    ++steps;
    if (steps == 5) other.start();  // falls due while this step works
    if (steps < 20) Timer::singleShot(0, &context, step);
  };
  Timer::singleShot(0, &context, step);
  ASSERT_TRUE(ombrix::test::waitUntil([&] { return steps == 20 && stepsWhenTimerRan >= 0; }));
  EXPECT_EQ(stepsWhenTimerRan, 5);

  // A yield whose context is gone never runs.
  bool ran = false;
  {
    QObject gone;
    Timer::singleShot(0, &gone, [&] { ran = true; });
  }
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
}
