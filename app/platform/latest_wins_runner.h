#pragma once
// Runs asynchronous jobs one at a time. A newer submission replaces the waiting one (whose
// caller gets none at once), and a job's result or failure is dropped once a newer job was
// submitted. UI-loop only.
#include <functional>
#include <memory>
#include <optional>

#include "platform/async.h"
#include "platform/async_event.h"

namespace ombrix {

template <class T>
class LatestWinsRunner {
public:
  using StaleTest = std::function<bool()>;
  using Job = std::function<platform::Task<std::optional<T>>(StaleTest)>;

  platform::Task<std::optional<T>> run(Job job) { return runImpl(_s, std::move(job)); }

private:
  struct State {
    quint64 seq = 0;
    bool running = false;
    AsyncEventPtr wake = std::make_shared<AsyncEvent>();
    void kick() {
      auto old = wake;
      wake = std::make_shared<AsyncEvent>();
      old->set();
    }
  };

  struct RunningGuard {
    std::shared_ptr<State> s;
    ~RunningGuard() {
      s->running = false;
      s->kick();
    }
  };

  static platform::Task<std::optional<T>> runImpl(std::shared_ptr<State> s, Job job) {
    const quint64 mine = ++s->seq;
    s->kick();  // a waiting older submission notices it is superseded
    const StaleTest stale = [s, mine] { return s->seq != mine; };
    while (s->running) {
      auto ev = s->wake;
      co_await ev->wait();
      if (stale()) co_return std::nullopt;
    }
    if (stale()) co_return std::nullopt;
    s->running = true;
    RunningGuard guard{s};
    std::optional<T> result;
    std::exception_ptr failure;
    try {
      result = co_await job(stale);
    } catch (...) {
      failure = std::current_exception();
    }
    if (stale()) co_return std::nullopt;
    if (failure) std::rethrow_exception(failure);
    co_return result;
  }

  std::shared_ptr<State> _s = std::make_shared<State>();
};

}  // namespace ombrix
