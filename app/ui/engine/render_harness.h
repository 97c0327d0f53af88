#pragma once
// Loads a QML view into an offscreen window and grabs it as an image: smoke tests that a
// view loads without errors, and a way to look at screens without a display.
#include <QImage>
#include <QSize>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>
#include <memory>

class QQuickView;
class QQmlEngine;

namespace ombrix::ui {

class RenderHarness {
public:
  explicit RenderHarness(QSize size = {1280, 720});
  ~RenderHarness();

  // Context objects are set as initial properties of the root item. False on an error or a
  // warning while loading.
  bool load(const QUrl& url, const QVariantMap& initialProperties = {});
  // The errors and warnings of the view's engine since the last load, those of later frames
  // (a binding or anchor loop that only a layout pass meets) included.
  QStringList errors() const { return _errors; }
  QQmlEngine* engine() const;
  QQuickView* view() const { return _view.get(); }

  // Renders one frame and returns it (null image on failure).
  QImage grab();
  bool writePng(const QString& path);

private:
  std::unique_ptr<QQuickView> _view;
  QStringList _errors;
};

}  // namespace ombrix::ui
