#pragma once
// The lock one run holds on a data folder's lock file for as long as it runs.
//
// Linux: an advisory lock on the file (flock). The kernel drops it with the process however
// that ends, so a lock file nobody holds is free whatever it contains (nothing after a power
// cut, garbage, lines cut short, an ended run, another program's process id, another
// machine's id), and taking it is atomic: of two starts only one gets it, and no file is
// removed to take it over. The file also names its holder, as Qt's lock file does (process id,
// program, host name, machine id, boot id) and then its process namespace and start time.
// Where this machine's kernel sees every holder's lock (a local file system, a network one
// whose locks reach its server) its answer is final. The lines decide only where it cannot:
// on a network file system whose locks stay on each machine, a holder on another machine is
// kept to; on one without locks, a holder here counts while its process (the same program,
// started at the same time) runs. Lines that are not all there name no one.
//
// Windows: QLockFile; its holder keeps the file open against removal, so a lock file that
// can be removed was nobody's.
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

namespace ombrix::host {

class RunLock {
public:
  enum class State {
    taken,        // this run holds it until the object goes
    heldByOther,  // another player holds it (note() says which, elsewhere() where)
    unusable,     // it cannot be made or locked here (note() says why); it keeps no one out
  };

  explicit RunLock(QString path);
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  State tryTake();
  // For heldByOther and unusable, why; for taken, what the log should know (a lock taken over
  // from an ended run, a lock file that cannot be written), else empty.
  QString note() const;
  // heldByOther: the holder runs on another computer (else on this one).
  bool elsewhere() const;
  // heldByOther on another computer: its host name as its lines give it (may be empty).
  QString holderHost() const;
  // heldByOther by a program that is not the player (the system shows the holder, or no
  // player's lines name one that runs); holderProgram() names it where the system does.
  bool otherProgram() const;
  QString holderProgram() const;

private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

// How a lock file's lines are read and judged; apart so every case can be tried.
namespace lock_lines {

// What a lock file says of its holder: Qt's lines, then (ours only) its process namespace and
// its start time since boot, which tell a reused process id from the holder.
struct Holder {
  qint64 pid = 0;
  QString program;
  QString host;
  QByteArray machineId;
  QByteArray bootId;
  QByteArray pidNamespace;
  QByteArray startTime;
};

// The holder, when the lines a player writes are there whole (process id, program, host,
// machine id and boot id, each ended; the last two may be empty lines); else nullopt, as for
// any file no player wrote whole (cut by a power cut, garbage).
std::optional<Holder> read(const QByteArray& contents);

// Who sees a lock on the file once it is taken.
enum class Reach {
  everyMachine,  // every holder anywhere (a local file system, shared locks over a network)
  thisMachine,   // holders on this machine only (a network file system with local locks)
  none,          // no one: the file system has no locks
};
// From the file system's type and its mount options, as /proc/self/mountinfo gives them.
Reach reachOf(const QByteArray& fsType, const QByteArray& mountOptions);

enum class Verdict { ended, liveHere, elsewhere };

// This machine as the lines are compared with it.
struct Here {
  QByteArray machineId;
  QByteArray bootId;
  QString hostName;
  QString computerName;  // Windows' own name for it, where set
  QByteArray pidNamespace;
  // The process the lines name still runs (same program, same start).
  std::function<bool(const Holder&)> runs;
  static Here now();
};

// A lock the kernel let this run take, with this reach: whether its holder has ended, runs
// here or runs on another machine.
Verdict judge(const std::optional<Holder>& holder, Reach reach, const Here& here);

// The holder's lines name this machine: the same boot, else the machine ids where both sides
// have one, else the host name.
bool onThisMachine(const Holder& holder, const Here& here);

// The process the kernel shows holding a lock on the file, as far as it shows one: none for a
// holder on another machine or out of this process namespace's sight.
struct KernelHolder {
  qint64 pid = 0;   // 0: none shown
  QString program;  // its program file's name (or its command name where that cannot be read)
};

// Who holds a lock the kernel keeps this run from.
struct Identity {
  bool player = true;
  bool elsewhere = false;  // a player on another machine, by its lines
  QString program;         // not a player: its name where the kernel shows it
};
// The kernel's holder, where it shows one, is the truth: the player is a process of this very
// program (ownProgram), anything else another program. Where it shows none, the lines tell: a
// player on another machine or in another container, or one here whose process still runs;
// lines that are not a player's whole, or that name a process gone, are another program's.
Identity identify(const std::optional<Holder>& lines, const KernelHolder& kernel, const QString& ownProgram,
                  const Here& here);

}  // namespace lock_lines

}  // namespace ombrix::host
