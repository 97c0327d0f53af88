#pragma once
// Shared by the screen tests: the loop pumped with a view harness's fake clock, the dialog
// host over a view harness, and the render of screen views at 1280×720 and 1920×1080, left to right and mirrored, as the root view shows them.
#include <QCoreApplication>
#include <QImage>
#include <QQuickView>
#include <QTemporaryDir>
#include <QThread>

#include "support/overlap_check.h"
#include "support/render_sweep.h"
#include "support/text_ink_check.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/guarded_dialog_route.h"

namespace ombrix::screen_render {

// Runs the loop together with the harness's fake clock until `pred` holds: replies from
// worker threads and servers arrive on the real loop, timers run on the fake clock
// (`stepMs` a round), and every `pauseEvery` rounds those threads get `pauseUs` to run.
template <class Pred>
bool pumpWithClock(ui::ViewHarness& h, Pred pred, int rounds, int stepMs, int pauseEvery, int pauseUs) {
  for (int i = 0; i < rounds && !pred(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    h.advance(stepMs);
    if (i % pauseEvery == pauseEvery - 1) QThread::usleep(pauseUs);
  }
  return pred();
}

inline kit::DialogHost dialogHostOf(ui::ViewHarness& h) {
  return kit::DialogHost{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()};
}

// Hosts screen views as the root view does (support/qml/ScreenHost.qml).
inline QUrl screenHostUrl() {
  return QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/support/qml/ScreenHost.qml"));
}

inline QStringList& renderWarnings() {
  static QStringList warnings;
  return warnings;
}

// Renders the views (bottom to top, each with its view model) at the sizes, left to right and
// mirrored; keeps the PNGs under OMBRIX_RENDER_OUT. Returns the QML errors, warnings included
// (a type that failed to load, a bad binding), and controls or texts drawn over each other.
inline QStringList renderViews(const QString& name, const QList<QPair<QUrl, QObject*>>& layers,
                               const QList<QSize>& sizes = {QSize(1280, 720), QSize(1920, 1080)}) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  renderWarnings().clear();
  const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
    if (type != QtDebugMsg && type != QtInfoMsg && (m.contains(QLatin1String("qrc:/")) || m.contains(QLatin1String(".qml"))))
      renderWarnings() << m;
  });
  QTemporaryDir tmp;
  QStringList errors;
  kit::SnackMessenger::instance().hide();
  QVariantList views, models;
  for (const auto& layer : layers) {
    views << layer.first;
    models << QVariant::fromValue<QObject*>(layer.second);
  }
  const QUrl host = screenHostUrl();
  for (const QSize size : sizes) {
    for (int rtl = 0; rtl < 2; ++rtl) {
      ui::RenderHarness harness{size};
      if (!harness.load(host, {{"views", views}, {"models", models}, {"rtl", rtl == 1}})) {
        errors << harness.errors();
        continue;
      }
      const QImage image = harness.grab();
      if (image.size() != size) errors << QStringLiteral("%1: no image").arg(name);
      const QString file = QStringLiteral("%1/%2_%3x%4%5.png")
                               .arg(out.isEmpty() ? tmp.path() : out, name)
                               .arg(size.width())
                               .arg(size.height())
                               .arg(rtl ? QStringLiteral("_rtl") : QString());
      image.save(file);
      errors << harness.errors();
      for (const QString& o : render_check::overlaps(harness.view()->rootObject()))
        errors << QStringLiteral("%1 %2x%3%4: over each other: %5")
                      .arg(name)
                      .arg(size.width())
                      .arg(size.height())
                      .arg(rtl ? QStringLiteral(" mirrored") : QString(), o);
      for (const QString& m : render_check::misplacedTexts(harness.view()->rootObject()))
        errors << QStringLiteral("%1 %2x%3%4: text off its control: %5")
                      .arg(name)
                      .arg(size.width())
                      .arg(size.height())
                      .arg(rtl ? QStringLiteral(" mirrored") : QString(), m);
    }
  }
  qInstallMessageHandler(previous);
  errors << renderWarnings();
  return errors;
}

// The routes of a navigator as the root view stacks them: each route's view with its view model
// (routes without a view, such as a bare home route, are left out).
inline QList<QPair<QUrl, QObject*>> shownLayers(ui::Navigator& navigator) {
  QList<QPair<QUrl, QObject*>> layers;
  for (QObject* o : navigator.routeObjects()) {
    auto* route = qobject_cast<ui::Route*>(o);
    if (route && route->view().isValid() && route->viewModel()) layers << qMakePair(route->view(), route->viewModel());
  }
  return layers;
}

// Draws the layers as the root view hosts them in a render sweep: at each size, in each direction
// (a view model in one language is drawn in its own), with every check of the sweep.
inline QStringList sweepLayers(const QString& name, const QList<QPair<QUrl, QObject*>>& layers,
                               const QList<QSize>& sizes, const QList<bool>& mirrored) {
  QVariantList views, models;
  for (const auto& layer : layers) {
    views << layer.first;
    models << QVariant::fromValue<QObject*>(layer.second);
  }
  kit::SnackMessenger::instance().hide();
  render_check::Sweep sweep;
  sweep.name = name;
  sweep.sizes = sizes;
  sweep.mirrored = mirrored;
  sweep.load = [&](ui::RenderHarness& harness, bool rtl) {
    return harness.load(screenHostUrl(), {{"views", views}, {"models", models}, {"rtl", rtl}});
  };
  return render_check::sweep(sweep);
}

}  // namespace ombrix::screen_render
