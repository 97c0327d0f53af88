#pragma once
// The one serial thread that runs every libmpv call of every player instance. Jobs run in
// the order they were posted; a job that hangs holds up all later ones, which is what the
// engine gate probes for ("the engine lock is held"). Results come back to the UI loop as
// awaitable completions.
#include <QCoreApplication>
#include <QMetaObject>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "platform/async.h"
#include "platform/async_event.h"
#include "platform/async_wait.h"

namespace ombrix::player {

// A failed engine call; the text is libmpv's own error text or ours.
class EngineError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// An engine call that did not finish within its limit (the call itself goes on).
class EngineTimeout : public std::runtime_error {
public:
  EngineTimeout() : std::runtime_error("engine timeout") {}
};

class EngineExecutor {
public:
  static void post(std::function<void()> job);
  // Jobs posted but not yet finished (the running one included).
  static int backlog();
  // Runs fn on the engine thread once the jobs before it are done and hands its result back to
  // the UI loop. An exception thrown by fn reaches the awaiting caller.
  template <class T>
  static platform::Task<T> call(std::function<T()> fn);
  // True when a no-op posted now ran within ms (nothing hangs in front of it).
  static platform::Task<bool> freeWithin(int ms);
};

namespace detail {
template <class T>
struct EngineCallState {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  std::optional<T> value;
  std::exception_ptr error;
};
template <>
struct EngineCallState<void> {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  std::exception_ptr error;
};
inline void finishOnUi(AsyncEventPtr done) {
  QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { done->set(); }, Qt::QueuedConnection);
}
}  // namespace detail

template <class T>
platform::Task<T> EngineExecutor::call(std::function<T()> fn) {
  auto st = std::make_shared<detail::EngineCallState<T>>();
  post([st, fn = std::move(fn)] {
    try {
      if constexpr (std::is_void_v<T>)
        fn();
      else
        st->value.emplace(fn());
    } catch (...) {
      st->error = std::current_exception();
    }
    detail::finishOnUi(st->done);
  });
  co_await st->done->wait();
  if (st->error) std::rethrow_exception(st->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*st->value);
}

}  // namespace ombrix::player
