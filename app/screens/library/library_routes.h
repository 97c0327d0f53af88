#pragma once
// Pushing the library and continue-watching screens as routes (the running program and the
// view tests share this), and their registration under "library" and "continue".
#include <memory>

#include "screens/library/continue_watching_screen.h"
#include "screens/library/library_screen.h"

namespace ombrix {
namespace ui {
class Navigator;
class FocusManager;
class FrameScheduler;
class Route;
class UiEngine;
}  // namespace ui
class AppServices;

struct LibraryRouteHost {
  ui::Navigator* navigator = nullptr;
  ui::FocusManager* focus = nullptr;
  ui::FrameScheduler* frames = nullptr;
  ui::UiEngine* engine = nullptr;  // for opening other screens by name
};

// Pushes the screen on an instant route with Back handling; the route owns it. The screen's
// `close` port should pop that route (routeOf tells which it is).
ui::Route* pushLibraryScreen(LibraryRouteHost host, std::unique_ptr<LibraryScreen> screen);
ui::Route* pushContinueScreen(LibraryRouteHost host, std::unique_ptr<ContinueWatchingScreen> screen);

// Opening My Library: the favourites are resolved first, and the screen is placed only while
// the route that asked is still on top; a failed resolution is told (`failed`) instead of
// showing an empty library. One opening at a time; a second ask meanwhile is dropped.
struct LibraryOpening {
  std::function<platform::Task<LibraryFavorites>()> resolve;
  std::function<void(QList<Channel> items)> place;
  std::function<void()> failed;
};
platform::Task<void> openLibraryWhenResolved(ui::Navigator& navigator, LibraryOpening steps);

// The ports of the running program.
LibraryPorts libraryAppPorts(AppServices& app, LibraryRouteHost host, std::function<ui::Route*()> route);
CwPorts continueAppPorts(AppServices& app, LibraryRouteHost host, std::function<ui::Route*()> route);

namespace screens {
void registerLibraryScreens();
}

}  // namespace ombrix
