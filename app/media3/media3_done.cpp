/*
 * Wraps one shared event, so marking any copy of a completion completes them all and ends their
 * waits.
 */
#include "media3/media3_done.h"

#include "platform/async_event.h"
#include "platform/async_wait.h"

namespace ombrix {

Media3Done::Media3Done() : _event(std::make_shared<AsyncEvent>()) {}

Media3Done Media3Done::resolved() {
  Media3Done done;
  done.markDone();
  return done;
}

bool Media3Done::isDone() const { return _event->isSet(); }

void Media3Done::markDone() const { _event->set(); }

namespace {
// Taking the event by value keeps it alive in the coroutine even if the Media3Done is gone before
// the wait ends.
platform::Task<void> waitOnMedia3Done(std::shared_ptr<AsyncEvent> event) {
  if (event->isSet()) co_return;
  auto awaiter = event->wait();
  co_await awaiter;
}
platform::Task<bool> waitOnMedia3DoneFor(std::shared_ptr<AsyncEvent> event, int limitMs) {
  if (event->isSet()) co_return true;
  auto wait = waitAtMost(event, limitMs);
  co_await wait;
  // The wait also ends at the limit, so the event itself decides the result.
  const bool done = event->isSet();
  co_return done;
}
}  // namespace

platform::Task<void> Media3Done::wait() const { return waitOnMedia3Done(_event); }

platform::Task<bool> Media3Done::waitFor(int limitMs) const { return waitOnMedia3DoneFor(_event, limitMs); }

}  // namespace ombrix
