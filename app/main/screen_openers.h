#pragma once
// The openers that hand a screen what it reads of the running program (the composition
// root's services and state, and the UI engine), registered by name at start-up.
#include "screens/screen_registry.h"

namespace ombrix::screens {

// The programme guide over the running program's live channels and guide service.
void openGuideScreen(const ScreenContext& context);
// The catch-up screen over the running program's live channels and account; programmes
// play through the program's catch-up engine (the engine router into the player).
void openCatchupScreen(const ScreenContext& context);
// The series detail screen by name ("series"): args "seriesId" (or "id"), "name", and
// optionally "url", "logo" and "group"; the parental check runs first. Needs the engine.
void openSeriesScreen(const ScreenContext& context);
// "playlists" and "connection_check".
void registerPlaylistsScreens();

// Registers every area's screens; called once by appMain.
void registerAppScreens();

}  // namespace ombrix::screens
