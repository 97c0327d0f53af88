// What the user is told about the preferences store: a write a full disk refused (on any
// thread, once per burst) and what a store lost with its copy cost.
#include "main/prefs_notices.h"

#include "platform/preferences.h"
#include "support/full_disk.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <memory>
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

// The notice at start never says everything was kept when the file and its copy are gone.
TEST(PrefsRecoveryNotice, NamesWhatALostStoreAndCopyCost) {
  struct Case {
    const char* what;
    bool keepCopy;
    bool keepLedger;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"copy kept", true, true, kEn._s("prefsRecovered")},
      {"copy lost", false, true,
       "Your settings file and its saved copy could not be read. Lost: favourites, watch history, settings."},
      {"copy and ledger lost", false, false, kEn._s("prefsLostUnknown")},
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
      ASSERT_TRUE(prefs.setInt("sub_size", 2));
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

}  // namespace
}  // namespace ombrix
