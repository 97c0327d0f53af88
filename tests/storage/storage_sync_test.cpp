/*
 * Exercises how StorageService keeps watch history per playlist scope and merges it with cloud
 * sync. Lists and positions live under preference keys that end in a scope suffix, with an empty
 * suffix for the unscoped ones. Most tests seed those keys directly, run one service call to
 * completion, then check the lists, the leftover keys, the revision counter and the calls recorded
 * by the sink. The fake playlist source decides which scope owns an id or a stream URL.
 */
#include <QUrl>
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "services/storage/storage_service.h"
#include "storage_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;
using platform::OJson;

namespace {

// Answers from its public fields, so a test can change lists, legacy or byUrlHost before handing
// it to the service.
class FakePlaylists : public PlaylistScopes {
public:
  QList<PlaylistEntry> lists;
  std::optional<QString> legacy;
  std::map<QString, QString> byUrlHost;  // URL host -> scope suffix (repository match)

  QList<PlaylistEntry> playlists() const override { return lists; }
  QString scopeSuffixFor(const QString& id) const override {
    // The legacy owner maps to the empty suffix, so its history stays under the unscoped keys;
    // other ids get a derived suffix.
    return legacy && *legacy == id ? QString() : StorageService::scopeSuffixFromId(id);
  }
  std::optional<QString> scopeSuffixForStreamUrl(const QString& url) const override {
    // QUrl::host() leaves the port out, so the map keys must be bare host names.
    const auto it = byUrlHost.find(QUrl(url).host());
    if (it == byUrlHost.end()) return std::nullopt;
    return it->second;
  }
  std::optional<QString> legacyOwnerId() const override { return legacy; }
};

PlaylistEntry xtream(const QString& id, const QString& server, const QString& user) {
  PlaylistEntry p;
  p.id = id;
  p.type = PlaylistType::xtream;
  p.url = server;
  p.xtreamUrl = server;
  p.username = user;
  p.password = "pw";
  return p;
}

RemoteHistoryEntry remote(const QString& id, const QString& url, qint64 pos = 0, qint64 dur = 0,
                          const QString& kind = "movie") {
  RemoteHistoryEntry e;
  e.id = id;
  e.streamUrl = url;
  e.kind = kind;
  e.name = "Remote " + id;
  e.positionMs = pos;
  e.durationMs = dur;
  return e;
}

// Has to equal the stream URL that item() gives the same id, because the keep predicates compare
// row URLs with it; otherwise no seeded row would be kept.
QString urlOf(const QString& id) { return QStringLiteral("http://h.example/movie/u/p/%1.mp4").arg(id); }

class SyncTest : public ::testing::Test {
protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    // The sink is shared by all service instances, so it is set before each test and cleared in
    // TearDown, where a later test could otherwise report into an old recorder.
    StorageService::setSyncSink(sink);
    storage = std::make_unique<StorageService>(file.prefs);
  }
  void TearDown() override { StorageService::setSyncSink(nullptr); }

  // Writes the stored JSON directly, so seeding neither bumps the revision nor reaches the sink,
  // and can fill a scope that is not the current one.
  void storeContinue(const QList<Channel>& items, const QString& scope = QString()) {
    OJson arr = OJson::array();
    for (const auto& c : items) arr.push_back(c.toHistoryRow());
    file.prefs->setString("continue_watching" + scope, QString::fromStdString(arr.dump()));
  }
  // Runs the merge to its end and returns whether it changed anything; keep is asked about stream
  // URLs, and replace picks between the two modes.
  bool apply(QList<RemoteHistoryEntry> entries, std::function<bool(const QString&)> keep, bool replace) {
    return await(storage->applyRemoteHistory(std::move(entries), std::move(keep), replace));
  }

  // Declared before storage so that it is destroyed after it.
  PrefsFile file;
  std::shared_ptr<RecordingSink> sink;
  std::unique_ptr<StorageService> storage;
};

const auto keepNone = [](const QString&) { return false; };

TEST_F(SyncTest, MergeModeReplacesMatchingRowsAndWritesPositions) {
  storeContinue({item("a"), item("b"), item("c")});
  // A position already stored for b makes the incoming -5 visible as a written 0; n has none
  // stored, and its 0 leaves the key absent.
  file.prefs->setInt("vod_position_b", 777);
  const auto keepC = [](const QString& url) { return url == urlOf("c"); };
  const int r0 = storage->revision();

  // The first b replaces the local row and n is new. The entry for c is ignored because keepC
  // claims its URL, and the second b is ignored as a repeated id. Untouched local rows follow the
  // remote ones, which gives b, n, a, c.
  const bool changed = apply({remote("b", urlOf("b"), -5, 1000), remote("n", urlOf("n"), 0, 0),
                              remote("c", urlOf("c"), 50), remote("b", urlOf("b2"), 9)},
                             keepC, false);
  EXPECT_TRUE(changed);
  EXPECT_EQ(storage->revision(), r0 + 1);
  const auto list = storage->getContinueWatching();
  EXPECT_EQ(ids(list), (QStringList{"b", "n", "a", "c"}));
  EXPECT_EQ(list[0].name(), "Remote b");
  EXPECT_EQ(list[3].name(), "Title c");  // kept local row untouched
  EXPECT_EQ(storage->getVodPosition("b"), 0);  // negative entry position stores 0
  EXPECT_EQ(storage->getVodDuration("b"), 1000);
  EXPECT_FALSE(storage->getVodPosition("n"));  // 0 is not written when none was stored
  EXPECT_FALSE(storage->getVodPosition("c"));
  EXPECT_TRUE(sink->calls.isEmpty());  // data from cloud sync is not echoed back
}

TEST_F(SyncTest, LiveOnlyMergeChangesNothing) {
  storeContinue({item("a")});
  // A live entry is not merged into this list, so the result is false even though it carries a
  // position.
  EXPECT_FALSE(apply({remote("l", "http://h/live/u/p/1.ts", 5, 0, "live")}, keepNone, false));
  // The predicate claims every URL, so the entry for a is skipped and nothing is written.
  EXPECT_FALSE(apply({remote("a", urlOf("a"), 0, 0)}, [](const QString&) { return true; }, false));
  EXPECT_EQ(ids(storage->getContinueWatching()), QStringList{"a"});
}

TEST_F(SyncTest, ReplaceModeWithNoEntriesKeepsOnlyKeptRowsOfCurrentScope) {
  storage->setScope("~pl:11111111");
  storeContinue({item("a"), item("b")}, "~pl:11111111");
  const auto keepB = [](const QString& url) { return url == urlOf("b"); };
  // An empty remote list is still a valid replacement: a goes because nothing claims it, and b
  // stays because keepB does.
  EXPECT_TRUE(apply({}, keepB, true));
  EXPECT_EQ(ids(storage->getContinueWatching()), QStringList{"b"});
}

TEST_F(SyncTest, ReplaceModeKeepsLocalRowsFirstAndSkipsTheirIdsAndUrls) {
  storeContinue({item("a"), item("b")});
  const auto keepA = [](const QString& url) { return url == urlOf("a"); };
  // Local a stays first. The remote a is skipped by its id although its URL differs, y is skipped
  // because its URL belongs to a, and the second x repeats an id already taken.
  EXPECT_TRUE(apply({remote("x", urlOf("x")), remote("a", urlOf("a2")), remote("y", urlOf("a")), remote("x", urlOf("x2"))},
                    keepA, true));
  EXPECT_EQ(ids(storage->getContinueWatching()), (QStringList{"a", "x"}));
}

TEST_F(SyncTest, IdentityOnlyRowsComeFromIdentityEntriesAndLoseKeysWhenDropped) {
  RemoteHistoryEntry e = remote("cwx_7", urlOf("remote7"), 1200, 6000);
  // Extras turn the entry into an identity-only row: the remote URL is not stored, while the
  // extras, position and duration are.
  e.identityExtras = OJson{{"v", 1}, {"y", 2021}};
  EXPECT_TRUE(apply({e}, keepNone, false));
  auto entry = storage->getContinueEntry("cwx_7");
  ASSERT_TRUE(entry);
  EXPECT_TRUE(entry->item.streamUrl().isEmpty());
  EXPECT_TRUE(StorageService::isIdentityOnly(entry->item));
  ASSERT_TRUE(entry->extras);
  EXPECT_EQ((*entry->extras)["y"], 2021);
  EXPECT_EQ(storage->getVodPosition("cwx_7"), 1200);
  EXPECT_EQ(storage->getVodDuration("cwx_7"), 6000);

  // A replace that no longer carries it drops the row and its keys; an ordinary dropped
  // row keeps its keys.
  storeContinue({}, "");
  OJson arr = OJson::array();
  // Writes the row back with its extras, so that the replace below can recognise it as
  // identity-only and tell it from the plain row beside it.
  arr.push_back(entry->item.toHistoryRow(entry->extras));
  arr.push_back(item("plain").toHistoryRow());
  file.prefs->setString("continue_watching", QString::fromStdString(arr.dump()));
  file.prefs->setInt("vod_position_plain", 10);
  EXPECT_TRUE(apply({}, keepNone, true));
  EXPECT_TRUE(storage->getContinueWatching().isEmpty());
  EXPECT_FALSE(file.prefs->contains("vod_position_cwx_7"));
  EXPECT_FALSE(file.prefs->contains("vod_position_cwx_7_dur"));
  // Both rows are gone from the list, but only the identity-only one took its position keys along.
  EXPECT_EQ(storage->getVodPosition("plain"), 10);
}

TEST_F(SyncTest, LocalEntriesGoToTheScopeThatHoldsThem) {
  auto playlists = std::make_shared<FakePlaylists>();
  playlists->lists = {xtream("aaaaaaaa-1", "http://one.example", "u1"), xtream("bbbbbbbb-2", "http://two.example", "u2")};
  storage->setPlaylistScopes(playlists);
  storage->setScope("~pl:aaaaaaaa");
  storeContinue({item("a")}, "~pl:aaaaaaaa");
  storeContinue({item("b")}, "~pl:bbbbbbbb");

  // A local entry goes to the scope whose list already contains its id, not to the current one.
  // The hint names a scope without b, so the search ends at "~pl:bbbbbbbb".
  RemoteHistoryEntry local = remote("b", urlOf("b"), 4242);
  local.local = true;
  local.localScopeHint = "~pl:zzzzzzzz";  // not a holder: search falls back to the others
  RemoteHistoryEntry orphan = remote("o", "http://nowhere.example/movie/x/y/1.mp4", 5);  // no owner: skipped
  EXPECT_TRUE(apply({local, orphan}, keepNone, false));

  EXPECT_EQ(ids(storage->getContinueWatching()), QStringList{"a"});
  storage->setScope("~pl:bbbbbbbb");
  EXPECT_EQ(ids(storage->getContinueWatching()), QStringList{"b"});
  // Read after the scope switch, since positions are looked up under the current scope.
  EXPECT_EQ(storage->getVodPosition("b"), 4242);
}

// Reports while the write chain is held, so that work it starts is queued behind it.
class HookSink : public RecordingSink {
public:
  std::function<void()> onWatchHook;
  void onWatch(const Channel& item) override {
    RecordingSink::onWatch(item);
    // The hook is taken out before it runs, so it fires once even if running it leads to another
    // report.
    if (auto hook = std::exchange(onWatchHook, nullptr)) hook();
  }
};

// A merge has to fix its target scope at the call, not when its turn comes. Otherwise switching
// playlists while a write is pending would put one playlist's history into another.
TEST_F(SyncTest, QueuedMergeUsesTheScopeInForceWhenCalled) {
  struct Case {
    const char* name;
    bool identity;
    bool local;
  } cases[] = {{"plain", false, false}, {"identity", true, false}, {"local without holder", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous case's keys, which would otherwise satisfy the checks below.
    file.prefs->clear();
    auto hooked = std::make_shared<HookSink>();
    StorageService::setSyncSink(hooked);
    storage->setScope("~pl:aaaaaaaa");

    RemoteHistoryEntry e = remote("r", urlOf("r"), 700);
    if (c.identity) e.identityExtras = OJson{{"v", 1}};
    e.local = c.local;
    // Holds the task beyond the hook that creates it, so that it can be awaited after the write
    // that it queues behind.
    std::optional<QCoro::Task<bool>> merge;
    hooked->onWatchHook = [&] {
      merge.emplace(storage->applyRemoteHistory({e}, keepNone, false));
      storage->setScope("~pl:bbbbbbbb");  // before the queued merge runs
    };
    // Reports m to the sink, which starts the merge under "~pl:aaaaaaaa" and then moves the
    // service to "~pl:bbbbbbbb" while the merge is still queued.
    await(storage->addRecentlyWatched(item("m")));
    ASSERT_TRUE(merge);
    EXPECT_TRUE(await(std::move(*merge)));

    // The position lands under the scope of the call in all three cases; for the local entry no
    // list holds r, so it falls back to that scope too.
    EXPECT_TRUE(file.prefs->contains("vod_position_r~pl:aaaaaaaa"));
    EXPECT_FALSE(file.prefs->contains("vod_position_r~pl:bbbbbbbb"));
    EXPECT_FALSE(file.prefs->contains("continue_watching~pl:bbbbbbbb"));
  }
}

TEST_F(SyncTest, OwnerScopeOfAStreamUrl) {
  storage->setScope("~pl:cccccccc");
  // At most one playlist: always the current scope.
  EXPECT_EQ(storage->ownerScopeKeyOf("http://any.example/movie/u/p/1.mp4"), "~pl:cccccccc");

  auto playlists = std::make_shared<FakePlaylists>();
  // Three playlists, so ownership is really searched. The ids ending in -2 and -3 derive
  // "~pl:bbbbbbbb" and "~pl:cccccccc", and "legacy-id" maps to the empty suffix.
  playlists->lists = {xtream("legacy-id", "http://old.example:8080", "olduser"),
                      xtream("bbbbbbbb-2", "http://line.cdn-one.example", "u2"),
                      xtream("cccccccc-3", "http://other.example", "u3")};
  playlists->legacy = "legacy-id";
  playlists->byUrlHost["match.example"] = "~pl:99999999";
  storage->setPlaylistScopes(playlists);

  struct Case {
    const char* url;
    const char* scope;
  } cases[] = {
      {"http://match.example/movie/a/b/1.mp4", "~pl:99999999"},          // repository match
      {"http://old.example:8080/movie/olduser/pw/5.mkv", ""},              // legacy owner by path
      {"http://old.example/get.php?username=olduser&password=x", ""},     // legacy owner by query
      {"http://old.example/movie/someone/pw/5.mkv", ""},                  // same host family as the legacy owner
      {"http://line.cdn-two.example/movie/u2/p/1.mp4", "~pl:cccccccc"},   // other family: current scope
      {"http://x.cdn-one.example/movie/u/p/1.mp4", "~pl:bbbbbbbb"},       // same family as playlist 2
      {"not a url", "~pl:cccccccc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // In the cdn-two case the path carries u2, playlist 2's user name, yet the current scope wins:
    // a matching user name does not decide ownership when the host family differs.
    EXPECT_EQ(storage->ownerScopeKeyOf(c.url), QString(c.scope));
  }
}

TEST_F(SyncTest, SnapshotPushesPlayableRowsOfEveryScopeCurrentFirst) {
  storeContinue({item("z")}, "~pl:22222222");
  // The second row has no stream URL and so cannot be played on another device from this data; the
  // snapshot leaves it out.
  storeContinue({item("a"), Channel(ChannelFields{"cwx_1", "Id only", "", {}, {}, {}, {}, {}, "movie", 0})});
  storage->setScope("~pl:33333333");
  storeContinue({item("c")}, "~pl:33333333");
  file.prefs->setInt("vod_position_a", 100);
  file.prefs->setInt("vod_position_a_dur", 200);
  // A position of the wrong type counts as 0 and does not fail the snapshot.
  file.prefs->setString("vod_position_c", "bad");

  const auto snapshot = await(storage->historySnapshotForSync());
  QStringList got;
  for (const auto& h : snapshot)
    got << QStringLiteral("%1%2:%3/%4").arg(h.scopeSuffix, h.item.id()).arg(h.positionMs).arg(h.durationMs);
  // The current scope comes first although it was seeded last, then the unscoped list, then the
  // remaining scope.
  EXPECT_EQ(got, (QStringList{"~pl:33333333c:0/0", "a:100/200", "~pl:22222222z:0/0"}));
}

TEST_F(SyncTest, LegacyListIsSplitOnFirstReadAndRemoved) {
  // The type is compared exactly: "live" and "radio" go to the live list, while "LIVE" in capitals
  // lands in continue watching with the movie.
  file.prefs->setString("recently_watched",
                        R"([{"id":"l1","name":"L","streamUrl":"u1","type":"live"},
                            {"id":"m1","name":"M","streamUrl":"u2","type":"movie","idn":{"v":1}},
                            {"id":"r1","name":"R","streamUrl":"u3","type":"radio"},
                            {"id":"L2","name":"X","streamUrl":"u4","type":"LIVE"}])");
  const int r0 = storage->revision();
  EXPECT_EQ(ids(storage->getContinueWatching()), (QStringList{"m1", "L2"}));
  EXPECT_EQ(ids(storage->getRecentlyWatchedLive()), (QStringList{"l1", "r1"}));
  EXPECT_FALSE(file.prefs->contains("recently_watched"));
  EXPECT_FALSE(storage->getContinueEntry("m1")->extras);  // written without extras
  // The split happens inside a read, so it must look like no change: no revision bump and nothing
  // sent to the sink.
  EXPECT_EQ(storage->revision(), r0);
  EXPECT_TRUE(sink->calls.isEmpty());
}

TEST_F(SyncTest, MalformedLegacyListIsDroppedWhole) {
  // The bare 5 is not a row, and it discards the valid m1 with it. The key is removed as well, so
  // the bad list is not parsed again on each read.
  file.prefs->setString("recently_watched", R"([{"id":"m1","type":"movie"}, 5])");
  EXPECT_TRUE(storage->getContinueWatching().isEmpty());
  EXPECT_FALSE(file.prefs->contains("recently_watched"));
  EXPECT_FALSE(file.prefs->contains("continue_watching"));
}

// Clearing has to deal with the legacy list first. If that key were left behind, the next read
// would split it and bring the cleared rows back.
TEST_F(SyncTest, ClearedListsStayEmptyWhenTheLegacyListWasNeverRead) {
  const QString legacy = R"([{"id":"l1","name":"L","streamUrl":"u1","type":"live"},
                             {"id":"m1","name":"M","streamUrl":"u2","type":"movie"}])";
  struct Case {
    const char* name;
    bool liveStored;  // an unscoped live list exists already, so the legacy list never reaches it
    std::function<QCoro::Task<void>(StorageService&)> clear;
    QStringList continueAfter;
    QStringList liveAfter;
  };
  const Case cases[] = {
      {"continue watching", false, [](StorageService& s) { return s.clearContinueWatching(); }, {}, {"l1"}},
      {"continue watching, live list stored", true, [](StorageService& s) { return s.clearContinueWatching(); }, {},
       {"own"}},
      {"live", false, [](StorageService& s) { return s.clearRecentlyWatchedLive(); }, {"m1"}, {}},
      {"both", false, [](StorageService& s) { return s.clearRecentlyWatched(); }, {}, {}},
      {"purge of the unscoped lists", false, [](StorageService& s) { return s.purgeScope(QString()); }, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case without lists from the previous one, so the legacy list is again unread.
    for (const QString& key : file.prefs->keys()) file.prefs->remove(key);
    file.prefs->setString("recently_watched", legacy);
    if (c.liveStored) file.prefs->setString("recently_watched_live", R"([{"id":"own","streamUrl":"u9","type":"live"}])");
    await(c.clear(*storage));
    EXPECT_FALSE(file.prefs->contains("recently_watched"));
    // Only the cleared side is empty. Clearing live still moves m1 across, and clearing continue
    // watching still moves l1, unless a live list was stored already.
    EXPECT_EQ(ids(storage->getContinueWatching()), c.continueAfter);
    EXPECT_EQ(ids(storage->getRecentlyWatchedLive()), c.liveAfter);
  }
}

TEST_F(SyncTest, PurgeRemovesOnlyThatScope) {
  // One purged scope, one other scope, the unscoped lists and a setting that is not history, so
  // that a match that is too wide or too narrow shows up.
  const QStringList keys = {"continue_watching",
                            "recently_watched_live",
                            "vod_position_1",
                            "vod_position_1_dur",
                            "continue_watching~pl:aaaaaaaa",
                            "recently_watched_live~pl:aaaaaaaa",
                            "vod_position_1~pl:aaaaaaaa",
                            "vod_position_1_dur~pl:aaaaaaaa",
                            "continue_watching~pl:bbbbbbbb",
                            "vod_position_2~pl:bbbbbbbb",
                            "quality_pref"};
  auto seed = [&] {
    // Every key gets the same string, even the position keys, because the purge is expected to go
    // by key name and not by value.
    for (const QString& k : keys) file.prefs->setString(k, "[]");
  };
  auto left = [&] {
    QStringList out = file.prefs->keys();
    // Sorted so that the comparison does not depend on the order in which the store returns its
    // keys.
    out.sort();
    return out;
  };

  seed();
  await(storage->purgeScope("~pl:aaaaaaaa"));
  EXPECT_EQ(left(), (QStringList{"continue_watching", "continue_watching~pl:bbbbbbbb", "quality_pref",
                                 "recently_watched_live", "vod_position_1", "vod_position_1_dur",
                                 "vod_position_2~pl:bbbbbbbb"}));

  // Puts back what the first purge removed, so the second one starts from the full set.
  seed();
  const int r0 = storage->revision();
  // An empty suffix means the unscoped history keys only. Every key ends with the empty string, so
  // a plain suffix match would also wipe the other scopes and quality_pref.
  await(storage->purgeScope(""));
  // Four keys are removed, but the purge counts as a single revision.
  EXPECT_EQ(storage->revision(), r0 + 1);
  for (const QString& k : left()) EXPECT_TRUE(k.contains("~pl:") || k == "quality_pref") << k.toStdString();
  EXPECT_TRUE(sink->calls.isEmpty());
}

}  // namespace
