// TextSanitizer::clean over a realistic mix of provider names, and DisplayTitle with and
// without its memo.
#include <benchmark/benchmark.h>

#include <QString>
#include <QStringList>
#include <random>

#include "utils/display_title.h"
#include "utils/text_sanitizer.h"

using namespace ombrix;

namespace {

// Picks a shape per name from a generator with a fixed seed and puts i % 997 in its %1, so the
// same count gives the same list in every run. Up to 997 names are all distinct because their
// numbers differ; after that numbers come round again, so a shape and number can repeat.
QStringList mixedNames(int count) {
  const QStringList shapes = {
      QStringLiteral("Sky Sports %1 HD"),
      QStringLiteral("UK| SPORTS | Sky Sports %1"),
      QStringLiteral("|AR| \u0642\u0646\u0627\u0629 \u0627\u0644\u062C\u0632\u064A\u0631\u0629 %1"),
      QStringLiteral("\U0001F1EB\U0001F1F7 France %1 \u2605 FHD"),
      QStringLiteral("  Movie  Title %1 (2019) [4K]  "),
      QStringLiteral("Am\u00E9lie %1\tPoulain"),
      QStringLiteral("The Office S01E%1 - Pilot"),
      QStringLiteral("\U0001F3AC Cinema %1 \U0001F37F"),
      QStringLiteral("DE-AT - ORF %1"),
      QStringLiteral("News Channel %1"),
  };
  QStringList out;
  out.reserve(count);
  std::mt19937 rng(7);
  for (int i = 0; i < count; ++i) out << shapes[int(rng() % shapes.size())].arg(i % 997);
  return out;
}

void BM_Clean100kMixed(benchmark::State& state) {
  // Built before the timed loop, so only the cleaning is measured. With 10 shapes and 997 numbers,
  // the 100,000 names hold at most 9,970 different strings.
  const QStringList names = mixedNames(100000);
  for (auto _ : state) {
    // Summing the sizes gives every call a result that is used, so the compiler cannot drop the
    // work.
    qsizetype total = 0;
    for (const QString& n : names) total += TextSanitizer::clean(n).size();
    benchmark::DoNotOptimize(total);
  }
  state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(BM_Clean100kMixed)->Unit(benchmark::kMillisecond);

void BM_CleanAsciiFastPath(benchmark::State& state) {
  const QString name = QStringLiteral("Sky Sports Main Event HD");
  for (auto _ : state) {
    QString out = TextSanitizer::clean(name);
    // QString shares its buffer between copies, so equal data pointers prove that no new text was
    // allocated. constData() is needed here, as data() could detach and change the pointer.
    if (out.constData() != name.constData()) state.SkipWithError("fast path copied the text");
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_CleanAsciiFastPath);

void BM_DisplayTitleOf(benchmark::State& state) {
  const QStringList names = mixedNames(1000);
  for (auto _ : state) {
    for (const QString& n : names) benchmark::DoNotOptimize(DisplayTitle::of(n, QStringLiteral("series")));
  }
  state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(BM_DisplayTitleOf)->Unit(benchmark::kMillisecond);

void BM_DisplayTitleMemoHit(benchmark::State& state) {
  const QStringList names = mixedNames(200);  // fits the 256-entry memo
  // Runs untimed with the same names and the same type as the loop below, so the first measured
  // pass already finds its entries.
  for (const QString& n : names) DisplayTitle::title(n, QStringLiteral("movie"));
  for (auto _ : state) {
    for (const QString& n : names) benchmark::DoNotOptimize(DisplayTitle::title(n, QStringLiteral("movie")));
  }
  state.SetItemsProcessed(state.iterations() * names.size());
}
BENCHMARK(BM_DisplayTitleMemoHit)->Unit(benchmark::kMicrosecond);

}  // namespace

