#include "player/mpv_sw_worker.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "player/mpv_engine.h"

namespace ombrix::player {

struct MpvSwWorker::State {
  std::mutex mutex;
  std::condition_variable woken;
  std::shared_ptr<MpvCore> core;
  QSize size;
  bool due = false;     // an announced frame waits to be drawn
  bool closed = false;  // the view is gone: the thread ends
  QImage ready;         // drawn, not taken yet
  std::function<void()> announce;
};

namespace {

// An image of `size` nobody else holds: the view keeps the one it shows (and its texture may
// share it) while the next is drawn into another.
QImage& freeSoftwareImage(QImage (&images)[3], QSize size) {
  for (QImage& image : images) {
    if (image.size() == size && image.isDetached()) {
      // Whoever held it last is done reading its pixels.
      std::atomic_thread_fence(std::memory_order_acquire);
      return image;
    }
  }
  for (QImage& image : images) {
    if (image.isNull() || image.isDetached()) return image = QImage(size, QImage::Format_RGBX8888);
  }
  // All three are still held (a texture kept one): the oldest stays with its holders.
  std::swap(images[0], images[1]);
  std::swap(images[1], images[2]);
  return images[2] = QImage(size, QImage::Format_RGBX8888);
}

}  // namespace

MpvSwWorker::MpvSwWorker(std::function<void()> ready) : _state(std::make_shared<State>()) {
  _state->announce = std::move(ready);
  // Ends by itself once closed; nobody joins it, so the UI thread never waits for a render.
  std::thread([state = _state] { run(state); }).detach();
}

MpvSwWorker::~MpvSwWorker() {
  {
    std::lock_guard lock(_state->mutex);
    _state->closed = true;
    _state->core.reset();
    _state->ready = QImage();
    _state->announce = nullptr;
  }
  _state->woken.notify_all();
}

void MpvSwWorker::setCore(std::shared_ptr<MpvCore> core) {
  std::lock_guard lock(_state->mutex);
  if (core != _state->core) _state->due = false;
  _state->core = std::move(core);
}

void MpvSwWorker::frameDue(QSize size) {
  {
    std::lock_guard lock(_state->mutex);
    _state->due = true;
    _state->size = size;
  }
  _state->woken.notify_all();
}

QImage MpvSwWorker::take() {
  QImage image;
  {
    std::lock_guard lock(_state->mutex);
    image = std::exchange(_state->ready, QImage());
  }
  // A frame announced meanwhile is drawn now.
  if (!image.isNull()) _state->woken.notify_all();
  return image;
}

void MpvSwWorker::run(const std::shared_ptr<State>& state) {
  pthread_setname_np(pthread_self(), "mpv-sw-render");  // named in stack dumps and profiles
  QImage images[3];
  for (;;) {
    std::shared_ptr<MpvCore> core;
    QSize size;
    {
      std::unique_lock lock(state->mutex);
      state->woken.wait(lock, [&] {
        return state->closed || (state->due && state->core && state->ready.isNull() && !state->size.isEmpty());
      });
      if (state->closed) return;
      state->due = false;
      core = state->core;
      size = state->size;
    }
    QImage& target = freeSoftwareImage(images, size);
    const bool drawn = MpvEngine::renderSoftware(*core, target);
    core.reset();
    if (!drawn) continue;
    std::function<void()> announce;
    {
      std::lock_guard lock(state->mutex);
      if (state->closed) return;
      state->ready = target;
      announce = state->announce;
    }
    if (announce) announce();
  }
}

}  // namespace ombrix::player
