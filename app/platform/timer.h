#pragma once
// Timers that tests can drive. Production uses QTimer; while a FakeClock is installed,
// timers fire only when the fake clock is advanced past their due time.
// Timers are owner-thread objects: schedule and fire on the thread that created them.
#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

namespace ombrix::platform {

// Replaces QTimer scheduling (installed by FakeClock).
class TimerScheduler {
public:
  virtual ~TimerScheduler() = default;
  // Runs fn after ms unless ctx (when given) is destroyed first.
  virtual void schedule(int ms, QPointer<QObject> ctx, bool hasCtx, std::function<void()> fn) = 0;
};

class Timer {
public:
  // Runs fn once after ms on the calling thread's event loop. When ctx is given, fn is
  // dropped if ctx is destroyed first; ctx may be nullptr (fn always runs).
  static void singleShot(int ms, QObject* ctx, std::function<void()> fn);

  // A restartable one-shot timer (debounce, retry). start() while active restarts it;
  // destroying the Timer cancels it.
  explicit Timer(std::function<void()> fn);
  ~Timer();
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  void start(int ms);
  void stop();
  bool isActive() const;

  // Test hook (FakeClock); nullptr restores QTimer.
  static void setSchedulerForTests(TimerScheduler* scheduler);

private:
  struct State;
  std::shared_ptr<State> _state;
  std::unique_ptr<QObject> _guard;
};

}  // namespace ombrix::platform
