#pragma once
// The keys of the channel search strip that the guide and catch-up screens share. OK on the
// strip counts once per press, and only for a press the strip saw go down: the release of
// the OK that ended editing in the keyboard must not start editing again. Left and Right
// move between the field and its clear button.
#include "ui/engine/key_event.h"

namespace ombrix::ui {
class FocusManager;
}

namespace ombrix {

// Whether an activation key (OK, Enter, game-pad A ...) is held down now.
bool searchActivationHeld(const ui::FocusManager* focus);

class SearchStripOk {
public:
  // The field began or ended editing; an activation key still down as editing ended
  // belongs to the keyboard, so its release is not a press on the strip.
  void fieldEditing(bool editing, const ui::FocusManager* focus);
  // Feeds an activation key event on the strip: true when it completes one press that counts.
  bool activates(const ui::KeyEvent& event);

private:
  bool _downSeen = false;
  bool _held = false;
};

// Left (step < 0) picks the field (0); Right picks the clear button (1) while there is text.
// True when the choice changed.
bool stepSearchStrip(int& sub, int step, bool hasText);

}  // namespace ombrix
