#pragma once
// Shared by the library tests: items, the loop pumped with the harness's fake clock, a gate a
// fake port can wait on, and the render of views at 1280×720 and 1920×1080, both directions.
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <memory>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/async_event.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/guarded_dialog_route.h"

namespace ombrix::libtest {

inline Channel item(const QString& name, const QString& type, const QString& url, const QString& id = {},
                    std::optional<QString> logo = std::nullopt, std::optional<QString> group = std::nullopt) {
  ChannelFields f;
  f.id = id.isEmpty() ? url : id;
  f.name = name;
  f.streamUrl = url;
  f.type = type;
  f.logoUrl = std::move(logo);
  f.groupTitle = std::move(group);
  return Channel(std::move(f));
}

template <class Pred>
bool pump(ui::ViewHarness& h, Pred pred, int rounds = 4000) {
  for (int i = 0; i < rounds && !pred(); ++i) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    h.advance(1);
    if (i % 16 == 15) QThread::usleep(200);
  }
  return pred();
}

// Runs posted events without moving the fake clock.
inline void settle(int rounds = 20) {
  for (int i = 0; i < rounds; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A port's answer that the test releases.
struct Gate {
  std::shared_ptr<AsyncEvent> event = std::make_shared<AsyncEvent>();
  platform::Task<void> wait() {
    auto e = event;
    co_await e->wait();
  }
  void open() { event->set(); }
};

inline kit::DialogHost dialogHostOf(ui::ViewHarness& h) {
  return kit::DialogHost{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()};
}

// Renders the views (bottom to top, each with its view model) at both sizes, left to right
// and mirrored; keeps the PNGs under OMBRIX_RENDER_OUT. Returns the QML errors.
inline QStringList& renderWarnings() {
  static QStringList warnings;
  return warnings;
}

inline QStringList renderViews(const QString& name, const QList<QPair<QUrl, QObject*>>& layers,
                               const QList<QSize>& sizes = {QSize(1280, 720), QSize(1920, 1080)}) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  // QML warnings (a type that failed to load, a bad binding) count as errors here.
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
  for (const QSize size : sizes) {
    for (int rtl = 0; rtl < 2; ++rtl) {
      ui::RenderHarness harness{size};
      const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/library/qml/ScreenHost.qml"));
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
    }
  }
  qInstallMessageHandler(previous);
  errors << renderWarnings();
  return errors;
}

}  // namespace ombrix::libtest
