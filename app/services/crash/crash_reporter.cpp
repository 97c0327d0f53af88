/*
 * Gathers errors, named events, breadcrumbs and keys, limits and scrubs or validates them, and
 * hands them to a sink. installHandlers hooks the process-wide sources, while init reads the
 * user's stored choice and starts the sink. Before that choice is known, records wait in _queue;
 * afterwards they are sent if _sinkReady is true and dropped if not. Keys are kept in _keys
 * throughout and passed on when the sink starts. Keys and recent breadcrumbs are also copied to
 * FatalHandlers, so a report written during a crash needs nothing from this object.
 */
#include "services/crash/crash_reporter.h"

#include "platform/clock.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "platform/startup_tasks.h"
#include "platform/timer.h"
#include "platform/async_event.h"
#include "services/crash/crash_context.h"
#include "services/crash/crash_scrubber.h"
#include "services/crash/fatal_handlers.h"
#include "services/crash/file_crash_sink.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QQmlEngine>
#include <QQmlError>
#include <QRegularExpression>
#include <QThread>
#include <cmath>
#include <cstdio>

namespace ombrix {

struct CrashInitState {
  AsyncEvent done;
};

namespace {

// Breadcrumbs kept for the fatal context; beyond this number the oldest goes first.
constexpr int kFatalContextCrumbs = 16;

// The reporter the process-wide hooks report to (the one that installed them).
QPointer<CrashReporter>& hookReporter() {
  static QPointer<CrashReporter> reporter;
  return reporter;
}

QtMessageHandler g_previousMessageHandler = nullptr;
// One flag per thread: a message logged by the handler itself is recognised, while other threads
// can still report theirs.
thread_local bool t_inMessageHandler = false;

const QStringList& eventNames() {
  static const QStringList names{QStringLiteral("player_fallback"), QStringLiteral("codec_failure"),
                                 QStringLiteral("auth_failure"),    QStringLiteral("sync_paused"),
                                 QStringLiteral("catalog_load_failure"), QStringLiteral("connection_check_bad")};
  return names;
}

// One to four number groups and an optional short suffix: "1.12.3+45" passes, "1.2.3.4.5" does
// not.
const QRegularExpression& versionRe() {
  static const QRegularExpression re(QStringLiteral(R"(^\d{1,3}(?:\.\d{1,3}){0,3}(?:[+\-][A-Za-z0-9.]{1,12})?$)"));
  return re;
}
const QRegularExpression& localeRe() {
  static const QRegularExpression re(QStringLiteral(R"(^[a-z]{2,3}(?:[_\-][A-Za-z0-9]{2,8})?$)"));
  return re;
}
// Accepts "/" alone or a plain name of up to 40 characters. A route with parameters, such as
// "/movie/12", is refused, so its contents cannot reach a report.
const QRegularExpression& screenRe() {
  static const QRegularExpression re(QStringLiteral(R"(^(?:/|[A-Za-z][A-Za-z0-9_]{0,39})$)"));
  return re;
}
// Relies on the anchors inside the patterns; match() by itself would accept a hit within a longer
// text.
bool matchesWhole(const QRegularExpression& re, const QString& text) { return re.match(text).hasMatch(); }

bool isTextValue(const QVariant& v) { return v.typeId() == QMetaType::QString; }
bool isBoolValue(const QVariant& v) { return v.typeId() == QMetaType::Bool; }
// Takes only true integer types. A bool, a double or a numeric string gives no value, so true is
// not accepted as a playlist_count of 1.
std::optional<qint64> keyIntValue(const QVariant& v) {
  switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
      return v.toLongLong();
    default:
      return std::nullopt;
  }
}

bool inSet(const QVariant& v, std::initializer_list<const char*> allowed) {
  if (!isTextValue(v)) return false;
  const QString s = v.toString();
  for (const char* a : allowed) {
    if (s == QLatin1String(a)) return true;
  }
  return false;
}

bool intInRange(const QVariant& v, qint64 lo, qint64 hi) {
  const auto n = keyIntValue(v);
  return n && *n >= lo && *n <= hi;
}

// Whole numbers are written without decimals, others with two: 3.0 gives "3" and 2.456 gives
// "2.46". Below 9.0e15 a double still holds whole numbers exactly, and the cast to qint64 cannot
// overflow.
QString eventNumber(double v) {
  if (v == std::trunc(v) && std::fabs(v) < 9.0e15) return QString::number(qint64(v));
  return QString::number(v, 'f', 2);
}

// Starts a sink call and swallows its failure, immediate or later. Nobody holds this task
// (a sink call may wait for a worker that writes the report file): the exit drain waits for
// its frame.
platform::Task<void> swallowTask(platform::Task<void> task) {
  const StartupTaskToken token;
  try {
    co_await task;
  } catch (...) {
  }
}

template <class Call>
void safeCall(Call&& call) {
  // Catches a throw while the call creates its task; swallowTask deals with failures inside the
  // task.
  try {
    swallowTask(call());
  } catch (...) {
  }
}

// Nobody holds the start either (the first frame's timer begins it): a quit while the sink
// still starts waits for it in the exit drain.
platform::Task<void> driveInit(std::shared_ptr<CrashInitState> state, platform::Task<void> run) {
  const StartupTaskToken token;
  try {
    co_await run;
  } catch (...) {
  }
  // Set after a failure as well, otherwise callers waiting in init would never resume.
  state->done.set();
}

// Shared by withTimeout, runToState and the timer, because the last two can outlive the wait.
// Whichever of task and timer comes first sets its own flag, and the other then leaves the state
// alone.
struct TimeoutState {
  AsyncEvent done;
  bool finished = false;
  bool timedOut = false;
  std::exception_ptr error;
};

platform::Task<void> runToState(platform::Task<void> task, std::shared_ptr<TimeoutState> state) {
  try {
    co_await task;
  } catch (...) {
    // Kept for withTimeout to rethrow, since nobody awaits this coroutine.
    state->error = std::current_exception();
  }
  // The time limit does not cancel the task. A task that ends late arrives here and its outcome is
  // dropped.
  if (state->timedOut) co_return;
  state->finished = true;
  state->done.set();
}

// Waits for the task at most ms; throws on its failure or on the time limit.
platform::Task<void> withTimeout(platform::Task<void> task, int ms) {
  auto state = std::make_shared<TimeoutState>();
  // The timer is not stopped when the task ends in time; it still fires and then finds finished
  // set.
  platform::Timer::singleShot(ms, nullptr, [state] {
    if (state->finished) return;
    state->timedOut = true;
    state->done.set();
  });
  runToState(std::move(task), state);
  co_await state->done.wait();
  if (state->timedOut) throw std::runtime_error("crash sink initialisation timed out");
  if (state->error) std::rethrow_exception(state->error);
}

// Empties the directory that installHandlers gives to the fatal handlers, for when there is no
// started sink to do it. Subdirectories are left alone.
void removePendingFatalReports() {
  QDir pending(FileCrashSink::defaultDir() + QStringLiteral("/pending"));
  for (const QString& name : pending.entryList(QDir::Files)) QFile::remove(pending.filePath(name));
}

// Runs on whichever thread logs. A fatal message is written to disk at once, a critical one goes
// to the reporter as a non-fatal error, and other types are only scrubbed and passed on.
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // A message raised while this handler works would start it again, so it goes straight to the
  // previous handler.
  if (t_inMessageHandler) {
    if (g_previousMessageHandler) g_previousMessageHandler(type, context, message);
    return;
  }
  t_inMessageHandler = true;
  const QString clean = scrubLogLine(message);
  try {
    if (type == QtFatalMsg) {
      // The process aborts right after this handler: write the report now.
      const QByteArray text = (QStringLiteral("QtFatal: ") + scrubText(message)).toUtf8();
      const QByteArray stack = scrubStackText(currentStackText(2)).toUtf8();
      FatalHandlers::writeReport(text.constData(), stack.constData(), "qt");
    } else if (type == QtCriticalMsg) {
      // Taken here because the queued call below runs on another thread, whose stack would say
      // nothing about the origin.
      const QString stack = currentStackText(2);
      if (QPointer<CrashReporter> reporter = hookReporter()) {
        if (QThread::currentThread() == reporter->thread()) {
          reporter->reportFrameworkError(CrashError::named(QStringLiteral("QtCritical"), message), stack);
        } else {
          // The reporter's counters and maps have no lock, so they are touched on its own thread
          // only.
          QMetaObject::invokeMethod(
              reporter.data(),
              [reporter, message, stack] {
                if (reporter) reporter->reportFrameworkError(CrashError::named(QStringLiteral("QtCritical"), message), stack);
              },
              Qt::QueuedConnection);
        }
      }
    }
  } catch (...) {
  }
  if (g_previousMessageHandler) {
    g_previousMessageHandler(type, context, clean);
  } else {
    const QByteArray line = qFormatLogMessage(type, context, clean).toLocal8Bit();
    std::fprintf(stderr, "%s\n", line.constData());
  }
  t_inMessageHandler = false;
}

}  // namespace

CrashError CrashError::of(const std::exception& e) {
  CrashError out;
  out.typeName = runtimeTypeName(e);
  try {
    out.text = QString::fromUtf8(e.what());
  } catch (...) {
    // An absent text differs from an empty one: record writes "<unprintable>" for the first and
    // the type name alone for the second.
    out.text.reset();
  }
  return out;
}

// Handles what the typed overload cannot: a null pointer becomes "Error" with empty text, and a
// thrown value not derived from std::exception becomes "UnknownException" without text.
CrashError CrashError::of(std::exception_ptr e) {
  if (!e) return named(QStringLiteral("Error"), QString());
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return of(ex);
  } catch (...) {
    return CrashError{QStringLiteral("UnknownException"), std::nullopt};
  }
}

CrashReporter::CrashReporter(SinkFactory factory, QObject* parent) : QObject(parent), _factory(std::move(factory)) {}

CrashReporter::~CrashReporter() = default;

CrashReporter& CrashReporter::instance() {
  // Never deleted, so errors raised while the process shuts down still find a live object.
  static CrashReporter* reporter = new CrashReporter([] { return std::make_unique<FileCrashSink>(); });
  return *reporter;
}

void CrashReporter::installHandlers() {
  try {
    hookReporter() = this;
    // Reports wait for the user's choice; a choice of off already made means no report at all.
    std::optional<bool> stored;
    try {
      stored = platform::Preferences::instance().getBool(QString::fromLatin1(crash_keys::kEnabledPref));
    } catch (...) {
    }
    // Set before install, so that the handlers do not start out writing against a stored "off".
    // With no stored choice, writing is on.
    FatalHandlers::setWriting(stored.value_or(true));
    FatalHandlers::install(FileCrashSink::defaultDir() + QStringLiteral("/pending"));
    // Must follow install and the hookReporter assignment, because refreshFatalContext returns
    // early without them.
    refreshFatalContext();
    // Ours goes back in front of whatever handler took its place since; the one it passes
    // messages on to is the one it replaces, never itself.
    const QtMessageHandler previous = qInstallMessageHandler(&onQtMessage);
    if (previous != &onQtMessage) g_previousMessageHandler = previous;
    // Every log line passes the scrubber.
    platform::setLogFilter(&scrubLogLine);
  } catch (...) {
  }
}

void CrashReporter::watchQmlEngine(QQmlEngine* engine) {
  if (!engine) return;
  connect(engine, &QQmlEngine::warnings, this, [this](const QList<QQmlError>& warnings) {
    for (const QQmlError& w : warnings) reportFrameworkError(CrashError::named(QStringLiteral("QmlError"), w.toString()));
  });
}

// The keys are attached just before init runs, so they are already in _keys when the sink becomes
// ready and flushQueue passes them on.
void CrashReporter::scheduleAfterFirstFrame() {
  instance().startAfter(kStartDelayMs, [] {
    try {
      CrashContext::attach();
    } catch (...) {
    }
  });
}

void CrashReporter::startAfter(int ms, std::function<void()> before) {
  platform::Timer::singleShot(ms, this, [this, before = std::move(before)] {
    // The reporter outlives the engine: a close during the delay ends the run before the
    // start, and nothing would be left to report.
    if (exitBegun()) return;
    if (before) before();
    init();
  });
}

// The first call starts the run and later calls wait for the same event, so the sink is not
// started twice. It returns normally even if the start failed; _sinkReady tells the outcome.
platform::Task<void> CrashReporter::init() {
  if (!_init) {
    // Assigned before the run starts, so a call to init made during the run finds it and waits.
    _init = std::make_shared<CrashInitState>();
    _initStarted = true;
    driveInit(_init, runInit());
  }
  // The local copy keeps the event alive for as long as this caller waits.
  const std::shared_ptr<CrashInitState> state = _init;
  co_await state->done.wait();
}

platform::Task<void> CrashReporter::runInit() {
  try {
    const auto stored = platform::Preferences::instance().getBool(QString::fromLatin1(crash_keys::kEnabledPref));
    // No stored choice counts as on.
    const bool on = stored.value_or(true);
    _userEnabled = on;
    publishEnabled(on);
    if (on) {
      co_await startSink();
    } else {
      // With the choice off, errors collected before it was read and fatal reports left in the
      // pending directory are discarded.
      _queue.clear();
      removePendingFatalReports();
    }
  } catch (...) {
    _sinkReady = false;
    _queue.clear();
  }
}

// Can run again when the user turns reporting back on: the sink and _sinkInitialised are kept, so
// initialize is not repeated after a success. Any failure, including the time limit, leaves the
// sink not ready and the queue empty.
platform::Task<void> CrashReporter::startSink() {
  try {
    if (!_sink && _factory) _sink = _factory();
    if (!_sink) throw std::runtime_error("no crash sink");
    if (!_sinkInitialised) {
      co_await withTimeout(_sink->initialize(), kSinkInitTimeoutMs);
      _sinkInitialised = true;
    }
    co_await _sink->setCollectionEnabled(true);
    _sinkReady = true;
    flushQueue();
  } catch (...) {
    _sinkReady = false;
    _queue.clear();
  }
}

platform::Task<bool> CrashReporter::loadSetting() {
  try {
    const auto stored = platform::Preferences::instance().getBool(QString::fromLatin1(crash_keys::kEnabledPref));
    // A choice already held in memory is not overwritten by the stored one.
    if (stored && !_userEnabled) _userEnabled = stored;
    const bool effective = stored ? *stored : _userEnabled.value_or(true);
    publishEnabled(_userEnabled ? *_userEnabled : effective);
    co_return effective;
  } catch (...) {
    co_return _userEnabled.value_or(true);
  }
}

platform::Task<void> CrashReporter::setUserEnabled(bool on) {
  try {
    // A choice the store refuses (a full disk; the store tells the user): "on" is not taken,
    // so the switch stays as stored; "off" still holds for this run, so nothing is collected
    // against the user's word.
    bool stored = false;
    try {
      stored = platform::Preferences::instance().setBool(QString::fromLatin1(crash_keys::kEnabledPref), on);
    } catch (...) {
    }
    if (!stored && on) co_return;
    _userEnabled = on;
    publishEnabled(on);
    if (on) {
      // Before init has started there is nothing to do but keep the choice; init starts the sink
      // later.
      if (_initStarted) {
        co_await init();
        // An earlier init may have found the choice off or failed, and it does not run a second
        // time, so the sink is started here.
        if (!_sinkReady) co_await startSink();
      }
      co_return;
    }
    // Cleared before the first wait, so records arriving while the sink is being turned off are
    // not sent.
    _sinkReady = false;
    _queue.clear();
    if (_sink && _sinkInitialised) {
      // Two separate blocks, so that a failure to switch collection off does not prevent the
      // deletion of unsent reports.
      try {
        co_await _sink->setCollectionEnabled(false);
      } catch (...) {
      }
      try {
        co_await _sink->deleteUnsentReports();
      } catch (...) {
      }
    } else {
      removePendingFatalReports();
    }
  } catch (...) {
  }
}

void CrashReporter::publishEnabled(bool on) {
  // Comes before the early return, so the fatal handlers get the value even when _enabled already
  // holds it.
  FatalHandlers::setWriting(on);
  if (_enabled == on) return;
  _enabled = on;
  emit enabledChanged();
}

bool CrashReporter::isEventName(const QString& name) { return eventNames().contains(name); }

// An allow-list: an unknown key, a wrong type or a value out of range is refused, which keeps free
// text out of the keys. A new key must be added here before setKey accepts it.
bool CrashReporter::validate(const QString& key, const QVariant& value) {
  if (key == QLatin1String("device_tier")) return inSet(value, {"low", "mid", "high"});
  if (key == QLatin1String("engine")) return inSet(value, {"compat", "fast"});
  if (key == QLatin1String("playlist_type")) return inSet(value, {"xtream", "m3u"});
  if (key == QLatin1String("is_emulator") || key == QLatin1String("is_tv") || key == QLatin1String("sync_paused") ||
      key == QLatin1String("cloudsync_paired") || key == QLatin1String("fallback_used")) {
    return isBoolValue(value);
  }
  if (key == QLatin1String("build_number")) return intInRange(value, 0, 99'999'999);
  if (key == QLatin1String("playlist_count")) return intInRange(value, 0, 99);
  if (key == QLatin1String("app_version")) {
    return isTextValue(value) && matchesWhole(versionRe(), value.toString());
  }
  if (key == QLatin1String("locale")) {
    return isTextValue(value) && matchesWhole(localeRe(), value.toString());
  }
  if (key == QLatin1String("screen")) {
    return isTextValue(value) && matchesWhole(screenRe(), value.toString());
  }
  return false;
}

// True means the value is accepted, even if it was unchanged or the sink is not ready yet; false
// means it was refused or storing it failed.
bool CrashReporter::setKey(const QString& key, const QVariant& value) {
  try {
    if (!validate(key, value)) return false;
    const auto it = _keys.constFind(key);
    // QVariant compares numbers across types, so an int 5 equals a qint64 5; the type test makes
    // such a change count as new.
    if (it != _keys.cend() && *it == value && it->typeId() == value.typeId()) return true;
    _keys.insert(key, value);
    refreshFatalContext();
    if (_sinkReady && _sink) safeCall([&] { return _sink->setKey(key, value); });
    return true;
  } catch (...) {
    return false;
  }
}

void CrashReporter::breadcrumb(const QString& text) {
  try {
    // Breadcrumbs are not queued: those that come before the sink is ready are lost.
    if (!_sinkReady || !_sink || _breadcrumbs >= kMaxBreadcrumbs) return;
    const qint64 now = platform::Clock::monotonicMs();
    if (_lastBreadcrumbMs && now - *_lastBreadcrumbMs < kBreadcrumbSpacingMs) return;
    const QString line = scrubBreadcrumb(text);
    // A text that scrubs to nothing returns before the time and the count are updated, so it does
    // not hold back the next one.
    if (line.isEmpty()) return;
    _lastBreadcrumbMs = now;
    ++_breadcrumbs;
    _recentCrumbs.push_back(line);
    while (_recentCrumbs.size() > kFatalContextCrumbs) _recentCrumbs.pop_front();
    refreshFatalContext();
    safeCall([&] { return _sink->log(line); });
  } catch (...) {
  }
}

// Records a known event with a few numbers. With tries 3 and secs 1.5, "sync_paused" becomes
// "sync_paused tries=3 secs=1.50".
void CrashReporter::nonFatal(const QString& name, const std::vector<std::pair<QString, double>>& numbers) {
  try {
    // Only a known "off" stops here; while the choice is still unread the event goes on and may be
    // queued.
    if (_userEnabled && !*_userEnabled) return;
    if (!isEventName(name) || _events >= kMaxEvents) return;
    const qint64 now = platform::Clock::monotonicMs();
    // Comes after the name and limit tests because it also marks the name as seen.
    if (seenRecently(_seenEvents, name, now)) return;
    ++_events;
    static const QRegularExpression numKey(QStringLiteral("^[a-z][a-z0-9_]{0,11}$"));
    QString text = name;
    int pairs = 0;
    for (const auto& [key, value] : numbers) {
      // Counts accepted pairs only; one with a bad key or a NaN or infinite value is skipped
      // without using up a place.
      if (pairs >= 6) break;
      if (!numKey.match(key).hasMatch() || !std::isfinite(value)) continue;
      text += QLatin1Char(' ') + key + QLatin1Char('=') + eventNumber(value);
      ++pairs;
    }
    Record r;
    r.text = QStringLiteral("TovraEvent: ") + text;
    r.fatal = false;
    r.reason = QStringLiteral("event");
    // An event has no real stack, so a single frame is built from its name. Events of the same
    // name thus carry the same stack.
    r.stack = QStringLiteral("#0      %1 (app/services/crash/%1.cpp:1:1)").arg(name);
    enqueue(std::move(r));
  } catch (...) {
  }
}

void CrashReporter::reportUncaught(const CrashError& error, const std::optional<QString>& stack, const QString& reason) {
  record(error, stack, true, reason);
}

void CrashReporter::reportFrameworkError(const CrashError& error, const std::optional<QString>& stack) {
  record(error, stack, false, QStringLiteral("qt"));
}

// Expects a list of exactly two values, the error and its stack text, and ignores other sizes. The
// work is queued to the reporter's thread, so the caller does not wait for it.
void CrashReporter::postError(const QVariantList& message) {
  QPointer<CrashReporter> reporter = hookReporter();
  // Without installed hooks the shared instance takes the error.
  if (!reporter) reporter = &instance();
  QMetaObject::invokeMethod(
      reporter.data(),
      [reporter, message] {
        if (!reporter || message.size() != 2) return;
        const QVariant& first = message.at(0);
        const QString text = first.isNull() ? QStringLiteral("Unknown error in a worker thread") : first.toString();
        reporter->reportUncaught(CrashError::named(QStringLiteral("ThreadError"), text), message.at(1).toString(),
                                 QStringLiteral("thread"));
      },
      Qt::QueuedConnection);
}

// Returns true for a repeat within the window and otherwise stores the time. A repeat does not
// renew that time, so a steadily recurring error gets through again once the window has passed.
bool CrashReporter::seenRecently(QHash<QString, qint64>& map, const QString& key, qint64 now) {
  const auto it = map.constFind(key);
  if (it != map.cend() && now - *it < kDedupeWindowMs) return true;
  // Clearing the whole map bounds its size, at the cost that a recently seen key may pass once
  // more.
  if (map.size() >= kDedupeMapCap) map.clear();
  map.insert(key, now);
  return false;
}

// The shared path for errors. The limits are tested before any scrubbing, so a flood of errors
// stays cheap.
void CrashReporter::record(const CrashError& error, const std::optional<QString>& stack, bool fatal, const QString& reason) {
  try {
    if (_userEnabled && !*_userEnabled) return;
    if (_errors >= kMaxErrors) return;
    const qint64 now = platform::Clock::monotonicMs();
    if (_lastErrorMs && now - *_lastErrorMs < kErrorSpacingMs) return;
    // Only the first 80 characters count, so messages that differ later are treated as the same
    // error. The unscrubbed key stays in memory and is not sent.
    const QString key = error.typeName + QLatin1Char(':') + (error.text ? error.text->left(80) : QStringLiteral("?"));
    // After the spacing test, so an error dropped for coming too soon is not marked as seen.
    if (seenRecently(_seenErrors, key, now)) return;
    ++_errors;
    _lastErrorMs = now;
    const QString message = error.text ? scrubText(*error.text, 300) : QStringLiteral("<unprintable>");
    Record r;
    r.text = scrubTypeName(error.typeName) + (message.isEmpty() ? QString() : QStringLiteral(": ") + message);
    r.stack = scrubStackText(stack ? *stack : currentStackText(2));
    r.fatal = fatal;
    r.reason = reason;
    enqueue(std::move(r));
  } catch (...) {
  }
}

void CrashReporter::enqueue(Record record) {
  if (_sinkReady && _sink) {
    send(record);
    return;
  }
  if (_userEnabled) return;  // the choice was read: not ready means nothing is collected
  // A full queue drops the new record and keeps the earliest ones.
  if (_queue.size() < kMaxQueue) _queue.push_back(std::move(record));
}

void CrashReporter::send(const Record& record) {
  safeCall([&] { return _sink->recordError(record.text, record.stack, record.fatal, record.reason); });
}

// Sends the keys before the waiting records, so the sink is given the context first.
void CrashReporter::flushQueue() {
  if (!_sink) return;
  for (auto it = _keys.cbegin(); it != _keys.cend(); ++it) {
    const QString key = it.key();
    const QVariant value = it.value();
    safeCall([&] { return _sink->setKey(key, value); });
  }
  // Emptied before sending, so a record cannot be sent twice if the queue is used meanwhile.
  const QList<Record> queued = std::exchange(_queue, {});
  for (const Record& r : queued) send(r);
}

// Prepares the context as finished JSON after each change, because a crash handler cannot safely
// build it at the time of the crash. It holds, for example,
// {"keys":{"playlist_count":2},"log":[]}.
void CrashReporter::refreshFatalContext() {
  // The fatal context is shared by the process, so a reporter that does not own the hooks must not
  // overwrite it.
  if (!FatalHandlers::installed() || hookReporter() != this) return;
  platform::OJson ctx = platform::OJson::object();
  platform::OJson keys = platform::OJson::object();
  for (auto it = _keys.cbegin(); it != _keys.cend(); ++it) {
    const QVariant& v = it.value();
    // Booleans and integers keep their JSON type; other values are written as text.
    if (v.typeId() == QMetaType::Bool) keys[it.key().toStdString()] = v.toBool();
    else if (auto n = keyIntValue(v)) keys[it.key().toStdString()] = *n;
    else keys[it.key().toStdString()] = v.toString().toStdString();
  }
  ctx["keys"] = std::move(keys);
  platform::OJson log = platform::OJson::array();
  for (const QString& line : _recentCrumbs) log.push_back(line.toStdString());
  ctx["log"] = std::move(log);
  FatalHandlers::setContext(QByteArray::fromStdString(platform::dumpJson(ctx)));
}

}  // namespace ombrix
