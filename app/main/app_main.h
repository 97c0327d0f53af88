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

// True when the root view is up; false (with the engine's errors()) when it could not load.
QCoro::Task<bool> appMain(ui::UiEngine& engine);

}  // namespace ombrix
