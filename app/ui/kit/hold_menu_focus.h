#pragma once
// A card that activates on a short OK press and opens its item menu on a long press (at the
// first key-repeat), on the context-menu keys or on Delete. An OK already held when the card
// appeared does nothing until it has been released once; so does the OK that closed the
// menu.
#include "ui/kit/tv_focusable.h"
#include "utils/library_ok_gesture.h"

#include <functional>
#include <qcoro/qcorotask.h>

namespace ombrix::kit {

class HoldMenuFocus : public TvFocusable {
  Q_OBJECT
public:
  // `activationHeldOnEntry`: an activation key is down as the card is created (the creator
  // asks activationKeyIsDown), for the first tile of a screen opened with OK.
  explicit HoldMenuFocus(bool activationHeldOnEntry = false, QObject* parent = nullptr);

  void setActivate(std::function<void()> activate) { _activate = std::move(activate); }
  // Opens the item menu; the task completes when the menu has closed. Its failure is
  // swallowed.
  void setMenu(std::function<QCoro::Task<void>()> menu) { _menu = std::move(menu); }

  const LibraryOkGesture& gesture() const { return _gesture; }
  bool menuOpen() const { return _menuOpen; }

private:
  ui::KeyResult onKey(const ui::KeyEvent& event);
  QCoro::Task<void> openMenu();

  LibraryOkGesture _gesture;
  std::function<void()> _activate;
  std::function<QCoro::Task<void>()> _menu;
  bool _menuOpen = false;
};

}  // namespace ombrix::kit
