#include "single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>
#include <cstring>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#endif

namespace ombrix::host {
namespace {

constexpr const char* kLockName = "/instance.lock";
constexpr const char* kNamePrefix = "ombrix-player-";
constexpr qsizetype kHashChars = 24;
constexpr char kAsk[] = "raise\n";
constexpr char kAnswer[] = "raised\n";
constexpr char kEnding[] = "ending\n";
constexpr qint64 kMaxRequest = 64;
// Between looks while the last run is ending.
constexpr unsigned long kRetryMs = 50;
// Between looks while the start says why it cannot open.
constexpr int kKeepTryingMs = 250;
// A run answers from a thread of its own at once; one silent this long does not answer.
constexpr int kAskMs = 3000;
// A guard held longer belongs to a start that was stopped while it held it.
constexpr int kGuardWaitMs = 2000;
// Between tries at a lock this run could not take at its start.
constexpr int kLockRetryMs = 2000;

int remainingMs(const QDeadlineTimer& deadline) { return int(qMax<qint64>(0, deadline.remainingTime())); }

// The listener at the other end runs as this user (another user's socket is not a run of ours).
bool ownPeer(qintptr fd) {
#ifdef Q_OS_LINUX
  ucred cred{};
  socklen_t size = sizeof cred;
  if (::getsockopt(int(fd), SOL_SOCKET, SO_PEERCRED, &cred, &size) != 0) return false;
  return cred.uid == ::geteuid();
#else
  Q_UNUSED(fd);
  return true;
#endif
}

#ifndef Q_OS_WIN
// A real folder (not a link) of this user that no one else may enter.
bool privateFolder(const QString& folder) {
  struct stat st {};
  return ::lstat(QFile::encodeName(folder).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// A socket's path has a size limit.
bool fitsSocket(const QString& folder) {
  return QFile::encodeName(folder).size() + 1 + qsizetype(std::strlen(kNamePrefix)) + kHashChars <
         qsizetype(sizeof(sockaddr_un::sun_path));
}
#endif

// Starts and a run's end take it in turn. One not had within kGuardWaitMs (a start stopped
// while it held it) is gone without.
class Guard {
public:
  explicit Guard(const QString& path) {
#ifndef Q_OS_WIN
    if (path.isEmpty()) return;
    _fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (_fd < 0) return;
    const QDeadlineTimer deadline(kGuardWaitMs);
    while (::flock(_fd, LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) || deadline.hasExpired()) {
        ::close(_fd);
        _fd = -1;
        return;
      }
      QThread::msleep(10);
    }
#else
    Q_UNUSED(path);
#endif
  }
  ~Guard() {
#ifndef Q_OS_WIN
    if (_fd >= 0) ::close(_fd);
#endif
  }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

private:
  int _fd = -1;
};

}  // namespace

SingleInstance::SingleInstance(QStringList dataDirs, QObject* parent)
    : QObject(parent), _dirs(std::move(dataDirs)), _name(serverName(_dirs)) {
#ifndef Q_OS_WIN
  if (!_name.isEmpty()) _guardPath = _name + QStringLiteral(".lock");
#endif
}

SingleInstance::~SingleInstance() {
  if (!_thread && _locks.empty()) return;
  // A start looking now sees this run answering or gone with its locks, never between.
  const Guard guard(_guardPath);
  stopListening();
  _locks.clear();
}

QString SingleInstance::runtimeFolder() {
#ifdef Q_OS_WIN
  return {};
#else
  const uid_t uid = ::geteuid();
  QStringList sessions;
  const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (QDir::isAbsolutePath(given)) sessions << QDir::cleanPath(given);
  // A start without the session's variables (su, a service) still finds the session's folder.
  sessions << QStringLiteral("/run/user/%1").arg(uid);
  for (const QString& folder : sessions) {
    if (fitsSocket(folder) && privateFolder(folder)) return folder;
  }
  // No session: a folder of our own in /tmp, whatever TMPDIR says, so every start finds it.
  const QString own = QStringLiteral("/tmp/ombrix-player-%1").arg(uid);
  const QByteArray path = QFile::encodeName(own);
  if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return {};
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != uid) return {};
  // Ours but open to others (an older run's umask): no one else may enter it from now on.
  if ((st.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0) return {};
  return privateFolder(own) ? own : QString();
#endif
}

QString SingleInstance::serverName(const QStringList& dataDirs) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QString& dir : dataDirs) {
    const QFileInfo info(dir);
    const QString canonical = info.canonicalFilePath();
    hash.addData((canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical).toUtf8());
    hash.addData(QByteArrayView("\n"));
  }
  const QString name = QLatin1String(kNamePrefix) + QString::fromLatin1(hash.result().toHex().left(kHashChars));
#ifdef Q_OS_WIN
  return name;
#else
  const QString folder = runtimeFolder();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
#endif
}

bool SingleInstance::tryLockAll() {
  _locks.clear();
  _unlocked.clear();
  _unlockedDirs.clear();
  _notes.clear();
  _heldBy.clear();
  for (const QString& dir : _dirs) {
    auto lock = std::make_unique<RunLock>(dir + QLatin1String(kLockName));
    const QString where = QDir::toNativeSeparators(dir);
    switch (lock->tryTake()) {
      case RunLock::State::taken:
        if (!lock->note().isEmpty()) _notes << QStringLiteral("%1: %2").arg(where, lock->note());
        _locks.push_back(std::move(lock));
        break;
      case RunLock::State::heldByOther:
        _heldBy = QStringLiteral("%1: %2").arg(where, lock->note());
        _refusal = Refusal{where, lock->elsewhere(), lock->holderHost(), lock->otherProgram(), lock->holderProgram()};
        _locks.clear();
        _unlocked.clear();
        _unlockedDirs.clear();
        _notes.clear();
        return false;
      case RunLock::State::unusable:
        // A lock that cannot be made (a full disk, a read-only folder) keeps no one out: the
        // player still opens, and what it cannot store there is told as not saved.
        _unlocked << QStringLiteral("%1: %2").arg(where, lock->note());
        _unlockedDirs << dir;
        break;
    }
  }
  return true;
}

SingleInstance::Answer SingleInstance::ask() const {
  if (_name.isEmpty()) return Answer::none;
  QLocalSocket socket;
  socket.connectToServer(_name);
  if (!socket.waitForConnected(kAskMs)) {
    // Nothing there, or only a file an ended run left; one that takes no connection is stuck.
    return socket.error() == QLocalSocket::SocketTimeoutError ? Answer::silent : Answer::none;
  }
  if (!ownPeer(socket.socketDescriptor())) return Answer::none;
  const auto closed = [&socket] { return socket.state() != QLocalSocket::ConnectedState; };
  socket.write(kAsk);
  if (!socket.waitForBytesWritten(kAskMs)) return closed() ? Answer::ending : Answer::silent;
  const QDeadlineTimer deadline(kAskMs);
  QByteArray answer;
  for (;;) {
    answer += socket.readAll();
    if (answer.contains('\n') || answer.size() > kMaxRequest || closed()) break;
    if (!socket.waitForReadyRead(remainingMs(deadline))) {
      answer += socket.readAll();
      if (!closed() && answer.isEmpty()) return Answer::silent;
      break;
    }
  }
  if (answer == kAnswer) return Answer::raised;
  if (answer == kEnding) return Answer::ending;
  // A listener that closes without a word belongs to a run that is going.
  if (answer.isEmpty()) return Answer::ending;
  return Answer::silent;
}

SingleInstance::Listen SingleInstance::listen() {
  if (_name.isEmpty()) {
    platform::logLine("Host",
                      QStringLiteral("no private runtime folder for the player's socket: a later start cannot bring "
                                     "this one forward"),
                      platform::LogLevel::Warning);
    return Listen::failed;
  }
  {
    // A run of this user that listens there now is the player; its socket stays.
    QLocalSocket probe;
    probe.connectToServer(_name);
    if (probe.waitForConnected(1000) && ownPeer(probe.socketDescriptor())) {
      probe.abort();
      return Listen::otherListens;
    }
  }

  auto thread = std::make_unique<QThread>();
  thread->setObjectName(QStringLiteral("single-instance"));
  auto* server = new QLocalServer;
  server->moveToThread(thread.get());
  // The server and its connections end in their thread; its socket file goes with it.
  connect(thread.get(), &QThread::finished, server, &QObject::deleteLater);
  thread->start();

  bool listening = false;
  const QString name = _name;
  const bool retry = !_unlockedDirs.isEmpty();
  QMetaObject::invokeMethod(
      server,
      [this, server, name, retry, &listening] {
        connect(server, &QLocalServer::newConnection, server, [this, server] {
          while (QLocalSocket* socket = server->nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
              if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kMaxRequest) socket->abort();
                return;
              }
              const QByteArray line = socket->readLine(kMaxRequest + 1);
              if (line == kAsk) {
                if (_ending.load()) {
                  socket->write(kEnding);
                } else {
                  socket->write(kAnswer);
                  // The window itself belongs to the UI thread; this object outlives the thread.
                  QMetaObject::invokeMethod(this, [this] { emit raiseRequested(); }, Qt::QueuedConnection);
                }
                socket->flush();
              }
              socket->disconnectFromServer();
            });
          }
        });
        server->setSocketOptions(QLocalServer::UserAccessOption);
        // No run of this user listens on the name: what is there was left by an ended run, or
        // put there by someone else.
        QLocalServer::removeServer(name);
        listening = server->listen(name);
        if (listening && retry) {
          // Storage that takes writes again (space freed, a volume made writable) gets the
          // lock this run could not take, so even a start that only looks at locks finds it.
          auto* timer = new QTimer(server);
          connect(timer, &QTimer::timeout, server, [this, timer] {
            retryLocks();
            if (_unlockedDirs.isEmpty()) timer->stop();
          });
          timer->start(kLockRetryMs);
        }
      },
      Qt::BlockingQueuedConnection);
  if (!listening) {
    // Still the owner of the data, only unreachable for later starts.
    platform::logLine("Host", QStringLiteral("the player's socket could not be made in %1")
                                  .arg(QDir::toNativeSeparators(QFileInfo(name).absolutePath())),
                      platform::LogLevel::Warning);
    thread->quit();
    thread->wait();
    return Listen::failed;
  }
  _thread = std::move(thread);
  return Listen::listening;
}

void SingleInstance::retryLocks() {
  for (qsizetype i = 0; i < _unlockedDirs.size();) {
    const QString dir = _unlockedDirs.at(i);
    const QString where = QDir::toNativeSeparators(dir);
    auto lock = std::make_unique<RunLock>(dir + QLatin1String(kLockName));
    switch (lock->tryTake()) {
      case RunLock::State::taken:
        platform::logLine("Host", QStringLiteral("the lock in %1: taken now that the folder takes it").arg(where));
        _locks.push_back(std::move(lock));
        _unlockedDirs.removeAt(i);
        break;
      case RunLock::State::heldByOther:
        // A player that looks only at locks started meanwhile; nothing here can undo that.
        platform::logLine("Host", QStringLiteral("the lock in %1: %2").arg(where, lock->note()),
                          platform::LogLevel::Warning);
        _unlockedDirs.removeAt(i);
        break;
      case RunLock::State::unusable: ++i; break;
    }
  }
}

SingleInstance::Attempt SingleInstance::attempt() {
  const Guard guard(_guardPath);
  const bool free = tryLockAll();
  // A run on this data answers whether or not it holds the locks (one that could take none, or
  // one where the file system has no locks).
  const Answer answer = ask();
  const QString first = _dirs.isEmpty() ? QString() : QDir::toNativeSeparators(_dirs.first());
  switch (answer) {
    case Answer::raised: _locks.clear(); return Attempt::raisedOther;
    case Answer::ending:
      _locks.clear();
      if (free) {
        _heldBy = QStringLiteral("%1: held by a run that is ending").arg(first);
        _refusal = Refusal{first, false, {}, false, {}};
      }
      return Attempt::wait;
    case Answer::none:
      if (!free) return Attempt::refused;
      // Another start that took no guard listens since this one asked: asked again below.
      if (listen() == Listen::otherListens) {
        _locks.clear();
        return Attempt::wait;
      }
      return Attempt::first;
    case Answer::silent:
      _locks.clear();
      if (free) {
        _heldBy = QStringLiteral("%1: held by a run that listens but does not answer").arg(first);
        _refusal = Refusal{first, false, {}, false, {}};
      }
      return Attempt::refused;
  }
  return Attempt::refused;
}

void SingleInstance::logTaken() const {
  for (const QString& why : _unlocked) {
    platform::logLine("Host", QStringLiteral("no lock in %1; the player opens all the same").arg(why),
                      platform::LogLevel::Warning);
  }
  for (const QString& note : _notes) {
    platform::logLine("Host", QStringLiteral("the lock in %1").arg(note), platform::LogLevel::Warning);
  }
}

SingleInstance::Outcome SingleInstance::claim(int quietMs) {
  const QDeadlineTimer deadline(quietMs);
  for (;;) {
    switch (attempt()) {
      case Attempt::first: logTaken(); return Outcome::first;
      case Attempt::raisedOther: return Outcome::raisedOther;
      case Attempt::wait:
        // The last run is ending, or another start is between its lock and its socket: both
        // pass on their own.
        if (!deadline.hasExpired()) {
          QThread::msleep(kRetryMs);
          continue;
        }
        break;
      case Attempt::refused: break;
    }
    platform::logLine("Host", QStringLiteral("the lock in %1").arg(_heldBy), platform::LogLevel::Warning);
    return Outcome::otherUnreachable;
  }
}

SingleInstance::Outcome SingleInstance::keepTrying(const std::function<bool()>& stop) {
  for (;;) {
    for (int waited = 0; waited < kKeepTryingMs; waited += int(kRetryMs)) {
      if (stop && stop()) return Outcome::otherUnreachable;
      QThread::msleep(kRetryMs);
    }
    switch (attempt()) {
      case Attempt::first:
        platform::logLine("Host", QStringLiteral("the data is free now: this start is the player"));
        logTaken();
        return Outcome::first;
      case Attempt::raisedOther: return Outcome::raisedOther;
      case Attempt::wait:
      case Attempt::refused: break;
    }
  }
}

void SingleInstance::stopListening() {
  if (!_thread) return;
  _thread->quit();
  _thread->wait();
  _thread.reset();
}

}  // namespace ombrix::host
