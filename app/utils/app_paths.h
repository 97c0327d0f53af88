#pragma once
// The directory of large local data (catalogue database, prepared store, stash, guide files,
// install marker), chosen once per process and remembered in "nobackup_dir_v1". A stored
// path is used only when it lies inside the application's own data directories, since
// cache resets delete below it.
#include <QString>

#include "platform/async.h"

namespace ombrix {

class AppPaths {
public:
  static constexpr auto kPrefKey = "nobackup_dir_v1";

  // No trailing separator; callers join names with "/".
  static platform::Task<QString> noBackupDir();

  // Whether a path may serve as the large-data directory (inside our own data directories).
  static bool isOwnDataPath(const QString& path);

  static void resetForTests();
};

}  // namespace ombrix
