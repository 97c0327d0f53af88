/*
 * Switches a window between framed and borderless full screen, applies the dark title bar, and
 * recognises the messages that announce setting changes. Whether a window is full screen is read
 * from its style bits rather than remembered. Only the placement to return to is kept between
 * calls; it is saved on the way into full screen and used on the way out.
 */
#ifdef _WIN32
#include "win32/win32_window.h"

#include "win32/win32_device.h"

#include <dwmapi.h>

namespace ombrix::host::win32 {
namespace {

constexpr LONG_PTR kNormalFrame = WS_OVERLAPPEDWINDOW;
constexpr DWORD kDarkModeAttribute = 20;  // DWMWA_USE_IMMERSIVE_DARK_MODE

// One window per process; touched only on the UI thread.
WINDOWPLACEMENT savedPlacement{};
bool havePlacement = false;

}  // namespace

bool isFullScreen(HWND window) {
  if (!window) return false;
  // One remaining frame bit is enough to count as not full screen.
  return (GetWindowLongPtrW(window, GWL_STYLE) & kNormalFrame) == 0;
}

bool toggleFullScreen(HWND window) {
  if (!window) return true;
  const LONG_PTR style = GetWindowLongPtrW(window, GWL_STYLE);
  if (style & kNormalFrame) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    // Both queries come before the first change, so a failure leaves the window as it was.
    if (!GetWindowPlacement(window, &placement) ||
        !GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTOPRIMARY), &monitor)) {
      return true;
    }
    savedPlacement = placement;
    havePlacement = true;
    SetWindowLongPtrW(window, GWL_STYLE, style & ~kNormalFrame);
    // Sizes are differences of edges: a second monitor from 1920 to 3840 gives x 1920 and width
    // 1920.
    const RECT& r = monitor.rcMonitor;
    SetWindowPos(window, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top,
                 SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    return true;
  }
  SetWindowLongPtrW(window, GWL_STYLE, style | kNormalFrame);
  // A window that started borderless has no placement to go back to; restoring a blank
  // one would hide it.
  if (havePlacement) SetWindowPlacement(window, &savedPlacement);
  // Moves and resizes nothing; SWP_FRAMECHANGED makes the window's new frame style take effect.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  return true;
}

void updateTheme(HWND window) {
  if (!window) return;
  const std::optional<bool> dark = darkTitleBarWanted();
  if (!dark) return;
  const BOOL value = *dark ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kDarkModeAttribute, &value, sizeof(value));
}

bool isThemeChangeMessage(UINT message) { return message == WM_DWMCOLORIZATIONCOLORCHANGED; }

bool isFontChangeMessage(UINT message) { return message == WM_FONTCHANGE; }

std::optional<bool> clientAreaAnimationsEnabled() {
  BOOL enabled = TRUE;
  if (!SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &enabled, 0)) return std::nullopt;
  return enabled != FALSE;
}

bool isAnimationSettingChange(UINT message, WPARAM wparam) {
  return message == WM_SETTINGCHANGE && wparam == SPI_SETCLIENTAREAANIMATION;
}

}  // namespace ombrix::host::win32
#endif
