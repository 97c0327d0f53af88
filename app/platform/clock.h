#pragma once
// Wall and monotonic clock hooks. Production reads the system clocks; tests install a
// FakeClock to move time deterministically.
#include <QtGlobal>
#include <functional>

namespace ombrix::platform {

class Clock {
public:
  // Wall clock, Unix epoch milliseconds.
  static qint64 nowMs();
  // Monotonic milliseconds since an arbitrary start; never follows wall-clock changes.
  static qint64 monotonicMs();

  // Test hooks; pass nullptr to restore the system clocks.
  static void setWallHook(std::function<qint64()> hook);
  static void setMonotonicHook(std::function<qint64()> hook);
};

}  // namespace ombrix::platform
