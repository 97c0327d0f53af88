// What the user is told about the preferences store: a write a full disk refused (on any
// thread, once per burst) and what a store lost with its copy cost.
#include "main/prefs_notices.h"

#include "platform/preferences.h"
#include "services/storage/storage_service.h"
#include "support/full_disk.h"
#include "support/task_outcome.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>

namespace ombrix {
namespace {

using platform::Preferences;
using platform::PrefsRecovery;
using platform::SqlitePreferences;

const AppLocalizations kEn = AppLocalizations::forLanguageCode(QStringLiteral("en"));

TEST(PrefsWriteNotices, AWriteTheFullDiskRefusedIsToldOncePerKind) {
  test::FullDisk disk(512 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
  SqlitePreferences prefs(disk.path() + "/prefs.db");
  ASSERT_TRUE(prefs.isOpen());
  ASSERT_TRUE(prefs.setString("favorites", "[]"));
  ASSERT_TRUE(prefs.waitUntilDurable(60'000));
  QStringList shown;
  QEventLoop loop;
  auto notices = std::make_unique<PrefsWriteNotices>([] { return kEn; }, [&](const QString& text) {
    shown << text;
    if (shown.size() == 2) loop.quit();
  });
  ASSERT_TRUE(disk.fill());
  // Writers on another thread, as the history chain's may be: a burst of each kind.
  std::thread writer([&] {
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(prefs.setString("favorites", QStringLiteral("[\"http://tv/%1\"]").arg(i)));
    EXPECT_FALSE(prefs.setInt("sub_size", 3));
  });
  writer.join();
  QTimer::singleShot(60'000, &loop, &QEventLoop::quit);  // a guard only: the notices end the wait
  loop.exec();
  QCoreApplication::processEvents();
  // Gone, the notices hear of no more failures.
  notices.reset();
  EXPECT_FALSE(prefs.setString("favorites", "[\"http://tv/9\"]"));
  QCoreApplication::processEvents();
  disk.unfill();
  EXPECT_EQ(shown, (QStringList{
                       "Not saved: favourites. The device’s storage is full. Free some space and try again.",
                       "Not saved: settings. The device’s storage is full. Free some space and try again.",
                   }));
  EXPECT_EQ(prefs.getString("favorites"), "[]");  // what is read is what was stored
}

// Watching on a full disk: the history and the resume position written every few seconds
// are told once for the whole failing streak; once a write is stored again, a new streak is
// told again. What was stored stays readable throughout.
TEST(PrefsWriteNotices, WatchingWritesAreToldOncePerFailingStreak) {
  test::FullDisk disk(512 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
  auto prefs = std::make_shared<SqlitePreferences>(disk.path() + "/prefs.db");
  ASSERT_TRUE(prefs->isOpen());
  StorageService storage(prefs);
  const Channel film(ChannelFields{"m1", "Film", "http://p.example/movie/u/p/m1.mkv", {}, {}, {}, {}, {}, "movie"});
  const Channel other(ChannelFields{"m2", "Other", "http://p.example/movie/u/p/m2.mkv", {}, {}, {}, {}, {}, "movie"});
  testing::waitValue(storage.addRecentlyWatched(film));
  testing::waitValue(storage.setVodPosition(film.id(), 60'000, true));
  ASSERT_TRUE(prefs->waitUntilDurable(60'000));
  QStringList shown;
  PrefsWriteNotices notices([] { return kEn; }, [&](const QString& text) { shown << text; });
  const auto playFor = [&](qint64 fromMs, int writes) {
    for (int i = 0; i < writes; ++i) {
      EXPECT_THROW(testing::waitValue(storage.setVodPosition(film.id(), fromMs + i * 5'000, false)), StorageError);
      QCoreApplication::processEvents();
    }
  };
  ASSERT_TRUE(disk.fill());
  EXPECT_THROW(testing::waitValue(storage.addRecentlyWatched(other)), StorageError);
  playFor(65'000, 40);  // playback writes a position every few seconds
  const QString told = "Not saved: watch history. The device’s storage is full. Free some space and try again.";
  EXPECT_EQ(shown, QStringList{told});
  // Nothing that was stored is lost.
  EXPECT_EQ(storage.getVodPosition(film.id()), 60'000);
  ASSERT_EQ(storage.getContinueWatching().size(), 1);
  EXPECT_EQ(storage.getContinueWatching().front().id(), film.id());

  // Space again: a position is stored and the streak ends; the next refusal is a new one.
  disk.unfill();
  testing::waitValue(storage.setVodPosition(film.id(), 300'000, false));
  ASSERT_TRUE(prefs->waitUntilDurable(60'000));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown.size(), 1);
  ASSERT_TRUE(disk.fill());
  playFor(305'000, 3);
  disk.unfill();
  EXPECT_EQ(shown, (QStringList{told, "Not saved: resume positions. The device’s storage is full. Free some space and try again."}));
  EXPECT_EQ(storage.getVodPosition(film.id()), 300'000);
}

// A store that could not be written at start holds each change in memory: the first change of
// each kind is told as not saved yet (in a burst, once), and once space comes back and the
// changes are written, that is told too.
TEST(PrefsWriteNotices, AHeldChangeIsToldOnceAndSoIsItsSaving) {
  test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
  const QString file = disk.path() + "/prefs.db";
  {
    SqlitePreferences prefs(file);
    ASSERT_TRUE(prefs.setString("favorites", "[]"));
  }
  ASSERT_TRUE(disk.fill());
  SqlitePreferences prefs(file);
  ASSERT_EQ(prefs.unwritable(), platform::PrefsUnwritable::diskFull);
  QStringList shown;
  PrefsWriteNotices notices([] { return kEn; }, [&](const QString& text) { shown << text; });
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(prefs.setString("favorites", QStringLiteral("[\"http://tv/%1\"]").arg(i)));
  EXPECT_TRUE(prefs.setInt("home_last_updated", 1));  // worked out again: nothing to tell
  EXPECT_TRUE(prefs.setInt("sub_size", 3));
  QCoreApplication::processEvents();
  const QStringList held{
      "Not saved: favourites. The device’s storage is full. Free some space while the player is open and it will be saved.",
      "Not saved: settings. The device’s storage is full. Free some space while the player is open and it will be saved.",
  };
  EXPECT_EQ(shown, held);
  disk.unfill();
  EXPECT_TRUE(prefs.setInt("sub_size", 4));
  QCoreApplication::processEvents();
  EXPECT_EQ(shown, held + QStringList{"The storage takes changes again. Your changes are saved."});
  EXPECT_TRUE(prefs.isOpen());
  // Each language says it in its own words.
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    SCOPED_TRACE(code.toStdString());
    const AppLocalizations s = AppLocalizations::forLanguageCode(code);
    const QString full = prefsWriteHeldNotice("favorites", platform::PrefsUnwritable::diskFull, s);
    const QString readOnly = prefsWriteHeldNotice("favorites", platform::PrefsUnwritable::readOnly, s);
    EXPECT_NE(full, readOnly);
    if (code != QLatin1String("en")) {
      EXPECT_NE(full, prefsWriteHeldNotice("favorites", platform::PrefsUnwritable::diskFull, kEn));
      EXPECT_NE(s._s("prefsHeldSaved"), kEn._s("prefsHeldSaved"));
    }
  }
}

// A person is told only of what they changed, on a store that could not be written at start
// (its changes held) and on one whose writes the full disk refuses: never what the player keeps
// for itself (the guide's old cache it drops at every start, stamps, what the backend sends or
// the player learns), and never a write that changes nothing.
TEST(PrefsWriteNotices, OnlyWhatThePersonChangedIsTold) {
  using platform::PrefValue;
  struct Write {
    const char* key;
    std::optional<PrefValue> value;  // none: removed
    bool told;
  };
  const Write writes[] = {
      // A start where the person changes nothing.
      {"epg_cache_v6", std::nullopt, false},
      {"epg_ts_v6", std::nullopt, false},
      {"catalog_user_cleared_v1", std::nullopt, false},
      {"app_locale", QStringLiteral("en"), false},
      {"home_last_updated", qint64(1), false},
      {"tovra_auth_checked_at_ms", qint64(1), false},
      {"tovra_persisted_auth_v1", QStringLiteral("{}"), false},
      {"tovra_active_playlist_v1", QStringLiteral("p1"), false},
      {"mac_address", QStringLiteral("OB:1"), false},
      {"device_profiles_v1", QStringLiteral("{}"), false},
      {"brand_store_name", QStringLiteral("Shop"), false},
      {"catchup_avail_v1", QStringLiteral("{}"), false},
      {"image_cache_sweep_last_ms", qint64(1), false},
      {"cloudsync_queue_v1", QStringLiteral("[]"), false},
      {"tovra_cw_wire_v1", QStringLiteral("[]"), false},
      {"engine_ledger_v1", QStringLiteral("{}"), false},
      {"live_engine_auto_mpv", QStringList{QStringLiteral("7")}, false},
      {"parental_fail_count", qint64(1), false},
      // What the person changed.
      {"favorites", QStringLiteral("[\"live:1\"]"), true},
      {"tovra_fav_links_v1", QStringLiteral("{}"), true},
      {"recently_watched_live~pl:abcdefgh", QStringLiteral("[]"), true},
      {"vod_position_7~pl:abcdefgh", qint64(5000), true},
      {"parental_pin_v2", QStringLiteral("h"), true},
      {"app_locale", QStringLiteral("de"), true},
      {"sub_size", std::nullopt, true},
      {"cloudsync_privacy_ack_v1", true, true},
      {"catalog_user_cleared_v1", true, true},
  };
  QStringList personsKeys;
  for (const Write& w : writes) {
    if (w.told) personsKeys << QString::fromLatin1(w.key);
  }
  for (const bool heldFromStart : {true, false}) {
    SCOPED_TRACE(heldFromStart ? "held from the start" : "refused during the run");
    test::FullDisk disk(1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
    const QString file = disk.path() + "/prefs.db";
    auto prefs = std::make_unique<SqlitePreferences>(file);
    ASSERT_TRUE(prefs->setString("app_locale", "en"));
    ASSERT_TRUE(prefs->setInt("sub_size", 2));
    ASSERT_TRUE(prefs->waitUntilDurable(60'000));
    if (heldFromStart) prefs.reset();
    ASSERT_TRUE(disk.fill());
    if (heldFromStart) {
      prefs = std::make_unique<SqlitePreferences>(file);
      ASSERT_EQ(prefs->unwritable(), platform::PrefsUnwritable::diskFull);
    }
    QStringList told;
    Preferences::setWriteHeldListener([&](const QString& key, platform::PrefsUnwritable) { told << key; });
    Preferences::setWriteFailureListener([&](const QString& key, bool) { told << key; });
    for (const Write& w : writes) {
      if (w.value) prefs->setValue(QString::fromLatin1(w.key), *w.value);
      else prefs->remove(QString::fromLatin1(w.key));
    }
    Preferences::setWriteHeldListener({});
    Preferences::setWriteFailureListener({});
    EXPECT_EQ(told.join(QStringLiteral(", ")).toStdString(), personsKeys.join(QStringLiteral(", ")).toStdString());
    prefs.reset();
    disk.unfill();
  }
}

// The notice at start never says everything was kept when the file and its copy are gone, and
// names only what is gone: the playlists, the account and the branding come back from the
// backend, stamps and derived records are worked out again.
TEST(PrefsRecoveryNotice, NamesWhatALostStoreAndCopyCost) {
  struct Case {
    const char* what;
    bool keepCopy;
    bool keepLedger;
    bool userSetting;  // a setting the user chose (the subtitle size)
    QString expected;
  };
  const std::vector<Case> cases = {
      {"copy kept", true, true, true, kEn._s("prefsRecovered")},
      {"copy lost", false, true, true,
       "Your settings file and its saved copy could not be read. Lost: favourites, watch history, settings."},
      {"copy lost, no setting chosen", false, true, false,
       "Your settings file and its saved copy could not be read. Lost: favourites, watch history."},
      {"copy and ledger lost", false, false, true, kEn._s("prefsLostUnknown")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QTemporaryDir dir;
    const QString path = dir.filePath("preferences.db");
    {
      SqlitePreferences prefs(path, Preferences::guardedKeys());
      ASSERT_TRUE(prefs.setString("favorites", "[\"http://tv/1\"]"));
      ASSERT_TRUE(prefs.setString("continue_watching", "[]"));
      ASSERT_TRUE(prefs.setString("recently_watched_live", "[]"));
      if (c.userSetting) {
        ASSERT_TRUE(prefs.setInt("sub_size", 2));
      }
      // What a start against the backend writes (kept from a real run's store).
      ASSERT_TRUE(prefs.setString("tovra_playlists_v1", R"({"v":1,"playlists":[{"id":"demo-xtream"}]})"));
      ASSERT_TRUE(prefs.setString("tovra_active_playlist_v1", "demo-xtream"));
      ASSERT_TRUE(prefs.setString("tovra_persisted_auth_v1", R"({"status":"active"})"));
      ASSERT_TRUE(prefs.setString("playlist_config", R"({"type":"xtream"})"));
      ASSERT_TRUE(prefs.setString("brand_store_name", "Aurora TV"));
      ASSERT_TRUE(prefs.setString("catchup_avail_v1", "4b5cc6f835f9:62"));
      ASSERT_TRUE(prefs.setInt("home_last_updated", 1797442361313));
      ASSERT_TRUE(prefs.setInt("tovra_playlists_checked_at_ms", 1797442360669));
    }
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(file.write(QByteArray(8192, '\x5a')), 8192);
    file.close();
    if (!c.keepCopy) QFile::remove(path + ".bak");
    if (!c.keepLedger) QFile::remove(path + ".ledger");
    SqlitePreferences prefs(path, Preferences::guardedKeys());
    ASSERT_TRUE(prefs.recovery().has_value());
    const QString notice = prefsRecoveryNotice(*prefs.recovery(), kEn);
    EXPECT_EQ(notice, c.expected);
  }
}


// A store that cannot be written is told in the user's language, and which of the two it is.
TEST(PrefsUnwritableNotice, SaysWhyInEveryLanguage) {
  using platform::PrefsUnwritable;
  const QString fullEn = prefsUnwritableNotice(PrefsUnwritable::diskFull, kEn);
  const QString readOnlyEn = prefsUnwritableNotice(PrefsUnwritable::readOnly, kEn);
  EXPECT_TRUE(fullEn.startsWith("The device’s storage is full")) << fullEn.toStdString();
  EXPECT_TRUE(readOnlyEn.contains("will not be kept")) << readOnlyEn.toStdString();
  for (const QString& code : AppLocalizations::supportedLanguageCodes()) {
    SCOPED_TRACE(code.toStdString());
    const AppLocalizations s = AppLocalizations::forLanguageCode(code);
    const QString full = prefsUnwritableNotice(PrefsUnwritable::diskFull, s);
    const QString readOnly = prefsUnwritableNotice(PrefsUnwritable::readOnly, s);
    EXPECT_FALSE(full.isEmpty());
    EXPECT_NE(full, readOnly);
    if (code != QLatin1String("en")) {
      EXPECT_NE(full, fullEn);
      EXPECT_NE(readOnly, readOnlyEn);
    }
  }
  // A kept store on a full disk says the disk is full.
  test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) return;
  {
    SqlitePreferences prefs(disk.path() + "/preferences.db");
    ASSERT_TRUE(prefs.setString("favorites", "[\"http://tv/1\"]"));
  }
  ASSERT_TRUE(disk.fill());
  SqlitePreferences prefs(disk.path() + "/preferences.db");
  ASSERT_TRUE(prefs.unwritable().has_value());
  EXPECT_EQ(prefsUnwritableNotice(*prefs.unwritable(), kEn), fullEn);
}

}  // namespace
}  // namespace ombrix
