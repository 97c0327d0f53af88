/*
 * Drives one playlist switch at a time as a chain of coroutines over a shared State. A call to run
 * or retryLoad registers a SwitchRunning record, starts switchDrive without awaiting it and hands
 * the caller a wait on that record. switchBody probes, checks room, clears and applies, then
 * switchLoadStep loads against a time limit. Apply and load failures leave the failed fields
 * behind, from which switchRetryBody picks where to resume. Port calls are wrapped, so one that
 * throws becomes a default answer or is skipped.
 */
#include "services/playlists/playlist_switch_service.h"

#include "platform/async_wait.h"

namespace ombrix {

QString toString(PlaylistSwitchPhase phase) {
  switch (phase) {
    case PlaylistSwitchPhase::probing:
      return QStringLiteral("probing");
    case PlaylistSwitchPhase::clearing:
      return QStringLiteral("clearing");
    case PlaylistSwitchPhase::applying:
      return QStringLiteral("applying");
    case PlaylistSwitchPhase::loading:
      return QStringLiteral("loading");
  }
  // With no default label above, compilers can warn about an enumerator that was left out; this
  // line only serves a value outside the enum.
  return QStringLiteral("probing");
}

QString toString(PlaylistSwitchResult result) {
  switch (result) {
    case PlaylistSwitchResult::ok:
      return QStringLiteral("ok");
    case PlaylistSwitchResult::busy:
      return QStringLiteral("busy");
    case PlaylistSwitchResult::notFound:
      return QStringLiteral("notFound");
    case PlaylistSwitchResult::already:
      return QStringLiteral("already");
    case PlaylistSwitchResult::probeRejected:
      return QStringLiteral("probeRejected");
    case PlaylistSwitchResult::probeUnreachable:
      return QStringLiteral("probeUnreachable");
    case PlaylistSwitchResult::keepFailed:
      return QStringLiteral("keepFailed");
    case PlaylistSwitchResult::clearFailed:
      return QStringLiteral("clearFailed");
    case PlaylistSwitchResult::loadFailed:
      return QStringLiteral("loadFailed");
  }
  return QStringLiteral("ok");
}

// A set failure takes the place of the stage: a failed load gives "PlaylistSwitchProgress(loading,
// loadFailed)", a fresh probe "PlaylistSwitchProgress(probing, checking)". Both values go into one
// arg call, so a percent sign in the stage is not taken for a placeholder.
QString PlaylistSwitchProgress::toString() const {
  return QStringLiteral("PlaylistSwitchProgress(%1, %2)")
      .arg(ombrix::toString(phase), failure ? ombrix::toString(*failure) : stage);
}

namespace {

// Shared by the driver and every caller waiting on the same switch. The result is written before
// done is set, because waiters read it as soon as they wake.
struct SwitchRunning {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  PlaylistSwitchResult result = PlaylistSwitchResult::loadFailed;
};

// The live load of one load step: late progress is dropped once the step closed it.
struct SwitchLoadSlot {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  // Holds the load's answer only once done is set; until then it is just the starting value.
  LiveLoadOutcome outcome = LiveLoadOutcome::failed;
  bool open = true;
  platform::CancelToken cancel;
};

}  // namespace

// Coroutines take this by shared_ptr, so a switch under way can finish after the service object is
// destroyed.
struct PlaylistSwitchService::State {
  PlaylistSwitchPorts ports;
  int loadLimitMs = kLoadLimitMs;
  // Non-null means a switch is under way; this is the lock that run and retryLoad test.
  std::shared_ptr<SwitchRunning> running;
  std::optional<QString> runningId;
  // Set when an apply or load failed, which is what makes retryLoad possible; a load that succeeds
  // clears it.
  std::optional<QString> failedId;
  std::optional<QString> failedPreviousId;
  bool failedBeforeLoad = false;  // the apply failed: a retry applies again first
  bool failedKept = false;        // the old catalogue came back: a retry switches again

  // An empty optional tells the listener that the switch is over and its progress can go. A
  // listener that throws must not break the switch, so its exception is dropped.
  void report(std::optional<PlaylistSwitchProgress> progress) {
    if (!ports.onProgress) return;
    try {
      ports.onProgress(std::move(progress));
    } catch (...) {
    }
  }
  PlaylistSwitchProgress make(PlaylistSwitchPhase phase, const QString& target, const std::optional<QString>& previous) {
    PlaylistSwitchProgress p;
    p.phase = phase;
    p.targetId = target;
    p.previousId = previous;
    return p;
  }
};

namespace {

using SwitchState = PlaylistSwitchService::State;

// One hook for the whole process, shared by all service instances.
std::function<void(const QString&)>& switchStepHook() {
  static std::function<void(const QString&)> hook;
  return hook;
}

void switchStepDone(const char* step) {
  if (const auto& hook = switchStepHook()) hook(QString::fromLatin1(step));
}

// Kept apart from switchLoadStep so that the step can stop waiting at its limit while this
// coroutine still waits for the load. The slot is their only link: it carries the outcome one way
// and the cancel token the other.
platform::Task<void> switchRunLive(std::shared_ptr<SwitchState> state, std::shared_ptr<SwitchLoadSlot> slot,
                                   QString target, std::optional<QString> previous) {
  // The load may hold the callback for as long as it runs, so the callback must not own the state.
  std::weak_ptr<SwitchState> weak = state;
  PlaylistSwitchPorts::LiveProgress callback = [weak, slot, target, previous](QString stage, qint64 received,
                                                                                qint64 total, std::optional<double> f) {
    auto s = weak.lock();
    if (!s || !slot->open) return;
    PlaylistSwitchProgress p = s->make(PlaylistSwitchPhase::loading, target, previous);
    p.stage = stage;
    p.received = received;
    p.total = total;
    p.fraction = f;
    s->report(p);
  };
  LiveLoadOutcome outcome = LiveLoadOutcome::failed;
  try {
    platform::Task<LiveLoadOutcome> load = state->ports.loadLive(callback, slot->cancel);
    state.reset();  // a load that outlives its limit keeps nothing of the service alive
    outcome = co_await load;
  } catch (...) {
    outcome = LiveLoadOutcome::failed;
  }
  slot->outcome = outcome;
  slot->done->set();
}

// Waits for whichever comes first, the end of the load or loadLimitMs, and turns both a failed and
// an overdue load into loadFailed.
platform::Task<PlaylistSwitchResult> switchLoadStep(std::shared_ptr<SwitchState> state, QString target,
                                                    std::optional<QString> previous) {
  auto slot = std::make_shared<SwitchLoadSlot>();
  PlaylistSwitchProgress start = state->make(PlaylistSwitchPhase::loading, target, previous);
  state->report(start);
  // Not awaited: the wait below is on the slot's event, which the load sets at its end.
  switchRunLive(state, slot, target, previous);
  AsyncEventPtr done = slot->done;
  co_await waitAtMost(done, state->loadLimitMs);
  // Closed before any further report, so a late progress call cannot follow the final success or
  // failure report and make the switch look active again.
  slot->open = false;
  const bool finished = slot->done->isSet();
  const LiveLoadOutcome outcome = finished ? slot->outcome : LiveLoadOutcome::failed;
  // An empty live section counts as success too; only `failed` goes on to the clean-up below.
  if (outcome != LiveLoadOutcome::failed) {
    state->failedId.reset();
    state->failedPreviousId.reset();
    state->failedBeforeLoad = false;
    state->failedKept = false;
    state->report(std::nullopt);
    co_return PlaylistSwitchResult::ok;
  }
  // The limit guards the transfer too: a load left running would go on downloading (or try
  // again) and could write over whatever comes back below.
  if (!finished) slot->cancel.cancel();
  // Awaited before afterLoadFailed, so the stop request has completed when the old catalogue is
  // put back. A load that ended by itself needs no stop.
  if (!finished && state->ports.cancelLoad) {
    try {
      platform::Task<void> cancel = state->ports.cancelLoad();
      co_await cancel;
    } catch (...) {
    }
  }
  bool kept = false;
  if (state->ports.afterLoadFailed) {
    try {
      platform::Task<bool> putBack = state->ports.afterLoadFailed();
      kept = co_await putBack;
    } catch (...) {
      kept = false;
    }
  }
  state->failedId = target;
  state->failedPreviousId = previous;
  // The target was applied before this step, so a retry needs no second apply. If the old
  // catalogue came back, failedKept overrides this and the whole switch runs again.
  state->failedBeforeLoad = false;
  state->failedKept = kept;
  PlaylistSwitchProgress failed = state->make(PlaylistSwitchPhase::loading, target, previous);
  failed.failure = PlaylistSwitchResult::loadFailed;
  failed.kept = kept;
  state->report(failed);
  co_return PlaylistSwitchResult::loadFailed;
}

// Applies the entry; false (with a failure report and the failure remembered for a retry)
// when applying threw.
platform::Task<bool> switchApply(std::shared_ptr<SwitchState> state, PlaylistEntry entry,
                                 std::optional<QString> previous) {
  PlaylistSwitchProgress applying = state->make(PlaylistSwitchPhase::applying, entry.id, previous);
  state->report(applying);
  bool applied = true;
  try {
    platform::Task<void> apply = state->ports.applyPlaylist(entry);
    co_await apply;
  } catch (...) {
    applied = false;
  }
  if (applied) co_return true;
  // The old catalogue is gone already: remember the target so that a retry can apply it.
  state->failedId = entry.id;
  state->failedPreviousId = previous;
  state->failedBeforeLoad = true;
  PlaylistSwitchProgress failed = state->make(PlaylistSwitchPhase::applying, entry.id, previous);
  failed.failure = PlaylistSwitchResult::loadFailed;
  state->report(failed);
  co_return false;
}

// The order matters: whatever can refuse the switch (probe, room, setting aside) comes before
// clearCatalog, while the current catalogue is still in place.
platform::Task<PlaylistSwitchResult> switchBody(std::shared_ptr<SwitchState> state, QString id, bool force) {
  PlaylistSwitchPorts& ports = state->ports;
  std::optional<PlaylistEntry> entry;
  try {
    entry = ports.entryById(id);
  } catch (...) {
  }
  if (!entry) co_return PlaylistSwitchResult::notFound;
  std::optional<QString> active;
  try {
    active = ports.activeId();
  } catch (...) {
  }
  // An activeId that threw leaves `active` empty, so the switch goes on as if nothing were active.
  if (active == id && !force) co_return PlaylistSwitchResult::already;
  // A forced reload of the active playlist leaves nothing behind: active "a" and id "a" give no
  // previous, active "a" and id "b" give "a".
  const std::optional<QString> previous = active == id ? std::nullopt : active;

  state->report(state->make(PlaylistSwitchPhase::probing, id, previous));
  try {
    if (ports.beforeProbe) co_await ports.beforeProbe();
  } catch (...) {
  }
  ProbeVerdict verdict(ProbeResult::unreachable);
  try {
    platform::Task<ProbeVerdict> probe = ports.probe(*entry);
    verdict = co_await probe;
  } catch (...) {
    verdict = ProbeVerdict(ProbeResult::unreachable);
  }
  // The result enum has no value for an invalid verdict, so it is returned as probeUnreachable
  // with the `invalid` flag set; only `rejected` gets a result of its own.
  if (verdict.result != ProbeResult::ok) {
    const PlaylistSwitchResult failure = verdict.result == ProbeResult::rejected ? PlaylistSwitchResult::probeRejected
                                                                                : PlaylistSwitchResult::probeUnreachable;
    PlaylistSwitchProgress p = state->make(PlaylistSwitchPhase::probing, id, previous);
    p.failure = failure;
    p.invalid = verdict.result == ProbeResult::invalid;
    p.cause = verdict.cause;
    state->report(p);
    co_return failure;
  }

  state->report(state->make(PlaylistSwitchPhase::clearing, id, previous));
  // Reports kept as true because nothing has been cleared when this is called.
  const auto stopBeforeClear = [&](UserMsg cause) {
    PlaylistSwitchProgress p = state->make(PlaylistSwitchPhase::clearing, id, previous);
    p.failure = PlaylistSwitchResult::keepFailed;
    p.kept = true;
    p.cause = cause;
    state->report(p);
    return PlaylistSwitchResult::keepFailed;
  };
  if (ports.roomToLoad) {
    std::optional<UserMsg> noRoom;
    try {
      noRoom = ports.roomToLoad(*entry, force);
    } catch (...) {
      noRoom.reset();  // the question could not be asked: the download asks it again
    }
    if (noRoom) co_return stopBeforeClear(*noRoom);
  }
  try {
    if (ports.prepareSwap) ports.prepareSwap(previous, *entry, force);
  } catch (...) {
  }
  if (ports.keepOutgoing) {
    std::optional<UserMsg> notKept;
    try {
      platform::Task<std::optional<UserMsg>> keeping = ports.keepOutgoing();
      notKept = co_await keeping;
    } catch (...) {
      // Unlike the room question, a throw here stops the switch: clearing now could lose a
      // catalogue that was not set aside.
      notKept = UserMsg::generic;
    }
    if (notKept) co_return stopBeforeClear(*notKept);
  }
  // Until the target's account is attached, a load would run with the account being left.
  std::shared_ptr<void> loadsHeld;
  try {
    if (ports.holdLoads) loadsHeld = ports.holdLoads();
  } catch (...) {
  }
  std::optional<CatalogClearResult> clear;
  try {
    platform::Task<CatalogClearResult> reset = ports.clearCatalog();
    CatalogClearResult outcome = co_await reset;
    clear = std::move(outcome);
  } catch (...) {
    clear.reset();
  }
  // A reset that threw counts as critical. Otherwise the step names decide: a failed "db" ends the
  // switch with clearFailed, while a name outside kCriticalClearSteps is tolerated.
  bool critical = !clear;
  if (clear) {
    for (const QString& step : clear->failedSteps) critical = critical || PlaylistSwitchService::kCriticalClearSteps.contains(step);
  }
  if (critical) {
    PlaylistSwitchProgress p = state->make(PlaylistSwitchPhase::clearing, id, previous);
    p.failure = PlaylistSwitchResult::clearFailed;
    state->report(p);
    co_return PlaylistSwitchResult::clearFailed;
  }
  switchStepDone("cleared");
  // Whether a catalogue was restored changes nothing here: the target is applied and its live
  // section loaded either way, so a failed restore does not end the switch.
  if (ports.restoreCatalog) {
    try {
      platform::Task<bool> restore = ports.restoreCatalog(*entry);
      const bool restored = co_await restore;
      Q_UNUSED(restored);
    } catch (...) {
    }
  }
  platform::Task<bool> apply = switchApply(state, *entry, previous);
  const bool applied = co_await apply;
  // Released by hand so that the load step does not run under the hold. The early return above
  // releases it by leaving scope.
  loadsHeld.reset();
  // switchApply has already reported the failure and stored it for a retry.
  if (!applied) co_return PlaylistSwitchResult::loadFailed;
  switchStepDone("applied");
  platform::Task<PlaylistSwitchResult> load = switchLoadStep(state, id, previous);
  const PlaylistSwitchResult result = co_await load;
  co_return result;
}

// Takes one of three routes: the whole switch when the old catalogue came back, apply and load
// when the apply had failed, or the load alone. Callers must make sure failedId is set, since it
// is dereferenced unchecked.
platform::Task<PlaylistSwitchResult> switchRetryBody(std::shared_ptr<SwitchState> state) {
  const QString target = *state->failedId;
  const std::optional<QString> previous = state->failedPreviousId;
  if (state->failedKept) {
    // The old catalogue is in place again: loading alone would mix the new live list into
    // it, so the whole switch runs again (setting the old catalogue aside once more).
    state->failedKept = false;
    // Passing force keeps the `already` answer from ending the retry when the target is still the
    // active playlist.
    platform::Task<PlaylistSwitchResult> again = switchBody(state, target, true);
    const PlaylistSwitchResult result = co_await again;
    co_return result;
  }
  if (state->failedBeforeLoad) {
    // Only the id was remembered, so the entry is looked up afresh; one that has been removed
    // since then gives notFound.
    std::optional<PlaylistEntry> entry;
    try {
      entry = state->ports.entryById(target);
    } catch (...) {
    }
    if (!entry) co_return PlaylistSwitchResult::notFound;
    platform::Task<bool> apply = switchApply(state, *entry, previous);
    const bool applied = co_await apply;
    if (!applied) co_return PlaylistSwitchResult::loadFailed;
  }
  platform::Task<PlaylistSwitchResult> load = switchLoadStep(state, target, previous);
  const PlaylistSwitchResult result = co_await load;
  co_return result;
}

// Catches everything, so the waiters are released however the body ends.
platform::Task<void> switchDrive(std::shared_ptr<SwitchState> state, std::shared_ptr<SwitchRunning> running, QString id,
                                 bool force, bool retry) {
  PlaylistSwitchResult result = PlaylistSwitchResult::loadFailed;
  try {
    platform::Task<PlaylistSwitchResult> body = retry ? switchRetryBody(state) : switchBody(state, id, force);
    result = co_await body;
  } catch (...) {
    result = PlaylistSwitchResult::loadFailed;
  }
  // The lock is freed before done is set, so a caller woken by the event can start the next switch
  // at once instead of getting busy.
  if (state->running == running) {
    state->running.reset();
    state->runningId.reset();
  }
  running->result = result;
  running->done->set();
}

// Holds its own reference to the record, which must outlive the one in State that switchDrive
// drops before the result is read.
platform::Task<PlaylistSwitchResult> switchAwait(std::shared_ptr<SwitchRunning> running) {
  AsyncEventPtr done = running->done;
  co_await done->wait();
  const PlaylistSwitchResult result = running->result;
  co_return result;
}

// Wraps an answer known at once as a task, so callers can await refusals and real switches alike.
platform::Task<PlaylistSwitchResult> switchAnswer(PlaylistSwitchResult result) { co_return result; }

}  // namespace

PlaylistSwitchService::PlaylistSwitchService(PlaylistSwitchPorts ports, int loadLimitMs)
    : _state(std::make_shared<State>()) {
  _state->ports = std::move(ports);
  _state->loadLimitMs = loadLimitMs;
}

PlaylistSwitchService::~PlaylistSwitchService() = default;

void PlaylistSwitchService::setStepHookForTests(std::function<void(const QString& step)> hook) {
  switchStepHook() = std::move(hook);
}

bool PlaylistSwitchService::isRunning() const { return _state->running != nullptr; }
std::optional<QString> PlaylistSwitchService::runningId() const { return _state->runningId; }
std::optional<QString> PlaylistSwitchService::failedId() const { return _state->failedId; }

// Nothing suspends between the test of `running` and setting it, so two calls on the UI loop
// cannot both start. A call that joins a running switch has its own `force` ignored.
platform::Task<PlaylistSwitchResult> PlaylistSwitchService::run(QString id, bool force) {
  if (_state->running) {
    if (_state->runningId == id) return switchAwait(_state->running);
    return switchAnswer(PlaylistSwitchResult::busy);
  }
  auto running = std::make_shared<SwitchRunning>();
  // Registered before the driver starts: a body that ends without suspending, as with an unknown
  // id, clears it again inside switchDrive. The local reference still carries the result to
  // switchAwait.
  _state->running = running;
  _state->runningId = id;
  switchDrive(_state, running, id, force, false);
  return switchAwait(running);
}

// Unlike run, this does not join a running switch, even one for the same target: it answers busy.
// Without a remembered failure it answers notFound.
platform::Task<PlaylistSwitchResult> PlaylistSwitchService::retryLoad() {
  if (_state->running) return switchAnswer(PlaylistSwitchResult::busy);
  if (!_state->failedId) return switchAnswer(PlaylistSwitchResult::notFound);
  auto running = std::make_shared<SwitchRunning>();
  _state->running = running;
  _state->runningId = _state->failedId;
  switchDrive(_state, running, *_state->failedId, false, true);
  return switchAwait(running);
}

}  // namespace ombrix
