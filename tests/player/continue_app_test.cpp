// A continue-watching row played on the running application (offscreen): the continue player
// resolves the stored row and hands it to the engine router, which pushes the standard player
// on the navigator; the movie plays from the demo provider with real libmpv.
#include <QQuickView>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "l10n/localization_bridge.h"
#include "main/app_main.h"
#include "main/app_services.h"
#include "player/mpv_engine.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "running_app_fixture.h"
#include "services/cw/continue_player.h"
#include "services/storage/storage_service.h"
#include "ui/engine/ui_engine.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

using ContinueAppTest = RunningAppTest;

TEST_F(ContinueAppTest, StoredRowPlaysThroughTheRouterIntoTheStandardPlayer) {
  App app;
  ASSERT_TRUE(start(app));
  ui::UiEngine& engine = app.engine;
  AppServices& services = *app.services;
  ASSERT_NE(services.playerEntry(), nullptr);
  ASSERT_NE(services.continuePlayer(), nullptr);
  services.playerEntry()->setEngineFactory(
      [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true}, parent); });

  const Channel movie = demoItem("movie", "/movie/demo/demo/7.mp4", "m7");
  QCoro::waitFor(StorageService::instance().addRecentlyWatched(movie));
  ASSERT_TRUE(StorageService::instance().getContinueEntry(QStringLiteral("m7")));

  auto opening = services.openContinue(QStringLiteral("m7"));
  ASSERT_TRUE(waitUntil([&] { return opening.isReady(); }));
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  PlayerScreen* screen = shownPlayer(engine);
  EXPECT_EQ(screen->item().url, movie.streamUrl());
  EXPECT_EQ(engine.navigator().depth(), 2);
  EXPECT_FALSE(services.continuePlayer()->busy());
  ASSERT_TRUE(waitUntil([&] { return screen->vodPosition() > Micros(1'000'000); }));
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return engine.navigator().depth() == 1; }));

  // A movie row without a link whose stored row is gone is not opened.
  const Channel gone = demoItem(QStringLiteral("movie"), {}, QStringLiteral("gone"));
  QCoro::waitFor(services.continuePlayer()->open(&services, gone, PlayerScreen::opener(&engine.navigator())));
  EXPECT_EQ(engine.navigator().depth(), 1);
  // An unknown id opens nothing either.
  QCoro::waitFor(services.openContinue(QStringLiteral("nope")));
  EXPECT_EQ(engine.navigator().depth(), 1);
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
}

}  // namespace
