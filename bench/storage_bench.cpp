// Storage and parental-lock hot paths: the guard's filter on an unchanged list (one memo
// lookup, no copy), sorting 50,000 category names by collation key, and one PIN check of
// 1000 SHA-256 rounds (must stay well under a frame: target < 2 ms).
#include <benchmark/benchmark.h>
#include <qcoro/qcorotask.h>

#include <random>

#include "platform/preferences.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "utils/channel_sort.h"

using namespace ombrix;

namespace {

QString randomName(std::mt19937& rng) {
  static const char* words[] = {"News", "Sport", "Kids", "Movies", "Top", "Series", "Drama", "HD", "FHD", "4K",
                                "أفلام", "مسلسلات", "Docs", "Music", "World", "Cinema", "Live", "VOD"};
  QString s;
  const int n = 1 + int(rng() % 3);
  for (int i = 0; i < n; ++i) s += QString::fromUtf8(words[rng() % std::size(words)]) + u' ';
  return s + QString::number(rng() % 500);
}

void BM_FilterVisibleMemoHit(benchmark::State& state) {
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  ParentalService service(prefs);
  ParentalGuard guard(service);
  QCoro::waitFor(service.setPin("1234"));
  service.setLockedGroups({"Locked"});
  std::mt19937 rng(7);
  ChannelList items;
  for (int i = 0; i < int(state.range(0)); ++i) {
    ChannelFields f;
    f.id = QString::number(i);
    f.name = randomName(rng);
    f.groupTitle = i % 50 == 0 ? QStringLiteral("Locked") : QStringLiteral("Films");
    items << Channel(std::move(f));
  }
  const auto list = std::make_shared<const ChannelList>(std::move(items));
  const auto first = guard.filterVisible(list);  // fills the memo
  for (auto _ : state) {
    auto out = guard.filterVisible(list);
    if (out != first) state.SkipWithError("memo missed");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_FilterVisibleMemoHit)->Arg(20'000);

void BM_SortNamesByCollation(benchmark::State& state) {
  std::mt19937 rng(3);
  QStringList names;
  for (int i = 0; i < int(state.range(0)); ++i) names << randomName(rng);
  for (auto _ : state) {
    auto out = sortNamesByCollation(names, false);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SortNamesByCollation)->Arg(50'000)->Unit(benchmark::kMillisecond);

void BM_PinCheck(benchmark::State& state) {
  const QString record = ParentalService::newV2Record("4711");
  for (auto _ : state) {
    const bool ok = ParentalService::verifyV2(record, "4711");
    if (!ok) state.SkipWithError("record did not verify");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_PinCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

