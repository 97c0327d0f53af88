#pragma once
// Small helpers shared by the platform tests.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <functional>

namespace ombrix::test {

// Processes events until pred() holds; returns pred(). The limit only ends a hang (a busy
// machine under the sanitizers can take seconds for what is instant elsewhere).
inline bool waitUntil(const std::function<bool()>& pred, int timeoutMs = 120000) {
  QElapsedTimer t;
  t.start();
  while (!pred() && t.elapsed() < timeoutMs) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
  return pred();
}

// Processes events for ms (to show that nothing more arrives).
inline void pumpFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    QThread::msleep(1);
  }
}

}  // namespace ombrix::test
