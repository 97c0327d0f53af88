#pragma once
// The application's entry. The host starts the UI engine (window, messenger, focus,
// navigator) and runs this with it; the command-line arguments are in engine.arguments()
// and are ignored. The task completes once the root view runs; background work it starts
// continues after that.
#include <qcoro/qcorotask.h>

#include "platform/startup_tasks.h"

namespace ombrix {
namespace ui {
class UiEngine;
}

inline constexpr const char* kRootViewUrl = "qrc:/main/Root.qml";

// True when the root view is up; false (with the engine's errors()) when it could not load,
// or when the engine went away before it.
QCoro::Task<bool> appMain(ui::UiEngine& engine);

// For the host, after its event loop has ended and its engine (with the messenger and the
// services) is gone: runs the loop until every start-up coroutine and every queued engine
// disposal has ended, at most maxMs.
// A step still waiting then gets its answer (calls end with their messenger), sees its
// owner gone and stops, so its frame is freed before the application object dies.
// True when none is left.
bool finishStartupWork(int maxMs = 5000);

}  // namespace ombrix
