#pragma once
// The native player screens as the engine router opens them: one call hands the router a live
// and a VOD opener over the program's navigator, with the application lifecycle and the frame
// hooks of the same engine. The program installs them at start-up; tests install them over a
// view harness. Until a native player side announces itself the router never uses them.
#include "screens/native_player/native_screen_support.h"
#include "ui/engine/lifecycle.h"

namespace ombrix::ui {
class FrameScheduler;
class Navigator;
}  // namespace ombrix::ui

namespace ombrix::nativeplayer {

// `ports` may carry anything else the screens should use (tests); its lifecycle and frames are
// the given ones. A navigator, tracker or scheduler that is gone leaves the item to the
// standard player ("unavailable").
void installNativePlayers(ui::Navigator& navigator, ui::LifecycleTracker& lifecycle, ui::FrameScheduler& frames,
                          NativeScreenPorts ports = {});
void removeNativePlayers();

}  // namespace ombrix::nativeplayer
