#pragma once
// The window's bottom view inset: how much of the window's bottom the system's on-screen
// keyboard covers (0 on the desktop, where there is none). A text field that edits with the
// system keyboard watches it to learn when the user closed that keyboard.
#include <QObject>
#include <QPointer>
#include <QRectF>

class QWindow;

namespace ombrix::ui {

class WindowMetrics : public QObject {
  Q_OBJECT
  Q_PROPERTY(double bottomInset READ bottomInset NOTIFY metricsChanged)

public:
  explicit WindowMetrics(QObject* parent = nullptr);

  // Follows the input method's keyboard rectangle over this window (null: stop).
  void attach(QWindow* window);
  double bottomInset() const { return _bottomInset; }
  // Sets the inset directly: headless harnesses, and platform stand-ins that know it
  // another way. Notifies only on a change.
  void setBottomInset(double inset);

  // The part of a window of `windowHeight` that a keyboard rectangle (window coordinates;
  // empty when unknown) covers from the bottom.
  static double insetFor(double windowHeight, const QRectF& keyboard, bool keyboardVisible);

signals:
  void metricsChanged();

private:
  void recompute();

  QPointer<QWindow> _window;
  QList<QMetaObject::Connection> _connections;
  double _bottomInset = 0;
};

}  // namespace ombrix::ui
