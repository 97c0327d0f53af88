/*
 * Moves a pending seek target until it is committed or cleared. The first step() or setAbsolute()
 * fixes the origin, and later calls move only the target, kept between 0 and the duration. A held
 * key collects time in carryMs and spends it in ticks, each worth quantumMs(). release() ends the
 * hold but keeps the target, so commit() can still compare it with the origin.
 */
#include "media3/seek_scrub_policy.h"

#include <algorithm>
#include <array>
#include <cstdlib>

namespace ombrix {

qint64 SeekScrubPolicy::quantumMs(qint64 durationMs, qint64 heldMs) {
  static constexpr std::array<qint64, 4> kThresholds{0, 1000, 2500, 4500};
  int stage = 0;
  // The thresholds rise, so the last match wins: 3000 ms held is stage 2, worth 30000 ms in a
  // one-hour video.
  for (int i = 0; i < int(kThresholds.size()); ++i)
    if (heldMs >= kThresholds[i]) stage = i;
  if (durationMs < 600000) {
    static constexpr std::array<qint64, 4> kShort{2000, 5000, 10000, 30000};
    return kShort[stage];
  }
  static constexpr std::array<qint64, 4> kLong{5000, 10000, 30000, 60000};
  // One hundredth of the length: a three-hour video (10800000 ms) moves 108000 ms per tick.
  if (stage == 3 && durationMs >= 7200000) return std::clamp<qint64>(durationMs / 100, 60000, 180000);
  return kLong[stage];
}

void SeekScrubModel::step(int dir, qint64 durationMs, qint64 nowMs, qint64 positionMs, bool hold) {
  if ((dir != -1 && dir != 1) || durationMs < 1) return;
  if (!targetMs) {
    originMs = std::clamp<qint64>(positionMs, 0, durationMs);
    targetMs = originMs;
  }
  if (!hold) {
    direction = dir;
    holdStartMs.reset();
    lastStepMs = nowMs;
    carryMs = 0;
    const qint64 stepMs = durationMs >= 180000 ? 5000 : 2000;
    targetMs = std::clamp<qint64>(*targetMs + dir * stepMs, 0, durationMs);
    return;
  }
  qint64 gap = nowMs - lastStepMs;
  // A turn or a long gap restarts the hold at the slowest stage, and this call only sets the clock
  // without moving the target.
  if (dir != direction || (holdStartMs && (gap > kHoldBreakMs || gap < 0))) {
    direction = dir;
    holdStartMs = nowMs;
    carryMs = 0;
    lastStepMs = nowMs;
    return;
  }
  if (!holdStartMs) holdStartMs = nowMs;
  // A first repeat 500 ms after the press counts as 150, so one tick is spent and 25 ms stay in
  // carryMs.
  gap = std::clamp<qint64>(gap, 0, kMaxGapMs);
  lastStepMs = nowMs;
  carryMs += gap;
  const qint64 quanta = carryMs / kQuantumTickMs;
  if (quanta < 1) return;
  carryMs -= quanta * kQuantumTickMs;
  targetMs = std::clamp<qint64>(*targetMs + dir * quanta * SeekScrubPolicy::quantumMs(durationMs, nowMs - *holdStartMs),
                                0, durationMs);
}

bool SeekScrubModel::release() {
  const bool wasHolding = holdStartMs.has_value();
  holdStartMs.reset();
  direction = 0;
  carryMs = 0;
  return wasHolding;
}

std::optional<qint64> SeekScrubModel::commit() {
  const std::optional<qint64> target = targetMs;
  const qint64 origin = originMs;
  clear();
  if (!target || std::abs(*target - origin) < kMinCommitMs) return std::nullopt;
  return target;
}

void SeekScrubModel::setAbsolute(qint64 ms, qint64 durationMs, qint64 positionMs) {
  if (durationMs < 1) return;
  if (!targetMs) originMs = std::clamp<qint64>(positionMs, 0, durationMs);
  direction = 0;
  holdStartMs.reset();
  carryMs = 0;
  targetMs = std::clamp<qint64>(ms, 0, durationMs);
}

void SeekScrubModel::clear() {
  targetMs.reset();
  direction = 0;
  holdStartMs.reset();
  carryMs = 0;
}

}  // namespace ombrix
