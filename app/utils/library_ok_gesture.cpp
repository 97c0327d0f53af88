/*
 * Three flags carry one press from down through its repeats to up, which clears them for the next
 * press.
 */
#include "utils/library_ok_gesture.h"

namespace ombrix {

LibraryOkAction LibraryOkGesture::down() {
  heldOver = false;
  pressed = true;
  menuFired = false;
  return LibraryOkAction::none;
}

LibraryOkAction LibraryOkGesture::repeat() {
  // menuFired limits a long hold to one openMenu.
  if (heldOver || !pressed || menuFired) return LibraryOkAction::none;
  menuFired = true;
  return LibraryOkAction::openMenu;
}

LibraryOkAction LibraryOkGesture::up() {
  const bool quiet = heldOver || menuFired;
  heldOver = false;
  pressed = false;
  menuFired = false;
  return quiet ? LibraryOkAction::none : LibraryOkAction::activate;
}

}  // namespace ombrix
