#pragma once
// The OK key's tap-versus-hold rule as one owner (a screen or a card) sees it: a tap
// activates on release; a hold opens the item menu at the first key-repeat (the
// platform's repeat delay is the hold time, no timer of our own) and its release does
// nothing. The library screen, the hold-menu cards and the TV browser share it.
namespace ombrix {

enum class LibraryOkAction { none, activate, openMenu };

class LibraryOkGesture {
public:
  explicit LibraryOkGesture(bool heldOver = false) : heldOver(heldOver) {}

  LibraryOkAction down();
  LibraryOkAction repeat();
  LibraryOkAction up();

  // An activation press that began before the owner saw its key-down is still down; its
  // release must not act. Owners set it at creation and after a menu or dialog closes.
  bool heldOver = false;
  bool pressed = false;
  bool menuFired = false;
};

}  // namespace ombrix
