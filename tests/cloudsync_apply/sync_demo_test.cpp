// Two devices with their own playlists of one provider, paired through the demo provider over
// real HTTP: the favourite and the continue-watching row of the first reach the second,
// the watched movie on the second device's own account.
#include <QCoro/QCoroTask>
#include <QElapsedTimer>

#include "apply_support.h"
#include "services/backend/api_service.h"
#include "services/cw/continue_player.h"
#include "services/cw/cw_resolver.h"
#include "support/demo_server.h"

namespace ombrix::cloudsync_test {
namespace {

const QString kDemoServer = QStringLiteral("http://prov.example:8080");

struct DemoDevice {
  QString mac;
  QString user;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::unique_ptr<StorageService> storage;
  std::unique_ptr<FavLinkStore> links;
  std::shared_ptr<TestCatalog> catalog = std::make_shared<TestCatalog>();
  std::unique_ptr<FavoritesState> favs;
  QList<PlaylistEntry> playlists;
  BackendGate gate;
  std::unique_ptr<CloudSyncService> service;
  std::shared_ptr<SyncSink> sink;

  QString url(const char* kind, const QString& id) const {
    return kDemoServer + QLatin1Char('/') + QLatin1String(kind) + QLatin1Char('/') + user + QStringLiteral("/pw/") + id;
  }
};

platform::Task<QString> demoDeviceMac(QString mac) { co_return mac; }

class SyncDemo : public ::testing::Test {
protected:
  void TearDown() override {
    for (DemoDevice* d : {&a, &b}) {
      waitIdle(*d);
      d->service.reset();
      d->favs.reset();
      d->links.reset();
      d->storage.reset();
    }
  }

  void start(DemoDevice& d, const QString& mac, const QString& user) {
    d.mac = mac;
    d.user = user;
    d.playlists = {xtreamPlaylist(QStringLiteral("pl-") + user, kDemoServer, user, QStringLiteral("pw"))};
    d.catalog->live << live(QStringLiteral("101"), d.url("live", QStringLiteral("101.ts")), QStringLiteral("Demo News"));
    d.catalog->live << live(QStringLiteral("202"), d.url("live", QStringLiteral("202.ts")), QStringLiteral("Demo Sports"));
    d.catalog->db << movie(QStringLiteral("77"), d.url("movie", QStringLiteral("77.mp4")), QStringLiteral("Heat (1995)"));
    d.catalog->db << movie(QStringLiteral("88"), d.url("movie", QStringLiteral("88.mp4")), QStringLiteral("Ronin (1998)"));
    d.storage = std::make_unique<StorageService>(d.prefs);
    d.links = FavLinkStore::load(*d.prefs);
    DemoDevice* dev = &d;
    FavPlaylistsSource src;
    src.playlists = [dev] { return dev->playlists; };
    src.active = [dev]() -> std::optional<PlaylistEntry> { return dev->playlists.first(); };
    src.storage = d.storage.get();
    d.favs = std::make_unique<FavoritesState>(*d.prefs, d.links.get(), d.catalog, src);

    CloudSyncDeps deps;
    const QString base = QString::fromStdString(demo.apiBase());
    const QString key = QString::fromStdString(demo.apiKey());
    deps.transport = std::make_shared<HttpCloudSyncTransport>([base, key] { return BackendEndpoint{base, key}; });
    deps.gate = &d.gate;
    auto p = d.prefs;
    deps.preferences = [p]() -> platform::Preferences& { return *p; };
    deps.random = [] { return 0.5; };
    d.service = std::make_unique<CloudSyncService>(std::move(deps));
    CloudSyncHost host;
    host.mac = [dev] { return demoDeviceMac(dev->mac); };
    host.defaultDeviceName = [](const QString& id) { return QStringLiteral("Linux PC ") + id; };
    host.appVersion = QStringLiteral("1.0.0");
    host.onAttached = [dev](std::shared_ptr<SyncSink> s) { dev->sink = std::move(s); };
    host.historySnapshot = [dev] { return dev->storage->historySnapshotForSync(); };
    host.ownerScopeKeyOf = [dev](const QString& url) { return dev->storage->ownerScopeKeyOf(url); };
    host.pinSet = [] { return false; };
    d.favs->fillHost(host);
    d.service->attachAfterInit(host);
  }
  void waitIdle(DemoDevice& d) {
    QElapsedTimer t;
    t.start();
    while (d.service && d.service->workerBusy() && t.elapsed() < 20'000)
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  }
  template <class T>
  Outcome<T> await(platform::Task<T> task) {
    auto out = std::make_shared<Outcome<T>>();
    QCoro::waitFor(capture<T>(std::move(task), out));
    return *out;
  }
  Outcome<Done> await(platform::Task<void> task) {
    auto out = std::make_shared<Outcome<Done>>();
    QCoro::waitFor(voidCapture(std::move(task), out));
    return *out;
  }

  platform::FakeClock clock;
  test::DemoServer demo;
  DemoDevice a, b;
};

TEST_F(SyncDemo, FavouriteAndContinueWatchingReachTheOtherDeviceOnItsOwnAccount) {
  start(a, QStringLiteral("OB:AA:AA:AA:AA:11"), QStringLiteral("ann"));
  start(b, QStringLiteral("OB:BB:BB:BB:BB:22"), QStringLiteral("bob"));

  // The first device has a favourite and a movie half watched before it creates the group.
  const Channel news = a.catalog->live.first();
  const Channel heat = a.catalog->db.first();
  QCoro::waitFor(a.favs->applyRemoteFavorites({news.streamUrl()}));
  QCoro::waitFor(a.storage->addRecentlyWatched(heat));
  QCoro::waitFor(a.storage->setVodPosition(heat.id(), 1'800'000, true));
  QCoro::waitFor(a.storage->setVodDuration(heat.id(), 6'000'000));

  const auto code = await(a.service->startPairing());
  ASSERT_TRUE(code.value) << int(code.error.value_or(CloudSyncErrorKind::cancelled));
  waitIdle(a);
  ASSERT_FALSE(await(a.service->syncNow()).error);  // seeds the new group

  const auto joined = await(b.service->claimCode(code.value->code, MergeChoice::sharedOnly));
  ASSERT_TRUE(joined.value);
  waitIdle(b);
  ASSERT_FALSE(await(b.service->syncNow()).error);

  EXPECT_EQ(b.favs->favorites(), QStringList{news.streamUrl()});
  const QList<Channel> rows = b.storage->getContinueWatching();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().streamUrl(), b.url("movie", QStringLiteral("77.mp4")));
  EXPECT_EQ(b.storage->getVodPosition(QStringLiteral("77")), 1'800'000);

  // A favourite made later on the second device reaches the first, which finds it in its
  // own playlist by the provider's stream id and keeps it under its own URL.
  const Channel bSports = b.catalog->live[1];
  ASSERT_TRUE(b.sink);
  QCoro::waitFor(b.favs->toggleFavorite(bSports));  // the storage slot is not this device's: report directly
  b.sink->onFavorite(bSports, true);
  clock.advance(3'100);
  waitIdle(b);
  ASSERT_FALSE(await(b.service->syncNow()).error);
  ASSERT_FALSE(await(a.service->syncNow()).error);
  EXPECT_TRUE(a.favs->favorites().contains(bSports.streamUrl()));
  const LibraryFavorites lib = QCoro::waitFor(a.favs->resolveFavoritesForLibrary(100));
  QStringList shown;
  for (const Channel& c : lib.found) shown << c.streamUrl();
  EXPECT_TRUE(shown.contains(a.url("live", QStringLiteral("202.ts"))));
  EXPECT_TRUE(a.favs->favorites().contains(a.url("live", QStringLiteral("202.ts"))));
  EXPECT_TRUE(lib.unavailable.isEmpty());

  // A movie watched later on the second device comes back on the first as a row of its own
  // account, and the continue player opens it there as it stands.
  const Channel bRonin = b.catalog->db[1];
  QCoro::waitFor(b.storage->addRecentlyWatched(bRonin));
  QCoro::waitFor(b.storage->setVodPosition(bRonin.id(), 2'400'000, true));
  b.sink->onWatch(bRonin);
  b.sink->onPosition(bRonin.id(), 2'400'000, true);
  clock.advance(3'100);
  waitIdle(b);
  ASSERT_FALSE(await(b.service->syncNow()).error);
  ASSERT_FALSE(await(a.service->syncNow()).error);
  const QString aRonin = a.url("movie", QStringLiteral("88.mp4"));
  std::optional<Channel> ronin;
  for (const Channel& c : a.storage->getContinueWatching())
    if (c.streamUrl() == aRonin) ronin = c;
  ASSERT_TRUE(ronin) << "the second device's row is not on the first";
  EXPECT_EQ(a.storage->getVodPosition(ronin->id()), 2'400'000);

  ContinuePlayer::Deps deps;
  const auto entry = a.storage->getContinueEntry(ronin->id());
  ASSERT_TRUE(entry);
  deps.storedEntry = [entry](const QString&) -> std::optional<ContinuePlayer::Stored> {
    return ContinuePlayer::Stored{entry->item, entry->extras};
  };
  deps.resolver = std::make_shared<CwResolver>(a.favs->cwResolverHost());
  QStringList routed;
  deps.route = [&routed](QObject*, Channel c, ContinuePlayer::OpenPlayer) { routed << c.streamUrl(); };
  ContinuePlayer player(deps);
  QCoro::waitFor(player.open(nullptr, *ronin, {}));
  EXPECT_EQ(routed, QStringList{aRonin});
}

}  // namespace
}  // namespace ombrix::cloudsync_test
