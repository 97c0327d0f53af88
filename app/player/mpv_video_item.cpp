#include "player/mpv_video_item.h"

#include <QCoreApplication>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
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
#include <utility>

#include "platform/log.h"
#include "player/mpv_engine.h"
#include "player/player_screen.h"
#include "player/video_placement.h"

namespace ombrix::player {

namespace {

void* mpvGlProcAddress(void*, const char* name) {
  QOpenGLContext* gl = QOpenGLContext::currentContext();
  return gl ? reinterpret_cast<void*>(gl->getProcAddress(name)) : nullptr;
}

// The OpenGL picture: a texture that libmpv draws into, the size of the item or, for a
// picture the item enlarges, the picture's own (placeVideo), with black bars wherever the
// picture leaves the item uncovered. Lives on the scene graph's render thread (made in a sync,
// deleted by the scene graph with its context current), so the render context, the texture
// and the framebuffer are made and freed there.
class MpvGlVideoNode final : public QObject, public QSGSimpleTextureNode {
public:
  explicit MpvGlVideoNode(QQuickWindow* window) : _window(window) {
    setFiltering(QSGTexture::Linear);
    // Drawn before the window's own pass starts, as the frame's first commands.
    connect(window, &QQuickWindow::beforeRendering, this, &MpvGlVideoNode::draw, Qt::DirectConnection);
  }
  ~MpvGlVideoNode() override {
    if (!QOpenGLContext::currentContext() && (_renderer || _framebuffer)) {
      // Without the context nothing GL may be freed; the engine's handle stays with it.
      platform::logLine("Mpv", QStringLiteral("video view freed without its GL context"), platform::LogLevel::Warning);
      (void)_renderer.release();
      return;
    }
    _renderer.reset();
    freeGl(_texture, _framebuffer);
  }

  // In the scene graph's sync: the UI thread waits, so the item and its engine can be read.
  void sync(MpvEngine* engine, quint64 serial, const QSize& pixels, bool pictureKnown,
            const std::shared_ptr<MpvVideoItem::Link>& link) {
    // `pixels`: the texture libmpv draws into; `pictureKnown`: it was placed for the picture's
    // own size (not yet known, it is the item's).
    _link = link;
    _pictureKnown = pictureKnown;
    if (pictureKnown && _held > 0) {
      // The frame held back is drawn now, at its place.
      if (_held < kHeldFramesMost) _heldFrame = true;
      _redraw = true;
      _held = 0;
    }
    if (engine != _engine || serial != _serial || (engine && engine->disposed())) {
      _renderer.reset();
      _held = 0;
      _heldFrame = false;
    }
    _engine = engine;
    _serial = serial;
    // Tried again at each sync until it takes: a new engine's library handle comes a moment
    // after the engine (the engine announces it with a frame).
    if (!_renderer && engine && !engine->disposed()) {
      _renderer = MpvGlRenderer::create(engine, &mpvGlProcAddress, nullptr);
      _redraw = true;
    }
    if (pixels != _size) {
      // The node shows the old texture until the new one is set (it takes no null texture).
      std::unique_ptr<QSGTexture> oldWrapped = std::move(_wrapped);
      const GLuint oldTexture = std::exchange(_texture, 0), oldFramebuffer = std::exchange(_framebuffer, 0);
      _size = pixels;
      if (!_size.isEmpty()) makeTarget();
      freeGl(oldTexture, oldFramebuffer);
      _redraw = true;
    }
  }

  bool hasTarget() const { return _wrapped != nullptr; }

  // The part `source` of the texture goes to `shown`; the rest of `area` is black (item
  // coordinates). `onePixelEach`: each texel lands on one pixel of the window, where linear
  // filtering gives the same picture at a higher price (on llvmpipe a 2160p film drawn at the
  // view's size paid about 5 ms of rasterizer time a frame for it).
  void place(const QRectF& area, const QRectF& shown, const QRectF& source, bool onePixelEach) {
    setRect(shown);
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
  void makeTarget() {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl) return;
    QOpenGLFunctions* f = gl->functions();
    _window->beginExternalCommands();
    f->glGenTextures(1, &_texture);
    f->glBindTexture(GL_TEXTURE_2D, _texture);
    f->glTexImage2D(GL_TEXTURE_2D, 0, gl->isOpenGLES() ? GL_RGBA : 0x8058 /* GL_RGBA8 */, _size.width(), _size.height(), 0,
                    GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    f->glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    f->glBindTexture(GL_TEXTURE_2D, 0);
    f->glGenFramebuffers(1, &_framebuffer);
    f->glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    f->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, _texture, 0);
    // Black until the first frame.
    f->glViewport(0, 0, _size.width(), _size.height());
    f->glClearColor(0, 0, 0, 1);
    f->glClear(GL_COLOR_BUFFER_BIT);
    const bool complete = f->glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    f->glBindFramebuffer(GL_FRAMEBUFFER, gl->defaultFramebufferObject());
    _window->endExternalCommands();
    if (!complete) {
      platform::logLine("Mpv", QStringLiteral("video framebuffer incomplete"), platform::LogLevel::Warning);
      freeGl(std::exchange(_texture, 0), std::exchange(_framebuffer, 0));
      return;
    }
    _wrapped.reset(QNativeInterface::QSGOpenGLTexture::fromNative(_texture, _window, _size, QQuickWindow::TextureIsOpaque));
    setTexture(_wrapped.get());
    // libmpv draws top row first; the scene graph samples a texture the same way.
    setTextureCoordinatesTransform(QSGSimpleTextureNode::NoTransform);
  }

  static void freeGl(GLuint texture, GLuint framebuffer) {
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl) return;
    QOpenGLFunctions* f = gl->functions();
    if (framebuffer) f->glDeleteFramebuffers(1, &framebuffer);
    if (texture) f->glDeleteTextures(1, &texture);
  }

  // Render thread, once per frame the window draws: a new picture only when libmpv has one.
  void draw() {
    if (!_renderer || !_framebuffer) return;
    bool fresh = _renderer->frameWaiting();
    if (fresh && !_pictureKnown && _held < kHeldFramesMost) {
      // A first picture whose size has not reached the item yet waits for it: drawn at the
      // item's size it would be scaled there by shaders compiled for that size alone (on
      // llvmpipe 0.1-0.25 s of the render thread, which the UI thread waits for at its next
      // sync), and drawn again at its own size a frame later.
      ++_held;
      return;
    }
    if (_heldFrame) fresh = true;
    _heldFrame = false;
    if (!fresh && !_redraw) return;
    _redraw = false;
    QOpenGLContext* gl = QOpenGLContext::currentContext();
    if (!gl) return;
    _window->beginExternalCommands();
    QQuickOpenGLUtils::resetOpenGLState();
    const bool drawn = _renderer->render(int(_framebuffer), _size.width(), _size.height(), false);
    if (drawn && fresh && !_pictureKnown && _link) _link->unplaced.fetch_add(1);
    gl->functions()->glBindFramebuffer(GL_FRAMEBUFFER, gl->defaultFramebufferObject());
    _window->endExternalCommands();
    markDirty(QSGNode::DirtyMaterial);
    if (drawn && fresh && _link) {
      _link->drawn.fetch_add(1);
      std::weak_ptr<MpvVideoItem::Link> weak = _link;
      QMetaObject::invokeMethod(
          QCoreApplication::instance(),
          [weak] {
            auto link = weak.lock();
            if (link && link->item) link->item->publishDrawn();
          },
          Qt::QueuedConnection);
    }
  }

  QQuickWindow* _window;
  MpvEngine* _engine = nullptr;  // compared only, read in syncs
  quint64 _serial = 0;
  std::unique_ptr<MpvGlRenderer> _renderer;
  std::shared_ptr<MpvVideoItem::Link> _link;
  QSize _size;
  GLuint _texture = 0;
  GLuint _framebuffer = 0;
  std::unique_ptr<QSGTexture> _wrapped;
  bool _redraw = false;
  bool _pictureKnown = false;
  // Announced frames not drawn while the picture's size was unknown; after a few the frames
  // are drawn at the item's size after all until the size comes (a busy engine thread).
  int _held = 0;
  bool _heldFrame = false;  // a held frame waits to be drawn
  static constexpr int kHeldFramesMost = 12;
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
    _engine->setViewFit(_fit);
    _engine->attachView(MpvEngine::ViewKind::OpenGL);
  } else {
    _attached = Attached::Software;
    _engine->attachView(MpvEngine::ViewKind::Software);
  }
  ++_attachSerial;
  update();
}

void MpvVideoItem::detach() {
  if (_attached == Attached::None) return;
  _attached = Attached::None;
  ++_attachSerial;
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
    update();
    return;
  }
  if (_attached != Attached::Software) return;
  const EngineState& s = _engine->state();
  // At the picture's display size, which libmpv fills whole: at its stored size a picture
  // with wide pixels came squeezed into it, letterboxed.
  const QSize display = _engine->picture().display;
  const QSize size = !display.isEmpty() ? display : s.width > 0 && s.height > 0 ? QSize(s.width, s.height) : QSize(16, 9);
  if (_frame.size() != size) _frame = QImage(size, QImage::Format_RGBX8888);
  if (_engine->renderFrame(_frame)) {
    _frameChanged = true;
    ++_framesShown;
    emit framesShownChanged();
    update();
  }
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
  node->sync(engine, _attachSerial, placement.target, engine && !engine->picture().display.isEmpty(), _link);
  // Without a framebuffer, likewise.
  if (!node->hasTarget()) {
    delete node;
    return nullptr;
  }
  const QRectF shown(QPointF(placement.shown.topLeft()) / dpr, QSizeF(placement.shown.size()) / dpr);
  // Texel for pixel: the part shown covers as many window pixels as it has texels, on whole
  // pixels (no scaling transform, no fractional position).
  const QRectF onWindow = mapRectToScene(shown);
  const QRectF windowPixels(onWindow.topLeft() * dpr, onWindow.size() * dpr);
  const bool onePixelEach = windowPixels == QRectF(windowPixels.toRect()) && windowPixels.size() == placement.source.size();
  node->place(boundingRect(), shown, placement.source, onePixelEach);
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
