#pragma once
// The application icon, drawn by us (host/icon/ombrix_player.svg, rendered by
// host/icon/render.sh): the window icon here, icon resource 101 of the Windows program, and
// the desktop entry's icon on Linux (host/icon/ombrix-player.desktop, installed with the
// PNG sizes under the hicolor theme).
#include <QIcon>
#include <QList>
#include <QString>

class QWindow;

namespace ombrix::host {

// The desktop entry's base name, which is also the installed icon's name.
inline constexpr const char* kDesktopEntryName = "ombrix-player";

// The rendered sizes bundled with the program, smallest first.
QList<int> applicationIconSizes();
QIcon applicationIcon();
// The application's default window icon and this window's icon; the desktop entry's name
// for window managers that match windows to entries.
void applyApplicationIcon(QWindow* window);

}  // namespace ombrix::host
