#pragma once
// A screen's step that runs to its end on its own: the exit drain waits for it, and its
// failure is only logged.
#include "platform/async.h"

#include <QString>

namespace ombrix {

// `tag` and `what` name the step in the log ("Browser", "background step").
platform::Task<void> detachedScreenStep(platform::Task<void> work, const char* tag, QString what);

}  // namespace ombrix
