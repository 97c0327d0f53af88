#pragma once
// A real small file system for full-disk cases: a tmpfs of the given size mounted on a fresh
// temporary directory (root only; ok() is false elsewhere and the test skips).
#include <QProcess>
#include <QStorageInfo>
#include <QString>
#include <QTemporaryDir>

namespace ombrix::test {

class SmallVolume {
public:
  explicit SmallVolume(qint64 bytes) {
    if (!_dir.isValid()) return;
    const int rc = QProcess::execute(QStringLiteral("mount"),
                                     {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                      QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"), _dir.path()});
    _mounted = rc == 0;
  }
  ~SmallVolume() {
    if (_mounted) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), _dir.path()});
  }
  SmallVolume(const SmallVolume&) = delete;
  SmallVolume& operator=(const SmallVolume&) = delete;

  bool ok() const { return _mounted; }
  QString path() const { return _dir.path(); }
  qint64 freeBytes() const { return QStorageInfo(_dir.path()).bytesAvailable(); }

private:
  QTemporaryDir _dir;
  bool _mounted = false;
};

}  // namespace ombrix::test
