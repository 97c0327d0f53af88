#pragma once
// Awaiting a task in a test without losing its failure. QCoro::waitFor never returns when the
// awaited task throws, so every test that waits for work which may fail catches inside a
// coroutine of its own first: captureOutcome turns the task into its value or its exception.
//
//   TaskOutcome<int> r = waitOutcome(service.load());
//   ASSERT_TRUE(r.value) << r.error;
//   if (auto e = r.errorAs<MyException>()) ...
#include <QCoro/QCoroTask>

#include <exception>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/async.h"

namespace ombrix::testing {

// The value of a task of void.
struct Done {};

template <class T>
struct TaskOutcome {
  using Value = std::conditional_t<std::is_void_v<T>, Done, T>;
  std::optional<Value> value;
  std::exception_ptr exception;
  std::string error;  // what() of a standard exception, or "unknown exception"
  bool finished = false;

  bool failed() const { return bool(exception); }
  // The exception as E (a copy), when it was one.
  template <class E>
  std::optional<E> errorAs() const {
    if (!exception) return std::nullopt;
    try {
      std::rethrow_exception(exception);
    } catch (const E& e) {
      return e;
    } catch (...) {
    }
    return std::nullopt;
  }
};

namespace detail {
template <class T>
void noteOutcomeError(TaskOutcome<T>& out) {
  out.exception = std::current_exception();
  try {
    std::rethrow_exception(out.exception);
  } catch (const std::exception& e) {
    out.error = e.what();
  } catch (...) {
    out.error = "unknown exception";
  }
}
}  // namespace detail

// Never throws: the task's value or its exception.
template <class T>
platform::Task<TaskOutcome<T>> captureOutcome(platform::Task<T> task) {
  TaskOutcome<T> out;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await task;
      out.value.emplace();
    } else {
      T value = co_await task;
      out.value.emplace(std::move(value));
    }
  } catch (...) {
    detail::noteOutcomeError(out);
  }
  out.finished = true;
  co_return out;
}

// Runs the loop until the task ended.
template <class T>
TaskOutcome<T> waitOutcome(platform::Task<T>&& task) {
  platform::Task<TaskOutcome<T>> wrapped = captureOutcome(std::move(task));
  return QCoro::waitFor(std::move(wrapped));
}

// Runs the loop until the task ended; its value, or its failure thrown again here.
template <class T>
T waitValue(platform::Task<T>&& task) {
  TaskOutcome<T> out = waitOutcome(std::move(task));
  if (out.exception) std::rethrow_exception(out.exception);
  if constexpr (!std::is_void_v<T>) return std::move(*out.value);
}

// Runs the task in the background, writing its outcome to out when it ends (for tests that
// drive the loop themselves, e.g. on a fake clock).
template <class T, class Sink>
platform::Task<void> captureInto(platform::Task<T> task, Sink out) {
  platform::Task<TaskOutcome<T>> wrapped = captureOutcome(std::move(task));
  TaskOutcome<T> result = co_await wrapped;
  *out = std::move(result);
}

}  // namespace ombrix::testing
