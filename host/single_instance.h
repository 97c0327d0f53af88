#pragma once
// One running player per data directory. The first start holds a lock file in each directory
// it writes (only while it runs: a killed run leaves no lock, see run_lock.h) and listens on
// a local socket named from those directories. A later start on the same data asks the first
// to bring its window forward and ends. The first answers from a thread of its own, so a UI
// thread still busy starting (or stalled on a loaded machine) does not keep the later start
// waiting; the window comes forward once the UI thread gets to it. A run that is ending
// answers no more but still holds its lock for a while: the later start then takes the lock
// when it is freed. Only a run that neither answers nor ends within the wait is reported.
// Only a lock a live player holds is another run's (run_lock.h): a lock file left by an ended
// run, empty or unreadable, is taken over; one that cannot be made (a full disk, a read-only
// folder) is logged and the start goes on, and the run takes it as soon as the folder lets it.
// A start asks the listener before it is the player, locks or not: a run that could take no
// lock, or two starts on a file system without locks, still give one window. A start never
// removes the socket of a run that listens on it.
#include "run_lock.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <memory>
#include <vector>

class QDeadlineTimer;
class QThread;

namespace ombrix::host {

class SingleInstance : public QObject {
  Q_OBJECT
public:
  enum class Outcome {
    first,             // this run owns the data; it listens for later starts
    raisedOther,       // another run owns it and was asked to come forward
    otherUnreachable,  // another run owns it and neither answered nor ended
  };

  explicit SingleInstance(QStringList dataDirs, QObject* parent = nullptr);
  ~SingleInstance() override;

  // waitMs: how long a later start keeps trying to reach the first or to take its lock.
  Outcome claim(int waitMs = 15000);
  // After otherUnreachable: the folder the other run holds, and where it runs.
  struct Refusal {
    QString folder;
    bool elsewhere = false;  // on another computer sharing the folder
    QString host;            // that computer's name as its lock gives it (may be empty)
  };
  Refusal refusal() const { return _refusal; }
  // A run whose loop has ended answers no more; its lock stays until this object goes.
  void stopListening();

  // The socket's name: the same directories give the same name.
  static QString serverName(const QStringList& dataDirs);

signals:
  // Delivered on this object's thread.
  void raiseRequested();

private:
  // False when another live run holds a lock; true otherwise, with the locks this run could take.
  bool tryLockAll();
  bool askToRaise(const QDeadlineTimer& deadline) const;
  enum class Listen { listening, otherListens, failed };
  Listen listen();
  // On the listener's thread, now and then: the locks this run could not take at its start.
  void retryLocks();

  QStringList _dirs;
  QString _name;
  // Added to by the listener's thread while it runs (retryLocks), else only this object's.
  std::vector<std::unique_ptr<RunLock>> _locks;
  QStringList _unlocked;      // "folder: why" for each folder this run holds no lock in
  QStringList _unlockedDirs;  // those folders
  QStringList _notes;         // "folder: what" for a lock taken over or held without its lines
  QString _heldBy;            // "folder: holder" for the lock another run holds
  Refusal _refusal;
  // The listener's thread; its server lives there and goes when the thread ends.
  std::unique_ptr<QThread> _thread;
};

}  // namespace ombrix::host
