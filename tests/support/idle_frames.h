#pragma once
// Whether a shown view rests: the animations still running for ever, and a wait for the
// window to go a while without drawing a frame.
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QTest>

namespace ombrix::testing {

inline void collectEndlessAnimations(QObject* object, QStringList& out) {
  for (QObject* child : object->children()) {
    if (qobject_cast<QQuickItem*>(child)) continue;  // visited through the item tree
    if (child->inherits("QQuickAbstractAnimation") && child->property("running").toBool() &&
        child->property("loops").toInt() < 0) {
      QObject* owner = child->parent();
      out << QStringLiteral("%1 in %2 (%3)")
                 .arg(QString::fromLatin1(child->metaObject()->className()),
                      QString::fromLatin1(owner ? owner->metaObject()->className() : "?"),
                      owner ? owner->objectName() : QString());
    }
    collectEndlessAnimations(child, out);
  }
}

// Animations with endless loops that run under `root` (items made by loaders and repeaters
// included).
inline QStringList endlessAnimations(QQuickItem* root) {
  QStringList out;
  if (!root) return out;
  collectEndlessAnimations(root, out);
  for (QQuickItem* child : root->childItems()) out << endlessAnimations(child);
  return out;
}

// True once the window has drawn no frame for quietMs in a row; false when it kept drawing
// until timeoutMs.
inline bool waitUntilQuiet(QQuickWindow* window, int quietMs, int timeoutMs) {
  QElapsedTimer sinceFrame;
  sinceFrame.start();
  const QMetaObject::Connection c =
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [&sinceFrame] { sinceFrame.restart(); },
                       Qt::DirectConnection);
  const bool quiet = QTest::qWaitFor([&] { return sinceFrame.elapsed() >= quietMs; }, timeoutMs);
  QObject::disconnect(c);
  return quiet;
}

// The frames the window draws over the next `ms`.
inline int framesDrawnWithin(QQuickWindow* window, int ms) {
  int frames = 0;
  const QMetaObject::Connection c =
      QObject::connect(window, &QQuickWindow::frameSwapped, window, [&frames] { ++frames; }, Qt::DirectConnection);
  QTest::qWait(ms);
  QObject::disconnect(c);
  return frames;
}

}  // namespace ombrix::testing
