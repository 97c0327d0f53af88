#pragma once
// The native steps the live and VOD controllers take the same way, over their own state:
// the failure card with the session stopped behind it, a picture size, the fallback ask, mute,
// suspend, a reopen (stop, then the controller's native
// open) and the release of the session. `Ops` is the controller's steps struct (its `set`,
// `current` and `openNative`), `Self` its QPointer, `S` its state and `Change` its snapshot
// change; each controller's steps struct derives from this one.
#include <QSizeF>
#include <QString>
#include <cmath>
#include <optional>
#include <utility>

#include "media3/media3_controller_support.h"
#include "media3/media3_events.h"

namespace ombrix::media3ctl {

template <class Ops, class Self, class S, class Change>
struct SharedSteps {
  static platform::Task<void> noStep() { co_return; }

  static void stopBehindCard(S& d) {
    if (!d.session) return;
    const int session = *d.session;
    Self self(d.q);
    d.queue.enqueue([self, session]() -> platform::Task<void> {
      if (!self || self->d->disposed || self->d->session != session) return noStep();
      return stopQuietly(self->d->bridge, session);
    });
  }

  // The failure card: phase error with the failure and no picture (nor play, where the
  // snapshot has it); the session is stopped behind the card.
  static void showFailureCard(S& d, const Media3Failure& failure) {
    Change change;
    change.phase = Media3Phase::error;
    change.failure = failure;
    change.firstFrame = false;
    change.buffering = false;
    if constexpr (requires { change.playing; }) change.playing = false;
    Ops::set(d, change);
    stopBehindCard(d);
  }

  // A picture size: the display size (pixel aspect ratio, rotation brought into 0 to 359) and
  // the decoded size; the playback monitor hears of it unless the controller is halted.
  static void applyVideoSize(S& d, const Media3VideoSize& size, bool halted) {
    if (size.width <= 0 || size.height <= 0) return;
    const double par = std::isfinite(size.par) && size.par > 0 ? size.par : 1.0;
    const int rotation = ((size.rotation % 360) + 360) % 360;
    double w = size.width * par;
    double h = size.height;
    if (rotation == 90 || rotation == 270) std::swap(w, h);
    Change change;
    change.videoSize = QSizeF(w, h);
    change.decodedWidth = size.width;
    change.decodedHeight = size.height;
    Ops::set(d, change);
    if (!halted) d.monitor.onVideoSize(size.width, size.height);
    Ops::maybeArmCover(d);
  }

  // Muted in the snapshot at once; the native volume (0.0 or 1.0) follows in the queue,
  // bounded by 2 s.
  static Media3Done setMuted(S& d, bool muted) {
    if (d.disposed) return Media3Done::resolved();
    Change change;
    change.muted = muted;
    Ops::set(d, change);
    Self self(d.q);
    return d.queue.enqueue([self, muted]() -> platform::Task<void> {
      if (!self || self->d->disposed || !self->d->session || !self->d->bridge) return noStep();
      return boundedCall(self->d->bridge->setVolume(*self->d->session, muted ? 0.0 : 1.0), kVolumeMs);
    });
  }

  // Suspended (the caller has stopped its timers and reset its playback flags): a new open
  // generation and open id, so late steps and events are stale; no picture; the session is
  // released in the queue.
  static Media3Done enterSuspended(S& d) {
    d.suspended = true;
    ++d.openGen;
    d.currentOpenId = ++d.openIdCounter;
    Change change;
    change.phase = Media3Phase::suspended;
    change.firstFrame = false;
    change.buffering = false;
    if constexpr (requires { change.playing; }) change.playing = false;
    change.coverFailsafeFired = false;
    Ops::set(d, change);
    Self self(d.q);
    return d.queue.enqueue([self] { return disposeNative(self); });
  }

  // Asks the screen about a fallback for one reason, at most once per `againMs` (sooner when a
  // refusal came while the standard engine was wedged and it no longer is): none when it is
  // not asked now, else its answer (a throwing ask counts as a refusal). A refusal while the
  // engine is wedged is noted, so the reason is asked again once it is free.
  template <class Ask>
  static std::optional<bool> askFallback(S& d, const QString& why, qint64 now, qint64 againMs, const Ask& ask) {
    if (auto at = d.askedAt.find(why); at != d.askedAt.end() && now - *at < againMs) {
      if (!(d.deniedWhileWedged.contains(why) && !d.wedgeProbe())) return std::nullopt;
    }
    d.askedAt.insert(why, now);
    d.deniedWhileWedged.remove(why);
    bool allowed = false;
    try {
      allowed = ask();
    } catch (...) {
      allowed = false;
    }
    if (!allowed && !d.disposed && d.wedgeProbe()) d.deniedWhileWedged.insert(why);
    return allowed;
  }

  static platform::Task<void> reopen(Self self, int gen) {
    if (!Ops::current(self, gen) || !self->d->request || !self->d->session) co_return;
    const auto request = *self->d->request;
    auto stop = stopQuietly(self->d->bridge, *self->d->session);
    co_await stop;
    if (!Ops::current(self, gen)) co_return;
    auto open = Ops::openNative(self, gen, request);
    co_await open;
  }

  // The session goes (a new open id makes its late events stale); completes once released.
  static platform::Task<void> disposeNative(Self self) {
    if (!self || !self->d->session) co_return;
    S& d = *self->d;
    const int session = *d.session;
    d.session.reset();
    d.currentOpenId = ++d.openIdCounter;
    Change change;
    change.clearTexture = true;
    change.clearVideoSize = true;
    Ops::set(d, change);
    const Media3Done done = releaseSession(d.bridge, session);
    auto wait = done.wait();
    co_await wait;
  }
};

}  // namespace ombrix::media3ctl
