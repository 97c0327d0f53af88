#include "single_instance.h"

#include "host_platform.h"
#include "platform/log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStorageInfo>
#include <QSysInfo>
#include <QThread>

namespace ombrix::host {
namespace {

constexpr const char* kLockName = "/instance.lock";
constexpr char kAsk[] = "raise\n";
constexpr char kAnswer[] = "raised\n";
constexpr qint64 kMaxRequest = 64;
// Between tries while the first has neither a listener nor a free lock.
constexpr unsigned long kRetryMs = 50;

int remainingMs(const QDeadlineTimer& deadline) { return int(qMax<qint64>(0, deadline.remainingTime())); }

// Qt clears a lock whose process has ended whenever the folder lets it, so a lock file it
// leaves is another run's only while that run's process lives.
bool heldByLiveRun(const QLockFile& lock) {
  if (lock.error() != QLockFile::LockFailedError) return false;
  qint64 pid = 0;
  QString host;
  QString program;
  // One that cannot be read is another run's, as Qt takes it.
  if (!lock.getLockInfo(&pid, &host, &program)) return true;
  // Qt names the machine by its host name, on Windows by COMPUTERNAME.
  const bool here = host.isEmpty() || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0 ||
                    host.compare(qEnvironmentVariable("COMPUTERNAME"), Qt::CaseInsensitive) == 0;
  if (!here) return true;
  return processRuns(pid, program);
}

QString whyNoLock(const QLockFile& lock, const QString& dir) {
  switch (lock.error()) {
    case QLockFile::PermissionError: return QStringLiteral("the folder cannot be written");
    case QLockFile::LockFailedError: return QStringLiteral("a lock left by an ended run cannot be removed");
    default: break;
  }
  const QStorageInfo volume(dir);
  if (volume.isValid() && volume.isReadOnly()) return QStringLiteral("the folder cannot be written");
  if (!QFileInfo(dir).isDir()) return QStringLiteral("the folder cannot be made");
  return QStringLiteral("the lock file cannot be written (%1 bytes free)").arg(volume.bytesAvailable());
}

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
  for (const QString& dir : _dirs) {
    auto lock = std::make_unique<QLockFile>(dir + QLatin1String(kLockName));
    // Held for the whole run; a killed run's lock is recognised by its dead process.
    lock->setStaleLockTime(0);
    // A second try takes the lock of a run that ended just after the first.
    bool locked = false;
    bool otherRun = false;
    for (int attempt = 0; attempt < 2 && !locked && !otherRun; ++attempt) {
      locked = lock->tryLock(0);
      otherRun = !locked && heldByLiveRun(*lock);
    }
    if (locked) {
      _locks.push_back(std::move(lock));
      continue;
    }
    if (otherRun) {
      _locks.clear();
      _unlocked.clear();
      return false;
    }
    // A lock that cannot be written (a full disk, a read-only folder) keeps no one out: the
    // player still opens, and what it cannot store there is told as not saved.
    _unlocked << QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(dir), whyNoLock(*lock, dir));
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

void SingleInstance::listen() {
  auto thread = std::make_unique<QThread>();
  thread->setObjectName(QStringLiteral("single-instance"));
  auto* server = new QLocalServer;
  server->moveToThread(thread.get());
  // The server and its connections end in their thread; its socket file goes with it.
  connect(thread.get(), &QThread::finished, server, &QObject::deleteLater);
  thread->start();

  bool listening = false;
  const QString name = _name;
  QMetaObject::invokeMethod(
      server,
      [this, server, name, &listening] {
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
        // Only this user may ask; the name is free again since this run holds the lock.
        server->setSocketOptions(QLocalServer::UserAccessOption);
        QLocalServer::removeServer(name);
        listening = server->listen(name);
      },
      Qt::BlockingQueuedConnection);
  if (!listening) {
    // Still the owner of the data, only unreachable for later starts.
    thread->quit();
    thread->wait();
    return;
  }
  _thread = std::move(thread);
}

SingleInstance::Outcome SingleInstance::claim(int waitMs) {
  const QDeadlineTimer deadline(waitMs);
  for (;;) {
    if (tryLockAll()) {
      // With no lock at all only the listener can tell of another run on this data.
      if (_locks.empty() && askToRaise(deadline)) return Outcome::raisedOther;
      for (const QString& why : _unlocked) {
        platform::logLine("Host", QStringLiteral("no lock in %1; the player opens all the same").arg(why),
                          platform::LogLevel::Warning);
      }
      listen();
      return Outcome::first;
    }
    if (askToRaise(deadline)) return Outcome::raisedOther;
    if (deadline.hasExpired()) return Outcome::otherUnreachable;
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
