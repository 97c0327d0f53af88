// Wire records and the pull parser, the queue, the store, the wire map and the remote
// history identities.
#include <QCoro/QCoroTask>
#include "cloudsync_test_support.h"
#include "services/cloudsync/cloudsync_key.h"
#include "services/cloudsync/cloudsync_mapper.h"
#include "services/fav/identity_codec.h"

namespace ombrix::cloudsync_test {
namespace {

const QString kMovieUrl = QStringLiteral("http://prov.example:8080/movie/u/p/12345.mkv");

// Builds a complete row, movie by default whatever the URL looks like. The extra fields are
// written last, so they can add a field or replace one of the defaults.
OJson favRow(const std::string& url, const std::string& addedAt, const OJson& extra = OJson::object()) {
  OJson row = {{"stream_url", url}, {"kind", "movie"}, {"name", "Film"}, {"added_at", addedAt}};
  for (auto it = extra.begin(); it != extra.end(); ++it) row[it.key()] = it.value();
  return row;
}

// Goes through text and not through the document itself, so a test covers the JSON reading as
// well.
PullResult parse(const OJson& doc) { return parsePullBody(QByteArray::fromStdString(doc.dump())); }

// ---- pull parsing ---------------------------------------------------------------------------

TEST(PullParser, ServerTimeIsRequiredAndRowsAreCheckedOneByOne) {
  // The row is good, but without the server time the whole reply is refused. The two lines below
  // do the same for a body that is not an object and for one that is cut off.
  EXPECT_FALSE(parse({{"favorites", OJson::array({favRow("http://h.example/live/a/b/1.ts", "2024-01-01T00:00:00Z")})}}).ok);
  EXPECT_FALSE(parsePullBody("[]").ok);
  EXPECT_FALSE(parsePullBody("{").ok);
  const auto empty = parse({{"favorites", OJson::array()}, {"server_time", "2024-05-01T10:00:00.000Z"}});
  ASSERT_TRUE(empty.ok);
  EXPECT_TRUE(empty.favorites.isEmpty());
  EXPECT_EQ(empty.serverTimeMs, parseSyncTime(QStringLiteral("2024-05-01T10:00:00Z")));

  // The prefix has 17 characters, so the whole URL has 2049, which is too long for a row to be
  // kept.
  const std::string longUrl = "http://h.example/" + std::string(2049 - 17, 'a');
  // Two of the five entries survive. The long URL, the ftp URL and the bare number are dropped,
  // each without harm to its neighbours; the padded URL is trimmed, and the row with nothing but a
  // URL is completed.
  const auto r = parse({{"favorites",
                         OJson::array({favRow(longUrl, "2024-01-01T00:00:00Z"), favRow("ftp://h.example/movie/1.mkv", ""),
                                       favRow("   http://h.example/series/u/p/9.mp4  ", "bad"), 7,
                                       OJson{{"stream_url", "http://h.example/series/u/p/10.mp4"}}})},
                        {"server_time", "2024-05-01T10:00:00Z"}});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.favorites.size(), 2);
  EXPECT_EQ(r.favorites[0].streamUrl, "http://h.example/series/u/p/9.mp4");
  // An unreadable date costs the row its time, not its place: it is kept with 0.
  EXPECT_EQ(r.favorites[0].addedAtMs, 0);
  EXPECT_EQ(r.favorites[1].kind, "series") << "a missing kind is inferred from the URL";
  // With no name in the row, one is made from the last part of the URL without its extension.
  EXPECT_EQ(r.favorites[1].name, "#10");
}

TEST(PullParser, HistoryNumbersKindsAndOrder) {
  auto hist = [](const std::string& url, const std::string& kind, const OJson& pos, const std::string& at) {
    return OJson{{"stream_url", url}, {"kind", kind}, {"name", "X"}, {"position_ms", pos}, {"duration_ms", 5000},
                 {"watched_at", at}};
  };
  // The first position is 48 hours plus one millisecond, the second is negative and the third has
  // a fraction. The radio row goes because of its kind, and the last one because its empty kind is
  // inferred as live from the URL.
  const auto r = parse({{"watch_history", OJson::array({hist("http://h.example/movie/u/p/1.mp4", "movie", 172800001, "2024-01-01T00:00:01Z"),
                                                         hist("http://h.example/movie/u/p/2.mp4", "movie", -1, "2024-01-01T00:00:03Z"),
                                                         hist("http://h.example/movie/u/p/3.mp4", "movie", 12.9, "2024-01-01T00:00:02Z"),
                                                         hist("http://h.example/radio/1.mp3", "radio", 1, "2024-01-01T00:00:04Z"),
                                                         hist("http://h.example/live/u/p/4.ts", "", 1, "2024-01-01T00:00:05Z")})},
                        {"server_time", "2024-05-01T10:00:00Z"}});
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.history.size(), 3) << "radio and live rows are dropped";
  // History comes out with the newest first, so the files appear as 2, 3, 1 by their seconds 03,
  // 02 and 01.
  EXPECT_EQ(r.history[0].streamUrl, "http://h.example/movie/u/p/2.mp4");
  EXPECT_EQ(r.history[0].positionMs, 0);
  EXPECT_EQ(r.history[1].positionMs, 12);
  // The position beyond 48 hours becomes 0 and is not cut to the limit, so playback would start
  // from the beginning instead of at a made-up point.
  EXPECT_EQ(r.history[2].positionMs, 0);
}

TEST(PullParser, KeepsTheNewest5000FavouritesInStableOrder) {
  OJson favs = OJson::array();
  for (int i = 0; i < 5003; ++i) {
    // The first three rows are the oldest and are the ones to go: 5003 less 3 leaves 5000. The
    // others share one time, so only a stable selection keeps them in the order 3 to 5002.
    const std::string at = i < 3 ? "2020-01-01T00:00:00Z" : "2024-01-01T00:00:00Z";
    favs.push_back(favRow("http://h.example/live/u/p/" + std::to_string(i) + ".ts", at));
  }
  const auto r = parse({{"favorites", favs}, {"server_time", "2024-05-01T10:00:00Z"}});
  ASSERT_EQ(r.favorites.size(), 5000);
  EXPECT_EQ(r.favorites.first().streamUrl, "http://h.example/live/u/p/3.ts");
  EXPECT_EQ(r.favorites.last().streamUrl, "http://h.example/live/u/p/5002.ts");
}

TEST(PullParser, LogosCarryTokensAndMetaStandsIn) {
  TitleIdentity id;
  id.i = QStringLiteral("777");
  id.y = 2001;
  const QString token = *IdentityCodec::encode(id);
  // The upper-case scheme is deliberate: it must count as a web address and come back unchanged
  // once the token has been taken off.
  const QString carried = *IdentityCodec::attach(QStringLiteral("HTTPS://img.example/p.jpg"), token, 1024);
  // The three rows show a token inside the logo URL, a token in "meta" beside a logo that cannot
  // be used, and a "meta" that does not decode. Two tokens are found, hence the carrier count of
  // 2.
  const auto r = parse({{"favorites", OJson::array({favRow("http://h.example/movie/u/p/1.mp4", "2024-01-01T00:00:00Z",
                                                           {{"logo_url", carried.toStdString()}}),
                                                    favRow("http://h.example/movie/u/p/2.mp4", "2024-01-01T00:00:01Z",
                                                           {{"logo_url", "data:image/png;base64,AAAA"}, {"meta", token.toStdString()}}),
                                                    favRow("http://h.example/movie/u/p/3.mp4", "2024-01-01T00:00:02Z",
                                                           {{"meta", "!"}})})},
                        {"server_time", "2024-05-01T10:00:00Z"}});
  ASSERT_EQ(r.favorites.size(), 3);
  EXPECT_EQ(r.favorites[0].logoUrl, "HTTPS://img.example/p.jpg");
  EXPECT_EQ(r.favorites[0].token, token);
  EXPECT_EQ(r.favorites[1].logoUrl, std::nullopt);
  EXPECT_EQ(r.favorites[1].token, token);
  EXPECT_EQ(r.favorites[2].token, std::nullopt);
  EXPECT_EQ(r.carrierCount, 2);
}

TEST(PullParser, DevicesAndNames) {
  // The first entry has a name of 150 characters, cut to 120, and a platform in capitals, made
  // lower case. The second has an empty id and is dropped. The third has a number for its MAC,
  // which reads as empty text.
  const auto devices = parseDevices(OJson::array({{{"id", "d1"}, {"mac", "OB:1"}, {"device_name", std::string(150, 'n')},
                                                   {"platform", "WINDOWS"}, {"last_seen_at", "2024-01-01T00:00:00Z"}},
                                                  {{"id", ""}},
                                                  {{"id", "d2"}, {"mac", 5}}}));
  ASSERT_EQ(devices.size(), 2);
  EXPECT_EQ(devices[0].name.size(), 120);
  EXPECT_EQ(devices[0].platform, "windows");
  EXPECT_TRUE(devices[0].lastSeenAtMs);
  EXPECT_EQ(devices[1].mac, "");
  EXPECT_FALSE(devices[1].lastSeenAtMs);

  const QString url = QStringLiteral("http://h.example/movie/u/p/12345.mkv?token=1");
  // The number is taken from the last path segment, without the extension and the query. A URL
  // that ends in a slash has no such segment and gives "?".
  EXPECT_EQ(syncNameOf(nullptr, url), "#12345");
  EXPECT_EQ(syncNameOf(nullptr, QStringLiteral("http://h.example/live/")), "?");
  EXPECT_TRUE(syncNameIsFallback(QStringLiteral("#12345"), url));
  EXPECT_TRUE(syncNameIsFallback(QStringLiteral("?"), QStringLiteral("http://h.example/live/")));
  // A name counts as a fallback only if it is exactly what this URL would give. "#12" is not, so
  // it is treated as a name that somebody chose.
  EXPECT_FALSE(syncNameIsFallback(QStringLiteral("#12"), url));
}

TEST(PullParser, LargeRepliesAreParsedOffTheEventLoopWithTheSameResult) {
  OJson favs = OJson::array();
  for (int i = 0; i < 2000; ++i) favs.push_back(favRow("http://h.example/live/u/p/" + std::to_string(i) + ".ts", "2024-01-01T00:00:00Z"));
  const QByteArray text = QByteArray::fromStdString(OJson({{"favorites", favs}, {"server_time", "2024-05-01T10:00:00Z"}}).dump());
  // Guards the test itself: with a smaller text the parser would not use the worker, and the test
  // would pass without covering it.
  ASSERT_GT(text.size(), cloudsync_limits::kWorkerParseAbove);
  // Waits for the worker's reply on the event loop, however long a busy machine takes.
  const auto out = std::make_shared<Outcome<PullResult>>();
  QCoro::waitFor(capture<PullResult>(defaultPullParser(text), out));
  ASSERT_TRUE(out->value);
  EXPECT_EQ(out->value->favorites.size(), 2000);
}

TEST(WireRecords, CarrierAndTimes) {
  TitleIdentity id;
  id.i = QStringLiteral("42");
  // A favourite with a token but no logo. The token still needs a URL to travel in, so a sentinel
  // URL takes the place of the logo; without carriers the field is null.
  SyncFavorite f{kMovieUrl, "movie", "Film", std::nullopt, 1'700'000'000'123, IdentityCodec::encode(id)};
  const OJson carried = f.toWire(true);
  EXPECT_TRUE(QString::fromStdString(carried["logo_url"].get<std::string>()).startsWith(IdentityCodec::sentinelUrl()));
  EXPECT_TRUE(f.toWire(false)["logo_url"].is_null());
  // The milliseconds survive: 1,700,000,000,123 is 22:13:20 on that day plus the 123 ms at the
  // end.
  EXPECT_EQ(carried["added_at"], "2023-11-14T22:13:20.123Z");
  EXPECT_TRUE(f.carries(1024));
  // The limit is for the logo URL together with its token, which cannot fit into 10 characters.
  // Such a row is sent without the token.
  EXPECT_FALSE(f.carries(10));
  PushBatch b;
  b.favoritesUpsert << f;
  EXPECT_GT(b.longestCarrierWire(1024), 0);
  EXPECT_EQ(b.length(), 1);
  EXPECT_EQ(parseSyncTime(QStringLiteral("2024-01-01T01:00:00+01:00")), parseSyncTime(QStringLiteral("2024-01-01T00:00:00Z")));
  // Digits beyond the milliseconds are cut off, so .123456 gives 123.
  EXPECT_EQ(parseSyncTime(QStringLiteral("2024-01-01T00:00:00.123456Z")).value() % 1000, 123);
  EXPECT_FALSE(parseSyncTime(QStringLiteral("yesterday")));
}

// ---- queue ----------------------------------------------------------------------------------

SyncFavorite fav(const QString& url) { return SyncFavorite{url, "live", "N", std::nullopt, 0, std::nullopt}; }
SyncHistory hist(const QString& url) { return SyncHistory{url, "movie", "N", std::nullopt, 1, 2, 0, std::nullopt}; }
QString u(int i) { return QStringLiteral("http://h.example/live/u/p/%1.ts").arg(i); }

TEST(SyncQueue, CoalescesPerRowAndKeepsTheNewestLast) {
  SyncQueue q;
  // Four puts leave three operations. The delete replaces the waiting upsert of the same favourite
  // and goes to the end, while the history row with the same URL stays, because keys start with
  // "f:" or "h:".
  q.put(SyncOp::favUpsert(fav(u(1))));
  q.put(SyncOp::favUpsert(fav(u(2))));
  q.put(SyncOp::histUpsert(hist(u(1))));
  q.put(SyncOp::favDelete(u(1)));
  const auto ops = q.ops();
  ASSERT_EQ(ops.size(), 3);
  EXPECT_EQ(ops[0].key(), "f:" + u(2));
  EXPECT_EQ(ops[1].type, SyncOp::Type::histUpsert);
  EXPECT_EQ(ops[2].type, SyncOp::Type::favDelete);
}

TEST(SyncQueue, EvictsHistoryThenFavouriteUpsertsNeverDeletes) {
  SyncQueue q;
  for (int i = 0; i < 501; ++i) q.put(SyncOp::histUpsert(hist(u(i))));
  // The limit is 500, and the row to go is the oldest one.
  EXPECT_EQ(q.size(), 500);
  EXPECT_FALSE(q.find("h:" + u(0)));

  SyncQueue mixed;
  for (int i = 0; i < 490; ++i) mixed.put(SyncOp::histUpsert(hist(u(i))));
  // 490 history rows and 20 favourites make 510, so the ten oldest history rows, 0 to 9, are
  // evicted and row 10 is the first one left. No favourite is lost while history can make room.
  for (int i = 0; i < 20; ++i) mixed.put(SyncOp::favUpsert(fav(u(1000 + i))));
  EXPECT_EQ(mixed.size(), 500);
  EXPECT_FALSE(mixed.find("h:" + u(9)));
  EXPECT_TRUE(mixed.find("h:" + u(10)));
  EXPECT_EQ(mixed.pendingUpsertUrls().size(), 20);

  SyncQueue deletes;
  // Deletes may pass the limit. A lost upsert only leaves something out, but a lost delete would
  // let the row return from the group.
  for (int i = 0; i < 600; ++i) deletes.put(SyncOp::favDelete(u(i)));
  EXPECT_EQ(deletes.size(), 600);
}

TEST(SyncQueue, SnapshotsAreBoundedPerClassAndAckKeepsNewerOps) {
  SyncQueue q;
  for (int i = 0; i < 150; ++i) q.put(SyncOp::favUpsert(fav(u(i))));
  for (int i = 0; i < 20; ++i) q.put(SyncOp::histDelete(u(500 + i)));
  // At most 100 operations are taken of a class, so 100 of the 150 upserts and all 20 deletes make
  // 120. Taking a snapshot removes nothing; the queue shrinks only when the snapshot is
  // acknowledged.
  const auto snap = q.takeSnapshotOps();
  ASSERT_EQ(snap.size(), 120);
  EXPECT_EQ(snap[99].key(), "f:" + u(99));
  EXPECT_EQ(snap[100].type, SyncOp::Type::histDelete);
  EXPECT_EQ(q.takeSnapshotOps(1).size(), 1);

  q.put(SyncOp::favUpsert(fav(u(0))));  // replaced after the snapshot was taken
  // The snapshot holds the old operation for row 0, and the queue by now a newer one under the
  // same key. That one must stay, or the latest change would be lost unsent. Of 170 operations 119
  // go, which leaves 51.
  q.ack(snap);
  ASSERT_EQ(q.size(), 51);
  EXPECT_EQ(q.ops().first().key(), "f:" + u(100));
  EXPECT_EQ(q.ops().last().key(), "f:" + u(0));

  // The URL itself comes first, then its aliases, and the repeated one is sent once.
  const PushBatch b = SyncQueue::batchFor({SyncOp::favDelete(u(1), {u(2), u(3), u(2)}), SyncOp::histDelete(u(4))});
  EXPECT_EQ(b.favoritesDelete, (QStringList{u(1), u(2), u(3)}));
  EXPECT_EQ(b.historyDelete, QStringList{u(4)});
}

TEST(SyncQueue, PersistedFormRoundTripsAndBadOpsAreDropped) {
  TitleIdentity id;
  id.i = QStringLiteral("9");
  const QString token = *IdentityCodec::encode(id);
  SyncQueue q;
  q.put(SyncOp::favUpsert(SyncFavorite{u(1), "live", "A", QStringLiteral("http://img.example/a.png"), 1000, token}));
  q.put(SyncOp::favDelete(u(2), {u(3)}));
  q.put(SyncOp::histUpsert(hist(kMovieUrl)));
  q.put(SyncOp::histDelete(u(4)));
  const SyncQueue back = SyncQueue::decode(q.encode());
  ASSERT_EQ(back.size(), 4);
  EXPECT_EQ(back.ops()[0].fav, q.ops()[0].fav);
  EXPECT_EQ(back.ops()[1].aliases, QStringList{u(3)});
  EXPECT_EQ(back.ops()[2].hist, q.ops()[2].hist);

  // A logo URL as it looks on the wire, with the token inside. Reading it from storage must split
  // it into the plain logo and the token again.
  const QString carried = *IdentityCodec::attach(QStringLiteral("http://img.example/b.png"), token, 1024);
  // Three of the five operations are kept. The unknown type and the URL over the length limit are
  // dropped, missing names get a default by type, and of the four aliases only one remains after
  // the repeated, the empty and the numeric one are gone.
  const OJson stored = {{"v", 1},
                        {"ops", OJson::array({{{"t", "fu"}, {"stream_url", u(5).toStdString()}, {"logo_url", carried.toStdString()}},
                                              {{"t", "hu"}, {"stream_url", kMovieUrl.toStdString()}},
                                              {{"t", "xx"}, {"stream_url", u(6).toStdString()}},
                                              {{"t", "fu"}, {"stream_url", "http://h/" + std::string(2049, 'a')}},
                                              {{"t", "fd"}, {"stream_url", u(7).toStdString()},
                                               {"aliases", OJson::array({u(8).toStdString(), u(8).toStdString(), "", 3})}}})}};
  const SyncQueue read = SyncQueue::decode(QString::fromStdString(stored.dump()));
  ASSERT_EQ(read.size(), 3);
  EXPECT_EQ(read.ops()[0].fav.name, "Favorite");
  EXPECT_EQ(read.ops()[0].fav.logoUrl, "http://img.example/b.png");
  EXPECT_EQ(read.ops()[0].fav.token, token);
  EXPECT_EQ(read.ops()[1].hist.name, "?");
  EXPECT_EQ(read.ops()[2].aliases, QStringList{u(8)});
  // Text that is not a queue at all gives an empty one, so a damaged setting cannot keep the
  // service from starting.
  EXPECT_TRUE(SyncQueue::decode(QStringLiteral("[]")).isEmpty());
  EXPECT_TRUE(SyncQueue::decode(QStringLiteral("{oops")).isEmpty());
}

// ---- store ----------------------------------------------------------------------------------

TEST(CloudSyncStore, ReadersTolerateAnythingAndWritersRemoveDefaults) {
  platform::MemoryPreferences prefs;
  CloudSyncStore store(prefs);
  // The entry that is not a number is left out, the fraction is cut off, and the rest is still
  // read.
  prefs.setString("cloudsync_hist_ts_v1", R"({"a":5,"b":"x","c":7.9})");
  const auto ts = store.histTs();
  EXPECT_EQ(ts.size(), 2);
  EXPECT_EQ(ts.value("c"), 7);

  // The stamps run from 1000 to 1060, one more than the 60 that are kept, so the entry "0" with
  // the oldest stamp is dropped on writing.
  QMap<QString, qint64> many;
  for (int i = 0; i < 61; ++i) many.insert(QString::number(i), 1000 + i);
  store.setHistTs(many);
  EXPECT_EQ(store.histTs().size(), 60);
  EXPECT_FALSE(store.histTs().contains("0"));

  // A state outside the known ones makes the whole record worthless: the cap of 512 is not kept
  // either.
  prefs.setString("cloudsync_carrier_v1", R"({"s":3,"c":512})");
  EXPECT_TRUE(store.carrier().isDefault());
  // Here the state and the cap are good, so they are kept, and only the negative time and the
  // empty version are read as absent.
  prefs.setString("cloudsync_carrier_v1", R"({"s":2,"c":480,"t":-1,"v":""})");
  EXPECT_EQ(store.carrier(), (CarrierRecord{CarrierState::off, 480, std::nullopt, std::nullopt}));
  // Writing a default removes the key, so the preferences hold only what differs from it. The seed
  // flag below behaves in the same way.
  store.setCarrier(CarrierRecord{});
  EXPECT_FALSE(prefs.contains("cloudsync_carrier_v1"));

  store.setSeedPending(true);
  store.setSeedPending(false);
  EXPECT_FALSE(prefs.contains("cloudsync_seed_pending"));
  EXPECT_FALSE(store.seedPending());
  prefs.setStringList("cloudsync_pair_starts", {"10", "x", "30"});
  EXPECT_EQ(store.pairStarts(), (QList<qint64>{10, 30}));
  prefs.setString("cloudsync_since", "not a time");
  EXPECT_FALSE(store.since());
  // The key holds a number where text is expected. The reader reports no group and does not turn
  // the number into an id.
  prefs.setInt("cloudsync_group_id", 5);
  EXPECT_FALSE(store.groupId());
}

TEST(CloudSyncStore, FreshInstallKeepsTheGroupCarrierClockAndPrivacy) {
  platform::MemoryPreferences prefs;
  CloudSyncStore store(prefs);
  store.setGroupId(QStringLiteral("g"));
  store.setSince(1000);
  store.setQueueJson(QStringLiteral("{}"));
  store.setSeedPending(true);
  store.setRejectedGid(QStringLiteral("old"));
  store.setCwWireJson(QStringLiteral("{}"));
  store.setCarrier(CarrierRecord{CarrierState::ok, 1024, std::nullopt, QStringLiteral("1.0.0")});
  store.setClockOffsetMs(5000);
  store.setPrivacyAck();
  // The group survives, but the time of the last pull does not, so the next pull brings the whole
  // state. The queue, the seed flag, the refused group and the wire map belong to data that is
  // gone.
  CloudSyncStore::resetAfterFreshInstall(prefs);
  EXPECT_EQ(store.groupId(), "g");
  EXPECT_FALSE(store.since());
  EXPECT_FALSE(store.queueJson());
  EXPECT_FALSE(store.seedPending());
  EXPECT_FALSE(store.rejectedGid());
  EXPECT_FALSE(store.cwWireJson());
  EXPECT_EQ(store.carrier().state, CarrierState::ok);
  EXPECT_EQ(store.clockOffsetMs(), 5000);
  EXPECT_TRUE(store.privacyAck());
}

// ---- wire map -------------------------------------------------------------------------------

TEST(CwWireMap, BoundsMovesAndPersistence) {
  CwWireMap m;
  // Five URLs are put under one row, which holds four at most, so the oldest is dropped.
  for (int i = 1; i <= 5; ++i) m.put("s", "a", u(i));
  EXPECT_EQ(m.urlsFor("s", "a"), (QStringList{u(2), u(3), u(4), u(5)}));
  m.put("s", "b", u(9));
  // The URL is there already, so false reports that the set has not changed, although the row
  // still moves to the end.
  EXPECT_FALSE(m.put("s", "a", u(5)));
  EXPECT_EQ(m.allUrls().last(), u(5)) << "a repeated put makes the row the newest";
  // Moving a row onto itself or from a key that does not exist changes nothing and returns false.
  EXPECT_FALSE(m.move("s", "a", "a"));
  EXPECT_FALSE(m.move("s", "zz", "b"));
  EXPECT_TRUE(m.move("s", "a", "b"));
  EXPECT_EQ(m.urlsFor("s", "b"), (QStringList{u(2), u(3), u(4), u(5)})) << "B's own URL was the oldest of five";
  EXPECT_TRUE(m.urlsFor("s", "a").isEmpty());

  CwWireMap full;
  // The map holds 200 rows; the 201st pushes out the oldest, key "0".
  for (int i = 0; i < 201; ++i) full.put("s", QString::number(i), u(i));
  EXPECT_EQ(full.size(), 200);
  EXPECT_TRUE(full.urlsFor("s", "0").isEmpty());

  const CwWireMap back = CwWireMap::decode(m.encode());
  EXPECT_EQ(back.urlsFor("s", "b"), m.urlsFor("s", "b"));
  // An empty map has no stored form. The two lines below read another format version and a wrong
  // container type as empty.
  EXPECT_FALSE(CwWireMap().encode());
  EXPECT_TRUE(CwWireMap::decode(QStringLiteral(R"({"v":2,"e":[]})")).isEmpty());
  EXPECT_TRUE(CwWireMap::decode(QStringLiteral(R"({"v":1,"e":{}})")).isEmpty());
  // The two rows differ in their number of fields and just one is accepted: a malformed row costs
  // itself and not the rest of the map.
  const auto partly = CwWireMap::decode(QStringLiteral(R"({"v":1,"e":[["s","k",["http://a.example/1"],"x"],["s","j",["http://a.example/2"]]]})"));
  EXPECT_EQ(partly.size(), 1);
}

// ---- remote history identities --------------------------------------------------------------

TEST(SyncIdentity, DerivesGroupsAndIds) {
  const SyncHistory episode{QStringLiteral("http://h.example:8080/series/u/p/4711.mkv"), "series", "Dark S01 E02", std::nullopt, 0, 0, 0, std::nullopt};
  // The group is the name with the season and episode mark cut off, and the id is "ep_" with the
  // number from the URL.
  EXPECT_EQ(SyncIdentity::derive(episode, std::nullopt, true), (SyncStoredId{QStringLiteral("Dark"), QStringLiteral("ep_4711")}));
  SyncHistory plain = episode;
  plain.name = QStringLiteral("Dark");
  // Without an episode mark no group can be read from the name. The last argument decides what
  // then happens: false accepts an id without a group, true gives no result.
  EXPECT_EQ(SyncIdentity::derive(plain, std::nullopt, false), (SyncStoredId{std::nullopt, QStringLiteral("ep_4711")}));
  EXPECT_FALSE(SyncIdentity::derive(plain, std::nullopt, true));
  const SyncHistory other{QStringLiteral("http://h.example/vod/film.mp4"), "movie", "Film", std::nullopt, 0, 0, 0, std::nullopt};
  const auto id = SyncIdentity::derive(other, std::nullopt, false);
  ASSERT_TRUE(id);
  EXPECT_TRUE(id->id.startsWith("sync_"));
  // The URL has no number to use, so the id is "sync_" and 12 more characters. It depends only on
  // the input, so a second call gives the same id and the row is not stored twice.
  EXPECT_EQ(id->id.size(), 17);
  EXPECT_EQ(SyncIdentity::derive(other, std::nullopt, false), id);
  const Channel local = movie(QStringLiteral("m1"), other.streamUrl);
  // A channel known locally wins over a derived id, so the remote row meets the one the device
  // already has.
  EXPECT_EQ(SyncIdentity::derive(other, local, true)->id, "m1");
  SyncHistory unnamed = other;
  unnamed.name = QStringLiteral("?");
  // The name "?" says that no title is known, and a foreign row without one has nothing to be
  // recognised by, so no id is made.
  EXPECT_FALSE(SyncIdentity::deriveForeign(unnamed, std::nullopt));
  const auto foreign = SyncIdentity::deriveForeign(other, std::nullopt);
  ASSERT_TRUE(foreign);
  EXPECT_TRUE(foreign->id.startsWith("cwx_"));
}

}  // namespace
}  // namespace ombrix::cloudsync_test
