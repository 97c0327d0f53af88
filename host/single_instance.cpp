#include "single_instance.h"

#include "platform/log.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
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
  _notes.clear();
  _heldBy.clear();
  _unsure = false;
  for (const QString& dir : _dirs) {
    auto lock = std::make_unique<RunLock>(dir + QLatin1String(kLockName));
    const QString where = QDir::toNativeSeparators(dir);
    switch (lock->tryTake()) {
      case RunLock::State::taken:
        if (!lock->note().isEmpty()) _notes << QStringLiteral("%1: %2").arg(where, lock->note());
        _unsure = _unsure || lock->unsure();
        _locks.push_back(std::move(lock));
        break;
      case RunLock::State::heldByOther:
        _heldBy = QStringLiteral("%1: %2").arg(where, lock->note());
        _locks.clear();
        _unlocked.clear();
        _notes.clear();
        return false;
      case RunLock::State::unusable:
        // A lock that cannot be made (a full disk, a read-only folder) keeps no one out: the
        // player still opens, and what it cannot store there is told as not saved.
        _unlocked << QStringLiteral("%1: %2").arg(where, lock->note());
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
      // With no lock, or one whose holder could not be checked, only the listener can tell of
      // another run on this data.
      if ((_locks.empty() || _unsure) && askToRaise(deadline)) return Outcome::raisedOther;
      for (const QString& why : _unlocked) {
        platform::logLine("Host", QStringLiteral("no lock in %1; the player opens all the same").arg(why),
                          platform::LogLevel::Warning);
      }
      for (const QString& note : _notes) {
        platform::logLine("Host", QStringLiteral("the lock in %1").arg(note), platform::LogLevel::Warning);
      }
      listen();
      return Outcome::first;
    }
    if (askToRaise(deadline)) return Outcome::raisedOther;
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
