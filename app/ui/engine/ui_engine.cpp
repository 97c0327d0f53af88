#include "ui/engine/ui_engine.h"

#include "ui/engine/journey_log.h"

#include "platform/allocator.h"
#include "platform/log.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QQmlEngine>
#include <QQuickView>
#include <QSGRendererInterface>
#include <QThreadPool>

namespace ombrix::ui {
namespace {

// The OpenGL scene graph starts by making a context of the default format current on an
// offscreen surface. Where that fails (no driver, a platform without OpenGL: a virtual
// machine, a remote session) its window would never draw, so the same is tried first.
// Empty when it works, else what failed.
QString openGlFailure() {
  QOpenGLContext context;
  context.setFormat(QSurfaceFormat::defaultFormat());
  if (!context.create()) return QStringLiteral("no OpenGL context can be made");
  QOffscreenSurface surface;
  surface.setFormat(context.format());
  surface.create();
  if (!surface.isValid()) return QStringLiteral("no OpenGL surface can be made");
  if (!context.makeCurrent(&surface)) return QStringLiteral("the OpenGL context cannot be made current");
  context.doneCurrent();
  return {};
}

}  // namespace

UiEngine::UiEngine(QStringList arguments, QObject* parent)
    : QObject(parent),
      _arguments(std::move(arguments)),
      _messenger(std::make_unique<channels::LocalMessenger>()),
      _focus(std::make_unique<FocusManager>()),
      _frames(std::make_unique<FrameScheduler>()),
      _lifecycle(std::make_unique<LifecycleTracker>()),
      _metrics(std::make_unique<WindowMetrics>()) {
  _navigator = std::make_unique<Navigator>(*_focus, _focus->rootScope());
  _keys = std::make_unique<KeyInput>(*_focus);
  _backHookId = _focus->addGlobalKeyHandler([this](const KeyEvent& e) { return _navigator->handleGlobalKey(e); });
}

UiEngine::~UiEngine() {
  _focus->removeGlobalKeyHandler(_backHookId);
  _lifecycle->attach(nullptr);
  _metrics->attach(nullptr);
  _frames->attach(nullptr);
  releaseView();
  // Services parented to the engine reach its focus, navigator and lifecycle while they go, so
  // they go before those do (QObject would delete them only after our members are gone).
  while (!children().isEmpty()) delete children().constFirst();
  _navigator.reset();
}

void UiEngine::releaseView() {
  if (!_view) return;
  // The screens go first. The software renderer draws on this thread and frees the nodes and
  // textures of removed items only while it syncs a frame, so it draws one more frame without
  // them. A threaded (GPU) render loop must never be asked for a frame here: its window may
  // already be closed, and the render thread then faults on a swap chain that is gone. Hiding
  // the window stops that thread's rendering and releases its frame resources; destroying the
  // view then frees the scene graph on the render thread, in the order Qt expects.
  const bool software = _view->rendererInterface() &&
                        _view->rendererInterface()->graphicsApi() == QSGRendererInterface::Software;
  if (!software) _view->hide();
  if (_view->rootObject()) {
    _view->setSource(QUrl());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (software) {
      // Images the screens showed stay in Qt's image cache, and their textures with them, until
      // it is emptied; that frame frees them too.
      _view->releaseResources();
      (void)_view->grabWindow();
    }
  }
  _view.reset();
}

void UiEngine::releaseUnusedGraphics() {
  if (_view) _view->releaseResources();
  // A heap page goes back only once nothing in it is used: the pictures' and the dropped
  // catalogue's pages, left by threads that may not allocate again soon.
  QThreadPool::globalInstance()->start([] { platform::giveBackFreedMemory(); });
}

void UiEngine::prepareGraphics() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  } else if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND") && qEnvironmentVariableIsEmpty("QSG_RHI_BACKEND")) {
    // OpenGL everywhere (Windows would pick Direct3D 11): the video view draws with libmpv's
    // OpenGL renderer on the scene graph's render thread. Without OpenGL the software scene
    // graph draws, and the video view with it takes libmpv's software pictures. Asked once:
    // the render loop is chosen with the first window.
    static const bool openGl = [] {
      const QString failure = openGlFailure();
      if (failure.isEmpty()) return true;
      platform::logLine("UI",
                        failure + QStringLiteral(": the window draws with the software renderer and video with "
                                                 "libmpv's software pictures"),
                        platform::LogLevel::Warning);
      return false;
    }();
    QQuickWindow::setGraphicsApi(openGl ? QSGRendererInterface::OpenGL : QSGRendererInterface::Software);
  }
}

bool UiEngine::createView(const QSize& logicalSize) {
  prepareGraphics();
  _view = std::make_unique<QQuickView>();
  _view->create();
  if (!_view->handle()) {
    _view.reset();
    return false;
  }
  _view->setResizeMode(QQuickView::SizeRootObjectToView);
  _view->setColor(QColor::fromRgba(0xFF0B0812));
  _view->resize(logicalSize);
  _keys->watch(_view.get());
  _frames->attach(_view.get());
  _lifecycle->attach(_view.get());
  _metrics->attach(_view.get());
  if (journeyLogEnabled()) journey::watchWindow(*_view);
  return true;
}

QQmlEngine* UiEngine::qmlEngine() const { return _view ? _view->engine() : nullptr; }

bool UiEngine::loadRoot(const QUrl& url, QVariantMap initialProperties) {
  _errors.clear();
  if (!_view) {
    _errors << QStringLiteral("no view");
    return false;
  }
  initialProperties.insert(QStringLiteral("engine"), QVariant::fromValue(static_cast<QObject*>(this)));
  _view->setInitialProperties(initialProperties);
  _view->setSource(url);
  if (_view->status() != QQuickView::Ready || !_view->rootObject()) {
    for (const QQmlError& e : _view->errors()) _errors << e.toString();
    if (_errors.isEmpty()) _errors << QStringLiteral("root view did not load");
    return false;
  }
  return true;
}

}  // namespace ombrix::ui
