#pragma once
// Frame hooks: callbacks at the end of the next frame and after the first frame. With a
// window they follow its swapped frames; without one (headless runs) a requested frame
// is a zero-timer turn of the event loop.
#include <QObject>
#include <QPointer>
#include <functional>
#include <vector>

class QQuickWindow;

namespace ombrix::ui {

class FrameScheduler : public QObject {
  Q_OBJECT
public:
  explicit FrameScheduler(QObject* parent = nullptr);

  void attach(QQuickWindow* window);

  // Runs once at the end of the next frame with that frame's time in microseconds
  // (platform::Clock's monotonic time). Does not ask for a frame by itself.
  using FrameCallback = std::function<void(qint64 frameTimeUs)>;
  void addPostFrameCallback(FrameCallback callback);
  // Asks for a frame soon.
  void scheduleFrame();

  // Runs after the first frame has been shown; at once when it already was.
  void whenFirstFrameRendered(std::function<void()> callback);
  bool firstFrameRendered() const { return _firstFrameDone; }

  // Ends a frame: runs the callbacks registered before it. The window hook calls it;
  // headless harnesses call it to step frames.
  void endFrame();

signals:
  void firstFrame();

private:
  QPointer<QQuickWindow> _window;
  std::vector<FrameCallback> _postFrame;
  std::vector<std::function<void()>> _firstFrameWaiters;
  bool _firstFrameDone = false;
  bool _fallbackQueued = false;
};

}  // namespace ombrix::ui
