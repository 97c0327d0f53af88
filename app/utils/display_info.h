#pragma once
// The host's display facts ("getDisplayInfo" on the device channel), asked once at start-up
// and only logged. A host that does not implement the call gives none.
#include <QVariant>
#include <optional>

#include "platform/async.h"

namespace ombrix {

namespace channels {
class BinaryMessenger;
}

struct DisplayInfo {
  static constexpr int kTimeoutMs = 2000;

  int modeW = 0;
  int modeH = 0;
  double hz = 0;
  int winW = 0;
  int winH = 0;
  double density = 0;
  int maxModeW = 0;
  int maxModeH = 0;

  // Only a map; a missing, non-numeric or non-finite value gives 0. None unless modeW > 0 or
  // winW > 0.
  static std::optional<DisplayInfo> parse(const QVariant& reply);

  // Memoised: a success is kept, a running probe is shared, a failure is forgotten so the
  // next call asks again. Never fails outward.
  static platform::Task<std::optional<DisplayInfo>> probe(channels::BinaryMessenger* messenger);
  // Start-up: probe and log the facts; nothing else uses the result.
  static platform::Task<void> probeAndLog(channels::BinaryMessenger* messenger);

  static void resetForTests();
};

}  // namespace ombrix
