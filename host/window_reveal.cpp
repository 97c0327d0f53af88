#include "window_reveal.h"

#include "ui/engine/frame_scheduler.h"

#include <QPointer>
#include <QQuickView>

namespace ombrix::host {

void revealOnFirstFrame(QQuickView* view, ui::FrameScheduler& frames) {
  // Where the platform has no window opacity, the first paint is the page colour.
  view->setOpacity(0.0);
  frames.whenFirstFrameRendered([view = QPointer<QQuickView>(view)] {
    if (view) view->setOpacity(1.0);
  });
  view->show();
}

}  // namespace ombrix::host
