#pragma once
// Shared by the Xtream tests: running a client task to its end (firing fake-clock timers while
// the loop is idle), a fixture with private app directories, and small reply builders.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "platform/app_dirs.h"
#include "platform/async.h"
#include "platform/fake_clock.h"
#include "platform/json.h"
#include "services/backend/cache_service.h"
#include "services/catalog/load_failure.h"
#include "support/task_outcome.h"

namespace ombrix::xtest {

// A task's value or failure, filled in when it ends (see support/task_outcome.h).
template <class T>
using DriveState = testing::TaskOutcome<T>;

template <class T>
platform::Task<void> driveInto(platform::Task<T> task, std::shared_ptr<DriveState<T>> state) {
  return testing::captureInto(std::move(task), std::move(state));
}

// Spins the event loop until state is done. With a fake clock, due timers (retry waits, a
// later turn of the loop) fire whenever no event is waiting. The 5-minute guard only stops a
// hung test; nothing depends on it.
template <class T>
void spinUntilDone(const std::shared_ptr<DriveState<T>>& state, platform::FakeClock* clock, qint64 stepMs) {
  QElapsedTimer guard;
  guard.start();
  QEventLoop loop;
  QTimer wake;  // a real timer: the blocking wait below returns at least every 50 ms
  wake.start(50);
  while (!state->finished) {
    loop.processEvents(QEventLoop::AllEvents);
    if (state->finished) break;
    if (clock && clock->pendingTimers() > 0) {
      clock->advance(stepMs);
      continue;
    }
    loop.processEvents(QEventLoop::WaitForMoreEvents);
    if (guard.elapsed() > 300000) {
      ADD_FAILURE() << "task did not finish";
      return;
    }
  }
}

// Runs a task to its end and returns its value (rethrowing its failure).
template <class T>
T drive(platform::Task<T> task, platform::FakeClock* clock = nullptr, qint64 stepMs = 100) {
  auto state = std::make_shared<DriveState<T>>();
  platform::Task<void> runner = driveInto(std::move(task), state);
  spinUntilDone(state, clock, stepMs);
  if (state->exception) std::rethrow_exception(state->exception);
  if constexpr (!std::is_void_v<T>) {
    if (!state->value) throw std::runtime_error("task did not finish");
    return std::move(*state->value);
  }
}

// The failure of a task as its text ("" when it succeeded).
template <class T>
std::string failureOf(platform::Task<T> task, platform::FakeClock* clock = nullptr) {
  try {
    drive(std::move(task), clock);
  } catch (const std::exception& e) {
    return e.what();
  }
  return {};
}

// Private app directories and an empty response cache for every test.
class XtreamDirsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    platform::AppDirs::setRootForTests(root.path());
    CatalogLoadDiagnostics::clearLastCode();
    QCoro::waitFor(CacheService::instance().invalidateAll());
  }
  void TearDown() override {
    QCoro::waitFor(CacheService::instance().invalidateAll());
    platform::AppDirs::setRootForTests({});
  }
  QString tempDir() const { return platform::AppDirs::temporary(); }
  QString tempPath(const QString& name) const { return QDir(tempDir()).filePath(name); }
  static QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  static void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
  }
  // Files of the directory whose names start with prefix.
  static QStringList filesStartingWith(const QString& dir, const QString& prefix) {
    return QDir(dir).entryList({prefix + QStringLiteral("*")}, QDir::Files | QDir::Hidden);
  }

  QTemporaryDir root;
};

}  // namespace ombrix::xtest
