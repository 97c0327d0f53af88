#pragma once
#include "screens/screen_registry.h"

namespace ombrix::screens {
// Opens the programme guide over the running program's live channels and guide service.
void openGuideScreen(const ScreenContext& context);
}  // namespace ombrix::screens
