// CloudSyncService: when pulls happen. The first start after activation, paced pulls, screen
// triggers, and the guards that hold them back (minimum gaps, slow replies, rate limits,
// quiet time after position reports, back-off), and the application lifecycle.
#include <algorithm>
#include <cmath>

#include "services/cloudsync/cloudsync_service.h"

namespace ombrix {

using platform::Task;

bool CloudSyncService::within(const std::optional<qint64>& at, qint64 now, qint64 bound) {
  // A time in the future counts as outside the window, so after the clock was set back this check
  // holds nothing up; recentOrAhead answers the opposite way.
  if (!at) return false;
  const qint64 d = now - *at;
  return d >= 0 && d < bound;
}

namespace {

// "Less than bound ago, or in the future (the clock was set back)".
bool recentOrAhead(const std::optional<qint64>& at, qint64 now, qint64 bound) {
  return at && (*at > now || now - *at < bound);
}

qint64 reasonGapMs(SyncReason reason) {
  switch (reason) {
    case SyncReason::resume: return 20'000;
    case SyncReason::home: return 30'000;
    case SyncReason::library: return 15'000;
    case SyncReason::continueWatching: return 15'000;
    // Zero switches off the gap check in syncIfStale for this reason; the other guards there still
    // apply.
    case SyncReason::playlistChanged: return 0;
  }
  return 0;
}

}  // namespace

// ---- first start ----------------------------------------------------------------------------

void CloudSyncService::armStart() {
  _startTimer.stop();
  qint64 base = kStartDelayMs;
  if (_startupSettled) {
    const qint64 elapsed = _attachedAt ? now() - *_attachedAt : 0;
    // Time already spent since attaching is taken off the delay. The clamp also covers a clock
    // that was set back, where elapsed is negative and the result would grow.
    base = std::clamp<qint64>(kStartDelayMs - elapsed, 0, kSettledMaxDelayMs);
  }
  const qint64 jitter = std::llround(_random() * kStartJitterMs);
  _startTimer.start(int(base + jitter));
}

void CloudSyncService::onStartFired() {
  // Set even when inactive or in the background: adopt and the resume branch of onLifecycle read
  // it and then pull by themselves instead of arming the start timer again.
  _started = true;
  if (_active && _foreground) {
    ensurePullTimer();
    requestPull(true);
  }
}

void CloudSyncService::onStartupSettled() {
  try {
    if (_startupSettled) return;
    _startupSettled = true;
    if (_active && !_started) armStart();
  } catch (...) {
  }
}

Task<void> CloudSyncService::requestPull(bool full) {
  if (!_active) co_return;
  const qint64 n = now();
  bool refused = slowWait(n) || recentOrAhead(_pullStartedAt, n, kPullGuardMs);
  if (!refused) refused = recentOrAhead(_quietFrom, n, kQuietMs) || _retryTimer.isActive() || _paused;
  if (refused) {
    // A refused full pull is owed and made up later; a refused incremental one is simply dropped.
    if (full) _fullPending = true;
    co_return;
  }
  auto pass = want(full, !full);
  co_await pass;
}

// ---- paced pulls ----------------------------------------------------------------------------

void CloudSyncService::ensurePullTimer() {
  // A running timer is left alone, so repeated calls do not push the next tick back.
  if (_active && _foreground && !_pacedTimer.isActive()) _pacedTimer.start(nextTick());
}

int CloudSyncService::nextTick() {
  // Spreads ticks by 20 percent either way: a random value of 0 gives 0.8 times kPacedMs, 0.5
  // gives exactly kPacedMs.
  return int(std::llround(((2.0 * _random() - 1.0) * 0.2 + 1.0) * kPacedMs));
}

void CloudSyncService::onPacedTick() {
  if (!_active || !_foreground) return;
  // Re-armed before the work, so the early returns in onPullTick cannot end the pacing.
  _pacedTimer.start(nextTick());
  onPullTick();
}

void CloudSyncService::onPullTick() {
  if (!_active || !_foreground) return;
  ++_pacedTicks;
  // Ticks 3, 6, 9 and so on ask for a full pull. If one is held back below, it becomes owed, and
  // an owed pull is not downgraded by the recent-full check.
  bool full = _fullPending || _pacedTicks % 3 == 0;
  const qint64 n = now();
  if (slowWait(n) || recentOrAhead(_pullStartedAt, n, kPullGuardMs)) {
    if (full) _fullPending = true;
    return;
  }
  if (full && !_fullPending && within(_lastFullPullAt, n, kFullTickGuardMs)) full = false;
  if (!full && within(_lastPullAt, n, kIncTickGuardMs)) return;
  requestPull(full);
}

// ---- screen triggers ------------------------------------------------------------------------

Task<void> CloudSyncService::syncIfStale(SyncReason reason, bool full) {
  try {
    if (!_active || !_foreground || !_started) co_return;
    // Noted before the checks below, so the wish for a full pull outlives their early returns.
    if (full) _fullPending = true;
    if (_wantFull || _wantInc) {
      _triggerPending = true;
      // The work already waiting is incremental, so it is raised to a full pull; otherwise the
      // caller just waits for it.
      if (full && !_wantFull) {
        auto pass = want(true);
        co_await pass;
        co_return;
      }
      if (AsyncEventPtr waiters = _waiters) co_await waiters->wait();
      co_return;
    }
    if (_pulling) {
      if (AsyncEventPtr done = _passDone) co_await done->wait();
      co_return;
    }
    const qint64 n = now();
    const qint64 gap = reasonGapMs(reason);
    const bool stale = !_lastFullPullAt || *_lastFullPullAt > n || n - *_lastFullPullAt >= kStaleFullMs;
    // The gap counts only while the last full pull is fresh; a stale one goes on to the next
    // guards.
    if (!stale && gap > 0 && within(_lastPullAt, n, gap)) co_return;
    if (slowWait(n) || _retryTimer.isActive()) {
      if (full) _fullPending = true;
      co_return;
    }
    if (_pullStartedAt) {
      if (*_pullStartedAt > n) {
        // A start time ahead of the clock is pulled back to now. This trigger gives up, but later
        // ones measure from a usable time.
        _pullStartedAt = n;
        co_return;
      }
      if (n - *_pullStartedAt < triggerGap()) co_return;
    }
    if (_rateLimitedUntil && n < *_rateLimitedUntil) co_return;
    if (quietLeft(n)) co_return;
    if (_paused) {
      // A pause for tooLarge is not lifted by screen triggers. Other pauses get one new try per
      // kPausedRetryMs.
      if (_lastError == CloudSyncErrorKind::tooLarge) co_return;
      if (within(_lastPausedRetryAt, n, kPausedRetryMs)) co_return;
      _lastPausedRetryAt = n;
      _paused = false;
    }
    const bool pullFull = full || _fullPending || stale;
    // Set before the pass begins, so another trigger right behind this one is held by triggerGap.
    _pullStartedAt = n;
    _triggerPending = true;
    auto pass = want(pullFull, !pullFull);
    co_await pass;
  } catch (...) {
  }
}

qint64 CloudSyncService::triggerGap() const {
  if (_triggerFailures < 3) return kPullGuardMs;
  // Three failures give 16 seconds and four give 32; five would give 64 and are cut to 60. A
  // longer _triggerBackoff wins up to the same cap, and limiting the shift to 10 prevents
  // overflow.
  const qint64 w = 2000LL << std::min(_triggerFailures, 10);
  return std::max<qint64>(std::min<qint64>(std::max(w, _triggerBackoff), 60'000), kPullGuardMs);
}

std::optional<qint64> CloudSyncService::quietLeft(qint64 n) {
  if (!_quietFrom) return std::nullopt;
  // Without this, a clock set back would stretch the quiet time beyond kQuietMs.
  if (*_quietFrom > n) _quietFrom = n;
  const qint64 left = kQuietMs - (n - *_quietFrom);
  if (left > 0) return left;
  return std::nullopt;
}

bool CloudSyncService::slowWait(qint64 n) {
  if (!_slowUntil) return false;
  if (*_slowUntil - n > kMaxSlowAheadMs) {
    // Further ahead than any wait we set: the clock jumped.
    _slowUntil.reset();
    return false;
  }
  return n < *_slowUntil;
}

void CloudSyncService::syncSoon() {
  if (!_active || !_foreground || _soonTimer.isActive()) return;
  _soonSecondStage = false;
  _soonTimer.start(kSoonMs);
}

void CloudSyncService::onSoonFired() {
  try {
    if (!_soonSecondStage) {
      const auto left = quietLeft(now());
      if (left && _active && _foreground) {
        _soonSecondStage = true;
        // Waits out the quiet time once, plus a second: with 4000 ms left the timer runs 5000. The
        // second firing skips this branch, so new position reports cannot postpone it endlessly.
        _soonTimer.start(int(*left + 1000));
        return;
      }
    }
    _soonSecondStage = false;
  } catch (...) {
    _soonSecondStage = false;
  }
  syncIfStale(SyncReason::home);
}

// ---- lifecycle ------------------------------------------------------------------------------

void CloudSyncService::onLifecycle(platform::AppLifecycleState state) {
  if (!_active) return;
  try {
    using S = platform::AppLifecycleState;
    if (state == S::Paused || state == S::Hidden || state == S::Detached) {
      // Hidden after Paused ends here, so _backgroundedAt keeps the moment the application first
      // left.
      if (!_foreground) return;
      _foreground = false;
      _backgroundedAt = now();
      cancelTimers();
      // Dirty changes must be in the queue before persistNow, and the save happens at once because
      // cancelTimers has just stopped the persist timer.
      if (convertDirty(nullptr)) localChanged();
      persistNow();
      if (!_queue.isEmpty()) want();
    } else if (state == S::Resumed) {
      if (_foreground) return;
      _foreground = true;
      const qint64 away = _backgroundedAt ? now() - *_backgroundedAt : 0;
      _backgroundedAt.reset();
      const bool full = away >= kStaleFullMs || _lastError == CloudSyncErrorKind::network ||
                        _lastError == CloudSyncErrorKind::timeout || _fullPending;
      if (_started) {
        ensurePullTimer();
        syncIfStale(SyncReason::resume, full);
      } else {
        // Going to the background stopped the start timer, so a first start that had not fired is
        // armed again.
        armStart();
      }
      if (!_queue.isEmpty() && !_paused) want();
    }
  } catch (...) {
  }
}

void CloudSyncService::cancelTimers() {
  _startTimer.stop();
  _pacedTimer.stop();
  _soonTimer.stop();
  _debounceTimer.stop();
  _positionTicker.stop();
  _retryTimer.stop();
  _persistTimer.stop();
}

void CloudSyncService::cancelWorkTimers() {
  // The start, paced, soon and persist timers keep running, unlike in cancelTimers.
  _debounceTimer.stop();
  _retryTimer.stop();
  _positionTicker.stop();
}

}  // namespace ombrix
