/*
 * Fills the screen registry with the names the program opens screens by, either directly or
 * through an area's own registration function.
 */
#include "main/screen_openers.h"
#include "screens/browser/open_browser.h"
#include "screens/settings/settings_launch.h"
#include "screens/home/home_screen.h"
#include "screens/library/library_routes.h"
#include "screens/phone_browser/phone_browser_page.h"

// Each area adds its one registration call here.
namespace ombrix::screens {

void registerAppScreens() {
  registerScreen(QStringLiteral("guide"), openGuideScreen);
  registerScreen(QStringLiteral("catchup"), openCatchupScreen);
  registerScreen(QStringLiteral("browser"), openBrowserScreen);
  registerScreen(QStringLiteral("series"), openSeriesScreen);
  registerScreen(QStringLiteral("phone_browser"), openPhoneBrowserScreen);
  registerPlaylistsScreens();
  registerSettingsScreens();
  registerLibraryScreens();
  registerScreen(QStringLiteral("home"), [](const ScreenContext& c) {
    // HomeScreen takes references, so both pointers must be set; otherwise the request does
    // nothing.
    if (c.app && c.engine) HomeScreen::open(*c.app, *c.engine);
  });
}

}  // namespace ombrix::screens
