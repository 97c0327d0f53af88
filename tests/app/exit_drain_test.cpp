// The exit drain: what the program started and nobody awaits ends before the program does.
#include "main/app_main.h"

#include <QObject>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace ombrix {
namespace {

// The last running task ends and, in the same turn of the loop, its callback begins another
// (a report of what just failed, a step's follow-up): the drain waits for that one as well.
TEST(ExitDrain, ATaskBegunInTheTurnTheLastOneEndsIsAwaitedToo) {
  ASSERT_EQ(liveStartupTasks(), 0);
  std::optional<StartupTaskToken> first;
  std::optional<StartupTaskToken> second;
  first.emplace();
  QObject context;
  QTimer::singleShot(10, &context, [&] {
    first.reset();
    second.emplace();
    QTimer::singleShot(50, &context, [&] { second.reset(); });
  });
  EXPECT_TRUE(finishStartupWork(5000));
  EXPECT_EQ(liveStartupTasks(), 0);
}

// A task that never ends keeps the drain no longer than its limit.
TEST(ExitDrain, ATaskThatNeverEndsIsLeftAtTheLimit) {
  std::optional<StartupTaskToken> stuck;
  stuck.emplace();
  EXPECT_FALSE(finishStartupWork(100));
  EXPECT_EQ(liveStartupTasks(), 1);
  stuck.reset();
  EXPECT_TRUE(finishStartupWork(100));
}

}  // namespace
}  // namespace ombrix
