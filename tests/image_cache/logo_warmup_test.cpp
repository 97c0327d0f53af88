/*
 * Drives the logo warm-up against a loopback server and, for its time limit, a fake clock. The
 * first test checks how a playlist becomes a bounded list of logo URLs. The other two pass such
 * lists to a warm-up that fetches through a disk cache, and read the service's counters and the
 * server's request count to see which work was done. Each warm-up is a task that has to be waited
 * for before the cache and server it uses leave scope.
 */
#include "models/playlist_data.h"
#include "platform/fake_clock.h"
#include "services/images/image_caches.h"
#include "support/loopback_server.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace ombrix::images {
namespace {

using test::CannedReply;
using test::LoopbackServer;

std::string warmLogoPng() {
  QImage img(24, 24, QImage::Format_RGB32);
  img.fill(0xFF22AA44);
  QByteArray bytes;
  QBuffer b(&bytes);
  b.open(QIODevice::WriteOnly);
  img.save(&b, "PNG");
  return bytes.toStdString();
}

// The logo is passed on untouched, spaces included, so that any trimming seen in the results comes
// from collectUrls.
Channel warmChannel(const QString& id, std::optional<QString> logo, const QString& type = QStringLiteral("live")) {
  ChannelFields f;
  f.id = id;
  f.name = id;
  f.streamUrl = QStringLiteral("http://127.0.0.1/") + id;
  f.logoUrl = std::move(logo);
  f.type = type;
  return Channel(f);
}

TEST(LogoWarmUp, CollectsDistinctTrimmedLiveLogosUpTo150) {
  PlaylistData data;
  data.liveTv.append(warmChannel("a", QStringLiteral(" http://x/1.png ")));
  data.liveTv.append(warmChannel("b", QStringLiteral("http://x/1.png")));
  data.liveTv.append(warmChannel("c", std::nullopt));
  data.liveTv.append(warmChannel("d", QStringLiteral("  ")));
  // Together with the first logo this offers 201 distinct URLs, enough to exceed the cap.
  for (int i = 0; i < 200; ++i) data.liveTv.append(warmChannel(QString::number(i), QStringLiteral("http://x/l%1.png").arg(i)));
  const QStringList urls = LogoPrecacheService::collectUrls(data);
  ASSERT_EQ(urls.size(), LogoPrecacheService::kMaxUrls);
  EXPECT_EQ(urls[0], "http://x/1.png");
  // The duplicate, the absent logo and the blank one leave no gap: l0 directly follows 1.png.
  EXPECT_EQ(urls[1], "http://x/l0.png");
  EXPECT_TRUE(LogoPrecacheService::collectUrls(PlaylistData{}).isEmpty());
}

// A logo whose server never answers holds one worker only until its 12 s limit; the other
// logos are warmed meanwhile, and the warm-up then ends.
TEST(LogoWarmUp, StalledLogoIsGivenUpAtItsLimit) {
  QTemporaryDir root;
  LoopbackServer server;
  CannedReply stalled{200, warmLogoPng(), "image/png"};
  stalled.stall = true;
  server.on("/stalled.png", stalled);
  // First in the list, so a worker is already held by it while the six others are fetched.
  QStringList urls{server.qurl("/stalled.png")};
  for (int i = 0; i < 6; ++i) {
    const std::string path = "/ok" + std::to_string(i) + ".png";
    server.on(path, CannedReply{200, warmLogoPng(), "image/png"});
    urls << server.qurl(path);
  }
  platform::FakeClock clock;
  PlainFileService plain(10);
  // The fetcher refers to plain, which therefore has to be declared before the cache and outlive
  // it. The LL matters: 30 days are 2,592,000,000 ms, more than a 32-bit int holds.
  ImageDiskCache cache({"warmLogos", 30LL * 24 * 3600 * 1000, 100},
                       [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); },
                       root.filePath("tmp"), root.filePath("sup"));
  LogoPrecacheService service;
  QCoro::Task<void> warm = service.warm(urls, &cache);
  while (service.warmed() < 6) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_FALSE(warm.isReady());  // one worker still waits on the stalled logo
  clock.advance(LogoPrecacheService::kFetchLimitMs);
  QCoro::waitFor(warm);
  // The abandoned logo ends the warm-up but is not counted as warmed.
  EXPECT_EQ(service.warmed(), 6);
  server.releaseStalls();
}

// A newer warm-up stops an older one after the URLs its workers hold.
TEST(LogoWarmUp, NewerScheduleStopsTheOlderWarmUp) {
  QTemporaryDir root;
  LoopbackServer server;
  QStringList urls;
  for (int i = 0; i < 30; ++i) {
    const std::string path = "/g" + std::to_string(i) + ".png";
    server.on(path, CannedReply{200, warmLogoPng(), "image/png"});
    urls << server.qurl(path);
  }
  PlainFileService plain(10);
  ImageDiskCache cache({"genLogos", 30LL * 24 * 3600 * 1000, 100},
                       [&plain](QString url, QMap<QString, QString> h) { return plain.get(url, h); },
                       root.filePath("tmp"), root.filePath("sup"));
  LogoPrecacheService service;
  QCoro::Task<void> first = service.warm(urls, &cache);
  QCoro::Task<void> second = service.warm({}, &cache);  // what a cleared catalogue schedules
  QCoro::waitFor(second);
  QCoro::waitFor(first);
  EXPECT_EQ(service.generation(), 2);
  // An upper bound, since a URL held by a worker need not have reached the server.
  EXPECT_LE(server.requestCount(), size_t(LogoPrecacheService::kMaxParallel));
}

}  // namespace
}  // namespace ombrix::images
