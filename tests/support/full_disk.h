#pragma once
// A real full disk: a small tmpfs mounted on a fresh directory (root only; ok() is false
// elsewhere and the test skips), and a filler file that takes every free byte until unfilled,
// or the same volume made read-only (and writable again). An ext4 image mounted through a loop
// device stands in where a folder must cost space (tmpfs makes one on a full disk; ext4 does
// not); it has no blocks kept back for root, so root meets the same full disk.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStorageInfo>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>

namespace ombrix::test {

class FullDisk {
public:
  explicit FullDisk(qint64 bytes) : _path(_dir.path()) {
    if (_dir.isValid()) mount(bytes);
  }
  // Mounted on `at` (made when missing), e.g. a store directory inside the application's own.
  FullDisk(qint64 bytes, const QString& at) : _path(at) {
    if (QDir().mkpath(at)) mount(bytes);
  }
  enum class Ext4 { image };
  FullDisk(qint64 bytes, Ext4) : _path(_dir.filePath(QStringLiteral("mnt"))) {
    if (!_dir.isValid() || !QDir().mkpath(_path)) return;
    const QString image = _dir.filePath(QStringLiteral("ext4.img"));
    QFile file(image);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(bytes)) return;
    file.close();
    if (QProcess::execute(QStringLiteral("mkfs.ext4"), {QStringLiteral("-q"), QStringLiteral("-F"), QStringLiteral("-m"),
                                                        QStringLiteral("0"), image}) != 0) {
      return;
    }
    _mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("loop"), image, _path}) == 0;
  }
  ~FullDisk() {
    if (_mounted) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), _path});
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool ok() const { return _mounted; }
  QString path() const { return _path; }

  // Writes until the disk refuses a byte more; true when it did.
  bool fill() {
    QFile file(filler());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return false;
    const QByteArray block(4096, 'x');
    while (file.write(block) == block.size()) {
    }
    while (file.write("x", 1) == 1) {
    }
    return true;
  }
  // Writes until about `bytes` stay free (a page either way); true when they do.
  bool leaveFree(qint64 bytes) {
    const qint64 over = QStorageInfo(_path).bytesAvailable() - bytes;
    if (over < 0) return false;
    QFile file(filler());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) return false;
    const QByteArray block(4096, 'x');
    for (qint64 left = over; left > 0; left -= block.size()) {
      if (file.write(block.constData(), std::min<qint64>(left, block.size())) <= 0) return false;
    }
    return std::abs(QStorageInfo(_path).bytesAvailable() - bytes) <= 2 * block.size();
  }
  void unfill() { QFile::remove(filler()); }
  // A tmpfs made larger (or smaller) in place; true when it is.
  bool resize(qint64 bytes) {
    return QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,size=%1").arg(bytes), _path}) == 0;
  }
  // Remounts the volume read-only (a chmod does not stop root); true when it is.
  bool makeReadOnly() {
    return QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,ro"), _path}) == 0;
  }
  // And writable again.
  bool makeWritable() {
    return QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-o"), QStringLiteral("remount,rw"), _path}) == 0;
  }

private:
  void mount(qint64 bytes) {
    _mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                           QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"),
                                                           _path}) == 0;
  }
  QString filler() const { return _path + QStringLiteral("/filler"); }
  QTemporaryDir _dir;
  QString _path;
  bool _mounted = false;
};

}  // namespace ombrix::test
