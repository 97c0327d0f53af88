/*
 * Passes activation keys to a gesture object and carries out its answer, which is to open the
 * menu, run the activate callback or do nothing. The menu runs as a coroutine that marks the card
 * as open and, once closed, tells the gesture whether an activation key is still held.
 */
#include "ui/kit/hold_menu_focus.h"

#include "ui/kit/return_key_guard.h"
#include "ui/kit/tv_remote_keys.h"

#include <QPointer>

namespace ombrix::kit {

HoldMenuFocus::HoldMenuFocus(bool activationHeldOnEntry, QObject* parent)
    : TvFocusable(QStringLiteral("hold-menu-card"), parent), _gesture(activationHeldOnEntry) {
  addKeyHandler([this](const ui::KeyEvent& e) { return onKey(e); });
}

ui::KeyResult HoldMenuFocus::onKey(const ui::KeyEvent& event) {
  if (tvIsActivateKey(event)) {
    LibraryOkAction action = LibraryOkAction::none;
    switch (event.kind) {
      case ui::KeyKind::Down: action = _gesture.down(); break;
      case ui::KeyKind::Repeat: action = _gesture.repeat(); break;
      case ui::KeyKind::Up: action = _gesture.up(); break;
    }
    if (action == LibraryOkAction::openMenu) {
      openMenu();
    } else if (action == LibraryOkAction::activate && _activate) {
      _activate();
    }
    // Handled even when the gesture answers none, so the card consumes every phase of an
    // activation key.
    return ui::KeyResult::Handled;
  }
  if (event.isDown() && (tvRemoteContextMenu(event.logical) || event.logical == ui::keys::Delete)) {
    openMenu();
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

QCoro::Task<void> HoldMenuFocus::openMenu() {
  // The card may be destroyed while the menu is open, so its members are reached through this
  // pointer after the wait.
  QPointer<HoldMenuFocus> self(this);
  // This copy lives in the coroutine's frame, so the callable and its captures last until the menu
  // closes, even if setMenu replaces the member.
  const std::function<QCoro::Task<void>()> menu = _menu;
  _menuOpen = true;
  if (menu) {
    try {
      QCoro::Task<void> closed = menu();
      co_await closed;
    } catch (...) {
      // The menu's own failure is not the card's business.
    }
  }
  if (!self) co_return;
  self->_menuOpen = false;
  // The OK that closed the menu may still be down: its key-up must not activate the card.
  const ui::FocusManager* focus = self->node().manager();
  self->_gesture.heldOver = focus && activationKeyIsDown(focus->pressedKeys());
}

}  // namespace ombrix::kit
