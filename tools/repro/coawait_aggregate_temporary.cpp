// Minimal reproducer: GCC 12 destroys an aggregate temporary made inside a co_await
// expression twice. Not part of the build; compile and run it by hand:
//
//   g++ -std=c++20 -O0 tools/repro/coawait_aggregate_temporary.cpp -o /tmp/repro && /tmp/repro
//
// GCC 12.2 prints "use count after completion 0" for every aggregate form (the awaiter's
// shared_ptr is released once too often; the callback still holding it then reads freed
// memory, which is how the start-up corrupted the heap), and 1 for the named and the
// constructor forms. Clang prints 1 everywhere. A capturing lambda made inside the co_await
// expression (even as an argument of a plain function) shows the same fault.
// scripts/check_coawait_temporaries.py keeps these forms out of the code.
#include <coroutine>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace {

struct Slot {
  std::optional<int> result;
  std::coroutine_handle<> waiter;
};

struct AggregateAwaiter {  // an aggregate with a member that has a destructor
  std::shared_ptr<Slot> slot;
  bool await_ready() const noexcept { return slot->result.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
  int await_resume() { return *slot->result; }
};

struct CtorAwaiter {  // the same with a constructor: not an aggregate
  explicit CtorAwaiter(std::shared_ptr<Slot> s) : slot(std::move(s)) {}
  std::shared_ptr<Slot> slot;
  bool await_ready() const noexcept { return slot->result.has_value(); }
  void await_suspend(std::coroutine_handle<> h) noexcept { slot->waiter = h; }
  int await_resume() { return *slot->result; }
};

struct Task {
  struct promise_type {
    Task get_return_object() { return Task{std::coroutine_handle<promise_type>::from_promise(*this)}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_value(int) {}
    void unhandled_exception() {}
  };
  std::coroutine_handle<promise_type> h;
};

std::function<void(int)> g_callback;
std::weak_ptr<Slot> g_probe;

std::shared_ptr<Slot> makeSlot() {
  auto slot = std::make_shared<Slot>();
  g_probe = slot;
  g_callback = [slot](int r) {
    slot->result = r;
    if (auto h = std::exchange(slot->waiter, {})) h.resume();
  };
  return slot;
}

Task aggregateReturn() {
  auto slot = makeSlot();
  co_return co_await AggregateAwaiter{slot};
}
Task aggregateInit() {
  auto slot = makeSlot();
  const int r = co_await AggregateAwaiter{slot};
  co_return r;
}
#if !defined(__clang__)  // parenthesised aggregate initialisation (Clang 14 lacks it)
Task aggregateParens() {
  auto slot = makeSlot();
  co_return co_await AggregateAwaiter(slot);
}
#endif
Task named() {
  auto slot = makeSlot();
  AggregateAwaiter awaiter{slot};
  const int r = co_await awaiter;
  co_return r;
}
Task constructed() {
  auto slot = makeSlot();
  co_return co_await CtorAwaiter{slot};
}

bool run(const char* name, Task (*body)()) {
  Task task = body();
  auto callback = std::move(g_callback);
  g_callback = nullptr;
  callback(42);  // the coroutine completes; the callback is now the slot's only owner
  const long left = g_probe.use_count();
  std::printf("%-16s use count after completion %ld (expected 1)\n", name, left);
  task.h.destroy();
  return left == 1;
}

}  // namespace

int main() {
  bool ok = true;
  ok &= run("aggregateReturn", &aggregateReturn);
  ok &= run("aggregateInit", &aggregateInit);
#if !defined(__clang__)
  ok &= run("aggregateParens", &aggregateParens);
#endif
  ok &= run("named", &named);
  ok &= run("constructed", &constructed);
  return ok ? 0 : 1;
}
