#pragma once
// What the live and VOD controllers hold and do the same way. `ControllerState` is the part of
// their state both have; `SharedSteps` the steps they take alike over it: a new open's
// bookkeeping, the session's create, open and release, the watchdog's second, the failure
// card, the fallback ask, the retry decision's outcome, the live-style native events, mute,
// suspend and dispose.
//
// `Ops` is the controller's steps struct, deriving from SharedSteps<Ops, ...>; the shared steps
// call back into it for what the controllers do differently: `set` (publishing), `cancelTimers`,
// `resetPlaybackFlags`, `tuningFor`, `openNative`, `markUnavailable`, `tickWatchdog`, the event
// handlers `onStats`, `onError`, `onTracks`, `onFirstFrame`, `onState`, and the notes of an
// unanswered fallback (`noteWithheld`, `noteNoHandler`). A step Ops defines again under the same
// name (`coverFired`) replaces the shared one. Where the controllers differ on purpose the
// shared step takes a parameter, or Ops a constant:
// - `kNotesUnavailableOnceDisposed`: a create or open that finds the native player missing
//   after the controller was disposed still marks it unavailable (live), or is dropped (VOD);
// - `failUnavailable(..., processWide)`: whether a missing native player is noted for the whole
//   process (live: always; VOD: only a missing plugin on a capable device);
// - `openOnSession(..., replaceSession)`: when an open gives up the session it has (live: a UHD
//   request on a non-UHD session without fixed tuning; VOD: any change of UHD);
// - `recover(...)`: the controller's recovery policy, whether a give-up may hand off, and what
//   a retry does first.
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QString>
#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "media3/media3_availability.h"
#include "media3/media3_controller_support.h"
#include "media3/media3_error_policy.h"
#include "media3/media3_events.h"
#include "media3/media3_health_monitor.h"
#include "platform/timer.h"
#include "utils/player_diag.h"

namespace ombrix::media3ctl {

// The watchdog's period, how long a picture may play without a first frame before the cover
// failsafe shows it, and how long a refused fallback reason is not asked again.
inline constexpr int kWatchdogMs = 1000;
inline constexpr int kCoverFailsafeMs = 3000;
inline constexpr int kAskAgainMs = 30000;

// Whether two requests name the same title (same object, or same item id and stream URL).
template <class Request>
bool sameTitle(const std::optional<Request>& current, const Request& next) {
  if (!current) return false;
  if (current->item == next.item) return true;
  return current->item.id() == next.item.id() && current->item.streamUrl() == next.item.streamUrl();
}

// The state both controllers have. `Owner` is the controller, `Request` its open request and
// `Snapshot` its published state.
template <class Owner, class Request, class Snapshot>
struct ControllerState {
  using FallbackAsk = std::function<bool(const QString& why, bool uhd)>;

  // A null bridge is the process-wide one, no wedge probe the standard engine gate's flag, no
  // tier the device's; `vodMonitors` runs the health monitors in their VOD mode.
  ControllerState(Owner* owner, MethodChannelMedia3Bridge* givenBridge, FallbackAsk ask,
                  std::function<bool()> givenWedgeProbe, std::optional<bool> givenLowTier, bool vodMonitors)
      : q(owner),
        bridge(givenBridge ? givenBridge : &MethodChannelMedia3Bridge::instance()),
        fallbackAsk(std::move(ask)),
        wedgeProbe(givenWedgeProbe ? std::move(givenWedgeProbe) : std::function<bool()>(&gateWedged)),
        lowTier(givenLowTier ? *givenLowTier : deviceLowTier()),
        monitor(lowTier, vodMonitors),
        errMonitor(lowTier, vodMonitors) {}

  Owner* q;
  QPointer<MethodChannelMedia3Bridge> bridge;
  FallbackAsk fallbackAsk;  // none: no fallback is ever offered
  std::function<bool()> wedgeProbe;
  bool lowTier;
  Media3HealthMonitor monitor;
  Media3HealthMonitor errMonitor;
  SerialQueue queue;
  QList<QMetaObject::Connection> subscriptions;

  Snapshot snapshot;
  bool notificationsClosed = false;  // nobody hears of a snapshot any more
  bool unavailable = false;
  std::optional<QString> videoMime;

  std::optional<Request> request;
  int openGen = 0;
  std::optional<int> session;
  bool sessionUhd = false;
  int openIdCounter = 0;
  int currentOpenId = 0;
  bool opened = false;  // the native open of the current open went through: the watchdog runs
  bool halted = false;  // the current open ended in a failure or a fallback: its events are ignored
  bool suspended = false;
  bool disposed = false;
  std::optional<Media3Done> disposeDone;

  // The retry ladder.
  int step = 0;
  int failureCount = 0;
  int attempts = 0;
  int retryGen = 0;
  std::unique_ptr<platform::Timer> retryTimer;
  std::unique_ptr<platform::Timer> watchdogTimer;
  std::unique_ptr<platform::Timer> coverTimer;
  int coverOpenId = 0;

  // Playback as the native side tells it.
  std::optional<qint64> openStartedAt;
  std::optional<qint64> bufferingSince;
  Media3PlayState playState = Media3PlayState::idle;
  bool isPlaying = false;
  qint64 bufferedAheadMs = 0;
  bool statsSeen = false;

  // Fallback asks.
  bool fallbackFired = false;
  QString fallbackDetail;
  QHash<QString, qint64> askedAt;
  QSet<QString> deniedWhileWedged;
};

template <class Ops, class Self, class S, class Change>
struct SharedSteps {
  static platform::Task<void> noStep() { co_return; }

  static bool current(const Self& self, int gen) { return self && !self->d->disposed && self->d->openGen == gen; }

  // --- wiring and a new open --------------------------------------------------------------

  // The retry, watchdog and cover timers, and the bridge's live-style events.
  static void wire(S& d) {
    S* state = &d;
    d.retryTimer = std::make_unique<platform::Timer>([state] { retryFired(*state); });
    d.watchdogTimer = std::make_unique<platform::Timer>([state] { Ops::tickWatchdog(*state); });
    d.coverTimer = std::make_unique<platform::Timer>([state] { Ops::coverFired(*state); });
    if (d.bridge)
      d.subscriptions.append(QObject::connect(d.bridge.data(), &MethodChannelMedia3Bridge::event, d.q,
                                              [state](const Media3Event& e) { Ops::onEvent(*state, e); }));
  }

  // Another title: the monitors forget what they learned of the last one.
  static void resetTitle(S& d) {
    d.monitor.resetTitle();
    d.errMonitor.resetTitle();
    d.videoMime.reset();
  }

  // The bookkeeping of a new open: a new generation (returned) and open id, the ladder from
  // its start, fresh playback flags (Ops::resetPlaybackFlags) and fallback asks, no watchdog.
  template <class Request>
  static int startOpen(S& d, const Request& request) {
    const int gen = ++d.openGen;
    d.request = request;
    d.suspended = false;
    d.currentOpenId = ++d.openIdCounter;
    d.step = 0;
    d.failureCount = 0;
    d.errMonitor.clearErrorCounts();
    d.attempts = 0;
    d.halted = false;
    d.retryTimer->stop();
    Ops::resetPlaybackFlags(d);
    d.fallbackFired = false;
    d.fallbackDetail.clear();
    d.askedAt.clear();
    d.deniedWhileWedged.clear();
    d.opened = false;
    d.watchdogTimer->stop();
    return gen;
  }

  // The snapshot of a new open: creating (opening on a kept session), no picture (nor play),
  // no failure, picture size, decoder or fallback, attempt 0.
  static Change openingChange(const S& d) {
    Change change;
    change.phase = d.session ? Media3Phase::opening : Media3Phase::creating;
    change.firstFrame = false;
    change.buffering = false;
    if constexpr (requires { change.playing; }) change.playing = false;
    change.audioMissing = false;
    change.coverFailsafeFired = false;
    change.clearFailure = true;
    change.clearVideoSize = true;
    change.clearDecoder = true;
    change.clearFallback = true;
    change.attempt = 0;
    return change;
  }

  // Queues the open's native steps (Ops::doOpen).
  template <class Request>
  static Media3Done queueOpen(S& d, int gen, const Request& request) {
    Self self(d.q);
    return d.queue.enqueue([self, gen, request] { return Ops::doOpen(self, gen, request); });
  }

  // --- native steps -----------------------------------------------------------------------

  // The native part of an open once the controller's own waits are done: the session it has
  // goes first when `replaceSession`, a session is created when there is none, then the native
  // open (Ops::openNative).
  template <class Request>
  static platform::Task<void> openOnSession(Self self, int gen, Request request, bool replaceSession) {
    if (replaceSession) {
      auto release = disposeNative(self);
      co_await release;
      if (!current(self, gen)) co_return;
    }
    if (!self->d->session) {
      auto create = createSession(self, gen, request);
      const bool ok = co_await create;
      if (!ok || !current(self, gen)) co_return;
    }
    auto open = Ops::openNative(self, gen, request);
    co_await open;
  }

  // Creates a session with the controller's tuning (Ops::tuningFor) within the create bound:
  // true once the controller holds it. A missing native player marks it unavailable, a failed
  // or timed-out create shows the failure (on the current open); a session the controller can
  // no longer take is released.
  template <class Request>
  static platform::Task<bool> createSession(Self self, int gen, Request request) {
    const auto tuning = Ops::tuningFor(*self->d, request);
    QPointer<MethodChannelMedia3Bridge> bridge = self->d->bridge;
    if (!bridge) co_return false;
    auto creating = createWithin(bridge, tuning.toCreateArgs(), kCreateMs);
    const CreateOutcome out = co_await creating;
    if (!self || (self->d->disposed && !Ops::kNotesUnavailableOnceDisposed)) {
      if (out.created) disposeQuietly(bridge, out.created->sessionId);
      co_return false;
    }
    S& d = *self->d;
    if (out.unavailableReason) {
      Ops::markUnavailable(d, *out.unavailableReason);
      co_return false;
    }
    if (!out.created) {
      if (out.failure && current(self, gen)) failTerminal(d, *out.failure);
      co_return false;
    }
    if (d.disposed) {
      disposeQuietly(bridge, out.created->sessionId);
      co_return false;
    }
    const Media3Created created = *out.created;
    d.session = created.sessionId;
    d.sessionUhd = request.uhd;
    if constexpr (requires { d.sessionTuning; }) d.sessionTuning = tuning;
    Change change;
    change.textureId = created.textureId;
    Ops::set(d, change);
    co_return true;
  }

  // A native open begins: a new open id (returned; older events are stale from now), not
  // halted, fresh playback flags (Ops::resetPlaybackFlags).
  static int nextOpenId(S& d) {
    const int openId = ++d.openIdCounter;
    d.currentOpenId = openId;
    d.halted = false;
    Ops::resetPlaybackFlags(d);
    return openId;
  }

  // The snapshot of native open `openId`: opening (still reconnecting on a retry), no picture
  // (nor play), no cover failsafe.
  static Change nativeOpenChange(const S& d, int openId) {
    Change change;
    change.openId = openId;
    change.phase = d.snapshot.phase == Media3Phase::reconnecting ? Media3Phase::reconnecting : Media3Phase::opening;
    change.firstFrame = false;
    change.buffering = false;
    if constexpr (requires { change.playing; }) change.playing = false;
    change.coverFailsafeFired = false;
    return change;
  }

  // What every native open sends: the session, the open id, the attempt's URL and media type,
  // the browser-like agent with the URL's headers, and the mute.
  static void fillOpenArgs(Media3OpenArgs& args, const S& d, int openId, const Media3Attempt& attempt) {
    args.sessionId = *d.session;
    args.openId = openId;
    args.url = attempt.url;
    args.mediaType = attempt.mediaType;
    args.userAgent = QString::fromLatin1(LiveHttpIdentity::kUserAgent);
    args.headers = LiveHttpIdentity::headersFor(attempt.url);
    args.muted = d.snapshot.muted;
  }

  // Waits for the native open `call` of open `openId` within the open bound. A missing native
  // player marks it unavailable, a failed or timed-out open shows the failure (on the current
  // open); an open that went through and is still the current one starts the watchdog.
  static platform::Task<void> sendOpen(Self self, int gen, int openId, platform::Task<void> call) {
    auto opening = callWithin(std::move(call), kOpenMs);
    const CallOutcome out = co_await opening;
    if (!self) co_return;
    S& d = *self->d;
    if (d.disposed && !Ops::kNotesUnavailableOnceDisposed) co_return;
    if (out.unavailableReason) {
      Ops::markUnavailable(d, *out.unavailableReason);
      co_return;
    }
    if (!out.ok()) {
      if (current(self, gen)) failTerminal(d, openFailure(out, d.step));
      co_return;
    }
    if (!current(self, gen) || d.currentOpenId != openId) co_return;
    d.opened = true;
    d.watchdogTimer->start(kWatchdogMs);
  }

  static void stopBehindCard(S& d) {
    if (!d.session) return;
    const int session = *d.session;
    Self self(d.q);
    d.queue.enqueue([self, session]() -> platform::Task<void> {
      if (!self || self->d->disposed || self->d->session != session) return noStep();
      return stopQuietly(self->d->bridge, session);
    });
  }

  static platform::Task<void> reopen(Self self, int gen) {
    if (!current(self, gen) || !self->d->request || !self->d->session) co_return;
    const auto request = *self->d->request;
    auto stop = stopQuietly(self->d->bridge, *self->d->session);
    co_await stop;
    if (!current(self, gen)) co_return;
    auto open = Ops::openNative(self, gen, request);
    co_await open;
  }

  static void retryFired(S& d) {
    if (d.disposed || d.retryGen != d.openGen) return;
    const int gen = d.retryGen;
    Self self(d.q);
    d.queue.enqueue([self, gen] { return reopen(self, gen); });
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

  // --- failures and fallbacks -------------------------------------------------------------

  // The current open stops: its timers (Ops::cancelTimers) and watchdog, its events ignored.
  static void halt(S& d) {
    d.halted = true;
    Ops::cancelTimers(d);
    d.opened = false;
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

  // A failure no retry mends: the open stops and the failure card shows, unless the monitor,
  // told of a failed native call (not of a missing native player), hands off to the standard
  // player.
  static void failTerminal(S& d, const Media3Failure& failure) {
    if (d.disposed) return;
    halt(d);
    if (failure.reason != u"unavailable") {
      d.errMonitor.onBridgeFailure();
      if (maybeFallback(d)) return;
    }
    showFailureCard(d, failure);
  }

  // The native player is missing: the controller is unavailable (the whole process too when
  // `processWide`) and shows the "unavailable" failure.
  static void failUnavailable(S& d, const QString& reason, bool processWide) {
    d.unavailable = true;
    if (processWide) Media3Availability::markUnavailable(reason);
    failTerminal(d, {Media3ErrorCategory::unknown, 0, QStringLiteral("unavailable"), std::nullopt,
                     QStringLiteral("unavailable"), 0});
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

  // Once per open at most: the monitors' verdicts (the error monitor's first) are put to the
  // screen in turn, and the first it allows stops the open with that fallback. A verdict
  // withheld on a low-tier device and a verdict with nobody to ask go to Ops::noteWithheld and
  // Ops::noteNoHandler.
  static bool maybeFallback(S& d) {
    if (d.disposed || d.fallbackFired || d.suspended) return false;
    QList<Media3HealthVerdict> candidates;
    if (auto v = d.errMonitor.verdict()) candidates.append(*v);
    if (auto v = d.monitor.verdict()) candidates.append(*v);
    if (candidates.isEmpty()) {
      if (auto s = d.monitor.suppressed()) Ops::noteWithheld(d, *s);
      return false;
    }
    const bool uhd = (d.request && d.request->uhd) || d.monitor.uhdSeen();
    const qint64 now = nowMs();
    for (const Media3HealthVerdict& v : candidates) {
      if (!d.fallbackAsk) {
        Ops::noteNoHandler(d, v);
        continue;
      }
      const std::optional<bool> allowed =
          askFallback(d, v.why, now, kAskAgainMs, [&] { return d.fallbackAsk(v.why, uhd); });
      if (d.disposed) return false;
      if (allowed == true) {
        fireFallback(d, v);
        return true;
      }
    }
    return false;
  }

  static void fireFallback(S& d, const Media3HealthVerdict& verdict) {
    d.fallbackFired = true;
    d.fallbackDetail = PlayerDiag::token(verdict.detail, 40);
    halt(d);
    Change change;
    change.fallback = verdict.why;
    Ops::set(d, change);
  }

  // Reconnecting: no picture (nor play), no cover failsafe.
  static Change reconnectingChange() {
    Change change;
    change.phase = Media3Phase::reconnecting;
    change.firstFrame = false;
    change.buffering = false;
    if constexpr (requires { change.playing; }) change.playing = false;
    change.coverFailsafeFired = false;
    return change;
  }

  // After a failure of the halted open: a native error is counted by its category and may hand
  // off at once; else `decide(category, errorCount, failureCount, httpStatus)` (the
  // controller's recovery policy) chooses. A retry (`beforeRetry` first) moves to the policy's
  // step and reopens after its delay; a give-up the controller lets hand off
  // (`mayHandOff(decision)`) tells the monitor, and without a fallback shows the failure card.
  template <class Decide, class MayHandOff, class BeforeRetry>
  static void recover(S& d, const std::optional<Media3ErrorEvent>& err, const Decide& decide,
                      const MayHandOff& mayHandOff, const BeforeRetry& beforeRetry) {
    ++d.failureCount;
    std::optional<QString> wire;
    if (err) {
      wire = Media3ErrorCategoryWire::wire(err->category);
      d.errMonitor.onError(*wire);
      if (maybeFallback(d)) return;
    }
    const Media3Decision decision =
        decide(err ? std::optional(err->category) : std::nullopt,
               err ? std::optional(d.errMonitor.errorCountOf(*wire)) : std::nullopt, d.failureCount,
               err ? err->httpStatus : std::nullopt);
    if (!decision.giveUp) {
      beforeRetry();
      d.step = decision.step;
      ++d.attempts;
      Change change = reconnectingChange();
      change.attempt = d.attempts;
      Ops::set(d, change);
      d.retryGen = d.openGen;
      d.retryTimer->start(std::max(0, decision.delayMs));
      return;
    }
    if (mayHandOff(decision)) {
      d.errMonitor.onMaxFailures(wire);
      if (maybeFallback(d)) return;
    }
    Media3Failure failure;
    failure.category = err ? err->category : Media3ErrorCategory::unknown;
    failure.code = err ? err->code : 0;
    failure.codeName = PlayerDiag::token(err ? err->codeName : decision.reason, Media3Failure::kCodeNameMax);
    failure.httpStatus = err ? err->httpStatus : std::nullopt;
    failure.reason = decision.reason;
    failure.step = d.step;
    showFailureCard(d, failure);
  }

  // --- the watchdog -----------------------------------------------------------------------

  // Whether the watchdog has work: an open went through and is neither halted nor suspended.
  static bool watchdogRuns(const S& d) {
    return !d.disposed && !d.halted && d.opened && !d.suspended && d.request;
  }

  // The watchdog's second: armed for the next one, the playback monitor ticked; none when a
  // fallback fired on it, else the time.
  static std::optional<qint64> watchdogTick(S& d, bool startPending) {
    d.watchdogTimer->start(kWatchdogMs);
    const qint64 now = nowMs();
    d.monitor.tick(now, d.statsSeen ? std::optional(d.bufferedAheadMs) : std::nullopt, d.snapshot.coverFailsafeFired,
                   startPending);
    if (maybeFallback(d)) return std::nullopt;
    return now;
  }

  // No first frame `limitMs` after the open started.
  static bool waitedTooLong(const S& d, qint64 now, qint64 limitMs) {
    return d.openStartedAt && now - *d.openStartedAt >= limitMs;
  }

  // Buffering for `limitMs` with the picture up.
  static bool stalledTooLong(const S& d, qint64 now, qint64 limitMs) {
    return d.snapshot.firstFrame && d.bufferingSince && now - *d.bufferingSince >= limitMs;
  }

  // --- live-style events ------------------------------------------------------------------

  // Whether an event of `sessionId` and `openId` (0: tied to no open) is of the current open.
  static bool ofCurrentOpen(const S& d, int sessionId, int openId) {
    if (d.disposed) return false;
    if (!d.session || sessionId != *d.session) return false;
    return !(openId != 0 && openId < d.currentOpenId);
  }

  // A live-style event of the current open goes to its handler (a greeting, a teardown and a
  // host stop to none); then, unless the open halted, the monitors' verdicts are asked about.
  static void onEvent(S& d, const Media3Event& e) {
    if (e.is<Media3Hello>() || !ofCurrentOpen(d, e.sessionId, e.openId)) return;
    if (e.is<Media3Teardown>() || e.is<Media3HostStopped>()) return;
    if (const auto* s = e.as<Media3Stats>()) {
      Ops::onStats(d, *s);
    } else if (const auto* err = e.as<Media3ErrorEvent>()) {
      Ops::onError(d, e.openId, *err);
    } else if (const auto* t = e.as<Media3TracksEvent>()) {
      Ops::onTracks(d, *t);
    } else if (const auto* dec = e.as<Media3DecoderEvent>()) {
      onDecoder(d, *dec);
    } else if (const auto* size = e.as<Media3VideoSize>()) {
      onVideoSize(d, *size);
    } else if (const auto* ff = e.as<Media3FirstFrame>()) {
      Ops::onFirstFrame(d, *ff);
    } else if (const auto* st = e.as<Media3StateEvent>()) {
      Ops::onState(d, *st);
    }
    if (!d.disposed && !d.halted) maybeFallback(d);
  }

  // Stats: the buffer ahead is kept; false when the open halted, else the monitor hears them.
  static bool noteStats(S& d, const Media3Stats& stats) {
    d.bufferedAheadMs = stats.bufferedAheadMs;
    d.statsSeen = true;
    if (d.halted) return false;
    d.monitor.onStats(stats.bufferedAheadMs, stats.droppedTotal, stats.renderedTotal, stats.tMs,
                      stats.droppedToKeyframe);
    return true;
  }

  // The video decoder's name and hardware flag; the monitor hears of it unless halted.
  static void onDecoder(S& d, const Media3DecoderEvent& dec) {
    if (dec.kind != u"video") return;
    Change change;
    change.videoDecoder = dec.name;
    change.decoderHardware = dec.hardware;
    Ops::set(d, change);
    if (!d.halted) d.monitor.onDecoder(dec.hardware, nowMs());
  }

  // A picture size: the display size (pixel aspect ratio, rotation brought into 0 to 359) and
  // the decoded size; the playback monitor hears of it unless the open halted.
  static void onVideoSize(S& d, const Media3VideoSize& size) {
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
    if (!d.halted) d.monitor.onVideoSize(size.width, size.height);
    maybeArmCover(d);
  }

  // The picture is up: the ladder starts over, the buffering clock runs from now when
  // buffering, phase playing without a failure.
  static void showPicture(S& d, qint64 now) {
    d.coverTimer->stop();
    d.failureCount = 0;
    d.errMonitor.clearErrorCounts();
    d.step = 0;
    if (d.playState == Media3PlayState::buffering) d.bufferingSince = now;
    Change change;
    change.firstFrame = true;
    change.phase = Media3Phase::playing;
    change.clearFailure = true;
    change.coverFailsafeFired = false;
    Ops::set(d, change);
  }

  // A playback state: the flags, the monitor (a new buffering with the picture up is a
  // discontinuity) and the buffering clock. Returns {buffering, playing}.
  static std::pair<bool, bool> noteState(S& d, const Media3StateEvent& e, qint64 now) {
    const Media3PlayState previous = d.playState;
    d.playState = e.state;
    d.isPlaying = e.isPlaying;
    const bool buffering = e.state == Media3PlayState::buffering;
    const bool playing = e.state == Media3PlayState::ready && e.isPlaying;
    d.monitor.onState(buffering, now, playing);
    if (buffering) {
      if (previous != Media3PlayState::buffering && d.snapshot.firstFrame) d.monitor.onDiscontinuity();
      if (d.snapshot.firstFrame && !d.bufferingSince) d.bufferingSince = now;
    } else {
      d.bufferingSince.reset();
    }
    return {buffering, playing};
  }

  // The snapshot of a playback state: buffering (and playing), and while no picture is up
  // the opening or buffering phase; then the cover failsafe is armed or stopped.
  static void publishState(S& d, bool buffering, bool playing) {
    Change change;
    if (!d.snapshot.firstFrame && (d.snapshot.phase == Media3Phase::opening || d.snapshot.phase == Media3Phase::buffering))
      change.phase = buffering ? Media3Phase::buffering : Media3Phase::opening;
    change.buffering = buffering;
    if constexpr (requires { change.playing; }) change.playing = playing;
    Ops::set(d, change);
    maybeArmCover(d);
  }

  // The cover failsafe runs while a sized picture plays without a first frame.
  static void maybeArmCover(S& d) {
    if (d.snapshot.firstFrame || d.snapshot.coverFailsafeFired || d.playState != Media3PlayState::ready ||
        !d.isPlaying || !d.snapshot.videoSize) {
      d.coverTimer->stop();
      return;
    }
    if (d.coverTimer->isActive()) return;
    d.coverOpenId = d.currentOpenId;
    d.coverTimer->start(kCoverFailsafeMs);
  }

  // The cover failsafe fired on the open that armed it: the picture counts as shown. False
  // when it came too late.
  static bool fireCover(S& d) {
    if (d.disposed || d.coverOpenId != d.currentOpenId || d.snapshot.firstFrame) return false;
    Change change;
    change.coverFailsafeFired = true;
    Ops::set(d, change);
    return true;
  }
  static void coverFired(S& d) { fireCover(d); }

  // --- mute, suspend and dispose ----------------------------------------------------------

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

  // Suspended: the timers stop and the playback flags reset, a new open generation and open
  // id make late steps and events stale; no picture; the session is released in the queue.
  static Media3Done enterSuspended(S& d) {
    Ops::cancelTimers(d);
    d.opened = false;
    d.halted = false;
    Ops::resetPlaybackFlags(d);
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

  // Disposed for good: no timers nor bridge events, phase disposed without a picture (the
  // last snapshot anyone hears of), the session released; the same completion on every call.
  static Media3Done disposeController(S& d) {
    if (d.disposeDone) return *d.disposeDone;
    d.disposed = true;
    ++d.openGen;
    Ops::cancelTimers(d);
    for (const QMetaObject::Connection& c : d.subscriptions) QObject::disconnect(c);
    const std::optional<int> session = d.session;
    d.session.reset();
    d.opened = false;
    Change change;
    change.phase = Media3Phase::disposed;
    change.firstFrame = false;
    change.buffering = false;
    if constexpr (requires { change.playing; }) change.playing = false;
    change.clearTexture = true;
    Ops::set(d, change);
    d.notificationsClosed = true;
    const Media3Done done = releaseSession(d.bridge, session);
    d.disposeDone = done;
    return done;
  }
};

}  // namespace ombrix::media3ctl
