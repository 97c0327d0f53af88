// The whole native path once, as a host with a native player runs it: the fake native host
// says hello to the program's bridge, the route policy picks the native player, the engine
// router pushes the native live or VOD screen through the real navigator with the lifecycle
// and frame hooks the program installs, the native side fails the item, the screen falls back,
// the router opens the standard player with the item and learns the fallback (the stream is
// pinned to the standard engine, so the next route is the standard player).
#include "native_screen_fixture.h"
#include "media3/media3_availability.h"
#include "player/live_engine_router.h"
#include "player/player_engine_gate.h"
#include "screens/native_player/media3_live_screen.h"
#include "screens/native_player/media3_vod_screen.h"
#include "screens/native_player/native_player_entry.h"
#include "services/playback/audio_prefs.h"
#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "services/playback/subtitle_prefs.h"
#include "support/task_outcome.h"
#include "utils/device_performance.h"

using namespace ombrix;
using namespace ombrix::nativeplayer;
using namespace ombrix::testing;
using player::LiveEngineRouter;

namespace {

class NativeRouteTest : public NativeScreenTest {
protected:
  void SetUp() override {
    NativeScreenTest::SetUp();
    player::PlayerEngineGate::resetForTests();
    LiveEngineRouter::resetForTests();
    LiveEnginePrefs::resetForTests();
    VodEnginePrefs::resetForTests();
    EngineLedger::resetForTests();
    Media3Availability::resetForTests();
    SubtitlePrefs::resetForTests();
    AudioPrefs::resetForTests();
    // A capable device: on a low tier a UHD stream is never handed over.
    DevicePerformance::resetForTests();
    DevicePerformance::applyProfile(QVariantMap{{QStringLiteral("totalMemMb"), 8192}, {QStringLiteral("isTv"), false}});
    lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true);
    // The program's bridge over the fake host's messenger, as the host attaches it at start-up.
    MethodChannelMedia3Bridge::attach(&messenger);
    ASSERT_TRUE(spinUntil([&] { return host->listening(); }));
  }
  void TearDown() override {
    removeNativePlayers();
    closeAll();
    advance(5000);  // released sessions leave the engine gate
    NativeScreenTest::TearDown();
    MethodChannelMedia3Bridge::attach(nullptr);
    player::PlayerEngineGate::resetForTests();
    LiveEngineRouter::resetForTests();
    LiveEnginePrefs::resetForTests();
    VodEnginePrefs::resetForTests();
    EngineLedger::resetForTests();
    Media3Availability::resetForTests();
    DevicePerformance::resetForTests();
  }

  static platform::Task<void> recordStandard(std::shared_ptr<QList<Channel>> seen, Channel item) {
    seen->append(item);
    co_return;
  }

  ui::LifecycleTracker lifecycle;
};

struct RouteCase {
  const char* name;
  Channel item;
  const char* screen;
  const char* why;
};

}  // namespace

TEST_F(NativeRouteTest, NativeScreenFailsFallsBackToTheStandardPlayerAndIsLearned) {
  const Channel live = nativeItem(QStringLiteral("live"), QStringLiteral("77"), QStringLiteral("http://127.0.0.1:9/live/77.m3u8"),
                                  QStringLiteral("Arena 4K"), QStringLiteral("Sports"));
  const Channel movie = nativeItem(QStringLiteral("movie"), QStringLiteral("m9"), QStringLiteral("http://127.0.0.1:9/movie/9.mp4"),
                                   QStringLiteral("Quiet Harbour"), QStringLiteral("Drama"));
  // Without the native screens installed, or before the native side says hello, this host has
  // no native player.
  EXPECT_EQ(LiveEngineRouter::routeFor(live).why, QStringLiteral("not-android"));
  installNativePlayers(h.navigator(), lifecycle, h.frames());
  if (!MethodChannelMedia3Bridge::nativeSideAnnounced()) {
    EXPECT_EQ(LiveEngineRouter::routeFor(live).why, QStringLiteral("not-android"));
  }
  host->hello(0);
  ASSERT_TRUE(spinUntil([&] { return MethodChannelMedia3Bridge::nativeSideAnnounced(); }));
  ASSERT_TRUE(LiveEngineRouter::nativePlayerHost());

  for (const RouteCase& c : {RouteCase{"live", live, "Media3LiveScreen", "auto-live"},
                             RouteCase{"vod", movie, "Media3VodScreen", "auto-vod"}}) {
    SCOPED_TRACE(c.name);
    const EngineRoute route = LiveEngineRouter::routeForOpen(c.item);
    ASSERT_EQ(route.engine, LiveEngine::media3) << route.why.toStdString();
    EXPECT_EQ(route.why, QString::fromLatin1(c.why));

    QObject view;
    auto standard = std::make_shared<QList<Channel>>();
    auto outcome = std::make_shared<TaskOutcome<std::optional<Media3ExitResult>>>();
    platform::Task<void> running = captureInto(
        LiveEngineRouter::open(&view, c.item, [standard](Channel item) { return recordStandard(standard, item); }),
        outcome);
    pump(12);
    advance(350);  // the VOD screen waits up to 300 ms for the subtitle and audio memories
    ui::Route* top = h.navigator().currentRoute();
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->name(), QString::fromLatin1(c.screen));
    EXPECT_TRUE(LiveEngineRouter::nativeOpenInProgress());
    ASSERT_TRUE(spinUntil([&] { pump(1); return host->count(QStringLiteral("open")) >= 1; }));
    const int openId = host->lastArgs(QStringLiteral("open")).value(QStringLiteral("openId")).toInt();
    EXPECT_EQ(host->lastArgs(QStringLiteral("open")).value(QStringLiteral("url")).toString(), c.item.streamUrl());

    // The native side plays, then cannot decode the stream.
    send(QStringLiteral("videoSize"), {{QStringLiteral("openId"), openId}, {QStringLiteral("width"), 3840}, {QStringLiteral("height"), 2160}});
    send(QStringLiteral("firstFrame"), {{QStringLiteral("openId"), openId}, {QStringLiteral("sinceOpenMs"), 300}});
    send(QStringLiteral("error"), {{QStringLiteral("openId"), openId},
                                    {QStringLiteral("category"), QStringLiteral("unsupported")},
                                    {QStringLiteral("code"), 4003},
                                    {QStringLiteral("codeName"), QStringLiteral("ERROR_CODE_DECODING_FORMAT_UNSUPPORTED")}});
    ASSERT_TRUE(spinUntil([&] { advance(100); return outcome->finished; }, 60));
    ASSERT_TRUE(outcome->value && outcome->value->has_value()) << outcome->error;
    const Media3ExitResult result = **outcome->value;
    EXPECT_EQ(result.reason, QStringLiteral("fallback"));
    EXPECT_EQ(result.fallbackReason, std::optional<QString>(QStringLiteral("unsupported")));
    EXPECT_EQ(result.decodedUhd, std::optional<bool>(true));
    // The standard player got the item, and the native screen is gone.
    ASSERT_EQ(standard->size(), 1);
    EXPECT_TRUE(standard->first() == c.item);
    EXPECT_FALSE(LiveEngineRouter::nativeOpenInProgress());
    EXPECT_TRUE(h.navigator().currentRoute() == nullptr ||
                h.navigator().currentRoute()->name() != QString::fromLatin1(c.screen));
    // learn(): the stream is pinned to the standard engine, so the next route is standard.
    EXPECT_TRUE(LiveEnginePrefs::isAutoMpv(c.item.type(), c.item.id(), c.item.streamUrl()));
    EXPECT_EQ(LiveEngineRouter::routeFor(c.item), (EngineRoute{LiveEngine::mpv, QStringLiteral("auto-pin")}));
    advance(5000);  // the screen's release reaches the native side before the next item
  }
  EXPECT_TRUE(Media3Availability::available());
}
