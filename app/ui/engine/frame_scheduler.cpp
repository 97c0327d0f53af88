#include "ui/engine/frame_scheduler.h"

#include "platform/clock.h"

#include <QQuickWindow>
#include <QTimer>

namespace ombrix::ui {

FrameScheduler::FrameScheduler(QObject* parent) : QObject(parent) {}

void FrameScheduler::attach(QQuickWindow* window) {
  if (_window) disconnect(_window, nullptr, this, nullptr);
  _window = window;
  if (!window) return;
  // frameSwapped comes from the render thread under the threaded loop: queue it to ours.
  connect(window, &QQuickWindow::frameSwapped, this, &FrameScheduler::endFrame, Qt::QueuedConnection);
}

void FrameScheduler::addPostFrameCallback(FrameCallback callback) {
  if (callback) _postFrame.push_back(std::move(callback));
}

void FrameScheduler::scheduleFrame() {
  if (_window && _window->isExposed()) {
    _window->update();
    return;
  }
  // No window on screen (headless, or hidden): a frame is one turn of the event loop.
  if (_fallbackQueued) return;
  _fallbackQueued = true;
  QTimer::singleShot(0, this, [this] {
    _fallbackQueued = false;
    endFrame();
  });
}

void FrameScheduler::whenFirstFrameRendered(std::function<void()> callback) {
  if (!callback) return;
  if (_firstFrameDone) {
    callback();
    return;
  }
  _firstFrameWaiters.push_back(std::move(callback));
}

void FrameScheduler::endFrame() {
  const qint64 frameTimeUs = platform::Clock::monotonicMs() * 1000;
  // Callbacks added while these run belong to the next frame.
  std::vector<FrameCallback> callbacks;
  callbacks.swap(_postFrame);
  for (auto& cb : callbacks) cb(frameTimeUs);
  if (!_firstFrameDone) {
    _firstFrameDone = true;
    std::vector<std::function<void()>> waiters;
    waiters.swap(_firstFrameWaiters);
    for (auto& w : waiters) w();
    emit firstFrame();
  }
}

}  // namespace ombrix::ui
