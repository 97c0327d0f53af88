#include "player/mpv_gl_worker.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QQuickWindow>

#include <pthread.h>

#include <condition_variable>
#include <map>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "platform/log.h"
#include "player/mpv_engine.h"

namespace ombrix::player {

namespace {

constexpr int kHeldFramesMost = 12;
// A buffer the window let go is drawn into once its last frame that sampled it is done; the
// window flushes that fence at once, so the wait is short and only guards a lost flush.
constexpr GLuint64 kReleaseWaitNs = 100'000'000;

void* procAddress(void*, const char* name) {
  QOpenGLContext* gl = QOpenGLContext::currentContext();
  return gl ? reinterpret_cast<void*>(gl->getProcAddress(name)) : nullptr;
}

std::mutex g_workersMutex;
std::map<QQuickWindow*, std::shared_ptr<MpvGlWorker>> g_workers;
std::set<QQuickWindow*> g_hooked;

std::atomic<bool> g_shareForTests{true};

// Said once: every later window would say the same.
void logDrawnOnRenderThread(const QString& why) {
  static std::atomic<bool> said{false};
  if (said.exchange(true)) return;
  platform::logLine("Mpv", QStringLiteral("%1: video is drawn on the render thread").arg(why), platform::LogLevel::Warning);
}

}  // namespace

struct MpvGlWorker::State {
  QOpenGLContext* share = nullptr;
  QSurfaceFormat format;
  QOffscreenSurface* surface = nullptr;
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  bool stop = false;
  std::vector<std::shared_ptr<MpvGlView>> added;
  std::thread thread;
};

QOffscreenSurface* mpvGlSurfaceOf(QQuickWindow* window) {
  static const QString name = QStringLiteral("mpvGlSurface");
  auto* surface = window->findChild<QOffscreenSurface*>(name, Qt::FindDirectChildrenOnly);
  if (surface) return surface;
  surface = new QOffscreenSurface(window->screen(), window);
  surface->setObjectName(name);
  surface->setFormat(window->requestedFormat());
  surface->create();
  return surface;
}

std::shared_ptr<MpvGlWorker> MpvGlWorker::of(QQuickWindow* window, QOffscreenSurface* surface) {
  QOpenGLContext* share = QOpenGLContext::currentContext();
  if (!window || !surface || !share) return nullptr;
  std::lock_guard lock(g_workersMutex);
  auto found = g_workers.find(window);
  if (found != g_workers.end()) return found->second;
  std::shared_ptr<MpvGlWorker> worker(new MpvGlWorker(share, surface));
  g_workers.emplace(window, worker);
  if (g_hooked.insert(window).second) {
    // Joined with the window's context still there: the worker's context shares with it.
    QObject::connect(
        window, &QQuickWindow::sceneGraphInvalidated, window,
        [window] {
          std::shared_ptr<MpvGlWorker> ending;
          {
            std::lock_guard lock(g_workersMutex);
            auto it = g_workers.find(window);
            if (it == g_workers.end()) return;
            ending = std::move(it->second);
            g_workers.erase(it);
          }
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QObject::destroyed, window,
        [window] {
          std::lock_guard lock(g_workersMutex);
          g_hooked.erase(window);
          g_workers.erase(window);
        },
        Qt::DirectConnection);
  }
  return worker;
}

MpvGlWorker::MpvGlWorker(QOpenGLContext* share, QOffscreenSurface* surface) : _state(std::make_unique<State>()) {
  _state->share = share;
  _state->format = share->format();
  _state->surface = surface;
  _state->thread = std::thread([this] { run(); });
}

MpvGlWorker::~MpvGlWorker() {
  {
    std::lock_guard lock(_state->mutex);
    _state->stop = true;
  }
  _state->woken.notify_all();
  if (_state->thread.joinable()) _state->thread.join();
}

void MpvGlWorker::add(std::shared_ptr<MpvGlView> view) {
  {
    std::lock_guard lock(_state->mutex);
    _state->added.push_back(std::move(view));
    _state->wake = true;
  }
  _state->woken.notify_all();
}

void MpvGlWorker::setSharingForTests(bool share) { g_shareForTests = share; }

void MpvGlWorker::wake() {
  {
    std::lock_guard lock(_state->mutex);
    _state->wake = true;
  }
  _state->woken.notify_all();
}

namespace {

void freeBuffers(QOpenGLExtraFunctions* f, MpvGlView& view) {
  std::lock_guard lock(view.mutex);
  for (MpvGlView::Buffer& b : view.buffers) {
    if (b.framebuffer) f->glDeleteFramebuffers(1, &b.framebuffer);
    if (b.texture) f->glDeleteTextures(1, &b.texture);
    if (b.released) f->glDeleteSync(static_cast<GLsync>(b.released));
    b = MpvGlView::Buffer{};
  }
  view.front = view.ready = -1;
}

bool makeBuffer(QOpenGLExtraFunctions* f, bool es, MpvGlView::Buffer& b, QSize size) {
  if (b.framebuffer) f->glDeleteFramebuffers(1, &b.framebuffer);
  if (b.texture) f->glDeleteTextures(1, &b.texture);
  b.framebuffer = b.texture = 0;
  b.size = QSize();
  f->glGenTextures(1, &b.texture);
  f->glBindTexture(GL_TEXTURE_2D, b.texture);
  f->glTexImage2D(GL_TEXTURE_2D, 0, es ? GL_RGBA : 0x8058 /* GL_RGBA8 */, size.width(), size.height(), 0, GL_RGBA,
                  GL_UNSIGNED_BYTE, nullptr);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  f->glBindTexture(GL_TEXTURE_2D, 0);
  f->glGenFramebuffers(1, &b.framebuffer);
  f->glBindFramebuffer(GL_FRAMEBUFFER, b.framebuffer);
  f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, b.texture, 0);
  const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  if (!complete) {
    platform::logLine("Mpv", QStringLiteral("video framebuffer incomplete"), platform::LogLevel::Warning);
    f->glDeleteFramebuffers(1, &b.framebuffer);
    f->glDeleteTextures(1, &b.texture);
    b.framebuffer = b.texture = 0;
    return false;
  }
  b.size = size;
  return true;
}

}  // namespace

MpvGlDrawer::MpvGlDrawer(std::shared_ptr<MpvGlView> view, bool crossContext, void (*wake)(void*), void* wakeContext)
    : _view(std::move(view)), _crossContext(crossContext), _wake(wake), _wakeContext(wakeContext) {}

MpvGlDrawer::~MpvGlDrawer() = default;

void MpvGlDrawer::release(QOpenGLContext* gl) {
  _renderer.reset();
  _core.reset();
  freeBuffers(gl->extraFunctions(), *_view);
}

void MpvGlDrawer::serve(QOpenGLContext* gl) {
  MpvGlView& view = *_view;
  std::shared_ptr<MpvCore> core;
  quint64 serial = 0;
  QSize size;
  bool known = false;
  {
    std::lock_guard lock(view.mutex);
    core = view.core;
    serial = view.serial;
    size = view.size;
    known = view.pictureKnown;
  }
  if (core != _core || serial != _serial) {
    _renderer.reset();
    _core = std::move(core);
    _serial = serial;
    _held = 0;
    _heldPicture = false;
    _due = false;
  }
  if (!_renderer && _core) {
    _renderer = MpvGlRenderer::create(_core, &procAddress, nullptr, _wake, _wakeContext);
    _redraw = true;
  }
  view.rendererless->store(!_renderer);
  if (!_renderer) return;
  if (known) _held = 0;
  if (size != _drawnSize) _redraw = true;
  // A frame libmpv announced stays due until it is drawn.
  _due = _due || _renderer->frameWaiting();
  if (_due && !known && _held < kHeldFramesMost) {
    // Taken now, drawn once the size comes (libmpv draws its current frame again).
    _renderer->skip();
    ++_held;
    _due = false;
    _heldPicture = true;
    return;
  }
  if (_heldPicture && known) _due = true;
  if ((!_due && !_redraw) || size.isEmpty()) return;
  if (!_redraw) {
    // The window has not taken the last picture yet: the next is drawn once it has (its sync
    // wakes this thread), not drawn to be thrown away while the window is slower or hidden.
    std::lock_guard lock(view.mutex);
    if (view.ready >= 0) return;
  }
  const bool fresh = _due;
  _due = false;
  _redraw = false;

  QOpenGLExtraFunctions* f = gl->extraFunctions();
  int index = 0;
  void* released = nullptr;
  {
    std::lock_guard lock(view.mutex);
    while (index == view.front || index == view.ready) ++index;
    released = std::exchange(view.buffers[index].released, nullptr);
  }
  if (released) {
    f->glClientWaitSync(static_cast<GLsync>(released), 0, kReleaseWaitNs);
    f->glDeleteSync(static_cast<GLsync>(released));
  }
  // Not shown and not ready: the node reads no field of this buffer until it is published.
  MpvGlView::Buffer& buffer = view.buffers[index];
  if (buffer.size != size && !makeBuffer(f, gl->isOpenGLES(), buffer, size)) return;
  const bool drawn = _renderer->render(int(buffer.framebuffer), size.width(), size.height(), false);
  f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // Whole before the window samples it, from another context.
  if (_crossContext) f->glFinish();
  if (!drawn) return;
  _drawnSize = size;
  _heldPicture = false;
  if (fresh && !known) view.unplaced.fetch_add(1);
  {
    std::lock_guard lock(view.mutex);
    buffer.placed = known;
    // A new frame not taken yet and drawn again (a new size) is still a new frame.
    buffer.fresh = fresh || (view.ready >= 0 && view.buffers[view.ready].fresh);
    view.ready = index;
  }
  if (_crossContext && view.announce) view.announce();
}

void MpvGlWorker::run() {
  pthread_setname_np(pthread_self(), "MpvVideo");
  State& s = *_state;
  QOpenGLContext context;
  context.setFormat(s.format);
  if (g_shareForTests) context.setShareContext(s.share);
  const bool made = context.create();
  // The platform may make the context without the share it could not give.
  const bool sharing = made && QOpenGLContext::areSharing(&context, s.share);
  if (!sharing || !context.makeCurrent(s.surface)) {
    logDrawnOnRenderThread(!made      ? QStringLiteral("no OpenGL context for the video thread")
                           : !sharing ? QStringLiteral("the video thread's OpenGL context shares nothing with the window's")
                                      : QStringLiteral("the video thread's OpenGL context cannot be made current"));
    _failed = true;
    std::unique_lock lock(s.mutex);
    for (;;) {
      // Each view's node looks again at its next sync and draws the view itself.
      for (const auto& view : s.added)
        if (view->announce) view->announce();
      s.added.clear();
      s.wake = false;
      s.woken.wait(lock, [&] { return s.stop || s.wake; });
      if (s.stop) return;
    }
  }
  const auto wakeThunk = [](void* self) { static_cast<MpvGlWorker*>(self)->wake(); };

  std::vector<std::unique_ptr<MpvGlDrawer>> served;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.woken.wait(lock, [&] { return s.stop || s.wake; });
    if (s.stop) break;
    s.wake = false;
    for (auto& view : s.added) served.push_back(std::make_unique<MpvGlDrawer>(std::move(view), true, wakeThunk, this));
    s.added.clear();
    lock.unlock();
    // Views whose node went let go of their engines first: another view may be waiting to
    // show the same engine.
    std::erase_if(served, [&](const std::unique_ptr<MpvGlDrawer>& one) {
      {
        std::lock_guard viewLock(one->view()->mutex);
        if (!one->view()->closed) return false;
      }
      one->release(&context);
      return true;
    });
    for (auto& one : served) one->serve(&context);
    lock.lock();
  }
  lock.unlock();
  for (auto& one : served) one->release(&context);
  context.doneCurrent();
}

}  // namespace ombrix::player
