#pragma once
// Application directories. All are app-private and created on first use; the temporary
// directory is a private 0700 directory of ours, never bare /tmp.
#include <QString>

namespace ombrix::platform {

class AppDirs {
public:
  static QString documents();     // user documents of the app (response cache files)
  static QString temporary();     // private scratch space (downloads, image caches)
  static QString appSupport();    // app support (branding files, cache records)
  static QString noBackup();      // large local data excluded from backups (catalog.db, guides)
  static QString config();        // configuration (preferences, secrets key, settings.json)

  // Points every directory below one root (tests); an empty root restores the defaults.
  static void setRootForTests(const QString& root);
};

}  // namespace ombrix::platform
