#include "window_fullscreen.h"

namespace ombrix::host {

bool WindowFullScreen::isFullScreen() const {
  return _window && _window->windowStates().testFlag(Qt::WindowFullScreen);
}

bool WindowFullScreen::toggle() {
  if (!_window) return true;
  if (!isFullScreen()) {
    // The normal geometry is only meaningful when not maximised; keep both.
    _savedStates = _window->windowStates() & ~Qt::WindowFullScreen;
    _savedGeometry = _window->geometry();
    _window->showFullScreen();
    return true;
  }
  if (_savedStates.testFlag(Qt::WindowMaximized)) {
    _window->showMaximized();
  } else {
    _window->showNormal();
    if (_savedGeometry.isValid()) _window->setGeometry(_savedGeometry);
  }
  return true;
}

}  // namespace ombrix::host
