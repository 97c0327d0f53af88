// Folding and content rules over whole generated catalogues (100,000 titles per iteration).
#include <benchmark/benchmark.h>

#include "utils/search_keys.h"
#include "title_catalog.h"
#include "utils/adult_matcher.h"
#include "utils/arabic_content.h"
#include "utils/collation_key.h"

using namespace ombrix;

namespace {

// The list is built on the first call and kept for the whole run, so each later caller gets the
// same titles and timings can be compared between benchmarks.
const QStringList& catalog() {
  static const QStringList titles = bench::generateTitles(100000);
  return titles;
}

// Runs f on each title once per iteration. The loop discards what f returns, so f must pass its
// own result to DoNotOptimize or the compiler may drop the work.
template <typename F>
void overCatalog(benchmark::State& state, F f) {
  // Fetched ahead of the timed loop, so generating the titles on first use is not measured.
  const QStringList& titles = catalog();
  for (auto _ : state) {
    for (const QString& t : titles) f(t);
  }
  // Counts titles, not passes: 3 iterations over 100,000 titles give 300,000 items.
  state.SetItemsProcessed(state.iterations() * titles.size());
}

void BM_NormalizeSearchKey_100k(benchmark::State& state) {
  overCatalog(state, [](const QString& t) { benchmark::DoNotOptimize(normalizeSearchKey(t)); });
}
BENCHMARK(BM_NormalizeSearchKey_100k)->Unit(benchmark::kMillisecond);

void BM_NormalizeSearchKeyFast_100k(benchmark::State& state) {
  overCatalog(state, [](const QString& t) { benchmark::DoNotOptimize(normalizeSearchKeyFast(t)); });
}
BENCHMARK(BM_NormalizeSearchKeyFast_100k)->Unit(benchmark::kMillisecond);

void BM_CollationKey_100k(benchmark::State& state) {
  overCatalog(state, [](const QString& t) {
    // Folding is timed here too, since the key needs the folded title; compare with
    // BM_NormalizeSearchKey_100k to judge the collation part.
    benchmark::DoNotOptimize(collationKeyFromNormalized(normalizeSearchKey(t), t));
  });
}
BENCHMARK(BM_CollationKey_100k)->Unit(benchmark::kMillisecond);

// Clean titles are rejected after folding by the hint substrings, before any tokenising.
void BM_AdultIsAdultName_100k(benchmark::State& state) {
  overCatalog(state, [](const QString& t) { benchmark::DoNotOptimize(AdultMatcher::isAdultName(t)); });
}
BENCHMARK(BM_AdultIsAdultName_100k)->Unit(benchmark::kMillisecond);

void BM_ArabicLetterCount_100k(benchmark::State& state) {
  overCatalog(state, [](const QString& t) { benchmark::DoNotOptimize(arabicLetterCount(t)); });
}
BENCHMARK(BM_ArabicLetterCount_100k)->Unit(benchmark::kMillisecond);

void BM_IsArabicName_100k(benchmark::State& state) {
  overCatalog(state, [](const QString& t) { benchmark::DoNotOptimize(ArabicContent::isArabicName(t)); });
}
BENCHMARK(BM_IsArabicName_100k)->Unit(benchmark::kMillisecond);

// The parental filter over every visible category: memoised after the first sight.
void BM_AdultIsAdultCategory_Memoised(benchmark::State& state) {
  QStringList categories;
  // The number makes each name distinct, so no name repeats within a pass; repeats come only from
  // later passes.
  for (int i = 0; i < 2000; ++i) categories.append(QStringLiteral("EN| Category %1").arg(i));
  // With these four a pass covers 2,004 names.
  categories.append({"Adults Only", "XXX", "Adult Swim", "Young Adults"});
  for (auto _ : state)
    for (const QString& c : categories) benchmark::DoNotOptimize(AdultMatcher::isAdultCategory(c));
  state.SetItemsProcessed(state.iterations() * categories.size());
}
BENCHMARK(BM_AdultIsAdultCategory_Memoised)->Unit(benchmark::kMicrosecond);

}  // namespace

