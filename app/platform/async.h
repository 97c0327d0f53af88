#pragma once
// Asynchronous steps: QCoro tasks, cooperative cancellation and the per-screen generation
// guard.
//
// Lifetime rule: a coroutine's parameters live in its frame, but a coroutine *lambda's*
// captures live in the lambda object, which is usually gone by the first resumption.
// Write coroutines as named functions or member functions and pass what they need as
// parameters (by value).
#include "platform/timer.h"

#include <QObject>
#include <QtGlobal>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <coroutine>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

namespace ombrix::platform {

template <class T = void>
using Task = QCoro::Task<T>;

// Thrown by cooperative steps that notice their token was cancelled.
class CancelledError : public std::runtime_error {
public:
  CancelledError() : std::runtime_error("cancelled") {}
};

// Cheap, copyable handle to one shared cancel flag. Any thread may cancel or poll.
class CancelToken {
  struct State {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    quint64 nextId = 0;
    std::map<quint64, std::function<void()>> hooks;
  };

public:
  CancelToken() : _s(std::make_shared<State>()) {}

  // Sets the flag once and runs the registered hooks on the calling thread (each once).
  void cancel() const {
    std::lock_guard lock(_s->mutex);
    if (_s->cancelled.exchange(true)) return;
    // Hooks run under the lock so that a registration being removed concurrently waits
    // for its hook to finish; hooks must not register or unregister on this token.
    for (auto& [id, hook] : _s->hooks) hook();
    _s->hooks.clear();
  }
  bool isCancelled() const { return _s->cancelled.load(std::memory_order_acquire); }
  void throwIfCancelled() const {
    if (isCancelled()) throw CancelledError();
  }

  // Unregisters its hook on destruction; the destructor waits for a hook that is running.
  class Registration {
  public:
    Registration() = default;
    Registration(Registration&& o) noexcept : _s(std::move(o._s)), _id(o._id) { o._s.reset(); }
    Registration& operator=(Registration&& o) noexcept {
      if (this != &o) {
        reset();
        _s = std::move(o._s);
        _id = o._id;
        o._s.reset();
      }
      return *this;
    }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }
    void reset() {
      if (auto s = _s.lock()) {
        std::lock_guard lock(s->mutex);
        s->hooks.erase(_id);
      }
      _s.reset();
    }

  private:
    friend class CancelToken;
    std::weak_ptr<State> _s;
    quint64 _id = 0;
  };

  // Registers a hook run by cancel() (for example: abort a transfer). Runs it at once, on
  // this thread, when the token is already cancelled.
  [[nodiscard]] Registration onCancel(std::function<void()> hook) const {
    Registration reg;
    {
      std::lock_guard lock(_s->mutex);
      if (!_s->cancelled.load()) {
        reg._s = _s;
        reg._id = ++_s->nextId;
        _s->hooks.emplace(reg._id, std::move(hook));
        return reg;
      }
    }
    hook();
    return reg;
  }

  bool operator==(const CancelToken& o) const { return _s == o._s; }

private:
  std::shared_ptr<State> _s;
};

// Per-screen generation counter: start work with next(), drop its result unless
// isCurrent() still holds when it arrives. Owner-thread only.
class Generation {
public:
  int next() { return ++_value; }
  int current() const { return _value; }
  bool isCurrent(int generation) const { return generation == _value; }

private:
  int _value = 0;
};

namespace detail {
// Resumes the awaiting coroutine after ms through Timer, so a FakeClock drives it in tests.
struct SleepAwaiter {
  int ms;
  QObject* guard;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    Timer::singleShot(ms, guard, [h] { h.resume(); });
  }
  void await_resume() const noexcept {}
};
}  // namespace detail

// Suspends the calling coroutine for ms on its thread's event loop.
inline Task<void> sleepMs(int ms) {
  // The guard lives in the coroutine frame: if the frame is destroyed first, the timer
  // never fires into it.
  QObject guard;
  detail::SleepAwaiter awaiter{ms, &guard};
  co_await awaiter;
}

}  // namespace ombrix::platform
