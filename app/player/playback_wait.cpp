#include "player/playback_wait.h"

#include <utility>

namespace ombrix::player {

double PlaybackWait::mediaRateSample(const CacheState& cache) {
  // A short time ahead says too little (and is what a reset leaves).
  constexpr double kLeastSeconds = 0.5;
  if (cache.aheadBytes <= 0 || cache.aheadSeconds < kLeastSeconds || cache.underrun) return -1;
  return double(cache.aheadBytes) / cache.aheadSeconds;
}

double PlaybackWait::marginFor(double pace) {
  // Unknown until a refill has run a second: a middling pace.
  const double p = pace < 0 ? 0.75 : std::clamp(pace, 0.0, 1.0);
  // Playing drains the margin by (1 - pace) seconds a second: a stretch of kStretchSeconds.
  return std::clamp(kStretchSeconds * (1 - p), kMinMarginSeconds, kMaxMarginSeconds);
}

void PlaybackWait::noteReport(CacheState& cache, qint64 now) {
  if (now - _rateWindowAt >= kRateWindowMs) {
    _ratePrev = _rateNow;
    _rateNow = -1;
    _rateWindowAt = now;
  }
  const double sample = mediaRateSample(cache);
  if (sample > 0 && (_rateNow < 0 || sample < _rateNow)) _rateNow = sample;
  cache.mediaRate = _ratePrev > 0 && (_rateNow <= 0 || _ratePrev < _rateNow) ? _ratePrev : _rateNow;
}

void PlaybackWait::newFile() {
  _rateNow = _ratePrev = -1;
  _pace = -1;
  _liveBehind = false;
  _livePace = -1;
  resetLive();
  _holding = false;
  _resuming = false;
  _stalled = false;
  _releasedAt = 0;
  resetConfirm();
}

void PlaybackWait::personActed() {
  resetLive();
  _holding = false;
  _resuming = false;
  _stalled = false;
  resetConfirm();
}

void PlaybackWait::resetStand() {
  if (_confirm != Confirm::none && _asked == Asked::pace) return;
  _confirm = Confirm::none;
  _confirmed = 0;
  _standConfirmed = false;
}

void PlaybackWait::resetConfirm() {
  _confirm = Confirm::none;
  _confirmed = 0;
  _standConfirmed = false;
  _slowFrom = false;
  _slowConfirmed = false;
}

void PlaybackWait::freshPosition(bool known, double seconds, qint64 now) {
  if (_confirm != Confirm::asking) return;
  if (_asked == Asked::pace) {
    _confirm = Confirm::none;
    const double played = known ? seconds - _slowPosition : 0;
    if (known && played >= 0 && played < kSlowPlay * double(now - _slowAt) / 1000.0) _slowConfirmed = true;
    else _slowFrom = false;
    return;
  }
  // The text form carries microseconds rounded: under a millisecond apart is the same place.
  const bool stood = known && std::abs(seconds - _askedPosition) < 0.001;
  if (!stood) {
    // libmpv moved on; its report has not reached the UI thread yet.
    _movedSeenAt = now;
    resetConfirm();
    return;
  }
  if (++_confirmed < 2) {
    _confirm = Confirm::waiting;
    _confirmDueAt = now + _confirmSpacingMs;
    return;
  }
  _confirm = Confirm::none;
  _confirmed = 0;
  _standConfirmed = true;
}

double PlaybackWait::marginNow(bool live) const {
  // A live stream's report misses what lies beyond a timestamp reset, so a refill's own measure
  // reads high: the pace its look measured holds where lower.
  const bool look = live && _livePace >= 0 && (_pace < 0 || _livePace < _pace);
  return marginFor(look ? _livePace : _pace);
}

bool PlaybackWait::refillDone(const PlaybackReadings& r) {
  const double ahead = std::max(0.0, r.cache.secondsAhead());
  const qint64 held = r.now - _holdAt;
  if (held >= kPaceMs) _pace = std::max(0.0, (ahead - _aheadAtHold) / (double(held) / 1000.0));
  _margin = marginNow(r.live);
  // A demuxer that reads no more holds all it may (its own limit below the margin); a live
  // one holds seconds beyond a timestamp reset that its report misses.
  if (r.cache.atEnd || (r.cache.idle && (r.live || ahead >= kMinMarginSeconds)) || ahead >= _margin) return true;
  // Never waits past the screen's limit while there is something to play or data still
  // comes (or came in the refill of a live stream, whose demuxer may stop reading behind a
  // reset); where nothing comes the spinner stays until the screen reopens the stream.
  const bool flowing = r.dataAt > 0 && (r.now - r.dataAt < kFlowingMs || (r.live && r.dataAt > _holdAt));
  return held >= kMaxHoldMs && (ahead >= kLeastPlaySeconds || flowing);
}

void PlaybackWait::startHold(const PlaybackReadings& r, const QString& why) {
  _holding = true;
  _stalled = false;
  _holdAt = r.now;
  _aheadAtHold = std::max(0.0, r.cache.secondsAhead());
  _margin = marginNow(r.live);
  _why = why;
  resetConfirm();
  resetLive();
}

WaitVerdict PlaybackWait::soundWait(const PlaybackReadings& r) {
  WaitVerdict v;
  // Only a restart that stands over data still to come: never at a film's end (the demuxer
  // has all there is), while paused or while a seek runs.
  const bool waiting = r.hasMedia && r.loaded && !r.paused && !r.eof && !r.seeking && !r.pausedForCache &&
                       r.coreIdle && !r.cache.atEnd && !r.cache.starved();
  if (!waiting) return v;
  const qint64 since = std::max({r.positionMovedAt, r.pictureAt, _releasedAt});
  if (since != _soundStandFrom) {
    _soundStandFrom = since;
    _soundReloads = 0;
  }
  // A stand that reloads did not mend has another cause: no reload without end.
  if (_soundReloads >= kMaxSoundReloads) return v;
  const qint64 last = std::max(since, _soundReloadAt);
  if (r.now - last < kSoundWaitMs) {
    v.checkInMs = int(kSoundWaitMs - (r.now - last));
    return v;
  }
  _soundReloadAt = r.now;
  ++_soundReloads;
  v.reloadSound = true;
  v.checkInMs = kSoundWaitMs;
  return v;
}

bool PlaybackWait::slowPlay(const PlaybackReadings& r, bool gap, WaitVerdict& v) {
  if (_confirm == Confirm::asking) return true;
  // Measured anew after a gap (the process had no core: libmpv's clock lags behind, not its
  // data), and after the position went back (a timestamp reset, a seek).
  if (!_slowFrom || gap || r.position < _slowPosition) {
    _slowFrom = true;
    _slowAt = r.now;
    _slowPosition = r.position;
    _slowDry = r.cache.underrun;
    return false;
  }
  _slowDry = _slowDry || r.cache.underrun;
  if (r.now - _slowAt < kSlowWindowMs) return false;
  const double played = r.position - _slowPosition;
  if (!_slowDry || played >= kSlowPlay * double(r.now - _slowAt) / 1000.0) {
    _slowAt = r.now;
    _slowPosition = r.position;
    _slowDry = r.cache.underrun;
    return false;
  }
  // The UI thread's view may be late: libmpv's own position decides.
  _confirm = Confirm::asking;
  _asked = Asked::pace;
  v.askPosition = true;
  return true;
}

bool PlaybackWait::fasterThanTime() const {
  // A run of moves that gained kBurstPlay times its time, half a second or more: libmpv plays
  // what comes at once (a sound device without a clock of its own, ALSA's null device), so its
  // stands say nothing of the data. Readings a busy machine delivered late come short of that.
  double played = 0;
  qint64 wallMs = 0;
  for (const LiveLook& look : _liveLooks) {
    if (!(look.played > 0)) {
      played = 0;
      wallMs = 0;
      continue;
    }
    played += look.played;
    wallMs += look.wallMs;
    if (played >= 0.5 && played * 1000 >= kBurstPlay * double(wallMs)) return true;
  }
  return false;
}

bool PlaybackWait::liveBehind(const PlaybackReadings& r, bool gap) {
  const bool dryNow = r.cache.starved();
  const qint64 lastAt = std::exchange(_liveLastAt, r.now);
  const double lastPosition = std::exchange(_liveLastPosition, r.position);
  const bool wasDry = std::exchange(_liveLastDry, dryNow);
  while (!_liveLooks.empty() && r.now - _liveLooks.front().at >= kLiveWindowMs) _liveLooks.pop_front();
  // A look that came late counts neither way: the process had no core, and libmpv's clock
  // lagged behind, not its data.
  if (lastAt < 0 || gap || r.now <= lastAt) return false;
  const qint64 wallMs = r.now - lastAt;
  double step = r.position - lastPosition;
  // A reset moves the position back. A move far on counts as played: on a device without a
  // clock of its own libmpv plays what comes at once.
  const bool reset = step < 0;
  const bool stands = !reset && !(step > 0);
  // A stand is the data's only while it is run dry (to the look where data came) and ends in
  // playback going on. One with data ahead, or one that ends in a timestamp reset, is libmpv's
  // own (at a reset, on a sound device that reports no delay, until the output is reloaded),
  // whatever the report said before.
  const bool dataAhead = stands && !dryNow && !wasDry;
  if (reset || dataAhead)
    for (auto look = _liveLooks.rbegin(); look != _liveLooks.rend() && look->stood; ++look) look->dryStand = false;
  if (dataAhead) _liveStandSpoiled = true;
  if (!stands) _liveStandSpoiled = false;
  // The time across a reset counts as played.
  if (reset) step = double(wallMs) / 1000;
  // Only under a core that plays (libmpv idles its core at a reset too).
  const bool dryStand = stands && (dryNow || wasDry) && !r.coreIdle && !_liveStandSpoiled;
  _liveLooks.push_back({r.now, wallMs, step, stands, dryStand, r.cache.idle});
  // Only while it plays on little data now, the demuxer wanting more and the data still coming:
  // a machine that falls behind its data has it piled up ahead, and a stand may yet end in a
  // reset.
  const bool flowing = r.dataAt > 0 && r.now - r.dataAt < kFlowingMs;
  if (!dryNow || stands || reset || r.coreIdle || r.cache.idle || !flowing) return false;
  qint64 wall = 0, dryMs = 0, ownMs = 0;
  double played = 0;
  int standCount = 0;
  bool standing = false;
  for (const LiveLook& look : _liveLooks) {
    // A demuxer that read no more had all it could hold: the data kept up.
    if (look.full) return false;
    wall += look.wallMs;
    played += look.played;
    if (look.dryStand) dryMs += look.wallMs;
    if (look.stood && !look.dryStand) ownMs += look.wallMs;
    if (look.dryStand && !standing) ++standCount;
    standing = look.dryStand;
  }
  // Judged by shares of the time looked at: on a busy machine many looks come late.
  if (wall < kLiveWindowMs * 7 / 10) return false;
  if (fasterThanTime()) return false;
  // libmpv's own stands are no time the data kept it waiting (on a device without a clock of
  // its own it plays what comes at once and waits for more, then stands at a reset).
  if (wall - ownMs <= 0) return false;
  const double pace = played / (double(wall - ownMs) / 1000);
  if (pace >= kLivePlay || dryMs * kLiveWindowMs < kLiveDryMs * wall || standCount < kLiveDryStands) return false;
  _livePace = pace;
  return true;
}

WaitVerdict PlaybackWait::decide(const PlaybackReadings& r) {
  WaitVerdict v;
  const bool running = r.hasMedia && r.loaded && !r.paused && !r.eof && !r.seeking;
  if (_holding && (!running || refillDone(r))) {
    _holding = false;
    _releasedAt = r.now;
    _resuming = running;
    resetConfirm();
  }
  // The spinner stays until playback moves on from a refill (or reaches the end).
  if (_resuming && (!running || std::max(r.positionMovedAt, r.pictureAt) > _releasedAt)) _resuming = false;
  if (!_holding && running) {
    const bool low = r.cache.starved();
    // A stand counts from the last move, picture, release of a refill or fresh reading that
    // found libmpv moving.
    const qint64 stood = r.now - std::max({r.positionMovedAt, r.pictureAt, _releasedAt, _movedSeenAt});
    // A stream run dry under a core that plays: the data did not keep up.
    const bool dry = low && r.cache.underrun && !r.coreIdle;
    const bool quickStand = dry && !r.live;
    const int standMs = quickStand ? kDryStandMs : kStandMs;
    const bool gap = r.now - _lastLook > kSlowLookMs * 2;
    _lastLook = r.now;
    if (!low || stood < standMs) _stalled = false;
    // The pace of playback is measured while it moves: a stall starts it over, but not a short
    // stand run dry, which is what data in trickles looks like on a busy machine.
    if (stood >= kStandMs) _slowFrom = false;
    // A refill that ended with little ahead (data still came at its limit) plays that first.
    const bool played = !_resuming && r.now - _releasedAt >= kPaceMs;
    // A live channel refills only once it fell behind, judged over a long look; a film's short
    // look would count its normal dry stands.
    bool behindNow = false;
    if (r.live) {
      if (_resuming) resetLive();
      else behindNow = liveBehind(r, gap);
      _liveBehind = _liveBehind || behindNow;
    }
    // A live demuxer that reads no more while its report runs low holds seconds beyond a
    // timestamp reset that the report misses: a refill would gain nothing.
    const bool shortPace = r.live ? _liveBehind && !r.cache.idle : _pace >= 0 && _pace < kShortPace;
    if (behindNow) {
      startHold(r, QStringLiteral("live playback at %1 of real time").arg(_livePace, 0, 'f', 2));
    } else if (low && !r.coreIdle && played && shortPace) {
      // A refill found the data slower than playback (a live channel: its look did; a refill's
      // own measure misses what lies beyond a timestamp reset): the next one starts before the
      // picture stands.
      startHold(r, QStringLiteral("data slower than playback"));
    } else if (!r.live && _slowConfirmed) {
      startHold(r, QStringLiteral("playback slower than time"));
    } else if (!r.live && low && !r.coreIdle && stood < standMs && slowPlay(r, gap, v)) {
      // asked for a fresh reading
    } else if (!low || stood < standMs) {
      if (!low || r.coreIdle) resetConfirm();
      else resetStand();
      if (low) v.checkInMs = int(standMs - stood);
      if (_slowFrom) v.checkInMs = v.checkInMs < 0 ? kSlowLookMs : std::min(v.checkInMs, kSlowLookMs);
    } else if (_standConfirmed) {
      // The wait shows, and ends when playback moves. No refill: a restart at a live stream's
      // timestamp reset stands this way too (its report counts only the bytes up to the
      // reset), and a pause would only hold it up; data that comes in trickles plays in steps
      // and is refilled by its pace.
      if (!_stalled) _why = dry ? QStringLiteral("ran dry") : QStringLiteral("position stood");
      _stalled = true;
    } else if (_confirm == Confirm::none) {
      _confirm = Confirm::asking;
      _asked = Asked::stand;
      _askedPosition = r.position;
      _confirmSpacingMs = quickStand ? kDryConfirmMs : kConfirmMs;
      v.askPosition = true;
    } else if (_confirm == Confirm::waiting) {
      if (r.now >= _confirmDueAt) {
        if (r.now - _confirmDueAt > kLateMs) _confirmed = 0;
        _confirm = Confirm::asking;
        _asked = Asked::stand;
        _askedPosition = r.position;
        v.askPosition = true;
      } else {
        v.checkInMs = int(_confirmDueAt - r.now);
      }
    }
    // A live channel is looked at steadily, so its stands are measured too.
    if (r.live && !_holding) v.checkInMs = v.checkInMs < 0 ? kSlowLookMs : std::min(v.checkInMs, kSlowLookMs);
  } else if (!running) {
    resetConfirm();
    resetLive();
    _stalled = false;
  }
  if (_holding) {
    v.hold = true;
    // The demuxer's reports change as the data comes; a look now and then ends a refill
    // whose reports stopped.
    v.checkInMs = 250;
  } else {
    const WaitVerdict sound = soundWait(r);
    v.reloadSound = sound.reloadSound;
    if (sound.checkInMs >= 0) v.checkInMs = v.checkInMs < 0 ? sound.checkInMs : std::min(v.checkInMs, sound.checkInMs);
  }
  // libmpv's core also idles while it starts playback over after a timestamp reset of a live
  // stream and while it waits for a late picture to be drawn: only a restart we asked for (an
  // open, a seek) or a demuxer that has run dry is waiting for data, judged by a report taken
  // once the core idled (IdleWait).
  // A live channel's core idles over a report run dry at each timestamp reset too: it waits
  // only once its position stood (above).
  const bool idleWaits = r.coreIdle && (r.seeking || (!r.live && _idleWait.waits(r.coreIdle, r.cache)));
  v.buffering =
      r.hasMedia && !r.paused && !r.eof && (r.pausedForCache || _holding || _resuming || _stalled || idleWaits);
  return v;
}

}  // namespace ombrix::player
