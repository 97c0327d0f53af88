/*
 * Carries one title's resume point through opens, seeks and saves, with the decisions themselves
 * left to ResumePolicy. loadStored or markLoadFailed must come first, because no resume is applied
 * before _loaded is set. Each onProgress tick may ask for a seek, check whether the last one
 * landed and decide on a save. rearm silences ticks and flushes until the next beginOpen.
 */
#include "utils/vod_resume_session.h"

namespace ombrix {

// A finished result is only reported; _finished stays as it was. _stored keeps the original point,
// since rearm may later move _target.
VodStored VodResumeSession::loadStored(std::optional<Micros> position, std::optional<Micros> duration) {
  _loaded = true;
  const StoredResume r = ResumePolicy::evaluateStored(position, duration);
  if (r.target) {
    _target = r.target;
    _stored = r.target;
  }
  return {r.target, r.finished};
}

bool VodResumeSession::markLoadFailed() {
  _loaded = true;
  return true;
}

// A start handed to the open counts as the first seek. Opened at 10000, _seekAtMs becomes 13000,
// so a tick at 11000 passes -2000 to confirmStep.
std::optional<Micros> VodResumeSession::beginOpen(bool atPosition, qint64 nowMs) {
  _openAtMs = nowMs;
  _reopening = false;
  const std::optional<Micros> start =
      atPosition ? ResumePolicy::startForOpen(_confirmed, false, _loaded, true, _target) : std::nullopt;
  _startPending = start.has_value();
  if (start) {
    _applied = true;
    _confirmed = false;
    _retries = 0;
    // The first confirm window opens once the start had time to show.
    _seekAtMs = nowMs + 3000;
  }
  return start;
}

// Applied and confirmed together stop any seek, while _target remains. With _gaveUp set and no
// user seek, onCompleted still treats the end as in doubt.
void VodResumeSession::skipResume() {
  _applied = true;
  _confirmed = true;
  _gaveUp = true;
  _userSeeked = false;
  _startPending = false;
}

VodTickResult VodResumeSession::onProgress(bool buffering, Micros duration, bool frameShown, qint64 nowMs,
                                           bool playing, Micros position, bool ready, bool seekInFlight) {
  VodTickResult out;
  if (_reopening) return out;
  if (_finished && ResumePolicy::shouldUnfinish(buffering, duration, playing, position)) {
    _finished = false;
    _firstPlaying = false;
    _nearEnd.clear();
    out.unfinished = true;
  }
  if (frameShown && !_firstPlaying) {
    _firstPlaying = true;
    out.firstPlaying = true;
  }
  if (_startPending && frameShown) _startPending = false;

  const bool active = ready && !buffering && duration > Micros(0);
  if (active) {
    out.seekTo = maybeApplyResume(nowMs);
    // A position read before the new seek took effect says nothing about it, so it is not judged
    // in the same tick or while a seek is in flight.
    if (!out.seekTo && !seekInFlight) confirmOrRetry(position, frameShown, nowMs, out);
  }
  out.verdict = saveDecision(duration, nowMs, position, false);
  return out;
}

bool VodResumeSession::onCompleted(Micros duration, Micros position) {
  if (_finished) return false;
  const bool inDoubt = _target && (!_confirmed || (_gaveUp && !_userSeeked));
  const bool finish = ResumePolicy::eofIsFinish(duration, position, inDoubt);
  if (finish) markFinished();
  return finish;
}

// Confirming here stops a pending retry from pulling the user back to the resume point.
void VodResumeSession::onUserSeek(bool durationKnown) {
  if (durationKnown && _applied) {
    _confirmed = true;
    _userSeeked = true;
  }
}

// _finished stays set, so no save happens until onProgress un-finishes the title.
bool VodResumeSession::replayFromStart() {
  if (!_finished) return false;
  _target.reset();
  _applied = true;
  _confirmed = true;
  _gaveUp = false;
  _userSeeked = false;
  _retries = 0;
  return true;
}

void VodResumeSession::rearm(Micros position) {
  _reopening = true;
  _startPending = false;
  // Must run before the flags are reset, because the policy reads them.
  const auto t = ResumePolicy::rearmTarget(_confirmed, _gaveUp, position, _target, _userSeeked);
  if (!t) return;
  _target = t;
  _applied = false;
  _confirmed = false;
  _gaveUp = false;
  _userSeeked = false;
  _retries = 0;
}

PersistVerdict VodResumeSession::flush(Micros duration, qint64 nowMs, Micros position) {
  if (_reopening) return PersistVerdict::skip;
  return saveDecision(duration, nowMs, position, true);
}

std::optional<Micros> VodResumeSession::maybeApplyResume(qint64 nowMs) {
  if (_applied || !_loaded) return std::nullopt;
  if (!_target) {
    _applied = true;
    _confirmed = true;
    return std::nullopt;
  }
  _applied = true;
  _confirmed = false;
  _retries = 0;
  _seekAtMs = nowMs;
  return _target;
}

void VodResumeSession::confirmOrRetry(Micros position, bool frameShown, qint64 nowMs, VodTickResult& out) {
  if (!_applied || _confirmed) return;
  if (!_target) {
    _confirmed = true;
    return;
  }
  if (ResumePolicy::seekLanded(position, *_target)) {
    // The position may jump before the picture does: confirm on a frame.
    if (!frameShown) return;
    _confirmed = true;
    // A target set by rearm is not announced unless it equals the stored point.
    if (!_announced && _target == _stored) {
      _announced = true;
      out.resumedFrom = _target;
    }
    return;
  }
  switch (ResumePolicy::confirmStep(_retries, nowMs - _seekAtMs)) {
    case ResumeConfirmStep::giveUp:
      // Confirmed is set as well, or the next tick would go on retrying.
      _gaveUp = true;
      _confirmed = true;
      break;
    case ResumeConfirmStep::retry:
      ++_retries;
      _seekAtMs = nowMs;
      out.seekTo = _target;
      break;
    case ResumeConfirmStep::wait: break;
  }
}

PersistVerdict VodResumeSession::saveDecision(Micros duration, qint64 nowMs, Micros position, bool force) {
  if (_finished) return PersistVerdict::skip;
  const bool held = _nearEnd.observe(ResumePolicy::isFinished(position, duration), nowMs);
  const qint64 sinceOpen = _openAtMs ? nowMs - *_openAtMs : 0;
  PersistInputs in;
  in.duration = duration;
  in.finished = _finished;
  in.force = force;
  in.lastSaveMs = _lastSaveMs;
  // Near the end, a forced flush 14000 ms after the open needs the hold to allow a finish; from
  // 15000 ms it does not. Without any open, sinceOpen is 0.
  in.finishAllowed = held || (force && sinceOpen >= 15000);
  in.nowMs = nowMs;
  in.position = position;
  in.resumable = true;
  in.applied = _applied;
  in.confirmed = _confirmed;
  in.gaveUp = _gaveUp;
  in.loaded = _loaded;
  in.userSeeked = _userSeeked;
  const PersistVerdict verdict = ResumePolicy::persistVerdict(in);
  if (verdict == PersistVerdict::finish)
    markFinished();
  else if (verdict == PersistVerdict::save)
    _lastSaveMs = nowMs;
  return verdict;
}

void VodResumeSession::markFinished() {
  _finished = true;
  _nearEnd.clear();
}

}  // namespace ombrix
