#pragma once
// Shows the main window without a flash of nothing: mapped transparent (Qt renders only into
// an exposed window) and made opaque with its first frame, never before.
class QQuickView;

namespace ombrix::ui {
class FrameScheduler;
}

namespace ombrix::host {

void revealOnFirstFrame(QQuickView* view, ui::FrameScheduler& frames);

}  // namespace ombrix::host
