/*
 * Decides where a title resumes, whether the jump there succeeded and when the position may be
 * stored or the title counts as finished. A stored position is filtered first, then offered as the
 * start of an open, and its landing is confirmed or given up after timed retries; saving is held
 * back until that is settled. The policy functions keep no state, while NearEndHold remembers
 * since when the end condition has held.
 */
#include "utils/resume_policy.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

using std::chrono::seconds;

// The cast drops fractions, so 10.9 s counts as 10 and a limit of "<= 10" is passed only from 11 s
// on.
qint64 wholeSeconds(Micros d) { return std::chrono::duration_cast<seconds>(d).count(); }

}  // namespace

// A 3600 s title is finished from 3585 s on; one of 60 s or less is never finished by this test.
bool ResumePolicy::isFinished(Micros position, Micros duration) {
  return duration > seconds(60) && position >= duration - seconds(15);
}

Micros ResumePolicy::bufferStallLimit(bool startPending) { return startPending ? seconds(22) : seconds(12); }

StoredResume ResumePolicy::evaluateStored(std::optional<Micros> position, std::optional<Micros> duration) {
  if (!position || wholeSeconds(*position) <= 10) return {};
  // A finished title hands back no position, so it does not resume in its last seconds. With an
  // unknown duration the position is kept.
  if (duration && isFinished(*position, *duration)) return {true, std::nullopt};
  return {false, position};
}

std::optional<Micros> ResumePolicy::startForOpen(bool confirmed, bool isLive, bool loaded, bool resumable,
                                                 std::optional<Micros> target) {
  if (isLive || !resumable || !loaded || confirmed || !target) return std::nullopt;
  if (wholeSeconds(*target) <= 10) return std::nullopt;
  return target;
}

std::optional<Micros> ResumePolicy::rearmTarget(bool confirmed, bool gaveUp, Micros position,
                                                std::optional<Micros> target, bool userSeeked) {
  // Until the jump is confirmed the player may still be near the start, so the old target wins:
  // target 600 s at position 3 s gives 600 s. After giving up it also wins, unless the user has
  // seeked.
  if (target && (!confirmed || (gaveUp && !userSeeked))) return target;
  if (position > Micros(0)) return position;
  return std::nullopt;
}

bool ResumePolicy::seekLanded(Micros position, Micros target) { return position >= target - landingTolerance(target); }

// Both branches meet at 30 s for a 60 s target. A 600 s target counts as landed from 570 s, a 40 s
// target from 20 s.
Micros ResumePolicy::landingTolerance(Micros target) { return target >= seconds(60) ? Micros(seconds(30)) : target / 2; }

ResumeConfirmStep ResumePolicy::confirmStep(int retries, qint64 elapsedMs) {
  // The limit grows with the retries: 3000, 5000 and 7000 ms lead to a retry, and 9000 ms at three
  // retries to giving up.
  if (elapsedMs < qint64(retries) * 2000 + 3000) return ResumeConfirmStep::wait;
  if (retries < 3) return ResumeConfirmStep::retry;
  return ResumeConfirmStep::giveUp;
}

bool ResumePolicy::startFrameLanded(Micros duration, int width) { return width >= 1 || duration >= Micros(1); }

bool ResumePolicy::shouldUnfinish(bool buffering, Micros duration, bool playing, Micros position) {
  // The 60 s margin is wider than the 15 s of isFinished, so a position between the two changes
  // nothing and the state cannot flicker.
  return playing && !buffering && duration > seconds(60) && position < duration - seconds(60);
}

bool ResumePolicy::eofIsFinish(Micros duration, Micros position, bool inDoubt) {
  if (inDoubt && duration <= seconds(60)) return false;
  if (duration > Micros(0)) {
    // The larger margin applies: 7200 s gives 216 s, so the end counts from 6984 s, while 1200 s
    // gives only 36 s and the 60 s minimum holds.
    const Micros threePercent(std::llround(double(duration.count()) * 0.03));
    return position >= duration - std::max<Micros>(seconds(60), threePercent);
  }
  return position >= seconds(60);
}

PersistVerdict ResumePolicy::persistVerdict(const PersistInputs& in) {
  if (!in.resumable || in.finished || !in.loaded || !in.applied || !in.confirmed ||
      in.duration < std::chrono::milliseconds(1))
    return PersistVerdict::skip;
  if (isFinished(in.position, in.duration)) return in.finishAllowed ? PersistVerdict::finish : PersistVerdict::skip;
  // A resume that never landed must not overwrite the stored position.
  if (in.gaveUp && !in.userSeeked) return PersistVerdict::skip;
  // Force skips only the 5000 ms spacing between saves; the earlier guards and the 5 s minimum
  // still hold.
  if (wholeSeconds(in.position) >= 5 && (in.force || in.nowMs - in.lastSaveMs >= 5000)) return PersistVerdict::save;
  return PersistVerdict::skip;
}

// Negative input shows as "00:00"; 65 s gives "01:05" and 3725 s gives "1:02:05".
QString ResumePolicy::fmt(Micros d) {
  const qint64 totalSeconds = std::max<qint64>(wholeSeconds(d), 0);
  const qint64 hours = totalSeconds / 3600;
  const qint64 minutes = totalSeconds / 60 - hours * 60;
  const qint64 secs = totalSeconds - (totalSeconds / 60) * 60;
  const QString mm = QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0'));
  const QString ss = QStringLiteral("%1").arg(secs, 2, 10, QLatin1Char('0'));
  if (hours == 0) return mm + u':' + ss;
  return QString::number(hours) + u':' + mm + u':' + ss;
}

// True only after an unbroken run: first seen at 1000 ms, it holds from 4000 ms on, and a single
// false observation starts the wait again.
bool NearEndHold::observe(bool finishedNow, qint64 nowMs) {
  if (!finishedNow) {
    _since.reset();
    return false;
  }
  if (!_since) _since = nowMs;
  return nowMs - *_since > 2999;
}

}  // namespace ombrix
