/*
 * Delayed calls funnel through singleShot, which hands them to an installed scheduler or else to
 * Qt's event loop. A Timer adds restart and cancel on top: each start stamps a new generation into
 * shared state, and a callback runs only while its stamp is the current one.
 */
#include "platform/timer.h"

#include <QTimer>
#include <atomic>

namespace ombrix::platform {
namespace {
std::atomic<TimerScheduler*> g_scheduler{nullptr};
}

void Timer::singleShot(int ms, QObject* ctx, std::function<void()> fn) {
  if (!fn) return;
  if (auto* scheduler = g_scheduler.load()) {
    scheduler->schedule(ms, QPointer<QObject>(ctx), ctx != nullptr, std::move(fn));
    return;
  }
  if (ms <= 0) {
    // Qt posts a zero-interval single shot as an event, and a chain of posted events keeps
    // the loop from input and timers: a yield (sleepMs(0)) must be a real timer.
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, ctx ? ctx : timer, [timer, fn = std::move(fn)] {
      timer->deleteLater();
      fn();
    });
    // Destroying ctx also drops the lambda that would delete the timer, so this connection frees
    // it instead.
    if (ctx) QObject::connect(ctx, &QObject::destroyed, timer, &QObject::deleteLater);
    timer->start();
    return;
  }
  if (ctx) {
    QTimer::singleShot(ms, ctx, std::move(fn));
  } else {
    QTimer::singleShot(ms, std::move(fn));
  }
}

void Timer::setSchedulerForTests(TimerScheduler* scheduler) { g_scheduler.store(scheduler); }

struct Timer::State {
  std::function<void()> fn;
  quint64 generation = 0;
  bool active = false;
};

Timer::Timer(std::function<void()> fn)
    : _state(std::make_shared<State>()), _guard(std::make_unique<QObject>()) {
  _state->fn = std::move(fn);
}

Timer::~Timer() { _state->active = false; }

void Timer::start(int ms) {
  // After start(500) and then start(200) the generation is 2, so the first shot arrives with 1 and
  // returns.
  const quint64 gen = ++_state->generation;
  _state->active = true;
  std::weak_ptr<State> weak = _state;
  singleShot(ms, _guard.get(), [weak, gen] {
    auto state = weak.lock();
    if (!state || state->generation != gen || !state->active) return;
    // Cleared before fn runs, so fn may call start() again and leave the timer active.
    state->active = false;
    if (state->fn) state->fn();
  });
}

void Timer::stop() {
  ++_state->generation;
  _state->active = false;
}

bool Timer::isActive() const { return _state->active; }

}  // namespace ombrix::platform
