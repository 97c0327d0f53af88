#include "services/playback/engine_device_key.h"

#include "utils/device_performance.h"

namespace ombrix {

namespace {
EngineDeviceKey::Source& engineKeySource() {
  static EngineDeviceKey::Source source;
  return source;
}
}  // namespace

std::optional<QString> EngineDeviceKey::current() {
  const auto& source = engineKeySource();
  // Without an installed source, the device profile's own key (none on a PC).
  const std::optional<QString> key = source ? source() : DevicePerformance::deviceKey();
  if (!key || key->isEmpty()) return std::nullopt;
  return key;
}

void EngineDeviceKey::setSource(Source source) { engineKeySource() = std::move(source); }

}  // namespace ombrix
