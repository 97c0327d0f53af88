/*
 * Defers a callback to the frame scheduler or, without one, to a zero-delay timer.
 */
#include "ui/engine/after_frame.h"

#include "platform/timer.h"
#include "ui/engine/frame_scheduler.h"

#include <QPointer>

namespace ombrix::ui {

void runAfterNextFrame(FrameScheduler* frames, QObject* context, std::function<void()> fn) {
  // Clears itself when the object is destroyed; a null context counts as gone, so fn never runs.
  const QPointer<QObject> alive(context);
  auto guarded = [alive, fn = std::move(fn)](qint64) {
    if (alive) fn();
  };
  if (frames) {
    frames->addPostFrameCallback(std::move(guarded));
    frames->scheduleFrame();
  } else {
    platform::Timer::singleShot(0, context, [guarded] { guarded(0); });
  }
}

}  // namespace ombrix::ui
