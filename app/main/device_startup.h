#pragma once
// The start-up steps of the device services and crash reporting, in the order the entry
// runs them: the crash hooks first of all, then the device tier and the cached device
// profiles before the root view, then the background steps once the root view is up.
#include "platform/async.h"

namespace ombrix {
namespace ui {
class UiEngine;
}
class LocalizationBridge;

// Crash hooks (signals, terminate, Qt messages, log scrubbing). Before anything else.
void installCrashReporting();
// Device tier (read once, 2 s limit), the emulator flag, the renderer preference, the
// large-data directory, the live-engine preferences, the cached device profiles, the lab
// flags, content order, VOD-engine preferences and engine ledger, the parental guard and
// the image-cache budget, in this order.
platform::Task<void> startDeviceServices(ui::UiEngine& engine);
// Without waiting: display facts, profile refresh in 6 s, the diagnostics snapshot, the
// crash reporter 5 s after the first frame, the route observer, the minute clock's lifecycle.
void startDeviceServicesAfterRootView(ui::UiEngine& engine);
// The crash key "locale" follows every change of the language.
void followLocaleInCrashReports(LocalizationBridge& l10n);

}  // namespace ombrix
