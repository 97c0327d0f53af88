#pragma once
// One callback at the end of the next frame, bound to the life of a context object.
#include <QObject>
#include <functional>

namespace ombrix::ui {

class FrameScheduler;

// Runs fn at the end of the next frame, asking for one, unless `context` is gone by then.
// Without a scheduler (a view model driven on its own) it runs on the next turn of the loop.
void runAfterNextFrame(FrameScheduler* frames, QObject* context, std::function<void()> fn);

}  // namespace ombrix::ui
