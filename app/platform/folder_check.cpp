#include "platform/folder_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

namespace ombrix::platform {

std::optional<FolderProblem> folderProblem(const QString& path) {
  QString at = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
  for (;;) {
#ifndef Q_OS_WIN
    const QByteArray native = QFile::encodeName(at);
    struct stat st {};
    if (::stat(native.constData(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return FolderProblem{FolderProblem::Kind::notAFolder, QDir::toNativeSeparators(at)};
      if (::access(native.constData(), R_OK | W_OK | X_OK) != 0) {
        const bool readOnly = errno == EROFS;
        return FolderProblem{readOnly ? FolderProblem::Kind::readOnly : FolderProblem::Kind::noAccess,
                             QDir::toNativeSeparators(at)};
      }
      struct statvfs vfs {};
      if (::statvfs(native.constData(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0) {
        return FolderProblem{FolderProblem::Kind::readOnly, QDir::toNativeSeparators(at)};
      }
      // There and ours, or the first folder above one still to be made: that one can be made.
      return std::nullopt;
    }
    // Missing, inside a folder that cannot be entered, or below a file: the folder above tells.
#else
    const QFileInfo info(at);
    if (info.exists()) {
      if (!info.isDir()) return FolderProblem{FolderProblem::Kind::notAFolder, QDir::toNativeSeparators(at)};
      if (!info.isReadable() || !info.isWritable()) {
        return FolderProblem{FolderProblem::Kind::noAccess, QDir::toNativeSeparators(at)};
      }
      return std::nullopt;
    }
#endif
    const QString up = QFileInfo(at).absolutePath();
    if (up == at) return std::nullopt;
    at = up;
  }
}

}  // namespace ombrix::platform
