// Xtream sections: decoding and ordering 200,000 live channels and 100,000 movies from a raw
// reply file (items/s and the peak memory of the decode), streaming a 150 MiB reply to disk
// (memory stays flat), and the per-category fallback merging 300 categories.
#include "platform/app_dirs.h"
#include "services/xtream/xtream_client.h"
#include "services/xtream/xtream_decode.h"
#include "platform/large_json.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>
#include <simdjson.h>

#include <algorithm>
#include <fstream>
#include <sys/resource.h>
#include <random>
#include <sstream>
#include <string>
#include <thread>

using namespace ombrix;

namespace {

// Resident set now and its peak since the last reset, from /proc (KiB).
long procStatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  }
  return -1;
}
long rssKb() { return procStatusKb("VmRSS:"); }
long peakKb() { return procStatusKb("VmHWM:"); }
// Lets VmHWM restart from the current resident set (Linux: "5" to clear_refs).
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

const char* kWords[] = {"Sport", "News", "Cinema", "Kids", "Music", "Docs", "Arena", "Premium", "Max", "World",
                        "Action", "Drama", "Комедия", "أفلام", "Classic", "Prime"};

// A provider's live or movies reply: realistic fields, ~120 categories, quality tags, Arabic and
// Cyrillic names, numbers as text and as numbers.
std::string makeReply(int count, bool live) {
  std::mt19937 rng(live ? 11 : 17);
  std::string out;
  out.reserve(size_t(count) * 330);
  out += '[';
  for (int i = 0; i < count; ++i) {
    if (i) out += ',';
    const std::string name = std::string(i % 37 == 0 ? "HD : " : "") + kWords[rng() % 16] + " " + kWords[rng() % 16] +
                             " " + std::to_string(i);
    const std::string cat = std::to_string(1 + rng() % 120);
    out += "{\"num\":" + std::to_string(i + 1) + ",\"name\":\"" + name + "\",\"stream_type\":\"" +
           (live ? "live" : "movie") + "\",\"stream_id\":" + std::to_string(100000 + i) +
           ",\"stream_icon\":\"http://img.example.net/logos/" + std::to_string(i) + ".png\"";
    if (live) {
      out += ",\"epg_channel_id\":\"ch" + std::to_string(i) + ".tv\",\"added\":\"1690000000\",\"category_id\":\"" +
             cat + "\",\"custom_sid\":\"\",\"tv_archive\":" + std::to_string(i % 4 == 0 ? 1 : 0) +
             ",\"direct_source\":\"\",\"tv_archive_duration\":\"" + std::to_string(i % 4 == 0 ? 7 : 0) + "\"}";
    } else {
      out += ",\"rating\":\"6.4\",\"rating_5based\":3.2,\"added\":\"" + std::to_string(1600000000 + rng() % 90000000) +
             "\",\"category_id\":\"" + cat + "\",\"container_extension\":\"" + (i % 5 ? "mp4" : "mkv") +
             "\",\"custom_sid\":null,\"direct_source\":\"\"}";
    }
  }
  out += ']';
  return out;
}

struct ReplyFile {
  QTemporaryDir dir;
  QString path;
  qint64 bytes = 0;
  int count = 0;
};

const ReplyFile& replyFile(int count, bool live) {
  static std::map<std::pair<int, bool>, std::unique_ptr<ReplyFile>> files;
  auto& slot = files[{count, live}];
  if (!slot) {
    slot = std::make_unique<ReplyFile>();
    slot->path = slot->dir.filePath(QStringLiteral("reply.json"));
    const std::string text = makeReply(count, live);
    QFile f(slot->path);
    f.open(QIODevice::WriteOnly);
    f.write(text.data(), qint64(text.size()));
    slot->bytes = qint64(text.size());
    slot->count = count;
  }
  return *slot;
}

double medianMs(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The floors, as the plainest program would do them: the file read into a fresh padded
// buffer, and that plus simdjson's bare parse with a fresh parser (no values taken out).
double readFloorMs(const QString& path) {
  QElapsedTimer t;
  t.start();
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path.toStdString()).get(text)) return -1;
  benchmark::DoNotOptimize(text.data());
  return double(t.nsecsElapsed()) / 1e6;
}
double parseFloorMs(const QString& path) {
  QElapsedTimer t;
  t.start();
  simdjson::padded_string text;
  if (simdjson::padded_string::load(path.toStdString()).get(text)) return -1;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(text).get(root)) return -1;
  benchmark::DoNotOptimize(root);
  return double(t.nsecsElapsed()) / 1e6;
}

// Each run decodes, then times both floors on the same file, so a busy machine weighs on all
// three alike: "x_parse" and "x_read" are the ratios of the medians (target: x_parse 1 or less).
void decodeSection(benchmark::State& state, int count, bool live) {
  const ReplyFile& file = replyFile(count, live);
  XtreamBuildArgs args;
  args.rawPath = file.path;
  args.kind = live ? QStringLiteral("live") : QStringLiteral("movie");
  for (int c = 1; c <= 120; ++c) {
    args.categoriesById.insert(QString::number(c), QStringLiteral("Category %1").arg(c));
    args.orderedCategoryIds << QString::number(121 - c);
  }
  args.base = QStringLiteral("http://panel.example.net:8080");
  args.username = QStringLiteral("user");
  args.password = QStringLiteral("pass");
  long peakDelta = 0;
  long faults = 0;
  std::vector<double> decodeMs, parseMs, readMs;
  QElapsedTimer t;
  for (auto _ : state) {
    const long base = rssKb();
    resetPeak();
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    t.start();
    ChannelList list = xtream_decode::decodeAndBuildSectionWorker(args);
    decodeMs.push_back(double(t.nsecsElapsed()) / 1e6);
    getrusage(RUSAGE_SELF, &after);
    faults = after.ru_minflt - before.ru_minflt;
    peakDelta = std::max(peakDelta, peakKb() - base);
    if (list.size() != count) state.SkipWithError("wrong item count");
    benchmark::DoNotOptimize(list);
    state.PauseTiming();
    list = ChannelList();
    parseMs.push_back(parseFloorMs(file.path));
    readMs.push_back(readFloorMs(file.path));
    state.ResumeTiming();
  }
  const double decode = medianMs(decodeMs), parse = medianMs(parseMs), read = medianMs(readMs);
  state.counters["decode_ms"] = decode;
  state.counters["parse_floor_ms"] = parse;
  state.counters["read_floor_ms"] = read;
  state.counters["x_parse"] = parse > 0 ? decode / parse : 0;
  state.counters["x_read"] = read > 0 ? decode / read : 0;
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * file.bytes);
  state.counters["reply_MB"] = double(file.bytes) / 1e6;
  state.counters["peak_MB"] = double(peakDelta) / 1024.0;
  // Fresh pages touched by one decode: on a VM with costly page faults they dominate the time.
  state.counters["page_faults"] = double(faults);
}

void BM_DecodeLive200k(benchmark::State& state) { decodeSection(state, 200000, true); }

// The parse alone (reading the file and building simdjson's document), for comparison.
void BM_ParseOnlyLive200k(benchmark::State& state) {
  const ReplyFile& file = replyFile(200000, true);
  for (auto _ : state) {
    QFile f(file.path);
    f.open(QIODevice::ReadOnly);
    std::string text;
    text.reserve(size_t(f.size()) + platform::JsonDoc::kPadding);
    text.resize(size_t(f.size()));
    f.read(text.data(), f.size());
    auto doc = platform::JsonDoc::parseOwned(std::move(text));
    if (!doc) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(state.iterations() * file.bytes);
}
void BM_DecodeMovies100k(benchmark::State& state) { decodeSection(state, 100000, false); }

// A loopback panel for the download benchmarks.
struct BenchPanel {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  BenchPanel() {
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();
  }
  ~BenchPanel() {
    server.stop();
    thread.join();
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

void BM_StreamReplyToDisk150MiB(benchmark::State& state) {
  constexpr size_t kTotal = 150u * 1024 * 1024;
  BenchPanel panel;
  // The bytes of a provider reply repeated (only the transfer is measured, not the JSON).
  const std::string block = makeReply(2000, true);
  panel.server.Get("/player_api.php", [&block](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kTotal, "application/json", [&block](size_t offset, size_t length, httplib::DataSink& sink) {
      const size_t pos = offset % block.size();
      const size_t n = std::min({length, block.size() - pos, kTotal - offset});
      return sink.write(block.data() + pos, n);
    });
  });
  QTemporaryDir dir;
  platform::AppDirs::setRootForTests(dir.path());
  XtreamClient client(panel.base(), QStringLiteral("u"), QStringLiteral("p"));
  long peakDelta = 0;
  for (auto _ : state) {
    const long base = rssKb();
    resetPeak();
    const qint64 bytes = QCoro::waitFor(client.downloadActionToFileOnce(
        QStringLiteral("get_live_streams"), dir.filePath(QStringLiteral("raw.json")), XtreamDownloadOptions{}));
    peakDelta = std::max(peakDelta, peakKb() - base);
    if (bytes != qint64(kTotal)) state.SkipWithError("short download");
    QFile::remove(dir.filePath(QStringLiteral("raw.json")));
  }
  platform::AppDirs::setRootForTests({});
  state.SetBytesProcessed(state.iterations() * qint64(kTotal));
  state.counters["peak_MB"] = double(peakDelta) / 1024.0;
}

void BM_FallbackMerge300Categories(benchmark::State& state) {
  constexpr int kCategories = 300;
  constexpr int kPerCategory = 300;
  BenchPanel panel;
  std::vector<std::string> replies;
  for (int c = 0; c < kCategories; ++c) {
    std::string r = makeReply(kPerCategory, false);
    // Distinct ids per category, with every tenth item repeating one of the first category.
    for (int i = 0; i < kPerCategory; ++i) {
      const std::string from = "\"stream_id\":" + std::to_string(100000 + i) + ",";
      const int id = i % 10 == 0 && c > 0 ? i : c * kPerCategory + i;
      const std::string to = "\"stream_id\":" + std::to_string(1000000 + id) + ",";
      const size_t at = r.find(from);
      if (at != std::string::npos) r.replace(at, from.size(), to);
    }
    replies.push_back(std::move(r));
  }
  panel.server.Get("/player_api.php", [&replies](const httplib::Request& req, httplib::Response& res) {
    const int c = std::atoi(req.get_param_value("category_id").c_str());
    res.set_content(c >= 0 && c < int(replies.size()) ? replies[size_t(c)] : std::string("[]"), "application/json");
  });
  QStringList ids;
  for (int c = 0; c < kCategories; ++c) ids << QString::number(c);
  QTemporaryDir dir;
  XtreamClient client(panel.base(), QStringLiteral("u"), QStringLiteral("p"));
  qint64 rows = 0;
  for (auto _ : state) {
    const XtreamPerCategoryResult r = QCoro::waitFor(client.downloadSectionPerCategory(
        QStringLiteral("get_vod_streams"), dir.filePath(QStringLiteral("raw.json")), ids, QStringLiteral("movie")));
    rows = r.rows;
    if (r.partial || r.categories != kCategories) state.SkipWithError("fallback stopped early");
  }
  state.counters["rows"] = double(rows);
  state.counters["merged_MB"] = double(QFileInfo(dir.filePath(QStringLiteral("raw.json"))).size()) / 1e6;
}

}  // namespace

BENCHMARK(BM_DecodeLive200k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ParseOnlyLive200k)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DecodeMovies100k)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StreamReplyToDisk150MiB)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_FallbackMerge300Categories)->Unit(benchmark::kMillisecond)->Iterations(2);
