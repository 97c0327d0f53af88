#include "screens/screen_registry.h"
#include "screens/playlists/playlists_launch.h"

// Each area adds its one registration call here.
namespace ombrix::screens {

void registerAppScreens() {
  registerPlaylistsScreens();
}

}  // namespace ombrix::screens
