/*
 * Tells a fresh install from an ordinary start by a marker file, and on a fresh install clears the
 * watch history, playback positions and leftover sync state. At startup a catalog.db in the
 * documents directory is removed first; the reset then runs with its exceptions swallowed, so they
 * do not stop the start.
 */
#include "services/catalog/install_guard.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/app_dirs.h"
#include "platform/preferences.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/cloudsync/cloudsync_store.h"
#include "services/storage/storage_service.h"

namespace ombrix {

namespace {
// Finding any one of these preferences is enough to have the sync store reset.
const char* const kFreshInstallSyncKeys[] = {"cloudsync_since",          "cloudsync_queue_v1",      "cloudsync_hist_ts_v1",
                                             "cloudsync_seed_pending",    "cloudsync_adopted_pending",
                                             "cloudsync_pair_starts",     "cloudsync_rejected_gid",
                                             "cloudsync_hist_cutoff_v1",  "tovra_cw_wire_v1"};
}  // namespace

platform::Task<void> InstallGuard::onStartup() {
  Paths paths{platform::AppDirs::noBackup(), platform::AppDirs::documents(), platform::AppDirs::config()};
  platform::Task<void> run = onStartup(paths, platform::Preferences::instance());
  co_await run;
}

platform::Task<void> InstallGuard::onStartup(Paths paths, platform::Preferences& prefs) {
  cleanupLegacyDocsDb(paths.documentsDir);
  try {
    platform::Task<bool> reset = resetWatchHistoryOnFreshInstall(paths, prefs);
    const bool fresh = co_await reset;
    Q_UNUSED(fresh);
  } catch (...) {
  }
}

void InstallGuard::cleanupLegacyDocsDb(const QString& documentsDir) {
  const QString path = QDir(documentsDir).filePath(QStringLiteral("catalog.db"));
  const QFileInfo info(path);
  // exists() is false for a dangling link, hence the second test; removing a link leaves its
  // target alone.
  if (info.exists() || info.isSymLink()) QFile::remove(path);
}

namespace {

bool installMarkerAt(const QString& path) {
  const QFileInfo info(path);
  return info.exists() || info.isSymLink();
}

bool writeInstallMarker(const QString& dir, const QString& path) {
  if (!QDir().mkpath(dir)) return false;
  QFile file(path);
  // NewOnly fails if the file already exists. The file stays empty, since its presence is the
  // whole message.
  return file.open(QIODevice::WriteOnly | QIODevice::NewOnly);
}

}  // namespace

platform::Task<bool> InstallGuard::resetWatchHistoryOnFreshInstall(Paths paths, platform::Preferences& prefs) {
  // With no marker directory given, both checks below look at the same path.
  const QString markerDir = paths.markerDir.isEmpty() ? paths.noBackupDir : paths.markerDir;
  const QString marker = markerDir + QLatin1Char('/') + kMarkerName;
  if (installMarkerAt(marker)) co_return false;
  // The marker of an older version, in the no-backup directory: not a fresh install. It moves
  // beside the preferences, where a backup keeps it.
  if (installMarkerAt(paths.noBackupDir + QLatin1Char('/') + kMarkerName)) {
    // The result can be ignored: the old marker stays, so a failed write is tried again at the
    // next start.
    writeInstallMarker(markerDir, marker);
    co_return false;
  }
  // The marker first: a reset that stops half-way is not repeated at the next start.
  if (!writeInstallMarker(markerDir, marker)) co_return false;
  co_await StorageService::instance().clearRecentlyWatched();
  co_await StorageService::instance().clearAllVodPositions();
  // Caught here so that a failing sync reset does not keep the preference below from being
  // removed.
  try {
    bool any = false;
    for (const char* key : kFreshInstallSyncKeys) any = any || prefs.contains(QString::fromLatin1(key));
    if (any) CloudSyncStore::resetAfterFreshInstall(prefs);
  } catch (...) {
  }
  prefs.remove(CatalogClearLatch::kPrefKey);
  co_return true;
}

}  // namespace ombrix
