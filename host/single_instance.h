#pragma once
// One running player per data directory. The first start holds a lock file in each directory
// it writes (a lock left by a killed run is seen as stale from its process id) and listens on
// a local socket named from those directories. A later start on the same data asks the first
// to bring its window forward and ends; when the first cannot be reached (it is ending, or
// hangs), the later start waits briefly for the lock and otherwise says the player is open.
#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

namespace ombrix::host {

class SingleInstance : public QObject {
  Q_OBJECT
public:
  enum class Outcome {
    first,             // this run owns the data; it listens for later starts
    raisedOther,       // another run owns it and was asked to come forward
    otherUnreachable,  // another run owns it and did not answer
  };

  explicit SingleInstance(QStringList dataDirs, QObject* parent = nullptr);
  ~SingleInstance() override;

  // contactMs: how long a later start tries to reach the first; lockWaitMs: how long it then
  // waits for the lock of a run that is ending.
  Outcome claim(int contactMs = 3000, int lockWaitMs = 3000);
  // A run whose loop has ended answers no more; its lock stays until this object goes.
  void stopListening();

  // The socket's name: the same directories give the same name.
  static QString serverName(const QStringList& dataDirs);

signals:
  void raiseRequested();

private:
  bool tryLockAll(int waitMs);
  bool askToRaise(int contactMs) const;
  void listen();

  QStringList _dirs;
  QString _name;
  std::vector<std::unique_ptr<QLockFile>> _locks;
  std::unique_ptr<QLocalServer> _server;
};

}  // namespace ombrix::host
