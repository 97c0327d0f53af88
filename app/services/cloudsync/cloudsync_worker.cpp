// CloudSyncService: the single worker. Requests are merged into at most one waiting pass;
// one-shot tasks run first, in order. A pass seeds, pushes, then pulls; success and failure
// decide the phase, the back-off and the pause; a refused membership unpairs.
#include <algorithm>

#include "platform/clock.h"
#include "platform/log.h"
#include "services/cloudsync/cloudsync_service.h"

namespace ombrix {

using platform::Task;

// Adds a request to the waiting pass and completes when that pass has ended. Flags only
// accumulate, so one incremental and one full request made before the pass starts become one full
// pass, and both callers wait on the same event.
Task<void> CloudSyncService::want(bool full, bool inc, bool manual) {
  if (!_active) co_return;
  _wantPass = true;
  _wantFull = _wantFull || full;
  _wantInc = _wantInc || inc;
  _wantManual = _wantManual || manual;
  if (!_waiters) _waiters = std::make_shared<AsyncEvent>();
  // The local copy is needed because drain() moves _waiters away when it takes the request;
  // afterwards the member is null or belongs to a later pass.
  AsyncEventPtr waiters = _waiters;
  kick();
  co_await waiters->wait();
}

void CloudSyncService::kick() {
  if (_draining) return;
  _draining = true;
  drain(QPointer<CloudSyncService>(this));
}

Task<void> CloudSyncService::drain(QPointer<CloudSyncService> self) {
  try {
    while (true) {
      while (!_tasks.empty()) {
        auto task = std::move(_tasks.front());
        _tasks.pop_front();
        Task<void> running = task();
        co_await running;
        if (!self) co_return;
      }
      if (!_wantPass && !_wantFull && !_wantInc) break;
      // Event and flags are taken before the pass starts. A request arriving during the pass then
      // sets fresh flags and a fresh event, and gets a pass of its own rather than one that may
      // already have read the data.
      AsyncEventPtr waiters = std::exchange(_waiters, nullptr);
      const bool full = _wantFull, inc = _wantInc, manual = _wantManual;
      const bool fromTrigger = _triggerPending && !manual;
      _wantPass = _wantFull = _wantInc = _wantManual = _triggerPending = false;
      AsyncEventPtr done = std::make_shared<AsyncEvent>();
      _passDone = done;
      _pulling = full || inc;
      _passFromTrigger = fromTrigger;
      bool threw = false;
      try {
        Task<void> running = pass(full, inc && !full, manual);
        co_await running;
      } catch (...) {
        threw = true;
      }
      if (!self) co_return;
      // fail() has to run before _passFromTrigger is cleared below, because it reads that flag to
      // choose between the trigger gap and the back-off.
      if (threw && _active) {
        platform::logLine("CloudSync", QStringLiteral("pass ended by an unexpected error"), platform::LogLevel::Warning);
        fail(CloudSyncApiException(CloudSyncErrorKind::server, 0));
      }
      _passDone.reset();
      _pulling = false;
      _passFromTrigger = false;
      done->set();
      if (waiters) waiters->set();
    }
  } catch (...) {
  }
  if (self) _draining = false;
}

Task<void> CloudSyncService::pass(bool full, bool inc, bool manual) {
  if (!_active || !_store || !_host) co_return;
  const std::optional<QString> gidOpt = _store->groupId();
  if (!gidOpt) co_return;
  const QString gid = *gidOpt;
  if (manual) {
    _retryTimer.stop();
    _paused = false;
    _oneOpMode = false;
    _backoff.reset();
  } else if (_retryTimer.isActive() || _paused) {
    // A running retry timer or a pause holds back every non-manual pass; a wanted full pull is
    // remembered so that onRetryFired() asks for it later.
    if (full) _fullPending = true;
    co_return;
  }
  // unpair() raises _epoch, so a value that differs after an await means the group this pass began
  // with has been left and its result must not be used.
  const int epoch = _epoch;
  auto macTask = macOrNone();
  const std::optional<QString> mac = co_await macTask;
  if (!mac || _epoch != epoch || !_active) co_return;

  setPhase(CloudSyncPhase::syncing);
  std::exception_ptr error;
  try {
    bool go = true;
    if (_store->seedPending() && !_seededThisSession) {
      auto seed = _applyPort->seedPhase1(*this, epoch, gid, *mac);
      go = co_await seed;
      go = go && _epoch == epoch;
    }
    if (go && !_queue.isEmpty()) {
      auto push = flush(epoch, gid, *mac);
      go = co_await push;
      go = go && _epoch == epoch;
    }
    if (go) {
      if (full || inc) {
        auto pulling = pull(epoch, gid, *mac, full);
        co_await pulling;
      } else {
        succeed();
      }
    }
  } catch (...) {
    error = std::current_exception();
  }
  // Only a phase still at syncing is reset, so offline or paused set by fail() stays.
  if (_active && _phase == CloudSyncPhase::syncing) setPhase(CloudSyncPhase::idle);
  if (error) std::rethrow_exception(error);
}

Task<bool> CloudSyncService::pull(int epoch, QString gid, QString mac, bool full) {
  _pullStartedAt = now();
  const std::optional<qint64> cursor = _store->since();
  full = full || !cursor;
  // Asks from two seconds before the cursor, so rows stamped close to it are fetched again: a
  // cursor of 10000 ms asks from 8000 ms. Dereferencing is valid because a missing cursor has
  // already forced full.
  const std::optional<QString> since = full ? std::nullopt : std::optional<QString>(syncIso(*cursor - 2000));
  const qint64 started = platform::Clock::monotonicMs();
  PullResult result;
  std::optional<CloudSyncApiException> failure;
  try {
    auto call = _api->statePull(gid, mac, since);
    result = co_await call;
  } catch (const CloudSyncApiException& e) {
    failure = e;
  }
  // The epoch is tested before the failure, so an error belonging to a group already left cannot
  // unpair or delay the present one.
  if (_epoch != epoch) co_return false;
  if (failure) {
    if (full) _fullPending = true;
    fail(*failure);
    co_return false;
  }
  noteLatency(platform::Clock::monotonicMs() - started);
  noteServerTime(result.serverTimeMs);
  noteEcho(result);
  if (!result.devices.isEmpty()) {
    _devices = result.devices;
    setDeviceCount(int(_devices.size()));
  }
  const qint64 serverTime = result.serverTimeMs;
  try {
    auto apply = full ? _applyPort->applyFull(*this, std::move(result), epoch)
                      : _applyPort->applyIncremental(*this, std::move(result), epoch);
    co_await apply;
  } catch (const CloudSyncApiException& e) {
    failure = e;
  }
  if (_epoch != epoch) co_return false;
  if (failure) {
    // Set even after an incremental pull, so the retry fetches everything rather than relying on a
    // partly finished apply.
    _fullPending = true;
    fail(*failure);
    co_return false;
  }
  // The cursor moves only after the rows are applied; storing it earlier would make the next
  // incremental pull skip rows that were never applied.
  _store->setSince(serverTime);
  if (full) _fullPending = false;
  _lastPullAt = now();
  if (full) _lastFullPullAt = _lastPullAt;
  succeed();
  co_return true;
}

void CloudSyncService::succeed() {
  _rateLimitedUntil.reset();
  _triggerFailures = 0;
  _triggerBackoff = 0;
  _backoff.reset();
  _retryTimer.stop();
  _paused = false;
  _lastError.reset();
  _lastSyncAt = now();
  setPhase(CloudSyncPhase::idle);
}

void CloudSyncService::fail(const CloudSyncApiException& e) {
  if (!_active) return;
  _lastError = e.kind();
  platform::logLine("CloudSync", QStringLiteral("sync failed: %1").arg(e.text()), platform::LogLevel::Warning);
  if (e.kind() == CloudSyncErrorKind::tooLarge) {
    // No retry is scheduled here; until a manual pass or a success clears _paused, pass() returns
    // at once.
    _paused = true;
    _retryTimer.stop();
    setPhase(CloudSyncPhase::paused);
    return;
  }
  if (e.refusesMembership()) {
    unpair(CloudSyncErrorKind::unauthorized);
    return;
  }
  // The count is read before next() raises it, so a trigger's failure can be undone: with 2
  // before, next() makes it 3 and restoreFailures(2) returns it to 2, while the computed wait is
  // kept for the trigger gap.
  const int before = _backoff.count();
  std::optional<qint64> floor = e.retryAfterMs();
  if (!floor && e.kind() == CloudSyncErrorKind::rateLimited) floor = kRateLimitFloorMs;
  const qint64 wait = _backoff.next(floor);
  if (_passFromTrigger) {
    // A screen asked; its failures widen the trigger gap instead of the back-off.
    restoreFailures(before);
    _triggerFailures = std::min(_triggerFailures + 1, 1000);
    _triggerBackoff = wait;
  }
  if (e.kind() == CloudSyncErrorKind::rateLimited) {
    _rateLimitedUntil = now() + wait;
  } else {
    _rateLimitedUntil.reset();
  }
  if (_backoff.count() < kPauseAfterFailures) {
    _retryTimer.stop();
    if (_foreground) _retryTimer.start(int(wait));
    setPhase(CloudSyncPhase::offline);
  } else {
    _paused = true;
    _retryTimer.stop();
    setPhase(CloudSyncPhase::paused);
  }
}

void CloudSyncService::onRetryFired() {
  if (_active && _foreground) want(_fullPending, !_fullPending);
}

void CloudSyncService::restoreFailures(int count) {
  _backoff.reset();
  count = std::clamp(count, 0, kPauseAfterFailures);
  for (int i = 0; i < count; ++i) _backoff.next();
}

void CloudSyncService::unpair(std::optional<CloudSyncErrorKind> reason) {
  const bool refused = reason == CloudSyncErrorKind::unauthorized;
  // Read before the store is cleared, since a refusal has to remember which group was refused.
  const std::optional<QString> gid = _store ? _store->groupId() : std::nullopt;
  // Raised before anything is cleared, so a pass or pull resuming from an await finds its epoch
  // stale and does not write a cursor back into the emptied store.
  ++_epoch;
  if (_store) {
    _store->setGroupId(std::nullopt);
    _store->setSince(std::nullopt);
    _store->setQueueJson(std::nullopt);
    _store->setCwWireJson(std::nullopt);
    _store->setHistCutoffMs(std::nullopt);
    _store->setHistTs({});
    _store->setSeedPending(false);
    _store->setAdoptedPending(false);
    if (refused && gid) _store->setRejectedGid(gid);
  }
  _wire.clear();
  _wireDirty = false;
  _histCutoff.reset();
  if (_host) {
    try {
      if (_host->onAttached) _host->onAttached(nullptr);
    } catch (...) {
    }
    try {
      if (_host->clearLinks) _host->clearLinks();
    } catch (...) {
    }
  }
  _active = false;
  unhookObserver();
  cancelTimers();
  _queue.clear();
  _records.clear();
  _histTs.clear();
  _favAliases.clear();
  _foreignFavs.clear();
  _histAliases.clear();
  _devices.clear();
  _deviceCount = 0;
  _pairCode.reset();
  _pairCodeExpiresAt.reset();
  _backoff.reset();
  _slowBackoff.reset();
  _paused = _oneOpMode = _fullPending = _seededThisSession = _started = false;
  _lastPausedRetryAt.reset();
  _pullStartedAt.reset();
  _lastFullPullAt.reset();
  _lastPullAt.reset();
  _slowUntil.reset();
  _rateLimitedUntil.reset();
  _triggerFailures = 0;
  _triggerBackoff = 0;
  _pacedTicks = 0;
  _posIdleTicks = 0;
  if (refused) {
    _lastError = CloudSyncErrorKind::unauthorized;
  } else {
    _lastError.reset();
  }
  _lastSyncAt.reset();
  platform::logLine("CloudSync", refused ? QStringLiteral("the backend no longer knows this device in its group")
                                         : QStringLiteral("left the sync group"));
  setPhase(refused ? CloudSyncPhase::notPaired : CloudSyncPhase::unpaired);
}

void CloudSyncService::guard401(const CloudSyncApiException& e) {
  // The _active test makes a second refusal from a parallel call do nothing once the first has
  // unpaired.
  if (e.refusesMembership() && _active) unpair(CloudSyncErrorKind::unauthorized);
}

Task<std::pair<QString, QString>> CloudSyncService::creds() {
  auto macTask = macOrNone();
  const std::optional<QString> mac = co_await macTask;
  // The group is read after the awaited mac, so leaving it meanwhile ends in unauthorized instead
  // of returning an old id.
  const std::optional<QString> gid = _store ? _store->groupId() : std::nullopt;
  if (!gid || !mac) throw CloudSyncApiException(CloudSyncErrorKind::unauthorized);
  co_return std::make_pair(*gid, *mac);
}

// Returns a pointer the service still owns; callers must not delete it or keep it beyond the
// service.
Task<CloudSyncStore*> CloudSyncService::requireStore() {
  auto ready = ensureReady();
  co_await ready;
  if (!_store) throw CloudSyncApiException(CloudSyncErrorKind::cancelled);
  co_return _store.get();
}

}  // namespace ombrix
