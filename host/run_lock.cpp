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
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace ombrix::host {
namespace {

// More than any holder's lines; the rest of a larger file is garbage anyway.
constexpr qint64 kMaxLockBytes = 4096;

using lock_lines::Holder;
using lock_lines::Reach;
using lock_lines::Verdict;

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

// The program file a process runs (its command name where the file cannot be read, as for
// another user's process); empty for one that is gone.
QString programOf(qint64 pid) {
  QString exe = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget();
  const QLatin1String deleted(" (deleted)");
  if (exe.endsWith(deleted)) exe.chop(deleted.size());
  if (!exe.isEmpty()) return QFileInfo(exe).fileName();
  return QString::fromUtf8(readSmallFile(QStringLiteral("/proc/%1/comm").arg(pid)));
}

// Who holds a lock on the open file, as the kernel's lock table shows it.
lock_lines::KernelHolder kernelHolderOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  QFile table(QStringLiteral("/proc/locks"));
  if (!table.open(QIODevice::ReadOnly)) return {};
  // "1: FLOCK  ADVISORY  WRITE 4242 fe:00:5317623 0 EOF"; a waiter's line has "->" after the number.
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QByteArrayList fields = line.simplified().split(' ');
    if (fields.size() < 6 || fields[1] == "->") continue;
    const QByteArrayList file = fields[5].split(':');
    if (file.size() != 3) continue;
    bool ok = false;
    const uint maj = file[0].toUInt(&ok, 16);
    if (!ok || maj != major(st.st_dev)) continue;
    const uint min = file[1].toUInt(&ok, 16);
    if (!ok || min != minor(st.st_dev)) continue;
    if (file[2].toULongLong(&ok) != st.st_ino || !ok) continue;
    const qint64 pid = fields[4].toLongLong(&ok);
    // 0 or -1: a holder out of sight here, or an open file's own lock.
    if (!ok || pid <= 0) return {};
    return {pid, programOf(pid)};
  }
  return {};
}

// Who sees a lock taken on the open file: its file system's type and options, from the mount
// table line of its device.
Reach reachOfFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Reach::everyMachine;
  const QByteArray device = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
  QFile table(QStringLiteral("/proc/self/mountinfo"));
  if (!table.open(QIODevice::ReadOnly)) return Reach::everyMachine;
  // "id parent major:minor root point options [tags] - type source super-options"
  for (const QByteArray& line : table.readAll().split('\n')) {
    const QByteArrayList fields = line.split(' ');
    if (fields.size() < 10 || fields[2] != device) continue;
    const qsizetype dash = fields.indexOf("-", 6);
    if (dash < 0 || dash + 3 >= fields.size()) continue;
    return lock_lines::reachOf(fields[dash + 1], fields[5] + ',' + fields[dash + 3]);
  }
  return Reach::everyMachine;
}
#endif

QString describe(const std::optional<Holder>& holder) {
  if (!holder) return QStringLiteral("unreadable");
  return QStringLiteral("process %1 (%2) on %3").arg(holder->pid).arg(holder->program, holder->host);
}

QString otherProgramNote(const QString& program, qint64 pid) {
  if (program.isEmpty()) return QStringLiteral("held by a program that is not the player");
  return QStringLiteral("held by another program, %1 (process %2)").arg(program).arg(pid);
}

QString heldNote(const std::optional<Holder>& holder, Verdict verdict) {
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

namespace lock_lines {

std::optional<Holder> read(const QByteArray& contents) {
  const QByteArrayList lines = contents.split('\n');
  // Five ended lines; a file cut anywhere in them (or holding fewer) was never a player's whole.
  if (lines.size() < 6) return std::nullopt;
  Holder h;
  bool ok = false;
  h.pid = lines[0].toLongLong(&ok);
  if (!ok || h.pid <= 0) return std::nullopt;
  h.program = QString::fromUtf8(lines[1]);
  h.host = QString::fromUtf8(lines[2]);
  h.machineId = lines[3];
  h.bootId = lines[4];
  // Ours only; a line that was not ended is not there.
  const auto line = [&lines](qsizetype i) { return i + 1 < lines.size() ? lines[i] : QByteArray(); };
  h.pidNamespace = line(5);
  h.startTime = line(6);
  return h;
}

Reach reachOf(const QByteArray& fsType, const QByteArray& mountOptions) {
  const QByteArrayList options = mountOptions.split(',');
  if (fsType == "nfs" || fsType == "nfs4") {
    // Without the lock service (nolock) or told to, the client keeps locks to itself.
    const bool local = options.contains("nolock") || options.contains("local_lock=all") ||
                       options.contains("local_lock=flock");
    return local ? Reach::thisMachine : Reach::everyMachine;
  }
  if (fsType == "cifs" || fsType == "smb3" || fsType == "smbfs") {
    return options.contains("nobrl") ? Reach::thisMachine : Reach::everyMachine;
  }
  // A user-space file system keeps locks in this kernel unless it passes them on, which a
  // share (sshfs and the like) does not; one on a local disk (fuseblk) is seen whole here.
  if (fsType == "fuse" || fsType.startsWith("fuse.") || fsType == "9p" || fsType == "virtiofs" ||
      fsType == "vboxsf" || fsType == "vmhgfs") {
    return Reach::thisMachine;
  }
  return Reach::everyMachine;
}

Here Here::now() {
  Here here;
  here.machineId = QSysInfo::machineUniqueId();
  here.bootId = QSysInfo::bootUniqueId();
  here.hostName = QSysInfo::machineHostName();
  here.computerName = qEnvironmentVariable("COMPUTERNAME");
#ifndef _WIN32
  here.pidNamespace = pidNamespaceOf(QStringLiteral("self"));
#endif
  here.runs = [](const Holder& h) {
    if (!processRuns(h.pid, h.program)) return false;
#ifndef _WIN32
    // The id was given to another run of the program since.
    if (!h.startTime.isEmpty() && h.startTime != startTimeOf(QString::number(h.pid))) return false;
#endif
    return true;
  };
  return here;
}

bool onThisMachine(const Holder& h, const Here& here) {
  // A boot id is drawn anew at each boot: the same one is this running kernel, in any container.
  if (!h.bootId.isEmpty() && h.bootId == here.bootId) return true;
  // The machine id is what tells machines apart (host names repeat); where either side lacks
  // one, the name.
  if (!h.machineId.isEmpty() && !here.machineId.isEmpty()) return h.machineId == here.machineId;
  const auto same = [&h](const QString& name) {
    return !name.isEmpty() && h.host.compare(name, Qt::CaseInsensitive) == 0;
  };
  return h.host.isEmpty() || same(here.hostName) || same(here.computerName);
}

Identity identify(const std::optional<Holder>& lines, const KernelHolder& kernel, const QString& ownProgram,
                  const Here& here) {
  const auto elsewhere = [&lines, &here] { return lines && !onThisMachine(*lines, here); };
  if (kernel.pid > 0 && !kernel.program.isEmpty()) {
    if (kernel.program == ownProgram) return {true, elsewhere(), {}};
    return {false, false, kernel.program};
  }
  if (!lines) return {false, false, {}};
  if (!onThisMachine(*lines, here)) return {true, true, {}};
  // Another container's process ids mean nothing here.
  if (!lines->pidNamespace.isEmpty() && lines->pidNamespace != here.pidNamespace) return {true, false, {}};
  if (here.runs && here.runs(*lines)) return {true, false, {}};
  return {false, false, {}};
}

Verdict judge(const std::optional<Holder>& holder, Reach reach, const Here& here) {
  // The kernel would have shown any holder: the lines cannot overrule it.
  if (reach == Reach::everyMachine) return Verdict::ended;
  // Unreadable or cut short: no player wrote it whole, or it is not a lock at all.
  if (!holder) return Verdict::ended;
  const Holder& h = *holder;
  if (!onThisMachine(h, here)) return Verdict::elsewhere;
  // Every process on this machine would hold the lock while it runs.
  if (reach == Reach::thisMachine) return Verdict::ended;
  // No locks at all: the lines alone. This machine before it last started: every process of
  // that boot has ended.
  if (!h.bootId.isEmpty() && !here.bootId.isEmpty() && h.bootId != here.bootId) return Verdict::ended;
  // Another container's process ids mean nothing here.
  if (!h.pidNamespace.isEmpty() && h.pidNamespace != here.pidNamespace) return Verdict::elsewhere;
  return here.runs && here.runs(h) ? Verdict::liveHere : Verdict::ended;
}

}  // namespace lock_lines

#ifndef _WIN32

struct RunLock::Impl {
  QString path;
  int fd = -1;
  bool writable = false;
  bool elsewhere = false;
  QString holderHost;
  bool otherProgram = false;
  QString holderProgram;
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
    // On the disk before the run goes on: where only the lines tell, cut ones name no one.
    return ::fdatasync(fd) == 0;
  }
  void heldBy(const std::optional<Holder>& holder, Verdict verdict, const lock_lines::Here& here) {
    note = heldNote(holder, verdict);
    elsewhere = holder && !lock_lines::onThisMachine(*holder, here);
    holderHost = elsewhere ? holder->host : QString();
  }
  // The kernel keeps this run out: its lock table says by whom where it can.
  void lockedBy(const std::optional<Holder>& holder, const lock_lines::Here& here) {
    const lock_lines::KernelHolder kernel = kernelHolderOf(fd);
    const lock_lines::Identity who = lock_lines::identify(holder, kernel, ownProgramName(), here);
    if (!who.player) {
      otherProgram = true;
      holderProgram = who.program;
      note = otherProgramNote(who.program, kernel.pid);
      return;
    }
    heldBy(holder, Verdict::liveHere, here);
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
  d.elsewhere = false;
  d.holderHost.clear();
  d.otherProgram = false;
  d.holderProgram.clear();
  const QByteArray native = QFile::encodeName(d.path);
  const lock_lines::Here here = lock_lines::Here::now();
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
    Reach reach = Reach::everyMachine;
    if (::flock(d.fd, LOCK_EX | LOCK_NB) != 0) {
      const int error = errno;
      if (error == EWOULDBLOCK) {
        d.lockedBy(lock_lines::read(d.contents()), here);
        d.close();
        return State::heldByOther;
      }
      if (error == EINTR) {
        d.close();
        continue;
      }
      // A file system without locks (ENOLCK, EOPNOTSUPP): the lines alone tell.
      reach = Reach::none;
    } else {
      reach = reachOfFile(d.fd);
    }
    if (!d.stillThere()) {
      d.close();
      continue;
    }
    const QByteArray contents = d.contents();
    const std::optional<Holder> holder = lock_lines::read(contents);
    const Verdict verdict = lock_lines::judge(holder, reach, here);
    if (verdict != Verdict::ended) {
      d.close();
      d.heldBy(holder, verdict, here);
      return State::heldByOther;
    }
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
  bool elsewhere = false;
  QString holderHost;
  bool otherProgram = false;
  QString holderProgram;
};

RunLock::RunLock(QString path) : _d(std::make_unique<Impl>(path)) {}

RunLock::~RunLock() = default;

RunLock::State RunLock::tryTake() {
  Impl& d = *_d;
  d.note.clear();
  d.elsewhere = false;
  d.holderHost.clear();
  // Held for the whole run; a killed run's lock is recognised by its holder, not its age.
  d.lock.setStaleLockTime(0);
  for (int attempt = 0; attempt < 4; ++attempt) {
    if (d.lock.tryLock(0)) return State::taken;
    if (d.lock.error() != QLockFile::LockFailedError) {
      d.note = cannotWrite(folderOf(d.path));
      return State::unusable;
    }
    // A holder, here or on another computer sharing the folder, has the file open against
    // removal: one that goes was nobody's, whatever its lines say.
    if (!QFile::remove(d.path)) break;
  }
  QFile file(d.path);
  const std::optional<Holder> holder =
      file.open(QIODevice::ReadOnly) ? lock_lines::read(file.read(kMaxLockBytes)) : std::nullopt;
  file.close();
  const lock_lines::Here here = lock_lines::Here::now();
  const QStorageInfo volume(folderOf(d.path));
  if (!QFileInfo(folderOf(d.path)).isWritable() || (volume.isValid() && volume.isReadOnly())) {
    // Nothing can be removed there: only the lines tell.
    const Verdict verdict = lock_lines::judge(holder, Reach::none, here);
    if (verdict == Verdict::ended) {
      d.note = QStringLiteral("a lock left by an ended run cannot be removed");
      return State::unusable;
    }
    d.note = heldNote(holder, verdict);
  } else {
    d.note = holder ? heldNote(holder, Verdict::liveHere) : QStringLiteral("held by a player that is starting");
  }
  d.elsewhere = holder && !lock_lines::onThisMachine(*holder, here);
  d.holderHost = d.elsewhere ? holder->host : QString();
  return State::heldByOther;
}

#endif

QString RunLock::note() const { return _d->note; }

bool RunLock::elsewhere() const { return _d->elsewhere; }

QString RunLock::holderHost() const { return _d->holderHost; }

bool RunLock::otherProgram() const { return _d->otherProgram; }

QString RunLock::holderProgram() const { return _d->holderProgram; }

}  // namespace ombrix::host
