#pragma once
// Recognises a fresh installation by a marker file beside the preferences (in the
// configuration directory, which backups keep with them). Preferences found without the
// marker came from an earlier installation: their watch history, VOD positions, cloud-sync
// progress and the catalogue clear latch are cleared once. Older versions kept the marker in
// the no-backup directory; one found there still counts (and is copied to its new place), so
// an update resets nothing. Also deletes the catalogue database older versions kept in the documents
// directory. Runs first in the start-up, before anything reads those keys; never throws.
#include <QString>

#include "platform/async.h"

namespace ombrix {
namespace platform {
class Preferences;
}

class InstallGuard {
public:
  static inline const QString kMarkerName = QStringLiteral(".tovra_install_marker");

  struct Paths {
    QString noBackupDir;
    QString documentsDir;
    QString markerDir;  // where the marker is kept; empty: the no-backup directory
  };
  // The process-wide services and directories.
  static platform::Task<void> onStartup();
  static platform::Task<void> onStartup(Paths paths, platform::Preferences& prefs);

  static void cleanupLegacyDocsDb(const QString& documentsDir);
  // True when this run was a fresh install (the marker was written now).
  static platform::Task<bool> resetWatchHistoryOnFreshInstall(Paths paths, platform::Preferences& prefs);
};

}  // namespace ombrix
