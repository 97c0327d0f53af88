#include <gtest/gtest.h>

#include <QSignalSpy>

#include "channels/binary_messenger.h"
#include "channels/channel_names.h"
#include "channels/method_channel.h"
#include "playback_fixture.h"
#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "services/playback/playback_startup.h"
#include "services/playback/player_lab.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

class PlayerLabTest : public PlaybackTest {
protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    deviceChannel = std::make_unique<channels::MethodChannel>(QString::fromLatin1(channels::kDeviceChannel), &messenger);
    deviceChannel->setMethodCallHandler([this](const channels::MethodCall& call) {
      if (call.method != u"setTestFlags") return channels::MethodResult::notImplemented();
      calls << call.arguments.toMap();
      return channels::MethodResult::success(true);
    });
  }
  void TearDown() override {
    LabNative::setMessenger(nullptr);
    PlaybackTest::TearDown();
  }
  void waitForCalls(int n) {
    for (int i = 0; i < 50 && calls.size() < n; ++i) QCoreApplication::processEvents();
  }

  channels::LocalMessenger messenger;
  std::unique_ptr<channels::MethodChannel> deviceChannel;
  QList<QVariantMap> calls;
};

TEST_F(PlayerLabTest, DefaultsWhenNothingIsStored) {
  LabNative::setMessenger(&messenger);
  QSignalSpy revisions(&PlayerLab::instance(), &PlayerLab::revisionChanged);
  PlayerLab::load();
  EXPECT_EQ(PlayerLab::teardown(), LabTeardown::contain);
  EXPECT_EQ(PlayerLab::videoPath(), LabVideoPath::standard);
  EXPECT_EQ(PlayerLab::surface(), LabSurface::imageReader);
  EXPECT_TRUE(PlayerLab::overlay());
  EXPECT_EQ(PlayerLab::revision(), 1);
  EXPECT_EQ(revisions.count(), 1);
  EXPECT_EQ(PlayerLab::toString(LabSurface::imageReader), QStringLiteral("LabSurface.imageReader"));
  EXPECT_EQ(PlayerLab::toString(LabTeardown::normal), QStringLiteral("LabTeardown.normal"));
  EXPECT_EQ(PlayerLab::toString(LabVideoPath::gpu), QStringLiteral("LabVideoPath.gpu"));
}

TEST_F(PlayerLabTest, StoredMembersExactNamesOnly) {
  prefs->setValue(QStringLiteral("player_lab_teardown"), QStringLiteral("normal"));
  prefs->setValue(QStringLiteral("player_lab_path"), QStringLiteral("GPU"));  // letter case differs
  prefs->setValue(QStringLiteral("player_lab_surface"), QStringLiteral("surfaceTexture"));
  prefs->setValue(QStringLiteral("player_lab_overlay"), false);
  PlayerLab::load();
  EXPECT_EQ(PlayerLab::teardown(), LabTeardown::normal);
  EXPECT_EQ(PlayerLab::videoPath(), LabVideoPath::standard);
  EXPECT_EQ(PlayerLab::surface(), LabSurface::surfaceTexture);
  EXPECT_FALSE(PlayerLab::overlay());

  // A value of the wrong type or a failing read gives the default.
  prefs->setValue(QStringLiteral("player_lab_surface"), qint64(1));
  prefs->failingReads = {QStringLiteral("player_lab_teardown"), QStringLiteral("player_lab_overlay")};
  PlayerLab::load();
  EXPECT_EQ(PlayerLab::teardown(), LabTeardown::contain);
  EXPECT_EQ(PlayerLab::surface(), LabSurface::imageReader);
  EXPECT_TRUE(PlayerLab::overlay());
}

TEST_F(PlayerLabTest, TestFlagsAreSentOncePerProcess) {
  LabNative::setMessenger(&messenger);
  PlayerLab::load();
  waitForCalls(1);
  PlayerLab::load();
  pumpEvents();
  EXPECT_EQ(PlayerLab::revision(), 2);
  ASSERT_EQ(calls.size(), 1);
  EXPECT_EQ(calls.first(), (QVariantMap{{QStringLiteral("surfaceTexture"), false}, {QStringLiteral("verbose"), false}}));
}

TEST_F(PlayerLabTest, UnansweredOrMissingHostIsIgnored) {
  // The desktop host answers "not implemented".
  deviceChannel->setMethodCallHandler({});
  LabNative::setMessenger(&messenger);
  PlayerLab::load();
  pumpEvents();
  EXPECT_EQ(PlayerLab::revision(), 1);
  // No messenger at all.
  LabNative::resetForTests();
  LabNative::setMessenger(nullptr);
  PlayerLab::load();
  pumpEvents();
  EXPECT_EQ(PlayerLab::revision(), 2);
  EXPECT_TRUE(calls.isEmpty());
}

// What the composition root runs at start-up: every stored engine input is read, the lab
// flags are loaded and mirrored once, and a failing read costs only its own value.
TEST_F(PlayerLabTest, StartupLoadsEveryPolicyStore) {
  useDeviceKey(QStringLiteral("fp-9|30"));
  prefs->setValue(QStringLiteral("live_engine_pref"), QStringLiteral("media3"));
  prefs->setValue(QStringLiteral("live_engine_force_mpv"), QStringList{QStringLiteral("42")});
  prefs->setValue(QStringLiteral("vod_engine_pref"), QStringLiteral("mpv"));
  prefs->setValue(QStringLiteral("player_lab_teardown"), QStringLiteral("normal"));
  prefs->failingReads = {QStringLiteral("engine_ledger_v1")};
  loadPlaybackPolicies(&messenger);
  waitForCalls(1);
  EXPECT_EQ(LiveEnginePrefs::current(), QStringLiteral("media3"));
  EXPECT_EQ(LiveEnginePrefs::forceMpvIds(), QStringList{QStringLiteral("42")});
  EXPECT_EQ(LiveEnginePrefs::pinScope(), QStringLiteral("fp-9|30|e13"));
  EXPECT_EQ(VodEnginePrefs::current(), QStringLiteral("mpv"));
  EXPECT_EQ(EngineLedger::scope(), QStringLiteral("fp-9|30|1.0.0|e13"));
  EXPECT_TRUE(EngineLedger::isEmpty());
  EXPECT_EQ(PlayerLab::teardown(), LabTeardown::normal);
  EXPECT_EQ(PlayerLab::revision(), 1);
  EXPECT_EQ(calls.size(), 1);
}

}  // namespace
