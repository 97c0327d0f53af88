// The prepared store on generated provider replies (a get_vod_streams array of 100,000 and
// 500,000 movies). Targets: the row scanner at 300 MB/s or more; preparing 100,000 titles
// end to end (scan, records, sort keys, categories, names, files) in under 1.5 s with a peak
// of under 200 MB (the tree fallback beside it); opening a category view and reading a
// window of 300 rows in under 5 ms; a title search over 500,000 prepared titles in under
// 10 ms per query. Data goes to "bench-data" next to the program and is removed at exit.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>

#include <filesystem>
#include <map>

#include "platform/app_dirs.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepare_section_worker.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/prepared/vod_row_scanner.h"
#include "utils/search_keys.h"
#include "title_catalog.h"

using namespace ombrix;

namespace {

constexpr int kCategories = 300;

QString benchRoot() {
  static const QString root = [] {
    static const std::string path = (QCoreApplication::applicationDirPath() + QStringLiteral("/bench-data")).toStdString();
    const QString r = QString::fromStdString(path);
    QDir(r).removeRecursively();
    QDir().mkpath(r);
    platform::AppDirs::setRootForTests(r);
    // Hundreds of MB of generated data must not outlive the run.
    std::atexit([] { std::filesystem::remove_all(path); });
    return r;
  }();
  return root;
}

// A provider's movie list with the fields real panels send.
QByteArray vodStreamsJson(int count) {
  const QStringList titles = bench::generateTitles(count, 11);
  QByteArray out;
  out.reserve(qsizetype(count) * 360);
  out += "[";
  for (int i = 0; i < count; ++i) {
    if (i) out += ",";
    const QByteArray id = QByteArray::number(100000 + i);
    out += "{\"num\":" + QByteArray::number(i + 1) + ",\"name\":\"" + titles[i].toUtf8() +
           "\",\"stream_type\":\"movie\",\"stream_id\":" + id +
           ",\"stream_icon\":\"https://image.tmdb.example/t/p/w600_and_h900_bestv2/" + id.toHex() +
           "aZbQ9x.jpg\",\"rating\":\"7." + QByteArray::number(i % 10) + "\",\"rating_5based\":3." +
           QByteArray::number(i % 10) + ",\"added\":\"" + QByteArray::number(1600000000 + i * 37) +
           "\",\"is_adult\":\"0\",\"category_id\":\"" + QByteArray::number(1 + i % kCategories) +
           "\",\"container_extension\":\"mkv\",\"custom_sid\":\"\",\"direct_source\":\"\"}";
  }
  out += "]";
  return out;
}

QString rawFile(int count, bool withBom = false) {
  static std::map<std::pair<int, bool>, QString> made;
  const auto key = std::make_pair(count, withBom);
  if (auto it = made.find(key); it != made.end()) return it->second;
  const QString path = benchRoot() + QStringLiteral("/vod_%1%2.json").arg(count).arg(withBom ? "_bom" : "");
  QFile f(path);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  if (withBom) f.write("\xEF\xBB\xBF");
  f.write(vodStreamsJson(count));
  f.close();
  return made.emplace(key, path).first->second;
}

PrepareSectionArgs argsFor(const QString& raw) {
  PrepareSectionArgs a;
  a.rawPath = raw;
  a.preparedDir = platform::AppDirs::noBackup() + QStringLiteral("/prepared");
  a.section = QStringLiteral("movies");
  a.kind = QStringLiteral("movie");
  for (int c = 1; c <= kCategories; ++c) {
    const QString id = QString::number(c);
    a.categoriesById[id] = QStringLiteral("Category %1").arg(c);
    a.orderedCategoryIds.append(id);
  }
  a.baseUrl = QStringLiteral("http://provider.example:8080");
  a.username = QStringLiteral("user");
  a.password = QStringLiteral("pass");
  a.sourceBytes = QFile(raw).size();
  return a;
}

// Resident memory figures of this process (Linux), in bytes.
qint64 statusBytes(const char* field) {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLongLong() * 1024;
  return 0;
}
void resetPeak() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

void BM_ScanRows(benchmark::State& state) {
  const QString raw = rawFile(int(state.range(0)));
  qint64 rows = 0;
  for (auto _ : state) {
    QFile f(raw);
    f.open(QIODevice::ReadOnly);
    auto scanner = VodRowScanner::fromFile(f);
    while (scanner->next()) benchmark::DoNotOptimize(scanner->row());
    rows = scanner->rows();
  }
  state.counters["rows"] = double(rows);
  state.SetBytesProcessed(state.iterations() * QFile(raw).size());
}
BENCHMARK(BM_ScanRows)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

void prepareBench(benchmark::State& state, bool tree) {
  const QString raw = rawFile(int(state.range(0)), tree);
  const PrepareSectionArgs args = argsFor(raw);
  qint64 peak = 0;
  for (auto _ : state) {
    const qint64 before = statusBytes("VmRSS:");
    resetPeak();
    const PreparedMeta meta = prepare_section::run(args);
    peak = std::max(peak, statusBytes("VmHWM:") - before);
    benchmark::DoNotOptimize(meta);
  }
  state.counters["peakMB"] = double(peak) / 1e6;
  state.counters["rawMB"] = double(QFile(raw).size()) / 1e6;
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
void BM_PrepareEndToEnd(benchmark::State& state) { prepareBench(state, false); }
void BM_PrepareTreeFallback(benchmark::State& state) { prepareBench(state, true); }
BENCHMARK(BM_PrepareEndToEnd)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PrepareTreeFallback)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A prepared section of the given size in its own directory.
QString preparedStore(int count) {
  static std::map<int, QString> made;
  if (auto it = made.find(count); it != made.end()) return it->second;
  PrepareSectionArgs args = argsFor(rawFile(count));
  args.preparedDir = platform::AppDirs::noBackup() + QStringLiteral("/store_%1").arg(count);
  prepare_section::run(args);
  return made.emplace(count, args.preparedDir).first->second;
}

void BM_OpenReader(benchmark::State& state) {
  const QString dir = preparedStore(int(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(PreparedStoreReader::open(dir, QStringLiteral("movies")));
}
BENCHMARK(BM_OpenReader)->Arg(100000)->Arg(500000)->Unit(benchmark::kMillisecond);

// A category view (A to Z and provider order, with the hide flags set) and a window of 300
// rows from its middle.
void BM_CategoryWindow300(benchmark::State& state) {
  const QString dir = preparedStore(int(state.range(0)));
  auto reader = PreparedStoreReader::open(dir, QStringLiteral("movies"));
  auto hide = std::make_shared<std::vector<std::uint8_t>>(reader->count(), 0);
  for (std::size_t i = 0; i < hide->size(); i += 17) (*hide)[i] = 1;
  int category = 0;
  for (auto _ : state) {
    category = (category + 7) % int(reader->categories().size());
    reader->setHideFlags(state.range(1) ? PreparedFlags(hide) : nullptr);
    const PreparedOrder order = (category % 2) ? PreparedOrder::provider : PreparedOrder::az;
    const qint64 visible = reader->visibleCount(category);
    std::vector<qint64> window;
    for (qint64 i = visible / 3; i < visible / 3 + 300 && i < visible; ++i)
      window.push_back(reader->categoryOrdinalAt(category, i, order));
    const auto records = QCoro::waitFor(reader->readOrdinals(window));
    benchmark::DoNotOptimize(records);
  }
  state.counters["perCategory"] = double(reader->count()) / double(reader->categories().size());
}
BENCHMARK(BM_CategoryWindow300)->Args({100000, 0})->Args({500000, 0})->Args({500000, 1})->Unit(benchmark::kMillisecond);

// The search worker's whole job: read and check the names file, search it.
void BM_TitleSearchWorker(benchmark::State& state) {
  const QString dir = preparedStore(int(state.range(0)));
  const auto meta = PreparedStoreReader::readMetaOnly(dir, QStringLiteral("movies"));
  const QString names = preparedFilePath(dir, QStringLiteral("movies"), QStringLiteral("names"));
  const QStringList queries = {QStringLiteral("kingdom"), QStringLiteral("star wa"), QStringLiteral("lost world"),
                               QStringLiteral("dragon")};
  int q = 0;
  std::int64_t total = 0;
  for (auto _ : state) {
    const auto index = NamesIndex::readFile(names, std::uint32_t(meta->count), std::uint64_t(meta->dataBytes));
    const SearchHits hits = searchNamesTokens(*index, searchTokens(queries[q++ % queries.size()]), {}, true, 1500);
    total = hits.total;
    benchmark::DoNotOptimize(hits);
  }
  state.counters["lastTotal"] = double(total);
}
BENCHMARK(BM_TitleSearchWorker)->Arg(500000)->Unit(benchmark::kMillisecond);

// The service's search with a page of 60 rows; queries rotate past the cache of 8.
void BM_ServiceSearchPage(benchmark::State& state) {
  const QString dir = preparedStore(int(state.range(0)));
  PreparedCatalogService service(dir);
  const QStringList words = {"kingdom", "star", "lost", "dragon", "night", "city", "love", "empire", "ocean", "crown"};
  int q = 0;
  for (auto _ : state) {
    const auto page = QCoro::waitFor(service.searchSection(QStringLiteral("movies"), words[q++ % words.size()], 60, 0, 1));
    benchmark::DoNotOptimize(page);
  }
}
BENCHMARK(BM_ServiceSearchPage)->Arg(500000)->Unit(benchmark::kMillisecond);

}  // namespace

