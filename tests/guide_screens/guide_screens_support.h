#pragma once
// Shared by the guide and catch-up screen tests: the demo provider's live channels as the
// program loads them, waiting on the event loop with a hang guard, and the render helper.
#include "demo_catalog.h"
#include "models/playlist_data.h"
#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace ombrix::test {

inline constexpr int kScreenHangMs = 120000;

inline ChannelList demoLiveChannels(const demo::Catalog& catalog) {
  ChannelList out;
  const auto& cfg = catalog.config();
  for (const demo::Item& it : catalog.live) {
    if (it.radio) continue;
    QString group = QStringLiteral("Uncategorized");
    for (const demo::Category& c : catalog.liveCategories) {
      if (c.id == it.categoryId) group = QString::fromStdString(c.name);
    }
    ChannelFields f;
    f.id = QString::number(it.id);
    f.name = QString::fromStdString(it.name);
    f.streamUrl = QString::fromStdString(cfg.base + "/live/" + cfg.user + "/" + cfg.pass + "/" +
                                         std::to_string(it.id) + ".ts");
    f.tvgId = QString::fromStdString(it.tvgId);
    f.groupTitle = group;
    f.catchupDays = it.archiveDays;
    out.append(Channel(std::move(f)));
  }
  return out;
}

// Runs the loop (and the harness's fake timers, when given) until pred holds. The fake clock
// moves with real time, never ahead of it: real I/O (the demo server, curl's thread) runs on
// the real clock, and a fake clock that raced ahead under load fired the app's time limits
// (a 6 s stream check) before a slow but healthy reply arrived.
inline bool pumpUntil(const std::function<bool()>& pred, ui::ViewHarness* h = nullptr) {
  QElapsedTimer t;
  t.start();
  qint64 advanced = 0;
  while (!pred()) {
    const qint64 elapsed = t.elapsed();
    if (elapsed > kScreenHangMs) return false;
    if (h) {
      if (elapsed > advanced) {
        h->advance(elapsed - advanced);
        advanced = elapsed;
      }
      h->endFrame();
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// The drawn item of that objectName under root (made by a loader or a repeater too), or null.
inline QQuickItem* findDrawn(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findDrawn(child, name)) return found;
  return nullptr;
}

// Renders a view at a size, left to right and mirrored, keeps the PNGs under
// OMBRIX_RENDER_OUT and returns the images. `uiLanguage` is the language the views format in
// (Qt.uiLanguage, as the root view sets it); none by default.
inline std::vector<QImage> renderBoth(QObject* viewModel, const QUrl& view, QSize size, const QString& name,
                                      const std::function<void(QQuickItem*, bool)>& check = {},
                                      const QString& uiLanguage = {}) {
  std::vector<QImage> images;
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  QTemporaryDir tmp;
  for (int rtl = 0; rtl < 2; ++rtl) {
    ui::RenderHarness harness{size};
    if (!uiLanguage.isEmpty()) harness.engine()->setUiLanguage(uiLanguage);
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/guide_screens/qml/ScreenHost.qml"));
    EXPECT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue(viewModel)}, {"view", view}, {"rtl", rtl == 1}}))
        << harness.errors().join('\n').toStdString();
    harness.grab();
    const QImage image = harness.grab();
    EXPECT_EQ(image.size(), size);
    image.save((out.isEmpty() ? tmp.path() : out) +
               QStringLiteral("/%1_%2x%3%4.png").arg(name).arg(size.width()).arg(size.height()).arg(rtl ? "_rtl" : ""));
    if (check) check(harness.view()->rootObject(), rtl == 1);
    const QStringList over = render_check::overlaps(harness.view()->rootObject());
    EXPECT_TRUE(over.isEmpty()) << (rtl ? "mirrored: " : "") << over.join(QStringLiteral("; ")).toStdString();
    const QStringList off = render_check::misplacedTexts(harness.view()->rootObject());
    EXPECT_TRUE(off.isEmpty()) << (rtl ? "mirrored: " : "") << off.join(QStringLiteral("; ")).toStdString();
    EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
    images.push_back(image);
  }
  return images;
}

}  // namespace ombrix::test
