#pragma once
// The rows that travel through the backend's sync functions, their wire forms and the
// validating parser of a pull reply. Times are UTC milliseconds since the epoch.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>
#include <optional>

#include "platform/async.h"
#include "platform/json.h"

namespace ombrix {

namespace cloudsync_limits {
inline constexpr int kMaxUrl = 2048;
inline constexpr int kMaxName = 200;
inline constexpr int kMaxDeviceName = 120;
inline constexpr int kDefaultMaxWire = 1024;
inline constexpr int kMaxPulledFavorites = 5000;
inline constexpr int kMaxPulledHistory = 200;
inline constexpr qint64 kMaxPositionMs = 172'800'000;  // 48 h
inline constexpr int kWorkerParseAbove = 65'536;
}  // namespace cloudsync_limits

// Wire times: "yyyy-MM-ddTHH:mm:ss.zzzZ" in UTC.
QString syncIso(qint64 utcMs);
// ISO 8601 (a text without zone is local time) to UTC ms; none when it does not parse.
std::optional<qint64> parseSyncTime(const QString& text);
// The playlist layer's playable-URL test: trimmed, not empty, an http(s)/rtmp/rtsp scheme,
// no blank inside and at least 12 characters.
bool isValidStreamUrl(const QString& text);
// A URL that can travel: 1 to 2048 characters (trimmed) and a valid stream URL.
bool isSyncableUrl(const QString& text);
// An http(s) logo of at most 2048 characters, trimmed; none otherwise.
std::optional<QString> syncLogoOf(const std::optional<QString>& logo);
// One of "live", "movie", "series", "radio".
bool isSyncKind(const QString& kind);

struct SyncFavorite {
  QString streamUrl;
  QString kind;
  QString name;
  std::optional<QString> logoUrl;
  qint64 addedAtMs = 0;
  std::optional<QString> token;

  // The wire object ("stream_url", "kind", "name", "logo_url", "added_at").
  platform::OJson toWire(bool carrier, int maxWire = cloudsync_limits::kDefaultMaxWire) const;
  // The token would really travel inside the logo URL within cap.
  bool carries(int cap) const;
  bool operator==(const SyncFavorite&) const = default;
};

struct SyncHistory {
  QString streamUrl;
  QString kind;
  QString name;
  std::optional<QString> logoUrl;
  qint64 positionMs = 0;
  qint64 durationMs = 0;
  qint64 watchedAtMs = 0;
  std::optional<QString> token;

  platform::OJson toWire(bool carrier, int maxWire = cloudsync_limits::kDefaultMaxWire) const;
  bool carries(int cap) const;
  bool operator==(const SyncHistory&) const = default;
};

struct SyncDevice {
  QString id;
  QString mac;
  QString name;
  QString platform;
  std::optional<qint64> lastSeenAtMs;
  bool operator==(const SyncDevice&) const = default;
};

struct PushBatch {
  QList<SyncFavorite> favoritesUpsert;
  QStringList favoritesDelete;
  QList<SyncHistory> historyUpsert;
  QStringList historyDelete;

  int length() const {
    return int(favoritesUpsert.size() + favoritesDelete.size() + historyUpsert.size() + historyDelete.size());
  }
  bool isEmpty() const { return length() == 0; }
  // The batch members of a push request; empty lists are left out.
  platform::OJson toJson(bool carrier = true, int maxWire = cloudsync_limits::kDefaultMaxWire) const;
  bool carries(int cap) const;
  // Length of the longest carrier logo URL among the upserts that carry; 0 when none does.
  int longestCarrierWire(int cap) const;
};

struct PullResult {
  QList<SyncFavorite> favorites;  // oldest first
  QList<SyncHistory> history;     // newest first
  QList<SyncDevice> devices;
  qint64 serverTimeMs = 0;
  int carrierCount = 0;
  bool ok = false;
  // The history list was cut to its cap: older rows of the group were left out.
  bool historyTruncated = false;

  static PullResult parseFailed() { return PullResult{}; }
};

struct PairStartResult {
  QString code;
  int expiresInSec = 300;
  QString groupId;
};

struct PairClaimResult {
  QString groupId;
};

PullResult parsePullBody(const QByteArray& text);
// Replies longer than 64 KiB are parsed in a background worker.
platform::Task<PullResult> defaultPullParser(QByteArray text);
QList<SyncDevice> parseDevices(const platform::OJson& value);
// The name given to a synced row without one: "#" and the URL's id tail, or "?".
QString syncNameOf(const platform::OJson* value, const QString& streamUrl);
bool syncNameIsFallback(const QString& name, const QString& streamUrl);

}  // namespace ombrix
