#ifdef _WIN32
// First: <windows.h> the way the Win32 pieces want it.
#include "win32/win32_window.h"
#endif

#include "window_fullscreen.h"

namespace ombrix::host {

#ifdef _WIN32

// Windows: the frame bits come off the window's own style and the saved placement brings
// back position, size and maximised state exactly.
bool WindowFullScreen::isFullScreen() const {
  return _window && win32::isFullScreen(reinterpret_cast<HWND>(_window->winId()));
}

bool WindowFullScreen::toggle() {
  if (_window) win32::toggleFullScreen(reinterpret_cast<HWND>(_window->winId()));
  return true;
}

#else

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

#endif

}  // namespace ombrix::host
