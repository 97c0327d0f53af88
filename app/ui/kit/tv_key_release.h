#pragma once
// Waiting for the OK that opened something to be released: a screen opened with OK that
// moves focus into a text field at once would otherwise have that key's release (or its
// repeats) act inside the field.
#include <functional>

namespace ombrix::ui {
class FocusManager;
class FrameScheduler;
class PressedKeys;
}  // namespace ombrix::ui

namespace ombrix::kit {

// Any held key produced an activation logical key, or sits at Enter, Keypad Enter or Select.
bool tvActivationKeyHeld(const ui::PressedKeys& pressed);

// Runs `action` once no activation key is held: at once when none is, else checked at the
// end of each frame for at most one second of frame time, then run anyway. While waiting it
// runs only if `isMounted()` still answers true; nothing else cancels the wait.
inline constexpr long long kKeyReleaseWaitUs = 1'000'000;
void tvRunWhenActivationKeysUp(ui::FrameScheduler& frames, ui::FocusManager& focus, std::function<void()> action,
                               std::function<bool()> isMounted);

}  // namespace ombrix::kit
