#pragma once
// Progress at most every 200 ms: the first event passes, later ones only when 200 ms have
// passed on the monotonic clock since the last one that passed.
#include <QtGlobal>
#include <optional>

#include "platform/clock.h"

namespace ombrix {

class XtreamProgressThrottle {
public:
  static constexpr qint64 kMinGapMs = 200;

  bool allow() {
    const qint64 now = platform::Clock::monotonicMs();
    if (_last && now - *_last < kMinGapMs) return false;
    _last = now;
    return true;
  }

private:
  std::optional<qint64> _last;
};

}  // namespace ombrix
