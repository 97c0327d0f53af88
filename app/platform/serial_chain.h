#pragma once
// One-at-a-time execution of asynchronous jobs: a job awaits lock(), and the next job
// starts when the returned guard is gone, whether the job finished or threw. Jobs start in
// the order they asked. Owner-thread only.
#include <coroutine>
#include <deque>
#include <memory>

namespace ombrix {

class SerialChain {
  struct State {
    bool busy = false;
    std::deque<std::coroutine_handle<>> waiters;
  };

public:
  class Guard {
  public:
    Guard() = default;
    explicit Guard(std::shared_ptr<State> s) : _s(std::move(s)) {}
    Guard(Guard&& o) noexcept : _s(std::move(o._s)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        release();
        _s = std::move(o._s);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    void release() {
      auto s = std::move(_s);
      if (!s) return;
      if (s->waiters.empty()) {
        s->busy = false;
        return;
      }
      // Hand the chain straight to the next job; it stays busy.
      auto next = s->waiters.front();
      s->waiters.pop_front();
      next.resume();
    }

  private:
    std::shared_ptr<State> _s;
  };

  struct Awaiter {
    std::shared_ptr<State> s;
    bool await_ready() const noexcept {
      if (s->busy) return false;
      s->busy = true;
      return true;
    }
    void await_suspend(std::coroutine_handle<> h) const { s->waiters.push_back(h); }
    Guard await_resume() const noexcept { return Guard(s); }
  };

  Awaiter lock() { return Awaiter{_s}; }
  bool busy() const { return _s->busy; }
  int waiting() const { return int(_s->waiters.size()); }

private:
  std::shared_ptr<State> _s = std::make_shared<State>();
};

}  // namespace ombrix
