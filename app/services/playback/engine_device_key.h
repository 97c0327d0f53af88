#pragma once
// The device key that per-device engine records (auto pins, the engine ledger) are bound to:
// the device profile's fingerprint and SDK, none when the profile gave no fingerprint (every
// PC). By default it is DevicePerformance::deviceKey(); tests may install another source.
#include <QString>
#include <functional>
#include <optional>

namespace ombrix {

class EngineDeviceKey {
public:
  using Source = std::function<std::optional<QString>()>;
  static std::optional<QString> current();
  static void setSource(Source source);  // empty: back to the device profile's key
};

}  // namespace ombrix
