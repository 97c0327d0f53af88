/*
 * Checks how the engine router picks a path for an item and how it deals with a stuck engine gate.
 * Items go through the router to an opener that only records them, so no engine is made. The
 * gate's lock is scripted and time is a fake clock, so probes happen only as the test advances it.
 * Gate, router and preferences are process-wide, and the fixture resets them around each test.
 */
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "player/live_engine_router.h"
#include "player_test_support.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

class EngineRouterTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetGate();
    platform::Preferences::setInstanceForTests(prefs);
    lock = std::make_shared<HeldLock>();
    // Must follow resetGate, which clears the lock probe.
    useLock(lock);
  }
  void TearDown() override {
    // Frees the lock and moves the clock on, so that a probe still asleep on it can finish before
    // the reset.
    lock->held = false;
    advanceBy(clock, 3000, 500);
    resetGate();
    platform::Preferences::setInstanceForTests(nullptr);
  }
  platform::FakeClock clock;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::shared_ptr<HeldLock> lock;
};

Channel routerItem(const QString& type, const QString& id, const QString& url) {
  ChannelFields f;
  f.id = id;
  f.name = QStringLiteral("Item");
  f.type = type;
  f.streamUrl = url;
  return Channel(f);
}

// Finishes at once, so one pump is enough for the open to end. The list is shared by value, which
// keeps it alive for the coroutine.
platform::Task<void> routerRecordOpen(std::shared_ptr<QList<Channel>> seen, Channel item) {
  seen->push_back(item);
  co_return;
}

}  // namespace

TEST_F(EngineRouterTest, EveryItemTakesTheStandardPathUnchanged) {
  QObject view;
  auto seen = std::make_shared<QList<Channel>>();
  for (const char* type : {"live", "movie", "series", "catchup"}) {
    const Channel item = routerItem(QString::fromLatin1(type), QStringLiteral("7"), QStringLiteral("http://h/a/7.ts"));
    EXPECT_EQ(LiveEngineRouter::routeForOpen(item), (EngineRoute{LiveEngine::mpv, QStringLiteral("not-android")}));
    EXPECT_FALSE(LiveEngineRouter::wantsMedia3(item));
    auto opened = LiveEngineRouter::open(&view, item, [seen](Channel c) { return routerRecordOpen(seen, c); });
    pump();
    ASSERT_TRUE(opened.isReady());
    EXPECT_FALSE(QCoro::waitFor(std::move(opened)).has_value());
    ASSERT_FALSE(seen->isEmpty());
    EXPECT_TRUE(seen->last() == item);  // the very item it was given
  }
  EXPECT_FALSE(LiveEngineRouter::autoVodIsStandardOnThisDevice());
}

TEST_F(EngineRouterTest, WedgedGateIsProbedAtMostEveryTenSeconds) {
  PlayerEngineGate::reportWedge(QStringLiteral("lock-held"));
  const Channel item = routerItem(QStringLiteral("live"), QStringLiteral("1"), QStringLiteral("http://h/1.ts"));
  LiveEngineRouter::routeFor(item);
  advanceBy(clock, 3000, 500);
  LiveEngineRouter::routeFor(item);
  EXPECT_EQ(lock->probes, 1);
  // This makes 11 s since the first call, past the ten-second limit; the call at 3 s was inside it
  // and added no probe.
  advanceBy(clock, 8000, 500);
  LiveEngineRouter::routeFor(item);
  EXPECT_EQ(lock->probes, 2);
  EXPECT_TRUE(PlayerEngineGate::wedged());  // both probes found the lock held
  lock->held = false;
  // A probe reads the lock again after its wait, so the second one may itself find it free by now;
  // hence only the healed gate is checked, not a third probe.
  advanceBy(clock, 11000, 500);
  LiveEngineRouter::routeFor(item);
  pump();
  EXPECT_FALSE(PlayerEngineGate::wedged());
}
