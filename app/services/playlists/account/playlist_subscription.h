#pragma once
// The status of the user's account at the IPTV provider (expiry, connections in use), read
// from the provider's player API for the account behind the active playlist. A fresh answer
// is cached 8 minutes per account, a failed check is not repeated for 30 s, and a second check
// of the same account while one runs joins it. One check tries three script names, on the
// account's scheme and (for an http server only) on https, within 20 s. A server is never
// downgraded from https to http, and no login reaches a log or an error text.
//
// UI loop only; requests run on the HTTP pool.
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/auth_status.h"
#include "platform/async.h"
#include "platform/json.h"
#include "models/subscription_facts.h"

namespace ombrix {

struct SubAccount {
  QString server;  // scheme://host[:port], no path
  QString username;
  QString password;
  QString key;  // host[:port]|username: the cache identity (no scheme, no password)

  static std::optional<SubAccount> tryCreate(const QString& server, const QString& username, const QString& password);
  static std::optional<SubAccount> fromPlaylistUrl(const QString& url);
  static std::optional<SubAccount> fromAuth(const std::optional<AuthStatus>& auth);
  QString toString() const { return QStringLiteral("SubAccount(redacted)"); }
};

struct PlaylistSubscription {
  QString status = QStringLiteral("Unknown");
  std::optional<QDateTime> expiresAt;
  std::optional<qint64> activeConnections;
  std::optional<qint64> maxConnections;
  std::optional<qint64> secondsLeft;
  bool isExpired = false;
  bool isBanned = false;
  bool hasServerClock = false;

  // DD/MM/YYYY of the stored expiry fields; "—" without expiry.
  QString formattedExpDate() const;
  // What the subscription texts read.
  SubscriptionFacts facts() const;
  // One player-API answer; none when it is unusable. deviceNowSec: the device's Unix time.
  static std::optional<PlaylistSubscription> parse(const platform::OJson& answer, qint64 deviceNowSec);
};

enum class SubSource { network, cache, joined, backoff, failed };

struct SubResult {
  std::optional<PlaylistSubscription> subscription;
  SubSource source = SubSource::failed;
  int tries = 0;
  qint64 ageMs = 0;
};

class PlaylistSubscriptionService {
public:
  static constexpr qint64 kFreshMs = 480000;
  static constexpr qint64 kBackoffMs = 30000;
  static constexpr int kDeadlineMs = 20000;
  static constexpr int kCacheKeys = 4;
  static constexpr int kMemoKeys = 8;

  static PlaylistSubscriptionService& instance();
  // clock: monotonic milliseconds (default: platform::Clock::monotonicMs).
  explicit PlaylistSubscriptionService(std::function<qint64()> clock = {}, int deadlineMs = kDeadlineMs);
  ~PlaylistSubscriptionService();

  // Never throws. force skips the cache and the failure memo (a running check is still joined).
  platform::Task<SubResult> check(SubAccount account, bool force = false);
  void invalidate();
  bool lastCheckFailed(const QString& key) const;

  struct State;

private:
  std::shared_ptr<State> _state;
};

}  // namespace ombrix
