#include "media3/media3_live_controller.h"

#include <QSet>
#include <cmath>

#include "media3/media3_availability.h"
#include "media3/media3_bridge.h"
#include "media3/media3_controller_steps.h"
#include "media3/media3_controller_support.h"
#include "media3/media3_health_monitor.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "utils/player_diag.h"

namespace ombrix {

using media3ctl::nowMs;

struct Media3LiveController::State {
  State(Media3LiveController* owner, Options options)
      : q(owner),
        bridge(options.bridge ? options.bridge : &MethodChannelMedia3Bridge::instance()),
        fixedTuning(std::move(options.tuning)),
        allowFallback(std::move(options.allowFallback)),
        wedgeProbe(options.wedgeProbe ? std::move(options.wedgeProbe) : std::function<bool()>(&media3ctl::gateWedged)),
        lowTier(options.lowTier ? *options.lowTier : media3ctl::deviceLowTier()),
        engineId(EngineIds::next(QStringLiteral("media3"))),
        monitor(lowTier),
        errMonitor(lowTier) {}

  Media3LiveController* q;
  QPointer<MethodChannelMedia3Bridge> bridge;
  std::optional<Media3Tuning> fixedTuning;
  AllowFallback allowFallback;
  std::function<bool()> wedgeProbe;
  bool lowTier;
  int engineId;
  Media3Snapshot snapshot;
  QMetaObject::Connection subscription;
  media3ctl::SerialQueue queue;
  std::optional<Media3Request> request;
  int openGen = 0;
  std::optional<int> session;
  bool sessionUhd = false;
  std::optional<Media3Tuning> sessionTuning;
  int openIdCounter = 0;
  int currentOpenId = 0;
  bool watchdogArmed = false;
  bool suspended = false;
  bool unavailable = false;
  bool disposed = false;
  bool streamClosed = false;
  bool notifierClosed = false;
  std::optional<Media3Done> disposeDone;
  int step = 0;
  int failureCount = 0;
  bool alternate = false;
  int attempts = 0;
  bool failureLatch = false;
  int retryGen = 0;
  int coverOpenId = 0;
  std::unique_ptr<platform::Timer> retryTimer;
  std::unique_ptr<platform::Timer> watchdogTimer;
  std::unique_ptr<platform::Timer> coverTimer;
  std::optional<qint64> openStartedAt;
  std::optional<qint64> bufferingSince;
  std::optional<qint64> positionMovedAt;
  qint64 lastPosition = -1;
  bool positionTracked = false;
  Media3PlayState playState = Media3PlayState::idle;
  bool isPlaying = false;
  bool audioOnly = false;
  bool audioOnlyPlaying = false;
  int statsCount = 0;
  qint64 bufferedAhead = 0;
  std::optional<qint64> firstFrameMs;
  bool statsSeen = false;
  std::optional<QString> videoMime;
  Media3HealthMonitor monitor;
  Media3HealthMonitor errMonitor;
  bool fallbackFired = false;
  QString fallbackDetail;
  bool noHandlerNoted = false;
  bool suppressedNoted = false;
  QHash<QString, qint64> askedAt;
  QSet<QString> deniedWhileWedged;
};

// The controller's steps; the coroutines hold a QPointer and re-check it after every wait.
struct LiveOps : media3ctl::SharedSteps<LiveOps, QPointer<Media3LiveController>, Media3LiveController::State, Media3SnapshotChange> {
  using Self = QPointer<Media3LiveController>;
  using S = Media3LiveController::State;

  static bool pictureUp(const S& d) { return d.snapshot.firstFrame; }

  static void set(S& d, const Media3SnapshotChange& change) {
    Media3Snapshot next = d.snapshot.copyWith(change);
    if (next == d.snapshot) return;
    d.snapshot = std::move(next);
    if (!d.streamClosed) emit d.q->snapshotChanged(d.snapshot);
    if (!d.notifierClosed) emit d.q->changed();
  }

  static bool current(const Self& self, int gen) { return self && !self->d->disposed && self->d->openGen == gen; }

  static void cancelTimers(S& d) {
    d.retryTimer->stop();
    d.watchdogTimer->stop();
    d.coverTimer->stop();
  }

  static Media3Tuning tuningFor(const S& d, const Media3Request& request) {
    if (d.fixedTuning) return *d.fixedTuning;
    DeviceTier tier = DeviceTier::mid;
    try {
      tier = DevicePerformance::tier();
    } catch (...) {
    }
    return Media3Tuning::applyOverrides(
        Media3Tuning::forChannel(Media3Tuning::bufferTier(tier, DevicePerformance::totalMemMb()), request.uhd));
  }

  static void resetLadder(S& d) {
    d.step = 0;
    d.failureCount = 0;
    d.errMonitor.clearErrorCounts();
    d.alternate = false;
    d.attempts = 0;
    d.failureLatch = false;
    d.retryTimer->stop();
  }

  static void resetPlaybackFlags(S& d) {
    d.playState = Media3PlayState::idle;
    d.isPlaying = false;
    d.bufferingSince.reset();
    d.positionMovedAt.reset();
    d.lastPosition = -1;
    d.positionTracked = false;
    d.audioOnly = false;
    d.audioOnlyPlaying = false;
    d.coverTimer->stop();
    d.monitor.reset();
    d.errMonitor.reset();
    d.statsSeen = false;
  }

  static void clearFallbackBookkeeping(S& d) {
    d.fallbackFired = false;
    d.fallbackDetail.clear();
    d.noHandlerNoted = false;
    d.suppressedNoted = false;
    d.askedAt.clear();
    d.deniedWhileWedged.clear();
  }

  // --- native steps ---------------------------------------------------------------------

  static platform::Task<void> doOpen(Self self, int gen, Media3Request request) {
    if (!current(self, gen)) co_return;
    {
      S& d = *self->d;
      if (d.session && !d.fixedTuning && request.uhd && !d.sessionUhd) {
        auto release = disposeNative(self);
        co_await release;
        if (!current(self, gen)) co_return;
      }
    }
    if (!self->d->session) {
      auto create = createSession(self, gen, request);
      const bool ok = co_await create;
      if (!ok || !current(self, gen)) co_return;
    }
    auto open = openNative(self, gen, request);
    co_await open;
  }

  static platform::Task<bool> createSession(Self self, int gen, Media3Request request) {
    S& d0 = *self->d;
    const Media3Tuning tuning = tuningFor(d0, request);
    QPointer<MethodChannelMedia3Bridge> bridge = d0.bridge;
    if (!bridge) co_return false;
    auto creating = media3ctl::createWithin(bridge, tuning.toCreateArgs(), media3ctl::kCreateMs);
    const media3ctl::CreateOutcome out = co_await creating;
    if (!self) {
      if (out.created) media3ctl::disposeQuietly(bridge, out.created->sessionId);
      co_return false;
    }
    S& d = *self->d;
    if (out.unavailableReason) {
      markUnavailable(d, *out.unavailableReason);
      co_return false;
    }
    if (!out.created) {
      if (out.failure && current(self, gen)) failTerminal(d, *out.failure);
      co_return false;
    }
    if (d.disposed) {
      media3ctl::disposeQuietly(bridge, out.created->sessionId);
      co_return false;
    }
    const Media3Created created = *out.created;
    d.session = created.sessionId;
    d.sessionUhd = request.uhd;
    d.sessionTuning = tuning;
    Media3SnapshotChange change;
    change.textureId = created.textureId;
    set(d, change);
    co_return true;
  }

  static platform::Task<void> openNative(Self self, int gen, Media3Request request) {
    if (!current(self, gen) || !self->d->session) co_return;
    S& d = *self->d;
    const Media3Tuning tuning = d.sessionTuning ? *d.sessionTuning : tuningFor(d, request);
    const Media3Attempt attempt =
        Media3UrlPolicy::attemptFor(d.step, tuning.urlPreference, d.alternate, request.item.streamUrl());
    const int openId = ++d.openIdCounter;
    d.currentOpenId = openId;
    d.failureLatch = false;
    resetPlaybackFlags(d);
    d.watchdogArmed = false;
    d.openStartedAt = nowMs();
    d.firstFrameMs.reset();
    {
      Media3SnapshotChange change;
      change.openId = openId;
      change.phase = d.snapshot.phase == Media3Phase::reconnecting ? Media3Phase::reconnecting : Media3Phase::opening;
      change.firstFrame = false;
      change.buffering = false;
      change.coverFailsafeFired = false;
      set(d, change);
    }
    Media3OpenArgs args;
    args.sessionId = *d.session;
    args.openId = openId;
    args.url = attempt.url;
    args.userAgent = QString::fromLatin1(LiveHttpIdentity::kUserAgent);
    args.headers = LiveHttpIdentity::headersFor(attempt.url);
    args.mediaType = attempt.mediaType;
    args.muted = d.snapshot.muted;
    QPointer<MethodChannelMedia3Bridge> bridge = d.bridge;
    if (!bridge) co_return;
    auto opening = media3ctl::callWithin(bridge->open(args), media3ctl::kOpenMs);
    const media3ctl::CallOutcome out = co_await opening;
    if (!self) co_return;
    S& d2 = *self->d;
    if (out.unavailableReason) {
      markUnavailable(d2, *out.unavailableReason);
      co_return;
    }
    if (!out.ok()) {
      if (current(self, gen)) failTerminal(d2, media3ctl::openFailure(out, d2.step));
      co_return;
    }
    if (!current(self, gen) || d2.currentOpenId != openId) co_return;
    d2.watchdogArmed = true;
    d2.watchdogTimer->start(Media3LiveController::kWatchdogMs);
  }

  // --- failures and fallbacks -----------------------------------------------------------

  static void failTerminal(S& d, const Media3Failure& failure) {
    if (d.disposed) return;
    cancelTimers(d);
    d.watchdogArmed = false;
    d.failureLatch = true;
    if (failure.reason != u"unavailable") {
      d.errMonitor.onBridgeFailure();
      if (maybeFallback(d)) return;
    }
    showFailureCard(d, failure);
  }

  static void markUnavailable(S& d, const QString& reason) {
    d.unavailable = true;
    Media3Availability::markUnavailable(reason);
    failTerminal(d, {Media3ErrorCategory::unknown, 0, QStringLiteral("unavailable"), std::nullopt,
                     QStringLiteral("unavailable"), 0});
  }

  static bool maybeFallback(S& d) {
    if (d.disposed || d.fallbackFired || d.suspended) return false;
    QList<Media3HealthVerdict> candidates;
    if (auto v = d.errMonitor.verdict()) candidates.append(*v);
    if (auto v = d.monitor.verdict()) candidates.append(*v);
    if (candidates.isEmpty()) {
      if (auto s = d.monitor.suppressed(); s && !d.suppressedNoted) {
        d.suppressedNoted = true;
        platform::logLine("Media3", QStringLiteral("live verdict withheld on a low-tier device: %1").arg(s->toString()));
      }
      return false;
    }
    const bool uhd = (d.request && d.request->uhd) || d.monitor.uhdSeen();
    const qint64 now = nowMs();
    for (const Media3HealthVerdict& v : candidates) {
      if (!d.allowFallback) {
        if (!d.noHandlerNoted) {
          d.noHandlerNoted = true;
          platform::logLine("Media3", QStringLiteral("live verdict without a fallback handler: %1").arg(v.toString()));
        }
        continue;
      }
      const std::optional<bool> allowed = askFallback(d, v.why, now, Media3LiveController::kAskAgainMs,
                                                      [&] { return d.allowFallback(v.why, uhd); });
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
    d.failureLatch = true;
    cancelTimers(d);
    d.watchdogArmed = false;
    Media3SnapshotChange change;
    change.fallback = verdict.why;
    set(d, change);
  }

  static void onFailure(S& d, Media3FailureKind kind, const std::optional<Media3ErrorEvent>& err = std::nullopt) {
    if (d.disposed || d.failureLatch || d.suspended || !d.request) return;
    d.failureLatch = true;
    cancelTimers(d);
    d.watchdogArmed = false;
    ++d.failureCount;
    std::optional<QString> wire;
    if (err) {
      wire = Media3ErrorCategoryWire::wire(err->category);
      d.errMonitor.onError(*wire);
      if (maybeFallback(d)) return;
    }
    const Media3Decision decision = Media3RecoveryPolicy::decide(
        err ? std::optional(err->category) : std::nullopt,
        err ? std::optional(d.errMonitor.errorCountOf(*wire)) : std::nullopt, d.failureCount,
        err ? err->httpStatus : std::nullopt, kind, d.step);
    if (!decision.giveUp) {
      if (d.step > 2) d.alternate = !d.alternate;
      d.step = decision.step;
      ++d.attempts;
      Media3SnapshotChange change;
      change.phase = Media3Phase::reconnecting;
      change.firstFrame = false;
      change.buffering = false;
      change.attempt = d.attempts;
      change.coverFailsafeFired = false;
      set(d, change);
      d.retryGen = d.openGen;
      d.retryTimer->start(std::max(0, decision.delayMs));
      return;
    }
    if (!(decision.reason == u"not-retryable" && err && err->category == Media3ErrorCategory::http)) {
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

  // --- events ---------------------------------------------------------------------------

  static void markPictureUp(S& d) {
    d.coverTimer->stop();
    d.failureCount = 0;
    d.errMonitor.clearErrorCounts();
    d.step = 0;
    d.alternate = false;
    const qint64 now = nowMs();
    if (d.playState == Media3PlayState::buffering) d.bufferingSince = now;
    if (d.playState == Media3PlayState::ready && d.isPlaying && !d.positionMovedAt) d.positionMovedAt = now;
    Media3SnapshotChange change;
    change.firstFrame = true;
    change.phase = Media3Phase::playing;
    change.clearFailure = true;
    change.coverFailsafeFired = false;
    set(d, change);
  }

  static void maybeArmCover(S& d) {
    if (pictureUp(d) || d.snapshot.coverFailsafeFired || d.playState != Media3PlayState::ready || !d.isPlaying ||
        !d.snapshot.videoSize) {
      d.coverTimer->stop();
      return;
    }
    if (d.coverTimer->isActive()) return;
    d.coverOpenId = d.currentOpenId;
    d.coverTimer->start(Media3LiveController::kCoverFailsafeMs);
  }

  static void coverFired(S& d) {
    if (d.disposed || d.coverOpenId != d.currentOpenId || pictureUp(d)) return;
    Media3SnapshotChange change;
    change.coverFailsafeFired = true;
    set(d, change);
  }

  static void maybeAudioOnlyPlaying(S& d) {
    if (!d.audioOnly || d.failureLatch || d.suspended || pictureUp(d) || d.playState != Media3PlayState::ready ||
        !d.isPlaying)
      return;
    d.audioOnlyPlaying = true;
    if (d.openStartedAt) d.firstFrameMs = nowMs() - *d.openStartedAt;
    else d.firstFrameMs.reset();
    markPictureUp(d);
  }

  static void onStats(S& d, const Media3Stats& stats) {
    d.bufferedAhead = stats.bufferedAheadMs;
    d.statsSeen = true;
    ++d.statsCount;
    if (d.failureLatch) return;
    d.monitor.onStats(stats.bufferedAheadMs, stats.droppedTotal, stats.renderedTotal, stats.tMs,
                      stats.droppedToKeyframe);
    if (d.playState == Media3PlayState::ready && d.isPlaying) {
      d.positionTracked = true;
      if (stats.positionMs != d.lastPosition) {
        d.lastPosition = stats.positionMs;
        d.positionMovedAt = nowMs();
      }
    }
  }

  static void onTracks(S& d, const Media3TracksEvent& tracks) {
    {
      Media3SnapshotChange change;
      change.audioMissing = tracks.audioMissing();
      set(d, change);
    }
    if (d.failureLatch) return;
    std::optional<Media3VideoTrack> chosen;
    for (const auto& v : tracks.video)
      if (v.selected) {
        chosen = v;
        break;
      }
    if (!chosen && !tracks.video.isEmpty()) chosen = tracks.video.first();
    if (chosen && !chosen->mime.isEmpty()) d.videoMime = chosen->mime;
    d.monitor.onTracks(tracks.audioMissing(), !tracks.video.isEmpty(), chosen ? chosen->width : 0,
                       chosen ? chosen->height : 0, nowMs(), chosen ? chosen->frameRate : 0);
    bool audioOk = false;
    for (const auto& a : tracks.audio) audioOk = audioOk || (a.selected && a.supported);
    d.audioOnly = tracks.video.isEmpty() && audioOk;
    if (d.audioOnly) {
      maybeAudioOnlyPlaying(d);
    } else if (d.audioOnlyPlaying && !tracks.video.isEmpty()) {
      // Video turned up after all: wait for a real picture again.
      d.audioOnlyPlaying = false;
      d.openStartedAt = nowMs();
      d.firstFrameMs.reset();
      Media3SnapshotChange change;
      change.firstFrame = false;
      change.phase = d.playState == Media3PlayState::buffering ? Media3Phase::buffering : Media3Phase::opening;
      set(d, change);
      maybeArmCover(d);
    }
  }

  static void onVideoSize(S& d, const Media3VideoSize& size) { applyVideoSize(d, size, d.failureLatch); }

  static void onFirstFrame(S& d, const Media3FirstFrame& frame) {
    if (d.failureLatch) return;
    d.audioOnlyPlaying = false;
    d.monitor.onFirstFrame(nowMs());
    d.firstFrameMs = frame.sinceOpenMs;
    markPictureUp(d);
  }

  static void onState(S& d, const Media3StateEvent& state) {
    if (d.failureLatch) return;
    const Media3PlayState previous = d.playState;
    d.playState = state.state;
    d.isPlaying = state.isPlaying;
    const bool buffering = state.state == Media3PlayState::buffering;
    const bool playing = state.state == Media3PlayState::ready && state.isPlaying;
    const qint64 now = nowMs();
    d.monitor.onState(buffering, now, playing);
    if (buffering && previous != Media3PlayState::buffering && pictureUp(d)) d.monitor.onDiscontinuity();
    if (buffering && pictureUp(d)) {
      if (!d.bufferingSince) d.bufferingSince = now;
    } else if (!buffering) {
      d.bufferingSince.reset();
    }
    if (!playing) {
      d.positionMovedAt.reset();
      d.positionTracked = false;
      d.lastPosition = -1;
    } else if (!d.positionMovedAt) {
      d.positionMovedAt = now;
    }
    Media3SnapshotChange change;
    if (!pictureUp(d) && (d.snapshot.phase == Media3Phase::opening || d.snapshot.phase == Media3Phase::buffering))
      change.phase = buffering ? Media3Phase::buffering : Media3Phase::opening;
    change.buffering = buffering;
    set(d, change);
    maybeArmCover(d);
    maybeAudioOnlyPlaying(d);
    if (state.state == Media3PlayState::ended) onFailure(d, Media3FailureKind::ended);
  }

  static void onEvent(S& d, const Media3Event& e) {
    if (d.disposed || e.is<Media3Hello>()) return;
    if (!d.session || e.sessionId != *d.session) return;
    if (e.is<Media3Teardown>() || e.is<Media3HostStopped>()) return;
    if (e.openId != 0 && e.openId < d.currentOpenId) return;
    if (const auto* s = e.as<Media3Stats>()) {
      onStats(d, *s);
    } else if (const auto* err = e.as<Media3ErrorEvent>()) {
      if (!d.failureLatch) onFailure(d, Media3FailureKind::nativeError, *err);
    } else if (const auto* t = e.as<Media3TracksEvent>()) {
      onTracks(d, *t);
    } else if (const auto* dec = e.as<Media3DecoderEvent>()) {
      if (dec->kind == u"video") {
        Media3SnapshotChange change;
        change.videoDecoder = dec->name;
        change.decoderHardware = dec->hardware;
        set(d, change);
        if (!d.failureLatch) d.monitor.onDecoder(dec->hardware, nowMs());
      }
    } else if (const auto* size = e.as<Media3VideoSize>()) {
      onVideoSize(d, *size);
    } else if (const auto* ff = e.as<Media3FirstFrame>()) {
      onFirstFrame(d, *ff);
    } else if (const auto* st = e.as<Media3StateEvent>()) {
      onState(d, *st);
    }
    if (!d.disposed && !d.failureLatch) maybeFallback(d);
  }

  // --- watchdog -------------------------------------------------------------------------

  static void tickWatchdog(S& d) {
    if (d.disposed || d.failureLatch || !d.watchdogArmed || d.suspended || !d.request) return;
    d.watchdogTimer->start(Media3LiveController::kWatchdogMs);
    const qint64 now = nowMs();
    d.monitor.tick(now, d.statsSeen ? std::optional(d.bufferedAhead) : std::nullopt, d.snapshot.coverFailsafeFired);
    if (maybeFallback(d)) return;
    if (!pictureUp(d) && !d.snapshot.coverFailsafeFired) {
      const qint64 limit = d.request->uhd ? 50000 : 30000;
      if (d.openStartedAt && now - *d.openStartedAt >= limit) onFailure(d, Media3FailureKind::noFirstFrame);
      return;
    }
    if (pictureUp(d) && d.bufferingSince && now - *d.bufferingSince >= 12000) {
      onFailure(d, Media3FailureKind::bufferStall);
      return;
    }
    if (d.playState == Media3PlayState::ready && d.isPlaying && d.positionTracked && d.positionMovedAt &&
        now - *d.positionMovedAt >= 10000)
      onFailure(d, Media3FailureKind::positionStall);
  }
};

// --- the controller ---------------------------------------------------------------------

Media3LiveController::Media3LiveController(Options options, QObject* parent)
    : QObject(parent), d(std::make_unique<State>(this, std::move(options))) {
  d->retryTimer = std::make_unique<platform::Timer>([this] {
    if (d->disposed || d->retryGen != d->openGen) return;
    const int gen = d->retryGen;
    LiveOps::Self self(this);
    d->queue.enqueue([self, gen] { return LiveOps::reopen(self, gen); });
  });
  d->watchdogTimer = std::make_unique<platform::Timer>([this] { LiveOps::tickWatchdog(*d); });
  d->coverTimer = std::make_unique<platform::Timer>([this] { LiveOps::coverFired(*d); });
  if (d->bridge)
    d->subscription = connect(d->bridge.data(), &MethodChannelMedia3Bridge::event, this,
                              [this](const Media3Event& e) { LiveOps::onEvent(*d, e); });
}

Media3LiveController::~Media3LiveController() {
  // Listeners may be going away with us; nobody hears the last snapshot.
  d->streamClosed = true;
  d->notifierClosed = true;
  if (!d->disposed) dispose();
}

Media3Done Media3LiveController::open(Media3Request request) {
  if (d->disposed) return Media3Done::resolved();
  const int gen = ++d->openGen;
  if (!sameTitle(d->request, request)) {
    d->monitor.resetTitle();
    d->errMonitor.resetTitle();
    d->videoMime.reset();
  }
  d->request = request;
  d->suspended = false;
  d->currentOpenId = ++d->openIdCounter;
  LiveOps::resetLadder(*d);
  LiveOps::resetPlaybackFlags(*d);
  LiveOps::clearFallbackBookkeeping(*d);
  d->watchdogArmed = false;
  d->watchdogTimer->stop();
  Media3SnapshotChange change;
  change.phase = d->session ? Media3Phase::opening : Media3Phase::creating;
  change.firstFrame = false;
  change.buffering = false;
  change.clearFailure = true;
  change.clearVideoSize = true;
  change.clearDecoder = true;
  change.audioMissing = false;
  change.coverFailsafeFired = false;
  change.attempt = 0;
  change.clearFallback = true;
  LiveOps::set(*d, change);
  LiveOps::Self self(this);
  return d->queue.enqueue([self, gen, request] { return LiveOps::doOpen(self, gen, request); });
}

Media3Done Media3LiveController::retry() {
  if (!d->request || d->disposed) return Media3Done::resolved();
  return open(*d->request);
}

Media3Done Media3LiveController::setMuted(bool muted) { return LiveOps::setMuted(*d, muted); }

Media3Done Media3LiveController::suspend() {
  if (d->disposed || d->suspended) return Media3Done::resolved();
  LiveOps::cancelTimers(*d);
  d->watchdogArmed = false;
  d->failureLatch = false;
  LiveOps::resetPlaybackFlags(*d);
  return LiveOps::enterSuspended(*d);
}

Media3Done Media3LiveController::resume() {
  if (d->disposed || !d->suspended || !d->request) return Media3Done::resolved();
  return open(*d->request);
}

Media3Done Media3LiveController::dispose() {
  if (d->disposeDone) return *d->disposeDone;
  d->disposed = true;
  ++d->openGen;
  LiveOps::cancelTimers(*d);
  disconnect(d->subscription);
  const std::optional<int> session = d->session;
  d->session.reset();
  d->watchdogArmed = false;
  Media3SnapshotChange change;
  change.phase = Media3Phase::disposed;
  change.firstFrame = false;
  change.buffering = false;
  change.clearTexture = true;
  LiveOps::set(*d, change);
  d->streamClosed = true;
  d->notifierClosed = true;
  const Media3Done done = media3ctl::releaseSession(d->bridge, session);
  d->disposeDone = done;
  return done;
}

const Media3Snapshot& Media3LiveController::snapshot() const { return d->snapshot; }
std::optional<Media3Request> Media3LiveController::request() const { return d->request; }
bool Media3LiveController::lowTier() const { return d->lowTier; }
bool Media3LiveController::unavailable() const { return d->unavailable; }
bool Media3LiveController::disposed() const { return d->disposed; }
bool Media3LiveController::suspended() const { return d->suspended; }
std::optional<QString> Media3LiveController::videoMime() const { return d->videoMime; }
int Media3LiveController::engineId() const { return d->engineId; }
bool Media3LiveController::decodedUhd() const { return d->monitor.uhdSeen(); }
QString Media3LiveController::fallbackDetail() const { return d->fallbackDetail; }

bool Media3LiveController::sameTitle(const std::optional<Media3Request>& current, const Media3Request& next) {
  if (!current) return false;
  if (current->item == next.item) return true;
  return current->item.id() == next.item.id() && current->item.streamUrl() == next.item.streamUrl();
}

qint64 Media3LiveController::nowMs() { return media3ctl::nowMs(); }

}  // namespace ombrix
