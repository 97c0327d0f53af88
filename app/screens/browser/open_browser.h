#pragma once
#include "screens/screen_registry.h"

namespace ombrix::screens {
// Opens the TV browser of one section (args "section": "live", "movies", "series" or
// "radios"/"radio"; "focusSearch": bool) over the running program's catalogue.
void openBrowserScreen(const ScreenContext& context);
}  // namespace ombrix::screens
