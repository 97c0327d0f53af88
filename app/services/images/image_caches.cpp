#include "services/images/image_caches.h"

#include "models/playlist_data.h"
#include "platform/startup_tasks.h"
#include "platform/timer.h"
#include "platform/worker.h"
#include "platform/async_event.h"
#include "utils/device_performance.h"

#include <QImageReader>
#include <QSet>

namespace ombrix::images {

using platform::Task;

namespace {

constexpr qint64 kDayMs = 24LL * 3600 * 1000;

bool lowTierNow() { return DevicePerformance::tier() == DeviceTier::low; }

FileFetcher posterFetcher() {
  auto service = std::make_shared<ThrottledPosterFileService>();
  return [service](QString url, QMap<QString, QString> headers) { return service->get(url, headers); };
}

FileFetcher plainFetcher() {
  auto service = std::make_shared<PlainFileService>(10);
  return [service](QString url, QMap<QString, QString> headers) { return service->get(url, headers); };
}

// Decodes a cached logo the way the views will (full size); false when it does not decode.
bool decodeWarmLogo(QString& path) {
  QImageReader reader(path);
  return !reader.read().isNull();
}

// One step of a warm-up worker, raced against its time limit. The step itself keeps going
// after a time-out (a download cannot be taken back); only its result is no longer awaited.
struct LogoWarmStep {
  AsyncEvent done;
  bool ok = false;
  QString path;
};

Task<void> relayLogoFile(ImageDiskCache* cache, QString url, std::shared_ptr<LogoWarmStep> step) {
  // May outlive its warm-up (a step past its limit): the exit drain waits for its frame.
  const StartupTaskToken token;
  try {
    Task<QString> get = cache->getFile(url);
    QString path = co_await get;
    step->path = path;
    step->ok = true;
  } catch (...) {
  }
  step->done.set();
}

Task<void> relayLogoDecode(QString path, std::shared_ptr<LogoWarmStep> step) {
  const StartupTaskToken token;  // as relayLogoFile
  try {
    Task<bool> decode = platform::runInWorker(&decodeWarmLogo, path);
    const bool ok = co_await decode;
    step->ok = ok;
  } catch (...) {
  }
  step->done.set();
}

// True when the step finished well within ms; the timer dies with this frame.
Task<bool> logoStepWithin(std::shared_ptr<LogoWarmStep> step, int ms) {
  QObject guard;
  platform::Timer::singleShot(ms, &guard, [step] { step->done.set(); });
  auto waiter = step->done.wait();
  co_await waiter;
  const bool ok = step->ok;
  co_return ok;
}

}  // namespace

ImageCacheConfig moviePosterConfig(bool lowTier) {
  return {QString::fromLatin1(kMoviePostersKey), 45 * kDayMs, lowTier ? 1500 : 3000};
}
ImageCacheConfig seriesPosterConfig(bool lowTier) {
  return {QString::fromLatin1(kSeriesPostersKey), 45 * kDayMs, lowTier ? 1000 : 2000};
}
ImageCacheConfig logoConfig() { return {QString::fromLatin1(kLogoCacheKey), 30 * kDayMs, 20000}; }

ImageDiskCache& moviePosterCache() {
  static ImageDiskCache* cache = new ImageDiskCache(moviePosterConfig(lowTierNow()), posterFetcher());
  return *cache;
}

ImageDiskCache& seriesPosterCache() {
  static ImageDiskCache* cache = new ImageDiskCache(seriesPosterConfig(lowTierNow()), posterFetcher());
  return *cache;
}

ImageDiskCache& logoCache() {
  static ImageDiskCache* cache = new ImageDiskCache(logoConfig(), plainFetcher());
  return *cache;
}

ImageDiskCache& cacheForChannelType(const QString& type) {
  if (type == QLatin1String("series")) return seriesPosterCache();
  if (type == QLatin1String("movie")) return moviePosterCache();
  return logoCache();
}

ImageDiskCache* cacheForKey(const QString& key) {
  if (key == QLatin1String(kMoviePostersKey)) return &moviePosterCache();
  if (key == QLatin1String(kSeriesPostersKey)) return &seriesPosterCache();
  if (key == QLatin1String(kLogoCacheKey)) return &logoCache();
  return nullptr;
}

LogoPrecacheService& LogoPrecacheService::instance() {
  static LogoPrecacheService service;
  return service;
}

QStringList LogoPrecacheService::collectUrls(const PlaylistData& data) {
  QStringList urls;
  QSet<QString> seen;
  for (const Channel& c : data.liveTv) {
    if (!c.logoUrl()) continue;
    const QString url = c.logoUrl()->trimmed();
    if (url.isEmpty() || seen.contains(url)) continue;
    seen.insert(url);
    urls.append(url);
    if (urls.size() >= kMaxUrls) break;
  }
  return urls;
}

// Not a coroutine: the URLs are taken from data before returning, so the caller's data may go.
Task<void> LogoPrecacheService::schedule(const PlaylistData& data) {
  // The low tier never warms (an empty list only stops a running warm-up, and none runs there).
  return warm(lowTierNow() ? QStringList{} : collectUrls(data), &logoCache());
}

Task<void> LogoPrecacheService::warm(QStringList urls, ImageDiskCache* cache) {
  const int generation = ++_generation;
  if (urls.isEmpty()) co_return;
  auto list = std::make_shared<QStringList>(std::move(urls));
  auto cursor = std::make_shared<int>(0);
  std::vector<Task<void>> workers;
  for (int i = 0; i < kMaxParallel; ++i) workers.push_back(worker(this, generation, list, cursor, cache));
  for (Task<void>& t : workers) co_await t;
}

Task<void> LogoPrecacheService::worker(LogoPrecacheService* self, int generation, std::shared_ptr<QStringList> urls,
                                       std::shared_ptr<int> cursor, ImageDiskCache* cache) {
  while (self->_generation == generation && *cursor < urls->size()) {
    const QString url = urls->at((*cursor)++);
    // A logo that fails or runs out of time only moves the warm-up on.
    auto fetched = std::make_shared<LogoWarmStep>();
    relayLogoFile(cache, url, fetched);
    Task<bool> fetchWait = logoStepWithin(fetched, self->_fetchLimitMs);
    const bool haveFile = co_await fetchWait;
    if (!haveFile) continue;
    auto decoded = std::make_shared<LogoWarmStep>();
    relayLogoDecode(fetched->path, decoded);
    Task<bool> decodeWait = logoStepWithin(decoded, self->_decodeLimitMs);
    const bool ok = co_await decodeWait;
    if (ok) ++self->_warmed;
  }
}

}  // namespace ombrix::images
