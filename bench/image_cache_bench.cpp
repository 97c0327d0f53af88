// Image caches: the sweeper's listing and orphan selection over 25,000 files, and fetching,
// storing and decoding 1,000 posters from a loopback server through the poster gate (ten at a
// time, in waves of 100), with every decode on a worker thread.
#include "services/images/image_cache_sweeper.h"
#include "services/images/image_disk_cache.h"
#include "services/images/poster_fetch.h"
#include "ui/images/cached_image_provider.h"
#include "platform/worker.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>

#include <atomic>
#include <string>
#include <thread>

using namespace ombrix;

namespace {

// Measures two jobs and publishes counters beside the times, so a run shows whether the work was
// really done. The sweep builds its directory and JSON list once, then repeats the same sweep over
// them. The poster run starts an HTTP server on its own thread and gives each iteration a new
// cache over a new temporary directory. Requests then pass through the gate to the server, land in
// files and go to a worker for decoding.
constexpr qint64 kBenchDayMs = 24LL * 3600 * 1000;

// A cache directory of 25,000 UUID-named files, two days old; the repository lists every
// other one, so half are orphans.
struct SweepTree {
  QTemporaryDir root;
  QString dir, repo;
  qint64 nowMs = 0;

  SweepTree() {
    dir = root.filePath("cache");
    repo = root.filePath("cache.json");
    QDir().mkpath(dir);
    nowMs = QDateTime::currentMSecsSinceEpoch();
    const QDateTime old = QDateTime::fromMSecsSinceEpoch(nowMs - 2 * kBenchDayMs);
    QByteArray list = "[";
    for (int i = 0; i < 25000; ++i) {
      const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces).toLower() + ".jpg";
      QFile f(dir + u'/' + name);
      f.open(QIODevice::WriteOnly);
      f.write("x");
      // QFile can set a file time only while the file is open, so this comes before close().
      f.setFileTime(old, QFileDevice::FileModificationTime);
      f.close();
      if (i % 2 == 0) {
        // The list holds just "[" (size 1) before the first entry, so that entry gets no leading
        // comma. Even values of i give 12,500 entries.
        if (list.size() > 1) list += ',';
        list += "{\"relativePath\":\"" + name.toUtf8() + "\"}";
      }
    }
    list += ']';
    QFile r(repo);
    r.open(QIODevice::WriteOnly);
    r.write(list);
  }
};

void BM_SweepListingAndOrphans25k(benchmark::State& state) {
  SweepTree tree;
  int orphans = 0;
  for (auto _ : state) {
    // No deletions: the listing, the repository read and the orphan selection only.
    const SweepReport r = sweepImageCacheDirSync(tree.dir, 0, kBenchDayMs, tree.nowMs, tree.repo);
    orphans = r.orphans;
    benchmark::DoNotOptimize(r);
  }
  state.counters["orphans"] = orphans;
  state.SetItemsProcessed(state.iterations() * 25000);
}
BENCHMARK(BM_SweepListingAndOrphans25k)->Unit(benchmark::kMillisecond);

// Returns JPEG bytes, whatever the name says. Colours are computed from the position, so the
// picture is the same on each call: x = 300, y = 10 gives red 44, green 10, blue 184.
std::string benchPosterPng() {
  QImage img(500, 750, QImage::Format_RGB32);
  for (int y = 0; y < img.height(); ++y) {
    for (int x = 0; x < img.width(); ++x) img.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
  }
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "JPEG", 85);
  return bytes.toStdString();
}

struct PosterServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string poster = benchPosterPng();

  PosterServer() {
    // The server takes ownership of the pool. Its 12 threads exceed the gate's limit of ten.
    server.new_task_queue = [] { return new httplib::ThreadPool(12); };
    server.Get(R"(/t/p/w342/(\d+)\.jpg)", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(poster, "image/jpeg");
    });
    // Binding before the thread starts means the port is known when the constructor returns.
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ~PosterServer() {
    // stop() makes listen_after_bind() return, which lets join() finish. Destroying a thread that
    // is still joinable would end the program.
    server.stop();
    thread.join();
  }
};

// Atomic because decodes may run on several threads at once. It is not reset between iterations,
// so the counter covers the whole process.
std::atomic<int> g_uiThreadDecodes{0};

struct DecodeJob {
  QString path;
};
QImage decodeBenchPoster(DecodeJob& job) {
  if (QThread::currentThread() == QCoreApplication::instance()->thread()) ++g_uiThreadDecodes;
  return ui::decodeScaledImage(job.path, QSize(185, 0));
}

// The URL is taken by value so the coroutine frame keeps it across suspensions. The cache is a
// bare pointer and must outlive the task.
QCoro::Task<bool> fetchAndDecode(images::ImageDiskCache* cache, QString url) {
  QCoro::Task<QString> get = cache->getFile(url);
  const QString path = co_await get;
  QCoro::Task<QImage> decode = platform::runInWorker(&decodeBenchPoster, DecodeJob{path});
  const QImage image = co_await decode;
  co_return !image.isNull() && image.width() == 185;
}

void BM_FetchStoreDecode1000Posters(benchmark::State& state) {
  PosterServer server;
  images::PosterFetchGate gate(10);
  int decoded = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QTemporaryDir root;
    // Declared before the cache, whose fetch function refers to it, so it is destroyed after the
    // cache.
    images::ThrottledPosterFileService service(&gate);
    images::ImageDiskCache cache({"benchPosters", 45 * kBenchDayMs, 3000},
                                 [&service](QString url, QMap<QString, QString> h) { return service.get(url, h); },
                                 root.filePath("tmp"), root.filePath("sup"));
    state.ResumeTiming();
    decoded = 0;
    // Waves of 100, as a scrolling grid asks: the gate's waiting list holds at most 150.
    for (int wave = 0; wave < 10; ++wave) {
      std::vector<QCoro::Task<bool>> tasks;
      tasks.reserve(100);
      // With ten running, a full wave leaves about 90 waiting; asking for all 1,000 at once would
      // leave about 990.
      for (int i = wave * 100; i < (wave + 1) * 100; ++i) {
        tasks.push_back(fetchAndDecode(&cache, QStringLiteral("http://127.0.0.1:%1/t/p/w342/%2.jpg").arg(server.port).arg(i)));
      }
      // QCoro tasks start when called, so the whole wave is already under way here, and waiting on
      // one also lets the others advance.
      for (auto& t : tasks) decoded += QCoro::waitFor(t) ? 1 : 0;
    }
  }
  state.counters["decoded"] = decoded;
  state.counters["ui_thread_decodes"] = g_uiThreadDecodes.load();
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FetchStoreDecode1000Posters)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
