// M3U parsing and recategorising on the generated provider playlists (100,000 and 1,000,000
// entries, live / movies / series, mixed line ends, shuffled attributes, non-Latin names).
// Make them with the shared generator into the build directory and point the benchmark at
// them (delete the 227 MB file afterwards):
//   python3 gen_m3u.py 100000 build-rel/m3u_100k.m3u
//   python3 gen_m3u.py 1000000 build-rel/m3u_1m.m3u
//   OMBRIX_M3U_BENCH_DIR=build-rel build-rel/bench/bench_m3u --benchmark_filter=ParseFile/1000000/
// Run one size per process for a meaningful max_rss_MB (the process's peak resident size).
#include "services/catalog/catalog_recategorize.h"
#include "services/m3u/m3u_parser.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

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

// The floor: the same file mapped and its "#EXTINF" lines counted with memchr, as
// `grep -c '#EXTINF'` would (what any parser must at least do: look at every byte once).
qint64 countExtinfMapped(const QString& path) {
  const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
  if (fd < 0) return -1;
  const off_t size = ::lseek(fd, 0, SEEK_END);
  void* map = size > 0 ? ::mmap(nullptr, size_t(size), PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
  ::close(fd);
  if (map == MAP_FAILED) return -1;
  const char* p = static_cast<const char*>(map);
  const char* end = p + size;
  qint64 n = 0;
  static constexpr char kTag[] = "#EXTINF";
  while (p < end) {
    const char* hash = static_cast<const char*>(std::memchr(p, '#', size_t(end - p)));
    if (!hash) break;
    if (size_t(end - hash) >= sizeof kTag - 1 && std::memcmp(hash, kTag, sizeof kTag - 1) == 0) ++n;
    p = hash + 1;
  }
  ::munmap(map, size_t(size));
  return n;
}

double medianOf(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Each run times the parse and, right after it, the floor on the same file, so a busy machine
// weighs on both alike; "x_memchr" is the ratio of their medians (target: 5 or less). The
// second argument is the parser's piece size (0: the file read in one piece, on one thread).
void BM_ParseFile(benchmark::State& state) {
  const auto path = playlistFile(state.range(0));
  if (!path) return state.SkipWithError("playlist not generated (see the header of m3u_bench.cpp)");
  PlaylistData last;
  std::vector<double> parseMs, floorMs;
  qint64 tags = 0;
  QElapsedTimer t;
  for (auto _ : state) {
    last = PlaylistData();
    t.start();
    last = M3uParser::parseFile(*path, QStringLiteral("http://line.example.net:8080/"), M3uParser::kBlockBytes,
                                M3uParser::kMaxLineBytes, size_t(state.range(1)));
    parseMs.push_back(double(t.nsecsElapsed()) / 1e6);
    benchmark::DoNotOptimize(last.movies.size());
    state.PauseTiming();
    t.start();
    tags = countExtinfMapped(*path);
    floorMs.push_back(double(t.nsecsElapsed()) / 1e6);
    state.ResumeTiming();
  }
  report(state, *path, last);
  const double parse = medianOf(parseMs);
  const double floor = medianOf(floorMs);
  state.counters["parse_ms"] = parse;
  state.counters["memchr_ms"] = floor;
  state.counters["extinf"] = double(tags);
  state.counters["x_memchr"] = floor > 0 ? parse / floor : 0;
}
BENCHMARK(BM_ParseFile)
    ->Args({100'000, M3uParser::kPieceBytes})
    ->Args({1'000'000, M3uParser::kPieceBytes})
    ->Args({1'000'000, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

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
