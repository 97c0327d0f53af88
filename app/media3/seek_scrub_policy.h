#pragma once
// The seek bar's pending scrub target: a press moves it by a fixed step, a held key by
// accelerating quanta (at most one per 125 ms of holding, whatever the key-repeat rate), and
// the screen commits it as one seek. Times are the caller's wall-clock milliseconds. No timers.
#include <QtGlobal>
#include <optional>

namespace ombrix {

class SeekScrubPolicy {
public:
  // The step of a held key after heldMs of holding, by the video's length.
  static qint64 quantumMs(qint64 durationMs, qint64 heldMs);
};

class SeekScrubModel {
public:
  static constexpr qint64 kQuantumTickMs = 125;
  static constexpr qint64 kMaxGapMs = 150;
  static constexpr qint64 kHoldBreakMs = 650;
  static constexpr qint64 kMinCommitMs = 1000;

  std::optional<qint64> targetMs;
  qint64 originMs = 0;
  int direction = 0;
  std::optional<qint64> holdStartMs;
  qint64 lastStepMs = 0;
  qint64 carryMs = 0;

  bool active() const { return targetMs.has_value(); }
  void step(int direction, qint64 durationMs, qint64 nowMs, qint64 positionMs, bool hold);
  // Whether a hold was running; the target and origin stay.
  bool release();
  // The target when it lies at least 1 s from the origin; always ends the scrub.
  std::optional<qint64> commit();
  void setAbsolute(qint64 ms, qint64 durationMs, qint64 positionMs);
  void clear();
};

}  // namespace ombrix
