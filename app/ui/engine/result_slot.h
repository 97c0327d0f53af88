#pragma once
// A one-shot result that a coroutine can co_await (inside a QCoro::Task) and that plain
// code completes later. The waiter resumes on a later turn of the event loop, never inside
// complete(): the completing code (a pop inside a key handler, say) is not re-entered by
// whatever the waiter does next, which may well destroy it.
#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <memory>
#include <optional>

namespace ombrix::ui {

template <typename T>
class ResultSlot : public std::enable_shared_from_this<ResultSlot<T>> {
public:
  bool isCompleted() const { return _value.has_value(); }

  // The first completion wins; later ones are ignored.
  void complete(T value) {
    if (_value) return;
    _value = std::move(value);
    if (!_waiter) return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self = this->shared_from_this()] {
          if (auto h = std::exchange(self->_waiter, {})) h.resume();
        },
        Qt::QueuedConnection);
  }

  // Not an aggregate, and kept in a named local: GCC 12 destroys aggregate temporaries in a
  // co_await expression twice (and copies even a named awaiter, so it stays copyable).
  class Awaiter {
  public:
    explicit Awaiter(std::shared_ptr<ResultSlot> slot) : _slot(std::move(slot)) {}
    bool await_ready() const noexcept { return _slot->_value.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { _slot->_waiter = h; }
    T await_resume() { return *_slot->_value; }

  private:
    std::shared_ptr<ResultSlot> _slot;
  };

private:
  std::optional<T> _value;
  std::coroutine_handle<> _waiter;
};

}  // namespace ombrix::ui
