/*
 * Recomputes the bottom inset when the keyboard's rectangle or visibility or the window's height
 * changes, and signals it through setBottomInset.
 */
#include "ui/engine/window_metrics.h"

#include <QGuiApplication>
#include <QInputMethod>
#include <QRectF>
#include <QWindow>
#include <algorithm>

namespace ombrix::ui {

WindowMetrics::WindowMetrics(QObject* parent) : QObject(parent) {}

void WindowMetrics::attach(QWindow* window) {
  // Without this, attaching again would leave the previous window's signals connected and double
  // the input method's.
  for (const QMetaObject::Connection& c : _connections) disconnect(c);
  _connections.clear();
  _window = window;
  if (window) {
    if (QInputMethod* im = QGuiApplication::inputMethod()) {
      _connections << connect(im, &QInputMethod::keyboardRectangleChanged, this, &WindowMetrics::recompute);
      _connections << connect(im, &QInputMethod::visibleChanged, this, &WindowMetrics::recompute);
    }
    _connections << connect(window, &QWindow::heightChanged, this, &WindowMetrics::recompute);
  }
  // Runs for null too, which brings the inset back to 0.
  recompute();
}

double WindowMetrics::insetFor(double windowHeight, const QRectF& keyboard, bool keyboardVisible) {
  if (!keyboardVisible || keyboard.isEmpty() || windowHeight <= 0) return 0;
  // In a window 720 high, a keyboard top at 500 gives 220, one at 800 gives 0.
  return std::clamp(windowHeight - keyboard.top(), 0.0, windowHeight);
}

void WindowMetrics::recompute() {
  double inset = 0;
  const QInputMethod* im = QGuiApplication::inputMethod();
  if (_window && im) inset = insetFor(_window->height(), im->keyboardRectangle(), im->isVisible());
  setBottomInset(inset);
}

void WindowMetrics::setBottomInset(double inset) {
  inset = std::max(0.0, inset);
  // The tolerance of qFuzzyCompare is relative and vanishes at 0; adding 1 keeps it usable there.
  if (qFuzzyCompare(inset + 1, _bottomInset + 1)) return;
  _bottomInset = inset;
  emit metricsChanged();
}

}  // namespace ombrix::ui
