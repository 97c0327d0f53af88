#pragma once
// A crash sink that records every call, optionally holding or failing its initialisation.
#include "platform/fake_clock.h"
#include "platform/preferences.h"
#include "platform/async_event.h"
#include "services/crash/crash_reporter.h"
#include "services/crash/crash_sink.h"

#include <QCoreApplication>
#include <QStringList>
#include <gtest/gtest.h>
#include <memory>

namespace ombrix::crashtest {

struct SinkLog {
  QStringList calls;  // "init", "collect:1", "error:<fatal>:<reason>:<text>", "log:<text>", "key:<k>=<v>", "delete"
  // Counts attempts, as it rises before the gate and the failure check, while "init" is logged
  // only on success. One attempt with no "init" entry means held or failed.
  int inits = 0;
  bool failInit = false;
  std::shared_ptr<AsyncEvent> initGate;  // set: initialize waits for it
  std::shared_ptr<AsyncEvent> errorGate;  // set: recordError waits for it (a report being written)

  // Counts by the start of the entry, so a longer prefix narrows the match: "error:" counts all
  // errors and "error:1" only the fatal ones.
  int count(const QString& prefix) const {
    int n = 0;
    for (const QString& c : calls) n += c.startsWith(prefix) ? 1 : 0;
    return n;
  }
  QStringList errors() const {
    QStringList out;
    for (const QString& c : calls) {
      if (c.startsWith(QLatin1String("error:"))) out << c;
    }
    return out;
  }
};

class RecordingSink final : public CrashSink {
public:
  explicit RecordingSink(std::shared_ptr<SinkLog> log) : _log(std::move(log)) {}

  platform::Task<void> initialize() override {
    // The local copy lives in the coroutine frame, so the log can still be used after the wait
    // even if the sink has been destroyed meanwhile.
    const std::shared_ptr<SinkLog> log = _log;
    ++log->inits;
    if (log->initGate) {
      // Holding the gate here keeps it alive while it is awaited, even if the test replaces the
      // one in the log.
      const std::shared_ptr<AsyncEvent> gate = log->initGate;
      co_await gate->wait();
    }
    if (log->failInit) throw std::runtime_error("init failed");
    log->calls << QStringLiteral("init");
  }
  platform::Task<void> setCollectionEnabled(bool enabled) override {
    _log->calls << QStringLiteral("collect:%1").arg(enabled);
    co_return;
  }
  platform::Task<void> recordError(QString text, QString stack, bool fatal, QString reason) override {
    const std::shared_ptr<SinkLog> log = _log;
    // The call is logged before the wait, so a test can see that a report has started while it is
    // still held. Reason and text are filled in together, so a "%3" inside the reason is not
    // replaced.
    log->calls << QStringLiteral("error:%1:%2:%3").arg(fatal).arg(reason, text);
    // Set before the wait, so that no member of the sink is touched after resuming.
    lastStack = stack;
    if (log->errorGate) {
      const std::shared_ptr<AsyncEvent> gate = log->errorGate;
      co_await gate->wait();
    }
  }
  platform::Task<void> log(QString text) override {
    _log->calls << QStringLiteral("log:") + text;
    co_return;
  }
  platform::Task<void> setKey(QString key, QVariant value) override {
    _log->calls << QStringLiteral("key:%1=%2").arg(key, value.toString());
    co_return;
  }
  platform::Task<void> deleteUnsentReports() override {
    _log->calls << QStringLiteral("delete");
    co_return;
  }
  QString lastStack;

private:
  std::shared_ptr<SinkLog> _log;
};

class ReporterTest : public ::testing::Test {
protected:
  void SetUp() override { platform::Preferences::setInstanceForTests(prefs); }
  void TearDown() override { platform::Preferences::setInstanceForTests(nullptr); }

  // The factory captures the shared log and not the fixture, and every sink it makes writes to
  // that same log.
  std::unique_ptr<CrashReporter> makeReporter() {
    auto log = sink;
    return std::make_unique<CrashReporter>([log] { return std::make_unique<RecordingSink>(log); });
  }
  // Lets queued resumptions run.
  static void drain() {
    // A resumed coroutine may queue another resumption, so one pass over the events may not be
    // enough.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::shared_ptr<SinkLog> sink = std::make_shared<SinkLog>();
  platform::FakeClock clock;
};

}  // namespace ombrix::crashtest
