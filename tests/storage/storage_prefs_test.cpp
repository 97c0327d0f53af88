/*
 * Exercises the preference side of StorageService over a preferences file created for each test.
 * Values go in through the service's setters or straight through file.prefs, and come back through
 * the other side, so the tests pin both the key names and the conversions between them. Writing
 * behind the setters is how stored values of the wrong type or spelling are produced. The scope
 * suffix test at the end is static and needs no file.
 */
#include <gtest/gtest.h>

#include "services/storage/storage_service.h"
#include "storage_fixture.h"

using namespace ombrix;
using namespace ombrix::testing;

namespace {

class PrefsTest : public ::testing::Test {
protected:
  PrefsFile file;
  // Declared after file because members are initialised in order and this one needs file.prefs.
  StorageService storage{file.prefs};
};

TEST_F(PrefsTest, DefaultsOnAFreshStore) {
  EXPECT_EQ(storage.getQualityPref(), "auto");
  EXPECT_EQ(storage.getVideoRendererPref(), "auto");
  EXPECT_EQ(storage.getLiveEnginePref(), "auto");
  EXPECT_FALSE(storage.getVodEngineSeeded());
  EXPECT_FALSE(storage.getLastUpdated());
  EXPECT_TRUE(storage.getLiveEngineForceMpv().isEmpty());
}

// The setter trims and lower-cases before it matches, so "  MEDIA3 " is stored as "media3", while
// an unknown name such as "exo" is stored as "auto".
TEST_F(PrefsTest, LiveEngineIsNormalised) {
  struct Case {
    const char* in;
    const char* stored;
  } cases[] = {{"  MEDIA3 ", "media3"}, {"Mpv", "mpv"}, {"exo", "auto"}, {"", "auto"}};
  for (const auto& c : cases) {
    storage.setLiveEnginePref(c.in);
    EXPECT_EQ(file.prefs->getString("live_engine_pref"), QString(c.stored)) << c.in;
  }
  // Bypasses the setter, so the getter has to normalise on read as well; only the raw getter shows
  // the stored text.
  file.prefs->setString("live_engine_pref", "vlc");
  EXPECT_EQ(storage.getLiveEnginePref(), "auto");
  EXPECT_EQ(storage.getLiveEnginePrefRaw(), "vlc");
}

TEST_F(PrefsTest, EmptyValuesRemoveKeys) {
  // Both keys are filled first, so the later checks prove removal and not mere absence.
  storage.setSubLang("de");
  storage.setAudioMem("{}");
  storage.setSubLang("");
  storage.setAudioMem("");
  EXPECT_FALSE(file.prefs->contains("sub_lang"));
  EXPECT_FALSE(storage.getAudioMem());

  using Setter = void (StorageService::*)(const QStringList&);
  using Getter = QStringList (StorageService::*)() const;
  struct Case {
    const char* key;
    Setter set;
    Getter get;
  } cases[] = {
      {"live_engine_force_media3", &StorageService::setLiveEngineForceMedia3, &StorageService::getLiveEngineForceMedia3},
      {"live_engine_force_mpv", &StorageService::setLiveEngineForceMpv, &StorageService::getLiveEngineForceMpv},
      {"live_engine_auto_mpv", &StorageService::setLiveEngineAutoMpv, &StorageService::getLiveEngineAutoMpv},
      {"vod_engine_force_mpv", &StorageService::setVodEngineForceMpv, &StorageService::getVodEngineForceMpv},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    (storage.*c.set)({"a", "b"});
    EXPECT_EQ((storage.*c.get)(), (QStringList{"a", "b"}));
    (storage.*c.set)({});
    EXPECT_FALSE(file.prefs->contains(c.key));
    EXPECT_TRUE((storage.*c.get)().isEmpty());
  }
}

TEST_F(PrefsTest, LooseGettersIgnoreOtherTypesTypedGettersReportThem) {
  file.prefs->setBool("fast_fit_pref", true);
  file.prefs->setString("sub_size", "2");
  file.prefs->setInt("vod_engine_seeded", 1);
  EXPECT_FALSE(storage.getFastFitPref());
  EXPECT_FALSE(storage.getSubSize());
  EXPECT_FALSE(storage.getVodEngineSeeded());
  // A wrong type under this key is an error for the caller, unlike the three mismatches above,
  // which read as unset.
  file.prefs->setInt("quality_pref", 3);
  EXPECT_THROW(storage.getQualityPref(), StorageError);
}

TEST_F(PrefsTest, LastUpdatedIsWholeMillisecondsAndOnlyClearingBumpsRevision) {
  // A negative value that is not a whole second shows that neither the sign nor the 500 ms is
  // lost.
  const QDateTime before1970 = QDateTime::fromMSecsSinceEpoch(-1500);
  storage.setLastUpdated(before1970);
  EXPECT_EQ(file.prefs->getInt("home_last_updated"), -1500);
  EXPECT_EQ(storage.getLastUpdated()->toMSecsSinceEpoch(), -1500);
  EXPECT_EQ(storage.revision(), 0);
  storage.clearLastUpdated();
  EXPECT_EQ(storage.revision(), 1);
  EXPECT_FALSE(storage.getLastUpdated());
}

TEST_F(PrefsTest, ValuesSurviveReopeningTheFile) {
  storage.setSubBox(true);
  storage.setSubColor(1);
  storage.setVodEngineSeeded();
  file.reopen();
  StorageService reopened(file.prefs);
  EXPECT_EQ(reopened.getSubBox(), true);
  EXPECT_EQ(reopened.getSubColor(), 1);
  EXPECT_TRUE(reopened.getVodEngineSeeded());
}

TEST(ScopeSuffix, FromPlaylistId) {
  // Dashes are dropped, letters lower-cased and the first eight hex digits kept, so "3f2a-9b1c-77"
  // gives "3f2a9b1c".
  EXPECT_EQ(StorageService::scopeSuffixFromId("3F2A9B1C-aaaa-bbbb"), "~pl:3f2a9b1c");
  EXPECT_EQ(StorageService::scopeSuffixFromId("3f2a-9b1c-77"), "~pl:3f2a9b1c");
  const QString hashed = StorageService::scopeSuffixFromId("playlist-one");
  EXPECT_TRUE(hashed.startsWith("~pl:"));
  // Four characters of "~pl:" plus eight more. An id that does not start with eight hex digits
  // still gets a suffix of the usual length, but not its own first letters.
  EXPECT_EQ(hashed.size(), 12);
  EXPECT_NE(hashed, "~pl:playlist");
}

}  // namespace
