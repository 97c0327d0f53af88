#pragma once
// Shared by the tests that drive the running program's window: waiting on the real event
// loop, and the root view loaded over the application services as the program loads it.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QQuickView>
#include <QThread>
#include <gtest/gtest.h>

#include <functional>

#include "l10n/localization_bridge.h"
#include "main/app_main.h"
#include "main/app_services.h"
#include "ui/engine/ui_engine.h"

namespace ombrix::test {

// Processes events until pred holds; the limit only bounds a failing test.
inline bool waitUntil(const std::function<bool()>& pred, int limitMs = 30000) {
  QElapsedTimer t;
  t.start();
  while (!pred()) {
    if (t.elapsed() > limitMs) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(2);
  }
  return true;
}

// Loads the root view with "app" and "l10n" from the services and shows the window; a
// failed load answers with the engine's errors.
inline ::testing::AssertionResult showAppRoot(ui::UiEngine& engine, AppServices& services) {
  if (!engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)),
                       {{"app", QVariant::fromValue<QObject*>(&services)},
                        {"l10n", QVariant::fromValue<QObject*>(&services.l10n())}})) {
    return ::testing::AssertionFailure() << engine.errors().join('\n').toStdString();
  }
  engine.view()->show();
  return ::testing::AssertionSuccess();
}

}  // namespace ombrix::test
