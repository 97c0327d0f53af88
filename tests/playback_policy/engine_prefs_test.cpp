/*
 * Tests the saved engine preferences for live streams and for films, together with the lists that
 * force an engine for single items and the automatic pins that expire by day. Values are put into
 * a fake preference store, load turns them into static state, and the tests then compare that
 * state with what has been written back. Stored values are cleaned on the way in: they are
 * normalised, stripped of duplicates and capped at a hundred. The live and film sides are linked,
 * as the film preference is seeded once from the live one and clearing the film list also drops
 * the live pins.
 */
#include <gtest/gtest.h>

#include "platform/digest.h"
#include "playback_fixture.h"
#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "services/storage/storage_service.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

class EnginePrefsTest : public PlaybackTest {
protected:
  // Writes to the preferences directly; the classes under test see the value at their next load.
  void store(const char* key, const platform::PrefValue& v) { prefs->setValue(QString::fromLatin1(key), v); }
  int today() const { return EngineLedger::today(); }
  // The stored form of a pin is its hash, a bar and the last day on which it holds.
  QString pinEntry(const QString& hash, int day) const { return hash + u'|' + QString::number(day); }
};

// Makes a valid pin hash from a number: 12 lower-case hex digits padded with zeros, so 10 gives
// 00000000000a.
QString enginePrefsHash(int n) { return QStringLiteral("%1").arg(n, 12, 16, QLatin1Char('0')); }

TEST_F(EnginePrefsTest, LoadNormalisesThePreferenceAndCapsForceLists) {
  store("live_engine_pref", QStringLiteral(" Media3 "));
  // Without the empty entry, and with k5 moved to the end, 120 ids remain in the order k0 to k4,
  // k6 to k119, k5. The cap drops the first 20, that is k0 to k4 and k6 to k20, so k21 leads.
  QStringList many;
  for (int i = 0; i < 120; ++i) many << QStringLiteral("k%1").arg(i);
  many << QString() << QStringLiteral("k5");  // an empty entry, a repeat moved to the end
  store("live_engine_force_mpv", many);
  store("live_engine_force_media3", QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
  LiveEnginePrefs::load();
  EXPECT_EQ(LiveEnginePrefs::current(), QStringLiteral("media3"));
  ASSERT_EQ(LiveEnginePrefs::forceMpvIds().size(), 100);
  EXPECT_EQ(LiveEnginePrefs::forceMpvIds().last(), QStringLiteral("k5"));
  EXPECT_EQ(LiveEnginePrefs::forceMpvIds().first(), QStringLiteral("k21"));
  EXPECT_EQ(LiveEnginePrefs::forceMedia3Ids(), (QStringList{QStringLiteral("b"), QStringLiteral("a")}));

  // An unknown engine name falls back to auto. The second load replaces the state of the first, so
  // the list that cannot be read ends up empty and does not keep its old ids.
  store("live_engine_pref", QStringLiteral("exoplayer"));
  prefs->failingReads = {QStringLiteral("live_engine_force_mpv")};
  LiveEnginePrefs::load();
  EXPECT_EQ(LiveEnginePrefs::current(), QStringLiteral("auto"));
  EXPECT_TRUE(LiveEnginePrefs::forceMpvIds().isEmpty());  // a failing read only empties its own value
  EXPECT_EQ(LiveEnginePrefs::forceMedia3Ids().size(), 2);
}

// The effective set joins the stored list with ids added for this session. Choosing a preference
// drops the session ids but keeps the stored ones; clearing the force lists removes both, along
// with the stored value.
TEST_F(EnginePrefsTest, SessionForceListAndEffectiveSet) {
  store("live_engine_force_mpv", QStringList{QStringLiteral("a")});
  LiveEnginePrefs::load();
  EXPECT_EQ(LiveEnginePrefs::effectiveForceMpvIds(), (QSet<QString>{QStringLiteral("a")}));
  LiveEnginePrefs::addSessionMpv(QString());
  LiveEnginePrefs::addSessionMpv(QStringLiteral("b"));
  EXPECT_EQ(LiveEnginePrefs::effectiveForceMpvIds(), (QSet<QString>{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_FALSE(prefs->list("live_engine_force_mpv")->contains(QStringLiteral("b")));  // never stored
  LiveEnginePrefs::set(QStringLiteral("MPV"));
  EXPECT_EQ(prefs->text("live_engine_pref"), QStringLiteral("mpv"));
  EXPECT_TRUE(LiveEnginePrefs::sessionMpvIds().isEmpty());
  EXPECT_EQ(LiveEnginePrefs::effectiveForceMpvIds(), (QSet<QString>{QStringLiteral("a")}));
  LiveEnginePrefs::clearForceLists();
  EXPECT_TRUE(LiveEnginePrefs::effectiveForceMpvIds().isEmpty());
  EXPECT_FALSE(prefs->list("live_engine_force_mpv"));
}

// Kind and id are trimmed and the kind is lowered before they form a key, so differently written
// calls reach the same pin. Without a kind there is no key, and without an id a URL that is not
// blank is needed.
TEST_F(EnginePrefsTest, PinKeysAndHashes) {
  EXPECT_EQ(LiveEnginePrefs::autoPinKey(QStringLiteral(" LIVE "), QStringLiteral(" 42 "), QString()),
            QStringLiteral("live:42"));
  EXPECT_EQ(LiveEnginePrefs::autoPinKey(QString(), QStringLiteral("42"), QStringLiteral("http://h/1.ts")), std::nullopt);
  EXPECT_EQ(LiveEnginePrefs::autoPinKey(QStringLiteral("live"), QString(), QStringLiteral("  ")), std::nullopt);
  // The digest covers the plain URL and is cut to 16 digits, so the key does not contain the
  // address.
  const QString digest = platform::sha1Hex(QByteArray("http://h/1.ts")).left(16);
  // An id that is a URL falls back to the URL's digest; the raw-TS marker does not change it.
  EXPECT_EQ(LiveEnginePrefs::autoPinKey(QStringLiteral("live"), QStringLiteral("http://h/1.ts"),
                                        QStringLiteral("http://h/1.ts?tvr=ts")),
            QStringLiteral("live:h:") + digest);
  EXPECT_EQ(LiveEnginePrefs::autoPinKey(QStringLiteral("live"), QString(), QStringLiteral("http://h/1.ts")),
            QStringLiteral("live:h:") + digest);

  // The hash covers the scope as well as the key, so the same stream hashes differently under
  // another device key and pins made there do not match.
  LiveEnginePrefs::load();  // no device key
  EXPECT_EQ(LiveEnginePrefs::pinScope(), QStringLiteral("|e13"));
  const QString noDevice = LiveEnginePrefs::hashOf(QStringLiteral("live:42"));
  EXPECT_EQ(noDevice, platform::sha1Hex(QByteArray("|e13|live:42")).left(12));
  useDeviceKey(QStringLiteral("fp|33"));
  LiveEnginePrefs::load();
  EXPECT_NE(LiveEnginePrefs::hashOf(QStringLiteral("live:42")), noDevice);

  EXPECT_EQ(VodEnginePrefs::titleKey(QStringLiteral(" Movie"), QStringLiteral(" 9 ")), QStringLiteral("movie:9"));
  // An id that is a URL gives no film key at all, unlike the live side with its digest. Here no
  // key is an empty string and not nullopt.
  EXPECT_EQ(VodEnginePrefs::titleKey(QStringLiteral("movie"), QStringLiteral("http://h/9.mp4")), QString());
  EXPECT_EQ(VodEnginePrefs::titleKey(QStringLiteral(""), QStringLiteral("9")), QString());
}

// A pin dated yesterday has expired, one dated today is on its last day and stays, and one 400
// days ahead is shortened to 90. The cleaned list is saved again, so the same work is not repeated
// at the next load.
TEST_F(EnginePrefsTest, StoredPinsAreFilteredCappedAndRewritten) {
  const int t = today();
  store("live_engine_auto_mpv", QStringList{QStringLiteral("not-a-pin"), pinEntry(enginePrefsHash(1), t - 1),
                                            pinEntry(enginePrefsHash(2), t), pinEntry(enginePrefsHash(3), t + 400)});
  LiveEnginePrefs::load();
  EXPECT_EQ(LiveEnginePrefs::autoMpv(),
            (LiveEnginePrefs::Pins{{enginePrefsHash(2), t}, {enginePrefsHash(3), t + 90}}));
  EXPECT_EQ(prefs->list("live_engine_auto_mpv"),
            (QStringList{pinEntry(enginePrefsHash(2), t), pinEntry(enginePrefsHash(3), t + 90)}));

  // Nothing to drop: nothing is written.
  const int writes = prefs->writes;
  LiveEnginePrefs::load();
  EXPECT_EQ(prefs->writes, writes);
}

// Zero days makes no pin. Pinning the same stream for 7 and then 30 days leaves one pin that ends
// at day 30, and a further 7 does not shorten it. A request for 500 days is held to 90.
TEST_F(EnginePrefsTest, PinningKeepsTheLongerPinAndExpiresByDay) {
  LiveEnginePrefs::load();
  const QString kind = QStringLiteral("live"), id = QStringLiteral("5"), url = QStringLiteral("http://h/5.ts");
  EXPECT_FALSE(LiveEnginePrefs::isAutoMpv(kind, id, url));
  LiveEnginePrefs::addAutoMpv(kind, id, url, 0);
  EXPECT_TRUE(LiveEnginePrefs::autoMpv().isEmpty());
  LiveEnginePrefs::addAutoMpv(kind, id, url, 7);
  LiveEnginePrefs::addAutoMpv(kind, id, url, 30);
  ASSERT_EQ(LiveEnginePrefs::autoMpv().size(), 1);
  EXPECT_EQ(LiveEnginePrefs::autoMpv().first().second, today() + 30);
  LiveEnginePrefs::addAutoMpv(kind, id, url, 7);
  EXPECT_EQ(LiveEnginePrefs::autoMpv().first().second, today() + 30);
  // The same URL with another id makes a second pin, because the id is preferred to the URL when
  // the key is built.
  LiveEnginePrefs::addAutoMpv(kind, QStringLiteral("6"), url, 500);
  EXPECT_EQ(LiveEnginePrefs::autoMpv().last().second, today() + 90);
  const auto stored = prefs->list("live_engine_auto_mpv");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 2);
  EXPECT_FALSE(stored->join(u',').contains(QStringLiteral("live:")));  // only hashes

  advanceDays(30);
  EXPECT_TRUE(LiveEnginePrefs::isAutoMpv(kind, id, url));  // holds on its last day
  advanceDays(1);
  EXPECT_FALSE(LiveEnginePrefs::isAutoMpv(kind, id, url));
  EXPECT_TRUE(LiveEnginePrefs::isAutoMpv(kind, QStringLiteral("6"), url));

  VodEnginePrefs::clearForceList();  // also clears the pins
  EXPECT_TRUE(LiveEnginePrefs::autoMpv().isEmpty());
  EXPECT_FALSE(prefs->list("live_engine_auto_mpv"));
}

TEST_F(EnginePrefsTest, AHundredAndOnePinsDropTheEarliest) {
  LiveEnginePrefs::Pins pins;
  // As 101 is prime, i * 37 % 101 takes each value from 0 to 100 once, so the days 1000 to 1100
  // are all different but not in order. Exactly one pin, the one for day 1000, has to go.
  for (int i = 0; i < 101; ++i) pins.append({enginePrefsHash(i), 1000 + (i * 37) % 101});
  const auto capped = LiveEnginePrefs::capAuto(pins);
  ASSERT_EQ(capped.size(), 100);
  for (const auto& pin : capped) EXPECT_NE(pin.second, 1000);
  EXPECT_EQ(LiveEnginePrefs::capAuto(capped).size(), 100);

  // Pinning one more stream keeps the cap on the write too.
  QStringList stored;
  // The days run from tomorrow to 50 days ahead, so the load finds nothing expired and the list is
  // exactly full before the new pin arrives.
  for (int i = 0; i < 100; ++i) stored << pinEntry(enginePrefsHash(i), today() + 1 + i % 50);
  store("live_engine_auto_mpv", stored);
  LiveEnginePrefs::load();
  LiveEnginePrefs::addAutoMpv(QStringLiteral("live"), QStringLiteral("x"), QString(), 60);
  EXPECT_EQ(LiveEnginePrefs::autoMpv().size(), 100);
  EXPECT_EQ(prefs->list("live_engine_auto_mpv")->size(), 100);
}

// The seed is taken once and a flag records that. After the user goes back to auto, the second
// load must not bring mpv in again, although the live preference still says mpv.
TEST_F(EnginePrefsTest, VodPreferenceIsSeededOnceFromLive) {
  store("live_engine_pref", QStringLiteral(" mpv"));
  VodEnginePrefs::load();
  EXPECT_EQ(VodEnginePrefs::current(), QStringLiteral("mpv"));
  EXPECT_EQ(prefs->text("vod_engine_pref"), QStringLiteral("mpv"));
  EXPECT_TRUE(StorageService::instance().getVodEngineSeeded());

  VodEnginePrefs::set(QStringLiteral("auto"));
  VodEnginePrefs::load();
  EXPECT_EQ(VodEnginePrefs::current(), QStringLiteral("auto"));

  // Only mpv is passed on, in any case of letters, and only while the flag is not set.
  EXPECT_EQ(VodEnginePrefs::seedFromLive(QStringLiteral("MPV"), false), QStringLiteral("mpv"));
  EXPECT_EQ(VodEnginePrefs::seedFromLive(QStringLiteral("mpv"), true), std::nullopt);
  EXPECT_EQ(VodEnginePrefs::seedFromLive(QStringLiteral("media3"), false), std::nullopt);
}

TEST_F(EnginePrefsTest, SeedingSetsTheFlagEvenWithoutASeedAndSurvivesAFailedWrite) {
  store("live_engine_pref", QStringLiteral("media3"));
  VodEnginePrefs::load();
  EXPECT_EQ(VodEnginePrefs::current(), QStringLiteral("auto"));
  EXPECT_TRUE(StorageService::instance().getVodEngineSeeded());
  EXPECT_FALSE(prefs->text("vod_engine_pref"));

  // Removing the flag makes the next load seed again, this time with a store that refuses the
  // write; the seeded value must still apply in this run.
  prefs->remove(QStringLiteral("vod_engine_seeded"));
  store("live_engine_pref", QStringLiteral("mpv"));
  prefs->refuseWrites = true;
  VodEnginePrefs::load();
  EXPECT_EQ(VodEnginePrefs::current(), QStringLiteral("mpv"));
}

TEST_F(EnginePrefsTest, VodForceListKeepsTheNewestHundred) {
  // The URL, the empty entry and the repeat are dropped at load, which leaves one key.
  store("vod_engine_force_mpv",
        QStringList{QStringLiteral("movie:1"), QStringLiteral("http://x"), QString(), QStringLiteral("movie:1")});
  VodEnginePrefs::load();
  EXPECT_EQ(VodEnginePrefs::forceMpvKeys(), QStringList{QStringLiteral("movie:1")});
  // Adding movie:1 again moves it behind movie:0 and makes no second entry. After 120 adds the
  // keys run from 0 to 119, and the cap drops 0 to 19.
  for (int i = 0; i < 120; ++i) VodEnginePrefs::addForceMpv(QStringLiteral("movie"), QString::number(i));
  ASSERT_EQ(VodEnginePrefs::forceMpvKeys().size(), 100);
  EXPECT_EQ(VodEnginePrefs::forceMpvKeys().first(), QStringLiteral("movie:20"));
  // An add for a known key moves it to the end, so it is the last to be dropped; the capital
  // letter is lowered first and cannot make a duplicate.
  VodEnginePrefs::addForceMpv(QStringLiteral("Movie"), QStringLiteral("50"));
  EXPECT_EQ(VodEnginePrefs::forceMpvKeys().last(), QStringLiteral("movie:50"));
  EXPECT_EQ(prefs->list("vod_engine_force_mpv")->size(), 100);
  EXPECT_TRUE(VodEnginePrefs::isForcedMpv(QStringLiteral("movie"), QStringLiteral("50")));
  EXPECT_FALSE(VodEnginePrefs::isForcedMpv(QStringLiteral("movie"), QStringLiteral("1")));
  VodEnginePrefs::addForceMpv(QStringLiteral("movie"), QStringLiteral("http://h/1.mp4"));  // no key
  EXPECT_EQ(VodEnginePrefs::forceMpvKeys().last(), QStringLiteral("movie:50"));
}

}  // namespace
