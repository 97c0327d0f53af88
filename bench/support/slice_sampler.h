#pragma once
// Finds out where a long slice of the UI loop goes: a 1 ms timer on the loop marks each turn,
// and a watcher thread interrupts the loop thread (SIGPROF) every 2 ms once a turn has run
// longer than the threshold; the signal handler notes the call stack. report() prints the
// stacks of the slices over the threshold, longest first. Diagnostic only (Linux, glibc):
// enable it in a benchmark with OMBRIX_SLICE_TRACE=<threshold ms>.
#include <QByteArray>
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <execinfo.h>
#include <map>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

namespace ombrix::bench {

class SliceSampler {
public:
  // Null unless OMBRIX_SLICE_TRACE is set.
  static std::unique_ptr<SliceSampler> fromEnvironment() {
    const QByteArray env = qgetenv("OMBRIX_SLICE_TRACE");
    if (env.isEmpty()) return nullptr;
    return std::make_unique<SliceSampler>(std::max(1, env.toInt()));
  }

  explicit SliceSampler(int thresholdMs) : _thresholdNs(qint64(thresholdMs) * 1'000'000) {
    instance() = this;
    _loop = pthread_self();
    struct sigaction sa {};
    sa.sa_handler = &SliceSampler::onSignal;
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPROF, &sa, nullptr);
    void* warm[4];
    backtrace(warm, 4);  // loads libgcc before the first signal
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] { _turnStart.store(_watch.nsecsElapsed()); ++_turn; });
    _watch.start();
    _turnStart.store(0);
    _timer.start();
    _watcher = std::thread([this] {
      while (!_stop.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (_watch.nsecsElapsed() - _turnStart.load() > _thresholdNs && _count.load() < kMaxSamples)
          pthread_kill(_loop, SIGPROF);
      }
    });
  }
  ~SliceSampler() {
    _stop = true;
    if (_watcher.joinable()) _watcher.join();
    signal(SIGPROF, SIG_DFL);
    instance() = nullptr;
  }

  void report(int framesPerStack = 18) const {
    std::map<long, std::vector<int>> byTurn;
    const int n = std::min(_count.load(), kMaxSamples);
    for (int i = 0; i < n; ++i) byTurn[_samples[i].turn].push_back(i);
    std::fprintf(stderr, "slice sampler: %d samples in %zu long turns\n", n, byTurn.size());
    for (const auto& [turn, ids] : byTurn) {
      std::fprintf(stderr, "--- turn %ld: %zu samples (~%zu ms over the threshold)\n", turn, ids.size(), ids.size() * 2);
      for (int id : ids) {
        const Sample& s = _samples[id];
        char** names = backtrace_symbols(s.frames.data(), s.depth);
        std::fprintf(stderr, "  sample:\n");
        for (int f = 2; f < std::min(s.depth, framesPerStack + 2); ++f) std::fprintf(stderr, "    %s\n", demangle(names[f]).c_str());
        std::free(names);
      }
    }
  }

private:
  static constexpr int kMaxSamples = 4096;
  struct Sample {
    long turn = 0;
    int depth = 0;
    std::array<void*, 48> frames{};
  };

  static SliceSampler*& instance() {
    static SliceSampler* self = nullptr;
    return self;
  }
  static void onSignal(int) {
    SliceSampler* self = instance();
    if (!self) return;
    const int i = self->_count.fetch_add(1);
    if (i >= kMaxSamples) return;
    Sample& s = self->_samples[i];
    s.turn = self->_turn.load();
    s.depth = backtrace(s.frames.data(), int(s.frames.size()));
  }
  static std::string demangle(const char* line) {
    std::string text(line);
    const auto open = text.find('(');
    const auto plus = text.find('+', open);
    if (open == std::string::npos || plus == std::string::npos) return text;
    const std::string mangled = text.substr(open + 1, plus - open - 1);
    int status = 0;
    char* out = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
    if (status != 0 || !out) return text;
    std::string name(out);
    std::free(out);
    if (name.size() > 160) {
      name.resize(160);
      name.append("...");
    }
    return name;
  }

  qint64 _thresholdNs;
  pthread_t _loop{};
  QTimer _timer;
  QElapsedTimer _watch;
  std::atomic<qint64> _turnStart{0};
  std::atomic<long> _turn{0};
  std::atomic<int> _count{0};
  std::atomic<bool> _stop{false};
  std::array<Sample, kMaxSamples> _samples{};
  std::thread _watcher;
};

}  // namespace ombrix::bench
