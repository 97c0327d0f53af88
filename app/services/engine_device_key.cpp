/*
 * Asks a process-wide source, set through setSource(), for the device key; a missing source, no
 * key and an empty key all come out as none.
 */
#include "services/engine_device_key.h"

namespace ombrix {

namespace {
EngineDeviceKey::Source& engineKeySource() {
  static EngineDeviceKey::Source source;
  return source;
}
}  // namespace

std::optional<QString> EngineDeviceKey::current() {
  const auto& source = engineKeySource();
  if (!source) return std::nullopt;
  const std::optional<QString> key = source();
  if (!key || key->isEmpty()) return std::nullopt;
  return key;
}

void EngineDeviceKey::setSource(Source source) { engineKeySource() = std::move(source); }

}  // namespace ombrix
