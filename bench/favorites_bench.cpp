// Favourite identity rules on hostile names: long blank runs and many colons must stay linear
// (texts over 4,096 characters are no identity text, hence the colon range).
#include <benchmark/benchmark.h>

#include <QString>

#include "services/fav/identity_codec.h"
#include "utils/fav_match.h"

using namespace ombrix;

namespace {

// Both marks have a season digit but no digit after the E. With n blanks per run the text has 2n +
// 13 characters; n is what the complexity fit uses.
void BM_EpisodeOfBlankHeavyName(benchmark::State& state) {
  const QString blanks(int(state.range(0)), u' ');
  const QString nasty = QStringLiteral("a") + blanks + QStringLiteral("S1 E? x") + blanks + QStringLiteral("S1 Ex");
  for (auto _ : state) {
    benchmark::DoNotOptimize(FavMatch::episodeOf(nasty));
    benchmark::DoNotOptimize(IdentityCodec::fromEpisodeName(nasty));
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EpisodeOfBlankHeavyName)->RangeMultiplier(4)->Range(5000, 320000)->Complexity()->Unit(benchmark::kMillisecond);

// The dash has blanks on both sides and no text after it, so the name ends in a blank run.
void BM_FromEpisodeNameLongBlankRuns(benchmark::State& state) {
  const QString blanks(int(state.range(0)), u' ');
  const QString nasty = QStringLiteral("x") + blanks + QStringLiteral("-") + blanks;
  for (auto _ : state) benchmark::DoNotOptimize(IdentityCodec::fromEpisodeName(nasty));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_FromEpisodeNameLongBlankRuns)->RangeMultiplier(4)->Range(12500, 800000)->Complexity()->Unit(benchmark::kMillisecond);

// Each round adds two characters, so the largest argument, 2,048, gives exactly the 4,096 passed
// as the limit.
void BM_CleanTextManyColons(benchmark::State& state) {
  QString nasty;
  for (int i = 0; i < state.range(0); ++i) nasty += QStringLiteral("a:");
  for (auto _ : state) benchmark::DoNotOptimize(IdentityCodec::cleanText(nasty, 4096));
  state.SetComplexityN(state.range(0));
}
// The sizes run 128, 256, 1024, 2048: both ends plus the powers of four between them. Complexity()
// reports the best fitting curve; it does not fail on a steeper one.
BENCHMARK(BM_CleanTextManyColons)->RangeMultiplier(4)->Range(128, 2048)->Complexity()->Unit(benchmark::kMicrosecond);

}  // namespace
