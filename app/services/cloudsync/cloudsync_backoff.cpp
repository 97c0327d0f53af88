/*
 * Computes retry delays from a failure count and a random source that can be replaced, which makes
 * the sequence predictable.
 */
#include "services/cloudsync/cloudsync_backoff.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>

namespace ombrix {

std::function<double()> systemRandomSource() {
  auto engine = std::make_shared<std::mt19937_64>(std::random_device{}());
  return [engine] { return std::uniform_real_distribution<double>(0.0, 1.0)(*engine); };
}

Backoff::Backoff(std::function<double()> random) : _random(random ? std::move(random) : systemRandomSource()) {}

qint64 Backoff::next(std::optional<qint64> floorMs) {
  const int k = std::min(_n, 20);
  const double raw = std::min(double(kBaseMs) * std::pow(2.0, k), double(kMaxMs));
  const double r = std::clamp(_random(), 0.0, 1.0);
  // Jitter follows the cap: the sixth delay, 960 s cut to 600 s, lands between 480 and 720 s. A
  // larger floor still overrides it.
  const qint64 jittered = std::llround(raw * (1.0 + (2.0 * r - 1.0) * 0.2));
  if (_n < std::numeric_limits<int>::max()) ++_n;
  if (floorMs && jittered < *floorMs) return *floorMs;
  return jittered;
}

}  // namespace ombrix
