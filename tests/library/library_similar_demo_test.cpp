// A favourite from playlist A (the demo provider's Xtream line, synced from another device)
// shown in My Library while playlist B (the demo provider's second line, "/playlist_b.m3u",
// which lists the title only under a longer name) is active: the favourite is listed as
// unavailable with a similar title, and "Use it" re-links the favourite to B's title in place.
#include <QPointer>
#include <gtest/gtest.h>

#include "library_support.h"
#include "platform/preferences.h"
#include "screens/library/library_routes.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/favorites_state.h"
#include "services/m3u/m3u_parser.h"
#include "services/storage/storage_service.h"
#include "support/demo_server.h"
#include "support/task_outcome.h"

namespace ombrix {
namespace {

// The active playlist's catalogue as the favourites see it: B's movies in "catalog.db".
class DemoMovies final : public FavCatalogView {
public:
  // Every query below scans this list in its own order. The test fills it with playlist B's movies
  // before the favourites state is built on the view.
  ChannelList db;
  bool playlistLoaded() const override { return true; }
  qint64 movieCount() const override { return db.size(); }
  // Matches whole URLs exactly. The result follows the order of db, not of urls, and a URL with no
  // match is left out, so the answer can be shorter than the question.
  platform::Task<ChannelList> channelsByStreamUrls(QStringList urls) override {
    ChannelList out;
    const QSet<QString> want(urls.cbegin(), urls.cend());
    for (const Channel& c : db)
      if (want.contains(c.streamUrl())) out << c;
    co_return out;
  }
  platform::Task<QList<PreparedRecord>> preparedRecords(QString, QStringList) override { co_return QList<PreparedRecord>(); }
  // Stands in for the catalogue search: a row is a hit when it has the section's type and its name
  // holds each word of the query, in any order and case. "steel harbor" therefore finds "Steel
  // Harbor Stories". An empty query has no words to fail on and lists the whole type.
  platform::Task<std::optional<MasterSearchPage>> searchSection(QString section, QString query, bool, int limit,
                                                                int offset, qint64) override {
    MasterSearchPage page;
    // Any section other than "series" is searched as movies.
    const QString type = section == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
    QList<MasterSearchRow> hits;
    for (const Channel& c : db) {
      bool all = c.type() == type;
      for (const QString& w : query.split(u' ', Qt::SkipEmptyParts)) all = all && c.name().contains(w, Qt::CaseInsensitive);
      if (all) hits << MasterSearchRow{c, QStringLiteral("Collections"), 0};
    }
    // The page is cut only after all hits are known, so total counts them all. With 5 hits, offset
    // 2 and limit 2, the rows are hits 2 and 3, end is 4 and hasMore is true. An offset past the
    // last hit gives no rows and hasMore false.
    page.rows = hits.mid(offset, limit);
    page.offset = offset;
    page.end = offset + int(page.rows.size());
    page.total = int(hits.size());
    page.hasMore = page.end < hits.size();
    co_return page;
  }
};

template <class T>
testing::TaskOutcome<T> run(ui::ViewHarness& h, platform::Task<T> task) {
  // Shared between this function and the coroutine, so the place the result is written to lives as
  // long as either of them.
  auto out = std::make_shared<testing::TaskOutcome<T>>();
  // The lambda captures nothing: task and outcome come in as parameters, which the coroutine frame
  // keeps across suspension, while captures would live only as long as the lambda object.
  auto body = [](platform::Task<T> t, std::shared_ptr<testing::TaskOutcome<T>> into) -> platform::Task<void> {
    platform::Task<testing::TaskOutcome<T>> captured = testing::captureOutcome(std::move(t));
    *into = co_await captured;
  };
  platform::Task<void> running = body(std::move(task), out);
  // The pump's own result is not looked at. If the rounds run out, the outcome comes back without
  // a value, which is why callers assert on value.
  libtest::pump(h, [&] { return out->finished; }, 20000);
  return *out;
}

TEST(LibrarySimilarDemoTest, FavouriteFromPlaylistAIsOfferedOnPlaylistB) {
  test::DemoServer demo;
  ui::ViewHarness h;
  h.navigator().show(std::make_unique<ui::Route>(QStringLiteral("base")));
  const QString base = QString::fromStdString(demo.baseUrl());

  // Playlist A's movies, as the other device saw them.
  const auto a = run(h, M3uParser::parseFromUrl(base + QStringLiteral("/playlist.m3u")));
  ASSERT_TRUE(a.value) << a.error;
  const auto b = run(h, M3uParser::parseFromUrl(base + QStringLiteral("/playlist_b.m3u")));
  ASSERT_TRUE(b.value) << b.error;
  // One prefix finds the title in both playlists, since B's longer name begins with A's. If
  // several names matched, the last would be kept.
  std::optional<Channel> favA, offerB;
  for (const Channel& c : a.value->movies)
    if (c.name().startsWith(QLatin1String("Steel Harbor"))) favA = c;
  for (const Channel& c : b.value->movies)
    if (c.name().startsWith(QLatin1String("Steel Harbor"))) offerB = c;
  ASSERT_TRUE(favA && offerB);
  // With equal URLs the catalogue would find the favourite directly and there would be nothing to
  // offer.
  ASSERT_NE(favA->streamUrl(), offerB->streamUrl());

  auto prefs = std::make_shared<platform::MemoryPreferences>();
  StorageService storage(prefs);
  std::unique_ptr<FavLinkStore> links = FavLinkStore::load(*prefs);
  auto catalog = std::make_shared<DemoMovies>();
  catalog->db = b.value->movies;
  PlaylistEntry playlistB;
  playlistB.id = QStringLiteral("demo-b");
  playlistB.name = QStringLiteral("Demo B");
  playlistB.type = PlaylistType::m3u;
  playlistB.url = base + QStringLiteral("/playlist_b.m3u");
  FavPlaylistsSource src;
  // The entry is captured by value, so the callbacks do not depend on the local variable.
  src.playlists = [playlistB] { return QList<PlaylistEntry>{playlistB}; };
  src.active = [playlistB]() -> std::optional<PlaylistEntry> { return playlistB; };
  src.storage = &storage;
  FavoritesState favs(*prefs, links.get(), catalog, src);

  // The favourite arrives by sync with its stored reference.
  FavRef ref;
  ref.url = favA->streamUrl();
  ref.name = favA->name();
  ref.kind = QStringLiteral("movie");
  ref.category = favA->groupTitle().value_or(QString());
  // Noted before the favourite is applied: the call below passes only a URL, so the name, kind and
  // category come in through this reference.
  links->noteAll({ref});
  ASSERT_TRUE(run(h, favs.applyRemoteFavorites({favA->streamUrl()})).value);

  const auto resolved = run(h, favs.resolveFavoritesForLibrary(200));
  ASSERT_TRUE(resolved.value) << resolved.error;
  ASSERT_TRUE(resolved.value->found.isEmpty());
  ASSERT_EQ(resolved.value->unavailable.size(), 1);
  const Channel tile = resolved.value->unavailable.first();
  EXPECT_TRUE(tile.id().startsWith(QLatin1String("unavail:s:"))) << tile.id().toStdString();
  // The tile keeps A's URL, the key under which the offer is looked up and the favourite is
  // re-linked.
  EXPECT_EQ(tile.streamUrl(), favA->streamUrl());

  // The library screen over this favourites state.
  QStringList confirms;
  LibraryPorts p;
  p.l10n = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  p.favorites = [&favs] { return favs.favorites(); };
  p.resolve = [&favs](int limit, bool names) { return favs.resolveFavoritesForLibrary(limit, names); };
  p.similarOfferFor = [&favs](const QString& url) { return favs.similarOfferFor(url); };
  p.rederiveSimilarOffer = [&favs](QString url) { return favs.rederiveSimilarOffer(url); };
  p.adoptSimilar = [&favs](QString url, Channel offer) { return favs.adoptSimilarFavorite(url, offer); };
  // Answers yes at once and keeps the text, so the tap runs through without a dialog and the
  // wording can be checked afterwards.
  p.confirm = [&confirms](QString, QString body) -> platform::Task<bool> {
    confirms << body;
    co_return true;
  };
  p.activationHeld = [] { return false; };
  QList<Channel> items = resolved.value->found;
  items += resolved.value->unavailable;
  auto owned = std::make_unique<LibraryScreen>(std::move(p), items);
  // Taken before ownership moves to the navigator. It turns null if the screen is destroyed.
  QPointer<LibraryScreen> screen = owned.get();
  // With the screen as context object, Qt drops the connection when the screen goes.
  QObject::connect(&favs, &FavoritesState::changed, screen, [screen] {
    if (screen) screen->onApp();
  });
  pushLibraryScreen({&h.navigator(), &h.focus(), &h.frames()}, std::move(owned));
  screen->setLayout(1280, 720, 1280, 720);
  ASSERT_EQ(screen->items().size(), 1);

  screen->tapTile(0);
  // The re-link runs in asynchronous tasks, so the loop is pumped until the screen is no longer
  // busy before its results are read.
  ASSERT_TRUE(libtest::pump(h, [&] { return !screen->playing(); }, 20000));
  ASSERT_EQ(confirms.size(), 1);
  EXPECT_TRUE(confirms.first().contains(QStringLiteral("\"Steel Harbor Stories\""))) << confirms.first().toStdString();
  // The favourite now stands on B's title, in place; the tile shows it, focused.
  EXPECT_EQ(favs.favorites(), QStringList({offerB->streamUrl()}));
  // Still one tile: B's title replaced the favourite and was not added beside it.
  ASSERT_EQ(screen->items().size(), 1);
  EXPECT_EQ(screen->items().first().streamUrl(), offerB->streamUrl());
  EXPECT_FALSE(screen->items().first().id().startsWith(QLatin1String("unavail:")));
  EXPECT_EQ(screen->focusIndex(), 0);
  // A's URL is still known after the change and now leads to B's.
  EXPECT_EQ(links->linkOf(favA->streamUrl()), offerB->streamUrl());
}

}  // namespace
}  // namespace ombrix
