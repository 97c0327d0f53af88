#pragma once
// One backend call at a time, strictly in the order the calls were submitted. A call starts
// from the event loop (never inside run()), and a failed call never blocks the ones queued
// behind it. UI thread only.
#include <coroutine>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <type_traits>

#include "platform/async.h"

namespace ombrix {

class BackendGate {
public:
  BackendGate() = default;
  BackendGate(const BackendGate&) = delete;
  BackendGate& operator=(const BackendGate&) = delete;

  // The process-wide gate, created on first use.
  static BackendGate& instance();

  // Runs job() once every earlier call has finished; the result or error is the job's.
  template <class T>
  platform::Task<T> run(std::function<platform::Task<T>()> job);

  int inFlight() const { return _inFlight; }
  int peak() const { return _peak; }
  int waiting() const { return int(_waiters.size()); }

private:
  struct Turn {
    BackendGate* gate;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) { gate->enqueue(h); }
    void await_resume() const noexcept {}
  };

  void enqueue(std::coroutine_handle<> h);
  void begin();
  void finish();
  void startNextLater();

  std::deque<std::coroutine_handle<>> _waiters;
  bool _busy = false;
  int _inFlight = 0;
  int _peak = 0;
};

template <class T>
platform::Task<T> BackendGate::run(std::function<platform::Task<T>()> job) {
  Turn turn{this};
  co_await turn;
  begin();
  std::exception_ptr error;
  if constexpr (std::is_void_v<T>) {
    try {
      platform::Task<void> task = job();
      co_await task;
    } catch (...) {
      error = std::current_exception();
    }
    finish();
    if (error) std::rethrow_exception(error);
  } else {
    std::optional<T> value;
    try {
      platform::Task<T> task = job();
      value.emplace(co_await task);
    } catch (...) {
      error = std::current_exception();
    }
    finish();
    if (error) std::rethrow_exception(error);
    co_return std::move(*value);
  }
}

}  // namespace ombrix
