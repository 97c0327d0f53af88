// M3U parsing and recategorising on the generated provider playlists (100,000 and 1,000,000
// entries, live / movies / series, mixed line ends, shuffled attributes, non-Latin names).
// Make them with the shared generator into the build directory and point the benchmark at
// them (delete the 227 MB file afterwards):
//   python3 gen_m3u.py 100000 build-rel/m3u_100k.m3u
//   python3 gen_m3u.py 1000000 build-rel/m3u_1m.m3u
//   OMBRIX_M3U_BENCH_DIR=build-rel build-rel/bench/bench_m3u --benchmark_filter=ParseFile/1000000
// Run one size per process for a meaningful max_rss_MB (the process's peak resident size).
#include "services/catalog/catalog_recategorize.h"
#include "services/m3u/m3u_parser.h"

#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <optional>

using namespace ombrix;

namespace {

double maxRssMb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_maxrss) / 1024.0;
}

// The playlist file of that many entries, or none (the benchmark is skipped).
std::optional<QString> playlistFile(int64_t entries) {
  const QString dir = qEnvironmentVariable("OMBRIX_M3U_BENCH_DIR", QStringLiteral("."));
  const QString name = entries == 1'000'000 ? QStringLiteral("m3u_1m.m3u") : QStringLiteral("m3u_100k.m3u");
  const QString path = dir + u'/' + name;
  if (!QFileInfo::exists(path)) return std::nullopt;
  return path;
}

void report(benchmark::State& state, const QString& path, const PlaylistData& d) {
  const double mb = double(QFileInfo(path).size()) / 1e6;
  state.counters["file_MB"] = mb;
  state.counters["entries"] = double(d.liveCount() + d.movieCount() + d.seriesCount() + d.radioCount());
  state.counters["groups"] = double(d.categories.size());
  state.counters["MB_per_s"] = benchmark::Counter(mb * double(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["max_rss_MB"] = maxRssMb();
}

void BM_ParseFile(benchmark::State& state) {
  const auto path = playlistFile(state.range(0));
  if (!path) return state.SkipWithError("playlist not generated (see the header of m3u_bench.cpp)");
  PlaylistData last;
  for (auto _ : state) {
    last = PlaylistData();
    last = M3uParser::parseFile(*path, QStringLiteral("http://line.example.net:8080/"));
    benchmark::DoNotOptimize(last.movies.size());
  }
  report(state, *path, last);
}
BENCHMARK(BM_ParseFile)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// The worker's whole job: parse, then recategorise and sort.
void BM_ParseFileAndRecategorize(benchmark::State& state) {
  const auto path = playlistFile(state.range(0));
  if (!path) return state.SkipWithError("playlist not generated (see the header of m3u_bench.cpp)");
  PlaylistData last;
  for (auto _ : state) {
    last = PlaylistData();
    last = M3uParser::parseFileWorker(*path, QStringLiteral("http://line.example.net:8080/"));
    benchmark::DoNotOptimize(last.movies.size());
  }
  report(state, *path, last);
}
BENCHMARK(BM_ParseFileAndRecategorize)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

// Recategorising alone: one pass over the items, one sort of each VOD list.
void BM_Recategorize(benchmark::State& state) {
  const auto path = playlistFile(state.range(0));
  if (!path) return state.SkipWithError("playlist not generated (see the header of m3u_bench.cpp)");
  const PlaylistData parsed = M3uParser::parseFile(*path, QStringLiteral("http://line.example.net:8080/"));
  PlaylistData last;
  for (auto _ : state) {
    last = PlaylistData();
    last = recategorizeAndSortPlaylist(parsed);
    benchmark::DoNotOptimize(last.movies.size());
  }
  report(state, *path, last);
}
BENCHMARK(BM_Recategorize)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
