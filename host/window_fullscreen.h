#pragma once
// Borderless fullscreen on the window's own monitor and back to exactly the former
// position, size and maximised state. Windows toggles the native frame style
// (win32/win32_window.h); elsewhere Qt's fullscreen state does it.
#include <QPointer>
#include <QRect>
#include <QWindow>

namespace ombrix::host {

class WindowFullScreen {
public:
  explicit WindowFullScreen(QWindow* window) : _window(window) {}

  // Always true, like the channel's reply; a missing window changes nothing.
  bool toggle();
  bool isFullScreen() const;

private:
  QPointer<QWindow> _window;
  // Unused on Windows, where the native placement is kept instead.
  QRect _savedGeometry;
  Qt::WindowStates _savedStates = Qt::WindowNoState;
};

}  // namespace ombrix::host
