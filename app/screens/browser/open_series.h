#pragma once
#include "screens/screen_registry.h"

namespace ombrix::screens {
// Opens the series detail screen by name ("series"): args "seriesId" (or "id"), "name", and
// optionally "url", "logo" and "group"; the parental check runs first. Needs the engine.
void openSeriesScreen(const ScreenContext& context);
}  // namespace ombrix::screens
