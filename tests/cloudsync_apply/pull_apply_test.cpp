// Pull and apply through the engine: favourite merges, seeding, and watch history turned
// into continue-watching rows of this device.
#include <QCoro/QCoroTask>

#include <set>

#include "apply_support.h"

namespace ombrix::cloudsync_test {
namespace {

const QString kServer = QStringLiteral("http://prov.example:8080");
const QString kOwnLive = kServer + QStringLiteral("/live/ann/pw/1.ts");
const QString kOwnLive2 = kServer + QStringLiteral("/live/ann/pw/2.ts");
const QString kOwnMovie = kServer + QStringLiteral("/movie/ann/pw/77.mp4");
const QString kOtherAccountMovie = QStringLiteral("http://PROV.example:9090/movie/bob/secret/77.mp4");
const QString kDeadMovie = QStringLiteral("http://other.example/movie/zed/zz/501.mkv");

class PullApplyTest : public ApplyFixture {};

TEST_F(PullApplyTest, IncrementalAddsAndFullIsAuthoritative) {
  playlists = {xtreamPlaylist(QStringLiteral("p1"), kServer, QStringLiteral("ann"), QStringLiteral("pw"))};
  pairFull();  // the first pull is full: the server's (empty) list is the authority
  QCoro::waitFor(favs->applyRemoteFavorites({kOwnLive}));
  scriptPull(OJson::array({favRow(kOwnLive2)}), OJson::array());
  pullNow(false);
  EXPECT_EQ(favs->favorites(), (QStringList{kOwnLive, kOwnLive2}));

  // The server lost kOwnLive; a full pull drops it, since nothing of it waits in the queue.
  scriptPull(OJson::array({favRow(kOwnLive2)}), OJson::array());
  pullNow(true);
  EXPECT_EQ(favs->favorites(), QStringList{kOwnLive2});
  // Stored for the next start.
  FavoritesState reread(*prefs, nullptr, catalog, {});
  reread.loadFavorites();
  EXPECT_EQ(reread.favorites(), QStringList{kOwnLive2});
}

TEST_F(PullApplyTest, APulledFavouriteLinkedHereArrivesUnderTheLocalUrl) {
  playlists = {xtreamPlaylist(QStringLiteral("p1"), kServer, QStringLiteral("ann"), QStringLiteral("pw"))};
  links->link(kOtherAccountMovie, kOwnMovie);
  pairFull();
  scriptPull(OJson::array({favRow(kOtherAccountMovie, QStringLiteral("Heat"), "movie")}), OJson::array());
  pullNow(false);
  EXPECT_EQ(favs->favorites(), QStringList{kOwnMovie});
  EXPECT_TRUE(service->foreignFavs().value(kOwnMovie).contains(kOtherAccountMovie));
  // What the server said of the title is kept for the library.
  ASSERT_TRUE(links->metaOf(kOtherAccountMovie));
  EXPECT_EQ(links->metaOf(kOtherAccountMovie)->name, QStringLiteral("Heat"));
}

// One row the server always refuses costs only itself: its batch is sent again row by row,
// the seeding ends after the seeding pull, and a favourite the group deleted afterwards is
// dropped here and never sent again.
TEST_F(PullApplyTest, ARefusedSeedRowCostsOnlyItselfAndTheSeedStillEnds) {
  playlists = {xtreamPlaylist(QStringLiteral("p1"), kServer, QStringLiteral("ann"), QStringLiteral("pw"))};
  for (int i = 0; i < 3; ++i) catalog->live << live(QString::number(i), kServer + QStringLiteral("/live/ann/pw/%1.ts").arg(i));
  QStringList mine;
  for (const Channel& c : catalog->live) mine << c.streamUrl();
  QCoro::waitFor(favs->applyRemoteFavorites(mine));
  CloudSyncStore(*prefs).setSeedPending(true);
  const std::string refused = mine[1].toStdString();
  const auto pushedUrls = [](const OJson& body) {
    std::vector<std::string> urls;
    if (body.contains("favorites_upsert"))
      for (const auto& row : body["favorites_upsert"]) urls.push_back(row.value("stream_url", std::string()));
    return urls;
  };
  backend->on(QStringLiteral("sync-state-push"), [&](const OJson& body) {
    const auto urls = pushedUrls(body);
    if (std::find(urls.begin(), urls.end(), refused) != urls.end()) return FakeReply::error(400, "bad");
    return FakeReply::json(OJson{{"ok", true}, {"server_time", isoNow(platform::Clock::nowMs())}});
  });
  // The server holds what it took.
  scriptPull(OJson::array({favRow(mine[0]), favRow(mine[2])}), OJson::array());
  pairFull();
  std::set<std::string> accepted;
  for (const FakeCall& c : backend->callsTo(QStringLiteral("sync-state-push"))) {
    const auto urls = pushedUrls(c.body);
    if (std::find(urls.begin(), urls.end(), refused) == urls.end()) accepted.insert(urls.begin(), urls.end());
  }
  EXPECT_EQ(accepted, (std::set<std::string>{mine[0].toStdString(), mine[2].toStdString()}));
  EXPECT_FALSE(CloudSyncStore(*prefs).seedPending());
  QStringList kept = favs->favorites();
  kept.sort();
  EXPECT_EQ(kept.join(u' ').toStdString(), mine.join(u' ').toStdString());  // the refused one too, for now

  // Another device deletes mine[2]: the next full pull drops it and sends it nowhere.
  scriptPull(OJson::array({favRow(mine[0])}), OJson::array());
  const size_t pushesBefore = backend->callsTo(QStringLiteral("sync-state-push")).size();
  pullNow(true);
  EXPECT_FALSE(favs->favorites().contains(mine[2]));
  EXPECT_TRUE(favs->favorites().contains(mine[0]));
  const auto calls = backend->callsTo(QStringLiteral("sync-state-push"));
  for (size_t i = pushesBefore; i < calls.size(); ++i) {
    const auto urls = pushedUrls(calls[i].body);
    EXPECT_EQ(std::find(urls.begin(), urls.end(), mine[2].toStdString()), urls.end());
  }
}

TEST_F(PullApplyTest, SeedPushesFavouritesInBatchesOfAHundred) {
  QStringList mine;
  for (int i = 0; i < 240; ++i) {
    const QString url = kServer + QStringLiteral("/live/ann/pw/%1.ts").arg(1000 + i);
    catalog->live << live(QString::number(i), url);
    mine << url;
  }
  QCoro::waitFor(favs->applyRemoteFavorites(mine));
  CloudSyncStore(*prefs).setSeedPending(true);
  pairFull();
  std::vector<int> sizes;
  for (const FakeCall& c : backend->callsTo(QStringLiteral("sync-state-push")))
    if (c.body.contains("favorites_upsert")) sizes.push_back(int(c.body["favorites_upsert"].size()));
  EXPECT_EQ(sizes, (std::vector<int>{100, 100, 40}));
  EXPECT_FALSE(CloudSyncStore(*prefs).seedPending());
}

TEST_F(PullApplyTest, HistoryOfThisCatalogueAndOfAnotherAccountLandsOnOwnUrls) {
  playlists = {xtreamPlaylist(QStringLiteral("p1"), kServer, QStringLiteral("ann"), QStringLiteral("pw"))};
  ChannelFields f;
  f.id = QStringLiteral("77");
  f.name = QStringLiteral("Heat (1995)");
  f.streamUrl = kOwnMovie;
  f.type = QStringLiteral("movie");
  f.groupTitle = QStringLiteral("Crime");
  catalog->db << Channel(f);
  pairFull();
  const qint64 at = platform::Clock::nowMs() - 60'000;
  scriptPull(OJson::array(), OJson::array({histRow(kOtherAccountMovie, QStringLiteral("Heat (1995)"), at, 300'000)}));
  pullNow(false);
  const QList<Channel> rows = storage->getContinueWatching();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().streamUrl(), kOwnMovie);
  EXPECT_EQ(rows.first().id(), QStringLiteral("77"));
  EXPECT_EQ(storage->getVodPosition(QStringLiteral("77")), 300'000);
  // The remote spelling now counts against the local watch time.
  EXPECT_EQ(service->histTs().value(kOwnMovie), at);
  EXPECT_EQ(service->histTs().value(kOtherAccountMovie), at);
}

TEST_F(PullApplyTest, DeadLineRowsUpdateTheirLocalTwinOrStayIdentityOnly) {
  playlists = {xtreamPlaylist(QStringLiteral("p1"), kServer, QStringLiteral("ann"), QStringLiteral("pw"))};
  pairFull();
  addLocalRow(movie(QStringLiteral("77"), kOwnMovie, QStringLiteral("Heat (1995)")));
  const qint64 at = platform::Clock::nowMs() - 1000;
  scriptPull(OJson::array(),
             OJson::array({histRow(kDeadMovie, QStringLiteral("Heat (1995)"), at, 444'000),
                           histRow(QStringLiteral("http://other.example/movie/zed/zz/502.mkv"),
                                   QStringLiteral("Alien (1979)"), at - 5000, 10'000)}));
  pullNow(false);
  const QList<Channel> rows = storage->getContinueWatching();
  ASSERT_EQ(rows.size(), 2);
  // The dead-line Heat is the local Heat: its position moved there.
  EXPECT_EQ(storage->getVodPosition(QStringLiteral("77")), 444'000);
  // Alien has no place here: it is kept by its title alone.
  const auto alien = std::find_if(rows.cbegin(), rows.cend(), [](const Channel& c) { return c.name().startsWith("Alien"); });
  ASSERT_NE(alien, rows.cend());
  EXPECT_TRUE(alien->id().startsWith(QLatin1String("cwx_")));
  EXPECT_TRUE(alien->streamUrl().isEmpty());
  // The next pull finds the local row by its wire handle alone.
  EXPECT_FALSE(service->wire().allUrls().isEmpty());
}

TEST_F(PullApplyTest, AnIdentityOnlyRowFoldsIntoItsPlayableTwin) {
  playlists = {xtreamPlaylist(QStringLiteral("p1"), kServer, QStringLiteral("ann"), QStringLiteral("pw"))};
  catalog->db << movie(QStringLiteral("77"), kOwnMovie, QStringLiteral("Heat (1995)"));
  pairFull();
  const qint64 at = platform::Clock::nowMs() - 1000;
  scriptPull(OJson::array(), OJson::array({histRow(kDeadMovie, QStringLiteral("Heat (1995)"), at, 500'000),
                                           histRow(kOwnMovie, QStringLiteral("Heat (1995)"), at - 9000, 100'000)}));
  pullNow(false);
  const QList<Channel> rows = storage->getContinueWatching();
  ASSERT_EQ(rows.size(), 1);
  EXPECT_EQ(rows.first().streamUrl(), kOwnMovie);
  // The newer watch of the twin wins.
  EXPECT_EQ(storage->getVodPosition(QStringLiteral("77")), 500'000);
}

TEST_F(PullApplyTest, AFullPullReplacesHistoryUnlessTheReplyWasCut) {
  struct Case {
    const char* what;
    int remoteRows;
    bool localKept;
  };
  for (const Case& c : {Case{"complete reply", 3, false}, Case{"reply cut at its cap", 201, true}}) {
    SCOPED_TRACE(c.what);
    TearDown();
    prefs = std::make_shared<platform::MemoryPreferences>();
    backend = std::make_shared<FakeBackend>();
    SetUp();
    pairFull();
    addLocalRow(movie(QStringLiteral("9"), kServer + QStringLiteral("/movie/ann/pw/9.mp4"), QStringLiteral("Mine (2001)")));
    OJson rows = OJson::array();
    const qint64 at = platform::Clock::nowMs() - 1000;
    for (int i = 0; i < c.remoteRows; ++i)
      rows.push_back(histRow(kServer + QStringLiteral("/movie/ann/pw/%1.mp4").arg(5000 + i),
                             QStringLiteral("Title %1").arg(i), at - i, 1000));
    scriptPull(OJson::array(), rows);
    pullNow(true);
    const QList<Channel> now = storage->getContinueWatching();
    const bool kept = std::any_of(now.cbegin(), now.cend(), [](const Channel& ch) { return ch.id() == "9"; });
    EXPECT_EQ(kept, c.localKept);
  }
}

TEST_F(PullApplyTest, FailedCutoffDeletesDoNotLetOldRowsReturn) {
  pairFull();
  const QString url = kServer + QStringLiteral("/movie/ann/pw/31.mp4");
  const qint64 watched = platform::Clock::nowMs() - 60'000;
  service->setHistCutoff(service->stamp() - 1000);
  backend->on(QStringLiteral("sync-state-push"), FakeReply::error(500, "down"));
  scriptPull(OJson::array(), OJson::array({histRow(url, QStringLiteral("Old (1990)"), watched)}));
  pullNow(true);
  EXPECT_TRUE(storage->getContinueWatching().isEmpty());
  EXPECT_GE(service->histTs().value(url), watched);

  // Seven days on, the row the server kept still does not come back, by full or incremental
  // pulls: the cutoff stays while its deletes are owed.
  clock.advance(qint64(7) * 24 * 3600 * 1000 + 1000);
  scriptPull(OJson::array(), OJson::array({histRow(url, QStringLiteral("Old (1990)"), watched)}));
  pullNow(false);
  pullNow(true);
  EXPECT_TRUE(service->histCutoff());
  EXPECT_TRUE(storage->getContinueWatching().isEmpty());

  // Once the server takes the deletes, the cutoff can expire.
  backend->on(QStringLiteral("sync-state-push"),
              FakeReply::json(OJson{{"ok", true}, {"server_time", isoNow(platform::Clock::nowMs())}}));
  pullNow(true);
  pullNow(true);
  EXPECT_FALSE(service->histCutoff());
}

TEST_F(PullApplyTest, SuccessfulCutoffDeletesGoOutAndForgetTheirTimes) {
  pairFull();
  const QString url = kServer + QStringLiteral("/movie/ann/pw/32.mp4");
  service->setHistCutoff(service->stamp() - 1000);
  service->histTs()[url] = 5;
  scriptPull(OJson::array(), OJson::array({histRow(url, QStringLiteral("Old (1990)"), platform::Clock::nowMs() - 60'000)}));
  pullNow(true);
  bool sent = false;
  for (const FakeCall& c : backend->callsTo(QStringLiteral("sync-state-push")))
    if (c.body.contains("history_delete")) sent = c.body["history_delete"] == OJson::array({url.toStdString()});
  EXPECT_TRUE(sent);
  EXPECT_FALSE(service->histTs().contains(url));
}

}  // namespace
}  // namespace ombrix::cloudsync_test
