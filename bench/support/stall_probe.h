#pragma once
// Measures how long the UI loop is held at a time: a 1 ms timer notes the longest gap between
// two of its turns while work runs on the loop. Also reads and resets the process's peak
// resident memory (Linux), for the memory a step adds at its peak.
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <algorithm>

namespace ombrix::bench {

class StallProbe {
public:
  StallProbe() {
    _timer.setTimerType(Qt::PreciseTimer);
    _timer.setInterval(1);
    QObject::connect(&_timer, &QTimer::timeout, [this] {
      const qint64 ns = _watch.nsecsElapsed();
      _maxNs = std::max(_maxNs, ns - _lastNs);
      _lastNs = ns;
    });
    _watch.start();
    _timer.start();
  }
  double maxMs() const { return double(_maxNs) / 1e6; }

private:
  QTimer _timer;
  QElapsedTimer _watch;
  qint64 _lastNs = 0;
  qint64 _maxNs = 0;
};

// VmHWM of this process in MiB; 0 where /proc is not there.
inline double peakRssMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return 0;
}

// Sets the peak back to the current resident size (Linux 4.0 and later), so that the next
// peakRssMiB() shows the peak of what runs in between.
inline void resetPeakRss() {
  QFile clear(QStringLiteral("/proc/self/clear_refs"));
  if (clear.open(QIODevice::WriteOnly)) clear.write("5");
}

inline double currentRssMiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
  }
  return 0;
}

}  // namespace ombrix::bench
