/*
 * Wraps the optional callbacks of CloudSyncHost so that callers need no checks or try blocks of
 * their own. The helpers fetch the host from the service, test that the callback is set, and turn
 * an exception into an empty list, an empty string or nullopt. The two coroutines also catch what
 * is thrown while awaiting, not just while starting the call. Because failure looks the same as an
 * empty answer, a caller must not take an empty result as proof that there is no data.
 */
#pragma once
// Small guarded helpers shared by the pull, history and seed steps: every host callback may
// be missing or fail, and then counts as nothing found.
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/async_event.h"
#include "services/cloudsync/cloudsync_service.h"
#include "platform/shared_result.h"

namespace ombrix::cloudsync_apply_detail {

inline constexpr int kLookupLimitMs = 3'000;
inline constexpr int kMatchLimitMs = 6'000;

// Catalogue channels for the URLs within the limit; empty on any failure or time-out.
inline platform::Task<QList<Channel>> resolveWithin(CloudSyncService* service, QStringList urls, int limitMs) {
  const CloudSyncHost* host = service->host();
  // A limit of zero or less skips the lookup entirely, so a caller may pass whatever is left of a
  // time budget.
  if (urls.isEmpty() || limitMs <= 0 || !host || !host->resolveChannelsByUrls) co_return QList<Channel>();
  try {
    auto shared = SharedResult<QList<Channel>>::start(host->resolveChannelsByUrls(std::move(urls)));
    auto waiting = shared.getWithin(limitMs);
    std::optional<QList<Channel>> found = co_await waiting;
    co_return found.value_or(QList<Channel>());
  } catch (...) {
    co_return QList<Channel>();
  }
}

inline platform::Task<QList<LocalHistory>> snapshotOf(CloudSyncService* service) {
  const CloudSyncHost* host = service->host();
  if (!host || !host->historySnapshot) co_return QList<LocalHistory>();
  try {
    auto task = host->historySnapshot();
    QList<LocalHistory> rows = co_await task;
    co_return rows;
  } catch (...) {
    co_return QList<LocalHistory>();
  }
}

// An empty key means the owner is unknown; rows grouped by this key then fall together.
inline QString scopeOfUrl(const CloudSyncService& service, const QString& url) {
  const CloudSyncHost* host = service.host();
  if (!host || !host->ownerScopeKeyOf) return QString();
  try {
    return host->ownerScopeKeyOf(url);
  } catch (...) {
    return QString();
  }
}

// A missing function stays empty instead of becoming a wrapper, so callers can still test whether
// it is set. The wrapper holds its own copy of fn and does not depend on the caller's reference.
inline std::function<std::optional<QString>(const QString&)> guarded(
    const std::function<std::optional<QString>(const QString&)>& fn) {
  if (!fn) return {};
  return [fn](const QString& url) -> std::optional<QString> {
    try {
      return fn(url);
    } catch (...) {
      return std::nullopt;
    }
  };
}

inline std::function<std::optional<QString>(const QString&)> localizerOf(const CloudSyncService& service) {
  const CloudSyncHost* host = service.host();
  return host ? guarded(host->syncLocalizer) : std::function<std::optional<QString>(const QString&)>();
}

inline std::function<std::optional<QString>(const QString&)> favLinkerOf(const CloudSyncService& service) {
  const CloudSyncHost* host = service.host();
  return host ? guarded(host->favoriteLinker) : std::function<std::optional<QString>(const QString&)>();
}

// The first channel with a given URL wins, and channels without a URL are left out.
inline QHash<QString, Channel> byStreamUrl(const QList<Channel>& channels) {
  QHash<QString, Channel> out;
  for (const Channel& c : channels) {
    const QString url = c.streamUrl();
    if (!url.isEmpty() && !out.contains(url)) out.insert(url, c);
  }
  return out;
}

}  // namespace ombrix::cloudsync_apply_detail
