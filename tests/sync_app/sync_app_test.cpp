// The running application and a second device share a sync group through the demo provider
// over real HTTP: each sees the other's favourite and continue-watching row on its own
// provider account, and the application plays the row that came from the other device
// (real libmpv, offscreen).
#include <QCoro/QCoroTask>
#include <QQuickView>

#include "cloudsync_apply/demo_sync_device.h"
#include "l10n/localization_bridge.h"
#include "main/app_main.h"
#include "main/app_services.h"
#include "player/mpv_engine.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "player/running_app_fixture.h"
#include "services/backend/api_service.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/fav/favorites_state.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/storage_service.h"
#include "support/app_root.h"
#include "support/task_outcome.h"
#include "ui/engine/ui_engine.h"

namespace ombrix {
namespace {

using cloudsync_test::DemoSyncDevice;
using playertest::RunningAppTest;

Channel syncAppItem(const QString& id, const QString& type, const QString& url, const QString& name) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.type = type;
  f.streamUrl = url;
  return Channel(f);
}

platform::Task<bool> syncAppStartup(AppServices* services) {
  co_await services->startupSync();
  co_return true;
}

class SyncAppTest : public RunningAppTest {
protected:
  void SetUp() override {
    RunningAppTest::SetUp();
    qputenv("OMBRIX_API_BASE", demo.apiBase().c_str());
    qputenv("OMBRIX_API_KEY", demo.apiKey().c_str());
  }
  void TearDown() override {
    peer.stop();
    RunningAppTest::TearDown();
    qunsetenv("OMBRIX_API_BASE");
    qunsetenv("OMBRIX_API_KEY");
  }

  // The second device: its own preferences, history, favourites and sync engine, on the same
  // provider under another account.
  void startPeer() {
    peer.server = QString::fromStdString(demo.baseUrl());
    peer.user = QStringLiteral("bob");
    peer.startWithLibrary(demo, QStringLiteral("OB:BB:BB:BB:BB:22"));
  }

  DemoSyncDevice peer;
};

TEST_F(SyncAppTest, TheAppAndAPeerSeeEachOthersFavouritesAndRowsOnTheirOwnAccounts) {
  // The running application: its playlist comes from the device call (the demo account).
  ui::UiEngine engine({});
  ASSERT_TRUE(engine.createView({1280, 720}));
  AppServices app(engine, *prefs);
  ASSERT_TRUE(test::showAppRoot(engine, app));
  auto home = engine.navigator().push(std::make_unique<ui::Route>(QStringLiteral("Home")));
  Q_UNUSED(home)
  ASSERT_TRUE(QCoro::waitFor(syncAppStartup(&app)));
  ASSERT_TRUE(PlaylistsRepository::instance().active());
  // The user has opened live TV and the movies once.
  auto& loader = CatalogSectionLoader::instance();
  for (const CatalogSection section : {CatalogSection::live, CatalogSection::movies}) {
    // One job at a time: a load still running from the start-up is waited for first.
    ASSERT_TRUE(playertest::waitUntil([&loader] { return !loader.runningSection(); }, 120000));
    QCoro::waitFor(loader.ensureSectionLoaded(section));
  }
  ASSERT_GT(loader.liveCount(), 0);
  ASSERT_GT(loader.moviesCount(), 0);
  startPeer();
  const QString base = peer.server;
  const auto own = [base](const char* kind, const char* file) {
    return base + QLatin1Char('/') + QLatin1String(kind) + QStringLiteral("/demo/demo/") + QLatin1String(file);
  };
  // Two channels and two movies of the provider, as this catalogue holds them.
  const ChannelList items = QCoro::waitFor(app.favorites()->resolveChannelsByUrls(
      {own("live", "1001.ts"), own("live", "1002.ts"), own("movie", "5001.mp4"), own("movie", "5002.mp4")}, 10));
  QHash<QString, Channel> byId;
  for (const Channel& ch : items) byId.insert(ch.id(), ch);
  ASSERT_EQ(byId.size(), 4) << "the demo catalogue changed";
  const auto onPeer = [&](const char* id, const char* kind, const char* file) {
    const Channel& ch = byId.value(QLatin1String(id));
    return syncAppItem(ch.id(), ch.type(), peer.url(kind, file), ch.name());
  };

  // The peer (the same provider under its own account) has a favourite and a half-watched
  // movie, and opens a sync group with them.
  const Channel peerFav = onPeer("1002", "live", "1002.ts");
  const Channel peerMovie = onPeer("5001", "movie", "5001.mp4");
  peer.catalog->live << onPeer("1001", "live", "1001.ts") << peerFav;
  peer.catalog->db << peerMovie << onPeer("5002", "movie", "5002.mp4");
  QCoro::waitFor(peer.favs->applyRemoteFavorites({peerFav.streamUrl()}));
  QCoro::waitFor(peer.storage->addRecentlyWatched(peerMovie));
  QCoro::waitFor(peer.storage->setVodPosition(peerMovie.id(), 3'000'000, true));
  QCoro::waitFor(peer.storage->setVodDuration(peerMovie.id(), 12'000'000));
  const auto code = testing::waitOutcome(peer.service->startPairing());
  ASSERT_TRUE(code.value) << code.error;
  peer.waitIdle();
  ASSERT_FALSE(testing::waitOutcome(peer.service->syncNow()).failed());

  // The application has a favourite and a movie of its own, and joins the group keeping them.
  const Channel appFav = byId.value(QStringLiteral("1001"));
  const Channel appMovie = byId.value(QStringLiteral("5002"));
  QCoro::waitFor(app.favorites()->toggleFavorite(appFav));
  QCoro::waitFor(StorageService::instance().addRecentlyWatched(appMovie));
  QCoro::waitFor(StorageService::instance().setVodPosition(appMovie.id(), 4'000'000, true));
  auto& sync = CloudSyncService::instance();
  const auto joined = testing::waitOutcome(sync.claimCode(code.value->code, MergeChoice::merge));
  ASSERT_TRUE(joined.value) << joined.error;
  playertest::waitUntil([&sync] { return !sync.workerBusy(); });
  ASSERT_FALSE(testing::waitOutcome(sync.syncNow()).failed());

  // The application holds the peer's row under its own account, and its library shows the
  // peer's favourite as the channel of its own account (taking it over in its list).
  std::optional<Channel> fromPeer;
  for (const Channel& c : StorageService::instance().getContinueWatching())
    if (c.streamUrl() == own("movie", "5001.mp4")) fromPeer = c;
  ASSERT_TRUE(fromPeer) << "the peer's row did not arrive";
  EXPECT_EQ(StorageService::instance().getVodPosition(fromPeer->id()), 3'000'000);
  // The matching may end after the library's wait; it adopts the favourite when it does.
  QCoro::waitFor(app.favorites()->resolveFavoritesForLibrary(100));
  ASSERT_TRUE(playertest::waitUntil([&] { return app.favorites()->favorites().contains(own("live", "1002.ts")); }));
  const LibraryFavorites appLib = QCoro::waitFor(app.favorites()->resolveFavoritesForLibrary(100));
  QStringList appShown;
  for (const Channel& c : appLib.found) appShown << c.streamUrl();
  EXPECT_TRUE(appShown.contains(own("live", "1002.ts"))) << appShown.join(' ').toStdString();
  EXPECT_FALSE(app.favorites()->favorites().contains(peerFav.streamUrl()));

  // The peer sees the application's favourite and row under its account.
  ASSERT_FALSE(testing::waitOutcome(peer.service->syncNow()).failed());
  bool peerHasRow = false;
  for (const Channel& c : peer.storage->getContinueWatching()) peerHasRow |= c.streamUrl() == peer.url("movie", "5002.mp4");
  EXPECT_TRUE(peerHasRow);
  QCoro::waitFor(peer.favs->resolveFavoritesForLibrary(100));
  ASSERT_TRUE(playertest::waitUntil([&] { return peer.favs->favorites().contains(peer.url("live", "1001.ts")); }));
  const LibraryFavorites peerLib = QCoro::waitFor(peer.favs->resolveFavoritesForLibrary(100));
  QStringList peerShown;
  for (const Channel& c : peerLib.found) peerShown << c.streamUrl();
  EXPECT_TRUE(peerShown.contains(peer.url("live", "1001.ts"))) << peerShown.join(' ').toStdString();

  // The peer's row plays here, through the continue player and the router, resuming.
  app.playerEntry()->setEngineFactory(
      [](QObject* parent) { return new player::MpvEngine(player::MpvEngine::Options{true}, parent); });
  auto opening = app.openContinue(fromPeer->id());
  ASSERT_TRUE(playertest::waitUntil([&] { return opening.isReady(); }));
  ASSERT_TRUE(playertest::waitUntil([&] { return playertest::shownPlayer(engine) != nullptr; }));
  player::PlayerScreen* screen = playertest::shownPlayer(engine);
  EXPECT_EQ(screen->item().url, own("movie", "5001.mp4"));
  ASSERT_TRUE(playertest::waitUntil([&] { return screen->vodPosition() > player::Micros(2'500'000); }));
  screen->exitPlayer();
  ASSERT_TRUE(playertest::waitUntil([&] { return engine.navigator().depth() == 1; }));
  playertest::waitUntil([&sync] { return !sync.workerBusy(); });
}

}  // namespace
}  // namespace ombrix


