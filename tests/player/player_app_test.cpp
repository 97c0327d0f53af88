// The standard player pushed on the running application's navigator (offscreen): a live
// channel (HLS first, as a live ".ts" address is tried) and a VOD file from the demo provider
// play with frames, positions, a track change, pointer input and a clean exit that saves the
// position; an HLS movie plays too.
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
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
#include "running_app_fixture.h"
#include "services/storage/storage_service.h"
#include "ui/engine/ui_engine.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

class PlayerAppTest : public RunningAppTest {
protected:
  // Screens are given engines that play without a sound device.
  static PlayerScreen::Options headless() {
    PlayerScreen::Options o;
    o.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true}, parent); };
    return o;
  }
};

MpvVideoItem* playerVideoItem(ui::UiEngine& engine) {
  QQuickItem* root = engine.view()->rootObject();
  return root ? root->findChild<MpvVideoItem*>(QStringLiteral("playerVideo")) : nullptr;
}

}  // namespace

TEST_F(PlayerAppTest, LiveAndVodPlayThroughTheRouterOnTheRunningApp) {
  App app;
  ASSERT_TRUE(start(app));
  ui::UiEngine& engine = app.engine;
  AppServices& services = *app.services;

  // Live: the router takes the standard path and the screen shows frames.
  auto live = LiveEngineRouter::open(&services, demoItem("live", "/live/demo/demo/1.ts", "1"),
                                     PlayerScreen::opener(&engine.navigator(), headless()));
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  PlayerScreen* screen = shownPlayer(engine);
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
  // The demo's live channel is a sliding HLS window, tried first in its ".m3u8" form.
  ASSERT_FALSE(screen->openedUrls().isEmpty());
  // The diagnostic line reports how far the buffer reaches ahead.
  EXPECT_TRUE(waitUntil([&] { return !screen->diagLine().contains(QStringLiteral("ahead=na")); }, 5000))
      << screen->diagLine().toStdString();
  EXPECT_TRUE(screen->openedUrls().first().endsWith(QStringLiteral("/live/demo/demo/1.m3u8")));
  // A tap on the picture hides the controls and another brings them back; the LIVE badge
  // opens the channel again.
  screen->showControls();
  QQuickItem* backgroundTap = engine.view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("playerBackgroundTap"));
  ASSERT_NE(backgroundTap, nullptr);
  const QPoint middle = backgroundTap->mapToScene(QPointF(backgroundTap->width() / 2, backgroundTap->height() / 2)).toPoint();
  QTest::mouseClick(engine.view(), Qt::LeftButton, {}, middle);
  EXPECT_TRUE(waitUntil([&] { return !screen->controlsVisible(); }, 3000));
  QTest::mouseClick(engine.view(), Qt::LeftButton, {}, middle);
  EXPECT_TRUE(waitUntil([&] { return screen->controlsVisible(); }, 3000));
  // Tab reaches the controls through the window's own key path.
  QTest::keyClick(engine.view(), Qt::Key_Tab);
  EXPECT_TRUE(waitUntil([&] { return screen->focusedControl() == 100; }, 3000));
  QQuickItem* badge = engine.view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("playerLiveBadge"));
  ASSERT_NE(badge, nullptr);
  ASSERT_TRUE(waitUntil([&] { return !screen->busy() && badge->opacity() > 0.99 && badge->isVisible(); }, 5000));
  const qsizetype opensBefore = screen->openedUrls().size();
  QTest::mouseClick(engine.view(), Qt::LeftButton, {},
                    badge->mapToScene(QPointF(badge->width() / 2, badge->height() / 2)).toPoint());
  EXPECT_TRUE(waitUntil([&] { return screen->openedUrls().size() > opensBefore; }, 5000));
  EXPECT_EQ(screen->lastReason(), QStringLiteral("go-live"));
  ASSERT_TRUE(waitUntil([&] { return screen->started() && !screen->loading(); }));
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return live.isReady(); }));
  EXPECT_EQ(engine.navigator().depth(), 1);

  // VOD: positions move, the second audio language is picked, Back twice leaves and saves.
  auto vod = LiveEngineRouter::open(&services, demoItem("movie", "/movie/demo/demo/7.mp4", "m7"),
                                    PlayerScreen::opener(&engine.navigator(), headless()));
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  screen = shownPlayer(engine);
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
  // A tap at three quarters of the seek bar seeks there.
  screen->showControls();
  QQuickItem* bar = nullptr;
  // The page of the live player that went before may still be on its way out.
  ASSERT_TRUE(waitUntil([&] {
    for (QQuickItem* item : engine.view()->rootObject()->findChildren<QQuickItem*>(QStringLiteral("playerSeekBar")))
      if (item->isVisible() && item->width() > 0) bar = item;
    return bar != nullptr;
  }, 3000));
  QTest::mouseClick(engine.view(), Qt::LeftButton, {},
                    bar->mapToScene(QPointF(bar->width() * 0.75, bar->height() / 2)).toPoint());
  ASSERT_TRUE(waitUntil([&] { return screen->engine()->state().position > Micros(8'000'000); }, 5000));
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

  // A movie the provider serves as HLS plays, with its two audio languages.
  auto hls = LiveEngineRouter::open(&services, demoItem("movie", "/movie/demo/demo/302.m3u8", "m302"),
                                    PlayerScreen::opener(&engine.navigator(), headless()));
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  screen = shownPlayer(engine);
  ASSERT_TRUE(waitUntil([&] { return screen->vodPosition() > Micros(1'000'000) && screen->videoConfirmed(); }));
  EXPECT_GT(screen->vodDuration(), Micros(29'000'000));
  EXPECT_FALSE(screen->hasError());
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return hls.isReady(); }));
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
}

TEST_F(PlayerAppTest, TheHlsLiveChannelKeepsPlayingFromItsLiveStart) {
  // The sliding HLS window: the picture goes on from where libmpv starts the channel, without a
  // spinner or a reopen.
  PlayerItem item;
  item.url = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/live/demo/demo/3.m3u8");
  item.title = QStringLiteral("Demo 3");
  item.type = QStringLiteral("live");
  item.contentId = QStringLiteral("3");
  auto route = PlayerScreen::makeRoute(item, headless());
  auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
  ASSERT_NE(screen, nullptr);
  screen->start();
  ASSERT_TRUE(waitUntil([&] { return screen->started(); }));
  // Past the buffer-stall limit (12 s) with a margin.
  QElapsedTimer watched;
  watched.start();
  qint64 spinnerSince = -1;
  qint64 longestSpinner = 0;
  waitUntil([&] {
    const qint64 now = watched.elapsed();
    if (screen->loading() && spinnerSince < 0) spinnerSince = now;
    if (!screen->loading()) spinnerSince = -1;
    if (spinnerSince >= 0) longestSpinner = std::max(longestSpinner, now - spinnerSince);
    return now > 16000;
  }, 22000);
  EXPECT_EQ(screen->recoveries(), 0) << screen->lastReason().toStdString();
  EXPECT_EQ(screen->openedUrls().size(), 1);
  EXPECT_LT(longestSpinner, 5000);
  EXPECT_TRUE(waitUntil([&] { return screen->playingNow(); }, 3000));
  const Micros before = screen->engine()->state().position;
  EXPECT_TRUE(waitUntil([&] { return screen->engine()->state().position != before; }, 3000));
  screen->close();
  route.reset();
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
}

TEST_F(PlayerAppTest, TheEndlessLiveStreamKeepsPlayingPastItsLoop) {
  // The raw MPEG-TS form of a live channel (the "tvr=ts" marker keeps it from the HLS form)
  // runs on past the 12 s its segments loop over, without a reconnect.
  PlayerItem item;
  item.url = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/live/demo/demo/2.ts?tvr=ts");
  item.title = QStringLiteral("Demo 2");
  item.type = QStringLiteral("live");
  item.contentId = QStringLiteral("2");
  auto route = PlayerScreen::makeRoute(item, headless());
  auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
  ASSERT_NE(screen, nullptr);
  screen->start();
  ASSERT_TRUE(waitUntil([&] { return screen->started(); }));
  // Watch it for longer than the loop (its first pass ends about 8 s in, after the head start).
  QElapsedTimer watched;
  watched.start();
  int moves = 0;
  Micros last = screen->engine()->state().position;
  waitUntil([&] {
    const Micros now = screen->engine()->state().position;
    if (now != last) ++moves;
    last = now;
    return watched.elapsed() > 14000;
  }, 20000);
  EXPECT_EQ(screen->recoveries(), 0);
  EXPECT_FALSE(screen->reconnecting());
  EXPECT_GT(moves, 50);
  const Micros before = screen->engine()->state().position;
  EXPECT_TRUE(waitUntil([&] { return screen->engine()->state().position != before; }, 3000));
  screen->close();
  route.reset();
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
}
