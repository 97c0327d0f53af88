#include "main/app_main.h"
#include "platform/clock.h"
#include "platform/startup_tasks.h"
#include "platform/async_event.h"
#include "services/images/image_caches.h"
#include "services/images/poster_fetch.h"
#include "services/images/poster_urls.h"
#include "support/full_disk.h"
#include "support/loopback_server.h"
#include "support/task_outcome.h"
#include "ui/images/cached_image_provider.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QQuickImageResponse>
#include <QQuickTextureFactory>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <mutex>

namespace ombrix::images {
namespace {

using test::CannedReply;
using test::LoopbackServer;

std::string posterPng(int w = 40, int h = 60) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(0xFF3366AA);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "PNG");
  return bytes.toStdString();
}

// The failure text of a fetch, or "no error".
std::string errorOf(QCoro::Task<FileResponse> task) {
  ombrix::testing::TaskOutcome<FileResponse> out = ombrix::testing::waitOutcome(std::move(task));
  return out.failed() ? out.error : std::string("no error");
}

TEST(PosterUrls, RewriteRules) {
  setPosterImageHostForTests(QStringLiteral("img.example"));
  const QString base = QStringLiteral("https://img.example/t/p/");
  struct Case {
    QString url, want;
    bool crop;
    QString expected;
  };
  const std::vector<Case> cases = {
      {base + "w500/a.jpg", "w342", true, base + "w342/a.jpg"},
      {base + "w500/a.jpg", "w500", true, base + "w500/a.jpg"},
      {base + "w200/a.jpg", "w185", true, base + "w200/a.jpg"},
      {base + "original/a.jpg", "w780", true, base + "w780/a.jpg"},
      {base + "w500/a.jpg", "w120", true, base + "w500/a.jpg"},
      {base + "w300_and_h450_bestv2/a.jpg", "w185", true, base + "w185/a.jpg"},
      {base + "w300_and_h450_bestv2/a.jpg", "w185", false, base + "w300_and_h450_bestv2/a.jpg"},
      {base + "w300_and_h300_face/a.jpg", "w185", true, base + "w300_and_h300_face/a.jpg"},
      {"https://other.example/t/p/w500/a.jpg", "w342", true, "https://other.example/t/p/w500/a.jpg"},
      {"  " + base + "w500/a.jpg", "w342", true, base + "w342/a.jpg"},
      {"  " + base + "w342/a.jpg", "w342", true, "  " + base + "w342/a.jpg"},
      {"http://img.example:8080/t/p/w780/x.png", "w154", true, "http://img.example:8080/t/p/w154/x.png"},
  };
  for (const Case& c : cases) EXPECT_EQ(posterUrlForWidth(c.url, c.want, c.crop), c.expected) << c.url.toStdString();
  EXPECT_FALSE(posterHeadersFor("a", " a "));
  EXPECT_EQ(posterHeadersFor("a", " b ")->value(kPosterOriginalHeader), "b");
  setPosterImageHostForTests({});
}

// Jobs that wait until released, recording the order in which they start.
struct GateProbe {
  std::vector<int> started;
  std::map<int, std::shared_ptr<AsyncEvent>> release;
};

QCoro::Task<void> gateProbeJob(GateProbe* probe, int id) {
  probe->started.push_back(id);
  std::shared_ptr<AsyncEvent> ev = probe->release[id] = std::make_shared<AsyncEvent>();
  auto waiter = ev->wait();
  co_await waiter;
}

QCoro::Task<int> gateRun(PosterFetchGate* gate, GateProbe* probe, int id) {
  QCoro::Task<void> run = gate->run([probe, id] { return gateProbeJob(probe, id); });
  try {
    co_await run;
  } catch (const PosterFetchError&) {
    co_return -id;
  }
  co_return id;
}

TEST(PosterFetchGate, NewestWaitingFirstAndOverflowDropsTheOldest) {
  PosterFetchGate gate(1, 3);
  GateProbe probe;
  std::vector<QCoro::Task<int>> tasks;
  for (int id = 1; id <= 5; ++id) tasks.push_back(gateRun(&gate, &probe, id));
  // 1 runs; 2..5 waited, and the fifth push dropped 2.
  EXPECT_EQ(probe.started, (std::vector<int>{1}));
  EXPECT_EQ(gate.waiting(), 3);
  EXPECT_EQ(QCoro::waitFor(tasks[1]), -2);
  probe.release[1]->set();
  EXPECT_EQ(QCoro::waitFor(tasks[0]), 1);
  EXPECT_EQ(probe.started, (std::vector<int>{1, 5}));
  probe.release[5]->set();
  EXPECT_EQ(QCoro::waitFor(tasks[4]), 5);
  probe.release[4]->set();
  EXPECT_EQ(QCoro::waitFor(tasks[3]), 4);
  probe.release[3]->set();
  EXPECT_EQ(QCoro::waitFor(tasks[2]), 3);
  EXPECT_EQ(probe.started, (std::vector<int>{1, 5, 4, 3}));
  EXPECT_EQ(gate.running(), 0);
}

// A gate that goes while a job runs and another waits: the waiting one fails at once, the
// running one finishes later without reaching into the gone gate.
TEST(PosterFetchGate, JobsOutliveTheirGate) {
  GateProbe probe;
  QCoro::Task<int> running, waiting;
  {
    PosterFetchGate gate(1, 3);
    running = gateRun(&gate, &probe, 1);
    waiting = gateRun(&gate, &probe, 2);
  }
  EXPECT_EQ(QCoro::waitFor(waiting), -2);
  probe.release[1]->set();
  EXPECT_EQ(QCoro::waitFor(running), 1);
  EXPECT_EQ(probe.started, (std::vector<int>{1}));
}

class PosterServiceFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ThrottledPosterFileService::resetCappedForTests();
    PosterRewriteGuard::resetForTests();
    // Time limits far above what a loopback peer needs: only the time-out test shortens them.
    service.setLimits({60000, 60000, 1000});
  }
  PosterFetchGate gate{4};
  ThrottledPosterFileService service{&gate};
  LoopbackServer server;
};

TEST_F(PosterServiceFixture, CapsByDeclaredAndStreamedLength) {
  server.on("/declared.jpg", CannedReply{200, std::string(5000, 'x'), "image/jpeg"});
  CannedReply chunked{200, std::string(5000, 'y'), "image/jpeg"};
  chunked.chunkDelayMs = 1;
  chunked.chunkSize = 400;
  server.on("/streamed.jpg", chunked);
  for (const char* path : {"/declared.jpg", "/streamed.jpg"}) {
    EXPECT_EQ(errorOf(service.get(server.qurl(path), {})), "poster exceeds 8MB cap") << path;
    EXPECT_TRUE(ThrottledPosterFileService::isCapped(server.qurl(path)));
    const size_t before = server.requestCount(path);
    EXPECT_EQ(errorOf(service.get(server.qurl(path), {})), "poster exceeds 8MB cap");
    EXPECT_EQ(server.requestCount(path), before);  // refused without a request
  }
}

TEST_F(PosterServiceFixture, StalledHeadAndIdleBodyTimeOut) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  const QString url = QStringLiteral("http://127.0.0.1:%1/p.jpg").arg(silent.serverPort());
  service.setLimits({300, 60000, 1000});
  EXPECT_EQ(errorOf(service.get(url, {})), "poster header timeout");

  service.setLimits({60000, 300, 1000});

  CannedReply idle{200, std::string(900, 'z'), "image/jpeg"};
  idle.stall = true;
  idle.stallAfterBytes = 10;
  server.on("/idle.jpg", idle);
  const std::string err = errorOf(service.get(server.qurl("/idle.jpg"), {}));
  EXPECT_NE(err, "no error");
  EXPECT_NE(err, "poster header timeout");
  server.releaseStalls();
}

TEST_F(PosterServiceFixture, RefusedRewriteFallsBackAndStrikesBlockThePattern) {
  server.on("/t/p/w342/a.jpg", CannedReply::text("no", 403));
  server.on("/t/p/w500/a.jpg", CannedReply{200, posterPng(), "image/png"});
  server.on("/t/p/w342/b.jpg", CannedReply::text("no", 403));
  server.on("/t/p/w500/b.jpg", CannedReply{200, posterPng(), "image/png"});
  const QMap<QString, QString> headers{{QString::fromLatin1(kPosterOriginalHeader), server.qurl("/t/p/w500/a.jpg")}};
  for (int i = 0; i < 3; ++i) {
    const FileResponse r = QCoro::waitFor(service.get(server.qurl("/t/p/w342/a.jpg"), headers));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.bytes.toStdString(), posterPng());
  }
  EXPECT_EQ(server.requestCount("/t/p/w342/a.jpg"), 3u);
  EXPECT_TRUE(PosterRewriteGuard::blocked(server.qurl("/t/p/w342/b.jpg")));
  const QMap<QString, QString> hb{{QString::fromLatin1(kPosterOriginalHeader), server.qurl("/t/p/w500/b.jpg")}};
  const FileResponse b = QCoro::waitFor(service.get(server.qurl("/t/p/w342/b.jpg"), hb));
  EXPECT_EQ(b.status, 200);
  EXPECT_EQ(server.requestCount("/t/p/w342/b.jpg"), 0u);  // straight to the unrewritten URL
  // The private header never reaches the network.
  for (const auto& req : server.requests()) EXPECT_FALSE(req.hasHeader(kPosterOriginalHeader));
}

TEST_F(PosterServiceFixture, ValidUntilOnlyRaisedForImageBytes) {
  CannedReply html{200, "  \n<html>blocked</html>", "image/jpeg"};
  html.headers = {{"Cache-Control", "max-age=60"}};
  server.on("/page.jpg", html);
  CannedReply png{200, posterPng(), "image/png"};
  png.headers = {{"Cache-Control", "max-age=60"}};
  server.on("/ok.png", png);
  const qint64 now = platform::Clock::nowMs();
  const FileResponse h = QCoro::waitFor(service.get(server.qurl("/page.jpg"), {}));
  EXPECT_LT(h.validUntilMs, now + 3600 * 1000);
  const FileResponse p = QCoro::waitFor(service.get(server.qurl("/ok.png"), {}));
  EXPECT_GE(p.validUntilMs, now + 29LL * 24 * 3600 * 1000);
  EXPECT_EQ(p.extension, ".png");
}

TEST(ImageDiskCache, StoresUnderUuidNamesAndRefetchesExpired) {
  QTemporaryDir root;
  LoopbackServer server;
  CannedReply png{200, posterPng(), "image/png"};
  png.headers = {{"Cache-Control", "max-age=0"}};
  server.on("/logo/1.png", png);
  PlainFileService plain(2);
  auto fetcher = [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); };
  {
    ImageDiskCache cache({"testLogos", 30LL * 24 * 3600 * 1000, 10}, fetcher, root.filePath("tmp"), root.filePath("sup"));
    const QString path = QCoro::waitFor(cache.getFile(server.qurl("/logo/1.png")));
    EXPECT_TRUE(QFileInfo(path).fileName().contains(QRegularExpression("^[0-9a-f-]{36}\\.png$")));
    EXPECT_EQ(QFileInfo(path).absolutePath(), root.filePath("tmp/testLogos"));
    // max-age 0: expired at once, so the next call fetches again into a new file.
    const QString again = QCoro::waitFor(cache.getFile(server.qurl("/logo/1.png")));
    EXPECT_EQ(server.requestCount("/logo/1.png"), 2u);
    EXPECT_FALSE(QFileInfo::exists(path));
    EXPECT_TRUE(QFileInfo::exists(again));
  }
  QFile repo(root.filePath("sup/testLogos.json"));
  ASSERT_TRUE(repo.open(QIODevice::ReadOnly));
  EXPECT_TRUE(repo.readAll().contains("\"relativePath\""));
  // Past the stale period the record and its file go when the cache opens.
  ImageDiskCache stale({"testLogos", -1, 10}, fetcher, root.filePath("tmp"), root.filePath("sup"));
  EXPECT_EQ(stale.recordCount(), 0);
}

// The records are saved a second after a change; the file is synced to disk before it replaces
// the old one, which on a busy disk takes seconds: the UI thread must not wait for it.
TEST(ImageDiskCache, ASaveLeavesTheUiThreadFreeWhileTheDiskWrites) {
  QTemporaryDir root;
  LoopbackServer server;
  server.on("/logo/s.png", CannedReply{200, posterPng(), "image/png"});
  PlainFileService plain(2);
  auto fetcher = [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); };
  std::mutex mutex;
  std::condition_variable changed;
  bool writing = false, uiRan = false, uiRanDuringTheWrite = false;
  // The write holds until an event of the UI thread's has run: written there, it never could.
  ImageDiskCache::setRepositoryWriteHookForTests([&] {
    std::unique_lock lock(mutex);
    writing = true;
    changed.notify_all();
    uiRanDuringTheWrite = changed.wait_for(lock, std::chrono::seconds(30), [&] { return uiRan; });
  });
  ImageDiskCache cache({"saveLogos", 30LL * 24 * 3600 * 1000, 10}, fetcher, root.filePath("tmp"), root.filePath("sup"));
  const QString path = QCoro::waitFor(cache.getFile(server.qurl("/logo/s.png")));
  ASSERT_FALSE(path.isEmpty());
  const QString repo = root.filePath("sup/saveLogos.json");
  const auto stored = [&] {
    QFile f(repo);
    return f.open(QIODevice::ReadOnly) && f.readAll().contains(QFileInfo(path).fileName().toUtf8());
  };
  QElapsedTimer waited;
  waited.start();
  while (!stored() && waited.elapsed() < 120000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::lock_guard lock(mutex);
    if (writing && !uiRan) {
      uiRan = true;
      changed.notify_all();
    }
  }
  ImageDiskCache::setRepositoryWriteHookForTests({});
  EXPECT_TRUE(stored());
  std::lock_guard lock(mutex);
  EXPECT_TRUE(uiRanDuringTheWrite);
}

// Going to the background saves the records on a pool thread: the UI thread's timer keeps
// firing while that write waits. On a full disk the refused save, and the quit's flush after
// it, leave the records written before whole, never an empty or cut file in their place.
TEST(ImageDiskCache, ABackgroundSaveOnAFullDiskLeavesTheUiThreadFreeAndTheRecordsWhole) {
  test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  LoopbackServer server;
  server.on("/logo/f.png", CannedReply{200, posterPng(), "image/png"});
  PlainFileService plain(2);
  auto fetcher = [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); };
  ImageDiskCache cache({"fullLogos", 30LL * 24 * 3600 * 1000, 10}, fetcher, disk.path() + "/tmp", disk.path() + "/sup");
  const QString path = QCoro::waitFor(cache.getFile(server.qurl("/logo/f.png")));
  ASSERT_FALSE(path.isEmpty());
  cache.flush();
  const auto records = [&] {
    QFile f(cache.repositoryPath());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  const QByteArray before = records();
  ASSERT_TRUE(before.contains(QFileInfo(path).fileName().toUtf8()));
  ASSERT_TRUE(disk.fill());
  QCoro::waitFor(cache.getFile(server.qurl("/logo/f.png")));  // touched: the records changed

  std::mutex mutex;
  std::condition_variable changed;
  bool ticked = false, writing = false, wrote = false, tickedDuringTheWrite = false;
  ImageDiskCache::setRepositoryWriteHookForTests([&] {
    std::unique_lock lock(mutex);
    writing = true;
    ticked = false;
    tickedDuringTheWrite = changed.wait_for(lock, std::chrono::seconds(10), [&] { return ticked; }) || tickedDuringTheWrite;
    wrote = true;
    changed.notify_all();
  });
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    std::lock_guard lock(mutex);
    ticked = true;
    changed.notify_all();
  });
  tick.start(5);
  ImageDiskCache::saveAllInBackground();
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::lock_guard lock(mutex);
    if (wrote || waited.elapsed() > 60000) break;
  }
  QThreadPool::globalInstance()->waitForDone();
  tick.stop();
  ImageDiskCache::setRepositoryWriteHookForTests({});
  EXPECT_TRUE(tickedDuringTheWrite);
  EXPECT_EQ(records(), before);
  cache.flush();  // the quit's flush tries again, on the same full disk
  EXPECT_EQ(records(), before);
  disk.unfill();
}

// True when getFile throws (waitFor would wait for ever on a task that throws).
platform::Task<bool> fileRefused(ImageDiskCache* cache, QString url) {
  try {
    platform::Task<QString> get = cache->getFile(url);
    co_await get;
  } catch (const std::exception&) {
    co_return true;
  }
  co_return false;
}

// A disk that refuses the download (full, or read-only) still lets the picture show: the
// bytes come from memory, nothing is recorded, and the next ask downloads again. A caller that
// needs a file is told why there is none.
TEST(ImageDiskCache, AnImageTheDiskRefusesIsHandedOverFromMemory) {
  test::FullDisk disk(1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  LoopbackServer server;
  server.on("/logo/r.png", CannedReply{200, posterPng(), "image/png"});
  PlainFileService plain(2);
  auto fetcher = [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); };
  ImageDiskCache cache({"refusedLogos", 30LL * 24 * 3600 * 1000, 10}, fetcher, disk.path() + "/tmp", disk.path() + "/sup");
  ASSERT_TRUE(disk.fill());
  const QString url = server.qurl("/logo/r.png");
  for (int ask = 1; ask <= 2; ++ask) {
    SCOPED_TRACE(ask);
    const ImageDiskCache::Image image = QCoro::waitFor(cache.getImage(url));
    EXPECT_TRUE(image.path.isEmpty());
    EXPECT_EQ(image.bytes.toStdString(), posterPng());
    EXPECT_FALSE(ui::decodeScaledImage(image.bytes, QSize(20, 0)).isNull());
    EXPECT_EQ(cache.recordCount(), 0);
    EXPECT_EQ(int(server.requests().size()), ask);
  }
  EXPECT_TRUE(QCoro::waitFor(fileRefused(&cache, url)));
  disk.unfill();
  const QString path = QCoro::waitFor(cache.getFile(url));
  EXPECT_FALSE(path.isEmpty());
  EXPECT_EQ(cache.recordCount(), 1);
}

// The process-wide caches are never destroyed: quitting must still write the records of the
// last second, which otherwise wait for a save timer that never fires.
TEST(ImageDiskCache, QuittingWritesTheLatestRecords) {
  QTemporaryDir root;
  LoopbackServer server;
  server.on("/logo/q.png", CannedReply{200, posterPng(), "image/png"});
  PlainFileService plain(2);
  auto fetcher = [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); };
  ImageDiskCache cache({"quitLogos", 30LL * 24 * 3600 * 1000, 10}, fetcher, root.filePath("tmp"), root.filePath("sup"));
  const QString path = QCoro::waitFor(cache.getFile(server.qurl("/logo/q.png")));
  ASSERT_FALSE(path.isEmpty());
  const QString repo = root.filePath("sup/quitLogos.json");  // its save is a second away

  QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
  QCoreApplication::exec();

  QFile f(repo);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(f.readAll().contains(QFileInfo(path).fileName().toUtf8()));
}

// The server holds its reply until every caller has asked, so the later callers ask while the
// first one's download is on its way: they join it (one request), and the one that resumes
// first must not take the path away from the others.
TEST(ImageDiskCache, CallersJoiningOneFetchAllGetTheFile) {
  QTemporaryDir root;
  LoopbackServer server;
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  bool released = false;
  const std::string png = posterPng();
  server.on("/logo/2.png", [&](const test::CapturedRequest&) {
    std::unique_lock lock(mutex);
    ++arrived;
    cv.notify_all();
    // Bounded, so that a fault in the cache cannot hang the server's stop.
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
    return CannedReply{200, png, "image/png"};
  });
  PlainFileService plain(4);
  auto fetcher = [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); };
  ImageDiskCache cache({"joinLogos", 30LL * 24 * 3600 * 1000, 10}, fetcher, root.filePath("tmp"), root.filePath("sup"));
  std::vector<platform::Task<QString>> callers;
  callers.push_back(cache.getFile(server.qurl("/logo/2.png")));
  // The first download has reached the server before the others ask.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    {
      std::lock_guard lock(mutex);
      if (arrived > 0) break;
    }
    ASSERT_LT(waited.elapsed(), 30000) << "the first download never reached the server";
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  for (int i = 0; i < 3; ++i) callers.push_back(cache.getFile(server.qurl("/logo/2.png")));
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  cv.notify_all();
  QStringList paths;
  for (platform::Task<QString>& caller : callers) paths << QCoro::waitFor(std::move(caller));
  EXPECT_EQ(server.requestCount("/logo/2.png"), 1u);
  ASSERT_FALSE(paths.first().isEmpty());
  for (const QString& path : paths) EXPECT_EQ(path.toStdString(), paths.first().toStdString());
  EXPECT_TRUE(QFileInfo::exists(paths.first()));
}

TEST(ImageDiskCache, ObjectCapEvictsLeastRecentlyUsed) {
  QTemporaryDir root;
  LoopbackServer server;
  server.on("/a.png", CannedReply{200, posterPng(), "image/png"});
  server.on("/b.png", CannedReply{200, posterPng(), "image/png"});
  server.on("/c.png", CannedReply{200, posterPng(), "image/png"});
  PlainFileService plain(2);
  ImageDiskCache cache({"capLogos", 30LL * 24 * 3600 * 1000, 2},
                       [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); },
                       root.filePath("tmp"), root.filePath("sup"));
  const QString a = QCoro::waitFor(cache.getFile(server.qurl("/a.png")));
  QCoro::waitFor(cache.getFile(server.qurl("/b.png")));
  QCoro::waitFor(cache.getFile(server.qurl("/c.png")));
  EXPECT_EQ(cache.recordCount(), 2);
  EXPECT_TRUE(cache.peekFile(server.qurl("/a.png")).isEmpty());
  EXPECT_FALSE(QFileInfo::exists(a));
}

TEST(CachedImageDecode, ScalesToTheRequestedWidthOffTheUiThread) {
  QTemporaryDir root;
  const QString path = root.filePath("p.png");
  QImage big(800, 1200, QImage::Format_RGB32);
  big.fill(0xFF00FF00);
  ASSERT_TRUE(big.save(path, "PNG"));
  const QImage small = ui::decodeScaledImage(path, QSize(200, 0));
  EXPECT_EQ(small.size(), QSize(200, 300));
  EXPECT_EQ(ui::decodeScaledImage(path, QSize(2000, 0)).size(), QSize(800, 1200));  // never upscaled
  EXPECT_TRUE(ui::decodeScaledImage(root.filePath("missing.png"), {}).isNull());
  EXPECT_EQ(ui::CachedImageProvider::sourceFor("movie", "https://x/a b.jpg", "https://x/o.jpg"),
            "image://cached/movie/https%3A%2F%2Fx%2Fa%20b.jpg?orig=https%3A%2F%2Fx%2Fo.jpg");
}

// The provider end to end: the logo comes through the process-wide logo cache from the
// server, is decoded at the requested width on a worker and handed back to the view.
TEST(CachedImageProvider, DeliversTheScaledImageThroughTheCache) {
  LoopbackServer server;
  QImage big(300, 150, QImage::Format_RGB32);
  big.fill(0xFF0000FF);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  big.save(&b, "PNG");
  server.on("/provider/logo.png", CannedReply{200, bytes.toStdString(), "image/png"});
  server.on("/provider/missing.png", CannedReply::text("gone", 404));

  ui::CachedImageProvider provider;
  auto request = [&provider](const QString& url) {
    const QString source = ui::CachedImageProvider::sourceFor("logo", url);
    const QString id = source.mid(QStringLiteral("image://cached/").size());
    std::unique_ptr<QQuickImageResponse> response(provider.requestImageResponse(id, QSize(60, 0)));
    bool done = false;
    QObject::connect(response.get(), &QQuickImageResponse::finished, [&done] { done = true; });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return response;
  };
  auto ok = request(server.qurl("/provider/logo.png"));
  EXPECT_TRUE(ok->errorString().isEmpty()) << ok->errorString().toStdString();
  std::unique_ptr<QQuickTextureFactory> factory(ok->textureFactory());
  ASSERT_TRUE(factory);
  EXPECT_EQ(factory->image().size(), QSize(60, 30));
  EXPECT_FALSE(logoCache().peekFile(server.qurl("/provider/logo.png")).isEmpty());

  auto failed = request(server.qurl("/provider/missing.png"));
  EXPECT_FALSE(failed->errorString().isEmpty());
}

// The view lets a poster go while it is fetched (the item went, or the engine is torn down
// with its image loader): the response finishes at once, so that the loader frees it, and the
// result that comes later is delivered to nobody. The poster still lands in the cache.
TEST(CachedImageProvider, ACancelledResponseFinishesAtOnceAndIsLeftAlone) {
  LoopbackServer server;
  CannedReply slow{200, posterPng(), "image/png"};
  slow.chunkSize = 64;
  slow.chunkDelayMs = 50;
  server.on("/let-go.jpg", slow);
  const QString url = server.qurl("/let-go.jpg");
  ui::CachedImageProvider provider;
  const QString id = ui::CachedImageProvider::sourceFor("movie", url).mid(QStringLiteral("image://cached/").size());
  auto* response = provider.requestImageResponse(id, QSize(100, 0));
  int finished = 0;
  QObject::connect(response, &QQuickImageResponse::finished, [&finished] { ++finished; });
  while (server.requestCount("/let-go.jpg") == 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);

  response->cancel();
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(response->errorString().isEmpty());
  delete response;  // what the loader does with a finished response
  // The fetch goes on and its frame ends (it holds a token of the exit drain) after handing
  // the decoded poster to nobody.
  while (liveStartupTasks() > 0) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  EXPECT_FALSE(moviePosterCache().peekFile(url).isEmpty());
}

// The program ends while a grid of posters is on its way (the server holds every reply; some
// fetches run, the rest wait in the gate). Nothing awaits those fetches: the exit drain must
// know them, stop their downloads and let each end, or their frames wait for replies that no
// event loop will deliver. Afterwards downloads work again.
TEST(CachedImageProvider, PostersOnTheirWayAtExitEndInTheExitDrain) {
  LoopbackServer server;
  CannedReply held{200, posterPng(), "image/png"};
  held.stall = true;
  server.on("/held.jpg", held);
  server.on("/after.jpg", CannedReply{200, posterPng(), "image/png"});
  ui::CachedImageProvider provider;
  auto request = [&provider](const QString& url) {
    const QString id = ui::CachedImageProvider::sourceFor("movie", url).mid(QStringLiteral("image://cached/").size());
    return std::unique_ptr<QQuickImageResponse>(provider.requestImageResponse(id, QSize(100, 0)));
  };
  const int posters = PosterFetchGate::shared().limit() + 3;
  std::vector<std::unique_ptr<QQuickImageResponse>> responses;
  int finished = 0;
  for (int i = 0; i < posters; ++i) {
    responses.push_back(request(server.qurl("/held.jpg?n=" + std::to_string(i))));
    QObject::connect(responses.back().get(), &QQuickImageResponse::finished, [&finished] { ++finished; });
  }
  // The server holds what it took (its own threads are fewer than the gate's slots).
  while (server.requestCount("/held.jpg") == 0 || PosterFetchGate::shared().running() < PosterFetchGate::shared().limit())
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_EQ(PosterFetchGate::shared().waiting(), posters - PosterFetchGate::shared().limit());
  EXPECT_GT(liveStartupTasks(), 0) << "the exit drain does not know the fetches";

  EXPECT_TRUE(finishStartupWork());
  EXPECT_EQ(liveStartupTasks(), 0);
  EXPECT_EQ(PosterFetchGate::shared().running(), 0);
  EXPECT_EQ(PosterFetchGate::shared().waiting(), 0);
  // Each view still waiting is told (nothing shows).
  while (finished < posters) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  for (const auto& r : responses) EXPECT_FALSE(r->errorString().isEmpty());

  std::unique_ptr<QQuickImageResponse> after = request(server.qurl("/after.jpg"));
  bool done = false;
  QObject::connect(after.get(), &QQuickImageResponse::finished, [&done] { done = true; });
  while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_TRUE(after->errorString().isEmpty()) << after->errorString().toStdString();
  server.releaseStalls();
}

}  // namespace
}  // namespace ombrix::images
