#pragma once
// A one-shot completion that coroutines on the UI loop can wait for. Waiters resume through
// the event loop, never inside set(), so a long chain of waiters cannot nest.
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <coroutine>
#include <memory>
#include <vector>

namespace ombrix {

class AsyncEvent {
public:
  bool isSet() const { return _set; }

  void set() {
    if (_set) return;
    _set = true;
    auto waiters = std::move(_waiters);
    _waiters.clear();
    for (auto h : waiters) resumeLater(h);
  }

  struct Awaiter {
    AsyncEvent* event;
    bool await_ready() const noexcept { return event->_set; }
    void await_suspend(std::coroutine_handle<> h) { event->_waiters.push_back(h); }
    void await_resume() const noexcept {}
  };
  // Keep the event alive (hold its shared_ptr) while waiting.
  Awaiter wait() { return Awaiter{this}; }

  static void resumeLater(std::coroutine_handle<> h) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [h] { h.resume(); }, Qt::QueuedConnection);
  }

private:
  bool _set = false;
  std::vector<std::coroutine_handle<>> _waiters;
};

using AsyncEventPtr = std::shared_ptr<AsyncEvent>;

// co_await yieldToLoop(): lets the event loop run other work (input, timers, painting),
// then continues. A real zero-interval timer, not a posted event: a chain of posted events
// would keep the loop from ever getting to its timers.
struct YieldToLoop {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) const {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setInterval(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, h] {
      timer->deleteLater();
      h.resume();
    });
    timer->start();
  }
  void await_resume() const noexcept {}
};
inline YieldToLoop yieldToLoop() { return {}; }

}  // namespace ombrix
