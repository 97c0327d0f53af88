#pragma once
// Shared by the text-entry and dialog tests of the kit: a headless harness with a real
// parental service on a throw-away preferences file, and a way to wait for a task.
#include "platform/preferences.h"
#include "services/storage/parental_service.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/guarded_dialog_route.h"
#include "../ui_kit/kit_test_support.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>

namespace ombrix::kit::testing {

// Runs posted events until the task is done (it waits on events, never on the wall clock).
template <class T>
bool settleTask(QCoro::Task<T>& task) {
  for (int i = 0; i < 200 && !task.isReady(); ++i) QCoreApplication::processEvents();
  return task.isReady();
}

// The value of a finished task.
template <class T>
T taskResult(QCoro::Task<T>& task) {
  return QCoro::waitFor(task);
}

class InputHarness {
public:
  InputHarness() {
    prefs = std::make_shared<platform::SqlitePreferences>(_dir.filePath("prefs.db"));
    service = std::make_unique<ParentalService>(prefs);
    service->init();
    h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  }

  DialogHost host() { return DialogHost{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()}; }
  QString top() { return h.navigator().currentRoute() ? h.navigator().currentRoute()->name() : QString(); }
  // Ends frames and runs posted events a few times.
  void pump() {
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      h.endFrame();
    }
    h.advance(0);
  }
  void setPin(const QString& pin) {
    QCoro::Task<void> set = service->setPin(pin);
    ASSERT_TRUE(settleTask(set));
  }

  KitScope scope;
  ui::ViewHarness h;
  QTemporaryDir _dir;
  std::shared_ptr<platform::SqlitePreferences> prefs;
  std::unique_ptr<ParentalService> service;
};

}  // namespace ombrix::kit::testing
