#pragma once
// Collects what goes wrong in the running application and passes it to the crash sink:
// errors (fatal and non-fatal), a fixed list of named events, custom keys from a fixed
// table, and breadcrumbs. Every text is scrubbed first; each kind has a per-run budget and
// spacing; records that arrive before the user's choice ("crash_reports_enabled_v1", absent
// means on) has been read wait in a queue of 10. No call throws or waits.
//
// One reporter per process (instance()), UI thread. The handlers are installed first thing
// at start-up; the sink starts 5 s after the first frame.
#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async.h"
#include "services/crash/crash_sink.h"

class QQmlEngine;

namespace ombrix {

namespace crash_keys {
inline constexpr auto kEnabledPref = "crash_reports_enabled_v1";
}

// An error as the reporter sees it: its runtime type name and its text form (none when
// producing it failed).
struct CrashError {
  QString typeName;
  std::optional<QString> text;

  static CrashError of(const std::exception& e);
  static CrashError of(std::exception_ptr e);
  static CrashError named(QString typeName, QString text) { return {std::move(typeName), std::move(text)}; }
};

class CrashReporter : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool enabled READ enabled NOTIFY enabledChanged)

public:
  static constexpr int kMaxErrors = 30;
  static constexpr qint64 kErrorSpacingMs = 2000;
  static constexpr qint64 kDedupeWindowMs = 60000;
  static constexpr int kMaxEvents = 20;
  static constexpr int kMaxBreadcrumbs = 400;
  static constexpr qint64 kBreadcrumbSpacingMs = 250;
  static constexpr int kMaxQueue = 10;
  static constexpr int kDedupeMapCap = 50;
  static constexpr int kSinkInitTimeoutMs = 15000;
  static constexpr int kStartDelayMs = 5000;

  using SinkFactory = std::function<std::unique_ptr<CrashSink>()>;

  explicit CrashReporter(SinkFactory factory, QObject* parent = nullptr);
  ~CrashReporter() override;

  // The process-wide reporter (its sink is a FileCrashSink).
  static CrashReporter& instance();

  // The hooks: Qt's message handler (critical messages as framework errors), std::terminate
  // and fatal signals (fatal, "uncaught"), the log-line scrubber, and the error port. Called
  // once at the very start, before the first frame.
  void installHandlers();
  // QML engine warnings as framework errors.
  void watchQmlEngine(QQmlEngine* engine);
  // The first frame was shown: 5 s later, the crash context and init().
  static void scheduleAfterFirstFrame();
  // init() ms from now (after `before`), unless the program's exit began meanwhile.
  void startAfter(int ms, std::function<void()> before = {});

  // Starts the reporter; every call after the first returns the same run's result.
  platform::Task<void> init();
  // Reads the preference and publishes it (the settings screen on opening).
  platform::Task<bool> loadSetting();
  // Stores and applies the user's choice; a choice the store refuses is not applied.
  platform::Task<void> setUserEnabled(bool on);

  bool enabled() const { return _enabled; }
  const std::optional<bool>& userEnabled() const { return _userEnabled; }
  bool sinkReady() const { return _sinkReady; }

  // True when the key and value are valid (changed or not).
  bool setKey(const QString& key, const QVariant& value);
  void breadcrumb(const QString& text);
  // One whitelisted named event with up to six numbers (in the given order).
  void nonFatal(const QString& name, const std::vector<std::pair<QString, double>>& numbers = {});
  void reportUncaught(const CrashError& error, const std::optional<QString>& stack = std::nullopt,
                      const QString& reason = QStringLiteral("uncaught"));
  // An error reported by the UI toolkit (Qt critical messages, QML warnings): non-fatal.
  void reportFrameworkError(const CrashError& error, const std::optional<QString>& stack = std::nullopt);

  // The error port of the main execution context: any thread may post a two-item message
  // (error text, stack text); it is reported on the UI loop as uncaught with reason "thread".
  static void postError(const QVariantList& message);

  // The key and value rules on their own.
  static bool validate(const QString& key, const QVariant& value);
  static bool isEventName(const QString& name);

  // Inspection for tests and the settings screen.
  int queuedCount() const { return int(_queue.size()); }
  int errorsAccepted() const { return _errors; }
  int eventsAccepted() const { return _events; }
  int breadcrumbsSent() const { return _breadcrumbs; }
  QVariant keyValue(const QString& key) const { return _keys.value(key); }

signals:
  void enabledChanged();

private:
  struct Record {
    QString text;
    QString stack;
    bool fatal = false;
    QString reason;
  };

  void record(const CrashError& error, const std::optional<QString>& stack, bool fatal, const QString& reason);
  bool seenRecently(QHash<QString, qint64>& map, const QString& key, qint64 now);
  void enqueue(Record record);
  void send(const Record& record);
  void flushQueue();
  void publishEnabled(bool on);
  void refreshFatalContext();
  platform::Task<void> runInit();
  platform::Task<void> startSink();
  void dropSink();

  SinkFactory _factory;
  std::unique_ptr<CrashSink> _sink;
  bool _initStarted = false;
  std::shared_ptr<struct CrashInitState> _init;
  bool _sinkInitialised = false;
  bool _sinkReady = false;
  std::optional<bool> _userEnabled;
  bool _enabled = true;
  QMap<QString, QVariant> _keys;
  QList<Record> _queue;
  QHash<QString, qint64> _seenErrors;
  QHash<QString, qint64> _seenEvents;
  std::optional<qint64> _lastErrorMs;
  std::optional<qint64> _lastBreadcrumbMs;
  QStringList _recentCrumbs;  // for fatal reports written by the handlers
  int _errors = 0;
  int _events = 0;
  int _breadcrumbs = 0;
};

}  // namespace ombrix
