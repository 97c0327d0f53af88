// The playlists refresh scheduler on the fake clock, and the fresh-install reset over real
// files and a real preferences store.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "platform/fake_clock.h"
#include "services/catalog/install_guard.h"
#include "services/playlists/playlists_refresh_scheduler.h"
#include "services/storage/storage_service.h"

namespace ombrix::lifecycle_test {
namespace {

QCoro::Task<void> schedulerTestRefresh(int* runs) {
  ++*runs;
  co_return;
}

struct SchedulerRig {
  platform::FakeClock clock;
  int runs = 0;
  int asked = 0;
  std::function<bool(int)> allow = [](int) { return true; };
  qint64 lastCheck = 0;
  std::unique_ptr<PlaylistsRefreshScheduler> scheduler;

  SchedulerRig() {
    PlaylistsRefreshScheduler::Hooks hooks;
    hooks.refresh = [this] { return schedulerTestRefresh(&runs); };
    hooks.canRun = [this] { return allow(++asked); };
    hooks.lastCheckMs = [this] { return lastCheck; };
    hooks.clock = [this] { return clock.nowMs(); };
    scheduler = std::make_unique<PlaylistsRefreshScheduler>(std::move(hooks));
  }
  void advance(qint64 ms) {
    clock.advance(ms);
    QCoreApplication::processEvents();
  }
};

TEST(PlaylistsRefreshScheduler, StartRunsOnceAfter3Seconds) {
  SchedulerRig rig;
  rig.scheduler->scheduleStart();
  rig.advance(2999);
  EXPECT_EQ(rig.runs, 0);
  rig.advance(1);
  EXPECT_EQ(rig.runs, 1);
  rig.scheduler->scheduleStart();
  rig.advance(10000);
  EXPECT_EQ(rig.runs, 1);
  EXPECT_FALSE(rig.scheduler->isArmed());
}

TEST(PlaylistsRefreshScheduler, ResumeNeedsThirtyMinutesAndOneTimer) {
  SchedulerRig rig;
  rig.lastCheck = rig.clock.nowMs() - PlaylistsRefreshScheduler::kResumeThresholdMs + 1;
  rig.scheduler->scheduleResume();
  EXPECT_FALSE(rig.scheduler->isArmed());
  rig.lastCheck -= 1;
  rig.scheduler->scheduleResume();
  EXPECT_TRUE(rig.scheduler->isArmed());
  rig.scheduler->scheduleResume();
  EXPECT_EQ(rig.clock.pendingTimers(), 1);
  rig.advance(3000);
  EXPECT_EQ(rig.runs, 1);
}

TEST(PlaylistsRefreshScheduler, RetriesThreeTimesWhileItMayNotRun) {
  SchedulerRig rig;
  rig.allow = [](int) { return false; };
  rig.scheduler->scheduleStart();
  rig.advance(3000);
  for (int i = 0; i < 3; ++i) rig.advance(5000);
  EXPECT_EQ(rig.asked, 4);
  EXPECT_EQ(rig.runs, 0);
  EXPECT_FALSE(rig.scheduler->isArmed());

  // A throwing check is "not now"; allowed at the third try the refresh runs.
  SchedulerRig second;
  second.allow = [](int n) {
    if (n == 1) throw std::runtime_error("not ready");
    return n == 3;
  };
  second.scheduler->scheduleStart();
  second.advance(3000);
  second.advance(5000);
  second.advance(5000);
  EXPECT_EQ(second.runs, 1);
  EXPECT_FALSE(second.scheduler->isArmed());
}

TEST(PlaylistsRefreshScheduler, CancelDropsTheArmedRefresh) {
  SchedulerRig rig;
  rig.scheduler->scheduleStart();
  rig.scheduler->cancel();
  rig.advance(10000);
  EXPECT_EQ(rig.runs, 0);
  rig.scheduler->scheduleStart();
  EXPECT_FALSE(rig.scheduler->isArmed());
  rig.scheduler->scheduleResume();
  EXPECT_TRUE(rig.scheduler->isArmed());
}

// The reset clears the watch history of the store the program reads (the process-wide
// preferences), so the test gives it that store and fills it first.
TEST(InstallGuard, FreshInstallClearsOnceAndOldDatabaseAlwaysGoes) {
  QTemporaryDir root;
  const InstallGuard::Paths paths{root.path() + "/nobackup/deeper", root.path() + "/docs"};
  QDir().mkpath(paths.documentsDir);
  auto shared = std::make_shared<platform::SqlitePreferences>(root.path() + "/prefs.db");
  platform::Preferences::setInstanceForTests(shared);
  platform::SqlitePreferences& prefs = *shared;
  StorageService& storage = StorageService::instance();
  const auto watched = [](const char* id) {
    // The record only views its texts: the URL must outlive fromUtf8.
    const std::string url = std::string("http://127.0.0.1:9/live/u/p/") + id + ".ts";
    ChannelUtf8 f;
    f.id = id;
    f.name = "Channel";
    f.streamUrl = url;
    f.type = "live";
    return Channel::fromUtf8(f);
  };
  const auto fillHistory = [&](const char* id) {
    QCoro::waitFor(storage.addRecentlyWatched(watched(id)));
    QCoro::waitFor(storage.setVodPosition(QString::fromLatin1(id), 120000, true));
  };
  fillHistory("7");
  ASSERT_EQ(storage.getRecentlyWatchedLive().size(), 1);
  ASSERT_TRUE(storage.getVodPosition("7"));

  prefs.setString("cloudsync_since", "1");
  prefs.setString("cloudsync_group", "g");
  prefs.setBool(CatalogClearLatch::kPrefKey, true);
  prefs.setString("mac_address", "OB:1");
  auto touchDocsDb = [&] {
    QFile f(paths.documentsDir + "/catalog.db");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  };
  touchDocsDb();
  QCoro::waitFor(InstallGuard::onStartup(paths, prefs));
  EXPECT_TRUE(QFileInfo::exists(paths.noBackupDir + "/.tovra_install_marker"));
  EXPECT_FALSE(QFileInfo::exists(paths.documentsDir + "/catalog.db"));
  EXPECT_TRUE(storage.getRecentlyWatchedLive().isEmpty());
  EXPECT_FALSE(storage.getVodPosition("7"));
  EXPECT_FALSE(prefs.contains("cloudsync_since"));
  EXPECT_TRUE(prefs.contains("cloudsync_group"));
  EXPECT_FALSE(prefs.contains(CatalogClearLatch::kPrefKey));
  EXPECT_TRUE(prefs.contains("mac_address"));

  // Second start: nothing is cleared (history watched since stays), but an old docs
  // database still goes.
  fillHistory("8");
  prefs.setBool(CatalogClearLatch::kPrefKey, true);
  touchDocsDb();
  EXPECT_FALSE(QCoro::waitFor(InstallGuard::resetWatchHistoryOnFreshInstall(paths, prefs)));
  InstallGuard::cleanupLegacyDocsDb(paths.documentsDir);
  EXPECT_EQ(storage.getRecentlyWatchedLive().size(), 1);
  EXPECT_TRUE(storage.getVodPosition("8"));
  EXPECT_TRUE(prefs.contains(CatalogClearLatch::kPrefKey));
  EXPECT_FALSE(QFileInfo::exists(paths.documentsDir + "/catalog.db"));
  QCoro::waitFor(storage.clearRecentlyWatched());
  QCoro::waitFor(storage.clearAllVodPositions());
  platform::Preferences::setInstanceForTests(nullptr);
}

// The marker is kept beside the preferences: an existing user's marker in the no-backup
// directory still counts (and moves), and losing the no-backup directory (a restore from a
// backup that skips folders tagged CACHEDIR.TAG, a cache cleaner) resets nothing.
TEST(InstallGuard, TheMarkerLivesWhereBackupsKeepIt) {
  QTemporaryDir root;
  const InstallGuard::Paths paths{root.path() + "/nobackup", root.path() + "/docs", root.path() + "/config"};
  auto shared = std::make_shared<platform::SqlitePreferences>(root.path() + "/prefs.db");
  platform::Preferences::setInstanceForTests(shared);
  StorageService& storage = StorageService::instance();
  const std::string url = "http://127.0.0.1:9/live/u/p/5.ts";
  ChannelUtf8 f;
  f.id = "5";
  f.name = "Channel";
  f.streamUrl = url;
  f.type = "live";
  QCoro::waitFor(storage.addRecentlyWatched(Channel::fromUtf8(f)));
  ASSERT_EQ(storage.getRecentlyWatchedLive().size(), 1);
  const QString oldMarker = paths.noBackupDir + "/.tovra_install_marker";
  const QString newMarker = paths.markerDir + "/.tovra_install_marker";

  // An update from a version that kept the marker in the no-backup directory.
  QDir().mkpath(paths.noBackupDir);
  { QFile old(oldMarker); ASSERT_TRUE(old.open(QIODevice::WriteOnly)); }
  EXPECT_FALSE(QCoro::waitFor(InstallGuard::resetWatchHistoryOnFreshInstall(paths, *shared)));
  EXPECT_TRUE(QFileInfo::exists(newMarker));
  EXPECT_EQ(storage.getRecentlyWatchedLive().size(), 1);

  // The no-backup directory is gone (restored from a backup that skipped it).
  ASSERT_TRUE(QDir(paths.noBackupDir).removeRecursively());
  EXPECT_FALSE(QCoro::waitFor(InstallGuard::resetWatchHistoryOnFreshInstall(paths, *shared)));
  EXPECT_EQ(storage.getRecentlyWatchedLive().size(), 1);

  // No marker anywhere: a fresh install, reset once.
  ASSERT_TRUE(QFile::remove(newMarker));
  EXPECT_TRUE(QCoro::waitFor(InstallGuard::resetWatchHistoryOnFreshInstall(paths, *shared)));
  EXPECT_TRUE(storage.getRecentlyWatchedLive().isEmpty());
  EXPECT_TRUE(QFileInfo::exists(newMarker));
  EXPECT_FALSE(QFileInfo::exists(oldMarker));
  platform::Preferences::setInstanceForTests(nullptr);
}

}  // namespace
}  // namespace ombrix::lifecycle_test
