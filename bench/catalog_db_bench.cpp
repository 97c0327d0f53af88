// The catalog database on a real file: replacing a 100,000-row section (target under
// 1.5 s, with the UI-loop share cut into ~8 ms slices) and a 1,000,000-row one (longest UI
// slice under 10 ms; the memory the write adds at its peak), a deep page of a 200,000-row
// section, and search pages over it.
#include <benchmark/benchmark.h>

#include <QCoroTask>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>

#include "services/catalog/catalog_database.h"
#include "support/stall_probe.h"
#include "title_catalog.h"

using namespace ombrix;

namespace {

ChannelList makeItems(int count) {
  const QStringList titles = bench::generateTitles(count);
  ChannelList out;
  out.reserve(count);
  for (int i = 0; i < count; ++i) {
    ChannelFields f;
    f.id = QString::number(100000 + i);
    f.name = titles[i];
    f.streamUrl = QStringLiteral("http://provider.example:8080/movie/user/pass/%1.mkv").arg(100000 + i);
    f.logoUrl = QStringLiteral("http://img.example/posters/%1.jpg").arg(i);
    f.groupTitle = QStringLiteral("Category %1").arg(i % 300);
    f.type = QStringLiteral("movie");
    out.append(Channel(std::move(f)));
  }
  return out;
}

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<CatalogDatabase> db;
  Fixture() : db(std::make_unique<CatalogDatabase>(dir.path())) {}
};

Fixture& readFixture() {
  static Fixture* f = [] {
    auto* fx = new Fixture();
    QCoro::waitFor(fx->db->replaceSection(QStringLiteral("movies"), makeItems(200000)));
    return fx;
  }();
  return *f;
}

using bench::StallProbe;

void BM_ReplaceSection(benchmark::State& state) {
  Fixture fx;
  const ChannelList items = makeItems(int(state.range(0)));
  QCoro::waitFor(fx.db->replaceSection(QStringLiteral("movies"), items));  // warm: a section to replace
  double stall = 0;
  double slice = 0;
  double peakAddedMiB = 0;
  for (auto _ : state) {
    bench::RssSampler rss;
    StallProbe probe;
    QCoro::waitFor(fx.db->replaceSection(QStringLiteral("movies"), items));
    stall = std::max(stall, probe.maxMs());
    slice = std::max(slice, probe.maxCpuMs());
    peakAddedMiB = std::max(peakAddedMiB, rss.peakAddedMiB());
  }
  // Wall time between two turns of the loop (waiting for a core included) and the loop
  // thread's own work in that time (the slice).
  state.counters["max_ui_stall_ms"] = stall;
  state.counters["max_ui_slice_cpu_ms"] = slice;
  state.counters["peak_added_mib"] = peakAddedMiB;
}
// Baseline: the same probe on an idle loop for one second (scheduler noise of the machine).
void BM_IdleLoopStall(benchmark::State& state) {
  double stall = 0;
  for (auto _ : state) {
    StallProbe probe;
    QEventLoop loop;
    QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    loop.exec();
    stall = std::max(stall, probe.maxMs());
  }
  state.counters["max_ui_stall_ms"] = stall;
}
BENCHMARK(BM_IdleLoopStall)->Unit(benchmark::kMillisecond)->Iterations(1);

BENCHMARK(BM_ReplaceSection)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
// One million rows in one section: the longest UI-loop slice stays under 10 ms.
BENCHMARK(BM_ReplaceSection)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ReplaceSectionIfUnchanged(benchmark::State& state) {
  Fixture fx;
  const ChannelList items = makeItems(int(state.range(0)));
  QCoro::waitFor(fx.db->replaceSection(QStringLiteral("movies"), items));
  for (auto _ : state) benchmark::DoNotOptimize(QCoro::waitFor(fx.db->replaceSectionIfChanged("movies", items)));
}
BENCHMARK(BM_ReplaceSectionIfUnchanged)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_DeepPage(benchmark::State& state) {
  Fixture& fx = readFixture();
  const int offset = int(state.range(0));
  for (auto _ : state) {
    const ChannelList page =
        QCoro::waitFor(fx.db->sectionPage(QStringLiteral("movies"), std::nullopt, false, false, 60, offset));
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_DeepPage)->Arg(0)->Arg(100000)->Arg(199900)->Unit(benchmark::kMillisecond);

void BM_DeepPageInCategoryDescending(benchmark::State& state) {
  Fixture& fx = readFixture();
  const std::optional<QString> category = QStringLiteral("Category 17");
  for (auto _ : state) {
    const ChannelList page =
        QCoro::waitFor(fx.db->sectionPage(QStringLiteral("movies"), category, true, true, 60, 600));
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_DeepPageInCategoryDescending)->Unit(benchmark::kMillisecond);

void searchPage(benchmark::State& state, const char* query, int offset) {
  Fixture& fx = readFixture();
  const QStringList tokens = QString::fromUtf8(query).split(QLatin1Char(' '));
  QStringList excluded;
  for (int i = 0; i < 40; ++i) excluded << QStringLiteral("Category %1").arg(i * 7);
  qsizetype rows = 0;
  for (auto _ : state) {
    const CatalogSearchPage page =
        QCoro::waitFor(fx.db->sectionSearchPage(QStringLiteral("movies"), tokens, excluded, true, 60, offset));
    rows = page.rows.size();
    benchmark::DoNotOptimize(page);
  }
  state.counters["rows"] = double(rows);
}
void BM_SearchPageCommon(benchmark::State& state) { searchPage(state, "star", 0); }
void BM_SearchPageCommonDeep(benchmark::State& state) { searchPage(state, "star", 600); }
void BM_SearchPageTwoTokensRare(benchmark::State& state) { searchPage(state, "dragon matrix", 0); }
void BM_SearchPageNoMatch(benchmark::State& state) { searchPage(state, "zzqx", 0); }
BENCHMARK(BM_SearchPageCommon)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPageCommonDeep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPageTwoTokensRare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchPageNoMatch)->Unit(benchmark::kMillisecond);

}  // namespace

