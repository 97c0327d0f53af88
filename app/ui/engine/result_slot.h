#pragma once
// A one-shot result that a coroutine can co_await (inside a QCoro::Task) and that plain
// code completes later. Completing resumes the waiter on the completing call's stack.
#include <coroutine>
#include <memory>
#include <optional>

namespace ombrix::ui {

template <typename T>
class ResultSlot {
public:
  bool isCompleted() const { return _value.has_value(); }

  // The first completion wins; later ones are ignored.
  void complete(T value) {
    if (_value) return;
    _value = std::move(value);
    if (auto h = std::exchange(_waiter, {})) h.resume();
  }

  struct Awaiter {
    std::shared_ptr<ResultSlot> slot;
    bool await_ready() const noexcept { return slot->_value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { slot->_waiter = h; }
    T await_resume() { return *slot->_value; }
  };

private:
  std::optional<T> _value;
  std::coroutine_handle<> _waiter;
};

template <typename T>
typename ResultSlot<T>::Awaiter awaitSlot(std::shared_ptr<ResultSlot<T>> slot) {
  return {std::move(slot)};
}

}  // namespace ombrix::ui
