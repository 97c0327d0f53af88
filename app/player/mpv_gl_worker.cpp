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

// The worker's own part of a view.
struct Served {
  std::shared_ptr<MpvGlView> view;
  std::unique_ptr<MpvGlRenderer> renderer;
  std::shared_ptr<MpvCore> core;
  quint64 serial = 0;
  QSize drawnSize;
  bool pictureKnown = false;
  bool redraw = false;
  bool due = false;  // a frame libmpv announced waits to be drawn
  // Announced frames not drawn while the picture's size was unknown: drawn at the view's size
  // it would be scaled there by shaders compiled for that size alone, and drawn again at its
  // own a frame later. After a few they are drawn at the view's size after all until the size
  // comes (a busy engine thread).
  int held = 0;
  bool done = false;
};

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

void MpvGlWorker::run() {
  pthread_setname_np(pthread_self(), "MpvVideo");
  State& s = *_state;
  QOpenGLContext context;
  context.setFormat(s.format);
  context.setShareContext(s.share);
  if (!context.create() || !context.makeCurrent(s.surface)) {
    platform::logLine("Mpv", QStringLiteral("no OpenGL context for the video thread: no picture"),
                      platform::LogLevel::Warning);
    _failed = true;
    std::unique_lock lock(s.mutex);
    s.woken.wait(lock, [&] { return s.stop; });
    return;
  }
  QOpenGLExtraFunctions* f = context.extraFunctions();
  const bool es = context.isOpenGLES();
  const auto wakeThunk = [](void* self) { static_cast<MpvGlWorker*>(self)->wake(); };

  const auto serve = [&](Served& one) {
    MpvGlView& view = *one.view;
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
    if (core != one.core || serial != one.serial) {
      one.renderer.reset();
      one.core = std::move(core);
      one.serial = serial;
      one.held = 0;
      one.due = false;
    }
    if (!one.renderer && one.core) {
      one.renderer = MpvGlRenderer::create(one.core, &procAddress, nullptr, wakeThunk, this);
      one.redraw = true;
    }
    view.rendererless->store(!one.renderer);
    if (!one.renderer) return;
    one.pictureKnown = known;
    if (known) one.held = 0;
    if (size != one.drawnSize) one.redraw = true;
    // A frame libmpv announced stays due until it is drawn.
    const bool arrived = one.renderer->frameWaiting();
    one.due = one.due || arrived;
    if (one.due && !known && one.held < kHeldFramesMost) {
      if (arrived) ++one.held;
      return;
    }
    if ((!one.due && !one.redraw) || size.isEmpty()) return;
    if (!one.redraw) {
      // The window has not taken the last picture yet: the next is drawn once it has (its sync
      // wakes this thread), not drawn to be thrown away while the window is slower or hidden.
      std::lock_guard lock(view.mutex);
      if (view.ready >= 0) return;
    }
    const bool fresh = one.due;
    one.due = false;
    one.redraw = false;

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
    if (buffer.size != size && !makeBuffer(f, es, buffer, size)) return;
    const bool drawn = one.renderer->render(int(buffer.framebuffer), size.width(), size.height(), false);
    f->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    // Whole before the window samples it, from another context.
    f->glFinish();
    if (!drawn) return;
    one.drawnSize = size;
    if (fresh && !known) view.unplaced.fetch_add(1);
    {
      std::lock_guard lock(view.mutex);
      buffer.placed = known;
      // A new frame not taken yet and drawn again (a new size) is still a new frame.
      buffer.fresh = fresh || (view.ready >= 0 && view.buffers[view.ready].fresh);
      view.ready = index;
    }
    if (view.announce) view.announce();
  };

  std::vector<Served> served;
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.woken.wait(lock, [&] { return s.stop || s.wake; });
    if (s.stop) break;
    s.wake = false;
    for (auto& view : s.added) served.push_back(Served{std::move(view)});
    s.added.clear();
    lock.unlock();
    // Views whose node went let go of their engines first: another view may be waiting to
    // show the same engine.
    for (Served& one : served) {
      {
        std::lock_guard viewLock(one.view->mutex);
        if (!one.view->closed) continue;
      }
      one.done = true;
      one.renderer.reset();
      freeBuffers(f, *one.view);
    }
    std::erase_if(served, [](const Served& one) { return one.done; });
    for (Served& one : served) serve(one);
    lock.lock();
  }
  lock.unlock();
  for (Served& one : served) {
    one.renderer.reset();
    freeBuffers(f, *one.view);
  }
  context.doneCurrent();
}

}  // namespace ombrix::player
