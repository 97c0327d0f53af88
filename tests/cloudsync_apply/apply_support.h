/*
 * Carries pulled data through the real local state instead of the simple lists of the base
 * fixture. A test scripts a server reply with scriptPull, runs it with pullNow, and then looks at
 * the favourites state and the storage that the host callbacks lead to. The service must be paired
 * with pairFull before a pull. The service, favourites state, link store and storage refer to each
 * other by raw pointer, so their order of creation and teardown matters.
 */
#pragma once
// A sync engine on the fake backend and fake clock whose host is the real favourites state
// and a real continue-watching store over the same memory preferences, with a small
// catalogue and this device's playlists set by the test.
#include <QHash>

#include "cloudsync/cloudsync_test_support.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/favorites_state.h"
#include "services/storage/storage_service.h"

namespace ombrix::cloudsync_test {

// The lookups hand copies of the lists to static coroutines, so a test may change the catalogue
// while an answer is pending.
class TestCatalog final : public FavCatalogView {
public:
  ChannelList live;
  ChannelList db;  // "catalog.db": movies and series
  ChannelList liveChannels() const override { return live; }
  bool playlistLoaded() const override { return true; }
  qint64 movieCount() const override { return db.size(); }
  // Does not change by itself; a test raises it when the catalogue should look updated.
  qint64 revision = 0;
  qint64 sectionsRevision() const override { return revision; }
  platform::Task<ChannelList> channelsByStreamUrls(QStringList urls) override { return pick(db, std::move(urls)); }
  platform::Task<QList<PreparedRecord>> preparedRecords(QString, QStringList) override { return none(); }
  // Counted when a search is requested, so a test can tell whether the code searched at all.
  int searches = 0;
  // A word search over the titles (case-insensitive), one page.
  platform::Task<std::optional<MasterSearchPage>> searchSection(QString section, QString query, bool, int limit,
                                                                int offset, qint64) override {
    ++searches;
    return find(db, section, query, limit, offset);
  }

private:
  static platform::Task<ChannelList> pick(ChannelList from, QStringList urls) {
    ChannelList out;
    // A set drops repeated URLs, and the result follows the catalogue's order, not the order of
    // the request.
    const QSet<QString> want(urls.cbegin(), urls.cend());
    for (const Channel& c : from)
      if (want.contains(c.streamUrl())) out << c;
    co_return out;
  }
  static platform::Task<QList<PreparedRecord>> none() { co_return QList<PreparedRecord>(); }
  static platform::Task<std::optional<MasterSearchPage>> find(ChannelList from, QString section, QString query,
                                                              int limit, int offset) {
    MasterSearchPage page;
    // Any section other than "series" is searched as movies.
    const QString type = section == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
    QList<MasterSearchRow> hits;
    for (const Channel& c : from) {
      bool all = c.type() == type;
      // Every word must occur somewhere in the title, in any order. An empty query has no words
      // and so matches each title of the type.
      for (const QString& w : query.split(u' ', Qt::SkipEmptyParts)) all = all && c.name().contains(w, Qt::CaseInsensitive);
      if (all) hits << MasterSearchRow{c, QStringLiteral("Uncategorized"), 0};
    }
    // With 5 hits, offset 4 and limit 2, mid returns one row, end becomes 5 and hasMore is false;
    // offset 0 would give end 2 and hasMore true.
    page.rows = hits.mid(offset, limit);
    page.offset = offset;
    page.end = offset + int(page.rows.size());
    page.total = int(hits.size());
    page.hasMore = page.end < hits.size();
    co_return page;
  }
};

// The id doubles as the name, and the server address fills both URL fields.
inline PlaylistEntry xtreamPlaylist(const QString& id, const QString& server, const QString& user, const QString& pass) {
  PlaylistEntry p;
  p.id = id;
  p.name = id;
  p.type = PlaylistType::xtream;
  p.url = server;
  p.xtreamUrl = server;
  p.username = user;
  p.password = pass;
  return p;
}

class ApplyFixture : public SyncServiceFixture {
protected:
  void SetUp() override {
    SyncServiceFixture::SetUp();
    // Storage and links come before the favourites state, which receives raw pointers to both.
    storage = std::make_unique<StorageService>(prefs);
    links = FavLinkStore::load(*prefs);
    catalog = std::make_shared<TestCatalog>();
    FavPlaylistsSource src;
    // Read at each call, so playlists set later in a test are seen; the first one counts as
    // active.
    src.playlists = [this] { return playlists; };
    src.active = [this]() -> std::optional<PlaylistEntry> {
      if (playlists.isEmpty()) return std::nullopt;
      return playlists.first();
    };
    src.storage = storage.get();
    favs = std::make_unique<FavoritesState>(*prefs, links.get(), catalog, src);
  }
  void TearDown() override {
    // The base drains and destroys the service first, since its host callbacks reach into favs and
    // storage. favs then goes before the links and storage it points to.
    SyncServiceFixture::TearDown();
    favs.reset();
    links.reset();
    storage.reset();
  }

  void attachFull() {
    CloudSyncHost host = makeHost();
    // Starts from the fake host and lets the real state install its callbacks; the history
    // snapshot is replaced below so that it comes from storage.
    favs->fillHost(host);
    StorageService* st = storage.get();
    host.historySnapshot = [st] { return st->historySnapshotForSync(); };
    host.ownerScopeKeyOf = [st](const QString& url) { return st->ownerScopeKeyOf(url); };
    host.pinSet = [] { return false; };
    service->attachAfterInit(host);
  }
  // Same steps as pairAndStart, but with the real host attached and up to 400 rounds to settle.
  void pairFull(const QString& gid = QStringLiteral("grp-1")) {
    prefs->setString(QStringLiteral("cloudsync_group_id"), gid);
    attachFull();
    service->onStartupSettled();
    clock.advance(4000 + 6000);
    idle();
  }
  // Runs one pass that pulls (full or incremental).
  void pullNow(bool full) {
    CloudSyncServiceProbe probe(*service);
    // Exactly one of the full and incremental flags is set, and the pass is not manual.
    auto out = settleVoid(clock, probe.want(full, !full, false));
    // Says that the pass ended, not that it succeeded. A failed assertion leaves this helper but
    // not the calling test.
    ASSERT_TRUE(out->finished);
    idle();
  }
  void scriptPull(const OJson& favorites, const OJson& history) {
    // The server time is frozen now, so move the clock before scripting, not after.
    const qint64 at = platform::Clock::nowMs();
    backend->on(QStringLiteral("sync-state-pull"),
                FakeReply::json(OJson{{"favorites", favorites},
                                      {"watch_history", history},
                                      {"devices", OJson::array()},
                                      {"server_time", isoNow(at)}}));
  }
  static OJson favRow(const QString& url, const QString& name = QStringLiteral("News"), const char* kind = "live") {
    return OJson{{"stream_url", url.toStdString()}, {"kind", kind}, {"name", name.toStdString()}, {"added_at", isoNow(1000)}};
  }
  // The defaults put the position at 120,000 of 6,000,000 ms, 2 percent in, so the row is far from
  // finished.
  static OJson histRow(const QString& url, const QString& name, qint64 at, qint64 pos = 120'000,
                       qint64 dur = 6'000'000, const char* kind = "movie") {
    return OJson{{"stream_url", url.toStdString()}, {"kind", kind},         {"name", name.toStdString()},
                 {"position_ms", pos},              {"duration_ms", dur},   {"watched_at", isoNow(at)}};
  }
  // Runs a nested event loop until the row is stored; that loop does not fire fake timers.
  void addLocalRow(const Channel& c) { QCoro::waitFor(storage->addRecentlyWatched(c)); }

  std::unique_ptr<StorageService> storage;
  std::unique_ptr<FavLinkStore> links;
  std::shared_ptr<TestCatalog> catalog;
  std::unique_ptr<FavoritesState> favs;
  QList<PlaylistEntry> playlists;
};

}  // namespace ombrix::cloudsync_test
