#pragma once
// The resume state machine of one VOD title as the native VOD player drives it: evaluate the
// stored position, pick the start of each open, re-arm before a reopen, confirm or retry the
// resume seek, treat the end of the stream as a finish, and decide each save. The caller owns
// the store: it writes the position and duration on a save verdict and removes the entry on a
// finish. UI thread; times are milliseconds of one clock the caller chooses.
#include <optional>

#include "utils/resume_policy.h"

namespace ombrix {

struct VodStored {
  std::optional<Micros> position;  // the resume target
  bool finished = false;           // the stored position already counts as finished
};

struct VodTickResult {
  std::optional<Micros> seekTo;       // seek there now (the first resume seek or a retry)
  std::optional<Micros> resumedFrom;  // announce this resume point (once)
  bool firstPlaying = false;          // the first frame of this play was just seen
  PersistVerdict verdict = PersistVerdict::skip;
  bool unfinished = false;            // the title was just un-finished
};

class VodResumeSession {
public:
  VodStored loadStored(std::optional<Micros> position, std::optional<Micros> duration);
  bool markLoadFailed();
  std::optional<Micros> beginOpen(bool atPosition, qint64 nowMs);
  void skipResume();
  VodTickResult onProgress(bool buffering, Micros duration, bool frameShown, qint64 nowMs, bool playing,
                           Micros position, bool ready, bool seekInFlight);
  bool onCompleted(Micros duration, Micros position);
  void onUserSeek(bool durationKnown);
  bool replayFromStart();
  void rearm(Micros position);
  PersistVerdict flush(Micros duration, qint64 nowMs, Micros position);

  std::optional<Micros> target() const { return _target; }
  std::optional<Micros> stored() const { return _stored; }
  bool loaded() const { return _loaded; }
  bool applied() const { return _applied; }
  bool confirmed() const { return _confirmed; }
  bool gaveUp() const { return _gaveUp; }
  bool userSeeked() const { return _userSeeked; }
  bool announced() const { return _announced; }
  bool finished() const { return _finished; }
  bool reopening() const { return _reopening; }
  bool firstPlaying() const { return _firstPlaying; }
  bool startPending() const { return _startPending; }
  int retries() const { return _retries; }
  qint64 seekAtMs() const { return _seekAtMs; }
  qint64 lastSaveMs() const { return _lastSaveMs; }
  std::optional<qint64> openAtMs() const { return _openAtMs; }
  const NearEndHold& nearEnd() const { return _nearEnd; }

private:
  std::optional<Micros> maybeApplyResume(qint64 nowMs);
  void confirmOrRetry(Micros position, bool frameShown, qint64 nowMs, VodTickResult& out);
  PersistVerdict saveDecision(Micros duration, qint64 nowMs, Micros position, bool force);
  void markFinished();

  std::optional<Micros> _target;
  std::optional<Micros> _stored;
  bool _loaded = false;
  bool _applied = false;
  bool _confirmed = false;
  bool _gaveUp = false;
  bool _userSeeked = false;
  bool _announced = false;
  bool _finished = false;
  bool _reopening = false;
  bool _firstPlaying = false;
  bool _startPending = false;
  int _retries = 0;
  qint64 _seekAtMs = 0;
  qint64 _lastSaveMs = 0;
  std::optional<qint64> _openAtMs;
  NearEndHold _nearEnd;
};

}  // namespace ombrix
