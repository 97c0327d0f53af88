/*
 * Runs live playback on the native player: it opens a request, publishes snapshots, watches for
 * stalls and reopens after failures. Public calls go through LiveOps, whose static steps work on
 * the shared State; native events update the flags and the health monitor, and tickWatchdog reads
 * those flags. Errors, stalls and an ended stream all meet in onFailure, which halts the attempt
 * and lets Media3RecoveryPolicy choose the next one. A generation number taken in open lets
 * coroutine steps notice that a newer request has replaced theirs.
 */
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

struct Media3LiveController::State
    : media3ctl::ControllerState<Media3LiveController, Media3Request, Media3Snapshot> {
  State(Media3LiveController* owner, Options options)
      : ControllerState(owner, options.bridge, std::move(options.allowFallback), std::move(options.wedgeProbe),
                        options.lowTier, false),
        fixedTuning(std::move(options.tuning)),
        engineId(EngineIds::next(QStringLiteral("media3"))) {}

  std::optional<Media3Tuning> fixedTuning;
  int engineId;
  // When set, openNative uses this tuning instead of working one out from the request.
  std::optional<Media3Tuning> sessionTuning;
  // Picks the URL form from step 3 on: true means the base form, false the other one, as
  // attemptFor reads it.
  bool alternate = false;
  // Clock time at which the position last changed or, before any change, at which playing began;
  // the position stall is measured from it.
  std::optional<qint64> positionMovedAt;
  qint64 lastPosition = -1;
  // Set once a stats report has arrived while playing. Without it, a player that sends no stats
  // would be taken for one that stands still.
  bool positionTracked = false;
  bool audioOnly = false;
  // Playback was declared up without a first frame, because the stream had only audio. onTracks
  // needs this to take the claim back if video appears.
  bool audioOnlyPlaying = false;
  int statsCount = 0;
  std::optional<qint64> firstFrameMs;
  bool noHandlerNoted = false;
  bool suppressedNoted = false;
};

// The public constants repeat the shared ones, so a change to only one side stops the build.
static_assert(Media3LiveController::kWatchdogMs == media3ctl::kWatchdogMs);
static_assert(Media3LiveController::kCoverFailsafeMs == media3ctl::kCoverFailsafeMs);
static_assert(Media3LiveController::kAskAgainMs == media3ctl::kAskAgainMs);

// The controller's steps; the coroutines hold a QPointer and re-check it after every wait.
struct LiveOps : media3ctl::SharedSteps<LiveOps, QPointer<Media3LiveController>, Media3LiveController::State, Media3SnapshotChange> {
  using Self = QPointer<Media3LiveController>;
  using S = Media3LiveController::State;

  // A missing native player found by a create or open still in flight when the controller
  // was disposed is noted all the same (the VOD controller drops it).
  static constexpr bool kNotesUnavailableOnceDisposed = true;

  static bool pictureUp(const S& d) { return d.snapshot.firstFrame; }

  static void set(S& d, const Media3SnapshotChange& change) {
    Media3Snapshot next = d.snapshot.copyWith(change);
    // An unchanged snapshot is not announced, so steps may call set freely without waking
    // listeners.
    if (next == d.snapshot) return;
    d.snapshot = std::move(next);
    // A listener of the stream may dispose the controller: the notifier then stays silent.
    if (!d.notificationsClosed) emit d.q->snapshotChanged(d.snapshot);
    // Checked a second time because the handler of the first signal may have closed notifications.
    if (!d.notificationsClosed) emit d.q->changed();
  }

  static void cancelTimers(S& d) {
    d.retryTimer->stop();
    d.watchdogTimer->stop();
    d.coverTimer->stop();
  }

  // A fixed tuning wins over everything. Otherwise the device tier and memory give a buffer tier,
  // which is combined with the request's UHD flag before the overrides are applied.
  static Media3Tuning tuningFor(const S& d, const Media3Request& request) {
    if (d.fixedTuning) return *d.fixedTuning;
    // If reading the tier throws, the open goes on with the mid tier instead of failing.
    DeviceTier tier = DeviceTier::mid;
    try {
      tier = DevicePerformance::tier();
    } catch (...) {
    }
    return Media3Tuning::applyOverrides(
        Media3Tuning::forChannel(Media3Tuning::bufferTier(tier, DevicePerformance::totalMemMb()), request.uhd));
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
    // Both monitors forget the last open but keep their error counts and the UHD mark, since reset
    // leaves those alone. The retry step and the alternate flag are not touched here either.
    d.monitor.reset();
    d.errMonitor.reset();
    d.statsSeen = false;
  }

  // --- native steps ---------------------------------------------------------------------

  static platform::Task<void> doOpen(Self self, int gen, Media3Request request) {
    // The controller may be gone or a newer open may have begun before this step runs, so nothing
    // is read through self until this check has passed.
    if (!current(self, gen)) co_return;
    // A UHD channel wants a UHD session, unless the tuning is fixed; a UHD one serves any.
    const S& d = *self->d;
    auto open = openOnSession(self, gen, request, d.session && !d.fixedTuning && request.uhd && !d.sessionUhd);
    co_await open;
  }

  static platform::Task<void> openNative(Self self, int gen, Media3Request request) {
    // An open needs a session, and it must still belong to the current generation.
    if (!current(self, gen) || !self->d->session) co_return;
    S& d = *self->d;
    const Media3Tuning tuning = d.sessionTuning ? *d.sessionTuning : tuningFor(d, request);
    // The step and the alternate flag decide the URL form, so a retry can send a different URL for
    // the same request.
    const Media3Attempt attempt =
        Media3UrlPolicy::attemptFor(d.step, tuning.urlPreference, d.alternate, request.item.streamUrl());
    const int openId = nextOpenId(d);
    d.opened = false;
    d.openStartedAt = nowMs();
    d.firstFrameMs.reset();
    set(d, nativeOpenChange(d, openId));
    Media3OpenArgs args;
    fillOpenArgs(args, d, openId, attempt);
    QPointer<MethodChannelMedia3Bridge> bridge = d.bridge;
    // Checked after the snapshot was published, because listeners run during that call; without a
    // bridge no open is sent.
    if (!bridge) co_return;
    auto sending = sendOpen(self, gen, openId, bridge->open(args));
    co_await sending;
  }

  // --- failures and fallbacks -----------------------------------------------------------

  // Any reason a native player is missing turns it off for the whole process.
  static void markUnavailable(S& d, const QString& reason) { failUnavailable(d, reason, true); }

  static void noteWithheld(S& d, const Media3HealthVerdict& suppressed) {
    // One line per open: stats can trip the monitor again and again while the verdict is withheld.
    // The flag is cleared in open.
    if (d.suppressedNoted) return;
    d.suppressedNoted = true;
    platform::logLine("Media3", QStringLiteral("live verdict withheld on a low-tier device: %1").arg(suppressed.toString()));
  }

  static void noteNoHandler(S& d, const Media3HealthVerdict& verdict) {
    if (d.noHandlerNoted) return;
    d.noHandlerNoted = true;
    platform::logLine("Media3", QStringLiteral("live verdict without a fallback handler: %1").arg(verdict.toString()));
  }

  static void onFailure(S& d, Media3FailureKind kind, const std::optional<Media3ErrorEvent>& err = std::nullopt) {
    // Failures count only for an active request. While halted or suspended, a late stall or error
    // must not use up a second retry.
    if (d.disposed || d.halted || d.suspended || !d.request) return;
    // Comes before the recovery, so that further events of the failed attempt find d.halted set
    // and are ignored by the handlers below.
    halt(d);
    recover(
        d, err,
        [&](auto category, auto errorCount, int failures, auto httpStatus) {
          return Media3RecoveryPolicy::decide(category, errorCount, failures, httpStatus, kind, d.step);
        },
        // An HTTP status the ladder cannot mend is the provider's answer, not the player's fault.
        [&](const Media3Decision& decision) {
          // A native 403 is decided as "not-retryable" and gives false here. Repeated 503 errors
          // end as "max-failures" and give true, as does a decoder error that can't be retried.
          return !(decision.reason == u"not-retryable" && err && err->category == Media3ErrorCategory::http);
        },
        // From the third step on, each retry tries the other URL form.
        [&] {
          // The first flip sets alternate to true, which selects the base form again after step 2
          // tried the other one; the next flip returns to the other form.
          if (d.step > 2) d.alternate = !d.alternate;
        });
  }

  // --- events ---------------------------------------------------------------------------

  static void markPictureUp(S& d) {
    // This attempt worked, so the next failure starts its alternation from the beginning.
    d.alternate = false;
    const qint64 now = nowMs();
    // Starts the stall clock if playback already runs but no position change has been seen.
    if (d.playState == Media3PlayState::ready && d.isPlaying && !d.positionMovedAt) d.positionMovedAt = now;
    showPicture(d, now);
  }

  // An audio-only stream never sends a first frame, so ready and playing stand in for it. The call
  // is repeated from onTracks and onState because either event may come last; pictureUp keeps it
  // from running twice.
  static void maybeAudioOnlyPlaying(S& d) {
    if (!d.audioOnly || d.halted || d.suspended || pictureUp(d) || d.playState != Media3PlayState::ready ||
        !d.isPlaying)
      return;
    d.audioOnlyPlaying = true;
    // There is no native first-frame time in this case, so the time since the open is measured on
    // the controller's clock.
    if (d.openStartedAt) d.firstFrameMs = nowMs() - *d.openStartedAt;
    else d.firstFrameMs.reset();
    markPictureUp(d);
  }

  static void onStats(S& d, const Media3Stats& stats) {
    ++d.statsCount;
    if (!noteStats(d, stats)) return;
    if (d.playState == Media3PlayState::ready && d.isPlaying) {
      d.positionTracked = true;
      // Only a changed position moves the stall clock. If reports keep saying 42000,
      // positionMovedAt keeps its old value and the watchdog sees the gap grow.
      if (stats.positionMs != d.lastPosition) {
        d.lastPosition = stats.positionMs;
        d.positionMovedAt = nowMs();
      }
    }
  }

  static void onError(S& d, int /*openId*/, const Media3ErrorEvent& err) {
    // An error that arrives while halted belongs to an attempt already given up, so it is not
    // counted again.
    if (!d.halted) onFailure(d, Media3FailureKind::nativeError, err);
  }

  static void onTracks(S& d, const Media3TracksEvent& tracks) {
    {
      // Published even while halted; the rest of the handler applies only to a running attempt.
      Media3SnapshotChange change;
      change.audioMissing = tracks.audioMissing();
      set(d, change);
    }
    if (d.halted) return;
    std::optional<Media3VideoTrack> chosen;
    for (const auto& v : tracks.video)
      if (v.selected) {
        chosen = v;
        break;
      }
    // The first selected track describes the picture; when none is marked, the first one listed
    // stands in. With no video at all, zeros go to the monitor, which then keeps its earlier size
    // and frame rate.
    if (!chosen && !tracks.video.isEmpty()) chosen = tracks.video.first();
    if (chosen && !chosen->mime.isEmpty()) d.videoMime = chosen->mime;
    d.monitor.onTracks(tracks.audioMissing(), !tracks.video.isEmpty(), chosen ? chosen->width : 0,
                       chosen ? chosen->height : 0, nowMs(), chosen ? chosen->frameRate : 0);
    bool audioOk = false;
    // Here one and the same track must be both selected and supported, or the stream doesn't count
    // as playable audio.
    for (const auto& a : tracks.audio) audioOk = audioOk || (a.selected && a.supported);
    d.audioOnly = tracks.video.isEmpty() && audioOk;
    if (d.audioOnly) {
      maybeAudioOnlyPlaying(d);
    } else if (d.audioOnlyPlaying && !tracks.video.isEmpty()) {
      // Video turned up after all: wait for a real picture again.
      d.audioOnlyPlaying = false;
      // The open time restarts, because the time spent on audio alone says nothing about how long
      // the video takes.
      d.openStartedAt = nowMs();
      d.firstFrameMs.reset();
      Media3SnapshotChange change;
      // Clearing this makes pictureUp false, so the watchdog goes back to waiting for a first
      // frame.
      change.firstFrame = false;
      change.phase = d.playState == Media3PlayState::buffering ? Media3Phase::buffering : Media3Phase::opening;
      set(d, change);
      maybeArmCover(d);
    }
  }

  static void onFirstFrame(S& d, const Media3FirstFrame& frame) {
    if (d.halted) return;
    // A real frame replaces the audio-only claim; otherwise a later tracks event with video would
    // take the picture down again.
    d.audioOnlyPlaying = false;
    d.monitor.onFirstFrame(nowMs());
    // The native side measured this time itself, so it is used rather than the controller's clock.
    d.firstFrameMs = frame.sinceOpenMs;
    markPictureUp(d);
  }

  static void onState(S& d, const Media3StateEvent& state) {
    if (d.halted) return;
    const qint64 now = nowMs();
    const auto [buffering, playing] = noteState(d, state, now);
    // Leaving the playing state clears the position tracking, so a pause or a rebuffer isn't
    // counted as a position stall. Playback must deliver new stats before that check applies
    // again.
    if (!playing) {
      d.positionMovedAt.reset();
      d.positionTracked = false;
      d.lastPosition = -1;
    } else if (!d.positionMovedAt) {
      d.positionMovedAt = now;
    }
    publishState(d, buffering, playing);
    maybeAudioOnlyPlaying(d);
    // A live stream has no natural end, so "ended" is handled as a failure and goes through the
    // retry ladder.
    if (state.state == Media3PlayState::ended) onFailure(d, Media3FailureKind::ended);
  }

  // --- watchdog -------------------------------------------------------------------------

  static void tickWatchdog(S& d) {
    if (!watchdogRuns(d)) return;
    const std::optional<qint64> now = watchdogTick(d, false);
    if (!now) return;
    // Until a picture is up or the cover failsafe has fired, only the first-frame limit applies:
    // 50000 for a UHD request, 30000 for others. The return keeps the stall checks below from
    // judging an open still under way.
    if (!pictureUp(d) && !d.snapshot.coverFailsafeFired) {
      if (waitedTooLong(d, *now, d.request->uhd ? 50000 : 30000)) onFailure(d, Media3FailureKind::noFirstFrame);
      return;
    }
    if (stalledTooLong(d, *now, 12000)) {
      onFailure(d, Media3FailureKind::bufferStall);
      return;
    }
    // Catches a player that claims to play while its position stands still: last moved at 40000,
    // it fails from 50000 on.
    if (d.playState == Media3PlayState::ready && d.isPlaying && d.positionTracked && d.positionMovedAt &&
        *now - *d.positionMovedAt >= 10000)
      onFailure(d, Media3FailureKind::positionStall);
  }
};

// --- the controller ---------------------------------------------------------------------

Media3LiveController::Media3LiveController(Options options, QObject* parent)
    : QObject(parent), d(std::make_unique<State>(this, std::move(options))) {
  // Runs in the body because State, with its timers and monitors, must exist before the steps are
  // connected to it.
  LiveOps::wire(*d);
}

Media3LiveController::~Media3LiveController() {
  // Listeners may be going away with us; nobody hears the last snapshot.
  d->notificationsClosed = true;
  // Notifications are closed first, so the remaining disposal work runs without emitting signals
  // from a half-destroyed object.
  if (!d->disposed) dispose();
}

Media3Done Media3LiveController::open(Media3Request request) {
  if (d->disposed) return Media3Done::resolved();
  // The comparison needs the previous request, so it comes before startOpen is given the new one.
  // Reopening the same title keeps what resetTitle would clear.
  if (!sameTitle(d->request, request)) LiveOps::resetTitle(*d);
  const int gen = LiveOps::startOpen(*d, request);
  // Each open called from outside starts with a fresh alternation and may log each note once more;
  // automatic retries don't pass through here.
  d->alternate = false;
  d->noHandlerNoted = false;
  d->suppressedNoted = false;
  LiveOps::set(*d, LiveOps::openingChange(*d));
  return LiveOps::queueOpen(*d, gen, request);
}

Media3Done Media3LiveController::retry() {
  if (!d->request || d->disposed) return Media3Done::resolved();
  // The request is passed by value, so open works on its own copy even when the stored one
  // changes. After disposal, or with nothing opened yet, the call resolves at once.
  return open(*d->request);
}

Media3Done Media3LiveController::setMuted(bool muted) { return LiveOps::setMuted(*d, muted); }

Media3Done Media3LiveController::suspend() {
  if (d->disposed || d->suspended) return Media3Done::resolved();
  return LiveOps::enterSuspended(*d);
}

Media3Done Media3LiveController::resume() {
  if (d->disposed || !d->suspended || !d->request) return Media3Done::resolved();
  // Resuming is a full open of the stored request, not a continuation of the old attempt, so it
  // also gets a new generation.
  return open(*d->request);
}

Media3Done Media3LiveController::dispose() { return LiveOps::disposeController(*d); }

const Media3Snapshot& Media3LiveController::snapshot() const { return d->snapshot; }
std::optional<Media3Request> Media3LiveController::request() const { return d->request; }
bool Media3LiveController::lowTier() const { return d->lowTier; }
bool Media3LiveController::unavailable() const { return d->unavailable; }
bool Media3LiveController::disposed() const { return d->disposed; }
bool Media3LiveController::suspended() const { return d->suspended; }
std::optional<QString> Media3LiveController::videoMime() const { return d->videoMime; }
int Media3LiveController::engineId() const { return d->engineId; }
// The UHD mark survives the monitor's reset, so the answer stays true through a reopen even before
// the new size is known.
bool Media3LiveController::decodedUhd() const { return d->monitor.uhdSeen(); }
QString Media3LiveController::fallbackDetail() const { return d->fallbackDetail; }

bool Media3LiveController::sameTitle(const std::optional<Media3Request>& current, const Media3Request& next) {
  return media3ctl::sameTitle(current, next);
}

qint64 Media3LiveController::nowMs() { return media3ctl::nowMs(); }

}  // namespace ombrix
