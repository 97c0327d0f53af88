/*
 * Keeps at most one timer pending and, when it fires, starts the refresh hook or re-arms for a
 * retry. Both schedule methods go through arm to fire, where canRun decides. The context object in
 * _armed is at once the pending mark and the means to cancel.
 */
#include "services/playlists/playlists_refresh_scheduler.h"

#include "platform/clock.h"
#include "platform/timer.h"

namespace ombrix {

namespace {
// Taking the callable by value keeps it alive in the coroutine frame while its task is suspended.
platform::Task<void> schedulerRunRefresh(std::function<platform::Task<void>()> refresh) {
  try {
    co_await refresh();
  } catch (...) {
    // A failed refresh waits for the next schedule.
  }
}
}  // namespace

PlaylistsRefreshScheduler::PlaylistsRefreshScheduler(Hooks hooks) : _hooks(std::move(hooks)) {
  if (!_hooks.clock) _hooks.clock = [] { return platform::Clock::nowMs(); };
}

PlaylistsRefreshScheduler::~PlaylistsRefreshScheduler() = default;

void PlaylistsRefreshScheduler::arm(int delayMs) {
  _armed = std::make_unique<QObject>();
  platform::Timer::singleShot(delayMs, _armed.get(), [this] { fire(); });
}

void PlaylistsRefreshScheduler::scheduleStart() {
  if (_started) return;
  _started = true;
  if (_armed) return;
  _retries = 0;
  arm(kStartDelayMs);
}

void PlaylistsRefreshScheduler::scheduleResume() {
  if (_armed) return;
  // A throwing hook leaves 0, so against the wall clock the absence looks long and the refresh is
  // armed.
  qint64 last = 0;
  try {
    last = _hooks.lastCheckMs ? _hooks.lastCheckMs() : 0;
  } catch (...) {
  }
  if (_hooks.clock() - last < kResumeThresholdMs) return;
  _retries = 0;
  arm(kStartDelayMs);
}

void PlaylistsRefreshScheduler::cancel() { _armed.reset(); }

void PlaylistsRefreshScheduler::fire() {
  // The timer's context goes once the callback returned.
  if (_armed) _armed.release()->deleteLater();
  bool allowed = false;
  try {
    allowed = _hooks.canRun && _hooks.canRun();
  } catch (...) {
    allowed = false;
  }
  if (allowed) {
    _retries = 0;
    if (_hooks.refresh) schedulerRunRefresh(_hooks.refresh);
    return;
  }
  // If canRun keeps refusing, the attempts fall 3, 8, 13 and 18 s after arming.
  if (_retries < kMaxRetries) {
    ++_retries;
    arm(kRetryDelayMs);
  }
}

}  // namespace ombrix
