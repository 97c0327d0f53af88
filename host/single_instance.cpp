#include "single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#ifndef Q_OS_WIN
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace ombrix::host {
namespace {

constexpr const char* kLockName = "/instance.lock";
constexpr char kAsk[] = "raise\n";
constexpr char kAnswer[] = "raised\n";
constexpr qint64 kMaxRequest = 64;
// Between tries while the first has neither a listener nor a free lock.
constexpr unsigned long kRetryMs = 50;
// Between tries at a lock this run could not take at its start.
constexpr int kLockRetryMs = 2000;

int remainingMs(const QDeadlineTimer& deadline) { return int(qMax<qint64>(0, deadline.remainingTime())); }

}  // namespace

SingleInstance::SingleInstance(QStringList dataDirs, QObject* parent)
    : QObject(parent), _dirs(std::move(dataDirs)), _name(serverName(_dirs)) {}

SingleInstance::~SingleInstance() { stopListening(); }

QString SingleInstance::serverName(const QStringList& dataDirs) {
  QCryptographicHash hash(QCryptographicHash::Sha256);
  for (const QString& dir : dataDirs) {
    const QFileInfo info(dir);
    const QString canonical = info.canonicalFilePath();
    hash.addData((canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical).toUtf8());
    hash.addData(QByteArrayView("\n"));
  }
  return QStringLiteral("ombrix-player-") + QString::fromLatin1(hash.result().toHex().left(24));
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
        _refusal = Refusal{where, lock->elsewhere(), lock->holderHost()};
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

bool SingleInstance::askToRaise(const QDeadlineTimer& deadline) const {
  // Start-up only, before any window.
  QLocalSocket socket;
  socket.connectToServer(_name);
  if (!socket.waitForConnected(remainingMs(deadline))) return false;
  socket.write(kAsk);
  if (!socket.waitForBytesWritten(remainingMs(deadline))) return false;
  QByteArray answer;
  for (;;) {
    answer += socket.readAll();
    if (answer.contains('\n') || answer.size() > kMaxRequest) break;
    // A listener that closes without an answer belongs to a run that is ending.
    if (!socket.waitForReadyRead(remainingMs(deadline))) {
      answer += socket.readAll();
      break;
    }
  }
  return answer == kAnswer;
}

SingleInstance::Listen SingleInstance::listen() {
#ifndef Q_OS_WIN
  // Starts look at the socket's name and take it one at a time, so none removes the socket
  // another has just made (two starts where the data's file system has no locks both get here).
  const QByteArray guardPath = QFile::encodeName(QDir::tempPath() + QLatin1Char('/') + _name + QStringLiteral(".lock"));
  const int guard = ::open(guardPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (guard >= 0) {
    while (::flock(guard, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  const auto release = qScopeGuard([guard] {
    if (guard >= 0) ::close(guard);
  });
#endif
  {
    // A run that listens there now is the player; its socket stays.
    QLocalSocket probe;
    probe.connectToServer(_name);
    if (probe.waitForConnected(1000)) {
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
                socket->write(kAnswer);
                socket->flush();
                // The window itself belongs to the UI thread; this object outlives the thread.
                QMetaObject::invokeMethod(this, [this] { emit raiseRequested(); }, Qt::QueuedConnection);
              }
              socket->disconnectFromServer();
            });
          }
        });
        // Only this user may ask; no one listens on the name, which is left by an ended run.
        server->setSocketOptions(QLocalServer::UserAccessOption);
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

SingleInstance::Outcome SingleInstance::claim(int waitMs) {
  const QDeadlineTimer deadline(waitMs);
  for (;;) {
    const bool free = tryLockAll();
    // A run on this data answers there whether or not it holds the locks (one that could take
    // none, or one where the file system has no locks).
    if (askToRaise(deadline)) return Outcome::raisedOther;
    if (free) {
      const Listen listening = listen();
      if (listening != Listen::otherListens) {
        for (const QString& why : _unlocked) {
          platform::logLine("Host", QStringLiteral("no lock in %1; the player opens all the same").arg(why),
                            platform::LogLevel::Warning);
        }
        for (const QString& note : _notes) {
          platform::logLine("Host", QStringLiteral("the lock in %1").arg(note), platform::LogLevel::Warning);
        }
        return Outcome::first;
      }
      // Another start took the socket since this one asked: it is the player, asked again below.
      const QString where = _dirs.isEmpty() ? QString() : QDir::toNativeSeparators(_dirs.first());
      _heldBy = QStringLiteral("%1: held by a run that listens but does not answer").arg(where);
      _refusal = Refusal{where, false, {}};
      _locks.clear();
    }
    if (deadline.hasExpired()) {
      platform::logLine("Host", QStringLiteral("the lock in %1").arg(_heldBy), platform::LogLevel::Warning);
      return Outcome::otherUnreachable;
    }
    // The first is between taking its lock and listening, or ending: both pass on their own.
    QThread::msleep(kRetryMs);
  }
}

void SingleInstance::stopListening() {
  if (!_thread) return;
  _thread->quit();
  _thread->wait();
  _thread.reset();
}

}  // namespace ombrix::host
