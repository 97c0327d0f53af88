#pragma once
// Waiting for a one-shot completion with a time limit. The limit runs on platform::Timer, so a
// FakeClock drives it in tests.
#include <QObject>

#include "platform/async.h"
#include "platform/timer.h"
#include "platform/async_event.h"

namespace ombrix {

namespace detail {
inline platform::Task<void> relayAsyncEvent(AsyncEventPtr from, AsyncEventPtr to) {
  co_await from->wait();
  to->set();
}
}  // namespace detail

// Completes when the event is set or after limitMs, whichever comes first. The event must be
// set eventually (a load that always ends): until then a small relay stays parked on it.
inline platform::Task<void> waitAtMost(AsyncEventPtr event, int limitMs) {
  if (!event || event->isSet()) co_return;
  const auto done = std::make_shared<AsyncEvent>();
  QObject guard;  // drops the timer when this wait ends first
  platform::Timer::singleShot(limitMs, &guard, [done] { done->set(); });
  detail::relayAsyncEvent(event, done);
  co_await done->wait();
}

}  // namespace ombrix
