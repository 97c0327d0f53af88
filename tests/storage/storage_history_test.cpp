/*
 * Checks the watch history kept by StorageService: the live and continue-watching lists, the
 * positions and durations stored beside them, and the reports sent to a sync sink. Tests change
 * history through the service or plant raw rows and keys, then compare the lists, the stored keys
 * and the exact order of the reports. Position keys are built from the item id and the current
 * scope, so moving a row to another id also means moving its keys. Rows of the same title are
 * merged by identity functions, which the fixture replaces with a simple comparison of names.
 */
#include <gtest/gtest.h>

#include "services/storage/storage_service.h"
#include "storage_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;
using platform::OJson;

namespace {

// Title identity double: the lower-cased name is the title key.
HistoryIdentityOps nameIdentity() {
  HistoryIdentityOps ops;
  ops.identityOf = [](const Channel& c, const std::optional<OJson>&) -> std::any {
    const QString key = c.name().trimmed().toLower();
    // A blank name gives an empty std::any, meaning no identity. Without this, two untitled rows
    // would share the key "" and be merged.
    if (key.isEmpty()) return {};
    return key;
  };
  // Both arguments must hold a QString; any_cast throws on an empty value, so a row without
  // identity must not get this far.
  ops.same = [](const std::any& a, const std::any& b) {
    return std::any_cast<QString>(a) == std::any_cast<QString>(b);
  };
  return ops;
}

// Builds a row that has a title but no stream URL. The tests use it for history known only by its
// title, which a playable item of the same title should later replace.
Channel identityOnly(const QString& id, const QString& name) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.type = QStringLiteral("movie");
  return Channel(std::move(f));
}

class HistoryTest : public ::testing::Test {
protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    // The sink is static and so shared by every StorageService. TearDown takes it away again, so
    // that later tests do not report into this one's recorder.
    StorageService::setSyncSink(sink);
    makeService();
  }
  void TearDown() override { StorageService::setSyncSink(nullptr); }

  void makeService() {
    // Uses the store that file.prefs points to now, so after file.reopen() this has to be called
    // again. The identity functions belong to the instance and are set anew each time.
    storage = std::make_unique<StorageService>(file.prefs);
    storage->setIdentityOps(nameIdentity());
  }

  // Stores a continue-watching list directly, as cloud sync would have left it.
  void storeContinue(const QList<HistoryRow>& rows, const QString& scope = QString()) {
    OJson arr = OJson::array();
    for (const auto& r : rows) arr.push_back(r.channel.toHistoryRow(r.idn));
    file.prefs->setString("continue_watching" + scope, QString::fromStdString(arr.dump()));
  }

  PrefsFile file;
  std::shared_ptr<RecordingSink> sink;
  std::unique_ptr<StorageService> storage;
};

TEST_F(HistoryTest, AddDedupesToFrontAndCapsAtThirtyKeepingDroppedPositions) {
  await(storage->setVodPosition("m0", 1234, false));
  // 31 additions against a cap of 30 push out m0, the oldest. Its position, stored beforehand, has
  // to outlive the row, so that playback can resume if the title is opened again.
  for (int i = 0; i < 31; ++i) await(storage->addRecentlyWatched(item(QString("m%1").arg(i))));
  auto list = storage->getContinueWatching();
  ASSERT_EQ(list.size(), 30);
  EXPECT_EQ(list.front().id(), "m30");
  EXPECT_EQ(list.back().id(), "m1");
  EXPECT_EQ(storage->getVodPosition("m0"), 1234);  // dropped row keeps its keys

  await(storage->addRecentlyWatched(item("m5")));
  list = storage->getContinueWatching();
  EXPECT_EQ(list.size(), 30);
  EXPECT_EQ(list.front().id(), "m5");
  EXPECT_EQ(ids(list).count("m5"), 1);
}

// The type is matched without regard to case. Radio goes to the live list with live channels,
// movies and series go to continue watching, and catchup goes to neither.
TEST_F(HistoryTest, RoutesByTypeAndSkipsCatchup) {
  struct Case {
    const char* type;
    bool live;
    bool cont;
  } cases[] = {{"catchup", false, false}, {"CATCHUP", false, false}, {"radio", true, false},
               {"LIVE", true, false},     {"Movie", false, true},    {"series", false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    const QString id = QString("x_") + c.type;
    await(storage->addRecentlyWatched(item(id, c.type)));
    EXPECT_EQ(ids(storage->getRecentlyWatchedLive()).contains(id), c.live);
    EXPECT_EQ(ids(storage->getContinueWatching()).contains(id), c.cont);
  }
}

TEST_F(HistoryTest, RawTsMarkerIsCutFromLiveIdAndUrlOnlyAtTheEnd) {
  await(storage->addRecentlyWatched(item("ch1", "live", "http://h/live/u/p/1.ts")));
  // The marker is cut together with its "?" or "&", from the id as well as the URL. This entry
  // therefore becomes ch1 again and merges with the row above, which is why four additions leave
  // three rows. In ch3 another parameter follows the marker, so the URL stays as it is.
  await(storage->addRecentlyWatched(item("ch1?tvr=ts", "live", "http://h/live/u/p/1.ts?tvr=ts")));
  await(storage->addRecentlyWatched(item("ch2", "live", "http://h/live/u/p/2.ts?a=1&tvr=ts")));
  await(storage->addRecentlyWatched(item("ch3", "live", "http://h/x?tvr=ts&b=1")));
  const auto live = storage->getRecentlyWatchedLive();
  ASSERT_EQ(ids(live), (QStringList{"ch3", "ch2", "ch1"}));
  EXPECT_EQ(live[0].streamUrl(), "http://h/x?tvr=ts&b=1");
  EXPECT_EQ(live[1].streamUrl(), "http://h/live/u/p/2.ts?a=1");
  EXPECT_EQ(live[2].streamUrl(), "http://h/live/u/p/1.ts");
  EXPECT_TRUE(sink->calls.isEmpty());  // live watches are not reported
}

TEST_F(HistoryTest, PositionsFollowTheScopeAndSurviveARestart) {
  storage->setScope("~pl:abcdef12");
  await(storage->setVodPosition("42", 5000, true));
  EXPECT_EQ(file.prefs->getInt("vod_position_42~pl:abcdef12"), 5000);
  storage->setScope("");
  EXPECT_FALSE(storage->getVodPosition("42"));
  storage->setScope("~pl:abcdef12");
  EXPECT_EQ(storage->getVodPosition("42"), 5000);

  file.reopen();
  makeService();
  storage->setScope("~pl:abcdef12");
  EXPECT_EQ(storage->getVodPosition("42"), 5000);
}

TEST_F(HistoryTest, ScopeIsTakenWhenTheOperationIsCalled) {
  storage->setScope("~pl:aaaaaaaa");
  auto save = storage->setVodPosition("7", 900, false);
  // The scope changes while the save may still be pending. The value must land under the scope
  // that was current at the call, or it would be filed with another scope's history.
  storage->setScope("~pl:bbbbbbbb");
  await(std::move(save));
  EXPECT_EQ(file.prefs->getInt("vod_position_7~pl:aaaaaaaa"), 900);
  EXPECT_FALSE(file.prefs->contains("vod_position_7~pl:bbbbbbbb"));
}

TEST_F(HistoryTest, RevisionCountsWhatTheListenersMustSee) {
  const int r0 = storage->revision();
  // Saves with false as the last argument, and durations, leave the revision alone. The save with
  // true adds one, and the first setScope() adds another; setting the same scope again adds
  // nothing, which gives r0 + 2.
  await(storage->setVodPosition("a", 1, false));
  await(storage->setVodDuration("a", 100));
  EXPECT_EQ(storage->revision(), r0);
  await(storage->setVodPosition("a", 2, true));
  EXPECT_EQ(storage->revision(), r0 + 1);
  storage->setScope("~pl:12345678");
  storage->setScope("~pl:12345678");
  EXPECT_EQ(storage->revision(), r0 + 2);
}

TEST_F(HistoryTest, DurationMustBePositive) {
  await(storage->setVodDuration("a", 0));
  await(storage->setVodDuration("a", -5));
  EXPECT_FALSE(storage->getVodDuration("a"));
  EXPECT_TRUE(sink->calls.isEmpty());
  await(storage->setVodDuration("a", 7));
  EXPECT_EQ(storage->getVodDuration("a"), 7);
  EXPECT_EQ(sink->calls, QStringList{"duration a 7"});
}

TEST_F(HistoryTest, AddMergesIdentityOnlyRowAndAdoptsItsPosition) {
  storeContinue({{identityOnly("cwx_1", "Dune"), OJson{{"v", 1}}}, {item("other"), std::nullopt}});
  file.prefs->setInt("vod_position_cwx_1", 600000);
  file.prefs->setInt("vod_position_cwx_1_dur", 5400000);

  // m1 has the title of the stored row cwx_1, so it takes that row's place in the history and goes
  // to the front. It has no values of its own, so it adopts both and the old keys are removed. The
  // sink hears of the new id first, and only then of the values stored under it.
  await(storage->addRecentlyWatched(item("m1", "movie", {}, "Dune")));

  EXPECT_EQ(ids(storage->getContinueWatching()), (QStringList{"m1", "other"}));
  EXPECT_EQ(storage->getVodPosition("m1"), 600000);
  EXPECT_EQ(storage->getVodDuration("m1"), 5400000);
  EXPECT_FALSE(file.prefs->contains("vod_position_cwx_1"));
  EXPECT_FALSE(file.prefs->contains("vod_position_cwx_1_dur"));
  EXPECT_EQ(sink->calls, (QStringList{"rehomed cwx_1>m1 []", "watch m1", "duration m1 5400000",
                                      "position m1 600000 force"}));
}

TEST_F(HistoryTest, AddKeepsItsOwnPositionOverAnIdentityOnlyOne) {
  storeContinue({{identityOnly("cwx_1", "Dune"), std::nullopt}, {item("m1", "movie", {}, "Dune"), std::nullopt}});
  file.prefs->setInt("vod_position_cwx_1", 600000);
  file.prefs->setInt("vod_position_cwx_1_dur", 5400000);
  file.prefs->setInt("vod_position_m1", 42);

  // Position and duration are decided separately: m1 keeps its own 42 over 600000 but takes the
  // duration it lacks. As no position was adopted, none is reported.
  await(storage->addRecentlyWatched(item("m1", "movie", {}, "Dune")));

  EXPECT_EQ(ids(storage->getContinueWatching()), QStringList{"m1"});
  EXPECT_EQ(storage->getVodPosition("m1"), 42);
  EXPECT_EQ(storage->getVodDuration("m1"), 5400000);  // its own duration was not stored
  EXPECT_EQ(sink->calls, (QStringList{"rehomed cwx_1>m1 []", "watch m1", "duration m1 5400000"}));
}

TEST_F(HistoryTest, AdoptByIdentityReplacesInPlace) {
  storeContinue({{item("first"), std::nullopt},
                 {identityOnly("cwx_1", "Dune"), std::nullopt},
                 {item("last"), std::nullopt}});
  file.prefs->setInt("vod_position_cwx_1", 600000);
  file.prefs->setInt("vod_position_cwx_1_dur", 5400000);

  // Unlike addRecentlyWatched(), this leaves the order of the list alone: m1 appears in the
  // middle, where cwx_1 was.
  await(storage->adoptByIdentity(item("m1", "movie", {}, "Dune")));

  EXPECT_EQ(ids(storage->getContinueWatching()), (QStringList{"first", "m1", "last"}));
  EXPECT_EQ(storage->getVodPosition("m1"), 600000);
  EXPECT_EQ(storage->getVodDuration("m1"), 5400000);
  EXPECT_FALSE(file.prefs->contains("vod_position_cwx_1"));
  EXPECT_EQ(sink->calls, (QStringList{"rehomed cwx_1>m1 []", "watch m1", "duration m1 5400000",
                                      "position m1 600000 force"}));
}

TEST_F(HistoryTest, AdoptWithoutMatchChangesNothing) {
  storeContinue({{identityOnly("cwx_1", "Dune"), std::nullopt}});
  const int r0 = storage->revision();
  await(storage->adoptByIdentity(item("m2", "movie", {}, "Arrival")));
  EXPECT_EQ(ids(storage->getContinueWatching()), QStringList{"cwx_1"});
  EXPECT_EQ(storage->revision(), r0);
}

TEST_F(HistoryTest, RehomeMovesRowAndPositionsAndReportsInOrder) {
  storeContinue({{item("a"), std::nullopt}, {item("old"), std::nullopt}, {item("new"), std::nullopt}});
  file.prefs->setInt("vod_position_old", 300);
  file.prefs->setInt("vod_position_old_dur", 900);

  CwEntry entry{item("old"), std::nullopt};
  // The list already has a row for new, so replacing old must not leave two of them. The result is
  // a single row, and the values of old move under the new id because new had none.
  EXPECT_TRUE(await(storage->rehomeContinue(entry, item("new"))));
  EXPECT_EQ(ids(storage->getContinueWatching()), (QStringList{"a", "new"}));
  // "new" had a row but no stored position: the moved values stand under it.
  EXPECT_EQ(storage->getVodPosition("new"), 300);
  EXPECT_FALSE(file.prefs->contains("vod_position_old"));
  EXPECT_EQ(sink->calls, (QStringList{"rehomed old>new []", "watch new", "duration new 900",
                                      "position new 300 force"}));

  sink->calls.clear();
  const int r0 = storage->revision();
  // The same entry is used again, but its row is gone after the first move. The call answers false
  // and neither the revision nor the sink sees anything.
  EXPECT_FALSE(await(storage->rehomeContinue(entry, item("zzz"))));
  EXPECT_EQ(storage->revision(), r0);
  EXPECT_TRUE(sink->calls.isEmpty());
}

TEST_F(HistoryTest, RehomeFoldsSameTitleRowsAndKeepsTheTargetsOwnValues) {
  // In the first case old has no values, so 600 and 5400 come from the identity-only row, and both
  // replaced ids are reported, that row before old. In the second case new keeps its position 100
  // over 300 and takes only the duration 900. Its position is reported even so, which
  // addRecentlyWatched() does not do for a kept one.
  struct Case {
    const char* name;
    QList<HistoryRow> rows;
    QList<std::pair<const char*, qint64>> stored;
    QStringList expectedIds;
    std::optional<qint64> position, duration;
    QStringList gone;  // keys removed
    QStringList calls;
  } cases[] = {
      {"identity-only row of the same title is folded in",
       {{item("a"), std::nullopt}, {item("old"), std::nullopt}, {identityOnly("cwx_1", "Dune"), std::nullopt}},
       {{"vod_position_cwx_1", 600}, {"vod_position_cwx_1_dur", 5400}},
       {"a", "new"},
       600,
       5400,
       {"vod_position_cwx_1", "vod_position_cwx_1_dur"},
       {"rehomed cwx_1>new []", "rehomed old>new []", "watch new", "duration new 5400", "position new 600 force"}},
      {"target row keeps its own position, takes the missing duration",
       {{item("new", "movie", {}, "Dune"), std::nullopt}, {item("old"), std::nullopt}},
       {{"vod_position_new", 100}, {"vod_position_old", 300}, {"vod_position_old_dur", 900}},
       {"new"},
       100,
       900,
       {"vod_position_old", "vod_position_old_dur"},
       {"rehomed old>new []", "watch new", "duration new 900", "position new 100 force"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    file.prefs->clear();
    storeContinue(c.rows);
    for (const auto& [key, value] : c.stored) file.prefs->setInt(key, value);
    sink->calls.clear();

    EXPECT_TRUE(await(storage->rehomeContinue(CwEntry{item("old"), std::nullopt}, item("new", "movie", {}, "Dune"))));
    EXPECT_EQ(ids(storage->getContinueWatching()), c.expectedIds);
    EXPECT_EQ(storage->getVodPosition("new"), c.position);
    EXPECT_EQ(storage->getVodDuration("new"), c.duration);
    for (const QString& key : c.gone) EXPECT_FALSE(file.prefs->contains(key)) << key.toStdString();
    EXPECT_EQ(sink->calls, c.calls);
  }
}

TEST_F(HistoryTest, RemoveReportsOnlyWithASinkAndAlwaysRemovesKeys) {
  await(storage->addRecentlyWatched(item("m1")));
  await(storage->setVodPosition("m1", 10, false));
  await(storage->setVodDuration("m1", 20));
  sink->calls.clear();
  await(storage->removeContinueWatching("m1"));
  EXPECT_TRUE(storage->getContinueWatching().isEmpty());
  EXPECT_FALSE(storage->getVodPosition("m1"));
  EXPECT_FALSE(storage->getVodDuration("m1"));
  EXPECT_EQ(sink->calls, QStringList{"removed m1 []"});

  StorageService::setSyncSink(nullptr);
  await(storage->addRecentlyWatched(item("m2")));
  await(storage->setVodPosition("m2", 10, false));
  await(storage->removeContinueWatching("m2"));
  EXPECT_TRUE(storage->getContinueWatching().isEmpty());
  EXPECT_FALSE(storage->getVodPosition("m2"));
}

TEST_F(HistoryTest, ThrowingSinkDoesNotFailTheOperation) {
  // The sink records a call and then throws. The history must be stored all the same, since a
  // failing report is no reason to lose what was watched.
  sink->throwing = true;
  EXPECT_NO_THROW(await(storage->addRecentlyWatched(item("m1"))));
  EXPECT_NO_THROW(await(storage->setVodPosition("m1", 5, true)));
  EXPECT_EQ(ids(storage->getContinueWatching()), QStringList{"m1"});
  EXPECT_EQ(storage->getVodPosition("m1"), 5);
}

TEST_F(HistoryTest, ClearContinueWatchingCoversEveryScope) {
  await(storage->addRecentlyWatched(item("m1")));
  storage->setScope("~pl:bbbbbbbb");
  await(storage->addRecentlyWatched(item("m2")));
  await(storage->setVodPosition("m2", 10, false));
  await(storage->addRecentlyWatched(item("c1", "live")));
  // Planted in a third scope without switching to it, so clearing has to find lists by their keys
  // and not only through the current scope. m1, m2 and m3 come from three different scopes but
  // arrive in a single report with an empty scope, followed by one "cleared".
  storeContinue({{identityOnly("cwx_9", "X"), std::nullopt}, {item("m3"), std::nullopt}}, "~pl:cccccccc");
  sink->calls.clear();

  await(storage->clearContinueWatching());
  for (const QString& key : file.prefs->keys()) {
    EXPECT_FALSE(key.startsWith("continue_watching")) << key.toStdString();
    EXPECT_FALSE(key.startsWith("vod_position_")) << key.toStdString();
  }
  EXPECT_EQ(ids(storage->getRecentlyWatchedLive()), QStringList{"c1"});
  ASSERT_EQ(sink->calls.size(), 2);
  EXPECT_EQ(sink->calls[0], "removed m1,m2,m3 []");  // identity-only rows are not reported
  EXPECT_EQ(sink->calls[1], "cleared");

  StorageService::setSyncSink(nullptr);
  await(storage->addRecentlyWatched(item("m4")));
  // This call empties the live list too, whereas clearContinueWatching() above left c1 in place.
  await(storage->clearRecentlyWatched());
  EXPECT_TRUE(storage->getContinueWatching().isEmpty());
  EXPECT_TRUE(storage->getRecentlyWatchedLive().isEmpty());
}

// Text that is not JSON, or not an array, reads as an empty list. Inside an array, unusable
// elements are skipped one by one: of the four in the third case two come back, a and a row with
// an empty id. A key holding another type than expected is an error instead and throws.
TEST_F(HistoryTest, BadStoredDataNeverFailsAListReadButAWrongTypeDoes) {
  struct Case {
    const char* text;
    QStringList expected;
  } cases[] = {
      {"not json", {}},
      {"{\"id\":\"x\"}", {}},
      {R"([1, {"id":"a","name":"A","streamUrl":"u"}, {"id":5}, {"name":"no id"}])", {"a", ""}},
      {R"([{"id":"b","logoUrl":null,"groupTitle":null,"idn":"bad"}])", {"b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    file.prefs->setString("continue_watching", c.text);
    EXPECT_EQ(ids(storage->getContinueWatching()), c.expected);
  }
  ASSERT_TRUE(storage->getContinueEntry("b"));
  EXPECT_FALSE(storage->getContinueEntry("b")->extras);  // a non-object "idn" is dropped, the row kept

  file.prefs->setInt("continue_watching", 3);
  EXPECT_THROW(storage->getContinueWatching(), StorageError);
  file.prefs->setString("vod_position_z", "12");
  EXPECT_THROW(storage->getVodPosition("z"), StorageError);
}

TEST_F(HistoryTest, RemoveLiveTouchesNoPositions) {
  await(storage->addRecentlyWatched(item("c1", "live")));
  await(storage->setVodPosition("c1", 10, false));
  // A live channel has no place in continue watching, so removing it leaves a position stored
  // under the same id untouched.
  await(storage->removeRecentlyWatchedLive("c1"));
  EXPECT_TRUE(storage->getRecentlyWatchedLive().isEmpty());
  EXPECT_EQ(storage->getVodPosition("c1"), 10);
}

TEST(HistoryCwIdentity, RealIdentityMergesTheSameTitleOnly) {
  PrefsFile file;
  // No setIdentityOps() here, so the merge depends on the real title rules and not on the name
  // comparison of the fixture. The added film takes over the row and position of the equal title,
  // while the other title stays a row of its own behind it.
  StorageService storage(file.prefs);  // default: the continue-watching identity rules
  OJson arr = OJson::array();
  arr.push_back(identityOnly("cwx_aaaaaaaaaaaa", "Dune (2021)").toHistoryRow(OJson{{"v", 1}, {"y", 2021}}));
  arr.push_back(identityOnly("cwx_bbbbbbbbbbbb", "Arrival (2016)").toHistoryRow(OJson{{"v", 1}, {"bad", "x"}}));
  file.prefs->setString("continue_watching", QString::fromStdString(arr.dump()));
  file.prefs->setInt("vod_position_cwx_aaaaaaaaaaaa", 60000);

  await(storage.addRecentlyWatched(item("m1", "movie", {}, "Dune (2021)")));

  EXPECT_EQ(ids(storage.getContinueWatching()), (QStringList{"m1", "cwx_bbbbbbbbbbbb"}));
  EXPECT_EQ(storage.getVodPosition("m1"), 60000);
  // Stored extras are validated on reading: nothing usable, no extras (the row stays).
  const auto entry = storage.getContinueEntry("cwx_bbbbbbbbbbbb");
  ASSERT_TRUE(entry);
  EXPECT_FALSE(entry->extras);
}

}  // namespace
