// The guide screen's grid over 2,000 channels × 14 days: one scroll frame paints only the
// visible rows' cells in the window (no per-programme items), and the guide index of those
// channels is built in slices that each stay under 6 ms.
#include "screens/guide/guide_nav.h"
#include "services/epg/guide_index.h"

#include <QElapsedTimer>
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

namespace {

using namespace ombrix;

constexpr int kChannels = 2000;
constexpr int kDays = 14;
constexpr qint64 kNowMs = 1'800'000'000'000;

struct Grid {
  QList<Channel> channels;
  QHash<QString, QList<EpgEntry>> schedules;
};

const Grid& grid() {
  static const Grid g = [] {
    Grid out;
    const qint64 from = kNowMs / 1000 - 3 * 86400;
    for (int c = 0; c < kChannels; ++c) {
      ChannelFields f;
      f.id = QString::number(c);
      f.name = QStringLiteral("Channel %1").arg(c);
      f.streamUrl = QStringLiteral("http://127.0.0.1/live/u/p/%1.ts").arg(c);
      f.tvgId = QStringLiteral("ch%1").arg(c);
      f.groupTitle = QStringLiteral("Group %1").arg(c % 40);
      out.channels.append(Channel(std::move(f)));
      QList<EpgEntry> sched;
      sched.reserve(kDays * 48);
      for (int i = 0; i < kDays * 48; ++i) {
        EpgEntry e;
        e.title = QStringLiteral("Programme");
        e.startSec = from + i * 1800;
        e.stopSec = e.startSec + 1800 + (i % 7 == 0 ? 600 : 0);  // some overlap the next
        sched.append(e);
      }
      out.schedules.insert(QString::number(c), sched);
    }
    return out;
  }();
  return g;
}

// One scroll frame: the rows that come into view (12 at 52 px in a 620 px list) get their
// cells by the painting rule, for a window that also moved.
void BM_GuideGridScrollFrame(benchmark::State& state) {
  const Grid& g = grid();
  int top = 0;
  qint64 start = guide_nav::guideFloor30(kNowMs);
  for (auto _ : state) {
    int cells = 0;
    for (int r = top; r < top + 12; ++r) {
      const QList<EpgEntry>& sched = g.schedules[QString::number(r % kChannels)];
      cells += int(guide_nav::paintRow(sched, start, start + guide_nav::kThreeHoursMs).size());
    }
    benchmark::DoNotOptimize(cells);
    top = (top + 1) % kChannels;
    start += guide_nav::kHalfHourMs;
    if (start > kNowMs + 86'400'000) start = guide_nav::guideFloor30(kNowMs);
  }
}
BENCHMARK(BM_GuideGridScrollFrame)->Unit(benchmark::kMicrosecond);

void BM_GuideIndexBuildSlices(benchmark::State& state) {
  const Grid& g = grid();
  GuideRowsOf rowsOf = [&g](const Channel& c) { return g.schedules.value(c.id()); };
  double worstSliceMs = 0;
  for (auto _ : state) {
    QElapsedTimer slice;
    slice.start();
    double worst = 0;
    auto isCancelled = [&] {
      worst = std::max(worst, double(slice.nsecsElapsed()) / 1e6);
      slice.restart();
      return false;
    };
    GuideIndexPtr index = QCoro::waitFor(buildGuideIndex(g.channels, rowsOf, isCancelled));
    benchmark::DoNotOptimize(index);
    worstSliceMs = std::max(worstSliceMs, worst);
  }
  state.counters["worst_slice_ms"] = worstSliceMs;
}
BENCHMARK(BM_GuideIndexBuildSlices)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
