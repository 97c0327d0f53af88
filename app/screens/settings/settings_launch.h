#pragma once

namespace ombrix::screens {
// "settings" (arg "macAddress"), "support" (arg "macAddress") and "cloud_sync".
void registerSettingsScreens();
}  // namespace ombrix::screens
