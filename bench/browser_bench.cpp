// The TV browser's lists and windows. Targets: recomputing a live section of 100,000
// channels (first: categories, order and the item list built; warm: from the memo), a window
// read at the end of the largest category of a 500,000-title prepared section (the movies of
// a playlist made by the shared data folder's gen_m3u.py), and no slice of the UI loop above
// 8 ms while that section opens in the browser and its windows are read. Cursor moves
// rebuild only the two rows they touch (counted in tests/browser).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>

#include <filesystem>
#include <map>

#include "platform/app_dirs.h"
#include "screens/browser/browser_screen.h"
#include "platform/worker.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/m3u/m3u_parser.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/prepared/prepared_store_writer.h"
#include "support/slice_sampler.h"
#include "support/stall_probe.h"
#include "ui/engine/view_harness.h"
#include "utils/channel_sort.h"

using namespace ombrix;

namespace {

QString browserBenchRoot() {
  static const QString root = [] {
    static const std::string path =
        (QCoreApplication::applicationDirPath() + QStringLiteral("/browser-bench-data")).toStdString();
    const QString r = QString::fromStdString(path);
    QDir(r).removeRecursively();
    QDir().mkpath(r);
    platform::AppDirs::setRootForTests(r);
    std::atexit([] { std::filesystem::remove_all(path); });
    return r;
  }();
  return root;
}

QString browserBenchGenerator() {
  const QByteArray env = qgetenv("OMBRIX_DATA_DIR");
  const QString dir = env.isEmpty() ? QStringLiteral(OMBRIX_SOURCE_DIR "/../shared/data") : QString::fromLocal8Bit(env);
  return QDir::cleanPath(dir + QStringLiteral("/gen_m3u.py"));
}

// 100,000 live channels over 400 groups, in provider order.
PlaylistDataPtr liveCatalog(int count) {
  auto data = std::make_shared<PlaylistData>();
  data->liveTv.reserve(count);
  for (int i = 0; i < count; ++i) {
    ChannelFields f;
    f.id = QString::number(i);
    f.name = QStringLiteral("Channel %1 %2").arg((i * 7919) % count).arg(i % 13 ? QStringLiteral("HD") : QString());
    f.streamUrl = QStringLiteral("http://127.0.0.1:9/live/u/p/%1.ts").arg(i);
    f.groupTitle = QStringLiteral("Group %1").arg(i % 400);
    data->liveTv.append(Channel(f));
  }
  return data;
}

std::unique_ptr<CatalogSectionLoader> benchLoader(const QString& dir) {
  CatalogBackend backend;
  backend.dbSectionCount = [](QString) -> platform::Task<qint64> { co_return 0; };
  backend.dbLastSyncMs = [](QString) -> platform::Task<std::optional<qint64>> { co_return std::nullopt; };
  backend.preparedMetaOf = [dir](QString section) -> platform::Task<std::optional<PreparedMeta>> {
    std::optional<PreparedMeta> meta = PreparedStoreReader::readMetaOnly(dir, section);
    co_return meta;
  };
  return std::make_unique<CatalogSectionLoader>(std::move(backend));
}

struct Rig {
  explicit Rig(PlaylistDataPtr d, QString storeDir = {}) : data(std::move(d)) {
    browserBenchRoot();
    const QString dir = storeDir.isEmpty() ? platform::AppDirs::noBackup() + QStringLiteral("/none") : storeDir;
    loader = benchLoader(dir);
    prepared = std::make_unique<PreparedCatalogService>(dir);
  }
  void open(ContentSection section) {
    BrowserPorts ports;
    ports.playlistData = [this] { return data; };
    ports.loader = loader.get();
    ports.prepared = prepared.get();
    screen = std::make_unique<BrowserScreenState>(section, false, ports,
                                                  BrowserDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()});
  }
  // False when the condition did not come true within a minute.
  bool pumpUntil(const std::function<bool()>& done) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
      if (waited.elapsed() > 60'000) return false;
      h.endFrame();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
    }
    return true;
  }
  ui::ViewHarness h;
  PlaylistDataPtr data;
  std::unique_ptr<CatalogSectionLoader> loader;
  std::unique_ptr<PreparedCatalogService> prepared;
  std::unique_ptr<BrowserScreenState> screen;
};

void BM_LiveRecompute(benchmark::State& state) {
  browserBenchRoot();
  const bool warm = state.range(1) != 0;
  Rig rig(liveCatalog(int(state.range(0))));
  rig.open(ContentSection::live);
  if (!rig.pumpUntil([&] { return rig.screen->_ready && !rig.screen->_deferredPending; })) {
    state.SkipWithError("the live section did not open");
    return;
  }
  int category = 0;
  for (auto _ : state) {
    if (!warm) {
      state.PauseTiming();
      BrowserIndexCache::resetForTests();
      state.ResumeTiming();
    }
    rig.screen->_catIndex = (category += 37) % 400;
    rig.screen->_dirty = true;
    rig.screen->_recomputeDataNow();
    benchmark::DoNotOptimize(rig.screen->_channels);
  }
  state.counters["categories"] = double(rig.screen->_cats.size());
  state.counters["items"] = double(rig.screen->_channels->size());
}
BENCHMARK(BM_LiveRecompute)->Args({100000, 0})->Args({100000, 1})->Unit(benchmark::kMillisecond);

// The movies of a generated playlist with about 500,000 of them, prepared as the loader would.
QString preparedMovies() {
  static const QString dir = []() -> QString {
    const QString root = browserBenchRoot();
    const QString m3u = root + QStringLiteral("/titles.m3u");
    // 60 % of a playlist are movies: 833,334 entries give 500,000 titles.
    const int rc = QProcess::execute(QStringLiteral("python3"),
                                     {browserBenchGenerator(), QStringLiteral("833334"), m3u});
    if (rc != 0) return {};
    PlaylistData parsed = M3uParser::parseFile(m3u, QStringLiteral("http://127.0.0.1/"));
    QFile::remove(m3u);
    ChannelList movies = parsed.movies;
    sortChannelsDisplayNameAz(movies);
    PreparedStoreWriter::Input in;
    in.dir = platform::AppDirs::noBackup() + QStringLiteral("/prepared");
    in.section = QStringLiteral("movies");
    std::map<QString, std::size_t> catIndex;
    in.records.reserve(std::size_t(movies.size()));
    for (const Channel& c : movies) {
      const auto ordinal = std::uint32_t(in.records.size());
      PreparedRecord r;
      r.id = c.id().isEmpty() ? QString::number(ordinal) : c.id();
      r.name = c.name();
      r.url = c.streamUrl();
      r.logo = c.logoUrl();
      const QString cat = c.groupTitle().value_or(QStringLiteral("Uncategorized")).trimmed();
      r.category = cat;
      r.type = QStringLiteral("movie");
      in.records.push_back(r);
      auto it = catIndex.find(cat);
      if (it == catIndex.end()) {
        it = catIndex.emplace(cat, in.categories.size()).first;
        in.categories.push_back(PreparedCategory{cat, {}});
      }
      in.categories[it->second].ordinals.push_back(ordinal);
      in.providerOrder.push_back(ordinal);
    }
    PreparedStoreWriter::writeAll(in);
    return in.dir;
  }();
  return dir;
}

// Opens the section in the browser (reader, flags, categories, count, first window), then
// reads the window at the end of its largest category. Noted: the UI thread's time to make
// the screen (open_cpu_ms), and the longest slice of the loop after it, as wall time
// (ui_slice_max_ms, which includes waiting for a core) and as the thread's own CPU time
// (ui_busy_max_ms). OMBRIX_SLICE_TRACE=<ms> prints the stacks of slices longer than that.
void BM_WindowAtTheEndOf500k(benchmark::State& state) {
  const QString dir = preparedMovies();
  if (dir.isEmpty()) {
    state.SkipWithError("gen_m3u.py did not run");
    return;
  }
  Rig rig(nullptr, dir);
  QCoro::waitFor(rig.loader->refreshStatuses());
  // The largest category (found before the probe starts: this open is the benchmark's own).
  auto reader = PreparedStoreReader::open(dir, QStringLiteral("movies"));
  // The process-wide services and the worker threads are up before the running program shows
  // its first screen; here they would otherwise start inside the browser's first slice.
  CatalogDatabase::instance();
  PreparedCatalogService::instance();
  AppLocalizations english{QLocale(QLocale::English)};
  QCoro::waitFor(platform::runInWorker([] { return 0; }));
  // The screen is made inside the key press that opens it (its view is not counted here);
  // the slices after it are those of the section coming in.
  const double openStart = bench::StallProbe::threadCpuMs();
  rig.open(ContentSection::movies);
  const double openMs = bench::StallProbe::threadCpuMs() - openStart;
  bench::StallProbe probe;
  const std::unique_ptr<bench::SliceSampler> sampler = bench::SliceSampler::fromEnvironment();
  if (!rig.pumpUntil([&] { return rig.screen->_ready && !rig.screen->_dbBusy; })) {
    state.SkipWithError("the movies section did not open");
    return;
  }
  BrowserScreenState& s = *rig.screen;
  int largest = 0;
  for (std::size_t i = 0; i < reader->categories().size(); ++i)
    if (reader->categories()[i].count() > reader->categories()[std::size_t(largest)].count()) largest = int(i);
  s.tapCategory(int(s._cats.indexOf(reader->categories()[std::size_t(largest)].name)));
  rig.h.advance(BrowserScreenState::kRecomputeDebounceMs);
  if (!rig.pumpUntil([&] { return s._ready && !s._dbBusy && !s._windowBusy && s._dbCat == s._selectedCat; })) {
    state.SkipWithError("the largest category did not open");
    return;
  }
  const int n = s._dbCount;
  int flip = 0;
  for (auto _ : state) {
    // Alternate between the end and the start so every read is a real one.
    const int at = (flip++ % 2) ? 0 : n - 1;
    // The focus moves there, as a key would move it (the focused row asks for its window).
    s._setChCursor(at);
    benchmark::DoNotOptimize(s._chAt(at));
    if (!rig.pumpUntil([&] { return !s._windowBusy && at >= s._windowStart && at < s._windowStart + s._window.size(); })) {
      state.SkipWithError("a window read did not end");
      break;
    }
  }
  state.counters["titles"] = double(reader->count());
  state.counters["category"] = double(n);
  state.counters["open_cpu_ms"] = openMs;
  state.counters["ui_slice_max_ms"] = probe.maxMs();
  state.counters["ui_busy_max_ms"] = probe.maxCpuMs();
  if (sampler) sampler->report();
}
BENCHMARK(BM_WindowAtTheEndOf500k)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
