/*
 * Plays one on-demand title at a time on the native player: opens it at the stored position,
 * follows its events, recovers from failures and saves progress. Public methods change the shared
 * State and put native calls on its queue as coroutine steps, which carry the open generation and
 * stop once a newer open has replaced theirs. Events come back through onVodEvent and the shared
 * steps; many end in runProgress, which decides on resume seeks and saving. Retry, resume and
 * replay need an earlier open, and the halted, suspended and disposed flags gate the handlers.
 */
#include "media3/media3_vod_controller.h"

#include <QSet>
#include <chrono>
#include <cmath>

#include "media3/media3_availability.h"
#include "media3/media3_bridge.h"
#include "media3/media3_controller_steps.h"
#include "media3/media3_controller_support.h"
#include "media3/media3_health_monitor.h"
#include "media3/media3_vod_policy.h"
#include "media3/media3_vod_tuning.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "services/playback/audio_prefs.h"
#include "services/playback/subtitle_prefs.h"
#include "utils/audio_memory_policy.h"
#include "utils/audio_policy.h"
#include "utils/player_diag.h"
#include "utils/resume_policy.h"
#include "utils/subtitle_policy.h"
#include "utils/vod_resume_session.h"

namespace ombrix {

using media3ctl::nowMs;

namespace {
// Positions are kept in milliseconds here and handed to the resume session in microseconds, so
// 1500 ms goes out as 1500000.
Micros vodMicros(qint64 ms) { return Micros(ms * 1000); }
// Integer division drops the remainder: 1999 microseconds come back as 1 ms.
qint64 vodMillis(Micros us) { return qint64(us.count() / 1000); }

// Answer to whether subtitles may be chosen automatically. unknownSize differs from uhd in that
// applySubtitlePolicy may ask again once a track list gives the picture size.
enum class VodSubsGate { allow, uhd, unknownSize };

// `keep` holds the store until the task is done.
platform::Task<void> vodQuietly([[maybe_unused]] std::shared_ptr<const Media3VodStore> keep,
                                platform::Task<void> task) {
  // Callers start this task and do not wait for it, so nobody could handle an exception. A failed
  // store call is dropped and playback goes on.
  try {
    co_await task;
  } catch (...) {
  }
}
}  // namespace

// Data shared by the controller and VodOps, on top of the common request, session, queue and
// snapshot. Lifetimes differ: picks last for a title, range findings and duration until the next
// open(), track flags for one native open. A new field needs its reset in the matching place.
struct Media3VodController::State
    : media3ctl::ControllerState<Media3VodController, Media3VodRequest, Media3VodSnapshot> {
  State(Media3VodController* owner, Options options)
      : ControllerState(owner, options.bridge, std::move(options.fallbackAllowed), std::move(options.wedgeProbe),
                        options.lowTier, true),
        store(options.store ? std::move(options.store) : std::make_shared<StorageMedia3VodStore>()) {}

  // Details of a native error that arrive just ahead of the error itself. The open id tells
  // whether the position belongs to the open that failed.
  struct PendingExtra {
    int openId = 0;
    Media3VodErrorExtra extra;
  };

  std::shared_ptr<const Media3VodStore> store;
  Media3VodProgress progress;
  QString cue;

  // Replaced by a new object in open() and kept across retry, suspend and replay. loadStored
  // compares the pointer to notice that another open() came in while it was reading.
  std::shared_ptr<VodResumeSession> resume;
  // Until this is set runProgress does nothing, so early reports from the start of the title can't
  // overwrite a stored position that is still being read.
  bool storedLoaded = false;
  // Survives retries and a repeated open() of the same title; a change of title clears it.
  // openNative uses it to choose how the next start is made.
  bool titleFirstFrameSeen = false;

  // Set back to zero in begin, so open, retry and resume each allow one reopen of this kind.
  int rangeGuardReopens = 0;
  std::unique_ptr<platform::Timer> seekTimer;

  // Lets a failed seek find out whether a real state event arrived after the seek was issued.
  int stateEventCount = 0;
  // True from an open with a start position above zero until the first frame. Failures in this
  // span may be blamed on the ranged start.
  bool resumeStartPending = false;
  std::optional<PendingExtra> pendingExtra;

  // -1 means not known yet. Code that needs a number turns it into 0 first.
  qint64 durationMs = -1;
  bool seekable = true;
  // Set when the player refuses a seek as NOT_SEEKABLE and kept until the next open(), whatever
  // later timeline events say in seekable.
  bool notSeekable = false;
  bool rangeIgnored = false;
  QString acceptRanges;
  bool saw206 = false;
  Media3VodRangeState rangeState = Media3VodRangeState::unknown;

  // The user's own choices for this title. They outlive a reopen, and the track policies receive
  // them each time they run on a new track list.
  std::optional<SubtitlePick> subtitlePick;
  std::optional<AudioPick> audioPick;
  bool subsApplied = false;
  bool subsRetryArmed = false;
  bool subsStaleRetried = false;
  bool audioApplied = false;
  bool audioStaleRetried = false;
  bool audioPrefsWaitArmed = false;

  // The position the player last reported or landed on. progress.positionMs may already show a
  // seek target that has not been reached, so resume and regular saving read this field instead.
  qint64 lastPositionMs = 0;
  // Target waiting for the coalescing timer. It is cleared when the seek is sent, while
  // seekPending stays on until the seek lands, fails or runs out of time.
  std::optional<qint64> pendingSeekMs;
  bool seekPending = false;
  std::optional<qint64> seekScheduledAt;
  std::optional<qint64> seekIssuedAt;
  // Start of the span in which longer buffering is tolerated after a seek. It is kept apart from
  // seekIssuedAt because the player may go on buffering after the seek has landed.
  std::optional<qint64> seekAllowanceAt;
  bool seekBuffered = false;
};

// The controller's steps as static functions over State. Coroutines take a QPointer instead of a
// State reference because the controller can be destroyed while they wait: after each co_await,
// check self or current() before touching State again.
struct VodOps : media3ctl::SharedSteps<VodOps, QPointer<Media3VodController>, Media3VodController::State, Media3VodSnapshotChange> {
  using Self = QPointer<Media3VodController>;
  using S = Media3VodController::State;

  // A create or open that finds the native player missing after the controller was disposed
  // is dropped (the live controller notes it all the same).
  static constexpr bool kNotesUnavailableOnceDisposed = false;

  // --- publishing -------------------------------------------------------------------------

  static void setCue(S& d, const QString& text) {
    if (d.notificationsClosed || d.cue == text) return;
    d.cue = text;
    emit d.q->cueChanged(d.cue);
  }

  static void set(S& d, const Media3VodSnapshotChange& change) {
    // The new snapshot is stored even when notifications are closed, so the getters stay right. An
    // equal snapshot ends here, which lets callers publish freely without causing extra signals.
    Media3VodSnapshot next = d.snapshot.copyWith(change);
    if (next == d.snapshot) return;
    d.snapshot = std::move(next);
    if (d.notificationsClosed) return;
    const Media3Phase p = d.snapshot.phase;
    // Cue events are dropped while halted, so text on screen at that moment would stay there. It
    // is cleared before changed() tells listeners about the new phase.
    if (!d.cue.isEmpty() && (p == Media3Phase::reconnecting || p == Media3Phase::error || p == Media3Phase::suspended ||
                             p == Media3Phase::disposed || p == Media3Phase::idle))
      setCue(d, QString());
    emit d.q->changed();
  }

  static void setProgress(S& d, const Media3VodProgress& progress) {
    if (d.notificationsClosed || progress == d.progress) return;
    d.progress = progress;
    emit d.q->progressChanged(d.progress);
  }

  // Needs a known length, a seekable timeline and no refusal so far. A range state of unknown or
  // absent still allows seeking; none and ignored rule it out.
  static bool canSeek(const S& d) {
    return d.durationMs > 0 && d.seekable && !d.notSeekable && d.rangeState != Media3VodRangeState::none &&
           d.rangeState != Media3VodRangeState::ignored;
  }

  static void refreshSeekState(S& d) {
    Media3VodSnapshotChange change;
    change.canSeek = canSeek(d);
    change.rangeState = d.rangeState;
    set(d, change);
  }

  // A target still waiting to be sent goes before the reported position, so a retry or suspend
  // right after a seek returns to where the user wanted to be.
  static qint64 positionMs(const S& d) { return std::max<qint64>(0, d.pendingSeekMs.value_or(d.progress.positionMs)); }

  // Bounded by time as well as by the seek-done event, so a seek whose answer never comes stops
  // counting as in flight on its own.
  static bool seekInFlight(const S& d) {
    return d.seekIssuedAt && nowMs() - *d.seekIssuedAt < Media3VodController::kSeekInFlightMs;
  }
  static bool seekAllowance(const S& d) {
    return d.seekAllowanceAt && nowMs() - *d.seekAllowanceAt < Media3VodController::kSeekAllowanceMs;
  }
  // Seeks are checked with this twice: when they are requested and again when the timer sends
  // them, since the session may be gone by then.
  static bool canActOnTimeline(const S& d) {
    return !d.disposed && !d.halted && !d.suspended && d.session && d.opened && canSeek(d);
  }
  static bool pictureShown(const S& d) { return d.snapshot.firstFrame || d.snapshot.coverFailsafeFired; }

  static QString storageId(const S& d) { return d.request ? d.request->storageId() : QString(); }

  // No request gives no key, and an item that yields none gives an empty result too, so callers
  // must handle a missing key.
  static std::optional<QString> audioKey(const S& d) {
    if (!d.request) return std::nullopt;
    return AudioTitleKey::of(d.request->item.name(), d.request->item.type());
  }

  // --- resets -----------------------------------------------------------------------------

  static void cancelTimers(S& d) {
    d.watchdogTimer->stop();
    d.retryTimer->stop();
    d.coverTimer->stop();
    d.seekTimer->stop();
    // The target goes together with its timer. Left behind, it would never be sent, yet positionMs
    // would go on reporting it.
    d.pendingSeekMs.reset();
  }

  // Clears what belongs to a single run of the native player. Duration, range findings, the resume
  // session and the user's picks are left alone because a retry of the same title needs them.
  static void resetPlaybackFlags(S& d) {
    d.playState = Media3PlayState::idle;
    d.resumeStartPending = false;
    d.isPlaying = false;
    d.bufferingSince.reset();
    d.coverTimer->stop();
    d.seekTimer->stop();
    d.pendingSeekMs.reset();
    d.seekPending = false;
    d.seekScheduledAt.reset();
    d.seekIssuedAt.reset();
    d.seekAllowanceAt.reset();
    d.seekBuffered = false;
    d.pendingExtra.reset();
    d.monitor.reset();
    d.errMonitor.reset();
    d.statsSeen = false;
  }

  // --- begin and the open step ------------------------------------------------------------

  static Media3Done begin(S& d, const Media3VodRequest& request, bool startPaused) {
    // Common path of open, retry, resume and the reopening kind of replay; the resume session must
    // be prepared beforehand. The generation is taken before anything is published, so if a
    // listener starts another open from within set, this one is queued with an old generation and
    // dropped.
    const int gen = startOpen(d, request);
    d.rangeGuardReopens = 0;
    Media3VodSnapshotChange change = openingChange(d);
    change.completed = false;
    change.playWhenReady = !startPaused;
    change.clearTracks = true;
    set(d, change);
    refreshSeekState(d);
    return queueOpen(d, gen, request);
  }

  // Reads the stored position and duration once per open(); retries find storedLoaded set and
  // leave. The two reads run one after the other, each with its own time limit, so a slow store
  // can delay the open by up to twice kStoreReadMs.
  static platform::Task<void> loadStored(Self self, int gen) {
    S& d0 = *self->d;
    if (d0.storedLoaded || !d0.resume) co_return;
    const QString id = storageId(d0);
    // Held in locals because the controller may be destroyed during the reads, and self can't be
    // used then.
    const std::shared_ptr<const Media3VodStore> store = d0.store;
    const std::shared_ptr<VodResumeSession> resume = d0.resume;
    std::optional<qint64> position;
    std::optional<qint64> duration;
    bool failed = false;
    try {
      auto posFlight = SharedResult<std::optional<qint64>>::start(store->position(id));
      auto posWait = posFlight.getWithin(Media3VodController::kStoreReadMs);
      // Two levels of optional: an empty outer one means that time ran out, an empty inner one
      // that nothing is stored. The first counts as a failed load, the second as a title without a
      // saved place.
      const std::optional<std::optional<qint64>> pos = co_await posWait;
      if (!pos) throw media3ctl::BoundExceeded();
      position = *pos;
      if (!current(self, gen)) co_return;
      auto durFlight = SharedResult<std::optional<qint64>>::start(store->duration(id));
      auto durWait = durFlight.getWithin(Media3VodController::kStoreReadMs);
      const std::optional<std::optional<qint64>> dur = co_await durWait;
      if (!dur) throw media3ctl::BoundExceeded();
      duration = *dur;
    } catch (...) {
      failed = true;
    }
    // The generation alone doesn't show whether the resume session is still the one the values
    // were read for, so the pointer is compared as well.
    if (!current(self, gen) || self->d->resume != resume) co_return;
    S& d = *self->d;
    // Set after a failure too, since otherwise progress would not be handled for the rest of the
    // title. markLoadFailed tells the resume session that the stored values are not known.
    d.storedLoaded = true;
    if (failed) {
      resume->markLoadFailed();
      co_return;
    }
    const VodStored stored = resume->loadStored(position ? std::optional(vodMicros(*position)) : std::nullopt,
                                                duration ? std::optional(vodMicros(*duration)) : std::nullopt);
    // The stored place already counts as the end of the title, so the record is finished now,
    // without holding up the open.
    if (stored.finished) vodQuietly(store, store->finish(id));
  }

  static platform::Task<void> doOpen(Self self, int gen, Media3VodRequest request) {
    if (!current(self, gen)) co_return;
    {
      // The stored position has to be in the resume session before openNative asks it for a start
      // position. The generation is checked after each wait because another open may have come in
      // meanwhile.
      auto load = loadStored(self, gen);
      co_await load;
    }
    if (!current(self, gen)) co_return;
    {
      // Both waits start now (tasks run until their first suspension), so the open waits at
      // most 300 ms for the pair, not 300 ms for each in turn.
      auto subs = SubtitlePrefs::settled();
      auto audio = AudioPrefs::settled();
      co_await subs;
      co_await audio;
    }
    if (!current(self, gen)) co_return;
    // A session serves titles of its own UHD kind only.
    auto open = openOnSession(self, gen, request, self->d->session && self->d->sessionUhd != request.uhd);
    co_await open;
  }

  static Media3VodTuning tuningFor(const S& d, const Media3VodRequest& request) {
    // Used when the device tier can't be read; a failure there must not stop the open.
    DeviceTier tier = DeviceTier::mid;
    try {
      tier = DevicePerformance::tier();
    } catch (...) {
    }
    Media3VodTuning tuning = Media3VodTuning::forTitle(tier, DevicePerformance::totalMemMb(), request.uhd);
    // Remembered languages go into the player's setup, so a fitting track can be chosen from the
    // start. A language without aliases leaves the tuning as it is.
    if (const auto memo = AudioPrefs::lookup(AudioTitleKey::of(request.item.name(), request.item.type()))) {
      const QStringList langs = SubtitleLanguages::aliases(memo->language);
      if (!langs.isEmpty()) tuning = tuning.withAudio(langs);
    }
    const QString subLang = SubtitlePrefs::language();
    // Low-tier devices get no subtitle language in advance. For them applySubtitlePolicy decides
    // later, when the picture size can be checked by subsGate.
    if (!subLang.isEmpty() && !d.lowTier) {
      const QStringList langs = SubtitleLanguages::aliases(subLang);
      if (!langs.isEmpty()) tuning = tuning.withSubtitles(langs);
    }
    return tuning;
  }

  // Run for each native open, so the policies are applied afresh to the new track list and the
  // single retry after a stale selection is available again.
  static void clearTrackFlags(S& d) {
    d.subsApplied = false;
    d.subsRetryArmed = false;
    d.subsStaleRetried = false;
    d.audioApplied = false;
    d.audioStaleRetried = false;
    d.audioPrefsWaitArmed = false;
  }

  static platform::Task<void> openNative(Self self, int gen, Media3VodRequest request) {
    if (!current(self, gen) || !self->d->session || !self->d->resume) co_return;
    S& d = *self->d;
    const Media3Attempt attempt = Media3VodUrlPolicy::attemptFor(request.item.streamUrl());
    const int openId = nextOpenId(d);
    clearTrackFlags(d);
    setCue(d, QString());
    // Seek and play steps check this flag, so they do nothing until the new open has gone through.
    d.opened = false;
    const qint64 now = nowMs();
    d.openStartedAt = now;
    // The start depends on what is known about the server: whether a 206 was seen, whether this
    // title has shown a picture before and the current range state. The answer is to open at the
    // position, from zero, or to leave the resume to a later seek.
    const Media3VodResumeStart mode = Media3VodRangePolicy::resumeStart(
        d.saw206 ? std::optional<int>(206) : std::nullopt, d.titleFirstFrameSeen, d.rangeState);
    const std::optional<Micros> start = d.resume->beginOpen(mode == Media3VodResumeStart::atPosition, now);
    // A start at zero needs no range request, so it doesn't count as a pending resume start.
    d.resumeStartPending = start && *start > Micros(0);
    {
      Media3VodSnapshotChange change = nativeOpenChange(d, openId);
      // With a start from zero the wanted position can't be reached, so the target is given up and
      // the snapshot says so. Without a target there is nothing to report.
      if (mode == Media3VodResumeStart::fromZero && d.resume->target()) {
        d.resume->skipResume();
        change.resumeSkipped = true;
      }
      set(d, change);
    }
    Media3VodOpenArgs args;
    fillOpenArgs(args, d, openId, attempt);
    // The start position goes out with the open itself. With none chosen it is 0, and runProgress
    // may still send a resume seek later.
    args.startPositionMs = start ? vodMillis(*start) : 0;
    args.playWhenReady = d.snapshot.playWhenReady;
    args.loadRetry = 3;
    QPointer<MethodChannelMedia3Bridge> bridge = d.bridge;
    if (!bridge) co_return;
    auto sending = sendOpen(self, gen, openId, bridge->openVod(args));
    co_await sending;
  }

  // --- failures and fallbacks -------------------------------------------------------------

  // A silent native side on one device says little about the next run; only a missing plugin
  // on a capable device turns the native player off for the process.
  static void markUnavailable(S& d, const QString& reason) {
    failUnavailable(d, reason, reason == u"missing-plugin" && !d.lowTier);
  }

  // The VOD controller logs neither a withheld verdict nor one with nobody to ask.
  static void noteWithheld(S&, const Media3HealthVerdict&) {}
  static void noteNoHandler(S&, const Media3HealthVerdict&) {}

  // A server that stalls on a ranged start or breaks a ranged read is taken to ignore ranges.
  static void markRangeIgnored(S& d) {
    d.rangeIgnored = true;
    d.rangeState = Media3VodRangeState::ignored;
    refreshSeekState(d);
  }

  // Entry for failures from the watchdog and from the player. Watchdog failures have no error
  // event and no position, so the current position is used. Disposed, halted and suspended states
  // are skipped, which keeps one failure from being handled twice.
  static void onFailure(S& d, Media3VodFailureKind kind, const std::optional<Media3ErrorEvent>& err,
                        std::optional<qint64> position) {
    if (d.disposed || d.halted || d.suspended || !d.request || !d.resume) return;
    // A stall right after a ranged start or a seek, with no 206 seen, suggests a server that can't
    // deliver from the middle of the file. For example, a start at 600000 ms that shows no frame
    // in time marks ranges as ignored. Once a 206 was seen the server is known to serve ranges and
    // the stall is treated as an ordinary failure.
    if ((kind == Media3VodFailureKind::noFirstFrame || kind == Media3VodFailureKind::bufferStall) &&
        (d.resume->startPending() || d.resumeStartPending || seekAllowance(d)) && !d.saw206 &&
        (d.rangeState == Media3VodRangeState::unknown || d.rangeState == Media3VodRangeState::absent)) {
      // Start over from zero.
      markRangeIgnored(d);
    }
    // Taken before halt, since the resets drop a pending seek target that positionMs would have
    // returned.
    const qint64 pos = position.value_or(positionMs(d));
    halt(d);
    recover(
        d, err,
        [&](auto category, auto errorCount, int failures, auto httpStatus) {
          return Media3VodRecoveryPolicy::decide(category, errorCount, failures, httpStatus, kind, d.step);
        },
        [&](const Media3Decision& decision) {
          return Media3VodHandoffPolicy::reasonFor(err ? std::optional(err->category) : std::nullopt, decision)
              .has_value();
        },
        // The retry starts where playback was.
        [&] { d.resume->rearm(vodMicros(pos)); });
  }

  // Reopens without going through recover, so the failure is not counted. The counter goes up
  // first, and a second refusal in the same run then takes the ordinary failure path.
  static void rangeGuardReopen(S& d, qint64 position) {
    ++d.rangeGuardReopens;
    halt(d);
    d.resume->rearm(vodMicros(position));
    markRangeIgnored(d);
    set(d, reconnectingChange());
    const int gen = d.openGen;
    Self self(d.q);
    d.queue.enqueue([self, gen] { return reopen(self, gen); });
  }

  // --- watchdog ---------------------------------------------------------------------------

  static void tickWatchdog(S& d) {
    // Works in two stages: until a picture is shown the wait is measured against the first-frame
    // limit, afterwards against the limit for buffering. The early return keeps the second check
    // from running during the first stage.
    if (!watchdogRuns(d) || !d.resume) return;
    const bool startPending = d.resume->startPending();
    const std::optional<qint64> now = watchdogTick(d, startPending);
    if (!now) return;
    expireSeekPending(d, *now);
    // Paused while ready before the first frame is no failure.
    if (!d.snapshot.firstFrame && !d.snapshot.coverFailsafeFired &&
        !(d.playState == Media3PlayState::ready && !d.snapshot.playWhenReady)) {
      // Either the request or the decoded picture can tell that the title is UHD; the first-frame
      // limit depends on it and on whether a resume start is pending.
      const bool uhd = d.request->uhd || d.monitor.uhdSeen();
      const qint64 limit = std::chrono::duration_cast<std::chrono::milliseconds>(
                               Media3VodRecoveryPolicy::noFirstFrame(startPending, uhd))
                               .count();
      if (waitedTooLong(d, *now, limit)) onFailure(d, Media3VodFailureKind::noFirstFrame, std::nullopt, std::nullopt);
      return;
    }
    // A pending resume or a recent seek is passed on to get its own stall limit, because filling
    // the buffer at a new place can take longer than a hiccup in steady playback.
    if (stalledTooLong(d, *now, vodMillis(ResumePolicy::bufferStallLimit(startPending || seekAllowance(d)))))
      onFailure(d, Media3VodFailureKind::bufferStall, std::nullopt, std::nullopt);
  }

  // A scheduled seek that has not landed within the in-flight bound is no longer pending.
  static void expireSeekPending(S& d, qint64 now) {
    // Without this a lost seek-done event would keep the displayed position fixed on the target,
    // as onPosition ignores reported positions while a seek is pending.
    if (d.seekPending && d.seekScheduledAt && now - *d.seekScheduledAt >= Media3VodController::kSeekInFlightMs)
      d.seekPending = false;
  }

  // --- playback events --------------------------------------------------------------------

  static void coverFired(S& d) {
    if (fireCover(d)) runProgress(d);
  }

  static void onState(S& d, const Media3StateEvent& e) {
    if (d.halted) return;
    ++d.stateEventCount;
    const auto [buffering, playing] = noteState(d, e, nowMs());
    // The allowance ends when the player has buffered and become ready again. A ready event
    // without buffering before it may still describe the old place, so it leaves the allowance
    // running until its time is up.
    if (seekAllowance(d)) {
      if (buffering)
        d.seekBuffered = true;
      else if (e.state == Media3PlayState::ready && d.seekBuffered)
        d.seekAllowanceAt.reset();
    }
    publishState(d, buffering, playing);
    runProgress(d);
  }

  static void onFirstFrame(S& d, const Media3FirstFrame&) {
    if (d.halted) return;
    const qint64 now = nowMs();
    d.monitor.onFirstFrame(now);
    // Must be set before a later failure reopens the title, because openNative reads it to decide
    // how to start.
    d.titleFirstFrameSeen = true;
    d.resumeStartPending = false;
    showPicture(d, now);
    runProgress(d);
  }

  static void onStats(S& d, const Media3Stats& stats) { noteStats(d, stats); }

  // A native error with the VOD extra that came just before it (its position; a range guard
  // refusal reopens once from zero instead of counting as a failure).
  static void onError(S& d, int openId, const Media3ErrorEvent& err) {
    // The extra is taken out and cleared before the halted check, so it can't be attached to a
    // later error. Its position is used if the open ids match; otherwise the controller's own
    // position is taken.
    std::optional<S::PendingExtra> extra = d.pendingExtra;
    d.pendingExtra.reset();
    if (d.halted) return;
    const qint64 position = extra && extra->openId == openId ? extra->extra.positionMs : positionMs(d);
    if (extra && extra->extra.rangeGuard() && d.rangeGuardReopens == 0)
      rangeGuardReopen(d, position);
    else
      onFailure(d, Media3VodFailureKind::nativeError, err, position);
  }

  // The VOD track lists come as VOD events.
  static void onTracks(S&, const Media3TracksEvent&) {}

  // --- VOD events -------------------------------------------------------------------------

  static void onVodEvent(S& d, const Media3VodEvent& e) {
    // Events of an earlier session or open are dropped here, so the handlers below can take it
    // that their event belongs to what is playing now.
    if (!ofCurrentOpen(d, e.sessionId, e.openId)) return;
    if (const auto* cues = e.as<Media3VodCues>()) {
      // Cue events return at once and so skip the fallback check that the other events end with.
      if (!d.halted) setCue(d, cues->text);
      return;
    }
    if (const auto tracks = e.tracks()) {
      onTracks(d, tracks);
    } else if (const auto* extra = e.as<Media3VodErrorExtra>()) {
      // Nothing is decided yet: the error event that follows picks this up in onError.
      d.pendingExtra = S::PendingExtra{e.openId, *extra};
    } else if (const auto* source = e.as<Media3VodSource>()) {
      onSource(d, *source);
    } else if (e.is<Media3VodRangeIgnored>()) {
      if (!d.halted) markRangeIgnored(d);
    } else if (e.is<Media3VodCompleted>()) {
      onCompleted(d);
    } else if (const auto* done = e.as<Media3VodSeekDone>()) {
      onSeekDone(d, *done);
    } else if (const auto* pos = e.as<Media3VodPosition>()) {
      onPosition(d, *pos);
    } else if (const auto* timeline = e.as<Media3VodTimeline>()) {
      onTimeline(d, *timeline);
    }
    // Checked again because the handler just called may have halted playback, or a listener may
    // have disposed the controller.
    if (!d.disposed && !d.halted) maybeFallback(d);
  }

  static void onSource(S& d, const Media3VodSource& source) {
    if (d.halted) return;
    d.acceptRanges = source.acceptRanges;
    if (source.status == 206) d.saw206 = true;
    // An earlier finding that ranges are ignored is handed over along with the header. An empty
    // header is passed as missing, which is not the same as a server stating that it takes none.
    d.rangeState = Media3VodRangePolicy::stateOf(
        source.acceptRanges.isEmpty() ? std::nullopt : std::optional(source.acceptRanges), d.rangeIgnored);
    // The source turned out not to support ranges while a resume target was still waiting. The
    // target is dropped now, or later progress ticks could try a seek that can't work.
    if (d.resume && d.resume->target() && !d.resume->applied() &&
        (d.rangeState == Media3VodRangeState::none || d.rangeState == Media3VodRangeState::ignored)) {
      d.resume->skipResume();
      Media3VodSnapshotChange change;
      change.resumeSkipped = true;
      set(d, change);
    }
    refreshSeekState(d);
  }

  static void onTimeline(S& d, const Media3VodTimeline& timeline) {
    if (d.halted) return;
    Media3VodProgress p = d.progress;
    // A duration of zero or less means not known at this moment and leaves the earlier value in
    // place.
    if (timeline.durationMs > 0) {
      d.durationMs = timeline.durationMs;
      p.durationMs = timeline.durationMs;
    }
    d.seekable = timeline.seekable;
    refreshSeekState(d);
    setProgress(d, p);
    runProgress(d);
  }

  static void onPosition(S& d, const Media3VodPosition& e) {
    if (d.halted) return;
    if (e.durationMs >= 1 && e.durationMs != d.durationMs) {
      d.durationMs = e.durationMs;
      refreshSeekState(d);
    }
    // The seekable flag is taken over if the report also has a duration; without one the timeline
    // is not known well enough.
    if (e.durationMs >= 1 && e.seekable != d.seekable) {
      d.seekable = e.seekable;
      refreshSeekState(d);
    }
    // The player can change between play and pause by itself, and the snapshot follows. During a
    // seek its report may be older than the play request sent with it, so it is left out.
    if (e.playWhenReady != d.snapshot.playWhenReady && !seekInFlight(d)) {
      Media3VodSnapshotChange change;
      change.playWhenReady = e.playWhenReady;
      set(d, change);
    }
    expireSeekPending(d, nowMs());
    // Time buffered beyond the position: buffered to 45000 at position 30000 gives 15000. A buffer
    // end at or behind the position gives 0.
    const qint64 ahead = e.bufferedMs - e.positionMs >= 1 ? e.bufferedMs - e.positionMs : 0;
    Media3VodProgress p = d.progress;
    if (e.durationMs >= 1) p.durationMs = e.durationMs;
    p.aheadMs = ahead;
    // Reports still come from the old place until the seek lands. After a seek from 60000 to 90000
    // a report of 60200 updates the duration and buffer, but the shown position stays at 90000.
    // Returning here also keeps the old place from being saved.
    if (d.seekPending) {
      setProgress(d, p);
      return;
    }
    d.lastPositionMs = e.positionMs;
    p.positionMs = e.positionMs;
    setProgress(d, p);
    runProgress(d);
  }

  static void onSeekDone(S& d, const Media3VodSeekDone& e) {
    if (d.halted) return;
    d.seekIssuedAt.reset();
    // If the user has asked for another seek meanwhile, it stays pending and its target stays on
    // display; this landing updates just the reported position.
    if (!d.pendingSeekMs) d.seekPending = false;
    d.lastPositionMs = e.toMs;
    if (!d.pendingSeekMs) {
      Media3VodProgress p = d.progress;
      p.positionMs = e.toMs;
      setProgress(d, p);
    }
    d.monitor.onDiscontinuity();
    // Buffering at the new place is measured from the landing on, so time spent on the seek isn't
    // counted as a stall.
    if (d.playState == Media3PlayState::buffering)
      d.bufferingSince = nowMs();
    else
      d.bufferingSince.reset();
  }

  static void onCompleted(S& d) {
    // A repeated completion event ends here, so the title is finished in the store once per
    // completion.
    if (d.halted || d.snapshot.completed) return;
    if (d.resume) {
      // The resume session decides whether this end counts as finished. An unknown duration of -1
      // is passed as 0.
      const bool finished = d.resume->onCompleted(vodMicros(std::max<qint64>(0, d.durationMs)), vodMicros(positionMs(d)));
      const QString id = storageId(d);
      if (finished && !id.isEmpty()) vodQuietly(d.store, d.store->finish(id));
    }
    d.bufferingSince.reset();
    Media3VodSnapshotChange change;
    change.completed = true;
    change.buffering = false;
    change.playing = false;
    set(d, change);
  }

  // --- progress and resume ----------------------------------------------------------------

  static platform::Task<void> writeProgress(std::shared_ptr<const Media3VodStore> store, QString id, qint64 position,
                                            qint64 duration, bool forced) {
    // The two writes have separate handlers so that a failed position write doesn't prevent saving
    // the duration. Arguments are taken by value because the task goes on after its caller has
    // returned.
    try {
      auto save = store->savePosition(id, position, forced);
      co_await save;
    } catch (...) {
    }
    try {
      auto save = store->saveDuration(id, duration);
      co_await save;
    } catch (...) {
    }
  }

  static Channel watchRecordOf(const Media3VodRequest& request) {
    ChannelFields f;
    // The storage id is the key used for the position too, so the watch record and the saved place
    // belong to the same title.
    f.id = request.storageId();
    f.name = request.item.name();
    f.streamUrl = request.item.streamUrl();
    f.logoUrl = request.item.logoUrl();
    f.groupTitle = request.item.groupTitle();
    f.type = request.item.type();
    f.catchupDays = 0;
    return Channel(std::move(f));
  }

  // Called on state, timeline and position events and when a picture appears. The resume session
  // looks at the whole playback state and answers with what to do: record the watch, save or
  // finish, report a resume, or send a seek.
  static void runProgress(S& d) {
    if (!d.request || !d.resume || !d.storedLoaded || d.disposed || d.suspended) return;
    // Own reference, because publishing the snapshot below calls listeners, and one that starts
    // another open replaces d.resume.
    const std::shared_ptr<VodResumeSession> resume = d.resume;
    const qint64 duration = d.durationMs >= 1 ? d.durationMs : 0;
    const qint64 position = std::max<qint64>(0, d.lastPositionMs);
    const VodTickResult r = resume->onProgress(d.playState == Media3PlayState::buffering, vodMicros(duration),
                                               pictureShown(d), nowMs(), d.isPlaying, vodMicros(position),
                                               d.playState == Media3PlayState::ready,
                                               // The resume check reads the position, which stays
                                               // on the old place until a sent seek lands: without
                                               // the in-flight flag a seek slower than the 3 s retry
                                               // spacing would be sent a second time.
                                               d.halted || seekInFlight(d));
    const QString id = storageId(d);
    if (r.firstPlaying) vodQuietly(d.store, d.store->recordWatch(watchRecordOf(*d.request)));
    if (!id.isEmpty()) {
      if (r.verdict == PersistVerdict::finish)
        vodQuietly(d.store, d.store->finish(id));
      else if (r.verdict == PersistVerdict::save)
        writeProgress(d.store, id, position, duration, false);
    }
    if (r.resumedFrom) {
      Media3VodSnapshotChange change;
      change.resumedFromMs = vodMillis(*r.resumedFrom);
      change.resumeSkipped = false;
      set(d, change);
    } else if (resume->gaveUp() && !resume->userSeeked() && resume->target() && !d.snapshot.resumeSkipped) {
      Media3VodSnapshotChange change;
      change.resumeSkipped = true;
      set(d, change);
    }
    // A resume seek goes straight to issueSeek without the timer and without onUserSeek, so the
    // session does not take it for a seek by the user.
    if (r.seekTo && !d.halted && d.session && d.opened)
      issueSeek(d, vodMillis(*r.seekTo), false, QStringLiteral("previousSync"));
  }

  // --- seeking, play and pause ------------------------------------------------------------

  static void scheduleSeek(S& d, qint64 target) {
    // Shows the target at once and leaves sending to the timer, so quick repeats become one native
    // call. Three seeks of 10 s from 60000 move the target to 70000, 80000 and 90000; within the
    // coalescing time just 90000 is sent.
    d.pendingSeekMs = target;
    d.seekPending = true;
    d.seekScheduledAt = nowMs();
    Media3VodProgress p = d.progress;
    p.positionMs = target;
    setProgress(d, p);
    d.seekTimer->start(Media3VodController::kSeekCoalesceMs);
  }

  static void flushSeek(S& d) {
    const std::optional<qint64> target = d.pendingSeekMs;
    d.pendingSeekMs.reset();
    // The wait may have seen a halt, a suspend or a new range finding. If the seek is no longer
    // possible it is dropped and position reports count again.
    if (target && canActOnTimeline(d)) {
      if (d.resume) d.resume->onUserSeek(d.durationMs > 0);
      issueSeek(d, *target, false, QString());
    } else {
      d.seekPending = false;
    }
  }

  // Runs on the queue after issueSeek has already changed State. The captured values are what
  // State held before, needed to undo that change when the native call fails or takes too long.
  static platform::Task<void> seekStep(Self self, int gen, qint64 target, bool playAfter, QString mode,
                                       Media3PlayState capturedState, int capturedCount,
                                       std::optional<qint64> capturedBufferingSince) {
    if (!current(self, gen) || !self->d->session || !self->d->opened || !self->d->bridge) co_return;
    const int session = *self->d->session;
    QPointer<MethodChannelMedia3Bridge> bridge = self->d->bridge;
    try {
      auto seek = media3ctl::boundedCall(bridge->seekTo(session, target, mode), Media3VodController::kSeekBoundMs);
      co_await seek;
      // The wish to play is checked against the generation again, since another open may have
      // begun while the seek was running.
      if (playAfter && current(self, gen) && bridge) {
        auto play = media3ctl::boundedCall(bridge->play(session), Media3VodController::kSeekBoundMs);
        co_await play;
      }
    } catch (...) {
      if (!self) co_return;
      S& d = *self->d;
      // With the seek failed, both time spans end at once. Otherwise the watchdog would go on
      // allowing extra buffering and position reports would stay hidden.
      d.seekIssuedAt.reset();
      d.seekAllowanceAt.reset();
      d.seekBuffered = false;
      d.seekPending = false;
      // issueSeek put the state to buffering by assumption. If no state event has come since, the
      // old state and stall clock are restored; without that the watchdog would see a stall that
      // isn't there. After a real event the player's own state stands.
      if (d.stateEventCount == capturedCount && d.playState == Media3PlayState::buffering) {
        d.playState = capturedState;
        d.bufferingSince = capturedBufferingSince;
      }
      try {
        // Rethrown so that the cleanup above covers every kind of failure while the refusal code
        // is read from one of them.
        throw;
      } catch (const Media3VodException& e) {
        // The player refuses to seek in this title, so seeking is switched off until the next
        // open() instead of failing again each time.
        if (e.code() == u"NOT_SEEKABLE") {
          d.notSeekable = true;
          refreshSeekState(d);
        }
      } catch (...) {
      }
    }
  }

  static Media3Done issueSeek(S& d, qint64 target, bool playAfter, const QString& mode) {
    const qint64 now = nowMs();
    d.seekIssuedAt = now;
    d.seekAllowanceAt = now;
    // If the player is already buffering, no new buffering event may follow. Counting it now lets
    // the next ready event end the allowance.
    d.seekBuffered = d.playState == Media3PlayState::buffering;
    {
      Media3VodSnapshotChange change;
      change.completed = false;
      set(d, change);
    }
    const Media3PlayState capturedState = d.playState;
    const int capturedCount = d.stateEventCount;
    const std::optional<qint64> capturedBufferingSince = d.bufferingSince;
    // Buffering is assumed before the player reports it, so the stall clock starts with the seek.
    // An idle player keeps its state, as nothing is playing that could stall.
    if (d.playState != Media3PlayState::idle) {
      d.playState = Media3PlayState::buffering;
      d.bufferingSince = now;
    } else {
      d.bufferingSince.reset();
    }
    d.monitor.onDiscontinuity();
    const int gen = d.openGen;
    Self self(d.q);
    // The queue keeps the native calls in order, so a seek can't overtake an open, a pause or an
    // earlier seek.
    return d.queue.enqueue([=] {
      return seekStep(self, gen, target, playAfter, mode, capturedState, capturedCount, capturedBufferingSince);
    });
  }

  static platform::Task<void> playStep(Self self, int gen, bool play) {
    if (!current(self, gen) || !self->d->session || !self->d->opened || !self->d->bridge) co_return;
    const int session = *self->d->session;
    QPointer<MethodChannelMedia3Bridge> bridge = self->d->bridge;
    try {
      auto call = media3ctl::boundedCall(play ? bridge->play(session) : bridge->pause(session),
                                         Media3VodController::kSeekBoundMs);
      // A failed or late answer is dropped. Later position events carry the player's real play
      // state and bring the snapshot back in line.
      co_await call;
    } catch (...) {
    }
  }

  static Media3Done setPlayWhenReady(S& d, bool play) {
    if (d.disposed) return Media3Done::resolved();
    if (d.session) {
      // Time spent paused before the first frame is not waiting time. The clock restarts on play,
      // so the watchdog doesn't fail an open that was paused for long.
      if (play && !d.snapshot.firstFrame) d.openStartedAt = nowMs();
      Media3VodSnapshotChange change;
      change.playWhenReady = play;
      set(d, change);
      const int gen = d.openGen;
      Self self(d.q);
      return d.queue.enqueue([self, gen, play] { return playStep(self, gen, play); });
    }
    // Without a session there is nothing to call, but the wish is kept in the snapshot, where
    // openNative reads it when it fills the open arguments.
    if (d.request && !d.suspended && !d.snapshot.completed) {
      Media3VodSnapshotChange change;
      change.playWhenReady = play;
      set(d, change);
    }
    return Media3Done::resolved();
  }

  // --- tracks -----------------------------------------------------------------------------

  static void onTracks(S& d, std::shared_ptr<const Media3VodTracks> tracks) {
    if (d.halted) return;
    // The selected video track goes first; if none is selected yet, the first in the list stands
    // in for type, size and frame rate.
    std::optional<Media3VodVideoTrack> video = tracks->selectedVideo();
    if (!video && !tracks->video.isEmpty()) video = tracks->video.first();
    if (video && !video->mime.isEmpty()) d.videoMime = video->mime;
    {
      Media3VodSnapshotChange change;
      change.tracks = tracks;
      change.audioMissing = tracks->audioMissing;
      set(d, change);
    }
    const qint64 now = nowMs();
    d.monitor.onTracks(tracks->audioMissing, !tracks->video.isEmpty(), video ? video->width : 0,
                       video ? video->height : 0, now, video ? video->frameRate : 0);
    // Reported if the track is known not to be decodable in hardware. An unknown capability is
    // left out, so it doesn't count against the player.
    if (video && video->hwCapable.has_value() && !*video->hwCapable) d.monitor.onDecoder(false, now);
    applySubtitlePolicy(d, tracks);
    applyAudioPolicy(d, tracks);
  }

  // The size check applies to low-tier devices only. There 1920x1080 is allowed, 3840x1600 counts
  // as UHD by its width, and 0x0 is an unknown size. A request marked UHD is decided before any
  // track is looked at.
  static VodSubsGate subsGate(const S& d, const Media3VodTracks& tracks) {
    if (!d.lowTier) return VodSubsGate::allow;
    if (d.request && d.request->uhd) return VodSubsGate::uhd;
    std::optional<Media3VodVideoTrack> video = tracks.selectedVideo();
    if (!video && !tracks.video.isEmpty()) video = tracks.video.first();
    if (!video) return VodSubsGate::unknownSize;
    if (video->width > 0 && video->height > 0)
      return video->height >= 2160 || video->width >= 3840 ? VodSubsGate::uhd : VodSubsGate::allow;
    return VodSubsGate::unknownSize;
  }

  // A missing track means turning text off. The revision goes along so that a selection made from
  // an outdated track list can be refused as stale.
  static platform::Task<void> textStep(Self self, int gen, std::optional<Media3VodTextTrack> track, int rev,
                                       bool automatic) {
    if (!current(self, gen) || !self->d->session || !self->d->bridge) co_return;
    const int session = *self->d->session;
    QPointer<MethodChannelMedia3Bridge> bridge = self->d->bridge;
    try {
      auto call = media3ctl::boundedCall(track ? bridge->selectTextTrack(session, track->group, track->index, rev)
                                               : bridge->setTextEnabled(session, false),
                                         Media3VodController::kTrackBoundMs);
      co_await call;
    } catch (const Media3VodException& e) {
      // Stale answers to automatic choices are tried again once per open. A choice made by the
      // user is not repeated, since the track may mean something else in the new list.
      if (!automatic || !track || !e.isStale() || !current(self, gen)) co_return;
      S& d = *self->d;
      if (d.subsStaleRetried) co_return;
      d.subsStaleRetried = true;
      d.subsApplied = false;
      // If a newer list is already here the policy runs on it now. Otherwise the cleared
      // subsApplied lets it run when the next list arrives.
      if (d.snapshot.tracks && d.snapshot.tracks->rev != rev) applySubtitlePolicy(d, d.snapshot.tracks);
    } catch (...) {
    }
  }

  static void applySubtitlePolicy(S& d, const std::shared_ptr<const Media3VodTracks>& tracks) {
    if (tracks->text.isEmpty()) return;
    if (d.subsApplied) {
      retrySubsOnKnownSize(d, tracks);
      return;
    }
    // Set before the decision, so the policy runs once per open and later lists don't undo what
    // the user has chosen since.
    d.subsApplied = true;
    if (!d.session) return;
    const VodSubsGate gate = subsGate(d, *tracks);
    const QString remembered = SubtitlePrefs::language();
    const SubtitleDecision decision =
        SubtitleAutoPolicy::afterTracks(*tracks, gate == VodSubsGate::allow, d.subtitlePick, remembered);
    if (decision.kind == SubtitleDecisionKind::keep) {
      // A remembered language could not be applied because the size was unknown. This arms one
      // more try for when a list brings the size.
      if (gate == VodSubsGate::unknownSize && !remembered.isEmpty()) d.subsRetryArmed = true;
      return;
    }
    if (decision.kind == SubtitleDecisionKind::select && !decision.track) return;
    const int gen = d.openGen;
    const int rev = tracks->rev;
    const std::optional<Media3VodTextTrack> track =
        decision.kind == SubtitleDecisionKind::select ? decision.track : std::nullopt;
    Self self(d.q);
    d.queue.enqueue([self, gen, track, rev] { return textStep(self, gen, track, rev, true); });
  }

  static void retrySubsOnKnownSize(S& d, const std::shared_ptr<const Media3VodTracks>& tracks) {
    // Stays armed as long as the size is unknown. Once it is known the try is used up, even if a
    // pick by the user or an already selected text track makes it needless.
    if (!d.subsRetryArmed || subsGate(d, *tracks) == VodSubsGate::unknownSize) return;
    d.subsRetryArmed = false;
    if (d.subtitlePick) return;
    if (tracks->selectedText()) return;
    d.subsApplied = false;
    applySubtitlePolicy(d, tracks);
  }

  // Works as textStep does, with its own single retry for stale automatic choices, so audio and
  // subtitles don't use up each other's.
  static platform::Task<void> audioStep(Self self, int gen, Media3VodAudioTrack track, int rev, bool automatic) {
    if (!current(self, gen) || !self->d->session || !self->d->bridge) co_return;
    const int session = *self->d->session;
    QPointer<MethodChannelMedia3Bridge> bridge = self->d->bridge;
    try {
      auto call = media3ctl::boundedCall(bridge->selectAudioTrack(session, track.group, track.index, rev),
                                         Media3VodController::kTrackBoundMs);
      co_await call;
    } catch (const Media3VodException& e) {
      if (!automatic || !e.isStale() || !current(self, gen)) co_return;
      S& d = *self->d;
      if (d.audioStaleRetried) co_return;
      d.audioStaleRetried = true;
      d.audioApplied = false;
      if (d.snapshot.tracks && d.snapshot.tracks->rev != rev) applyAudioPolicy(d, d.snapshot.tracks);
    } catch (...) {
    }
  }

  static platform::Task<void> waitForAudioPrefs(Self self, int gen) {
    auto settled = AudioPrefs::settled(Media3VodController::kAudioPrefsWaitMs);
    co_await settled;
    if (!current(self, gen) || !self->d->snapshot.tracks) co_return;
    S& d = *self->d;
    const std::shared_ptr<const Media3VodTracks> tracks = d.snapshot.tracks;
    // Passing true makes the policy run without loaded preferences; otherwise it would come back
    // to the wait. The track list is read after the wait, so a newer one is used.
    applyAudioPolicy(d, tracks, true);
  }

  static void applyAudioPolicy(S& d, const std::shared_ptr<const Media3VodTracks>& tracks, bool afterWait = false) {
    // With fewer than two audio tracks there is nothing to choose. The flag stays clear, so a
    // later, longer list is still handled.
    if (d.audioApplied || tracks->audio.size() < 2 || !d.session) return;
    const int gen = d.openGen;
    Self self(d.q);
    // After the one 2 s wait the policy runs even when the memory never loaded: the lookup then
    // finds nothing, but the user's own pick of this title is still put back after a reopen.
    if (AudioPrefs::loaded() || afterWait) {
      d.audioApplied = true;
      const std::optional<AudioMemo> memo = AudioPrefs::lookup(audioKey(d));
      const AudioDecision decision = AudioAutoPolicy::afterTracks(*tracks, memo, d.audioPick);
      if (decision.kind != AudioDecisionKind::select || !decision.track) return;
      const Media3VodAudioTrack track = *decision.track;
      const int rev = tracks->rev;
      d.queue.enqueue([self, gen, track, rev] { return audioStep(self, gen, track, rev, true); });
      return;
    }
    // Several track lists may arrive during the wait; one waiting task per open is enough, as it
    // takes the latest list at its end.
    if (d.audioPrefsWaitArmed) return;
    d.audioPrefsWaitArmed = true;
    waitForAudioPrefs(self, gen);
  }
};

// --- the controller -----------------------------------------------------------------------

Media3VodController::Media3VodController(Options options, QObject* parent)
    : QObject(parent), d(std::make_unique<State>(this, std::move(options))) {
  VodOps::wire(*d);
  // The timer belongs to State, which this object owns, so the callback can use the raw pointer.
  d->seekTimer = std::make_unique<platform::Timer>([this] { VodOps::flushSeek(*d); });
  if (d->bridge)
    d->subscriptions.append(connect(d->bridge.data(), &MethodChannelMedia3Bridge::vodEvent, this,
                                    [this](const Media3VodEvent& e) { VodOps::onVodEvent(*d, e); }));
}

Media3VodController::~Media3VodController() {
  // Listeners may be going away with us; nobody hears the last snapshot.
  d->notificationsClosed = true;
  if (!d->disposed) dispose();
}

Media3Done Media3VodController::open(Media3VodRequest request) {
  if (d->disposed) return Media3Done::resolved();
  // Opening the same title again keeps the user's picks and the knowledge that it has shown a
  // picture. For another title they would be wrong and are dropped.
  if (!media3ctl::sameTitle(d->request, request)) {
    VodOps::resetTitle(*d);
    d->titleFirstFrameSeen = false;
    d->subtitlePick.reset();
    d->audioPick.reset();
  }
  // A new resume session with storedLoaded cleared makes loadStored read the store again, which a
  // retry does not do. The range findings and duration below are forgotten for the same reason:
  // the source may have changed.
  d->resume = std::make_shared<VodResumeSession>();
  d->storedLoaded = false;
  d->rangeIgnored = false;
  d->saw206 = false;
  d->acceptRanges.clear();
  d->rangeState = Media3VodRangeState::unknown;
  d->durationMs = -1;
  d->lastPositionMs = 0;
  d->seekable = true;
  d->notSeekable = false;
  Media3VodSnapshotChange change;
  change.clearResumedFrom = true;
  change.resumeSkipped = false;
  change.completed = false;
  change.playWhenReady = true;
  VodOps::set(*d, change);
  // Position 0, duration unknown and nothing buffered, so the numbers of the previous title don't
  // stay on screen while this one loads.
  VodOps::setProgress(*d, Media3VodProgress{0, -1, 0});
  return VodOps::begin(*d, request, false);
}

Media3Done Media3VodController::retry() {
  if (d->disposed || !d->request || !d->resume) return Media3Done::resolved();
  // The place is put into the resume session before begin, whose resets drop the pending seek
  // target. A title that was paused comes back paused.
  d->resume->rearm(vodMicros(positionMs()));
  return VodOps::begin(*d, *d->request, !d->snapshot.playWhenReady);
}

Media3Done Media3VodController::suspend() {
  if (d->disposed || d->suspended) return Media3Done::resolved();
  if (d->resume) {
    // Saved first, while the session still describes the running playback; after that the same
    // place becomes the start for resume().
    flush();
    d->resume->rearm(vodMicros(positionMs()));
  }
  return VodOps::enterSuspended(*d);
}

Media3Done Media3VodController::resume() {
  if (d->disposed || !d->suspended || !d->request) return Media3Done::resolved();
  // Comes back paused, even if it was playing before; the caller has to ask for play.
  return VodOps::begin(*d, *d->request, true);
}

Media3Done Media3VodController::setMuted(bool muted) { return VodOps::setMuted(*d, muted); }

Media3Done Media3VodController::dispose() { return VodOps::disposeController(*d); }

Media3Done Media3VodController::selectAudio(const Media3VodAudioTrack& track) {
  if (d->disposed || !d->session || !d->snapshot.tracks) return Media3Done::resolved();
  const std::shared_ptr<const Media3VodTracks> tracks = d->snapshot.tracks;
  // A commentary track gets no language, so choosing one is kept for this title but not remembered
  // as a preferred language.
  const QString language =
      AudioLanguages::isCommentary(track.label) ? QString() : AudioLanguages::of(track.label, track.language);
  const QString labelKey = AudioLanguages::labelKey(track.label);
  d->audioPick = AudioPick{track.id, language, labelKey};
  const std::optional<QString> key = VodOps::audioKey(*d);
  // Remembered beyond this open if the pick has a language and really changes the selection.
  // Tapping the track that is already playing leaves the stored preference alone.
  if (!language.isEmpty() && key && AudioAutoPolicy::pickChangesSelection(*tracks, track))
    AudioPrefs::remember(key, language, labelKey);
  const int gen = d->openGen;
  const int rev = tracks->rev;
  VodOps::Self self(this);
  return d->queue.enqueue([self, gen, track, rev] { return VodOps::audioStep(self, gen, track, rev, false); });
}

Media3Done Media3VodController::selectText(const std::optional<Media3VodTextTrack>& track) {
  if (d->disposed) return Media3Done::resolved();
  // The pick is recorded before the session check, so a choice made while the title is still
  // opening is applied when its track list arrives. Choosing none is a pick as well and is passed
  // on to the policy.
  d->subtitlePick =
      track ? SubtitlePick{false, track->id, SubtitleLanguages::canonical(track->language)} : SubtitlePick::offPick();
  if (!track) VodOps::setCue(*d, QString());
  if (!d->session || !d->snapshot.tracks) return Media3Done::resolved();
  const int gen = d->openGen;
  const int rev = d->snapshot.tracks->rev;
  VodOps::Self self(this);
  const std::optional<Media3VodTextTrack> chosen = track;
  return d->queue.enqueue([self, gen, chosen, rev] { return VodOps::textStep(self, gen, chosen, rev, false); });
}

Media3Done Media3VodController::play() { return VodOps::setPlayWhenReady(*d, true); }
Media3Done Media3VodController::pause() { return VodOps::setPlayWhenReady(*d, false); }

Media3Done Media3VodController::togglePlayPause() {
  // At the end of a title the button means play again; merely switching the play flag would leave
  // the player standing at the end.
  if (d->snapshot.completed) return replay();
  return VodOps::setPlayWhenReady(*d, !d->snapshot.playWhenReady);
}

Media3Done Media3VodController::replay() {
  if (d->disposed || !d->resume || !d->request || !d->session) return Media3Done::resolved();
  // If the resume session agrees, the running player seeks to zero and then plays. Otherwise the
  // title is opened again, playing, with the current position handed over.
  if (d->resume->replayFromStart()) {
    Media3VodSnapshotChange change;
    change.completed = false;
    change.playWhenReady = true;
    VodOps::set(*d, change);
    Media3VodProgress p = d->progress;
    p.positionMs = 0;
    VodOps::setProgress(*d, p);
    return VodOps::issueSeek(*d, 0, true, QString());
  }
  d->resume->rearm(vodMicros(positionMs()));
  return VodOps::begin(*d, *d->request, false);
}

bool Media3VodController::seekBy(double seconds) {
  // A value that is not finite would pass through the clamp, and turning it into an integer is
  // undefined in C++. The timeline check also ensures a duration above zero, so the clamp bounds
  // below are in order.
  if (!VodOps::canActOnTimeline(*d) || !std::isfinite(seconds)) return false;
  // Steps add up on the waiting target. With the target at 5000 a step of -10 s gives -5000, which
  // is clamped to 0; the upper bound is the duration.
  const qint64 base = d->pendingSeekMs.value_or(d->progress.positionMs);
  const double target = double(base) + seconds * 1000.0;
  VodOps::scheduleSeek(*d, qint64(std::clamp(target, 0.0, double(d->durationMs))));
  return true;
}

bool Media3VodController::seekToMs(qint64 ms) {
  if (!VodOps::canActOnTimeline(*d)) return false;
  VodOps::scheduleSeek(*d, std::clamp<qint64>(ms, 0, d->durationMs));
  return true;
}

// Saves the current place now, as suspend needs it. The position includes a seek target not yet
// sent. The result is done at once if there is nothing to write.
Media3Done Media3VodController::flush() {
  const QString id = VodOps::storageId(*d);
  if (!d->resume || id.isEmpty()) return Media3Done::resolved();
  const qint64 position = positionMs();
  const qint64 duration = d->durationMs > 0 ? d->durationMs : 0;
  const PersistVerdict verdict = d->resume->flush(vodMicros(duration), nowMs(), vodMicros(position));
  if (verdict == PersistVerdict::skip) return Media3Done::resolved();
  // Marked by the timer or by the finished write, whichever comes first, so the caller can't be
  // held up by a slow store.
  Media3Done done;
  // The screen waits at most 400 ms; a slower write goes on in the background.
  platform::Timer::singleShot(kFlushWaitMs, nullptr, [done] { done.markDone(); });
  // Own reference to the store, because the write may outlast the controller.
  const std::shared_ptr<const Media3VodStore> store = d->store;
  auto write = verdict == PersistVerdict::finish ? store->finish(id)
                                                 : VodOps::writeProgress(store, id, position, duration, true);
  media3ctl::markWhenDone(std::move(write), done);
  return done;
}

const Media3VodSnapshot& Media3VodController::snapshot() const { return d->snapshot; }
const Media3VodProgress& Media3VodController::progress() const { return d->progress; }
const QString& Media3VodController::cue() const { return d->cue; }
std::optional<Media3VodRequest> Media3VodController::request() const { return d->request; }
bool Media3VodController::unavailable() const { return d->unavailable; }
bool Media3VodController::disposed() const { return d->disposed; }
std::optional<QString> Media3VodController::videoMime() const { return d->videoMime; }
bool Media3VodController::decodedUhd() const { return d->monitor.uhdSeen(); }
bool Media3VodController::lowTier() const { return d->lowTier; }
qint64 Media3VodController::positionMs() const { return VodOps::positionMs(*d); }
bool Media3VodController::seekPending() const { return d->seekPending; }
std::optional<SubtitlePick> Media3VodController::subtitlePick() const { return d->subtitlePick; }
std::optional<AudioPick> Media3VodController::audioPick() const { return d->audioPick; }
QString Media3VodController::fallbackDetail() const { return d->fallbackDetail; }

}  // namespace ombrix
