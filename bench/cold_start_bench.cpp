// Cold start: the player program started offscreen with a fresh home (no settings, no
// catalogue) until its root view's first frame, as a user's first start. Reported per start:
// the time from starting the process to the first frame (dynamic loading included), the
// process's peak memory then, and the time until it has exited again.
//   build-rel/bench/bench_cold_start
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

QString csPlayer() { return QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/ombrix_player")); }

// The peak resident size of a running process, from its status file.
double csPeakMb(qint64 pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return double(std::atol(line.c_str() + 6)) / 1024.0;
  }
  return -1;
}

struct CsStart {
  double firstFrameMs = -1;
  double exitMs = -1;
  double peakMb = -1;
};

CsStart csStartOnce(const QString& player) {
  QTemporaryDir home;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* d : {"config", "data", "cache", "state", "runtime"}) {
    const QString path = home.path() + QStringLiteral("/.xdg-") + QLatin1String(d);
    QDir().mkpath(path);
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  }
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.xdg-config"));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.xdg-data"));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.xdg-cache"));
  env.insert(QStringLiteral("XDG_STATE_HOME"), home.path() + QStringLiteral("/.xdg-state"));
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/.xdg-runtime"));
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  // No backend: the first start's screens come up without one.
  env.remove(QStringLiteral("OMBRIX_API_BASE"));
  QProcess p;
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::SeparateChannels);
  // The first-frame line comes on standard error: wait on that channel, so the line is seen
  // when it is written rather than at the next 100 ms timeout of a wait on standard output.
  p.setReadChannel(QProcess::StandardError);
  CsStart out;
  QElapsedTimer clock;
  clock.start();
  p.start(player, {QStringLiteral("--quit-after-ms"), QStringLiteral("0")});
  if (!p.waitForStarted(10000)) return out;
  QByteArray err;
  while (out.firstFrameMs < 0 && p.state() == QProcess::Running) {
    p.waitForReadyRead(100);
    err += p.readAllStandardError();
    if (err.contains("[Host] first frame")) {
      out.firstFrameMs = double(clock.nsecsElapsed()) / 1e6;
      out.peakMb = csPeakMb(p.processId());
    }
    if (clock.elapsed() > 60000) break;
  }
  if (!p.waitForFinished(30000)) p.kill();
  out.exitMs = double(clock.nsecsElapsed()) / 1e6;
  return out;
}

void BM_ColdStartToFirstFrame(benchmark::State& state) {
  const QString player = csPlayer();
  if (!QFileInfo(player).isExecutable()) return state.SkipWithError("build ombrix_player first");
  csStartOnce(player);  // warm: the libraries in the page cache, as on any start after the first
  std::vector<CsStart> starts;
  for (auto _ : state) {
    const CsStart s = csStartOnce(player);
    if (s.firstFrameMs < 0) return state.SkipWithError("no first frame");
    starts.push_back(s);
  }
  std::sort(starts.begin(), starts.end(), [](const CsStart& a, const CsStart& b) { return a.firstFrameMs < b.firstFrameMs; });
  const CsStart& median = starts[starts.size() / 2];
  state.counters["first_frame_ms_min"] = starts.front().firstFrameMs;
  state.counters["first_frame_ms_median"] = median.firstFrameMs;
  state.counters["peak_MB_at_first_frame"] = median.peakMb;
  state.counters["exited_ms"] = median.exitMs;
}
BENCHMARK(BM_ColdStartToFirstFrame)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
