#pragma once
// libmpv's OpenGL pictures are drawn on a thread of their own, in a context that shares its
// textures with the window's: the scene graph's render thread (and the UI thread, which waits
// for it at every sync) never waits on libmpv. On a software rasterizer libmpv's first picture
// compiles its shaders for half a second, and a busy machine makes single frames slow.
// One worker per window; each video node is one view on it, drawn into three textures that the
// node and the worker hand back and forth (one shown, one ready, one being drawn).
// Where the worker's context cannot be made, or is made without sharing (the platform may
// quietly drop the share), its textures would not be the window's: each node then draws its
// view itself on the render thread (MpvGlDrawer in the window's context).
#include <QSize>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class QOffscreenSurface;
class QOpenGLContext;
class QQuickWindow;

namespace ombrix::player {

struct MpvCore;
class MpvGlRenderer;

// What a video node and the worker share. Fields under `mutex` unless atomic.
struct MpvGlView {
  struct Buffer {
    unsigned texture = 0;      // shared with the window's context
    unsigned framebuffer = 0;  // the worker's own
    QSize size;
    void* released = nullptr;  // the window's fence after its last use (GLsync)
    bool placed = false;       // drawn at the picture's own size
    bool fresh = false;        // a new frame of libmpv's (not the last one drawn again)
  };

  std::mutex mutex;
  // Asked by the node, in its sync.
  std::shared_ptr<MpvCore> core;  // null: nothing to draw
  quint64 serial = 0;             // a new attachment: the renderer is made again
  QSize size;                     // what libmpv draws into
  bool pictureKnown = false;      // `size` was placed for the picture's own size
  bool closed = false;            // the node is gone
  // Answered by the worker.
  Buffer buffers[3];
  int front = -1;  // the node shows it
  int ready = -1;  // drawn, not taken yet
  // Set by the worker when it has no renderer for `core` (none made yet, or another view
  // holds the engine): the next frame the engine announces makes the node ask again.
  std::shared_ptr<std::atomic<bool>> rendererless = std::make_shared<std::atomic<bool>>(true);
  std::atomic<int> unplaced{0};  // frames drawn before the picture's size was known
  // Called by the worker when a picture is ready (from its thread).
  std::function<void()> announce;
};

class MpvGlWorker {
public:
  // The worker of `window`, started on first use, joined when the window's scene graph goes.
  // Called on the scene graph's render thread with the window's context current; `surface` was
  // made on the UI thread for the window and lives as long as it.
  static std::shared_ptr<MpvGlWorker> of(QQuickWindow* window, QOffscreenSurface* surface);
  ~MpvGlWorker();
  MpvGlWorker(const MpvGlWorker&) = delete;
  MpvGlWorker& operator=(const MpvGlWorker&) = delete;

  void add(std::shared_ptr<MpvGlView> view);
  // Any thread, also libmpv's update callback.
  void wake();
  // False when the worker's context could not be made or does not share the window's: it
  // draws nothing, and each view added is announced once so that its node draws it instead.
  bool working() const { return !_failed.load(); }
  // Tests: the next workers make their contexts without sharing.
  static void setSharingForTests(bool share);

private:
  struct State;
  MpvGlWorker(QOpenGLContext* share, QOffscreenSurface* surface);
  void run();
  std::unique_ptr<State> _state;
  std::atomic<bool> _failed{false};
};

// One view's renderer and buffers, drawn on one thread with one context current: the
// worker's, or the window's on its render thread when the worker cannot draw.
class MpvGlDrawer {
public:
  // `crossContext`: the window samples the buffers from another context, so each is finished
  // before it is handed over. `wake` is called for each frame libmpv announces (from a libmpv
  // thread; it must not call libmpv).
  MpvGlDrawer(std::shared_ptr<MpvGlView> view, bool crossContext, void (*wake)(void*), void* wakeContext);
  ~MpvGlDrawer();
  MpvGlDrawer(const MpvGlDrawer&) = delete;
  MpvGlDrawer& operator=(const MpvGlDrawer&) = delete;

  // Draws what the view asks for, if anything; a picture drawn is left in `ready`.
  void serve(QOpenGLContext* gl);
  // Frees the renderer and the buffers, with the same context current.
  void release(QOpenGLContext* gl);
  const std::shared_ptr<MpvGlView>& view() const { return _view; }

private:
  std::shared_ptr<MpvGlView> _view;
  bool _crossContext;
  void (*_wake)(void*);
  void* _wakeContext;
  std::unique_ptr<MpvGlRenderer> _renderer;
  std::shared_ptr<MpvCore> _core;
  quint64 _serial = 0;
  QSize _drawnSize;
  bool _redraw = false;
  bool _due = false;  // a frame libmpv announced waits to be drawn
  // Announced frames taken undrawn while the picture's size was unknown: drawn at the view's
  // size, a frame would be scaled there by shaders compiled for that size alone, and drawn
  // again at its own a frame later. libmpv waits 0.2 s for each frame it announced to be
  // taken and then drops it, so each is taken at once (skip-rendering). After a few they are
  // drawn at the view's size after all until the size comes (a busy engine thread).
  int _held = 0;
  bool _heldPicture = false;  // the last frame taken undrawn waits to be drawn
};

// The offscreen surface a window's worker draws with, made on the UI thread (where a surface
// must be made) the first time an OpenGL video view attaches there; a child of the window.
QOffscreenSurface* mpvGlSurfaceOf(QQuickWindow* window);

}  // namespace ombrix::player
