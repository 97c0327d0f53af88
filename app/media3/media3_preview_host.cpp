/*
 * Runs one preview controller at a time. A start stores its target and launches it at once or
 * after a delay; the launch releases the previous controller, builds a new one, listens to its
 * changes and opens the stream. Stop, dispose and a failing snapshot share one release step, which
 * queues the wait for the native release on the engine gate. A generation counter, raised by stop
 * and dispose, turns a launch that comes too late into a no-op.
 */
#include "media3/media3_preview_host.h"

#include <QMetaObject>

#include "media3/media3_live_controller.h"
#include "platform/timer.h"
#include "player/player_engine_gate.h"
#include "ui/engine/lifecycle.h"

namespace ombrix {

struct Media3PreviewHost::State {
  ControllerFactory factory;
  QPointer<ui::LifecycleTracker> lifecycle;
  std::unique_ptr<Media3LiveController> controller;
  QMetaObject::Connection listener;
  std::optional<Channel> currentItem;
  std::optional<std::pair<Channel, bool>> pendingTarget;
  std::unique_ptr<platform::Timer> startTimer;
  int generation = 0;
  // The generation at the latest start; the timer callback hands it to startNow for comparison
  // with the current one.
  int startGeneration = 0;
  bool observing = false;
  int observerId = 0;
  bool disposed = false;
  // Set by release and cleared by an awaiting stop, so that a stop which finds no controller still
  // waits for a release begun earlier, for example by a quiet give-up.
  bool releasePending = false;
};

struct PreviewOps {
  using S = Media3PreviewHost::State;

  static platform::Task<void> waitReleased(Media3Done done) {
    auto wait = done.waitFor(Media3PreviewHost::kReleaseWaitMs);
    co_await wait;
  }

  // An exception from the gate is swallowed so that idle is still marked; otherwise the waiter
  // would sit out its full time bound.
  static platform::Task<void> drainGate(Media3Done idle) {
    try {
      auto wait = player::PlayerEngineGate::waitIdle();
      co_await wait;
    } catch (...) {
    }
    idle.markDone();
  }

  // The disposal chain drained, at most 6 s.
  static platform::Task<void> waitChainIdle(Media3Done done) {
    Media3Done idle;
    // Not awaited here: only the bounded wait below holds this task, so done is marked even when
    // the chain drains late.
    drainGate(idle);
    auto wait = idle.waitFor(Media3PreviewHost::kIdleWaitMs);
    co_await wait;
    done.markDone();
  }

  // Does nothing without a controller. The controller is moved out of the state first, so a nested
  // call during its dispose finds nothing left to release. currentItem is left alone; stop clears
  // it.
  static void release(Media3PreviewHost* host) {
    S& d = *host->d;
    if (!d.controller) return;
    std::unique_ptr<Media3LiveController> controller = std::move(d.controller);
    d.startTimer->stop();
    // Disconnected before dispose, so changes made while disposing do not reach onSnapshot.
    QObject::disconnect(d.listener);
    const Media3Done disposed = controller->dispose();
    d.releasePending = true;
    // The chain waits for the native release at most 4 s, so the next player starts only after
    // the preview's native player is gone (or overdue).
    player::PlayerEngineGate::registerDisposal([disposed] { return waitReleased(disposed); });
    // Deleted from the event loop, because a listener of changed may call stop while this
    // controller is still emitting its signal.
    controller.release()->deleteLater();
  }

  static void onSnapshot(Media3PreviewHost* host) {
    S& d = *host->d;
    if (!d.controller || d.disposed) return;
    const Media3Snapshot& snap = d.controller->snapshot();
    // A first attempt passes as an ordinary change; the preview is dropped once attempt reaches 2,
    // without waiting for the error phase.
    if (d.controller->unavailable() || snap.phase == Media3Phase::error || snap.attempt >= 2) {
      Media3LiveController* same = d.controller.get();
      QPointer<Media3PreviewHost> guard(host);
      // Queued because this runs inside the controller's own signal. By the time it is delivered
      // the host may be gone or another preview running, hence the guard and the comparison; same
      // is only compared, never dereferenced.
      QMetaObject::invokeMethod(
          host,
          [guard, same] {
            if (!guard || guard->d->disposed || guard->d->controller.get() != same) return;
            release(guard);
            emit guard->changed();
          },
          Qt::QueuedConnection);
      return;
    }
    emit host->changed();
  }

  static void startNow(Media3PreviewHost* host, int gen) {
    S& d = *host->d;
    // A launch armed at generation 3 ends here once a stop has raised it to 4.
    if (d.disposed || gen != d.generation || !d.pendingTarget) return;
    // Copied out, since the reset below destroys the stored pair.
    const auto [item, uhd] = *d.pendingTarget;
    d.pendingTarget.reset();
    release(host);
    d.controller = d.factory ? d.factory() : std::make_unique<Media3LiveController>();
    if (!d.controller) return;
    d.currentItem = item;
    // Connected before open, so changes emitted during open are already heard.
    d.listener = QObject::connect(d.controller.get(), &Media3LiveController::changed, host,
                                  [host] { onSnapshot(host); });
    d.controller->open(Media3Request{item, uhd});
    emit host->changed();
  }
};

Media3PreviewHost::Media3PreviewHost(ControllerFactory factory, ui::LifecycleTracker* lifecycle, QObject* parent)
    : QObject(parent), d(std::make_unique<State>()) {
  d->factory = std::move(factory);
  d->lifecycle = lifecycle;
  d->startTimer = std::make_unique<platform::Timer>([this] { PreviewOps::startNow(this, d->startGeneration); });
}

Media3PreviewHost::~Media3PreviewHost() { dispose(); }

std::optional<Media3Snapshot> Media3PreviewHost::snapshot() const {
  if (!d->controller) return std::nullopt;
  return d->controller->snapshot();
}

bool Media3PreviewHost::hasController() const { return bool(d->controller); }

std::optional<Channel> Media3PreviewHost::currentItem() const { return d->currentItem; }

bool Media3PreviewHost::showsPicture(const QString& url) const {
  if (!d->controller || !d->currentItem || d->currentItem->streamUrl() != url) return false;
  const Media3Snapshot& snap = d->controller->snapshot();
  return (snap.firstFrame || snap.coverFailsafeFired) && snap.textureId.has_value() && snap.videoSize.has_value();
}

void Media3PreviewHost::start(const Channel& item, bool uhd, int startDelayMs) {
  if (d->disposed) return;
  // Registered once, on the first start that has a tracker; stop keeps the observer and dispose
  // removes it.
  if (!d->observing && d->lifecycle) {
    d->observing = true;
    QPointer<Media3PreviewHost> guard(this);
    d->observerId = d->lifecycle->addObserver([guard](ui::AppLifecycleState state) {
      // A preview never plays in the background.
      if (guard && state != ui::AppLifecycleState::Resumed && state != ui::AppLifecycleState::Inactive)
        guard->stop();
    });
  }
  // A later start within the delay overwrites this target, so only the newest one launches.
  d->pendingTarget = std::make_pair(item, uhd);
  d->startGeneration = d->generation;
  // During the delay a running preview stays up; startNow replaces it when the timer fires.
  if (startDelayMs > 0) {
    d->startTimer->start(startDelayMs);
    return;
  }
  PreviewOps::startNow(this, d->generation);
}

Media3Done Media3PreviewHost::stop(bool awaitRelease) {
  ++d->generation;
  // Read before release empties the controller; it decides whether listeners are told and whether
  // there is something to wait for.
  const bool had = bool(d->controller);
  d->pendingTarget.reset();
  d->currentItem.reset();
  d->startTimer->stop();
  PreviewOps::release(this);
  if (had && !d->disposed) emit changed();
  if (awaitRelease && (had || d->releasePending)) {
    d->releasePending = false;
    Media3Done done;
    PreviewOps::waitChainIdle(done);
    return done;
  }
  return Media3Done::resolved();
}

void Media3PreviewHost::dispose() {
  if (d->disposed) return;
  // Set before release, so queued give-ups and later starts return early and no changed signal
  // follows.
  d->disposed = true;
  ++d->generation;
  d->pendingTarget.reset();
  PreviewOps::release(this);
  if (d->observing) {
    d->observing = false;
    if (d->lifecycle) d->lifecycle->removeObserver(d->observerId);
  }
}

Media3PreviewFocusDriver::Media3PreviewFocusDriver(Verdict verdict) : _verdict(std::move(verdict)) {}

Media3PreviewVerdict Media3PreviewFocusDriver::focus(const Channel& item, qint64 nowMs) {
  // Without a verdict function the answer is notLockedDown, so nothing becomes pending. The time
  // is stored for refusals too.
  const Media3PreviewVerdict verdict = _verdict ? _verdict(item) : Media3PreviewVerdict::notLockedDown;
  _lastChangeMs = nowMs;
  if (verdict == Media3PreviewVerdict::allow)
    _pending = item;
  else
    _pending.reset();
  return verdict;
}

}  // namespace ombrix
