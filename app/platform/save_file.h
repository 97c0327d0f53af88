#pragma once
// Replacing a file whole with QSaveFile. Its commit() does not notice a write that failed
// while the last buffered bytes went out (a full disk): it would put an empty or cut file in
// place of the old one and report success. These flush first and keep the old file then.
#include <QByteArray>
#include <QSaveFile>
#include <QString>
#include <optional>

namespace ombrix::platform {

// Commits `file` only when every byte written reached it; otherwise the old file stays.
inline bool commitWhole(QSaveFile& file) {
  if (!file.flush() || file.error() != QFileDevice::NoError) {
    file.cancelWriting();
    file.commit();  // drops the temporary file
    return false;
  }
  return file.commit();
}

// Writes `bytes` as the whole new content of `path` (see commitWhole).
inline bool saveWhole(const QString& path, const QByteArray& bytes,
                      std::optional<QFileDevice::Permissions> permissions = std::nullopt) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  if (permissions) file.setPermissions(*permissions);
  if (file.write(bytes) != bytes.size()) {
    file.cancelWriting();
    file.commit();
    return false;
  }
  return commitWhole(file);
}

}  // namespace ombrix::platform
