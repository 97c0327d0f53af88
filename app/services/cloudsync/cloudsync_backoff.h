#pragma once
// Jittered exponential retry delay: 30 s doubling to 600 s, each within ±20 %, with an
// optional floor (a reply's Retry-After).
#include <QtGlobal>
#include <functional>
#include <optional>

namespace ombrix {

class Backoff {
public:
  static constexpr qint64 kBaseMs = 30'000;
  static constexpr qint64 kMaxMs = 600'000;

  // random: uniform in [0, 1); none uses a source of its own.
  explicit Backoff(std::function<double()> random = {});

  // The next delay in ms; raises the failure count.
  qint64 next(std::optional<qint64> floorMs = std::nullopt);
  void reset() { _n = 0; }
  int count() const { return _n; }

private:
  std::function<double()> _random;
  int _n = 0;
};

// A uniform source in [0, 1) seeded from the system.
std::function<double()> systemRandomSource();

}  // namespace ombrix
