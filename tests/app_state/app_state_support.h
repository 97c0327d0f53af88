/*
 * Sets up FavoritesState for a test with the parts around it either real or under the test's
 * control. A toggle goes through FavoritesState to the preferences file and the link store in a
 * temporary folder, and shows up in the sink's list and the recorded reasons. Title matching asks
 * the catalogue, which answers from plain lists that the test fills and can change between calls.
 * The two movie helpers put their addresses on different hosts by default, so a reference and its
 * channel are tied only by name and kind.
 */
#pragma once
// The favourites half of the application state over a real preferences file, a real link
// store and a small catalogue whose title searches can be held back or capped.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "platform/async_event.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/favorites_state.h"
#include "support/test_helpers.h"

namespace ombrix::app_state_test {

class StateCatalog final : public FavCatalogView {
public:
  ChannelList live;
  ChannelList vod;  // movies and series, found by URL and by title words
  qint64 revision = 1;
  bool loading = false;
  bool capped = false;
  AsyncEventPtr hold;  // set: searches wait for it
  QStringList queries;

  ChannelList liveChannels() const override { return live; }
  bool playlistLoaded() const override { return true; }
  qint64 movieCount() const override { return count(QStringLiteral("movie")); }
  qint64 seriesCount() const override { return count(QStringLiteral("series")); }
  qint64 sectionsRevision() const override { return revision; }
  bool sectionLoading() const override { return loading; }
  bool usePreparedFor(const QString&) const override { return true; }
  platform::Task<ChannelList> channelsByStreamUrls(QStringList urls) override { return pick(vod, std::move(urls)); }
  platform::Task<QList<PreparedRecord>> preparedRecords(QString, QStringList) override { return noRecords(); }
  // Not a coroutine itself: the query is noted at the call, before any wait, and find gets its own
  // copies of the list, the flag and the event. A search already held therefore keeps waiting on
  // the old event even after the test resets hold.
  platform::Task<std::optional<MasterSearchPage>> searchSection(QString section, QString query, bool, int limit,
                                                                int offset, qint64) override {
    queries << query;
    return find(vod, section, query, limit, offset, capped, hold);
  }

private:
  qint64 count(const QString& type) const {
    qint64 n = 0;
    for (const Channel& c : vod) n += c.type() == type ? 1 : 0;
    return n;
  }
  // The result follows the catalogue's order, not that of urls; an address it does not hold is
  // left out.
  static platform::Task<ChannelList> pick(ChannelList from, QStringList urls) {
    ChannelList out;
    const QSet<QString> want(urls.cbegin(), urls.cend());
    for (const Channel& c : from)
      if (want.contains(c.streamUrl())) out << c;
    co_return out;
  }
  static platform::Task<QList<PreparedRecord>> noRecords() { co_return QList<PreparedRecord>(); }
  static platform::Task<std::optional<MasterSearchPage>> find(ChannelList from, QString section, QString query,
                                                              int limit, int offset, bool capped, AsyncEventPtr hold) {
    if (hold) co_await hold->wait();
    // Only "series" looks for series; another section name searches the movies.
    const QString type = section == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
    QList<MasterSearchRow> hits;
    for (const Channel& c : from) {
      bool all = c.type() == type;
      // Each word must occur in the name, in either case: "heat 1995" finds "Heat (1995)", "heat
      // 1996" does not. A query with no words matches every title of the type.
      for (const QString& w : query.split(u' ', Qt::SkipEmptyParts)) all = all && c.name().contains(w, Qt::CaseInsensitive);
      if (all) hits << MasterSearchRow{c, QStringLiteral("Uncategorized"), 0};
    }
    MasterSearchPage page;
    // With 5 hits, offset 2 and limit 2 give two rows, end 4 and hasMore true; offset 4 gives one
    // row, end 5 and hasMore false.
    page.rows = hits.mid(offset, limit);
    page.offset = offset;
    page.end = offset + int(page.rows.size());
    page.total = int(hits.size());
    page.hasMore = page.end < hits.size();
    // Only the flag changes; the rows found are the same as in an uncapped search.
    page.capped = capped;
    co_return page;
  }
};

inline Channel movie(const QString& id, const QString& name, const QString& host = QStringLiteral("mine.example")) {
  return Channel(ChannelFields{id, name, QStringLiteral("http://%1:8080/movie/bob/pw/%2.mp4").arg(host, id), std::nullopt,
                               std::nullopt, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("movie")});
}

inline FavRef foreignMovie(const QString& id, const QString& name) {
  FavRef r;
  r.url = QStringLiteral("http://other.example:8080/movie/alice/secret/%1.mp4").arg(id);
  r.kind = QStringLiteral("movie");
  r.name = name;
  return r;
}

// Records what the sink hears; throws when told to.
class RecordingSink final : public SyncSink {
public:
  bool fail = false;
  QList<std::pair<QString, bool>> favorites;
  void onFavorite(const Channel& item, bool added) override {
    // Thrown before the change is noted, so a refused change leaves no entry in favorites.
    if (fail) throw std::runtime_error("sink down");
    favorites << std::make_pair(item.streamUrl(), added);
  }
  void onWatch(const Channel&) override {}
  void onPosition(const QString&, qint64, bool) override {}
  void onDuration(const QString&, qint64) override {}
  void onContinueRehomed(const Channel&, const Channel&, const QString&) override {}
  void onContinueRemoved(const QList<Channel>&, const QString&) override {}
  void onContinueCleared() override {}
};

class FavoritesFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    prefs = std::make_unique<testing::CountingPrefs>(dir.path() + "/prefs.db");
    links = FavLinkStore::load(*prefs);
    catalog = std::make_shared<StateCatalog>();
    FavPlaylistsSource src;
    src.playlists = [] { return QList<PlaylistEntry>(); };
    src.active = []() -> std::optional<PlaylistEntry> { return std::nullopt; };
    favs = std::make_unique<FavoritesState>(*prefs, links.get(), catalog, src);
    favs->setSinkSource([this] { return sink; });
    QObject::connect(favs.get(), &FavoritesState::changed, favs.get(), [this](const QString& why) { reasons << why; });
  }
  // A search still held is released first, then favs goes before links, since it was given the
  // bare pointer to them.
  void TearDown() override {
    if (catalog->hold) catalog->hold->set();
    favs.reset();
    links.reset();
  }

  QTemporaryDir dir;
  std::unique_ptr<testing::CountingPrefs> prefs;
  std::unique_ptr<FavLinkStore> links;
  std::shared_ptr<StateCatalog> catalog;
  std::unique_ptr<FavoritesState> favs;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  QStringList reasons;
};

}  // namespace ombrix::app_state_test
