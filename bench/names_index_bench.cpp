// Title search over the names index of a generated prepared section. Target: one token
// query over 500,000 titles in under 10 ms (about one pass over the names area).
#include <benchmark/benchmark.h>

#include <map>

#include "services/prepared/names_index.h"
#include "utils/search_keys.h"
#include "title_catalog.h"

using namespace ombrix;

namespace {

// Builds names indexes from generated titles and times token searches over them, then times the
// building itself. An index is made once per title count and kept for the life of the process, so
// searches that share a size also share its index. Each search benchmark supplies only a query and
// the Arabic flag to a common routine, which prepares tokens and mask before the timed loop.
const NamesIndex& indexOf(int count) {
  static std::map<int, NamesIndex> cache;
  if (auto it = cache.find(count); it != cache.end()) return it->second;
  const QStringList titles = bench::generateTitles(count);
  NamesIndexBuilder builder(std::uint32_t(titles.size()));
  for (const QString& t : titles) builder.add(normalizeSearchKeyFast(t));
  std::vector<std::uint32_t> catOf(std::size_t(titles.size()));
  // Titles are dealt to 300 categories in turn, so title 617 falls in category 17.
  for (std::size_t i = 0; i < catOf.size(); ++i) catOf[i] = std::uint32_t(i % 300);
  const QByteArray bytes = builder.toBytes(catOf, 1);
  // References to std::map elements stay valid when other sizes are added later.
  return cache.emplace(count, *NamesIndex::parse(bytes, std::uint32_t(titles.size()), 1)).first->second;
}

void search(benchmark::State& state, const char16_t* query, bool hideArabic) {
  const NamesIndex& index = indexOf(int(state.range(0)));
  const QStringList tokens = searchTokens(QString::fromUtf16(query));
  // One entry for each category number assigned in indexOf. Marking 17 touches titles 17, 317, 617
  // and so on, 1,667 of 500,000.
  std::vector<std::uint8_t> mask(300, 0);
  mask[17] = 1;
  std::int64_t total = 0;
  for (auto _ : state) {
    const SearchHits hits = searchNamesTokens(index, tokens, mask, hideArabic, 200);
    total = hits.total;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = double(total);
  state.counters["namesMB"] = double(index.names().size()) / 1e6;
  // Counts the full names area once per query, whatever the number of hits.
  state.SetBytesProcessed(state.iterations() * std::int64_t(index.names().size()));
}

void BM_SearchOneToken(benchmark::State& state) { search(state, u"kingdom", false); }
BENCHMARK(BM_SearchOneToken)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_SearchShortToken(benchmark::State& state) { search(state, u"st", false); }
BENCHMARK(BM_SearchShortToken)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_SearchTwoTokensHideArabic(benchmark::State& state) { search(state, u"star wa", true); }
BENCHMARK(BM_SearchTwoTokensHideArabic)->Arg(500000)->Unit(benchmark::kMillisecond);

// The escapes keep the query independent of the source file's encoding.
void BM_SearchArabicToken(benchmark::State& state) { search(state, u"\u0623\u062D\u0645\u062F", false); }
BENCHMARK(BM_SearchArabicToken)->Arg(500000)->Unit(benchmark::kMillisecond);

void BM_BuildNamesIndex(benchmark::State& state) {
  const QStringList titles = bench::generateTitles(int(state.range(0)));
  for (auto _ : state) {
    NamesIndexBuilder builder(std::uint32_t(titles.size()));
    // Normalising the titles is part of the measured time; generating them is not, nor is
    // serialising with toBytes().
    for (const QString& t : titles) builder.add(normalizeSearchKeyFast(t));
    benchmark::DoNotOptimize(builder.namesBytes());
  }
  state.SetItemsProcessed(state.iterations() * titles.size());
}
BENCHMARK(BM_BuildNamesIndex)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

