#pragma once
// libmpv's software renderer converts and scales every frame itself (over a core for a 1080p60
// film), so a software video view has it done on a thread of its own, never the UI thread. The
// thread draws a frame libmpv announced into one of a few images at the size asked, hands the
// newest to the view, and draws the next only once the view has taken it: no frame is drawn to
// be thrown away, and one announced while a frame is being drawn is drawn after it.
#include <QImage>
#include <QSize>

#include <functional>
#include <memory>

namespace ombrix::player {

struct MpvCore;

class MpvSwWorker {
public:
  // `ready` is called on the worker's thread each time a drawn image waits to be taken.
  explicit MpvSwWorker(std::function<void()> ready);
  // Does not wait: a render under way (the engine thread may hold libmpv's render context for
  // seconds while it frees it) finishes on the worker's thread, which then ends.
  ~MpvSwWorker();
  MpvSwWorker(const MpvSwWorker&) = delete;
  MpvSwWorker& operator=(const MpvSwWorker&) = delete;

  // UI thread. The engine core whose frames are drawn (null: none).
  void setCore(std::shared_ptr<MpvCore> core);
  // UI thread. libmpv announced a frame; it is drawn at `size`.
  void frameDue(QSize size);
  // UI thread. The newest drawn image, null when none waits; the next frame may be drawn.
  QImage take();

private:
  struct State;
  static void run(const std::shared_ptr<State>& state);
  std::shared_ptr<State> _state;
};

}  // namespace ombrix::player
