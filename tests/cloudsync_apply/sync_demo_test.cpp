// Two devices with their own playlists of one provider, paired through the demo provider over
// real HTTP: the favourite and the continue-watching row of the first reach the second,
// the watched movie on the second device's own account.
#include <QCoro/QCoroTask>

#include "cloudsync_apply/demo_sync_device.h"
#include "services/cw/continue_player.h"
#include "services/cw/cw_resolver.h"

namespace ombrix::cloudsync_test {
namespace {

const QString kDemoServer = QStringLiteral("http://prov.example:8080");

class SyncDemo : public ::testing::Test {
protected:
  void TearDown() override {
    a.stop();
    b.stop();
  }

  void start(DemoSyncDevice& d, const QString& mac, const QString& user) {
    d.server = kDemoServer;
    d.user = user;
    d.catalog->live << live(QStringLiteral("101"), d.url("live", QStringLiteral("101.ts")), QStringLiteral("Demo News"));
    d.catalog->live << live(QStringLiteral("202"), d.url("live", QStringLiteral("202.ts")), QStringLiteral("Demo Sports"));
    d.catalog->db << movie(QStringLiteral("77"), d.url("movie", QStringLiteral("77.mp4")), QStringLiteral("Heat (1995)"));
    d.catalog->db << movie(QStringLiteral("88"), d.url("movie", QStringLiteral("88.mp4")), QStringLiteral("Ronin (1998)"));
    d.startWithLibrary(demo, mac);
  }

  platform::FakeClock clock;
  test::DemoServer demo;
  DemoSyncDevice a, b;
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
  a.waitIdle();
  ASSERT_FALSE(await(a.service->syncNow()).error);  // seeds the new group

  const auto joined = await(b.service->claimCode(code.value->code, MergeChoice::sharedOnly));
  ASSERT_TRUE(joined.value);
  b.waitIdle();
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
  b.waitIdle();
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
  b.waitIdle();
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
