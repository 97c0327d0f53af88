#pragma once
// Provider response cache: a memory layer of values with a per-entry lifetime and a disk
// layer of reply texts that survive a restart for one hour. The layers are independent;
// callers pick which to consult and in which order. Nothing here ever throws to a caller:
// every problem is a miss.
//
// Threading: the memory layer belongs to the thread that uses the service (the UI loop);
// disk work runs on worker threads and resumes on the caller's thread.
#include "platform/async.h"

#include <QHash>
#include <QString>
#include <any>
#include <chrono>
#include <limits>
#include <optional>

namespace ombrix {

class CacheService {
public:
  static constexpr qsizetype kMaxDiskChars = 2097152;  // UTF-16 code units of reply text
  static constexpr qint64 kDiskLifetimeMs = 3600 * 1000;

  CacheService() = default;
  CacheService(const CacheService&) = delete;
  CacheService& operator=(const CacheService&) = delete;

  // The process-wide cache, created on first use.
  static CacheService& instance();

  // The value stored under key as T, or none when missing, expired (the entry is then
  // dropped) or stored with another type.
  template <class T>
  std::optional<T> getMemory(const QString& key) {
    const auto it = _memory.find(key);
    if (it == _memory.end()) return std::nullopt;
    if (it->expired(nowMs())) {
      _memory.erase(it);
      return std::nullopt;
    }
    if (const T* v = std::any_cast<T>(&it->data)) return *v;
    return std::nullopt;
  }

  template <class T>
  void setMemory(const QString& key, T value, std::chrono::milliseconds lifetime) {
    _memory.insert(key, Entry{std::any(std::move(value)), expiryAfter(nowMs(), qint64(lifetime.count()))});
  }

  // now + lifetimeMs, saturated at the ends of the 64-bit range: a lifetime near the limit
  // means "never expires", not a sum that wraps into the past.
  static qint64 expiryAfter(qint64 now, qint64 lifetimeMs) {
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kMin = std::numeric_limits<qint64>::min();
    if (lifetimeMs > 0 && now > kMax - lifetimeMs) return kMax;
    if (lifetimeMs < 0 && now < kMin - lifetimeMs) return kMin;
    return now + lifetimeMs;
  }

  // The reply text stored for key, or none on a miss, an expired file (deleted) or any
  // read or decoding problem (the file is then left alone).
  platform::Task<std::optional<QString>> getDisk(QString key);
  // Stores a reply text for one hour; longer texts than kMaxDiskChars are skipped.
  platform::Task<void> setDisk(QString key, QString data);
  // setDisk for a provider reply: only 2xx bodies are kept, so an error page is never
  // served later as if it were data.
  platform::Task<void> setDiskReply(QString key, int httpStatus, QString body);
  static bool isCacheableStatus(int httpStatus) { return httpStatus >= 200 && httpStatus < 300; }

  // Drops the memory entry now and deletes the key's file in the background.
  void invalidate(const QString& key);
  // Empties memory and deletes every cache file of the documents directory.
  platform::Task<void> invalidateAll();

  // File name of a key: "tvr_cache_" + SHA-256 hex of the key + ".json". Hashing keeps keys
  // that differ only in punctuation ("a.b" and "a-b") apart.
  static QString diskFileName(const QString& key);
  // Full path of a key's file in the current documents directory.
  static QString diskFile(const QString& key);

  // Expiry text as written to disk: local time, no zone, microseconds.
  static QString formatExpiry(qint64 epochMs);
  // Parses that form (any number of fractional digits, or none); none when unparsable.
  static std::optional<qint64> parseExpiry(const QString& text);

private:
  struct Entry {
    std::any data;
    qint64 expiryMs = 0;
    bool expired(qint64 now) const { return now > expiryMs; }
  };
  static qint64 nowMs();

  QHash<QString, Entry> _memory;
};

}  // namespace ombrix
