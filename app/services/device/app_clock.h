#pragma once
// The shared minute clock that screens listen to instead of running timers of their own.
// It ticks only while somebody listens and the application is in the foreground, 25 ms after
// each minute boundary, and catches up at once on return to the foreground. UI thread.
#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace ombrix {

namespace platform {
class LifecycleTracker;
enum class AppLifecycleState;
class Timer;
}

class AppClock : public QObject {
  Q_OBJECT
  Q_PROPERTY(QDateTime value READ value NOTIFY valueChanged)

public:
  explicit AppClock(QObject* parent = nullptr);
  ~AppClock() override;

  // The process's clock (created on first use, follows the lifecycle set below).
  static AppClock& instance();
  // The lifecycle the clocks observe; none means always in the foreground.
  static void setLifecycle(platform::LifecycleTracker* lifecycle);

  using Listener = std::function<void()>;
  int addListener(Listener listener);
  void removeListener(int id);
  int listenerCount() const { return int(_listeners.size()); }

  // While a timer is armed the published minute, otherwise the current minute.
  QDateTime value() const;
  bool ticking() const;

  void didChangeAppLifecycleState(platform::AppLifecycleState state);
  // Stops ticking; a screen that made its own clock calls it when it closes.
  void dispose();

  // 60,025 ms minus the time into the minute, at least 250 ms.
  static qint64 delayToNextMinute(const QDateTime& t);
  static QDateTime truncate(const QDateTime& t);

  // Replaceable for tests: the wall clock (default platform::Clock, local time).
  std::function<QDateTime()> now;

signals:
  void valueChanged();

private:
  void start();
  void stop();
  void arm();
  void onFire();
  void refreshAndNotify();
  void notify();

  QDateTime _value;
  std::unique_ptr<platform::Timer> _timer;
  bool _armed = false;
  int _observerId = 0;
  bool _observing = false;
  bool _foreground = true;
  std::vector<std::pair<int, Listener>> _listeners;
  int _nextId = 1;
};

// The clock text: 24-hour "07:05"; 12-hour "7:05 PM" or, AM/PM first, "PM 7:05".
QString formatClock(const QTime& time, const QString& amText, bool amPmFirst, const QString& pmText, bool use24h);

}  // namespace ombrix
