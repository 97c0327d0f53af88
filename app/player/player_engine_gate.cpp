/*
 * Holds one process-wide state: the event that ends the disposal chain, the number of queued
 * disposals, and the wedged flag with its last reason. Each registered disposal waits for the
 * event of the one before it and sets its own when it ends or overruns, so a waiter needs only the
 * newest event. Lock checks share one probe, and their outcome raises or clears the flag, which is
 * announced only when it changes. A slot is granted after both steps: first the chain, then the
 * lock.
 */
#include "player/player_engine_gate.h"

#include "platform/log.h"
#include "player/engine_executor.h"
#include "platform/async_event.h"
#include "platform/async_wait.h"

namespace ombrix::player {
namespace {

constexpr int kProbeMs = 1000;
constexpr int kProbePauseMs = 500;
// With this limit lockHeldFor gives up on the 17th failed probe: 16 rounds of 1500 ms make 24000,
// and the next probe's 1000 reaches 25000.
constexpr int kSlotLockLimitMs = 25000;
constexpr int kIdleLimitMs = 6000;
constexpr int kDisposalLimitMs = 5000;
constexpr int kWatchPauseMs = 2000;

struct GateState {
  AsyncEventPtr tail;  // completes when the last queued disposal ended
  int pending = 0;
  bool wedged = false;
  QString lastReason;
  PlayerEngineGate::LockProbe probe;
};

GateState& gate() {
  static GateState state;
  return state;
}

// Takes its arguments by value because it is started without being awaited and may run on after
// its starter gave up. The error is stored before the event is set, so whoever the event wakes can
// read it.
platform::Task<void> driveOperation(platform::Task<void> operation, AsyncEventPtr done,
                                    std::shared_ptr<std::exception_ptr> error) {
  try {
    co_await operation;
  } catch (...) {
    *error = std::current_exception();
  }
  done->set();
}

}  // namespace

WedgedNotifier& WedgedNotifier::instance() {
  static auto* notifier = new WedgedNotifier();
  return *notifier;
}

platform::Task<bool> PlayerEngineGate::lockFreeWithin() {
  if (gate().probe) {
    bool free = co_await gate().probe(kProbeMs);
    co_return free;
  }
  bool free = co_await EngineExecutor::freeWithin(kProbeMs);
  co_return free;
}

// The wait for the chain may end by its limit with a disposal still running; the lock check that
// follows is what decides the result.
platform::Task<bool> PlayerEngineGate::acquireEngineSlot() {
  co_await waitIdle();
  const bool held = co_await lockHeldFor(kSlotLockLimitMs);
  co_return !held;
}

platform::Task<void> PlayerEngineGate::waitIdle() {
  // The event is copied, so a disposal registered during the wait is not waited for.
  AsyncEventPtr tail = gate().tail;
  if (!tail || tail->isSet()) co_return;
  co_await waitAtMost(tail, kIdleLimitMs);
}

platform::Task<bool> PlayerEngineGate::lockHeldFor(int limitMs) {
  int waited = 0;
  for (;;) {
    const bool free = co_await lockFreeWithin();
    if (free) {
      clearWedge();
      co_return false;
    }
    if (waited + kProbeMs >= limitMs) {
      reportWedge(QStringLiteral("lock-held"));
      co_return true;
    }
    co_await platform::sleepMs(kProbePauseMs);
    waited += kProbeMs + kProbePauseMs;
  }
}

platform::Task<bool> PlayerEngineGate::engineSlotFree() {
  const bool free = co_await lockFreeWithin();
  if (free) clearWedge();
  else reportWedge(QStringLiteral("lock-held"));
  co_return free;
}

// Marks the watch cancelled before calling onFree, so the callback runs at most once, and clears
// the wedged flag first, so the callback already sees the gate as free. A cancel made during a
// pause takes effect on the next round.
platform::Task<void> PlayerEngineGate::watchLoop(std::shared_ptr<bool> cancelled, std::function<void()> onFree) {
  for (;;) {
    if (*cancelled) co_return;
    const bool free = co_await lockFreeWithin();
    if (free) break;
    co_await platform::sleepMs(kWatchPauseMs);
  }
  if (*cancelled) co_return;
  *cancelled = true;
  clearWedge();
  onFree();
}

LockWatch PlayerEngineGate::watchLockFree(std::function<void()> onFree) {
  // The loop and the returned watch share the flag. Dropping the watch does not end the loop; only
  // cancel() does.
  LockWatch watch;
  watchLoop(watch._cancelled, std::move(onFree));
  return watch;
}

platform::Task<void> PlayerEngineGate::runDisposal(Disposal dispose, AsyncEventPtr previous, AsyncEventPtr done) {
  if (previous) co_await previous->wait();
  bool timedOut = false;
  try {
    auto finished = std::make_shared<AsyncEvent>();
    auto error = std::make_shared<std::exception_ptr>();
    // A failure inside the task lands in error, which is not read here, so a failed disposal
    // counts as ended just like a completed one.
    driveOperation(dispose(), finished, error);
    co_await waitAtMost(finished, kDisposalLimitMs);
    timedOut = !finished->isSet();
  } catch (...) {
    // A disposal that fails at once counts as done.
  }
  // Lowered before the event is set, so code woken by it reads the new count.
  --gate().pending;
  if (timedOut) reportWedge(QStringLiteral("dispose-timeout"));
  done->set();
}

void PlayerEngineGate::registerDisposal(Disposal dispose) {
  ++gate().pending;
  AsyncEventPtr previous = gate().tail;
  auto done = std::make_shared<AsyncEvent>();
  // The new tail is in place before the disposal starts, so the next registration queues behind
  // this one.
  gate().tail = done;
  runDisposal(std::move(dispose), previous, done);
}

void PlayerEngineGate::reportWedge(const QString& reason) {
  // While the flag is up, the first reason stands and later ones are dropped. clearWedge leaves
  // the reason in place, so it can still be read afterwards.
  if (gate().wedged) return;
  gate().wedged = true;
  gate().lastReason = reason;
  platform::logLine("PLAYER", QStringLiteral("gate wedged: %1").arg(reason));
  emit WedgedNotifier::instance().changed(true);
}

void PlayerEngineGate::clearWedge() {
  if (!gate().wedged) return;
  gate().wedged = false;
  emit WedgedNotifier::instance().changed(false);
}

bool PlayerEngineGate::wedged() { return gate().wedged; }
int PlayerEngineGate::pendingDisposals() { return gate().pending; }
QString PlayerEngineGate::lastWedgeReason() { return gate().lastReason; }

platform::Task<void> PlayerEngineGate::runBounded(platform::Task<void> operation, int boundMs) {
  auto finished = std::make_shared<AsyncEvent>();
  auto error = std::make_shared<std::exception_ptr>();
  driveOperation(std::move(operation), finished, error);
  // A bound of zero or less waits for as long as the operation takes.
  if (boundMs > 0) co_await waitAtMost(finished, boundMs);
  else co_await finished->wait();
  if (!finished->isSet()) throw EngineTimeout();
  if (*error) std::rethrow_exception(*error);
}

void PlayerEngineGate::setLockProbeForTests(LockProbe probe) { gate().probe = std::move(probe); }

void PlayerEngineGate::resetForTests() {
  gate().tail.reset();
  gate().pending = 0;
  gate().wedged = false;
  gate().lastReason.clear();
}

void PlayerEngineGate::clearWedgeForTests() { clearWedge(); }

}  // namespace ombrix::player
