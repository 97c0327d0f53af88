#pragma once
// A completion that many callers may hold and wait for: the controllers hand it out for queued
// native work and return the same one from every dispose call. Waiters resume through the
// event loop. UI thread only.
#include <memory>

#include "platform/async.h"

namespace ombrix {

class AsyncEvent;

class Media3Done {
public:
  Media3Done();  // pending
  static Media3Done resolved();

  bool isDone() const;
  void markDone() const;
  // Completes when done (at once when already done).
  platform::Task<void> wait() const;
  // Completes when done or after limitMs (platform::Timer); true when done.
  platform::Task<bool> waitFor(int limitMs) const;
  bool operator==(const Media3Done& other) const { return _event == other._event; }

private:
  std::shared_ptr<AsyncEvent> _event;
};

}  // namespace ombrix
