// The favourites of the application state: toggled (identity, local mark, sink, save,
// notice), a refused sink change handed to cloud sync's retry, the synced list applied,
// foreign favourites matched within the budget, and the cloud-sync host record.
#include <gtest/gtest.h>

#include "app_state/app_state_support.h"
#include "cloudsync/cloudsync_test_support.h"
#include "platform/fake_clock.h"
#include "providers/app_cloud_host.h"
#include "services/storage/storage_service.h"
#include "support/full_disk.h"

namespace ombrix::app_state_test {
namespace {

using platform::Task;

// The first toggle adds and carries the extras; the second, without them, must undo all that the
// first left behind: the entry, the identity and the local mark. Each toggle saves the list once
// and gives one reason.
TEST_F(FavoritesFixture, ToggledTwiceLeavesTheFavouritesAsTheyWere) {
  const Channel news(ChannelFields{"7", "News 24", "http://p.example/live/u/p/7.ts"});
  const FavExtras extras{2001, QStringLiteral("603")};
  QCoro::waitFor(favs->toggleFavorite(news, extras));
  EXPECT_TRUE(favs->isFavorite(news.streamUrl()));
  EXPECT_EQ(prefs->writesOf("favorites"), 1);
  ASSERT_TRUE(links->identOf(news.streamUrl()));
  EXPECT_EQ(links->identOf(news.streamUrl())->year, 2001);
  EXPECT_TRUE(links->isLocal(news.streamUrl()));

  QCoro::waitFor(favs->toggleFavorite(news));
  EXPECT_FALSE(favs->isFavorite(news.streamUrl()));
  EXPECT_TRUE(favs->favorites().isEmpty());
  EXPECT_EQ(prefs->writesOf("favorites"), 2);
  EXPECT_FALSE(links->identOf(news.streamUrl()));
  EXPECT_FALSE(links->isLocal(news.streamUrl()));
  EXPECT_EQ(sink->favorites, (QList<std::pair<QString, bool>>{{news.streamUrl(), true}, {news.streamUrl(), false}}));
  EXPECT_EQ(reasons, (QStringList{"favorites", "favorites"}));
  EXPECT_EQ(prefs->text("favorites"), QStringLiteral("[]"));
}

// A process killed right after a favourite was added (no timer ran, nothing closed) finds
// the favourite and its identity in the file.
TEST_F(FavoritesFixture, AnAddedFavouriteAndItsIdentityAreWrittenTogether) {
  const Channel film(ChannelFields{"5", "Heat", "http://p.example/movie/u/p/5.mkv", std::nullopt, QStringLiteral("Films"),
                                   std::nullopt, std::nullopt, std::nullopt, QStringLiteral("movie")});
  QCoro::waitFor(favs->toggleFavorite(film));
  // A second reader opened on the same file while the first is still open, so it sees what has
  // reached the file and not what the state holds in memory.
  platform::SqlitePreferences onDisk(dir.path() + "/prefs.db");
  ASSERT_TRUE(onDisk.isOpen());
  ASSERT_TRUE(onDisk.getString(QString::fromLatin1(FavoritesState::kFavoritesKey)).value_or("").contains("5.mkv"));
  const auto idents = onDisk.getString(QString::fromLatin1(fav_keys::kIdent));
  ASSERT_TRUE(idents.has_value());
  EXPECT_TRUE(idents->contains(film.streamUrl()));
  EXPECT_TRUE(onDisk.getString(QString::fromLatin1(fav_keys::kLocal)).value_or("").contains(film.streamUrl()));
}

// With fail set, the sink throws out of onFavorite. The error must not undo the toggle: the
// favourite stays, is saved once and marked local, and the channel goes to the retry callback with
// its direction.
TEST_F(FavoritesFixture, ARefusedSinkChangeGoesToTheRetry) {
  QList<std::pair<QString, bool>> retried;
  favs->setSinkRetry([&](const Channel& c, bool added) { retried << std::make_pair(c.streamUrl(), added); });
  sink->fail = true;
  const Channel news(ChannelFields{"7", "News 24", "http://p.example/live/u/p/7.ts"});
  QCoro::waitFor(favs->toggleFavorite(news));
  EXPECT_TRUE(favs->isFavorite(news.streamUrl())) << "the change stands";
  EXPECT_EQ(prefs->writesOf("favorites"), 1);
  EXPECT_TRUE(links->isLocal(news.streamUrl()));
  EXPECT_EQ(retried, (QList<std::pair<QString, bool>>{{news.streamUrl(), true}}));
}

// Each case first sets the list to before, then applies remote and compares. A change is worth one
// write and one reason; a list equal to the stored one costs neither.
TEST_F(FavoritesFixture, AppliedFromRemote) {
  QStringList many;
  // Numbered 0 to 5999 so that the cut shows which end goes: the expected many.mid(1000) is 1000
  // to 5999, the last 5000 entries.
  for (int i = 0; i < 6000; ++i) many << QStringLiteral("http://p.example/live/u/p/%1.ts").arg(i);
  struct Case {
    const char* what;
    QStringList before;
    QStringList remote;
    bool changed;
    QStringList after;
  };
  // The order is the remote one, so the same two entries swapped count as a change. Blank entries
  // go and one of two equal ones stays: b, blank, empty, b, a becomes b, a. Text that is not blank
  // is not trimmed: " a" keeps its space.
  const std::vector<Case> cases{
      {"same order", {"a", "b"}, {"a", "b"}, false, {"a", "b"}},
      {"other order", {"a", "b"}, {"b", "a"}, true, {"b", "a"}},
      {"blank and duplicate skipped", {"a"}, {"b", "  ", "", "b", "a"}, true, {"b", "a"}},
      {"untrimmed kept as is", {}, {" a"}, true, {" a"}},
      {"newest 5000", {}, many, true, many.mid(1000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces what the previous case left, through the same call, so this step may itself write
    // and give a reason. That is why the write count is taken and the reasons are cleared after
    // it.
    QCoro::waitFor(favs->applyRemoteFavorites(c.before));
    const int writes = prefs->writesOf("favorites");
    reasons.clear();
    EXPECT_EQ(QCoro::waitFor(favs->applyRemoteFavorites(c.remote)), c.changed);
    EXPECT_EQ(favs->favorites(), c.after);
    EXPECT_EQ(prefs->writesOf("favorites"), writes + (c.changed ? 1 : 0));
    EXPECT_EQ(reasons.size(), c.changed ? 1 : 0);
  }
}

// ---- matching ----------------------------------------------------------------------------------

class ForeignMatchTest : public FavoritesFixture {
protected:
  // Starts the match and pumps the event loop until collect has put the result into out. If none
  // comes, the test is marked failed and gets an empty ForeignMatch, so the caller's checks still
  // have something to read.
  ForeignMatch matchNow(QList<FavRef> refs, bool extend = false, QHash<QString, Channel> into = {}, int budget = 10) {
    auto out = std::make_shared<std::optional<ForeignMatch>>();
    collect(favs->matchForeignTitles(std::move(refs), extend, std::move(into), budget), out);
    cloudsync_test::pumpEvents(clock, [&] { return out->has_value(); }, 2000);
    EXPECT_TRUE(out->has_value());
    return out->value_or(ForeignMatch{});
  }
  static Task<void> collect(Task<ForeignMatch> task, std::shared_ptr<std::optional<ForeignMatch>> out) {
    ForeignMatch m = co_await task;
    *out = m;
  }
  // Made before SetUp builds the favourites state and destroyed after TearDown has dropped it. A
  // test moves it by hand to use up the search time without really waiting.
  platform::FakeClock clock;
};

// Two ways to a link: ref is found by its title, while givenForeign is not among the references
// and comes only with the match already made in into. Both end up linked and examined.
TEST_F(ForeignMatchTest, FoundTitlesBecomeLinksAndPassedInMatchesToo) {
  const Channel matrix = movie("501", "The Matrix (1999)");
  catalog->vod = {matrix, movie("502", "Heat (1995)")};
  const FavRef ref = foreignMovie("77", "The Matrix (1999)");
  const Channel given = movie("502", "Heat (1995)");
  const QString givenForeign = QStringLiteral("http://gone.example/movie/a/b/9.mp4");
  const ForeignMatch out = matchNow({ref}, false, {{givenForeign, given}});
  ASSERT_TRUE(out.matched.contains(ref.url));
  EXPECT_EQ(out.matched.value(ref.url).streamUrl(), matrix.streamUrl());
  EXPECT_EQ(links->linkOf(ref.url), matrix.streamUrl());
  EXPECT_EQ(links->linkOf(givenForeign), given.streamUrl());
  EXPECT_TRUE(out.examined.contains(ref.url) && out.examined.contains(givenForeign));
  ASSERT_TRUE(out.results.contains(ref.url));
  EXPECT_TRUE(out.results.find(ref.url)->found());
}

// A miss is remembered together with the catalogue revision it was found at. While the revision
// stays 1 the reference is answered without a search; at 2 it is searched again.
TEST_F(ForeignMatchTest, SettledNotFoundIsSkippedUntilTheCatalogueChanges) {
  catalog->vod = {movie("502", "Heat (1995)")};
  const FavRef ref = foreignMovie("78", "Nowhere Film (2003)");
  ForeignMatch out = matchNow({ref});
  EXPECT_TRUE(out.matched.isEmpty());
  EXPECT_TRUE(out.examined.contains(ref.url));
  const int searches = int(catalog->queries.size());
  EXPECT_GE(searches, 1);

  out = matchNow({ref});
  EXPECT_EQ(catalog->queries.size(), searches) << "settled at this revision";
  // Skipping the search does not leave the reference out: it is still reported as examined, with
  // the result none.
  EXPECT_TRUE(out.examined.contains(ref.url));
  ASSERT_TRUE(out.results.contains(ref.url));
  EXPECT_TRUE(out.results.find(ref.url)->none());

  catalog->revision = 2;  // a section reloaded
  matchNow({ref});
  EXPECT_GT(catalog->queries.size(), searches);
}

// A budget of 1 lets one of the two references be tried. The search for a is held until the time
// runs out, which counts as an attempt but settles nothing, so in the next call b, with 0 attempts
// against 1, takes the single place.
TEST_F(ForeignMatchTest, ASearchOutOfTimeLeavesTheReferenceOpenAndTheLeastTriedGoesFirst) {
  catalog->vod = {movie("501", "The Matrix (1999)"), movie("503", "Alien (1979)")};
  const FavRef a = foreignMovie("1", "The Matrix (1999)");
  const FavRef b = foreignMovie("2", "Alien (1979)");
  catalog->hold = std::make_shared<AsyncEvent>();
  auto out = std::make_shared<std::optional<ForeignMatch>>();
  collect(favs->matchForeignTitles({a, b}, false, {}, 1), out);
  // The clock may move only once the search has been asked and waits on hold, so that the wait
  // being timed is that of the search.
  cloudsync_test::pumpEvents(clock, [&] { return !catalog->queries.isEmpty(); }, 500);
  ASSERT_EQ(catalog->queries.size(), 1);
  // One millisecond short of the limit, so the match must still be waiting; the advance of 2 below
  // takes it one past the limit.
  clock.advance(FavForeignMatcher::kBudgetMs - 1);
  cloudsync_test::pumpEvents(clock, {}, 20);
  EXPECT_FALSE(out->has_value()) << "the wait is bounded by the time left";
  clock.advance(2);
  cloudsync_test::pumpEvents(clock, [&] { return out->has_value(); }, 500);
  ASSERT_TRUE(out->has_value());
  EXPECT_TRUE((*out)->matched.isEmpty());
  EXPECT_FALSE((*out)->examined.contains(a.url)) << "not settled: tried again later";
  EXPECT_EQ(favs->foreignMatcher().nameAttempts(a.url), 1);
  EXPECT_EQ(favs->foreignMatcher().nameAttempts(b.url), 0);

  // Next call, searches answer: b has fewer attempts and goes first.
  const AsyncEventPtr held = catalog->hold;
  // New searches must find no event to wait for, while the first one still waits on its own copy.
  // The event is kept in held so that it can be released after hold is emptied.
  catalog->hold.reset();
  held->set();
  catalog->queries.clear();
  const ForeignMatch next = matchNow({a, b}, false, {}, 1);
  ASSERT_FALSE(catalog->queries.isEmpty());
  EXPECT_TRUE(catalog->queries.first().contains("alien", Qt::CaseInsensitive));
  EXPECT_TRUE(next.matched.contains(b.url));
  EXPECT_FALSE(next.matched.contains(a.url));
}

// The same title and catalogue that match without a cap give nothing here: no match, no link, not
// examined. As nothing was settled, the second call succeeds without a new revision.
TEST_F(ForeignMatchTest, AWeakFindOnACappedSearchIsNotAccepted) {
  catalog->vod = {movie("501", "The Matrix (1999)")};
  const FavRef ref = foreignMovie("77", "The Matrix (1999)");
  catalog->capped = true;
  ForeignMatch out = matchNow({ref});
  EXPECT_TRUE(out.matched.isEmpty());
  EXPECT_FALSE(out.examined.contains(ref.url));
  EXPECT_FALSE(links->linkOf(ref.url));
  catalog->capped = false;
  out = matchNow({ref});
  EXPECT_TRUE(out.matched.contains(ref.url));
}

// Two links are made by hand, one to a channel in the catalogue and one to 999.mp4, which is not
// there. While a section loads, the missing target proves nothing and the link stays; after the
// load it is dropped, and the good link survives both calls.
TEST_F(ForeignMatchTest, ALinkToAVanishedChannelGoesOnlyAfterACompleteLookup) {
  const Channel kept = movie("501", "The Matrix (1999)");
  catalog->vod = {kept};
  const FavRef live = foreignMovie("1", "The Matrix (1999)");
  const FavRef stale = foreignMovie("2", "Gone Title (2010)");
  links->link(live.url, kept.streamUrl());
  links->link(stale.url, QStringLiteral("http://mine.example:8080/movie/bob/pw/999.mp4"));
  catalog->loading = true;  // a section is loading: the miss may be temporary
  ForeignMatch out = matchNow({live, stale});
  EXPECT_TRUE(out.matched.contains(live.url));
  EXPECT_TRUE(links->linkOf(stale.url));
  catalog->loading = false;
  catalog->revision = 2;
  out = matchNow({live, stale});
  EXPECT_FALSE(links->linkOf(stale.url));
  EXPECT_EQ(links->linkOf(live.url), kept.streamUrl());
}

// ---- the refused change reaches the sync queue -------------------------------------------------

class SinkRetryTest : public cloudsync_test::SyncServiceFixture {};

// Joins a separate FavoritesState, whose sink refuses, to the fixture's running sync service
// through the retry callback. The refused change waits with the service before it enters the
// upsert queue.
TEST_F(SinkRetryTest, ARefusedFavouriteIsQueuedByTheSyncRetry) {
  pairAndStart();
  ASSERT_TRUE(service->isActive());
  QTemporaryDir dir;
  testing::CountingPrefs favPrefs(dir.path() + "/prefs.db");
  auto links = FavLinkStore::load(favPrefs);
  FavoritesState favs(favPrefs, links.get(), std::make_shared<StateCatalog>(), FavPlaylistsSource{});
  auto refusing = std::make_shared<RecordingSink>();
  refusing->fail = true;
  favs.setSinkSource([refusing] { return refusing; });
  CloudSyncService* engine = service.get();
  favs.setSinkRetry([engine](const Channel& c, bool added) { engine->retryFavoriteLater(c, added); });

  const Channel news(ChannelFields{"7", "News 24", "http://p.example/live/u/p/7.ts"});
  QCoro::waitFor(favs.toggleFavorite(news));
  EXPECT_EQ(service->pendingFavoriteRetries(), 1);
  EXPECT_FALSE(service->queue().pendingUpsertUrls().contains(news.streamUrl()));
  // 29 999 ms and then 1 ms make 30 seconds: the first step must leave the queue untouched, the
  // second must move the change over and bring the pending count from 1 back to 0.
  clock.advance(29'999);
  EXPECT_FALSE(service->queue().pendingUpsertUrls().contains(news.streamUrl()));
  clock.advance(1);
  EXPECT_TRUE(service->queue().pendingUpsertUrls().contains(news.streamUrl()));
  EXPECT_EQ(service->pendingFavoriteRetries(), 0);
}

// ---- the host record ---------------------------------------------------------------------------

Task<QString> hostTestMac() { co_return QStringLiteral("OB:11:22:33:44:55"); }

TEST_F(FavoritesFixture, TheCloudHostCarriesEveryFieldAndThisDevice) {
  AppCloudHostDeps deps = AppCloudHostDeps::production([] { return QStringLiteral("de"); });
  EXPECT_EQ(deps.appVersion, QStringLiteral("1.0.0"));
  EXPECT_FALSE(deps.platformName.isEmpty());
  // These two replace production values, so that the results expected below do not depend on the
  // machine.
  deps.mac = hostTestMac;
  deps.platformName = QStringLiteral("Linux");
  std::shared_ptr<SyncSink> attached;
  deps.onAttached = [&attached](std::shared_ptr<SyncSink> s) { attached = std::move(s); };
  CloudSyncHost host = makeAppCloudHost(*favs, deps);

  // Each callback is turned into whether it is set, with its name for the failure message. A field
  // added to the host is checked only once it has a row here.
  const std::vector<std::pair<const char*, bool>> fields{
      {"mac", bool(host.mac)},
      {"favorites", bool(host.favorites)},
      {"applyRemoteFavorites", bool(host.applyRemoteFavorites)},
      {"historySnapshot", bool(host.historySnapshot)},
      {"applyRemoteHistory", bool(host.applyRemoteHistory)},
      {"resolveChannelsByUrls", bool(host.resolveChannelsByUrls)},
      {"pinSet", bool(host.pinSet)},
      {"isTv", bool(host.isTv)},
      {"defaultDeviceName", bool(host.defaultDeviceName)},
      {"appVersion", !host.appVersion.isEmpty()},
      {"onAttached", bool(host.onAttached)},
      {"syncLocalizer", bool(host.syncLocalizer)},
      {"favoriteLinker", bool(host.favoriteLinker)},
      {"noteFavorites", bool(host.noteFavorites)},
      {"matchForeignTitles", bool(host.matchForeignTitles)},
      {"foreignsOf", bool(host.foreignsOf)},
      {"deletableSpellings", bool(host.deletableSpellings)},
      {"link", bool(host.link)},
      {"clearLinks", bool(host.clearLinks)},
      {"identityOf", bool(host.identityOf)},
      {"ownerScopeKeyOf", bool(host.ownerScopeKeyOf)},
      {"lineStateOf", bool(host.lineStateOf)},
      {"favoriteInfoOf", bool(host.favoriteInfoOf)},
  };
  for (const auto& [name, set] : fields) EXPECT_TRUE(set) << name;
  EXPECT_EQ(host.appVersion, QStringLiteral("1.0.0"));
  EXPECT_EQ(QCoro::waitFor(host.mac()), QStringLiteral("OB:11:22:33:44:55"));
  const QString name = host.defaultDeviceName(QStringLiteral("ab12"));
  EXPECT_TRUE(name.contains("Linux") && name.contains("ab12")) << name.toStdString();
  // U+2068 is the invisible mark that isolates text of unknown direction on display; a name used
  // as data must not carry it.
  EXPECT_FALSE(name.contains(QChar(0x2068))) << "data, not display";
  host.onAttached(sink);
  EXPECT_EQ(attached, sink);

  // The favourites half answers from the state.
  const Channel news(ChannelFields{"7", "News 24", "http://p.example/live/u/p/7.ts"});
  QCoro::waitFor(favs->toggleFavorite(news));
  EXPECT_EQ(host.favorites(), QStringList{news.streamUrl()});
  EXPECT_TRUE(host.deletableSpellings({news.streamUrl()}).isEmpty()) << "never a favourite";
  // A favourite added here is described from its identity alone.
  const std::optional<FavoriteInfo> info = host.favoriteInfoOf(news.streamUrl());
  ASSERT_TRUE(info);
  EXPECT_EQ(info->name, QStringLiteral("News 24"));
  EXPECT_EQ(info->kind, QStringLiteral("live"));
}

// A favourite a full disk refuses: the user is told, the heart shows what was stored, the
// sync sink takes the change back, and a restart finds the same list.
TEST(FavoritesOnAFullDisk, ARefusedFavouriteIsToldAndNotShown) {
  test::FullDisk disk(512 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
  QStringList told;
  // What the user is told names the kind of each refused key (the list's and its links').
  platform::Preferences::setWriteFailureListener([&](const QString& key, bool full) {
    const QString kind = platform::Preferences::kindOf(key);
    if (full && !told.contains(kind)) told << kind;
  });
  const QString file = disk.path() + "/prefs.db";
  const Channel kept(ChannelFields{"1", "One", "http://p.example/live/u/p/1.ts"});
  const Channel refused(ChannelFields{"2", "Two", "http://p.example/live/u/p/2.ts"});
  FavPlaylistsSource src;
  src.playlists = [] { return QList<PlaylistEntry>(); };
  src.active = []() -> std::optional<PlaylistEntry> { return std::nullopt; };
  auto sink = std::make_shared<RecordingSink>();
  {
    // The block closes the state, the links and the preferences, in that order, before the file is
    // opened again below as a restart would.
    platform::SqlitePreferences prefs(file);
    const std::unique_ptr<FavLinkStore> links = FavLinkStore::load(prefs);
    FavoritesState favs(prefs, links.get(), nullptr, src);
    favs.setSinkSource([sink] { return sink; });
    QStringList reasons;
    QObject::connect(&favs, &FavoritesState::changed, &favs, [&](const QString& why) { reasons << why; });
    QCoro::waitFor(favs.toggleFavorite(kept));
    ASSERT_TRUE(favs.isFavorite(kept.streamUrl()));
    // The first favourite has to be on the disk before the disk is filled; otherwise its own write
    // could be the one refused.
    ASSERT_TRUE(prefs.waitUntilDurable(60'000));
    ASSERT_TRUE(disk.fill());
    reasons.clear();
    QCoro::waitFor(favs.toggleFavorite(refused));
    EXPECT_FALSE(favs.isFavorite(refused.streamUrl()));
    EXPECT_EQ(favs.favorites(), QStringList{kept.streamUrl()});
    EXPECT_EQ(reasons, QStringList{"favorites"}) << "the heart is redrawn";
    EXPECT_EQ(told, QStringList{"favorites"});
    EXPECT_FALSE(links->isLocal(refused.streamUrl()));
    // Entry 0 is the first favourite's. The refused one is announced and then withdrawn, so the
    // sink ends up agreeing with the stored list.
    EXPECT_EQ(sink->favorites.mid(1), (QList<std::pair<QString, bool>>{{refused.streamUrl(), true}, {refused.streamUrl(), false}}));
    // Removing on a full disk keeps the favourite shown, as it stays stored.
    QCoro::waitFor(favs.toggleFavorite(kept));
    EXPECT_TRUE(favs.isFavorite(kept.streamUrl()));
    disk.unfill();
  }
  platform::Preferences::setWriteFailureListener({});
  platform::SqlitePreferences again(file);
  // One entry: the refused favourite never got in, and the kept one outlived the refused removal.
  EXPECT_EQ(again.getString("favorites"), QStringLiteral("[\"%1\"]").arg(kept.streamUrl()));
}

}  // namespace
}  // namespace ombrix::app_state_test
