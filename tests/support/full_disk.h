#pragma once
// A real full disk: a small tmpfs mounted on a fresh directory (root only; ok() is false
// elsewhere and the test skips), and a filler file that takes every free byte until unfilled,
// or the same volume made read-only (and writable again).
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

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
  void unfill() { QFile::remove(filler()); }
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
