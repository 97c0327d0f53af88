/*
 * Settles on one data directory: noBackupDir returns the cached path, else a stored preference
 * that passes both checks, else the platform default, which it creates and stores. isOwnDataPath
 * resolves the candidate and the roots in the same way, so that links cannot make equal places
 * look different. resetForTests forgets the cached path but not the stored preference.
 */
#include "utils/app_paths.h"

#include "platform/app_dirs.h"
#include "platform/preferences.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <optional>

namespace ombrix {
namespace {

std::optional<QString>& settledNoBackup() {
  static std::optional<QString> path;
  return path;
}

// The real path of a directory, or of its nearest existing ancestor with the rest appended,
// so a stored path cannot leave our directories through a symbolic link or "..".
QString resolvedPath(const QString& path) {
  QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  QString existing = clean;
  QString rest;
  while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
    const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0) return clean;
    // With only "/data/app" present, "/data/app/x/y" moves "/y" and then "/x" into rest, which
    // ends as "/x/y".
    rest.prepend(existing.mid(slash));
    existing.truncate(slash);
  }
  const QString canonical = QFileInfo(existing).canonicalFilePath();
  return (canonical.isEmpty() ? existing : canonical) + rest;
}

QStringList ownRoots() {
  QStringList roots;
  for (const QString& dir : {platform::AppDirs::noBackup(), platform::AppDirs::appSupport(),
                             platform::AppDirs::documents()}) {
    roots << resolvedPath(dir);
  }
  for (auto loc : {QStandardPaths::AppDataLocation, QStandardPaths::AppLocalDataLocation}) {
    const QString dir = QStandardPaths::writableLocation(loc);
    if (!dir.isEmpty()) roots << resolvedPath(dir);
  }
  return roots;
}

// Creates a missing directory, so a true answer also means that it now exists.
bool dirUsable(const QString& path) {
  const QFileInfo info(path);
  if (info.exists()) return info.isDir() && info.isWritable();
  return QDir().mkpath(path);
}

}  // namespace

bool AppPaths::isOwnDataPath(const QString& path) {
  if (path.trimmed().isEmpty() || QDir::isRelativePath(path)) return false;
  const QString candidate = resolvedPath(path);
  for (const QString& root : ownRoots()) {
    if (root.isEmpty()) continue;
    // The added slash keeps "/data/app2" from counting as inside "/data/app".
    if (candidate == root || candidate.startsWith(root + QLatin1Char('/'))) return true;
  }
  return false;
}

platform::Task<QString> AppPaths::noBackupDir() {
  if (settledNoBackup()) co_return *settledNoBackup();
  auto& prefs = platform::Preferences::instance();
  std::optional<QString> stored;
  // A preference that cannot be read is treated as none stored.
  try {
    stored = prefs.getString(QString::fromLatin1(kPrefKey));
  } catch (...) {
    stored.reset();
  }
  // The order matters: dirUsable may create the path, so it runs only after the path is known to
  // be our own.
  if (stored && !stored->isEmpty() && isOwnDataPath(*stored) && dirUsable(*stored)) {
    QString path = QDir::cleanPath(*stored);
    settledNoBackup() = path;
    co_return path;
  }
  QString path = QDir::cleanPath(platform::AppDirs::noBackup());
  QDir().mkpath(path);
  settledNoBackup() = path;
  try {
    prefs.setString(QString::fromLatin1(kPrefKey), path);
  } catch (...) {
    // Storing is a convenience; the path is settled for this process either way.
  }
  co_return path;
}

void AppPaths::resetForTests() { settledNoBackup().reset(); }

}  // namespace ombrix
