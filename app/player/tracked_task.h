#pragma once
// A task driven in the background whose end can be awaited with a limit: the caller stops
// waiting after the limit while the work goes on, and can still learn later that it ended.
#include <exception>
#include <memory>

#include "platform/async.h"
#include "platform/async_event.h"
#include "platform/async_wait.h"

namespace ombrix::player {

struct TrackedTask {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  std::shared_ptr<std::exception_ptr> error = std::make_shared<std::exception_ptr>();

  bool finished() const { return done->isSet(); }
  bool failed() const { return finished() && *error; }
  void rethrow() const {
    if (*error) std::rethrow_exception(*error);
  }
};

namespace detail {
inline platform::Task<void> driveTracked(platform::Task<void> task, TrackedTask tracked) {
  try {
    co_await task;
  } catch (...) {
    *tracked.error = std::current_exception();
  }
  tracked.done->set();
}
}  // namespace detail

inline TrackedTask startTracked(platform::Task<void> task) {
  TrackedTask tracked;
  detail::driveTracked(std::move(task), tracked);
  return tracked;
}

// Waits for the tracked task at most ms; true when it ended in time.
inline platform::Task<bool> endedWithin(TrackedTask tracked, int ms) {
  co_await waitAtMost(tracked.done, ms);
  co_return tracked.finished();
}

}  // namespace ombrix::player
