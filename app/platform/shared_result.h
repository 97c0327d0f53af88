#pragma once
// A pending result that several callers on the UI loop can share (single flight): the work
// runs once, every caller awaits the same outcome, and a caller may stop waiting after a
// time limit while the work goes on. Timers go through platform::Timer, so a FakeClock
// drives the limits in tests.
#include <QObject>

#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async.h"
#include "platform/timer.h"
#include "platform/async_event.h"

namespace ombrix {

template <class T>
class SharedResult {
 public:
  SharedResult() = default;

  // Runs the (already started) task to its end, whoever waits for it.
  static SharedResult start(platform::Task<T> task) {
    SharedResult r;
    r._s = std::make_shared<State>();
    drive(r._s, std::move(task));
    return r;
  }

  bool isNull() const { return !_s; }
  bool isDone() const { return _s && _s->done; }
  bool operator==(const SharedResult& o) const { return _s == o._s; }

  // The outcome; rethrows the work's failure.
  platform::Task<T> get() const { return getImpl(_s); }
  // The outcome, or none when it did not arrive within ms.
  platform::Task<std::optional<T>> getWithin(int ms) const { return getWithinImpl(_s, ms); }

 private:
  struct State {
    bool done = false;
    std::optional<T> value;
    std::exception_ptr error;
    std::vector<std::weak_ptr<AsyncEvent>> waiters;
  };

  static void finish(const std::shared_ptr<State>& s) {
    s->done = true;
    auto waiters = std::move(s->waiters);
    s->waiters.clear();
    for (auto& w : waiters)
      if (auto e = w.lock()) e->set();
  }

  static platform::Task<void> drive(std::shared_ptr<State> s, platform::Task<T> task) {
    try {
      T value = co_await task;
      s->value = std::move(value);
    } catch (...) {
      s->error = std::current_exception();
    }
    finish(s);
  }

  static T outcome(const std::shared_ptr<State>& s) {
    if (s->error) std::rethrow_exception(s->error);
    return *s->value;
  }

  static platform::Task<T> getImpl(std::shared_ptr<State> s) {
    if (!s->done) {
      auto event = std::make_shared<AsyncEvent>();
      s->waiters.push_back(event);
      co_await event->wait();
    }
    co_return outcome(s);
  }

  static platform::Task<std::optional<T>> getWithinImpl(std::shared_ptr<State> s, int ms) {
    if (!s->done) {
      auto event = std::make_shared<AsyncEvent>();
      s->waiters.push_back(event);
      // The guard lives in this frame: a timer that fires after the frame is gone is dropped.
      QObject guard;
      platform::Timer::singleShot(ms, &guard, [event] { event->set(); });
      co_await event->wait();
      if (!s->done) co_return std::nullopt;
    }
    co_return std::optional<T>(outcome(s));
  }

  std::shared_ptr<State> _s;
};

}  // namespace ombrix
