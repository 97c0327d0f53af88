// The standard player pushed on the running application's navigator (offscreen): a live
// channel and a VOD file from the demo provider play with frames, positions, a track change
// and a clean exit that saves the position.
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "main/app_main.h"
#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "player/live_engine_router.h"
#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "player_test_support.h"
#include "services/storage/storage_service.h"
#include "support/demo_server.h"
#include "ui/engine/ui_engine.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

class PlayerAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetGate();
    platform::Preferences::setInstanceForTests(prefs);
    ASSERT_FALSE(readMedia("test_media.ts").empty());
  }
  void TearDown() override {
    waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; });
    platform::Preferences::setInstanceForTests(nullptr);
  }

  Channel demoItem(const QString& type, const QString& path, const QString& id) {
    ChannelFields f;
    f.id = id;
    f.name = QStringLiteral("Demo %1").arg(id);
    f.type = type;
    f.streamUrl = QString::fromStdString(demo.baseUrl()) + path;
    return Channel(f);
  }

  // Screens are given engines that play without a sound device.
  static PlayerScreen::Options headless() {
    PlayerScreen::Options o;
    o.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true}, parent); };
    return o;
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  test::DemoServer demo{longMediaDir().toStdString()};
};

PlayerScreen* currentPlayer(ui::UiEngine& engine) {
  auto* route = engine.navigator().currentRoute();
  return route ? qobject_cast<PlayerScreen*>(route->viewModel()) : nullptr;
}

MpvVideoItem* playerVideoItem(ui::UiEngine& engine) {
  QQuickItem* root = engine.view()->rootObject();
  return root ? root->findChild<MpvVideoItem*>(QStringLiteral("playerVideo")) : nullptr;
}

}  // namespace

TEST_F(PlayerAppTest, LiveAndVodPlayThroughTheRouterOnTheRunningApp) {
  ui::UiEngine engine({});
  ASSERT_TRUE(engine.createView({1280, 720}));
  AppServices services(engine, *prefs);
  ASSERT_TRUE(engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)),
                              {{"app", QVariant::fromValue<QObject*>(&services)},
                               {"l10n", QVariant::fromValue<QObject*>(&services.l10n())}}))
      << engine.errors().join('\n').toStdString();
  engine.view()->show();
  // The navigator keeps its first route: the player goes above a page, as it does in the app.
  auto base = engine.navigator().push(std::make_unique<ui::Route>(QStringLiteral("Home")));
  Q_UNUSED(base)

  // Live: the router takes the standard path and the screen shows frames.
  auto live = LiveEngineRouter::open(&services, demoItem("live", "/live/demo/demo/1.ts", "1"),
                                     PlayerScreen::opener(&engine.navigator(), headless()));
  ASSERT_TRUE(waitUntil([&] { return currentPlayer(engine) != nullptr; }));
  PlayerScreen* screen = currentPlayer(engine);
  ASSERT_TRUE(waitUntil([&] { return screen->started(); }));
  MpvVideoItem* video = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    video = playerVideoItem(engine);
    // Until the engine reports the video's size, frames render at a placeholder size.
    return video && video->framesShown() > 0 && video->lastFrame().width() == 320;
  }));
  const QImage frame = video->lastFrame();
  ASSERT_FALSE(frame.isNull());
  EXPECT_EQ(frame.width(), 320);
  // The test picture is colourful: the frame is not one flat colour.
  EXPECT_NE(frame.pixelColor(10, 10), frame.pixelColor(frame.width() / 2, frame.height() - 10));
  EXPECT_FALSE(screen->errorText().contains(QStringLiteral("://")));
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return live.isReady(); }));
  EXPECT_EQ(engine.navigator().depth(), 1);

  // VOD: positions move, the second audio language is picked, Back twice leaves and saves.
  auto vod = LiveEngineRouter::open(&services, demoItem("movie", "/movie/demo/demo/7.mp4", "m7"),
                                    PlayerScreen::opener(&engine.navigator(), headless()));
  ASSERT_TRUE(waitUntil([&] { return currentPlayer(engine) != nullptr; }));
  screen = currentPlayer(engine);
  ASSERT_TRUE(waitUntil([&] { return screen->vodPosition() > Micros(1'000'000); }));
  EXPECT_GT(screen->vodDuration(), Micros(11'000'000));
  screen->showTrackPicker();
  ASSERT_TRUE(screen->pickerOpen());
  const QVariantList rows = screen->pickerRows();
  ASSERT_GE(rows.size(), 2);
  EXPECT_EQ(rows[1].toMap().value("section").toString(), QStringLiteral("audio"));
  screen->choosePickerRow(1);
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& t : screen->engine()->state().tracks)
      if (t.type == u"audio" && t.lang == u"deu") return t.selected;
    return false;
  }));
  // Past 5 s (a position worth saving), pause so the saved one is known, then leave.
  ASSERT_TRUE(waitUntil([&] { return screen->vodPosition() > Micros(6'000'000); }));
  screen->engine()->pause();
  ASSERT_TRUE(waitUntil([&] { return !screen->engine()->state().playing; }));
  const Micros at = screen->engine()->state().position;
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return vod.isReady(); }));
  const auto saved = StorageService::instance().getVodPosition(QStringLiteral("m7"));
  ASSERT_TRUE(saved.has_value());
  EXPECT_NEAR(double(*saved), double(at.count() / 1000), 300.0);
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
  EXPECT_FALSE(PlayerEngineGate::wedged());
}
