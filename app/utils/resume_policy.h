#pragma once
// What a stored resume position means, where an open starts, when a resume seek counts as
// landed, when to retry or give up, when to save a position and when a title counts as
// finished. Shared by both players and by cloud sync (isFinished). Durations are in
// microseconds; "whole seconds" are truncated seconds. Live and catch-up items never resume.
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <optional>

namespace ombrix {

using Micros = std::chrono::microseconds;

enum class PersistVerdict { skip, save, finish };
enum class ResumeConfirmStep { wait, retry, giveUp };

struct StoredResume {
  bool finished = false;
  std::optional<Micros> target;
  bool operator==(const StoredResume&) const = default;
};

// Everything persistVerdict weighs, named as the resume state names it.
struct PersistInputs {
  Micros duration{0};
  bool finished = false;
  bool force = false;
  qint64 lastSaveMs = 0;
  bool finishAllowed = false;
  qint64 nowMs = 0;
  Micros position{0};
  bool resumable = true;
  bool applied = false;
  bool confirmed = false;
  bool gaveUp = false;
  bool loaded = false;
  bool userSeeked = false;
};

class ResumePolicy {
public:
  static bool isFinished(Micros position, Micros duration);
  static Micros bufferStallLimit(bool startPending);
  static StoredResume evaluateStored(std::optional<Micros> position, std::optional<Micros> duration);
  static std::optional<Micros> startForOpen(bool confirmed, bool isLive, bool loaded, bool resumable,
                                            std::optional<Micros> target);
  static std::optional<Micros> rearmTarget(bool confirmed, bool gaveUp, Micros position, std::optional<Micros> target,
                                           bool userSeeked);
  static bool seekLanded(Micros position, Micros target);
  static Micros landingTolerance(Micros target);
  static ResumeConfirmStep confirmStep(int retries, qint64 elapsedMs);
  static bool startFrameLanded(Micros duration, int width);
  static bool shouldUnfinish(bool buffering, Micros duration, bool playing, Micros position);
  static bool eofIsFinish(Micros duration, Micros position, bool inDoubt);
  static PersistVerdict persistVerdict(const PersistInputs& in);

  // The resume point as the "Resumed from" message shows it: "07:30", "1:05:09".
  static QString fmt(Micros d);
  // Storage form of a position or duration: whole milliseconds, truncated.
  static qint64 toStoredMs(Micros d) { return d.count() / 1000; }
};

// How long the finished condition has held without interruption.
class NearEndHold {
public:
  // True once the condition has held for 3 s.
  bool observe(bool finishedNow, qint64 nowMs);
  void clear() { _since.reset(); }
  std::optional<qint64> since() const { return _since; }

private:
  std::optional<qint64> _since;
};

}  // namespace ombrix
