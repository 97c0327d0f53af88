/*
 * Hosts one root item in a QQuickView on the graphics backend that UiEngine picks, and gathers
 * engine warnings and load errors in one list. That list starts empty at each load and decides,
 * with the view's status, whether the load succeeded.
 */
#include "ui/engine/render_harness.h"

#include "ui/engine/ui_engine.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <QQuickView>

namespace ombrix::ui {

RenderHarness::RenderHarness(QSize size) {
  UiEngine::prepareGraphics();
  _view = std::make_unique<QQuickView>();
  _view->setResizeMode(QQuickView::SizeRootObjectToView);
  _view->setColor(QColor::fromRgba(0xFF0B0812));
  _view->resize(size);
  // Every warning of the view's engine, from loading on and for as long as it draws.
  QObject::connect(_view->engine(), &QQmlEngine::warnings, _view.get(), [this](const QList<QQmlError>& warnings) {
    for (const QQmlError& w : warnings) _errors << w.toString();
  });
}

RenderHarness::~RenderHarness() = default;

QQmlEngine* RenderHarness::engine() const { return _view->engine(); }

bool RenderHarness::load(const QUrl& url, const QVariantMap& initialProperties) {
  _errors.clear();
  // Set before setSource, which creates the root item: properties given later would miss its
  // creation, and a required one would fail the load.
  _view->setInitialProperties(initialProperties);
  _view->setSource(url);
  for (const QQmlError& e : _view->errors()) _errors << e.toString();
  // Warnings raised during setSource are in the list by now, so even a Ready view fails on one.
  return _view->status() == QQuickView::Ready && _view->rootObject() && _errors.isEmpty();
}

QImage RenderHarness::grab() {
  if (!_view->isVisible()) _view->show();
  QCoreApplication::processEvents();
  return _view->grabWindow();
}

bool RenderHarness::writePng(const QString& path) {
  const QImage image = grab();
  return !image.isNull() && image.save(path, "PNG");
}

}  // namespace ombrix::ui
