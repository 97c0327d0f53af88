/*
 * Hands a single turn from one suspended coroutine to the next through the event loop, in queue
 * order.
 */
#include "services/backend/backend_gate.h"

#include "platform/async_event.h"

namespace ombrix {

BackendGate& BackendGate::instance() {
  static BackendGate gate;
  return gate;
}

void BackendGate::enqueue(std::coroutine_handle<> h) {
  _waiters.push_back(h);
  if (!_busy) startNextLater();
}

void BackendGate::startNextLater() {
  // Set before the post, so a second enqueue() in the same loop turn only queues its handle. It
  // stays true from one call to the next while waiters remain.
  _busy = true;
  // Posted, so a call never starts inside run() and a chain of calls never nests.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this] {
        if (_waiters.empty()) {
          _busy = false;
          return;
        }
        const auto next = _waiters.front();
        _waiters.pop_front();
        next.resume();
      },
      Qt::QueuedConnection);
}

void BackendGate::begin() {
  ++_inFlight;
  if (_inFlight > _peak) _peak = _inFlight;
}

void BackendGate::finish() {
  --_inFlight;
  if (!_waiters.empty()) {
    startNextLater();
  } else {
    _busy = false;
  }
}

}  // namespace ombrix
