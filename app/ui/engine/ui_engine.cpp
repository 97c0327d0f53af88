#include "ui/engine/ui_engine.h"

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickView>
#include <QSGRendererInterface>

namespace ombrix::ui {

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
  if (_view && _view->rootObject()) {
    // The screens go first and one more frame is drawn without them: the software renderer
    // frees the nodes and textures of removed items only while it syncs a frame, and nothing
    // draws after the loop ended.
    _view->setSource(QUrl());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    (void)_view->grabWindow();
  }
  _view.reset();
  // Services parented to the engine reach its focus, navigator and lifecycle while they go, so
  // they go before those do (QObject would delete them only after our members are gone).
  while (!children().isEmpty()) delete children().constFirst();
  _navigator.reset();
}

void UiEngine::prepareGraphics() {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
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
