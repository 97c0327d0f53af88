// The minute clock, the clock text, the large-data directory, closing at once and the
// version label.
#include "device_support.h"

#include "platform/app_dirs.h"
#include "platform/fake_clock.h"
#include "services/device/app_clock.h"
#include "ui/engine/lifecycle.h"
#include "utils/app_paths.h"
#include "utils/app_restart.h"
#include "utils/app_version_label.h"

#include <QCoro/QCoroTask>
#include <QDir>
#include <QTemporaryDir>

namespace ombrix::devtest {
namespace {

using ui::AppLifecycleState;

// Checks app-level helpers whose results depend on time, process-wide state or the file system,
// each under control of the test. The minute clock runs on a fake clock and a simulated app
// lifecycle, closing the app takes injected kill and exit functions, and the data directory is
// settled anew after each reset. Clock settings, close callbacks and the settled directory are
// static, so the tests put them back before they end.
QDateTime at(int h, int m, int s, int ms) {
  QDateTime t = QDateTime::currentDateTime();
  t.setTime(QTime(h, m, s, ms));
  return t;
}

TEST(AppClock, DelayAndTruncate) {
  // The delay is the time left in the minute plus 25 ms, but at least 250 ms. Here 10 + 25 = 35 is
  // raised to 250, the next line gives 300 + 25 = 325, and a full minute gives 60,025.
  EXPECT_EQ(AppClock::delayToNextMinute(at(10, 41, 59, 990)), 250);
  EXPECT_EQ(AppClock::delayToNextMinute(at(10, 41, 59, 700)), 325);
  EXPECT_EQ(AppClock::delayToNextMinute(at(10, 41, 0, 0)), 60'025);
  EXPECT_EQ(AppClock::truncate(at(10, 41, 59, 990)).time(), QTime(10, 41));
}

TEST(AppClock, FormatClock) {
  struct Case {
    QTime time;
    bool use24h, amPmFirst;
    const char* text;
  } cases[] = {
      {QTime(7, 5), true, false, "07:05"},  {QTime(0, 5), false, false, "12:05 AM"},
      {QTime(12, 30), false, false, "12:30 PM"}, {QTime(19, 5), false, false, "7:05 PM"},
      {QTime(19, 5), false, true, "PM 7:05"},   {QTime(23, 59), true, true, "23:59"},
  };
  for (const Case& c : cases) {
    // The argument order differs from the fields of the case: the position flag sits between the
    // two labels. The cases cover midnight and noon, both shown as 12, and 24-hour text, which
    // ignores the labels and their position.
    EXPECT_EQ(formatClock(c.time, "AM", c.amPmFirst, "PM", c.use24h), c.text) << c.text;
  }
}

class AppClockTicks : public ::testing::Test {
protected:
  void SetUp() override { AppClock::setLifecycle(&lifecycle); }
  // The clock holds a static pointer to a member of this fixture, so it must be cleared before the
  // fixture is destroyed.
  void TearDown() override { AppClock::setLifecycle(nullptr); }
  // The tracker derives its state from what Qt reports, so each wanted state is translated into an
  // application state and a window visibility. The check at the end makes sure that the pair
  // really led to that state.
  void setState(AppLifecycleState s) {
    const bool visible = s == AppLifecycleState::Resumed || s == AppLifecycleState::Inactive;
    lifecycle.update(s == AppLifecycleState::Resumed    ? Qt::ApplicationActive
                     : s == AppLifecycleState::Inactive ? Qt::ApplicationInactive
                     : s == AppLifecycleState::Paused   ? Qt::ApplicationSuspended
                                                        : Qt::ApplicationHidden,
                     visible ? QWindow::Windowed : QWindow::Minimized, true);
    ASSERT_EQ(lifecycle.state(), s);
  }
  // Starts at 10:41:30, exactly 30 seconds before the next minute.
  platform::FakeClock clock{at(10, 41, 30, 0).toMSecsSinceEpoch()};
  ui::LifecycleTracker lifecycle;
};

TEST_F(AppClockTicks, TicksJustAfterEachMinuteWhileListenedToInTheForeground) {
  setState(AppLifecycleState::Resumed);
  AppClock c;
  int ticks = 0;
  const int id = c.addListener([&] { ++ticks; });
  EXPECT_TRUE(c.ticking());
  clock.advance(30'000);
  // The minute has just turned but the tick is due 25 ms later, so the listener has not been
  // called yet.
  EXPECT_EQ(ticks, 0);
  clock.advance(25);
  EXPECT_EQ(ticks, 1);
  EXPECT_EQ(c.value().time(), QTime(10, 42));
  // The time is now 10:42:00.025, so the next delay is 59,975 + 25 = 60,000 ms and this step lands
  // exactly on the tick.
  clock.advance(60'000);
  EXPECT_EQ(ticks, 2);

  // In the background the timer goes; back in front the minute catches up at once.
  setState(AppLifecycleState::Paused);
  EXPECT_FALSE(c.ticking());
  clock.advance(5 * 60'000);
  EXPECT_EQ(ticks, 2);
  setState(AppLifecycleState::Resumed);
  // Five minutes passed in the background, yet resuming calls the listener once and not five
  // times, with the value already at 10:48.
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(c.value().time(), QTime(10, 48));
  EXPECT_TRUE(c.ticking());

  // The last listener gone: no timer, and the value is the minute of each read.
  c.removeListener(id);
  EXPECT_FALSE(c.ticking());
  clock.advance(3 * 60'000);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(c.value().time(), QTime(10, 51));
}

TEST_F(AppClockTicks, AListenerAddedWhilePausedWaitsForResume) {
  setState(AppLifecycleState::Paused);
  AppClock c;
  int ticks = 0;
  c.addListener([&] { ++ticks; });
  EXPECT_FALSE(c.ticking());
  clock.advance(120'000);
  EXPECT_EQ(ticks, 0);
  // Inactive counts as foreground here, so the timer starts without a full resume, and the two
  // missed minutes arrive as a single tick.
  setState(AppLifecycleState::Inactive);
  EXPECT_TRUE(c.ticking());
  EXPECT_EQ(ticks, 1);
  // The listener is still registered, so disposing has to stop the timer by itself.
  c.dispose();
  EXPECT_FALSE(c.ticking());
}

TEST(AppVersionLabel, FromVersionNames) {
  EXPECT_EQ(appVersionLabelFor(QStringLiteral("2.3.0")), "v2.3");
  // Two parts are enough and both may have several digits. The names below fall back to a fixed
  // label because they have a part that is not a number, have one part only, or are missing.
  EXPECT_EQ(appVersionLabelFor(QStringLiteral("10.12")), "v10.12");
  EXPECT_EQ(appVersionLabelFor(QStringLiteral("ten.1")), "v2.3");
  EXPECT_EQ(appVersionLabelFor(QStringLiteral("7")), "v2.3");
  EXPECT_EQ(appVersionLabelFor(std::nullopt), "v2.3");
  EXPECT_EQ(appVersionLabel(), "v1.0");  // the build's version
}

TEST(AppRestart, CloseFlushesPendingWritesThenKillsAndExits) {
  std::vector<std::string> steps;
  const int first = addCloseFlush([&] { steps.push_back("favourites"); });
  // The second callback throws on purpose: the ones after it must still run, or one failed write
  // would cost the others theirs.
  const int failing = addCloseFlush([&] {
    steps.push_back("history");
    throw std::runtime_error("disk full");
  });
  const int third = addCloseFlush([&] { steps.push_back("sync"); });
  pid_t killed = 0;
  int exitCode = -1;
  closeAppNow(
      [&](pid_t pid) {
        steps.push_back("kill");
        killed = pid;
        // The kill fails too, and the exit function must still be called, with code 0, so that the
        // app closes either way.
        throw std::runtime_error("not permitted");
      },
      [&](int code) {
        steps.push_back("exit");
        exitCode = code;
      });
  EXPECT_EQ(steps, (std::vector<std::string>{"favourites", "history", "sync", "kill", "exit"}));
  EXPECT_EQ(killed, ::getpid());
  EXPECT_EQ(exitCode, 0);
  // The callbacks refer to locals of this test and the list outlives it, so they are removed here.
  // Running the list again then shows that none is left.
  for (int id : {first, failing, third}) removeCloseFlush(id);
  steps.clear();
  runCloseFlushes();
  EXPECT_TRUE(steps.empty());
}

class AppPathsTest : public DeviceTest {
protected:
  void SetUp() override {
    DeviceTest::SetUp();
    // The directory is settled once per process, so without a reset before and after, a test would
    // see the result of an earlier one.
    AppPaths::resetForTests();
  }
  void TearDown() override {
    AppPaths::resetForTests();
    DeviceTest::TearDown();
  }
};

TEST_F(AppPathsTest, SettlesOnceAndRemembersTheDefault) {
  const QString dir = QCoro::waitFor(AppPaths::noBackupDir());
  EXPECT_EQ(dir, QDir::cleanPath(platform::AppDirs::noBackup()));
  EXPECT_TRUE(QDir(dir).exists());
  EXPECT_EQ(prefs->getString(AppPaths::kPrefKey), dir);
  // The new path would be acceptable, so it is ignored only because the directory is already
  // settled; a change in the preference takes effect after a reset.
  prefs->setString(AppPaths::kPrefKey, platform::AppDirs::appSupport() + "/elsewhere");
  EXPECT_EQ(QCoro::waitFor(AppPaths::noBackupDir()), dir);  // settled for the process
}

TEST_F(AppPathsTest, StoredPathIsUsedOnlyInsideOurOwnDirectories) {
  const QString inside = platform::AppDirs::appSupport() + "/large";
  prefs->setString(AppPaths::kPrefKey, inside);
  EXPECT_EQ(QCoro::waitFor(AppPaths::noBackupDir()), inside);
  EXPECT_TRUE(QDir(inside).exists());

  QTemporaryDir outside;
  // The second value begins with our own directory and then climbs out of it, so comparing the
  // start of the text is not enough. In each case the refused value is also replaced by the
  // default in the preferences.
  for (const QString& stored : {outside.path(), platform::AppDirs::appSupport() + "/../../../..", QStringLiteral("/"),
                                QStringLiteral("relative/dir")}) {
    AppPaths::resetForTests();
    prefs->setString(AppPaths::kPrefKey, stored);
    EXPECT_EQ(QCoro::waitFor(AppPaths::noBackupDir()), QDir::cleanPath(platform::AppDirs::noBackup())) << stored.toStdString();
    EXPECT_EQ(prefs->getString(AppPaths::kPrefKey), QDir::cleanPath(platform::AppDirs::noBackup()));
  }

  // A link inside our directories that points out of them is no way out.
  const QString link = platform::AppDirs::appSupport() + "/link";
  ASSERT_TRUE(QFile::link(outside.path(), link));
  AppPaths::resetForTests();
  // The path looks as if it lies inside our directory, and "data" does not exist yet, so the link
  // in its parent has to be resolved to see where it leads.
  prefs->setString(AppPaths::kPrefKey, link + "/data");
  EXPECT_EQ(QCoro::waitFor(AppPaths::noBackupDir()), QDir::cleanPath(platform::AppDirs::noBackup()));
  QFile::remove(link);

  // A stored directory on a drive that is gone and cannot be made again.
  AppPaths::resetForTests();
  // A plain file stands where a parent directory would be needed, so creating the directory fails
  // whatever rights the user has.
  const QString blocker = platform::AppDirs::appSupport() + "/file";
  QFile f(blocker);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  prefs->setString(AppPaths::kPrefKey, blocker + "/sub");
  EXPECT_EQ(QCoro::waitFor(AppPaths::noBackupDir()), QDir::cleanPath(platform::AppDirs::noBackup()));
}

}  // namespace
}  // namespace ombrix::devtest
