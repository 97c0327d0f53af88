// The player engine: time from open to the first decoded picture of a small MPEG-TS stream
// served on 127.0.0.1 (real libmpv, no audio or video output), and 100 engine create/open/
// dispose cycles in a row, reporting the growth of resident memory and of threads.
#include "player/mpv_engine.h"
#include "player/player_engine_gate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <thread>

using namespace ombrix;
using namespace ombrix::player;

namespace {

// A 10 s 320x180 test picture with a tone, made once with ffmpeg and served from memory.
struct BenchMediaServer {
  QTemporaryDir dir;
  std::string bytes;
  httplib::Server server;
  std::thread thread;
  int port = 0;

  BenchMediaServer() {
    const QString file = dir.filePath(QStringLiteral("bench.ts"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "testsrc=size=320x180:rate=25:duration=10", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264", "-preset", "ultrafast",
                  "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-f", "mpegts", file});
    ffmpeg.waitForFinished(120000);
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) bytes = f.readAll().toStdString();
    server.Get("/bench.ts", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(bytes, "video/mp2t");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~BenchMediaServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/bench.ts").arg(port); }
};

BenchMediaServer& benchMedia() {
  static BenchMediaServer media;
  return media;
}

// Runs the loop until the engine shows a decoded picture (or a generous limit passes).
bool waitForPicture(MpvEngine& engine) {
  QElapsedTimer t;
  t.start();
  while (!(engine.state().width > 0 && engine.state().playing && !engine.state().buffering)) {
    if (t.elapsed() > 20000) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

void disposeEngine(std::unique_ptr<MpvEngine>& engine) {
  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
  engine.reset();
}

// Opens the stream and waits for its first picture; false on failure.
bool openToPicture(MpvEngine& engine, const QString& url) {
  try {
    auto opening = engine.open(url, std::nullopt, {{QStringLiteral("User-Agent"), QStringLiteral("bench")}});
    QCoro::waitFor(std::move(opening));
  } catch (const std::exception&) {
    return false;
  }
  return waitForPicture(engine);
}

// The engine stays alive in this frame until its disposal ended.
platform::Task<void> disposeOnChain(std::shared_ptr<MpvEngine> engine) {
  auto done = engine->dispose();
  co_await done;
}

long procStatusKb(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  const QByteArray key = QByteArray(field) + ':';
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').front().toLong();
  return -1;
}

void BM_OpenToFirstFrame(benchmark::State& state) {
  const QString url = benchMedia().url();
  if (benchMedia().bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the media");
    return;
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
    state.ResumeTiming();
    const bool ok = openToPicture(*engine, url);
    state.PauseTiming();
    disposeEngine(engine);
    state.ResumeTiming();
    if (!ok) {
      state.SkipWithError("no picture");
      return;
    }
  }
}
BENCHMARK(BM_OpenToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

void BM_EngineCycles100(benchmark::State& state) {
  const QString url = benchMedia().url();
  if (benchMedia().bytes.empty()) {
    state.SkipWithError("ffmpeg could not make the media");
    return;
  }
  // One warm-up cycle, so libraries loaded once do not count as growth.
  {
    auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
    openToPicture(*engine, url);
    disposeEngine(engine);
  }
  const long rssBefore = procStatusKb("VmRSS");
  const long threadsBefore = procStatusKb("Threads");
  // The way screens do it: each engine is made after the engine slot is free and goes on the
  // gate's serial disposal chain.
  for (auto _ : state) {
    for (int i = 0; i < 100; ++i) {
      auto slot = PlayerEngineGate::acquireEngineSlot();
      if (!QCoro::waitFor(std::move(slot))) {
        state.SkipWithError("engine slot held");
        return;
      }
      std::shared_ptr<MpvEngine> engine = std::make_shared<MpvEngine>(MpvEngine::Options{true});
      const bool ok = openToPicture(*engine, url);
      PlayerEngineGate::registerDisposal([engine] { return disposeOnChain(engine); });
      if (!ok) {
        state.SkipWithError("no picture");
        break;
      }
    }
    auto idle = PlayerEngineGate::waitIdle();
    QCoro::waitFor(std::move(idle));
  }
  // Give the loop a turn for deferred deletions before measuring.
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  state.counters["rss_growth_kb"] = double(procStatusKb("VmRSS") - rssBefore);
  state.counters["thread_growth"] = double(procStatusKb("Threads") - threadsBefore);
}
BENCHMARK(BM_EngineCycles100)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
