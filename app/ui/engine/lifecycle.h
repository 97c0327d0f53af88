#pragma once
// The application lifecycle lives in the platform layer so that services can follow it; the
// engine and the screens keep using it under these names.
#include "platform/lifecycle.h"

namespace ombrix::ui {

using platform::AppLifecycleState;
using platform::LifecycleTracker;
using platform::lifecyclePath;
using platform::lifecycleStateFor;
using platform::lifecycleStateName;

}  // namespace ombrix::ui
