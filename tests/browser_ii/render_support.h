#pragma once
// Renders a view of the browser's parts at a size, left to right and mirrored (the host is the
// browser tests' ScreenHost); the PNGs are kept under OMBRIX_RENDER_OUT. QML errors fail.
#include <QCoreApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "support/overlap_check.h"
#include "support/text_ink_check.h"
#include "ui/engine/render_harness.h"
#include "ui/images/cached_image_provider.h"

namespace ombrix::browser_ii {

inline void renderView(QObject* viewModel, const QUrl& view, QSize size, const QString& name,
                       const std::function<void(QQuickItem*, bool)>& check = {}) {
  const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT");
  QTemporaryDir tmp;
  for (int rtl = 0; rtl < 2; ++rtl) {
    ui::RenderHarness harness{size};
    harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                       new ui::CachedImageProvider);
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
    ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue(viewModel)}, {"view", view}, {"rtl", rtl == 1}}))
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
  }
}

// The route's state goes before its page (the page animates out after the route is gone): loads
// the view (with the item named `shown` on it, if given), lets `drop` delete the state, redraws
// twice; any QML warning fails.
inline QQuickItem* findNamed(QQuickItem* root, const QString& name);

inline void renderOutlivingState(QObject* viewModel, const QUrl& view, const std::function<void()>& drop,
                                 const QString& shown = {}) {
  ui::RenderHarness harness{QSize(1280, 720)};
  harness.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId),
                                     new ui::CachedImageProvider);
  const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
  ASSERT_TRUE(harness.load(host, {{"viewModel", QVariant::fromValue(viewModel)}, {"view", view}}))
      << harness.errors().join('\n').toStdString();
  harness.grab();
  ASSERT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
  if (!shown.isEmpty()) {
    ASSERT_NE(findNamed(harness.view()->rootObject(), shown), nullptr) << shown.toStdString();
  }
  drop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  harness.grab();
  harness.grab();
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
}

inline QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* hit = findNamed(child, name)) return hit;
  return nullptr;
}

// The children of every shown Column that are narrower than it and not centred in it, but stand
// away from its start edge (the left, or the right when mirrored): a bare child of a Column
// keeps to the left when the page is mirrored. Each as "objectName or class at x".
inline QStringList offStartEdge(QQuickItem* item, bool rtl) {
  QStringList faults;
  if (!item || !item->isVisible()) return faults;
  if (item->inherits("QQuickColumn")) {
    for (QQuickItem* child : item->childItems()) {
      // Spacers (a point wide) and children as wide as the column have no side.
      if (!child->isVisible() || child->width() < 2 || child->width() >= item->width() - 1) continue;
      const double left = child->x();
      const double right = item->width() - child->x() - child->width();
      if (std::abs(left - right) < 1.5) continue;  // centred
      if ((rtl ? right : left) > 1) {
        const QString name = child->objectName().isEmpty() ? QString::fromLatin1(child->metaObject()->className())
                                                            : child->objectName();
        faults << QStringLiteral("%1 at x %2 of %3").arg(name).arg(child->x()).arg(item->width());
      }
    }
  }
  for (QQuickItem* child : item->childItems()) faults << offStartEdge(child, rtl);
  return faults;
}

}  // namespace ombrix::browser_ii
