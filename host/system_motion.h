#pragma once
// The platform's accessibility setting that removes animations, read by the host and handed
// to the interface kit (Qt 6.4 has no call for it). Windows: the client-area animations
// setting, read at start and whenever it changes. Linux: GNOME's
// "org.gnome.desktop.interface enable-animations", read once at start through gsettings,
// without waiting for it; other desktops offer none, and animations stay on.
#include <QByteArray>
#include <optional>

namespace ombrix::host {

void followSystemAnimationSetting();

// gsettings' answer ("true" / "false") as "animations enabled"; none for anything else.
std::optional<bool> animationsEnabledFromGsettings(const QByteArray& output);

}  // namespace ombrix::host
