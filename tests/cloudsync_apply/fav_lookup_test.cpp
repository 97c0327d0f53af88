// Favourite channels by stream URL over a real catalogue database file, the forms of a
// stream on this device's own lines, and the favourites state's line and history rules.
#include <QCoro/QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "models/channel.h"
#include "platform/preferences.h"
#include "services/catalog/catalog_database.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/fav/fav_channel_lookup.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/fav_ref.h"
#include "services/fav/favorites_state.h"

namespace ombrix {
namespace {

// Checks which channels a list of favourite stream URLs resolves to, and how a stream URL is
// rewritten for the accounts of this device. For the lookups, a test stores movies with
// replaceSection, gives DbCatalog its live channels where needed, and then resolves the list: live
// hits come from memory, movies from the database in the temporary directory, episodes from
// prepared records. DbCatalog counts the database traffic, so a test that resolves again first
// resets the counter it reads. The candidate and state tests use no database.
Channel lookupChannel(const QString& id, const QString& url, const char* type = "live") {
  ChannelFields f;
  f.id = id;
  f.name = QStringLiteral("Item ") + id;
  f.streamUrl = url;
  f.type = QString::fromLatin1(type);
  return Channel(std::move(f));
}

// Passes URL lookups to the real database and counts them. It keeps a reference, so the database
// must outlive it.
class DbCatalog final : public FavCatalogView {
public:
  explicit DbCatalog(CatalogDatabase& db) : _db(db) {}
  ChannelList live;
  int dbCalls = 0;
  int dbUrls = 0;
  ChannelList liveChannels() const override { return live; }
  bool playlistLoaded() const override { return true; }
  platform::Task<ChannelList> channelsByStreamUrls(QStringList urls) override {
    ++dbCalls;
    dbUrls += int(urls.size());
    return _db.channelsByStreamUrls(std::move(urls));
  }
  platform::Task<QList<PreparedRecord>> preparedRecords(QString section, QStringList urls) override {
    return records(section, std::move(urls));
  }

private:
  // Static and with arguments by value: they live in the coroutine frame, so the task depends
  // neither on this object nor on the caller's strings.
  static platform::Task<QList<PreparedRecord>> records(QString section, QStringList urls) {
    QList<PreparedRecord> out;
    // An episode is answered with its own URL, so one that was never stored in the database can
    // still be found.
    if (section == QLatin1String("series"))
      for (const QString& u : urls)
        if (u.contains(QLatin1String("/series/"))) out << PreparedRecord{QStringLiteral("s"), QStringLiteral("Show"), u, {}, {}, QStringLiteral("series")};
    co_return out;
  }
  CatalogDatabase& _db;
};

class FavLookupTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = std::make_unique<CatalogDatabase>(dir.path());
    view = std::make_shared<DbCatalog>(*db);
  }
  // The view goes before the database it refers to, and both before dir, whose destructor removes
  // the folder.
  void TearDown() override {
    view.reset();
    db.reset();
  }
  QString url(int i) const { return QStringLiteral("http://p.example/movie/u/p/%1.mp4").arg(i); }

  QTemporaryDir dir;
  std::unique_ptr<CatalogDatabase> db;
  std::shared_ptr<DbCatalog> view;
};

TEST_F(FavLookupTest, PreferNewestFillsTheBudgetWithTheNewestFavourites) {
  ChannelList movies;
  QStringList favorites;
  for (int i = 0; i < 250; ++i) {
    movies << lookupChannel(QString::number(i), url(i), "movie");
    favorites << url(i);
  }
  QCoro::waitFor(db->replaceSection(QStringLiteral("movies"), movies));
  const QString liveUrl = QStringLiteral("http://p.example/live/u/p/9000.ts");
  view->live << lookupChannel(QStringLiteral("9000"), liveUrl);
  favorites << liveUrl;

  // Limit 250 (above 199): the live hit first, then the 249 newest database hits in order.
  const ChannelList all = QCoro::waitFor(FavChannelLookup::resolveFavoriteChannels(view, favorites, 250));
  ASSERT_EQ(all.size(), 250);
  EXPECT_EQ(all.first().streamUrl(), liveUrl);
  // There are 251 favourites for 250 places. The live hit takes one, so of movies 0 to 249 the
  // oldest, url(0), is left out.
  EXPECT_EQ(all[1].streamUrl(), url(1));
  EXPECT_EQ(all.last().streamUrl(), url(249));

  // Limit 100: only the first 99 favourites not found in memory are asked for.
  view->dbUrls = 0;
  const ChannelList some = QCoro::waitFor(FavChannelLookup::resolveFavoriteChannels(view, favorites, 100));
  ASSERT_EQ(some.size(), 100);
  // With the smaller limit the preference turns: the 99 places after the live hit are filled from
  // the front of the list, url(0) to url(98), not from its end.
  EXPECT_EQ(some[1].streamUrl(), url(0));
  EXPECT_EQ(view->dbUrls, 99);
}

TEST_F(FavLookupTest, ChannelsByUrlsSlicesTheDatabaseAndReachesThePreparedStore) {
  ChannelList movies;
  QStringList urls;
  for (int i = 0; i < 600; ++i) {
    movies << lookupChannel(QString::number(i), url(i), "movie");
    urls << url(i);
  }
  QCoro::waitFor(db->replaceSection(QStringLiteral("movies"), movies));
  const QString episode = QStringLiteral("http://p.example/series/u/p/5.mkv");
  urls << episode << url(3);  // a repeat counts once
  const ChannelList found = QCoro::waitFor(FavChannelLookup::resolveChannelsByUrls(view, urls, 1000));
  EXPECT_EQ(found.size(), 601);
  // The episode is in no stored section, so it has to come through preparedRecords.
  EXPECT_EQ(found.last().streamUrl(), episode);
  EXPECT_EQ(view->dbCalls, 3);  // slices of 256

  view->dbCalls = 0;
  EXPECT_TRUE(QCoro::waitFor(FavChannelLookup::resolveChannelsByUrls(view, {}, 10)).isEmpty());
  EXPECT_TRUE(QCoro::waitFor(FavChannelLookup::resolveChannelsByUrls(view, urls, 0)).isEmpty());
  EXPECT_EQ(view->dbCalls, 0);
}

TEST(FavCandidates, FormsOnOwnLinesOfTheSameProvider) {
  const auto own = *SyncLine::tryCreate(QStringLiteral("http://tv.prov.example"), QStringLiteral("me"), QStringLiteral("pw"));
  const auto ported = *SyncLine::tryCreate(QStringLiteral("http://cdn.prov.example:8080"), QStringLiteral("me2"),
                                           QStringLiteral("pw2"));
  const auto foreign = *SyncLine::tryCreate(QStringLiteral("http://elsewhere.example"), QStringLiteral("x"), QStringLiteral("y"));
  // own stands last in the list but is also passed as the preferred line, so its forms come first.
  // They keep stream id 42 and replace bob/secret with that line's account.
  const QStringList forms =
      FavMatch::candidateUrls(QStringLiteral("http://old.prov.example/live/bob/secret/42.ts"), {foreign, ported, own}, own);
  ASSERT_FALSE(forms.isEmpty());
  EXPECT_LE(forms.size(), 24);
  EXPECT_EQ(forms[0], QStringLiteral("http://tv.prov.example/live/me/pw/42.ts"));
  EXPECT_EQ(forms[1], QStringLiteral("http://tv.prov.example/me/pw/42.ts"));
  // Port 80 is the default for http, so the address also appears with the port written out, and
  // the .ts stream also as .m3u8.
  EXPECT_TRUE(forms.contains(QStringLiteral("http://tv.prov.example:80/live/me/pw/42.m3u8")));
  // The lines that may yield forms share prov.example with the URL. The elsewhere.example line
  // does not, so its account must not be tried on this stream.
  for (const QString& f : forms) EXPECT_FALSE(f.contains(QLatin1String("elsewhere"))) << f.toStdString();

  // A bare URL without extension: its own form first, then ".ts" and ".m3u8".
  const QStringList bare = FavMatch::candidateUrls(QStringLiteral("http://prov.example/bob/secret/42"), {ported}, std::nullopt);
  // Three endings (none, .ts, .m3u8) times two paths (plain and /live/) on one base give the six
  // forms.
  EXPECT_EQ(bare.mid(0, 6), (QStringList{QStringLiteral("http://cdn.prov.example:8080/me2/pw2/42"),
                                         QStringLiteral("http://cdn.prov.example:8080/live/me2/pw2/42"),
                                         QStringLiteral("http://cdn.prov.example:8080/me2/pw2/42.ts"),
                                         QStringLiteral("http://cdn.prov.example:8080/live/me2/pw2/42.ts"),
                                         QStringLiteral("http://cdn.prov.example:8080/me2/pw2/42.m3u8"),
                                         QStringLiteral("http://cdn.prov.example:8080/live/me2/pw2/42.m3u8")}));
  EXPECT_EQ(bare.size(), 6);  // a non-default port has no other spelling
  // A single path segment holds no user, password and stream id to replace, so even a line of the
  // same provider gives nothing.
  EXPECT_TRUE(FavMatch::candidateUrls(QStringLiteral("http://prov.example/list.m3u"), {own}, own).isEmpty());
}

TEST(FavCandidates, BaseVariantsAndExtensionQueries) {
  EXPECT_EQ(FavMatch::baseVariants(QStringLiteral("https://a.example:443")),
            (QStringList{QStringLiteral("https://a.example:443"), QStringLiteral("https://a.example")}));
  EXPECT_EQ(FavMatch::baseVariants(QStringLiteral("http://a.example:8000")), QStringList{QStringLiteral("http://a.example:8000")});
  FavRef ref;
  ref.kind = QStringLiteral("movie");
  ref.name = QStringLiteral("The Lord of the Rings");
  // Words such as "the" and "of" are left out; the rest is in lower case and in title order.
  EXPECT_EQ(FavMatch::extensionQueries(ref), (QStringList{QStringLiteral("lord"), QStringLiteral("rings")}));
  ref.kind = QStringLiteral("live");
  EXPECT_TRUE(FavMatch::extensionQueries(ref).isEmpty());
}

TEST(FavoritesStateRules, LinesEligibilityAndOwnHistoryRows) {
  platform::MemoryPreferences prefs;
  auto links = FavLinkStore::load(prefs);
  PlaylistEntry active;
  active.id = QStringLiteral("a");
  active.type = PlaylistType::xtream;
  active.url = QStringLiteral("http://prov.example:8080/");
  active.xtreamUrl = active.url;
  active.username = QStringLiteral("ann");
  active.password = QStringLiteral("pw");
  // No account fields are set here: sue and pw2 have to be read from the query of the URL for the
  // second line to exist.
  PlaylistEntry m3u;
  m3u.id = QStringLiteral("b");
  m3u.url = QStringLiteral("http://second.example/get.php?username=sue&password=pw2&type=m3u");
  // The lambdas capture the entries by reference, so both entries must outlive the state.
  FavoritesState state(prefs, links.get(), nullptr,
                       FavPlaylistsSource{[&] { return QList<PlaylistEntry>{active, m3u}; }, [&] { return active; }});
  const auto [line, all] = state.syncLines();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->baseUrl(), QStringLiteral("http://prov.example:8080"));
  ASSERT_EQ(all.size(), 2);

  const QString mine = QStringLiteral("http://prov.example:8080/movie/ann/pw/7.mp4");
  const QString otherOwn = QStringLiteral("http://second.example/movie/sue/pw2/7.mp4");
  const QString dead = QStringLiteral("http://prov.example:8080/movie/bob/x/7.mp4");
  const QString opaque = QStringLiteral("http://cdn.example/list/movie.mp4");
  // The active line is the target. A URL of another own playlist is not eligible, while an unknown
  // account on the active provider (bob) is, and so is a URL with no recognisable account until it
  // is marked local.
  EXPECT_TRUE(FavChannelLookup::favEligible(mine, all, line, links.get()));
  EXPECT_FALSE(FavChannelLookup::favEligible(otherOwn, all, line, links.get()));
  EXPECT_TRUE(FavChannelLookup::favEligible(dead, all, line, links.get()));
  EXPECT_TRUE(FavChannelLookup::favEligible(opaque, all, line, links.get()));
  links->markLocal(opaque);
  EXPECT_FALSE(FavChannelLookup::favEligible(opaque, all, line, links.get()));
  // bob/x becomes ann/pw, while the kind, id 7 and the extension stay.
  EXPECT_EQ(state.syncLocalizer(dead), mine);

  auto entry = [](const QString& url, bool identity) {
    RemoteHistoryEntry e;
    e.streamUrl = url;
    e.id = QStringLiteral("7");
    e.kind = QStringLiteral("movie");
    if (identity) e.identityExtras = platform::OJson::object();
    return e;
  };
  const QList<RemoteHistoryEntry> rows =
      state.ownProviderRows({entry(mine, false), entry(dead, false), entry(dead, true), entry(opaque, false)});
  // One of the four rows is dropped. With mine in front, that is the bob row without extras; its
  // twin with extras stays second under its old URL.
  ASSERT_EQ(rows.size(), 3);
  EXPECT_EQ(rows[1].streamUrl, dead);
  EXPECT_TRUE(rows[1].identityExtras.has_value());
}

}  // namespace
}  // namespace ombrix
