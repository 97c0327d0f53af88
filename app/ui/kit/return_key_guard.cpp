/*
 * Scans the held keys' logical values, not their map keys, and stops at the first activation key.
 */
#include "ui/kit/return_key_guard.h"

#include "ui/kit/tv_remote_keys.h"

namespace ombrix::kit {

bool activationKeyIsDown(const ui::PressedKeys& pressed) {
  const auto& held = pressed.held();
  for (auto it = held.cbegin(); it != held.cend(); ++it) {
    if (tvRemoteActivate(it.value())) return true;
  }
  return false;
}

}  // namespace ombrix::kit
