#pragma once
// The three process-wide image caches: movie posters, series posters (each through its own
// throttled poster file service behind the shared gate) and channel logos (plain downloads,
// ten at a time); created on first use with the tier's object caps. UI thread.
#include "services/images/image_disk_cache.h"

#include <QString>

namespace ombrix {
struct PlaylistData;
}

namespace ombrix::images {

inline constexpr const char* kMoviePostersKey = "tovraMoviePosters";
inline constexpr const char* kSeriesPostersKey = "tovraSeriesPosters";
inline constexpr const char* kLogoCacheKey = "tovraLogoCache";

ImageDiskCache& moviePosterCache();
ImageDiskCache& seriesPosterCache();
ImageDiskCache& logoCache();
// "series" → series posters, "movie" → movie posters, anything else → logos.
ImageDiskCache& cacheForChannelType(const QString& type);
// The cache by its key, or nullptr.
ImageDiskCache* cacheForKey(const QString& key);

// The configurations by tier (exposed for tests).
ImageCacheConfig moviePosterConfig(bool lowTier);
ImageCacheConfig seriesPosterConfig(bool lowTier);
ImageCacheConfig logoConfig();

// Warms the logo cache after a catalogue load: the first 150 distinct live-channel logos,
// three at a time; a newer schedule stops an older warm-up. Nothing on the low tier.
class LogoPrecacheService {
public:
  static LogoPrecacheService& instance();
  static constexpr int kMaxUrls = 150;
  static constexpr int kMaxParallel = 3;
  static constexpr int kFetchLimitMs = 12000;  // getting one logo through the cache
  static constexpr int kDecodeLimitMs = 6000;  // decoding it

  platform::Task<void> schedule(const PlaylistData& data);
  // The same over explicit URLs and a given cache (tests).
  platform::Task<void> warm(QStringList urls, ImageDiskCache* cache);
  static QStringList collectUrls(const PlaylistData& data);
  int generation() const { return _generation; }
  int warmed() const { return _warmed; }
  void setLimitsForTests(int fetchMs, int decodeMs) {
    _fetchLimitMs = fetchMs;
    _decodeLimitMs = decodeMs;
  }

private:
  static platform::Task<void> worker(LogoPrecacheService* self, int generation, std::shared_ptr<QStringList> urls,
                                     std::shared_ptr<int> cursor, ImageDiskCache* cache);
  int _generation = 0;
  int _warmed = 0;
  int _fetchLimitMs = kFetchLimitMs;
  int _decodeLimitMs = kDecodeLimitMs;
};

}  // namespace ombrix::images
