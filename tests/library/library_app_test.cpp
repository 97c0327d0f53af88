// My Library and continue watching in the running application (offscreen), against the demo
// provider with its two playlists: favourites and resume rows of the catalogue show and play
// from their screens (opened by name, driven by keys through the UI engine, real libmpv), and
// they survive switching to the other playlist and back.
#include <QElapsedTimer>
#include <QQmlEngine>
#include <QQuickView>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "l10n/localization_bridge.h"
#include "main/app_main.h"
#include "main/app_services.h"
#include "platform/preferences.h"
#include "player/mpv_engine.h"
#include "player/player_engine_gate.h"
#include "player/player_entry.h"
#include "player/player_screen.h"
#include "player/player_test_support.h"
#include "providers/app_provider.h"
#include "screens/library/library_routes.h"
#include "screens/screen_registry.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/device/mac_service.h"
#include "services/playlists/playlists_repository.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/storage/storage_service.h"
#include "support/demo_server.h"
#include "ui/images/cached_image_provider.h"
#include "ui/engine/ui_engine.h"

namespace ombrix {
namespace {

bool waitLib(const std::function<bool()>& pred, int limitMs = 60000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

template <class T>
T awaitLib(QCoro::Task<T> task) {
  std::optional<T> out;
  auto body = [](QCoro::Task<T> t, std::optional<T>* into) -> QCoro::Task<void> {
    T value = co_await t;
    *into = std::move(value);
  };
  QCoro::Task<void> running = body(std::move(task), &out);
  EXPECT_TRUE(waitLib([&] { return out.has_value(); }, 240000));
  return out.value_or(T{});
}

void awaitLibVoid(QCoro::Task<void> task) {
  bool done = false;
  auto body = [](QCoro::Task<void> t, bool* into) -> QCoro::Task<void> {
    co_await t;
    *into = true;
  };
  QCoro::Task<void> running = body(std::move(task), &done);
  EXPECT_TRUE(waitLib([&] { return done; }, 240000));
}

void pressKey(ui::UiEngine& engine, ui::LogicalKey key) {
  engine.focus().dispatch(ui::makeKeyEvent(ui::KeyKind::Down, key, ui::hid::None, {}));
  engine.focus().dispatch(ui::makeKeyEvent(ui::KeyKind::Up, key, ui::hid::None, {}));
}

template <class Screen>
Screen* onTop(ui::UiEngine& engine) {
  ui::Route* route = engine.navigator().currentRoute();
  return route ? qobject_cast<Screen*>(route->viewModel()) : nullptr;
}

class LibraryAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::Preferences::setInstanceForTests(prefs);
    qputenv("OMBRIX_API_BASE", QByteArray::fromStdString(demo.apiBase()));
    qputenv("OMBRIX_API_KEY", QByteArray::fromStdString(demo.apiKey()));
    MacService::instance().forgetForTests();
    MacService::instance().setDeviceIdOverride(QStringLiteral("library-app-test"));
    PlaylistsRepository::instance().restore(prefs.get());
    screens::clearScreensForTests();
    screens::registerLibraryScreens();
  }
  void TearDown() override {
    waitLib([] { return !CatalogSectionLoader::instance().runningSection(); });
    waitLib([] { return player::PlayerEngineGate::pendingDisposals() == 0; });
    screens::clearScreensForTests();
    qunsetenv("OMBRIX_API_BASE");
    qunsetenv("OMBRIX_API_KEY");
    platform::Preferences::setInstanceForTests(nullptr);
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  test::DemoServer demo{playertest::testMediaDir().toStdString()};
};

QStringList urlsOf(const QList<Channel>& items) {
  QStringList out;
  for (const Channel& c : items) out << c.streamUrl();
  return out;
}

QStringList idsOf(const QList<Channel>& items) {
  QStringList out;
  for (const Channel& c : items) out << c.id();
  return out;
}

TEST_F(LibraryAppTest, FavouritesAndResumeRowsShowPlayAndSurviveAPlaylistSwitch) {
  ui::UiEngine engine({});
  ASSERT_TRUE(engine.createView({1280, 720}));
  // Posters and logos come through the image caches, as in the program.
  engine.qmlEngine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                       new ui::CachedImageProvider());
  AppServices services(engine, *prefs);
  ASSERT_TRUE(engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)),
                              {{"app", QVariant::fromValue<QObject*>(&services)},
                               {"l10n", QVariant::fromValue<QObject*>(&services.l10n())}}))
      << engine.errors().join('\n').toStdString();
  engine.view()->show();
  // Home stands under every screen.
  auto home = engine.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  Q_UNUSED(home)
  services.playerEntry()->setEngineFactory(
      [](QObject* parent) { return new player::MpvEngine(player::MpvEngine::Options{true, 0}, parent); });
  awaitLibVoid(services.startupSync());
  auto& loader = CatalogSectionLoader::instance();
  ASSERT_TRUE(waitLib([&] { return !loader.runningSection() && loader.liveCount() > 0; }));
  ASSERT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));
  awaitLibVoid(loader.ensureSectionLoaded(CatalogSection::movies));
  AppProvider& app = services.provider();
  ASSERT_TRUE(app.playlistData());
  ASSERT_FALSE(app.playlistData()->liveTv.isEmpty());
  const Channel live = app.playlistData()->liveTv.first();
  // Movies are served from the prepared store: the first demo film, as the catalogue lists it.
  const demo::Catalog& catalog = demo.catalog();
  ASSERT_FALSE(catalog.movies.empty());
  const auto& film = catalog.movies.front();
  const QString filmUrl = QString::fromStdString(catalog.config().base + "/movie/" + catalog.config().user + "/" +
                                                 catalog.config().pass + "/" + std::to_string(film.id) + "." +
                                                 demo::Catalog::movieExtension(film.id));
  const QList<PreparedRecord> records =
      awaitLib(PreparedCatalogService::instance().recordsByStreamUrls(QStringLiteral("movies"), {filmUrl}));
  ASSERT_EQ(records.size(), 1) << filmUrl.toStdString();
  ChannelFields mf;
  mf.id = records.first().id;
  mf.name = records.first().name;
  mf.streamUrl = records.first().url;
  mf.logoUrl = records.first().logo;
  mf.groupTitle = records.first().category;
  mf.type = QStringLiteral("movie");
  const Channel movie(std::move(mf));

  // A favourite of each kind, and a film half watched with the channel watched last.
  app.toggleFavorite(movie);
  app.toggleFavorite(live);
  ASSERT_TRUE(app.isFavorite(live.streamUrl()) && app.isFavorite(movie.streamUrl()));
  StorageService& storage = StorageService::instance();
  const QString scopeA = storage.scope();
  awaitLibVoid(storage.addRecentlyWatched(movie));
  awaitLibVoid(storage.setVodDuration(movie.id(), 600'000));
  awaitLibVoid(storage.setVodPosition(movie.id(), 240'000, true));
  awaitLibVoid(storage.addRecentlyWatched(live));
  ASSERT_EQ(idsOf(storage.getContinueWatching()), QStringList({movie.id()}));

  const auto openLibrary = [&]() -> LibraryScreen* {
    if (!screens::openScreen(QStringLiteral("library"), screens::ScreenContext{&engine, &services, {}})) return nullptr;
    if (!waitLib([&] { return onTop<LibraryScreen>(engine) != nullptr; })) return nullptr;
    return onTop<LibraryScreen>(engine);
  };
  const auto openContinue = [&]() -> ContinueWatchingScreen* {
    if (!screens::openScreen(QStringLiteral("continue"), screens::ScreenContext{&engine, &services, {}})) return nullptr;
    ContinueWatchingScreen* cw = onTop<ContinueWatchingScreen>(engine);
    if (cw) waitLib([&] { return !cw->loading(); });
    return cw;
  };
  // Plays the focused tile with OK and leaves the player again.
  const auto playFocused = [&](const QString& url) {
    const int depth = engine.navigator().depth();
    pressKey(engine, ui::keys::Enter);
    ASSERT_TRUE(waitLib([&] { return onTop<player::PlayerScreen>(engine) != nullptr; }));
    player::PlayerScreen* player = onTop<player::PlayerScreen>(engine);
    EXPECT_EQ(player->item().url, url);
    player->exitPlayer();
    ASSERT_TRUE(waitLib([&] { return engine.navigator().depth() == depth; }));
  };

  // Playlist A: both favourites resolve to the catalogue; the channel plays from its tile.
  LibraryScreen* library = openLibrary();
  ASSERT_TRUE(library);
  EXPECT_EQ(urlsOf(library->items()), QStringList({live.streamUrl(), movie.streamUrl()}));
  EXPECT_EQ(library->focusIndex(), 0);
  playFocused(live.streamUrl());
  ASSERT_EQ(onTop<LibraryScreen>(engine), library);
  pressKey(engine, ui::keys::Escape);
  ASSERT_TRUE(waitLib([&] { return engine.navigator().depth() == 1; }));

  // The resume rows: the film with its progress, the channel in the live row, which plays
  // (the film plays on B below, so that A's stored position stays as it was).
  ContinueWatchingScreen* cw = openContinue();
  ASSERT_TRUE(cw);
  EXPECT_EQ(idsOf(cw->movies()), QStringList({movie.id()}));
  EXPECT_EQ(idsOf(cw->live()), QStringList({live.id()}));
  EXPECT_NEAR(cw->progressOf(movie.id()).value_or(0), 0.4, 1e-9);
  ASSERT_EQ(cw->focusId(), cwTileKey(movie));
  pressKey(engine, ui::keys::ArrowDown);
  ASSERT_EQ(cw->focusId(), cwTileKey(live));
  playFocused(live.streamUrl());
  pressKey(engine, ui::keys::Escape);
  ASSERT_TRUE(waitLib([&] { return engine.navigator().depth() == 1; }));

  // Playlist B (the same provider as an M3U line): the favourites follow, the resume rows are
  // A's own and stay behind.
  ASSERT_EQ(awaitLib(app.switchPlaylist(QStringLiteral("demo-m3u"))), PlaylistSwitchResult::ok);
  ASSERT_TRUE(waitLib([&] { return !loader.runningSection(); }));
  ASSERT_NE(storage.scope(), scopeA);
  awaitLibVoid(loader.ensureSectionLoaded(CatalogSection::movies));
  library = openLibrary();
  ASSERT_TRUE(library);
  EXPECT_EQ(urlsOf(library->items()), QStringList({live.streamUrl(), movie.streamUrl()}));
  for (const Channel& c : library->items()) EXPECT_FALSE(isUnavailableFavorite(c)) << c.id().toStdString();
  pressKey(engine, ui::keys::ArrowDown);  // from the live section into the movies
  ASSERT_EQ(library->focusIndex(), 1);
  playFocused(movie.streamUrl());
  pressKey(engine, ui::keys::Escape);
  ASSERT_TRUE(waitLib([&] { return engine.navigator().depth() == 1; }));
  cw = openContinue();
  ASSERT_TRUE(cw);
  EXPECT_TRUE(cw->movies().isEmpty());
  pressKey(engine, ui::keys::Escape);
  ASSERT_TRUE(waitLib([&] { return engine.navigator().depth() == 1; }));

  // Back on A: the resume rows are there again, with their progress, and so are the favourites.
  ASSERT_EQ(awaitLib(app.switchPlaylist(QStringLiteral("demo-xtream"))), PlaylistSwitchResult::ok);
  ASSERT_TRUE(waitLib([&] { return !loader.runningSection(); }));
  EXPECT_EQ(storage.scope(), scopeA);
  cw = openContinue();
  ASSERT_TRUE(cw);
  EXPECT_EQ(idsOf(cw->movies()), QStringList({movie.id()}));
  EXPECT_EQ(idsOf(cw->live()), QStringList({live.id()}));
  EXPECT_NEAR(cw->progressOf(movie.id()).value_or(0), 0.4, 1e-9);
  pressKey(engine, ui::keys::Escape);
  ASSERT_TRUE(waitLib([&] { return engine.navigator().depth() == 1; }));
  library = openLibrary();
  ASSERT_TRUE(library);
  EXPECT_EQ(urlsOf(library->items()), QStringList({live.streamUrl(), movie.streamUrl()}));
  pressKey(engine, ui::keys::Escape);
  ASSERT_TRUE(waitLib([&] { return engine.navigator().depth() == 1; }));
}

}  // namespace
}  // namespace ombrix
