// Favourites for the My Library screen, title lookup by name, and the link and identity
// operations that adopting a foreign favourite uses.
#include <QCoro/QCoroTask>

#include "apply_support.h"
#include "services/fav/fav_ident.h"
#include "services/fav/fav_title_lookup.h"

namespace ombrix::cloudsync_test {
namespace {

// Resolves favourites that came from other accounts against a small test catalogue, then checks
// the matching parts one by one. SetUp provides one playlist of account ann with one movie and one
// live channel. Favourites enter through applyRemoteFavorites as a pull would bring them, and
// resolving either swaps a foreign URL for the local one or lists it as unavailable. Tests read
// catalog->searches to see whether a name lookup really ran, and raise catalog->revision to make a
// settled answer stale.
const QString kLibServer = QStringLiteral("http://prov.example:8080");
const QString kLibOwnHeat = kLibServer + QStringLiteral("/movie/ann/pw/77.mp4");
// Same server and id as ann's Heat, under an account that no playlist here has.
const QString kLibForeignHeat = kLibServer + QStringLiteral("/movie/bob/other/77.mp4");
const QString kLibForeignNowhere = QStringLiteral("http://gone.example/movie/zed/zz/900.mp4");
const QString kLibOwnNews = kLibServer + QStringLiteral("/live/ann/pw/5.ts");

FavRef libRef(const QString& url, const QString& name, const char* kind = "movie") {
  FavRef r;
  r.url = url;
  r.name = name;
  r.kind = QString::fromLatin1(kind);
  return r;
}

class LibraryTest : public ApplyFixture {
protected:
  void SetUp() override {
    ApplyFixture::SetUp();
    playlists = {xtreamPlaylist(QStringLiteral("p1"), kLibServer, QStringLiteral("ann"), QStringLiteral("pw"))};
    catalog->db << movie(QStringLiteral("77"), kLibOwnHeat, QStringLiteral("Heat (1995)"));
    catalog->live << live(QStringLiteral("5"), kLibOwnNews, QStringLiteral("News 24"));
  }
};

TEST_F(LibraryTest, ForeignFavouritesAreAdoptedOrListedAsUnavailable) {
  // applyRemoteFavorites gets bare URLs, so the titles have to be noted in the link store for the
  // name lookup and for the unavailable row.
  links->noteAll({libRef(kLibForeignHeat, QStringLiteral("Heat (1995)")),
                  libRef(kLibForeignNowhere, QStringLiteral("Nowhere Land (2000)"))});
  QCoro::waitFor(favs->applyRemoteFavorites({kLibOwnNews, kLibForeignHeat, kLibForeignNowhere}));
  QStringList noted;
  favs->setForeignNoter([&](const QString& local, const QString& foreign) { noted << local + "<-" + foreign; });

  const LibraryFavorites lib = QCoro::waitFor(favs->resolveFavoritesForLibrary(100));
  ASSERT_EQ(lib.found.size(), 2);
  EXPECT_EQ(lib.found[0].streamUrl(), kLibOwnNews);
  EXPECT_EQ(lib.found[1].streamUrl(), kLibOwnHeat);
  ASSERT_EQ(lib.unavailable.size(), 1);
  EXPECT_TRUE(lib.unavailable[0].id().startsWith(QLatin1String("unavail:"))) << lib.unavailable[0].id().toStdString();
  EXPECT_FALSE(lib.unavailable[0].id().startsWith(QLatin1String("unavail:v:")));
  EXPECT_EQ(lib.unavailable[0].name(), QStringLiteral("Nowhere Land (2000)"));
  EXPECT_EQ(lib.unavailable[0].type(), QStringLiteral("movie"));

  // The foreign Heat now stands under the local URL, in its place, linked and noted for sync.
  EXPECT_EQ(favs->favorites(), (QStringList{kLibOwnNews, kLibOwnHeat, kLibForeignNowhere}));
  EXPECT_EQ(links->linkOf(kLibForeignHeat), kLibOwnHeat);
  EXPECT_TRUE(noted.contains(kLibOwnHeat + "<-" + kLibForeignHeat));
  const auto ident = links->identOf(kLibOwnHeat);
  ASSERT_TRUE(ident);
  EXPECT_EQ(ident->flags & fav_flags::kMovedToLink, fav_flags::kMovedToLink);
  // No year was passed in, just names that read "Heat (1995)", so it has to come from the title.
  EXPECT_EQ(ident->year, 1995);

  // With a PIN set, a favourite without a category is not listed at all.
  favs->setPinTest([] { return true; });
  const LibraryFavorites locked = QCoro::waitFor(favs->resolveFavoritesForLibrary(100));
  EXPECT_TRUE(locked.unavailable.isEmpty());
}

TEST_F(LibraryTest, AllFoundMeansNoMatching) {
  QCoro::waitFor(favs->applyRemoteFavorites({kLibOwnNews, kLibOwnHeat}));
  const LibraryFavorites lib = QCoro::waitFor(favs->resolveFavoritesForLibrary(100));
  EXPECT_EQ(lib.found.size(), 2);
  EXPECT_TRUE(lib.unavailable.isEmpty());
  // Both URLs are in the catalogue as they stand, so no name search may run.
  EXPECT_EQ(catalog->searches, 0);
}

TEST_F(LibraryTest, NameLookupsAreSpreadOverCalls) {
  QList<FavRef> refs;
  // Ten titles that the catalogue does not have use up the name lookups of one call, which leaves
  // the eleventh, the one that can match, for the next call.
  for (int i = 0; i < 10; ++i) refs << libRef(QStringLiteral("http://gone.example/movie/z/z/%1.mp4").arg(i),
                                             QStringLiteral("Missing Title %1").arg(i));
  const FavRef eleventh = libRef(QStringLiteral("http://gone.example/movie/z/z/99.mp4"), QStringLiteral("Heat (1995)"));
  refs << eleventh;
  auto first = QCoro::waitFor(favs->foreignMatcher().match(refs, false));
  // Missing from examined means not decided yet; a caller must not read it as no match.
  EXPECT_FALSE(first.examined.contains(eleventh.url));
  auto second = QCoro::waitFor(favs->foreignMatcher().match(refs, false));
  EXPECT_TRUE(second.examined.contains(eleventh.url));
  ASSERT_TRUE(second.matched.contains(eleventh.url));
  EXPECT_EQ(second.matched.value(eleventh.url).streamUrl(), kLibOwnHeat);
  // A found match became a link.
  EXPECT_EQ(links->linkOf(eleventh.url), kLibOwnHeat);
}

TEST_F(LibraryTest, SettledReferencesWaitForTheNextCatalogueRevision) {
  const FavRef gone = libRef(QStringLiteral("http://gone.example/movie/z/z/1.mp4"), QStringLiteral("Nowhere Land (2000)"));
  // An answer of none is more than an absent result: the reference was examined, has an entry in
  // results, and that entry says none.
  auto settledNone = [&gone](const ForeignMatch& out) {
    const auto it = out.results.constFind(gone.url);
    return out.examined.contains(gone.url) && it != out.results.constEnd() && it->none();
  };
  EXPECT_TRUE(settledNone(QCoro::waitFor(favs->foreignMatcher().match({gone}, true))));
  const int searched = catalog->searches;
  // Without at least one search here, the equal count below would prove nothing.
  ASSERT_GT(searched, 0);

  // Same revision: answered from memory, with the same outcome.
  EXPECT_TRUE(settledNone(QCoro::waitFor(favs->foreignMatcher().match({gone}, true))));
  EXPECT_EQ(catalog->searches, searched);
  EXPECT_TRUE(favs->foreignMatcher().settledAt(gone.url, 0));

  catalog->revision = 1;  // a section reloaded
  EXPECT_TRUE(settledNone(QCoro::waitFor(favs->foreignMatcher().match({gone}, true))));
  // The revision stays at 1 from here on, so the rise in searches at the end comes from forget.
  const int afterReload = catalog->searches;
  EXPECT_GT(afterReload, searched);
  favs->foreignMatcher().forget(gone.url);
  QCoro::waitFor(favs->foreignMatcher().match({gone}, true));
  EXPECT_GT(catalog->searches, afterReload);
}

TEST(TitleLookupRules, NamesQueriesAndTrust) {
  // A lone "plus" is kept, as dropping it would leave no query. Between other words it goes, and
  // the double space with it.
  EXPECT_EQ(FavTitleLookup::queryWords(QStringLiteral("plus")), QStringLiteral("plus"));
  EXPECT_EQ(FavTitleLookup::queryWords(QStringLiteral("disney plus  kids")), QStringLiteral("disney kids"));
  // The é rules Amélie out as an ASCII word, so the four digits win; without that limit the six
  // letters do.
  EXPECT_EQ(FavTitleLookup::longestAsciiWord(QStringLiteral("Amélie (2001)")), QStringLiteral("2001"));
  EXPECT_EQ(FavTitleLookup::longestWord(QStringLiteral("Amélie (2001)")), QStringLiteral("Amélie"));
  EXPECT_FALSE(FavTitleLookup::hasLookupName(libRef(QStringLiteral("http://a.example/movie/u/p/1.mp4"), "Favorites")));
  EXPECT_FALSE(FavTitleLookup::hasLookupName(libRef(QStringLiteral("http://a.example/movie/u/p/1.mp4"), "?")));
  EXPECT_TRUE(FavTitleLookup::hasLookupName(libRef(QStringLiteral("http://a.example/movie/u/p/1.mp4"), "Heat")));

  FavRef ref = libRef(QStringLiteral("http://a.example/movie/u/p/1.mp4"), QStringLiteral("Heat"));
  MatchFound byName{movie(QStringLiteral("1"), QStringLiteral("http://b.example/movie/u/p/1.mp4")), MatchRung::name};
  // Both finds hold the same channel, so the rung alone decides: for this title without a year, a
  // match by name is too weak.
  EXPECT_FALSE(FavTitleLookup::strongFound(ref, byName));
  EXPECT_TRUE(FavTitleLookup::strongFound(ref, MatchFound{byName.channel, MatchRung::providerId}));
}

TEST_F(LibraryTest, ShortWordsMakeNoDatabaseSearch) {
  // Two letters are too short to query: the caller gets no page and the database is left alone.
  const auto page = QCoro::waitFor(
      FavTitleLookup::vodNameSearch(catalog, QStringLiteral("movies"), QStringLiteral("up"), QStringLiteral("Up"), 0, 1000));
  EXPECT_FALSE(page);
  EXPECT_EQ(catalog->searches, 0);
}

TEST(LinkStoreOps, EnrichRepointPruneAndForeignsOfAll) {
  platform::MemoryPreferences prefs;
  auto store = FavLinkStore::load(prefs);
  const QString url = QStringLiteral("http://a.example/movie/u/p/1.mp4");
  FavIdent id;
  id.kind = QStringLiteral("movie");
  id.name = QStringLiteral("Heat");
  store->noteIdent(url, id);
  // 1899 and a tmdb of "0" both count as no value, so the call reports no change and the fields
  // stay open for the next one.
  EXPECT_FALSE(store->enrichIdent(url, FavExtras{1899, QStringLiteral("0")}));
  EXPECT_TRUE(store->enrichIdent(url, FavExtras{1995, QStringLiteral("949")}));
  EXPECT_EQ(store->identOf(url)->year, 1995);
  EXPECT_EQ(store->identOf(url)->tmdb, QStringLiteral("949"));
  // Both fields are filled by now, so later values are refused.
  EXPECT_FALSE(store->enrichIdent(url, FavExtras{2001, QStringLiteral("5")}));

  store->link(QStringLiteral("http://f.example/movie/x/y/1.mp4"), url);
  const QString moved = QStringLiteral("http://a.example/movie/u/p/2.mp4");
  // What pointed at the old URL has to follow: the foreign link now leads to the new one.
  store->repoint(url, moved);
  EXPECT_EQ(store->linkOf(QStringLiteral("http://f.example/movie/x/y/1.mp4")), moved);
  store->noteAll({libRef(QStringLiteral("https://A.example/movie/other/pw/2.mkv"), QStringLiteral("Two"))});
  // The result joins the stored link with the noted URL, which counts as the same movie 2 on the
  // same host although scheme, letter case, account and extension differ.
  const auto all = store->foreignsOfAll({moved});
  EXPECT_EQ(all.value(moved), (QSet<QString>{QStringLiteral("http://f.example/movie/x/y/1.mp4"),
                                            QStringLiteral("https://A.example/movie/other/pw/2.mkv")}));
  // The argument names the URLs to keep; the return value counts the identities removed.
  EXPECT_EQ(store->pruneIdent({moved}), 1);
  EXPECT_FALSE(store->identOf(url));
}

}  // namespace
}  // namespace ombrix::cloudsync_test
