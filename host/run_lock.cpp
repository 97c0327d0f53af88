#include "run_lock.h"

#include "host_platform.h"

#include <QByteArrayList>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QStringList>
#include <QSysInfo>
#include <optional>

#ifdef _WIN32
#include <QLockFile>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace ombrix::host {
namespace {

// More than any holder's lines; the rest of a larger file is garbage anyway.
constexpr qint64 kMaxLockBytes = 4096;

// What a lock file says of its holder: Qt's lines, then (ours only) its process namespace and
// its start time since boot, which tell a reused process id from the holder.
struct LockHolder {
  qint64 pid = 0;
  QString program;
  QString host;
  QByteArray machineId;
  QByteArray bootId;
  QByteArray pidNamespace;
  QByteArray startTime;
};

std::optional<LockHolder> readHolder(const QByteArray& contents) {
  const QByteArrayList lines = contents.split('\n');
  // The pid, program and host lines, each ended.
  if (lines.size() < 4) return std::nullopt;
  LockHolder h;
  bool ok = false;
  h.pid = lines[0].toLongLong(&ok);
  if (!ok || h.pid <= 0) return std::nullopt;
  h.program = QString::fromUtf8(lines[1]);
  h.host = QString::fromUtf8(lines[2]);
  const auto line = [&lines](qsizetype i) { return i + 1 < lines.size() ? lines[i] : QByteArray(); };
  h.machineId = line(3);
  h.bootId = line(4);
  h.pidNamespace = line(5);
  h.startTime = line(6);
  return h;
}

#ifndef _WIN32
QByteArray readSmallFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.read(kMaxLockBytes).trimmed();
}

// This process namespace, e.g. "pid:[4026531836]": a container has its own.
QByteArray pidNamespaceOf(const QString& pid) {
  char target[64] = {};
  const ssize_t n = ::readlink(QFile::encodeName(QStringLiteral("/proc/%1/ns/pid").arg(pid)).constData(), target,
                               sizeof(target) - 1);
  return n > 0 ? QByteArray(target, qsizetype(n)) : QByteArray();
}

// When the process started, in clock ticks since boot (the 22nd field of its stat line).
QByteArray startTimeOf(const QString& pid) {
  const QByteArray stat = readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid));
  // The program name may hold spaces and parentheses; the fields after its last ')' do not.
  const qsizetype end = stat.lastIndexOf(')');
  if (end < 0) return {};
  const QByteArrayList fields = stat.mid(end + 2).split(' ');
  return fields.size() > 19 ? fields[19] : QByteArray();
}

QString ownProgramName() { return QFileInfo(QCoreApplication::applicationFilePath()).fileName(); }

QByteArray ownLines() {
  const qint64 pid = QCoreApplication::applicationPid();
  QByteArray out = QByteArray::number(pid) + '\n' + ownProgramName().toUtf8() + '\n' +
                   QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n' +
                   QSysInfo::bootUniqueId() + '\n';
  out += pidNamespaceOf(QStringLiteral("self")) + '\n' + startTimeOf(QStringLiteral("self")) + '\n';
  return out;
}
#endif

enum class Verdict { ended, liveHere, elsewhere };

// kernelSees: this machine's kernel holds locks on the file and nobody held this one.
Verdict judge(const std::optional<LockHolder>& holder, bool kernelSees) {
  // Unreadable: no player wrote it whole, or it is not a lock at all.
  if (!holder) return Verdict::ended;
  const LockHolder& h = *holder;
  const QByteArray bootId = QSysInfo::bootUniqueId();
  const bool sameBoot = !h.bootId.isEmpty() && h.bootId == bootId;
  // Every process on this running kernel, in any container, would hold it while it runs.
  if (kernelSees && sameBoot) return Verdict::ended;
  // The machine id is what tells machines apart (host names repeat); only where neither side
  // has one, the name.
  const QByteArray machineId = QSysInfo::machineUniqueId();
  const bool thisMachine =
      !h.machineId.isEmpty() || !machineId.isEmpty()
          ? h.machineId == machineId
          : h.host.isEmpty() || h.host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0 ||
                h.host.compare(qEnvironmentVariable("COMPUTERNAME"), Qt::CaseInsensitive) == 0;
  if (!thisMachine) return Verdict::elsewhere;
  // This machine before it last started: every process of that boot has ended.
  if (!h.bootId.isEmpty() && !bootId.isEmpty() && !sameBoot) return Verdict::ended;
#ifndef _WIN32
  // Another container's process ids mean nothing here.
  if (!h.pidNamespace.isEmpty() && h.pidNamespace != pidNamespaceOf(QStringLiteral("self"))) return Verdict::elsewhere;
#endif
  if (!processRuns(h.pid, h.program)) return Verdict::ended;
#ifndef _WIN32
  // The id was given to another run of the program since.
  if (!h.startTime.isEmpty() && h.startTime != startTimeOf(QString::number(h.pid))) return Verdict::ended;
#endif
  return Verdict::liveHere;
}

QString describe(const std::optional<LockHolder>& holder) {
  if (!holder) return QStringLiteral("unreadable");
  return QStringLiteral("process %1 (%2) on %3").arg(holder->pid).arg(holder->program, holder->host);
}

QString heldNote(const std::optional<LockHolder>& holder, Verdict verdict) {
  if (verdict == Verdict::elsewhere) {
    return QStringLiteral("held by the player on another machine or in another container, %1; "
                          "if it no longer runs there, delete this file")
        .arg(describe(holder));
  }
  return QStringLiteral("held by a running player, %1").arg(describe(holder));
}

QString folderOf(const QString& path) { return QFileInfo(path).absolutePath(); }

QString cannotWrite(const QString& dir) {
  const QStorageInfo volume(dir);
  if (volume.isValid() && volume.isReadOnly()) return QStringLiteral("the folder cannot be written");
  if (!QFileInfo(dir).isDir()) return QStringLiteral("the folder cannot be made");
  return QStringLiteral("the lock file cannot be written (%1 bytes free)").arg(volume.bytesAvailable());
}

}  // namespace

#ifndef _WIN32

struct RunLock::Impl {
  QString path;
  int fd = -1;
  bool writable = false;
  bool unsure = false;
  QString note;

  // The path still names the file that was opened (a holder ending removes it).
  bool stillThere() const {
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::stat(QFile::encodeName(path).constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
  }
  QByteArray contents() const {
    QByteArray out(kMaxLockBytes, Qt::Uninitialized);
    qint64 got = 0;
    while (got < out.size()) {
      const ssize_t n = ::pread(fd, out.data() + got, size_t(out.size() - got), off_t(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += n;
    }
    out.truncate(got);
    return out;
  }
  bool writeOwn() const {
    const QByteArray lines = ownLines();
    if (::ftruncate(fd, 0) != 0) return false;
    qint64 done = 0;
    while (done < lines.size()) {
      const ssize_t n = ::pwrite(fd, lines.constData() + done, size_t(lines.size() - done), off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      done += n;
    }
    return true;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

RunLock::RunLock(QString path) : _d(std::make_unique<Impl>()) { _d->path = std::move(path); }

RunLock::~RunLock() {
  // Removed while still locked: a start that opened it meanwhile sees it gone and opens anew.
  if (_d->fd >= 0 && _d->writable && _d->stillThere()) ::unlink(QFile::encodeName(_d->path).constData());
  _d->close();
}

RunLock::State RunLock::tryTake() {
  Impl& d = *_d;
  d.close();
  d.note.clear();
  d.unsure = false;
  const QByteArray native = QFile::encodeName(d.path);
  // Each retry follows a holder that ended and removed the file between the open and the lock.
  for (int attempt = 0; attempt < 16; ++attempt) {
    d.fd = ::open(native.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    d.writable = d.fd >= 0;
    // A read-only folder still shows a holder's lock, and the lock can still be held.
    if (d.fd < 0) d.fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (d.fd < 0) {
      d.note = cannotWrite(folderOf(d.path));
      return State::unusable;
    }
    bool kernelSees = true;
    if (::flock(d.fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        d.note = QStringLiteral("held by a running player, %1").arg(describe(readHolder(d.contents())));
        d.close();
        return State::heldByOther;
      }
      if (error == EINTR) {
        d.close();
        continue;
      }
      // A file system without locks (ENOLCK, EOPNOTSUPP): the lines alone tell.
      kernelSees = false;
    }
    if (!d.stillThere()) {
      d.close();
      continue;
    }
    const QByteArray contents = d.contents();
    const std::optional<LockHolder> holder = readHolder(contents);
    const Verdict verdict = judge(holder, kernelSees);
    if (verdict != Verdict::ended) {
      d.close();
      d.note = heldNote(holder, verdict);
      return State::heldByOther;
    }
    d.unsure = !kernelSees;
    const QString before = holder ? QStringLiteral("an ended run, %1").arg(describe(holder))
                                  : QStringLiteral("a lock whose lines name no player");
    if (!d.writable) {
      d.note = contents.isEmpty() ? cannotWrite(folderOf(d.path))
                                  : QStringLiteral("%1 is kept as it is: %2").arg(before, cannotWrite(folderOf(d.path)));
    } else {
      QStringList notes;
      if (!contents.isEmpty()) notes << QStringLiteral("taken over from %1").arg(before);
      if (!d.writeOwn()) notes << cannotWrite(folderOf(d.path));
      d.note = notes.join(QStringLiteral("; "));
    }
    return State::taken;
  }
  d.note = QStringLiteral("the lock file keeps being replaced");
  return State::heldByOther;
}

#else

struct RunLock::Impl {
  explicit Impl(const QString& path) : lock(path), path(path) {}
  QLockFile lock;
  QString path;
  QString note;
};

RunLock::RunLock(QString path) : _d(std::make_unique<Impl>(path)) {}

RunLock::~RunLock() = default;

RunLock::State RunLock::tryTake() {
  Impl& d = *_d;
  d.note.clear();
  // Held for the whole run; a killed run's lock is recognised by its holder, not its age.
  d.lock.setStaleLockTime(0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (d.lock.tryLock(0)) return State::taken;
    if (d.lock.error() != QLockFile::LockFailedError) {
      d.note = cannotWrite(folderOf(d.path));
      return State::unusable;
    }
    QFile file(d.path);
    const std::optional<LockHolder> holder =
        file.open(QIODevice::ReadOnly) ? readHolder(file.read(kMaxLockBytes)) : std::nullopt;
    file.close();
    const Verdict verdict = judge(holder, false);
    if (verdict != Verdict::ended) {
      d.note = heldNote(holder, verdict);
      return State::heldByOther;
    }
    // A holder has the file open against removal: one that goes was nobody's. One that stays
    // is a holder still writing its lines, or a folder that cannot be written.
    QFile::remove(d.path);
  }
  const QStorageInfo volume(folderOf(d.path));
  if (!QFileInfo(folderOf(d.path)).isWritable() || (volume.isValid() && volume.isReadOnly())) {
    d.note = QStringLiteral("a lock left by an ended run cannot be removed");
    return State::unusable;
  }
  d.note = QStringLiteral("held by a player that is starting");
  return State::heldByOther;
}

#endif

QString RunLock::note() const { return _d->note; }

bool RunLock::unsure() const {
#ifndef _WIN32
  return _d->unsure;
#else
  return false;
#endif
}

}  // namespace ombrix::host
