#pragma once
// The application's entry. The host starts the UI engine (window, messenger, focus,
// navigator) and runs this with it; the command-line arguments are in engine.arguments()
// and are ignored. The task completes once the root view runs; background work it starts
// continues after that.
#include <qcoro/qcorotask.h>

namespace ombrix {
namespace ui {
class UiEngine;
}

inline constexpr const char* kRootViewUrl = "qrc:/main/Root.qml";

// True when the root view is up; false (with the engine's errors()) when it could not load,
// or when the engine went away before it.
QCoro::Task<bool> appMain(ui::UiEngine& engine);

// Lives in the frame of a background coroutine started at start-up (the entry, the start-up
// sync, a logo warm-up): the exit drain below waits for the frame while the token exists.
class StartupTaskToken {
public:
  StartupTaskToken();
  ~StartupTaskToken();
  StartupTaskToken(const StartupTaskToken&) = delete;
  StartupTaskToken& operator=(const StartupTaskToken&) = delete;
};

// The start-up's coroutines still alive.
int liveStartupTasks();

// For the host, after its event loop has ended and its engine (with the messenger and the
// services) is gone: runs the loop until every start-up coroutine and every queued engine
// disposal has ended, at most maxMs.
// A step still waiting then gets its answer (calls end with their messenger), sees its
// owner gone and stops, so its frame is freed before the application object dies.
// True when none is left.
bool finishStartupWork(int maxMs = 5000);

}  // namespace ombrix
