#pragma once
// The host's plugin registration step: the native pieces the application stands on, each
// registered under its registrar key in a fixed order right after the view exists and before
// the native channels and the application's entry. The crash reporter's hooks go first, so a
// fault in a later registration is reported; the player's QML types follow the library they use:
//   - "crash_reporting"  - the crash reporter's fatal-signal and message hooks;
//   - "mpv_video_output" - the libmpv library (video output);
//   - "mpv_video"        - the player's QML types (the video item and player screen);
//   - "url_launcher"     - opening web links in the system browser (HostUrlLauncher).
// A plugin that fails to register is logged and the rest still register.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace ombrix::ui {
class UiEngine;
}

namespace ombrix::host {

struct HostPlugin {
  QString registrarKey;
  std::function<bool(ui::UiEngine&)> registerWith;  // false: did not register
};

// The four plugins in registration order.
std::vector<HostPlugin> hostPlugins();

// Registers `plugins` in order; the keys that registered, in that order.
QStringList registerPlugins(ui::UiEngine& engine, const std::vector<HostPlugin>& plugins = hostPlugins());

}  // namespace ombrix::host
