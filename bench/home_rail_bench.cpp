// The TV home at 1280×720 on the software renderer while its resume rail scrolls: every
// frame of a scroll across twelve titles (16 px steps, the frames of the 220 ms animation)
// is rendered by the window's own render loop, as on a screen: an update request runs the
// frame (polish, sync, render, flush) and nothing is read back. The counter "worst_ms" is the
// slowest frame, which must stay under 16.7 ms for 60 frames a second, the first frames of
// the scroll (tiles made for the first time) included. The layout plans are measured apart.
#include "screens/home/home_screen.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/motion_policy.h"
#include "widgets/home/home_hero_art.h"

#include <QElapsedTimer>
#include <algorithm>
#include <ctime>
#include <vector>
#include <QQuickItem>
#include <QQuickView>
#include <QCoreApplication>
#include <QEventLoop>
#include <QQuickWindow>
#include <benchmark/benchmark.h>

bool ombrixBenchNeedsGui() { return true; }

namespace {

using namespace ombrix;

Channel item(int i) {
  ChannelFields f;
  f.id = QStringLiteral("m%1").arg(i);
  f.name = QStringLiteral("Demo Movie Number %1 With A Long Title (2019)").arg(i);
  f.type = i % 3 == 0 ? QStringLiteral("live") : QStringLiteral("movie");
  f.streamUrl = QStringLiteral("http://127.0.0.1:9/stream/%1.m3u8").arg(i);
  f.groupTitle = QStringLiteral("Demo");
  return Channel(f);
}

HomePorts ports(const QList<Channel>& items) {
  HomePorts p;
  p.facts = [] {
    HomeFacts f;
    f.hasAuth = true;
    f.liveCount = 1250;
    f.moviesCount = 830;
    f.seriesCount = 145;
    f.storeName = QStringLiteral("Ombrix Player");
    return f;
  };
  p.l10n = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
  p.continueWatching = [items] { return items; };
  p.position = [](const QString&) -> std::optional<qint64> { return 60'000; };
  p.duration = [](const QString&) -> std::optional<qint64> { return 600'000; };
  p.canOpen = [](const QString&) { return true; };
  return p;
}

// The calling thread's CPU time: a frame's wall time on a busy machine includes waiting for a
// core, its CPU time does not.
double threadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

QQuickItem* find(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = find(child, name)) return found;
  return nullptr;
}

void BM_HomeRailScrollFrame(benchmark::State& state) {
  QList<Channel> items;
  for (int i = 0; i < 12; ++i) items << item(i);
  ui::ViewHarness h;
  HomeScreen home(ports(items), &h.frames(), &h.focus());
  h.advance(0);
  ui::RenderHarness r(QSize(1280, 720));
  HomeHeroImageProvider::install(r.engine());
  const QString host = QStringLiteral(OMBRIX_SOURCE_DIR "/tests/home/qml/ScreenHost.qml");
  if (!r.load(QUrl::fromLocalFile(host), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                          {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))}})) {
    state.SkipWithError(r.errors().join('\n').toStdString().c_str());
    return;
  }
  QQuickItem* picture = find(r.view()->rootObject(), QStringLiteral("homeV2.heroPicture"));
  QElapsedTimer waited;
  waited.start();
  while (picture && picture->property("status").toInt() != 1 && waited.elapsed() < 20'000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QQuickItem* list = find(r.view()->rootObject(), QStringLiteral("homeRailList"));
  if (!list) {
    state.SkipWithError("no rail");
    return;
  }
  // The screen's first frame: shown, exposed, drawn by the render loop.
  QElapsedTimer opened;
  opened.start();
  r.view()->show();
  QCoreApplication::processEvents();
  const double openMs = opened.nsecsElapsed() / 1e6;
  // One frame of the window's render loop, run at once rather than on the platform's update
  // timer: the same path a screen takes, without the harness's read-back of 3.6 MB into an
  // image (on this virtual machine that copy alone sometimes took 13-44 ms).
  QQuickView* view = r.view();
  int rendered = 0;
  QObject::connect(view, &QQuickWindow::afterRendering, view, [&rendered] { ++rendered; }, Qt::DirectConnection);
  const auto frame = [view] {
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(view, &request);
  };
  // What arrived since the last frame (pictures, incubated tiles) is handled between frames.
  QCoreApplication::processEvents();
  frame();
  if (rendered == 0) {
    state.SkipWithError("the window's render loop drew no frame (not exposed?)");
    return;
  }
  // The floor: a frame with nothing changed.
  QElapsedTimer t;
  std::vector<double> idle;
  for (int i = 0; i < 9; ++i) {
    QCoreApplication::processEvents();
    t.start();
    frame();
    idle.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(idle.begin(), idle.end());
  const double start = list->property("contentX").toDouble();
  const double span = home.railGeometry().value("maxOffset").toDouble();
  double worst = 0, worstWarm = 0, worstCpu = 0;
  int betweenFrames = 0;
  std::vector<double> times;
  int pass = 0;
  double first = -1;  // the first scroll frame: the tiles coming in are made for the first time
  for (auto _ : state) {
    ++pass;
    // Forward across the row and back, one animation frame per step.
    for (int dir : {1, -1}) {
      for (double x = 0; x <= span; x += 16) {
        // A frame the loop drew on its own between steps (its update timer) counts too, timed
        // with the events handled around it.
        const int drawn = rendered;
        t.start();
        QCoreApplication::processEvents();
        if (rendered != drawn) {
          const double between = t.nsecsElapsed() / 1e6;
          worst = std::max(worst, between);
          ++betweenFrames;
          times.push_back(between);
        }
        list->setProperty("contentX", start + (dir > 0 ? x : span - x));
        const int before = rendered;
        t.start();
        const double cpu0 = threadCpuMs();
        frame();
        const double ms = t.nsecsElapsed() / 1e6;
        const double cpuMs = threadCpuMs() - cpu0;
        if (rendered != before + 1) {
          state.SkipWithError("a scroll step drew no frame");
          return;
        }
        worstCpu = std::max(worstCpu, cpuMs);
        worst = std::max(worst, ms);
        if (first < 0) first = ms;
        if (pass > 1) worstWarm = std::max(worstWarm, ms);  // tiles already made once
        times.push_back(ms);
        if (ms > 16.7 && qEnvironmentVariableIsSet("OMBRIX_BENCH_TRACE")) {
          timespec now{};
          clock_gettime(CLOCK_MONOTONIC, &now);  // to find the frame in a profile (perf -k CLOCK_MONOTONIC)
          fprintf(stderr, "slow frame %.1f ms (%.1f ms on the CPU) at %.0f px (pass %d), ending at %ld.%06ld\n", ms,
                  cpuMs, dir > 0 ? x : span - x, pass, long(now.tv_sec), long(now.tv_nsec / 1000));
        }
      }
    }
  }
  std::sort(times.begin(), times.end());
  // The budget is one frame at 60 Hz: "x_budget" is the worst frame over it (target: 1 or less),
  // "x_idle" the worst frame over the unchanged frame measured above; "worst_cpu_ms" is the
  // worst frame's own CPU time (the software render loop draws on this thread).
  state.counters["worst_ms"] = worst;
  state.counters["open_ms"] = openMs;
  state.counters["loop_frames"] = betweenFrames;
  state.counters["first_ms"] = first;
  state.counters["worst_cpu_ms"] = worstCpu;
  state.counters["idle_frame_ms"] = idle[idle.size() / 2];
  state.counters["x_budget"] = worst / 16.7;
  state.counters["x_idle"] = idle[idle.size() / 2] > 0 ? worst / idle[idle.size() / 2] : 0;
  state.counters["worst_warm_ms"] = worstWarm;
  state.counters["p99_ms"] = times.empty() ? 0 : times[size_t(0.99 * double(times.size() - 1))];
  state.counters["frames"] = double(times.size());
  state.counters["over_16ms"] = double(std::count_if(times.begin(), times.end(), [](double ms) { return ms > 16.7; }));
}
BENCHMARK(BM_HomeRailScrollFrame)->Unit(benchmark::kMillisecond)->Iterations(3);

// The measured plans once their widths are cached (what a focus move or a resize costs).
void BM_HomePlans(benchmark::State& state) {
  ui::ViewHarness h;
  HomeScreen home(ports({item(1), item(2)}), &h.frames(), &h.focus());
  h.advance(0);
  int w = 1280;
  for (auto _ : state) {
    home.setWindowSize(w, 720);
    w = w == 1280 ? 1281 : 1280;
    benchmark::DoNotOptimize(home.nav());
    benchmark::DoNotOptimize(home.tileLayout());
    benchmark::DoNotOptimize(home.phone());
  }
}
BENCHMARK(BM_HomePlans)->Unit(benchmark::kMicrosecond);

// The first plan with nothing measured yet (a language or font change).
void BM_HomePlansCold(benchmark::State& state) {
  ui::ViewHarness h;
  HomeScreen home(ports({item(1), item(2)}), &h.frames(), &h.focus());
  h.advance(0);
  for (auto _ : state) {
    home.fontsChanged();
    benchmark::DoNotOptimize(home.nav());
    benchmark::DoNotOptimize(home.tileLayout());
  }
}
BENCHMARK(BM_HomePlansCold)->Unit(benchmark::kMicrosecond);

}  // namespace
