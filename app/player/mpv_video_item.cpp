#include "player/mpv_video_item.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOffscreenSurface>
#include <QOpenGLExtraFunctions>
#include <QQmlEngine>
#include <QQuickOpenGLUtils>
#include <QQuickWindow>
#include <QSGImageNode>
#include <QSGRectangleNode>
#include <QSGRendererInterface>
#include <QSGSimpleRectNode>
#include <QSGSimpleTextureNode>
#include <QSGTexture>
#include <QtQuick/qsgtexture_platform.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <utility>

#include "platform/log.h"
#include "player/mpv_engine.h"
#include "player/mpv_gl_worker.h"
#include "player/mpv_sw_worker.h"
#include "player/player_screen.h"
#include "player/video_placement.h"

namespace ombrix::player {

namespace {

bool hasFences(const QOpenGLContext* gl) {
  if (gl->isOpenGLES()) return gl->format().majorVersion() >= 3;
  return gl->format().version() >= qMakePair(3, 2) || gl->hasExtension("GL_ARB_sync");
}

// The OpenGL picture: a texture that the window's video worker (MpvGlWorker) has libmpv draw
// into, the size of the item or, for a picture the item enlarges, the picture's own
// (placeVideo), with black bars wherever the picture leaves the item uncovered. Lives on the
// scene graph's render thread (made in a sync, deleted by the scene graph); it only takes the
// newest picture the worker drew, so no GL work of libmpv's happens on this thread. Only where
// the worker cannot draw for the window (its context shares nothing with the window's) does
// the node have libmpv draw here, before each frame of the window.
class MpvGlVideoNode final : public QSGSimpleTextureNode {
public:
  explicit MpvGlVideoNode(QQuickWindow* window) : _window(window), _view(std::make_shared<MpvGlView>()) {
    setFiltering(QSGTexture::Linear);
    // Black until the first picture.
    QImage black(1, 1, QImage::Format_RGB32);
    black.fill(Qt::black);
    _placeholder.reset(window->createTextureFromImage(black));
    setTexture(_placeholder.get());
  }
  ~MpvGlVideoNode() override {
    {
      std::lock_guard lock(_view->mutex);
      _view->closed = true;
    }
    // The worker frees the textures with its own context.
    if (_worker) _worker->wake();
    _beforeRendering.reset();
    if (!_drawer) return;
    if (QOpenGLContext* gl = QOpenGLContext::currentContext()) {
      _drawer->release(gl);
      return;
    }
    // Without the context nothing GL may be freed; the engine's handle stays with it.
    platform::logLine("Mpv", QStringLiteral("video view freed without its GL context"), platform::LogLevel::Warning);
    (void)_drawer.release();
  }

  // In the scene graph's sync: the UI thread waits, so the item and its engine can be read.
  // `pixels`: the texture libmpv draws into; `pictureKnown`: it was placed for the picture's
  // own size (not yet known, it is the item's).
  void sync(std::shared_ptr<MpvCore> core, quint64 serial, const QSize& pixels, bool pictureKnown,
            const std::shared_ptr<MpvVideoItem::Link>& link, QOffscreenSurface* surface) {
    if (!_link && link) {
      _link = link;
      _view->rendererless = link->rendererless;
      std::weak_ptr<MpvVideoItem::Link> weak = link;
      _view->announce = [weak] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
              auto alive = weak.lock();
              if (alive && alive->item) alive->item->update();
            },
            Qt::QueuedConnection);
      };
    }
    if (!_worker && !_drawer && core && surface) {
      _worker = MpvGlWorker::of(_window, surface);
      if (_worker) _worker->add(_view);
    }
    if (_worker && !_worker->working()) drawHere();
    bool asked = _view->rendererless->load();
    {
      std::lock_guard lock(_view->mutex);
      if (core != _view->core || serial != _view->serial || pixels != _view->size ||
          pictureKnown != _view->pictureKnown) {
        _view->core = std::move(core);
        _view->serial = serial;
        _view->size = pixels;
        _view->pictureKnown = pictureKnown;
        asked = true;
      }
    }
    // The worker may hold a newer frame until this one is taken.
    if (takeReady()) asked = true;
    if (asked && _worker) _worker->wake();
  }

  // Shows the picture drawn last, if one waits; true if one did.
  bool takeReady() {
    bool fresh = false;
    {
      std::lock_guard lock(_view->mutex);
      if (_view->ready < 0) return false;
      // Drawn in this context, a buffer needs no fence: the commands run in order.
      if (_view->front >= 0 && _worker) _view->buffers[_view->front].released = releaseFence();
      _view->front = std::exchange(_view->ready, -1);
      fresh = _view->buffers[_view->front].fresh;
      _shownIndex = _view->front;
      const MpvGlView::Buffer& shown = _view->buffers[_view->front];
      _shownTexture = shown.texture;
      _shownSize = shown.size;
    }
    Wrapped& wrapped = _wrapped[_shownIndex];
    if (!wrapped.texture || wrapped.id != _shownTexture || wrapped.size != _shownSize) {
      wrapped.texture.reset(QNativeInterface::QSGOpenGLTexture::fromNative(_shownTexture, _window, _shownSize,
                                                                           QQuickWindow::TextureIsOpaque));
      wrapped.id = _shownTexture;
      wrapped.size = _shownSize;
    }
    setTexture(wrapped.texture.get());
    // libmpv draws top row first; the scene graph samples a texture the same way.
    setTextureCoordinatesTransform(QSGSimpleTextureNode::NoTransform);
    markDirty(QSGNode::DirtyMaterial);
    if (fresh && _link) {
      _link->drawn.fetch_add(1);
      _link->unplaced.store(_view->unplaced.load());
      std::weak_ptr<MpvVideoItem::Link> weak = _link;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [weak] {
            auto alive = weak.lock();
            if (alive && alive->item) alive->item->publishDrawn();
          },
          Qt::QueuedConnection);
    }
    return true;
  }

  // The part `source` of the texture libmpv was asked to draw (`asked` pixels) goes to
  // `shown`; the rest of `area` is black (item coordinates). `onePixelEach`: each texel lands
  // on one pixel of the window, where linear filtering gives the same picture at a higher
  // price (on llvmpipe a 2160p film drawn at the view's size paid about 5 ms of rasterizer
  // time a frame for it).
  void place(const QRectF& area, const QRectF& shown, QRectF source, const QSize& asked, bool onePixelEach) {
    _placed = Placed{area, shown, source, asked, onePixelEach};
    setRect(shown);
    if (_shownTexture == 0) {
      source = QRectF(0, 0, 1, 1);
    } else if (_shownSize != asked && !asked.isEmpty()) {
      // The picture drawn at the size asked before still shows until the worker has the new one.
      const qreal sx = qreal(_shownSize.width()) / asked.width(), sy = qreal(_shownSize.height()) / asked.height();
      source = QRectF(source.x() * sx, source.y() * sy, source.width() * sx, source.height() * sy);
      onePixelEach = false;
    }
    setSourceRect(source);
    const QSGTexture::Filtering filtering = onePixelEach ? QSGTexture::Nearest : QSGTexture::Linear;
    if (this->filtering() != filtering) setFiltering(filtering);
    const QRectF bars[] = {QRectF(QPointF(area.left(), area.top()), QPointF(area.right(), shown.top())),
                           QRectF(QPointF(area.left(), shown.bottom()), QPointF(area.right(), area.bottom())),
                           QRectF(QPointF(area.left(), shown.top()), QPointF(shown.left(), shown.bottom())),
                           QRectF(QPointF(shown.right(), shown.top()), QPointF(area.right(), shown.bottom()))};
    const bool any = std::any_of(std::begin(bars), std::end(bars), [](const QRectF& r) { return !r.isEmpty(); });
    if (!any) {
      while (QSGNode* bar = firstChild()) {
        removeChildNode(bar);
        delete bar;
      }
      return;
    }
    if (!firstChild())
      for (int i = 0; i < 4; ++i) appendChildNode(new QSGSimpleRectNode(QRectF(), Qt::black));
    auto* bar = static_cast<QSGSimpleRectNode*>(firstChild());
    for (const QRectF& r : bars) {
      // Set only when moved: a new geometry makes the renderer rebuild its batches.
      const QRectF wanted = r.isEmpty() ? QRectF() : r;
      if (bar->rect() != wanted) bar->setRect(wanted);
      bar = static_cast<QSGSimpleRectNode*>(bar->nextSibling());
    }
  }

private:
  // The worker draws nothing for this window: libmpv draws here, on the render thread, in the
  // window's context, before each frame of the window (as the frame's first commands).
  void drawHere() {
    _worker.reset();
    const auto announce = [](void* view) {
      auto* v = static_cast<MpvGlView*>(view);
      if (v->announce) v->announce();
    };
    _drawer = std::make_unique<MpvGlDrawer>(_view, false, announce, _view.get());
    _beforeRendering = std::make_unique<QObject>();
    QObject::connect(_window, &QQuickWindow::beforeRendering, _beforeRendering.get(), [this] { draw(); },
                     Qt::DirectConnection);
  }

  void draw() {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl) return;
    _window->beginExternalCommands();
    QQuickOpenGLUtils::resetOpenGLState();
    _drawer->serve(gl);
    gl->functions()->glBindFramebuffer(GL_FRAMEBUFFER, gl->defaultFramebufferObject());
    _window->endExternalCommands();
    // Shown in this frame, placed for its own size.
    if (takeReady() && _placed) {
      const Placed placed = *_placed;
      place(placed.area, placed.shown, placed.source, placed.asked, placed.onePixelEach);
    }
  }

  // A fence after the frames that sampled the buffer being let go: the worker draws into it
  // again only once they are done. In the sync the window's context is current.
  void* releaseFence() {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl || !hasFences(gl)) return nullptr;
    QOpenGLExtraFunctions* f = gl->extraFunctions();
    GLsync fence = f->glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    f->glFlush();
    return fence;
  }

  QQuickWindow* _window;
  std::shared_ptr<MpvGlView> _view;
  std::shared_ptr<MpvGlWorker> _worker;
  std::unique_ptr<MpvGlDrawer> _drawer;        // instead of the worker
  std::unique_ptr<QObject> _beforeRendering;  // the window's hook to the drawer
  struct Placed {
    QRectF area, shown, source;
    QSize asked;
    bool onePixelEach = false;
  };
  std::optional<Placed> _placed;  // as last placed in a sync
  std::shared_ptr<MpvVideoItem::Link> _link;
  std::unique_ptr<QSGTexture> _placeholder;
  struct Wrapped {
    GLuint id = 0;
    QSize size;
    std::unique_ptr<QSGTexture> texture;  // not the owner of the GL texture
  };
  Wrapped _wrapped[3];  // by buffer
  int _shownIndex = 0;
  GLuint _shownTexture = 0;
  QSize _shownSize;
};

bool windowRendersOpenGl(const QQuickWindow* window) {
  return window && window->rendererInterface() &&
         window->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL;
}

}  // namespace

MpvVideoItem::MpvVideoItem(QQuickItem* parent) : QQuickItem(parent), _link(std::make_shared<Link>()) {
  _link->item = this;
  setFlag(ItemHasContents, true);
}

MpvVideoItem::~MpvVideoItem() {
  _link->item = nullptr;
  detach();
}

QObject* MpvVideoItem::engine() const { return _engine.data(); }

void MpvVideoItem::setEngine(QObject* engine) {
  auto* mpv = qobject_cast<MpvEngine*>(engine);
  if (mpv == _engine) return;
  detach();
  if (_engine) disconnect(_engine, nullptr, this, nullptr);
  _engine = mpv;
  if (_engine) {
    connect(_engine, &MpvEngine::frameReady, this, &MpvVideoItem::onFrameReady);
    // A new picture size can move the picture or change what libmpv draws it into.
    connect(_engine, &MpvEngine::pictureChanged, this, [this] { update(); });
    // The render thread lets go of an ended engine's context at the next sync.
    connect(_engine, &MpvEngine::disposing, this, [this] { update(); });
    connect(_engine, &QObject::destroyed, this, [this] { update(); });
  }
  attach();
  emit engineChanged();
  update();
}

void MpvVideoItem::setFit(const QString& fit) {
  if (fit == _fit) return;
  _fit = fit;
  if (_engine && _attached == Attached::OpenGL) _engine->setViewFit(_fit);
  emit fitChanged();
  update();
}

void MpvVideoItem::attach() {
  if (!_engine || !window() || _attached != Attached::None || _engine->disposed()) return;
  if (windowRendersOpenGl(window())) {
    _attached = Attached::OpenGL;
    _surface = mpvGlSurfaceOf(window());
    _engine->setViewFit(_fit);
    _engine->attachView(MpvEngine::ViewKind::OpenGL);
  } else {
    _attached = Attached::Software;
    if (!_software) {
      std::weak_ptr<Link> weak = _link;
      _software = std::make_unique<MpvSwWorker>([weak] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
              auto alive = weak.lock();
              if (alive && alive->item) alive->item->takeSoftwareFrame();
            },
            Qt::QueuedConnection);
      });
    }
    _software->setCore(MpvGlRenderer::coreOf(_engine));
    _engine->attachView(MpvEngine::ViewKind::Software);
  }
  ++_attachSerial;
  update();
}

void MpvVideoItem::detach() {
  if (_attached == Attached::None) return;
  _attached = Attached::None;
  ++_attachSerial;
  if (_software) _software->setCore(nullptr);
  if (_engine) _engine->detachView();
  update();
}

void MpvVideoItem::itemChange(ItemChange change, const ItemChangeData& value) {
  QQuickItem::itemChange(change, value);
  if (change != ItemSceneChange) return;
  detach();
  if (value.window) attach();
}

void MpvVideoItem::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
  QQuickItem::geometryChange(newGeometry, oldGeometry);
  if (newGeometry.size() != oldGeometry.size()) update();
}

void MpvVideoItem::onFrameReady() {
  if (!_engine) return;
  if (_attached == Attached::OpenGL) {
    // The worker announces its pictures itself; a frame only matters while it has no renderer
    // (the engine's library handle comes a moment after the engine).
    if (_link->rendererless->load()) update();
    return;
  }
  if (_attached != Attached::Software) return;
  const EngineState& s = _engine->state();
  // At the picture's display size, which libmpv fills whole: at its stored size a picture
  // with wide pixels came squeezed into it, letterboxed.
  const QSize display = _engine->picture().display;
  const QSize size = !display.isEmpty() ? display : s.width > 0 && s.height > 0 ? QSize(s.width, s.height) : QSize(16, 9);
  _software->frameDue(size);
}

void MpvVideoItem::takeSoftwareFrame() {
  QImage image = _software ? _software->take() : QImage();
  // One drawn before a detachment is not shown.
  if (image.isNull() || _attached != Attached::Software) return;
  _frame = std::move(image);
  _frameChanged = true;
  ++_framesShown;
  emit framesShownChanged();
  update();
}

void MpvVideoItem::publishDrawn() {
  const int drawn = _link->drawn.load();
  if (drawn == _framesShown) return;
  _framesShown = drawn;
  emit framesShownChanged();
}

QImage MpvVideoItem::lastFrame() const {
  if (_attached != Attached::OpenGL) return _frame;
  QQuickWindow* w = window();
  if (!w || _framesShown == 0) return {};
  const QImage shot = w->grabWindow();
  const qreal dpr = shot.devicePixelRatio() > 0 ? shot.devicePixelRatio() : 1.0;
  const QRectF area = mapRectToScene(QRectF(0, 0, width(), height()));
  return shot.copy(QRectF(area.topLeft() * dpr, area.size() * dpr).toAlignedRect());
}

QSGNode* MpvVideoItem::updatePaintNode(QSGNode* old, UpdatePaintNodeData*) {
  if (_attached == Attached::Software || !windowRendersOpenGl(window())) return updateSoftwareNode(old);
  auto* node = static_cast<MpvGlVideoNode*>(old);
  const qreal dpr = window()->effectiveDevicePixelRatio();
  const QSize pixels = (size() * dpr).toSize();
  // Nothing to show at no size: the old picture goes. The scene graph keeps a node that is
  // not returned, and this one would draw the texture its sync freed and hold the engine's
  // render context, so that no other view could show the engine. Deleted here, on the render
  // thread with its context current, it frees both (libmpv then leaves the current file's
  // video track; the view shows the next file it opens).
  if (pixels.isEmpty()) {
    delete node;
    return nullptr;
  }
  if (!node) node = new MpvGlVideoNode(window());
  MpvEngine* engine = _attached == Attached::OpenGL ? _engine.data() : nullptr;
  const VideoPlacement placement = placeVideo(pixels, engine ? engine->picture() : VideoPictureSize{}, videoFitNamed(_fit));
  node->sync(MpvGlRenderer::coreOf(engine), _attachSerial, placement.target,
             engine && !engine->picture().display.isEmpty(), _link, _surface.data());
  const QRectF shown(QPointF(placement.shown.topLeft()) / dpr, QSizeF(placement.shown.size()) / dpr);
  // Texel for pixel: the part shown covers as many window pixels as it has texels, on whole
  // pixels (no scaling transform, no fractional position).
  const QRectF onWindow = mapRectToScene(shown);
  const QRectF windowPixels(onWindow.topLeft() * dpr, onWindow.size() * dpr);
  const bool onePixelEach = windowPixels == QRectF(windowPixels.toRect()) && windowPixels.size() == placement.source.size();
  node->place(boundingRect(), shown, placement.source, placement.target, onePixelEach);
  return node;
}

// A black rectangle with the newest frame on it, filtered when scaled.
QSGNode* MpvVideoItem::updateSoftwareNode(QSGNode* old) {
  auto* background = static_cast<QSGRectangleNode*>(old);
  if (!background) {
    background = window()->createRectangleNode();
    background->setColor(Qt::black);
  }
  const QRectF area = boundingRect();
  background->setRect(area);
  auto* picture = static_cast<QSGImageNode*>(background->firstChild());
  if (_frame.isNull() || _framesShown == 0) {
    if (picture) {
      background->removeChildNode(picture);
      delete picture;
    }
    return background;
  }
  if (!picture) {
    // The renderer takes a node in only with its texture.
    picture = window()->createImageNode();
    picture->setOwnsTexture(true);
    picture->setFiltering(QSGTexture::Linear);
    picture->setTexture(window()->createTextureFromImage(_frame));
    background->appendChildNode(picture);
  } else if (_frameChanged) {
    picture->setTexture(window()->createTextureFromImage(_frame));
  }
  _frameChanged = false;
  const QSizeF frame = _frame.size();
  QRectF target = area;
  QRectF source(QPointF(0, 0), frame);
  if (_fit == u"contain") {
    QSizeF fitted = frame;
    fitted.scale(area.size(), Qt::KeepAspectRatio);
    target = QRectF(QPointF(0, 0), fitted);
    target.moveCenter(area.center());
  } else if (_fit == u"cover" && !area.isEmpty()) {
    // The part of the frame with the item's shape fills the item.
    QSizeF shown = area.size();
    shown.scale(frame, Qt::KeepAspectRatio);
    source = QRectF(QPointF(0, 0), shown);
    source.moveCenter(QPointF(frame.width() / 2, frame.height() / 2));
  }
  picture->setRect(target);
  picture->setSourceRect(source);
  return background;
}

void registerPlayerQmlTypes() {
  qmlRegisterType<MpvVideoItem>("Ombrix.Player", 1, 0, "MpvVideoItem");
  qmlRegisterUncreatableType<PlayerScreen>("Ombrix.Player", 1, 0, "PlayerScreen", QStringLiteral("from C++"));
}

}  // namespace ombrix::player

static void registerPlayerQmlTypesAtStartup() { ombrix::player::registerPlayerQmlTypes(); }
Q_COREAPP_STARTUP_FUNCTION(registerPlayerQmlTypesAtStartup)
