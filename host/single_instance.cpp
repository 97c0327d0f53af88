#include "single_instance.h"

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

bool SingleInstance::tryLockAll(int waitMs) {
  const QDeadlineTimer deadline(waitMs);
  for (const QString& dir : _dirs) {
    auto lock = std::make_unique<QLockFile>(dir + QLatin1String(kLockName));
    // Held for the whole run; a killed run's lock is recognised by its dead process.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(int(deadline.remainingTime()))) {
      _locks.clear();
      return false;
    }
    _locks.push_back(std::move(lock));
  }
  return true;
}

bool SingleInstance::askToRaise(int contactMs) const {
  // Start-up only, before any window: the first run may still be starting its listener.
  const QDeadlineTimer deadline(contactMs);
  while (!deadline.hasExpired()) {
    QLocalSocket socket;
    socket.connectToServer(_name);
    if (socket.waitForConnected(int(qMin<qint64>(500, deadline.remainingTime())))) {
      socket.write(kAsk);
      if (!socket.waitForBytesWritten(int(deadline.remainingTime()))) return false;
      QByteArray answer;
      while (!answer.contains('\n') && answer.size() <= kMaxRequest &&
             socket.waitForReadyRead(int(deadline.remainingTime()))) {
        answer += socket.readAll();
      }
      return answer == kAnswer;
    }
    QThread::msleep(100);
  }
  return false;
}

void SingleInstance::listen() {
  _server = std::make_unique<QLocalServer>();
  // Only this user may ask; the name is free again since this run holds the lock.
  _server->setSocketOptions(QLocalServer::UserAccessOption);
  QLocalServer::removeServer(_name);
  if (!_server->listen(_name)) {
    _server.reset();
    return;
  }
  QLocalServer* server = _server.get();
  connect(server, &QLocalServer::newConnection, this, [this, server] {
    while (QLocalSocket* socket = server->nextPendingConnection()) {
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine()) {
          if (socket->bytesAvailable() > kMaxRequest) socket->abort();
          return;
        }
        const QByteArray line = socket->readLine(kMaxRequest + 1);
        if (line == kAsk) {
          socket->write(kAnswer);
          socket->flush();
          emit raiseRequested();
        }
        socket->disconnectFromServer();
      });
    }
  });
}

SingleInstance::Outcome SingleInstance::claim(int contactMs, int lockWaitMs) {
  if (tryLockAll(0)) {
    listen();
    return Outcome::first;
  }
  if (askToRaise(contactMs)) return Outcome::raisedOther;
  // A run that is ending answers no more but still holds the lock for a moment.
  if (tryLockAll(lockWaitMs)) {
    listen();
    return Outcome::first;
  }
  return Outcome::otherUnreachable;
}

void SingleInstance::stopListening() {
  if (!_server) return;
  _server->close();
  _server.reset();
}

}  // namespace ombrix::host
