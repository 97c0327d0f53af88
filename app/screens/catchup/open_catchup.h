#pragma once
#include "screens/screen_registry.h"

namespace ombrix::screens {
// Opens the catch-up screen over the running program's live channels and account; programmes
// play through the program's catch-up engine (the engine router into the player).
void openCatchupScreen(const ScreenContext& context);
}  // namespace ombrix::screens
