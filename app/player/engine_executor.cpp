#include "player/engine_executor.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include <pthread.h>

namespace ombrix::player {
namespace {

struct EngineThread {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  std::atomic<int> backlog{0};

  EngineThread() {
    // Lives for the whole process: a libmpv call may never return, so nobody joins it.
    std::thread([this] { run(); }).detach();
  }
  void run() {
    pthread_setname_np(pthread_self(), "mpv-engine");  // named in stack dumps and profiles
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [this] { return !jobs.empty(); });
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
      backlog.fetch_sub(1);
    }
  }
};

EngineThread& engineThread() {
  static auto* thread = new EngineThread();  // never destroyed (see above)
  return *thread;
}

}  // namespace

void EngineExecutor::post(std::function<void()> job) {
  auto& t = engineThread();
  t.backlog.fetch_add(1);
  {
    std::lock_guard lock(t.mutex);
    t.jobs.push_back(std::move(job));
  }
  t.wake.notify_one();
}

int EngineExecutor::backlog() { return engineThread().backlog.load(); }

platform::Task<bool> EngineExecutor::freeWithin(int ms) {
  auto done = std::make_shared<AsyncEvent>();
  post([done] { detail::finishOnUi(done); });
  co_await waitAtMost(done, ms);
  co_return done->isSet();
}

}  // namespace ombrix::player
