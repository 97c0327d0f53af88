/*
 * Drives the clock hooks and the timer scheduler from two counters. schedule() queues callbacks by
 * monotonic due time, and advance() steps both counters to each due time before running its
 * callback.
 */
#include "platform/fake_clock.h"

#include "platform/clock.h"

#include <algorithm>

namespace ombrix::platform {

FakeClock::FakeClock(qint64 wallStartMs, qint64 monotonicStartMs)
    : _wall(wallStartMs), _monotonic(monotonicStartMs) {
  Clock::setWallHook([this] { return _wall.load(); });
  Clock::setMonotonicHook([this] { return _monotonic.load(); });
  Timer::setSchedulerForTests(this);
}

FakeClock::~FakeClock() {
  // The scheduler and hooks point at this object, so they are removed before its members go.
  Timer::setSchedulerForTests(nullptr);
  Clock::setWallHook(nullptr);
  Clock::setMonotonicHook(nullptr);
}

void FakeClock::schedule(int ms, QPointer<QObject> ctx, bool hasCtx, std::function<void()> fn) {
  _pending.push_back({_monotonic.load() + std::max(0, ms), _seq++, std::move(ctx), hasCtx, std::move(fn)});
}

int FakeClock::pendingTimers() const {
  return static_cast<int>(std::count_if(_pending.begin(), _pending.end(),
                                        [](const Pending& p) { return !p.hasCtx || p.ctx; }));
}

void FakeClock::advance(qint64 ms) {
  const qint64 target = _monotonic.load() + std::max<qint64>(0, ms);
  for (;;) {
    auto next = std::min_element(_pending.begin(), _pending.end(), [](const Pending& a, const Pending& b) {
      // Equal due times run in the order they were scheduled.
      return a.due != b.due ? a.due < b.due : a.seq < b.seq;
    });
    if (next == _pending.end() || next->due > target) break;
    // Taken out before it runs, because the callback may call schedule() and reallocate the
    // vector.
    Pending p = std::move(*next);
    _pending.erase(next);
    const qint64 step = p.due - _monotonic.load();
    if (step > 0) {
      _monotonic.fetch_add(step);
      _wall.fetch_add(step);
    }
    // A timer whose context object is gone is dropped unfired.
    if (!p.hasCtx || p.ctx) p.fn();
  }
  const qint64 rest = target - _monotonic.load();
  if (rest > 0) {
    _monotonic.fetch_add(rest);
    _wall.fetch_add(rest);
  }
}

}  // namespace ombrix::platform
