#include "screens/guide/search_strip_keys.h"

#include "ui/engine/focus.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix {

bool searchActivationHeld(const ui::FocusManager* focus) {
  if (!focus) return false;
  const auto& held = focus->pressedKeys().held();
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (kit::tvRemoteActivate(it.value()) || kit::tvIsActivationPhysical(it.key())) return true;
  }
  return false;
}

void SearchStripOk::fieldEditing(bool editing, const ui::FocusManager* focus) {
  _held = editing ? false : searchActivationHeld(focus);
}

bool SearchStripOk::activates(const ui::KeyEvent& event) {
  if (event.isRepeat()) return false;
  if (event.isDown()) {
    _held = false;
    _downSeen = true;
    return false;
  }
  if (_held && !_downSeen) {
    _held = false;
    return false;
  }
  _held = false;
  const bool counts = _downSeen || kit::tvRemoteActivateEvent(event);
  _downSeen = false;
  return counts;
}

bool stepSearchStrip(int& sub, int step, bool hasText) {
  const int next = step > 0 ? (hasText ? 1 : sub) : step < 0 ? 0 : sub;
  if (next == sub) return false;
  sub = next;
  return true;
}

}  // namespace ombrix
