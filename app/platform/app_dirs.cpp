#include "platform/app_dirs.h"
#include "platform/log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QtDebug>

#include <mutex>

namespace ombrix::platform {
namespace {

enum class Kind { Documents, Temporary, Support, NoBackup, Config };

std::mutex gMutex;
QString gRoot;  // test override; empty = platform locations

QString testName(Kind kind) {
  switch (kind) {
    case Kind::Documents: return QStringLiteral("documents");
    case Kind::Temporary: return QStringLiteral("temporary");
    case Kind::Support: return QStringLiteral("support");
    case Kind::NoBackup: return QStringLiteral("nobackup");
    case Kind::Config: return QStringLiteral("config");
  }
  return {};
}

QString location(QStandardPaths::StandardLocation loc) {
  QString path = QStandardPaths::writableLocation(loc);
  if (path.isEmpty()) {
    // No usable home: stay private to the user rather than fall back to a shared place.
    path = QDir::homePath() + QStringLiteral("/.ombrix");
  }
  return path;
}

QString platformPath(Kind kind) {
  switch (kind) {
    case Kind::Documents: return location(QStandardPaths::AppDataLocation) + QStringLiteral("/documents");
    // The user's cache location rather than /tmp: no other user can see or pre-create it.
    case Kind::Temporary: return location(QStandardPaths::CacheLocation) + QStringLiteral("/tmp");
    case Kind::Support: return location(QStandardPaths::AppDataLocation) + QStringLiteral("/support");
    case Kind::NoBackup: return location(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/nobackup");
    case Kind::Config: return location(QStandardPaths::AppConfigLocation);
  }
  return {};
}

constexpr QFileDevice::Permissions kPrivateDir =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// Backup tools that follow the Cache Directory Tagging convention skip a folder holding
// this file; the catalogue and guides can be rebuilt from the provider at any time.
void writeCacheDirTag(const QString& dir) {
  const QString tag = dir + QStringLiteral("/CACHEDIR.TAG");
  if (QFileInfo::exists(tag)) return;
  QFile f(tag);
  if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
    f.write("Signature: 8a477f597d28d172789f06886806bc55\n"
            "# Rebuildable data of Ombrix Player; excluded from backups.\n");
  }
}

QString ensure(Kind kind) {
  QString path;
  {
    std::lock_guard lock(gMutex);
    path = gRoot.isEmpty() ? platformPath(kind) : gRoot + QLatin1Char('/') + testName(kind);
  }
  path = QDir::cleanPath(path);
  const QFileInfo info(path);
  if (!info.isDir() || (info.permissions() & ~(kPrivateDir | QFileDevice::ReadUser | QFileDevice::WriteUser |
                                               QFileDevice::ExeUser)) != 0) {
    if (!QDir().mkpath(path)) {
      logLine("AppDirs", QStringLiteral("cannot create an application directory"), LogLevel::Warning);
      return path;
    }
    // Tighten an existing folder too: a loose mode from an older run must not stay.
    QFile::setPermissions(path, kPrivateDir);
  }
  if (kind == Kind::NoBackup) writeCacheDirTag(path);
  return path;
}

}  // namespace

QString AppDirs::documents() { return ensure(Kind::Documents); }
QString AppDirs::temporary() { return ensure(Kind::Temporary); }
QString AppDirs::appSupport() { return ensure(Kind::Support); }
QString AppDirs::noBackup() { return ensure(Kind::NoBackup); }
QString AppDirs::config() { return ensure(Kind::Config); }

void AppDirs::setRootForTests(const QString& root) {
  std::lock_guard lock(gMutex);
  gRoot = root;
}

}  // namespace ombrix::platform
