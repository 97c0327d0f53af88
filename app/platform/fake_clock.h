#pragma once
// Deterministic time for tests. While alive it replaces both clock hooks and the timer
// scheduler: time moves only through advance(), which fires due timers in due order
// (timers scheduled by a firing callback fire in the same advance() when due).
// One FakeClock at a time; use it from the test's main thread.
#include "platform/timer.h"

#include <QtGlobal>
#include <atomic>
#include <functional>
#include <vector>

namespace ombrix::platform {

class FakeClock final : public TimerScheduler {
public:
  explicit FakeClock(qint64 wallStartMs = 1'700'000'000'000, qint64 monotonicStartMs = 1'000'000);
  ~FakeClock() override;
  FakeClock(const FakeClock&) = delete;
  FakeClock& operator=(const FakeClock&) = delete;

  qint64 nowMs() const { return _wall.load(); }
  qint64 monotonicMs() const { return _monotonic.load(); }

  // Moves both clocks forward by ms, firing each due timer with the clocks set to its due
  // time.
  void advance(qint64 ms);
  // Fires the timers due now (zero-delay timers scheduled since the last advance).
  void runDue() { advance(0); }
  // Jumps the wall clock only (a user changing the system time); timers don't fire.
  void setWallMs(qint64 ms) { _wall.store(ms); }

  int pendingTimers() const;

  void schedule(int ms, QPointer<QObject> ctx, bool hasCtx, std::function<void()> fn) override;

private:
  struct Pending {
    qint64 due;
    quint64 seq;
    QPointer<QObject> ctx;
    bool hasCtx;
    std::function<void()> fn;
  };
  std::atomic<qint64> _wall;
  std::atomic<qint64> _monotonic;
  std::vector<Pending> _pending;
  quint64 _seq = 0;
};

}  // namespace ombrix::platform
