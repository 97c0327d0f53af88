#pragma once
// A real full disk: a small tmpfs mounted on a fresh directory (root only; ok() is false
// elsewhere and the test skips), and a filler file that takes every free byte until unfilled.
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace ombrix::test {

class FullDisk {
public:
  explicit FullDisk(qint64 bytes) {
    if (!_dir.isValid()) return;
    _mounted = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                           QStringLiteral("size=%1").arg(bytes), QStringLiteral("tmpfs"),
                                                           _dir.path()}) == 0;
  }
  ~FullDisk() {
    if (_mounted) QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), _dir.path()});
  }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  bool ok() const { return _mounted; }
  QString path() const { return _dir.path(); }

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

private:
  QString filler() const { return _dir.path() + QStringLiteral("/filler"); }
  QTemporaryDir _dir;
  bool _mounted = false;
};

}  // namespace ombrix::test
