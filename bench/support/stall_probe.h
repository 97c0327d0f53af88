#pragma once
// Measures how long the UI loop is held at a time: a 1 ms timer on the loop notes the longest
// gap between two of its turns while work runs there, as wall time (which includes the time
// the thread waited for a core on a busy machine) and as the loop thread's own CPU time (the
// work itself). RssSampler notes the peak resident memory a step adds (Linux).
#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace ombrix::bench {

class StallProbe {
public:
  StallProbe() {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const qint64 ns = _watch.nsecsElapsed();
      const qint64 cpu = threadCpuNs();
      _maxNs = std::max(_maxNs, ns - _lastNs);
      _maxCpuNs = std::max(_maxCpuNs, cpu - _lastCpuNs);
      _lastNs = ns;
      _lastCpuNs = cpu;
    });
    _watch.start();
    _lastCpuNs = threadCpuNs();
    _timer.start();
  }
  double maxMs() const { return double(_maxNs) / 1e6; }
  double maxCpuMs() const { return double(_maxCpuNs) / 1e6; }
  // The calling thread's CPU time so far.
  static double threadCpuMs() { return double(threadCpuNs()) / 1e6; }

private:
  static qint64 threadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return qint64(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
  }

  QTimer _timer;
  QElapsedTimer _watch;
  qint64 _lastNs = 0;
  qint64 _lastCpuNs = 0;
  qint64 _maxNs = 0;
  qint64 _maxCpuNs = 0;
};

// Resident memory of this process in MiB, read every 2 ms on a thread of its own; peakAddedMiB()
// is the highest reading above the one at construction.
class RssSampler {
public:
  RssSampler() : _base(residentMiB()), _peak(_base) {
    _thread = std::thread([this] {
      while (!_stop.load()) {
        const double now = residentMiB();
        double seen = _peak.load();
        while (now > seen && !_peak.compare_exchange_weak(seen, now)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~RssSampler() { stop(); }
  double peakAddedMiB() {
    stop();
    return _peak.load() - _base;
  }

  static double residentMiB() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    long size = 0, resident = 0;
    const int n = std::fscanf(f, "%ld %ld", &size, &resident);
    std::fclose(f);
    return n == 2 ? double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0) : 0;
  }

private:
  void stop() {
    _stop = true;
    if (_thread.joinable()) _thread.join();
  }

  double _base;
  std::atomic<double> _peak;
  std::atomic<bool> _stop{false};
  std::thread _thread;
};

}  // namespace ombrix::bench
