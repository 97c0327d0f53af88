#pragma once
// One running player per data directory. The first start holds a lock file in each directory
// it writes (only while it runs: a killed run leaves no lock, see run_lock.h) and listens on
// a local socket named from those directories. A later start on the same data asks the first
// to bring its window forward and ends. The first answers from a thread of its own, so a UI
// thread still busy starting (or stalled on a loaded machine) does not keep the later start
// waiting; the window comes forward once the UI thread gets to it. A run whose loop has ended
// answers that it is ending until its locks are gone: a later start then waits, showing
// nothing, and takes the lock when it is freed. A holder that neither answers nor is ending
// (a player that hangs, another program) is reported at once, and the start keeps trying
// behind its window (keepTrying).
// Only a lock a live player holds is another run's (run_lock.h): a lock file left by an ended
// run, empty or unreadable, is taken over; one that cannot be made (a full disk, a read-only
// folder) is logged and the start goes on, and the run takes it as soon as the folder lets it.
// A start asks the listener before it is the player, locks or not: a run that could take no
// lock, or two starts on a file system without locks, still give one window. A start never
// removes the socket of a run that listens on it.
//
// The socket and the guard that has starts take it in turn live in the user's private runtime
// folder (runtimeFolder), never in the shared temporary folder, so every start of the user finds
// them whatever its TMPDIR, and no other user can put a socket there. A listener that belongs
// to another user is not believed either. Starts and a run's end take the guard in turn, so a
// start sees a run either answering or gone with its locks.
#include "run_lock.h"

#include <QLocalServer>
#include <QObject>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThread;

namespace ombrix::host {

class SingleInstance : public QObject {
  Q_OBJECT
public:
  enum class Outcome {
    first,             // this run owns the data; it listens for later starts
    raisedOther,       // another run owns it and was asked to come forward
    otherUnreachable,  // another run or program owns it and neither answered nor ended
  };

  explicit SingleInstance(QStringList dataDirs, QObject* parent = nullptr);
  // Stops answering and lets the locks go, with the guard held.
  ~SingleInstance() override;

  // quietMs: how long a start waits, showing nothing, for a run that is ending to let its lock
  // go. A holder that neither answers nor is ending is reported at once.
  Outcome claim(int quietMs = 15000);
  // After otherUnreachable, on one thread while the start says why: tries again every moment
  // until this start is the player or has brought the other forward; otherUnreachable once
  // stop() is true.
  Outcome keepTrying(const std::function<bool()>& stop);

  // After otherUnreachable: the folder held, and by whom.
  struct Refusal {
    QString folder;
    bool elsewhere = false;     // a player on another computer sharing the folder
    QString host;               // that computer's name as its lock gives it (may be empty)
    bool otherProgram = false;  // held by a program that is not the player
    QString program;            // that program's name where the system shows it (may be empty)
  };
  Refusal refusal() const { return _refusal; }
  // The run's loop has ended: a later start hears that this run is ending and waits for its
  // locks instead of asking a closed window.
  void markEnding() { _ending.store(true); }
  // Answers no more; the locks stay until this object goes.
  void stopListening();

  // The user's private folder for the socket and its guard: $XDG_RUNTIME_DIR, else the
  // session's /run/user/<uid>, else a folder of the user's own in /tmp; each only when it is
  // a real folder (no link) owned by the user that no one else may enter. Empty when none is.
  static QString runtimeFolder();
  // The socket's path: the same directories give the same one. Empty without a runtime folder
  // (Windows: the pipe's name).
  static QString serverName(const QStringList& dataDirs);

signals:
  // Delivered on this object's thread.
  void raiseRequested();

private:
  // False when another live run holds a lock; true otherwise, with the locks this run could take.
  bool tryLockAll();
  enum class Answer {
    raised,  // a run of this user comes forward
    ending,  // a run of this user is closing (said so, or closed without a word)
    none,    // no run of this user listens
    silent,  // a run of this user listens and does not answer
  };
  Answer ask() const;
  enum class Listen { listening, otherListens, failed };
  Listen listen();
  enum class Attempt { first, raisedOther, wait, refused };
  // One look, with the guard held.
  Attempt attempt();
  void logTaken() const;
  // On the listener's thread, now and then: the locks this run could not take at its start.
  void retryLocks();

  QStringList _dirs;
  QString _name;
  QString _guardPath;
  // Added to by the listener's thread while it runs (retryLocks), else only this object's.
  std::vector<std::unique_ptr<RunLock>> _locks;
  QStringList _unlocked;      // "folder: why" for each folder this run holds no lock in
  QStringList _unlockedDirs;  // those folders
  QStringList _notes;         // "folder: what" for a lock taken over or held without its lines
  QString _heldBy;            // "folder: holder" for the lock another run holds
  Refusal _refusal;
  std::atomic<bool> _ending{false};
  // The listener's thread; its server lives there and goes when the thread ends.
  std::unique_ptr<QThread> _thread;
};

}  // namespace ombrix::host
