// The splash's boot on the fake clock: the application state's init and the 900 ms minimum
// run side by side, then the start-up sync starts and home opens; a failed init still opens
// home (with the error for its banner); a closed splash opens nothing.
#include "screens/splash/splash_screen.h"
#include "platform/startup_tasks.h"
#include "ui/engine/view_harness.h"
#include "widgets/home/home_startup.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace ombrix {
namespace {

platform::Task<void> initTaking(int ms) { co_await platform::sleepMs(ms); }

platform::Task<void> failingInit(int ms) {
  co_await platform::sleepMs(ms);
  throw std::runtime_error("preferences unreadable");
}

struct BootLog {
  QStringList steps;
  ui::ViewHarness* h = nullptr;
  qint64 start = 0;
  QString at(const char* what) const {
    return QStringLiteral("%1@%2").arg(QString::fromLatin1(what)).arg(h->clock().nowMs() - start);
  }
};

SplashScreen::Ports ports(BootLog& log, std::function<platform::Task<void>()> init) {
  SplashScreen::Ports p;
  p.init = std::move(init);
  p.startupSync = [&log] { log.steps << log.at("sync"); };
  p.openHome = [&log] { log.steps << log.at("home"); };
  return p;
}

class SplashBootTest : public ::testing::Test {
protected:
  void SetUp() override {
    log.h = &h;
    log.start = h.clock().nowMs();
    HomeStartup::clearInitError();
  }
  void TearDown() override { HomeStartup::clearInitError(); }
  // Steps the clock in 50 ms slices so every step lands at its time.
  void runFor(int ms) {
    for (int t = 0; t < ms; t += 50) h.advance(50);
  }
  ui::ViewHarness h;
  BootLog log;
};

TEST_F(SplashBootTest, FastInitWaitsForTheMinimum) {
  SplashScreen splash(ports(log, [] { return initTaking(200); }));
  auto boot = splash.boot();
  runFor(850);
  EXPECT_TRUE(log.steps.isEmpty());
  EXPECT_FALSE(splash.done());
  runFor(200);
  EXPECT_EQ(log.steps, (QStringList{"sync@900", "home@900"}));
  EXPECT_TRUE(splash.done());
  EXPECT_FALSE(HomeStartup::initError());
}

TEST_F(SplashBootTest, SlowInitIsWaitedFor) {
  SplashScreen splash(ports(log, [] { return initTaking(3000); }));
  auto boot = splash.boot();
  runFor(2950);
  EXPECT_TRUE(log.steps.isEmpty());
  runFor(100);
  EXPECT_EQ(log.steps, (QStringList{"sync@3000", "home@3000"}));
}

TEST_F(SplashBootTest, FailedInitStillOpensHomeWithTheError) {
  SplashScreen splash(ports(log, [] { return failingInit(100); }));
  auto boot = splash.boot();
  runFor(1000);
  EXPECT_EQ(log.steps, (QStringList{"sync@900", "home@900"}));
  ASSERT_TRUE(HomeStartup::initError());
  EXPECT_EQ(*HomeStartup::initError(), "preferences unreadable");
}

TEST_F(SplashBootTest, ClosedSplashOpensNothingAndBootRunsOnce) {
  SplashScreen splash(ports(log, [] { return initTaking(100); }));
  auto boot = splash.boot();
  auto again = splash.boot();
  splash.cancel();
  runFor(1500);
  EXPECT_TRUE(log.steps.isEmpty());

  BootLog second{{}, &h, h.clock().nowMs()};
  auto destroyed = std::make_unique<SplashScreen>(ports(second, [] { return initTaking(100); }));
  auto booting = destroyed->boot();
  destroyed.reset();  // the view went away while booting
  runFor(1500);
  EXPECT_TRUE(second.steps.isEmpty());
}

}  // namespace
// A quit while the boot waits (a slow init on a busy machine): its frame is known to the exit
// drain, and once the init ends it ends too, opening nothing for a splash that is gone.
TEST_F(SplashBootTest, ABootWaitingAtQuitIsKnownToTheExitDrainAndEnds) {
  const int before = liveStartupTasks();
  auto splash = std::make_unique<SplashScreen>(ports(log, [] { return initTaking(3000); }));
  {
    auto booting = splash->boot();  // nothing holds it, as when the program starts it
  }
  runFor(500);
  EXPECT_EQ(liveStartupTasks(), before + 1) << "the exit drain does not know the boot";
  splash.reset();  // the engine and its screens go at quit
  runFor(3000);
  EXPECT_EQ(liveStartupTasks(), before);
  EXPECT_TRUE(log.steps.isEmpty());
}

}  // namespace ombrix
