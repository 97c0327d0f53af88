#pragma once
// The lock one run holds on a data folder's lock file for as long as it runs.
//
// Linux: an advisory lock on the file (flock). The kernel drops it with the process however
// that ends, so a lock file nobody holds is free whatever it contains (nothing after a power
// cut, garbage, an ended run, another program's process id), and taking it is atomic: of two
// starts only one gets it, and no file is removed to take it over. The file also names its
// holder, as Qt's lock file does (process id, program, host name, machine id, boot id) and then
// its process namespace and start time. Those lines decide only where the kernel cannot see the
// holder: a holder on another machine sharing the folder is kept to, one on this machine
// before its last boot is gone, and on a file system without locks a holder here counts while
// its process (the same program, started at the same time) runs.
//
// Windows: QLockFile; its holder keeps the file open against removal, so a lock file that
// can be removed was nobody's.
#include <QString>
#include <memory>

namespace ombrix::host {

class RunLock {
public:
  enum class State {
    taken,        // this run holds it until the object goes
    heldByOther,  // another player holds it (note() says which)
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
  // Taken from a holder that only its lines could be judged by (a file system without locks):
  // only the player's socket can still tell that another player runs.
  bool unsure() const;

private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace ombrix::host
