/*
 * Publishes the current minute to listeners with one timer that is set anew for each minute. The
 * first listener starts the timer and the lifecycle observer, and removing the last one stops
 * both. Going to the background stops only the timer; listeners and observer stay, so the return
 * to the foreground can refresh the minute and arm again.
 */
#include "services/device/app_clock.h"

#include "platform/clock.h"
#include "platform/timer.h"
#include "platform/lifecycle.h"

#include <QPointer>

namespace ombrix {
namespace {

// A QPointer turns null when the tracker is destroyed, so stop can run later without touching it.
QPointer<platform::LifecycleTracker>& lifecycleTracker() {
  static QPointer<platform::LifecycleTracker> tracker;
  return tracker;
}

// Inactive counts as foreground, so a window that merely loses focus keeps its clock running.
bool isForeground(platform::AppLifecycleState state) {
  return state == platform::AppLifecycleState::Resumed || state == platform::AppLifecycleState::Inactive;
}

}  // namespace

AppClock::AppClock(QObject* parent) : QObject(parent) {
  // Must be set before the next line, which already calls it.
  now = [] { return QDateTime::fromMSecsSinceEpoch(platform::Clock::nowMs()); };
  _value = truncate(now());
  _timer = std::make_unique<platform::Timer>([this] { onFire(); });
}

AppClock::~AppClock() { stop(); }

AppClock& AppClock::instance() {
  static AppClock* clock = new AppClock();  // lives until exit
  return *clock;
}

void AppClock::setLifecycle(platform::LifecycleTracker* lifecycle) { lifecycleTracker() = lifecycle; }

int AppClock::addListener(Listener listener) {
  const int id = _nextId++;
  const bool first = _listeners.empty();
  _listeners.emplace_back(id, std::move(listener));
  if (first) start();
  return id;
}

void AppClock::removeListener(int id) {
  std::erase_if(_listeners, [id](const auto& e) { return e.first == id; });
  if (_listeners.empty()) stop();
}

// Without an armed timer _value may be long out of date, so the minute is computed afresh.
QDateTime AppClock::value() const { return _armed ? _value : truncate(now()); }

bool AppClock::ticking() const { return _armed; }

// At 12:00:20.000 this gives 40,025 ms. At 12:00:59.900 the sum would be 125, so the floor of 250
// applies and the timer fires 150 ms into the next minute.
qint64 AppClock::delayToNextMinute(const QDateTime& t) {
  const QTime time = t.time();
  const qint64 into = qint64(time.second()) * 1000 + time.msec();
  return std::max<qint64>(250, 60'025 - into);
}

QDateTime AppClock::truncate(const QDateTime& t) {
  const QTime time = t.time();
  return QDateTime(t.date(), QTime(time.hour(), time.minute(), 0), t.timeSpec());
}

void AppClock::start() {
  // Set to the present minute first, so the first tick notifies only if the minute has really
  // changed.
  _value = truncate(now());
  _foreground = true;
  if (!_observing) {
    if (platform::LifecycleTracker* tracker = lifecycleTracker()) {
      _observerId = tracker->addObserver([this](platform::AppLifecycleState s) { didChangeAppLifecycleState(s); });
      _observing = true;
      _foreground = isForeground(tracker->state());
    }
  }
  if (_foreground) arm();
}

void AppClock::stop() {
  _timer->stop();
  _armed = false;
  if (_observing) {
    if (platform::LifecycleTracker* tracker = lifecycleTracker()) tracker->removeObserver(_observerId);
    _observing = false;
    _observerId = 0;
  }
}

void AppClock::arm() {
  _timer->stop();
  _timer->start(int(delayToNextMinute(now())));
  _armed = true;
}

void AppClock::onFire() {
  _armed = false;
  if (_listeners.empty() || !_foreground) return;
  const QDateTime minute = truncate(now());
  // Armed before the listeners run: if one of them removes the last listener, stop must have the
  // final word. A timer that fires early finds the same minute, notifies nobody and simply waits
  // again.
  arm();
  if (minute != _value) {
    _value = minute;
    notify();
  }
}

void AppClock::refreshAndNotify() {
  const QDateTime minute = truncate(now());
  if (minute == _value) return;
  _value = minute;
  notify();
}

void AppClock::notify() {
  // A copy: a listener may add or remove listeners.
  const auto listeners = _listeners;
  for (const auto& [id, fn] : listeners) {
    if (fn) fn();
  }
  emit valueChanged();
}

void AppClock::didChangeAppLifecycleState(platform::AppLifecycleState state) {
  if (isForeground(state)) {
    // A change between Resumed and Inactive ends here and leaves the running timer alone.
    if (_foreground) return;
    _foreground = true;
    if (!_listeners.empty()) {
      refreshAndNotify();
      arm();
    }
    return;
  }
  _foreground = false;
  _timer->stop();
  _armed = false;
}

void AppClock::dispose() { stop(); }

QString formatClock(const QTime& time, const QString& amText, bool amPmFirst, const QString& pmText, bool use24h) {
  const QString mm = QStringLiteral("%1").arg(time.minute(), 2, 10, QLatin1Char('0'));
  if (use24h) return QStringLiteral("%1:%2").arg(time.hour(), 2, 10, QLatin1Char('0')).arg(mm);
  // Hours 0 and 12 both show as 12: 00:05 becomes "12:05" with the AM text, 12:05 the same with
  // the PM text.
  const int h12 = time.hour() % 12 == 0 ? 12 : time.hour() % 12;
  const QString clock = QStringLiteral("%1:%2").arg(h12).arg(mm);
  const QString marker = time.hour() < 12 ? amText : pmText;
  return amPmFirst ? marker + QLatin1Char(' ') + clock : clock + QLatin1Char(' ') + marker;
}

}  // namespace ombrix
