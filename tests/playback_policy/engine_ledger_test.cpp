/*
 * Tests a ledger of playback trouble that is kept for one device and decides which engine to avoid
 * or prefer. Events are day numbers with a short subject hash, grouped under a fixed set of keys;
 * each key has a rule for its time window, the count needed and how long the effect lasts. Tests
 * either record events or store encoded text and call load, then ask for the verdict while the
 * fake clock moves on by days. The stored text carries a scope built from the device key, and a
 * load discards text from another scope.
 */
#include <gtest/gtest.h>

#include "platform/json.h"
#include "playback_fixture.h"
#include "services/playback/engine_ledger.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

const QString kLedgerDevice = QStringLiteral("fp-1|33");
// The device key followed by two more parts. Text must carry exactly this scope to be accepted, so
// these constants have to change together with scopeOf.
const QString kLedgerScope = QStringLiteral("fp-1|33|1.0.0|e13");

// Builds the stored form of an event, for example 20000:abcd.
QString ledgerEvent(int day, const char* hash) { return QString::number(day) + u':' + QLatin1String(hash); }

class EngineLedgerTest : public PlaybackTest {
protected:
  // The tests run under this device key; the one about a missing key clears the source itself.
  void SetUp() override {
    PlaybackTest::SetUp();
    useDeviceKey(kLedgerDevice);
  }
  int today() const { return EngineLedger::today(); }
  // Goes straight to the preferences, behind the ledger's back, so it has no effect on the ledger
  // until load is called.
  void storeLedger(const QString& text) { prefs->setValue(QStringLiteral("engine_ledger_v1"), text); }
  void storeEvents(const EngineLedger::EventMap& events) { storeLedger(EngineLedger::encode(kLedgerScope, events)); }
  // Returns a copy, and an empty list when the key has no events, so comparisons stay valid after
  // a reset.
  EngineLedger::Events eventsOf(const QString& key) const {
    for (const auto& [k, list] : EngineLedger::events())
      if (k == key) return list;
    return {};
  }
};

TEST_F(EngineLedgerTest, ScopeAndSubjectHash) {
  EXPECT_EQ(EngineLedger::scopeOf(kLedgerDevice), kLedgerScope);
  EXPECT_EQ(EngineLedger::scopeOf(QString()), std::nullopt);
  EXPECT_EQ(EngineLedger::scopeOf(std::nullopt), std::nullopt);
  EXPECT_EQ(EngineLedger::hex4(QString()), QStringLiteral("0000"));
  EXPECT_EQ(EngineLedger::hex4(QStringLiteral("abc")), QStringLiteral("a999"));  // SHA-1 a9993e36...
  // Non-Latin subjects hash their UTF-8 bytes, so two titles differing only in a high byte differ.
  EXPECT_NE(EngineLedger::hex4(QString::fromUtf16(u"live:\u0410")), EngineLedger::hex4(QString::fromUtf16(u"live:\u0510")));
  // Days count from zero at the epoch: the last millisecond before day 3 still belongs to day 2.
  EXPECT_EQ(EngineLedger::epochDay(86'400'000LL * 3 - 1), 2);
  EXPECT_EQ(today(), EngineLedger::epochDay(clock.nowMs()));
}

// Pins the numbers that the later tests rely on. One swBig event is enough for 60 days, bridge
// needs three, and drops counts different subjects and not mere repeats. An unknown key has no
// rule, which is also why it cannot be recorded.
TEST_F(EngineLedgerTest, RulesOfTheNineKeys) {
  EXPECT_EQ(EngineLedger::validKeys().size(), 9);
  const auto sw = EngineLedger::ruleOf(QStringLiteral("swBig:video/hevc"));
  ASSERT_TRUE(sw);
  EXPECT_EQ(sw->windowDays, 60);
  EXPECT_EQ(sw->minCount, 1);
  const auto drops = EngineLedger::ruleOf(QStringLiteral("drops:vod-uhd"));
  ASSERT_TRUE(drops);
  EXPECT_TRUE(drops->distinct);
  EXPECT_EQ(drops->stickyDays, 14);
  EXPECT_EQ(EngineLedger::ruleOf(QStringLiteral("bridge"))->minCount, 3);
  EXPECT_EQ(EngineLedger::ruleOf(QStringLiteral("mpvWedge"))->windowDays, 14);
  EXPECT_FALSE(EngineLedger::ruleOf(QStringLiteral("other")));
}

// Without a device key there is no scope to compare or write. Loading must then leave the stored
// text alone, because the key may be available at a later start.
TEST_F(EngineLedgerTest, WithoutDeviceKeyNothingIsReadOrRecorded) {
  EngineDeviceKey::setSource({});
  storeEvents({{QStringLiteral("bridge"), {ledgerEvent(today(), "aaaa")}}});
  const int writesBefore = prefs->writes;
  EngineLedger::load();
  EXPECT_TRUE(EngineLedger::isEmpty());
  EXPECT_FALSE(EngineLedger::record(QStringLiteral("bridge"), QStringLiteral("live:1")));
  EXPECT_EQ(prefs->writes, writesBefore);
  EXPECT_TRUE(prefs->text("engine_ledger_v1"));  // left for the device it belongs to
}

TEST_F(EngineLedgerTest, StoredTextsThatDiscardTheWholeLedger) {
  const EngineLedger::EventMap one = {{QStringLiteral("swBig:video/hevc"), {ledgerEvent(today(), "abcd")}}};
  const QString valid = EngineLedger::encode(kLedgerScope, one);
  // Pad inside a JSON string to an exact length.
  const auto padded = [&](int length) {
    QString text = valid;
    text.insert(1, QStringLiteral("\"pad\":\"\","));
    text.insert(8, QString(length - text.size(), u'x'));
    return text;
  };
  ASSERT_EQ(padded(16384).size(), 16384);

  struct Case {
    const char* label;
    QString text;
    bool kept;
  };
  const Case cases[] = {
      {"valid", valid, true},
      {"exactly 16384 characters", padded(16384), true},
      {"16385 characters", padded(16385), false},
      {"not json", QStringLiteral("{\"v\":1,"), false},
      {"not an object", QStringLiteral("[1]"), false},
      {"other version", QString(valid).replace(QStringLiteral("\"v\":1"), QStringLiteral("\"v\":2")), false},
      {"other device", EngineLedger::encode(QStringLiteral("fp-2|33|1.0.0|e13"), one), false},
      {"keys not an object", QStringLiteral("{\"v\":1,\"s\":\"%1\",\"k\":[]}").arg(kLedgerScope), false},
  };
  // A rejected text is not only ignored but also removed from the preferences, hence the second
  // check. The limit itself is allowed: 16384 characters pass and 16385 do not.
  for (const Case& c : cases) {
    storeLedger(c.text);
    EngineLedger::load();
    EXPECT_EQ(!EngineLedger::isEmpty(), c.kept) << c.label;
    EXPECT_EQ(prefs->text("engine_ledger_v1").has_value(), c.kept) << c.label;
  }
}

TEST_F(EngineLedgerTest, DecodeSkipsBadEntriesSortsAndCapsEvents) {
  // One fixed day is used for the text and the decode, so the ages below do not depend on the
  // clock.
  const int t = today();
  // Each arg call fills the lowest marker left, in all its places, so the values must follow in
  // marker order. The unknown key and the bridge value that is no array are skipped whole; in
  // swBig:other the number, the event without a day and the upper-case hash are skipped one by
  // one.
  const QString text =
      QStringLiteral(
          "{\"v\":1,\"s\":\"%1\",\"k\":{"
          "\"bogus\":[\"%2:aaaa\"],"
          "\"bridge\":\"%2:aaaa\","
          "\"swBig:other\":[\"%3:bbbb\",7,\"x:cccc\",\"%2:ABCD\",\"%4:dddd\",\"%5:eeee\"],"
          "\"drops:live-hd\":[\"%6:aaaa\",\"%6:bbbb\",\"%6:cccc\",\"%6:dddd\",\"%6:eeee\",\"%6:ffff\",\"%6:0001\","
          "\"%6:0002\",\"%7:0003\"],"
          "\"mpvWedge\":[\"%8:aaaa\"]}}")
          .arg(kLedgerScope)
          .arg(t)
          .arg(t + 3)        // in the future: read as today
          .arg(t - 5)
          .arg(t - 61)       // out of the 60-day window
          .arg(t - 1)
          .arg(t - 2)
          .arg(t - 29);  // out of 14 + 14 days: the key goes
  const auto decoded = EngineLedger::decode(text, kLedgerScope, t);
  ASSERT_TRUE(decoded);
  ASSERT_EQ(decoded->size(), 2);
  EXPECT_EQ(decoded->at(0).first, QStringLiteral("swBig:other"));
  // The future event is moved back to today and therefore sorts last, after the one from five days
  // ago, although it came first in the text.
  EXPECT_EQ(decoded->at(0).second, (QStringList{ledgerEvent(t - 5, "dddd"), ledgerEvent(t, "bbbb")}));
  EXPECT_EQ(decoded->at(1).first, QStringLiteral("drops:live-hd"));
  // Nine valid events: sorted oldest first, the oldest dropped.
  ASSERT_EQ(decoded->at(1).second.size(), 8);
  EXPECT_EQ(decoded->at(1).second.first(), ledgerEvent(t - 1, "aaaa"));
  // All eight remaining events share a day and keep their order in the text, so 0002 stays last
  // although it would sort before aaaa by hash.
  EXPECT_EQ(decoded->at(1).second.last(), ledgerEvent(t - 1, "0002"));
}

TEST_F(EngineLedgerTest, RecordWritesThroughAndKeepsTheLastEight) {
  EngineLedger::load();
  EXPECT_TRUE(EngineLedger::isEmpty());
  // Only exact keys can be recorded; turning a codec such as vp9 into swBig:other is the work of
  // recordFallback.
  EXPECT_FALSE(EngineLedger::record(QStringLiteral("swBig:video/vp9"), QStringLiteral("live:1")));
  // Nine events on one day: live:0 is pushed out and live:1 becomes the oldest. As the days are
  // equal, the order of recording decides.
  for (int i = 0; i < 9; ++i) {
    EXPECT_TRUE(EngineLedger::record(QStringLiteral("bridge"), QStringLiteral("live:%1").arg(i)));
  }
  const EngineLedger::Events events = eventsOf(QStringLiteral("bridge"));
  ASSERT_EQ(events.size(), 8);
  EXPECT_EQ(events.first(), ledgerEvent(today(), qPrintable(EngineLedger::hex4(QStringLiteral("live:1")))));

  // The text is there without any clock advance, so each record is saved at once and not
  // debounced.
  const auto stored = prefs->text("engine_ledger_v1");
  ASSERT_TRUE(stored);
  EXPECT_FALSE(stored->contains(QStringLiteral("live:")));  // only hashes are stored
  EXPECT_FALSE(stored->contains(u' '));
  const auto doc = platform::parseJson(*stored);
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)["s"], kLedgerScope.toStdString());
  EXPECT_EQ((*doc)["k"]["bridge"].size(), 8u);

  // A later start reads back what was written.
  EngineLedger::resetForTests();
  EngineLedger::load();
  EXPECT_EQ(eventsOf(QStringLiteral("bridge")), events);
}

// The result of record tells whether the event was accepted, not whether it was saved; the
// verdicts of this run still count it.
TEST_F(EngineLedgerTest, FailingStoreKeepsTheEventInMemory) {
  EngineLedger::load();
  prefs->refuseWrites = true;
  EXPECT_TRUE(EngineLedger::record(QStringLiteral("bridge"), QStringLiteral("a")));
  EXPECT_FALSE(EngineLedger::isEmpty());
}

TEST_F(EngineLedgerTest, DropsNeedThreeDistinctTitlesAndStayFourteenDays) {
  EngineLedger::load();
  for (int d = 0; d < 3; ++d) {
    EngineLedger::record(QStringLiteral("drops:live-hd"), QStringLiteral("live:same"));
    advanceDays(1);
  }
  EXPECT_FALSE(EngineLedger::avoidMedia3(true, false));  // one title three times

  // Loading with nothing stored also empties the memory, which gives the second half a fresh start
  // on the same clock.
  prefs->remove(QStringLiteral("engine_ledger_v1"));
  EngineLedger::load();
  ASSERT_TRUE(EngineLedger::isEmpty());
  // Events fall on days 0, 10 and 20 and the first check is on day 30. The verdict still holds on
  // day 34, 14 days after the last event, and ends on day 35.
  for (int d = 0; d < 3; ++d) {
    EngineLedger::record(QStringLiteral("drops:live-hd"), QStringLiteral("live:%1").arg(d));
    advanceDays(10);
  }
  // Three titles 10 days apart; the last was 10 days ago.
  EXPECT_TRUE(EngineLedger::avoidMedia3(true, false));
  // The two arguments give the stream class, live or not and UHD or not, and only the class named
  // in the key is affected.
  EXPECT_FALSE(EngineLedger::avoidMedia3(false, false));  // another stream class
  EXPECT_FALSE(EngineLedger::avoidMedia3(true, true));
  advanceDays(4);  // 14 days after the last event
  EXPECT_TRUE(EngineLedger::avoidMedia3(true, false));
  advanceDays(1);
  EXPECT_FALSE(EngineLedger::avoidMedia3(true, false));
}

TEST_F(EngineLedgerTest, OneSoftwareHevcEventAvoidsUhdForSixtyDays) {
  const int t = today();
  // An event exactly 60 days old still counts, so the window includes its last day. The key
  // concerns UHD, both live and not, and leaves the lower class alone.
  storeEvents({{QStringLiteral("swBig:video/hevc"), {ledgerEvent(t - 60, "abcd")}}});
  EngineLedger::load();
  EXPECT_TRUE(EngineLedger::avoidMedia3(true, true));
  EXPECT_TRUE(EngineLedger::avoidMedia3(false, true));
  EXPECT_FALSE(EngineLedger::avoidMedia3(true, false));
  advanceDays(1);  // the memo of today's active keys is per day
  EXPECT_FALSE(EngineLedger::avoidMedia3(true, true));
}

// Three events with the same hash are enough, as bridge does not ask for distinct subjects. Day t
// - 7 still counts; with t - 8 only two remain in range, though the ledger keeps the older event.
TEST_F(EngineLedgerTest, BridgeFlakyCountsSevenDaysBack) {
  const int t = today();
  storeEvents({{QStringLiteral("bridge"), {ledgerEvent(t - 7, "aaaa"), ledgerEvent(t - 3, "aaaa"), ledgerEvent(t, "aaaa")}}});
  EngineLedger::load();
  EXPECT_TRUE(EngineLedger::bridgeFlaky());
  storeEvents({{QStringLiteral("bridge"), {ledgerEvent(t - 8, "aaaa"), ledgerEvent(t - 3, "aaaa"), ledgerEvent(t, "aaaa")}}});
  EngineLedger::load();
  EXPECT_FALSE(EngineLedger::bridgeFlaky());
  EXPECT_FALSE(EngineLedger::isEmpty());
}

// The wedge at t - 20 is more than 14 days from today but only six from the later one at t - 14. A
// day later the newest wedge is 15 days old and the preference ends.
TEST_F(EngineLedgerTest, StoredWedgesPreferTheNativeEngine) {
  const int t = today();
  storeEvents({{QStringLiteral("mpvWedge"), {ledgerEvent(t - 20, "aaaa"), ledgerEvent(t - 14, "bbbb")}}});
  EngineLedger::load();
  EXPECT_TRUE(EngineLedger::preferMedia3());  // sticky for 14 days after the last wedge
  advanceDays(1);
  EXPECT_FALSE(EngineLedger::preferMedia3());
}

// The reason selects the key family: sw-big adds the codec, where one without a key of its own
// becomes other, drops adds the stream class, and bridge takes neither. The reason decoding has no
// key, so nothing is recorded even though a class is given.
TEST_F(EngineLedgerTest, FallbacksMapToTheirKeys) {
  EngineLedger::load();
  EXPECT_FALSE(EngineLedger::recordFallback(QStringLiteral("decoding"), std::nullopt, QStringLiteral("live-hd"),
                                            QStringLiteral("s")));
  EXPECT_TRUE(EngineLedger::recordFallback(QStringLiteral("sw-big"), QStringLiteral("video/vp9"), QString(),
                                           QStringLiteral("s")));
  EXPECT_TRUE(EngineLedger::recordFallback(QStringLiteral("drops"), std::nullopt, QStringLiteral("vod-uhd"),
                                           QStringLiteral("s")));
  EXPECT_TRUE(EngineLedger::recordFallback(QStringLiteral("bridge"), std::nullopt, QString(), QStringLiteral("s")));
  QStringList keys;
  for (const auto& entry : EngineLedger::events()) keys << entry.first;
  // Keys are listed in the order in which they first received an event.
  EXPECT_EQ(keys, (QStringList{QStringLiteral("swBig:other"), QStringLiteral("drops:vod-uhd"), QStringLiteral("bridge")}));
}

}  // namespace
