#pragma once
// What the host does to its top-level window through Win32: the borderless fullscreen
// toggle and the title bar's theme. Plain C++ and Win32, no UI engine.
#ifdef _WIN32
#include "win32/win32_windows.h"

#include <optional>

namespace ombrix::host::win32 {

// True when the style has none of the normal-frame bits (those of WS_OVERLAPPEDWINDOW).
bool isFullScreen(HWND window);
// Normal frame -> borderless over the whole monitor (not its work area); fullscreen ->
// the frame and exactly the former placement, maximised state included. A failed
// placement or monitor query leaves the window as it is. Always true, the channel's reply.
bool toggleFullScreen(HWND window);

// The window's immersive dark-mode attribute follows darkTitleBarWanted(); an unreadable
// theme value leaves the window alone.
void updateTheme(HWND window);
// Whether `message` to the window asks for updateTheme again (the system's colours,
// and with them the app theme, changed).
bool isThemeChangeMessage(UINT message);
// Whether `message` says the system's fonts changed (a font was installed or removed), so
// the fonts are read again.
bool isFontChangeMessage(UINT message);

// The system's client-area animations setting (Ease of Access "Show animations"): whether
// animations are on; none when it cannot be read.
std::optional<bool> clientAreaAnimationsEnabled();
// Whether `message` with `wparam` says that setting changed.
bool isAnimationSettingChange(UINT message, WPARAM wparam);

}  // namespace ombrix::host::win32
#endif
