// The pull and seed steps used until the full merge rules are in place: they only ever add
// favourites (a pull never removes one) and leave continue watching alone; a new group is
// seeded with this device's favourites and continue-watching rows.
#include <QSet>

#include "services/cloudsync/cloudsync_key.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/fav/identity_codec.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::Task;

namespace {

constexpr int kSeedBatch = 100;

// Starts from a row that is valid without the host, with an inferred kind and a placeholder name,
// and then overlays what the host knows. If the host throws, the fields set so far stay.
SyncFavorite seedFavoriteOf(const CloudSyncHost* host, const QString& url, qint64 addedAt) {
  SyncFavorite f;
  f.streamUrl = url;
  f.kind = SyncKey::inferKind(url);
  f.name = QStringLiteral("Favorite");
  f.addedAtMs = addedAt;
  if (host && host->favoriteInfoOf) {
    try {
      if (const auto info = host->favoriteInfoOf(url)) {
        const QString name = info->name.trimmed().left(cloudsync_limits::kMaxName);
        if (!name.isEmpty()) f.name = name;
        if (isSyncKind(info->kind)) f.kind = info->kind;
        f.logoUrl = syncLogoOf(info->logo);
        if (info->identity) f.token = IdentityCodec::encode(*info->identity);
      }
    } catch (...) {
    }
  }
  return f;
}

QList<SyncFavorite> seedFavorites(const CloudSyncService& service, const QStringList& urls) {
  QList<SyncFavorite> rows;
  // Gives the rows rising times just below the current stamp, so the list order survives on the
  // server: three URLs at stamp 1000 get 997, 998 and 999. A skipped URL leaves a gap.
  const qint64 base = service.stamp() - urls.size();
  for (int i = 0; i < urls.size(); ++i) {
    const QString url = urls[i].trimmed();
    if (!isSyncableUrl(url)) continue;
    rows << seedFavoriteOf(service.host(), url, base + i);
  }
  return rows;
}

// Sends rows in batches of 100; a batch the backend refuses as a request is skipped.
Task<void> pushSeedBatches(CloudSyncService& service, int epoch, QString gid, QString mac, QList<SyncFavorite> favs,
                           QList<SyncHistory> hist) {
  for (int i = 0; i < favs.size(); i += kSeedBatch) {
    // A changed epoch means the run these rows belong to is over, so nothing more is sent for it.
    // It is tested before each batch and again after the await, since it can change while the
    // coroutine is suspended.
    if (service.epoch() != epoch) co_return;
    PushBatch b;
    b.favoritesUpsert = favs.mid(i, kSeedBatch);
    try {
      auto push = service.pushNegotiated(mac, gid, b);
      const qint64 serverTime = co_await push;
      if (service.epoch() == epoch) service.noteServerTime(serverTime);
    } catch (const CloudSyncApiException& e) {
      // Any other failure, such as a lost network, would hit the next batch too, so it ends the
      // run and goes to the caller.
      if (!e.dropsOperation()) throw;
    }
  }
  for (int i = 0; i < hist.size(); i += kSeedBatch) {
    if (service.epoch() != epoch) co_return;
    PushBatch b;
    b.historyUpsert = hist.mid(i, kSeedBatch);
    try {
      auto push = service.pushNegotiated(mac, gid, b);
      const qint64 serverTime = co_await push;
      if (service.epoch() == epoch) service.noteServerTime(serverTime);
    } catch (const CloudSyncApiException& e) {
      if (!e.dropsOperation()) throw;
    }
  }
}

// Returns true only when the host's callback reports a change; a missing callback, nothing new or
// an exception all give false.
Task<bool> addRemoteFavorites(CloudSyncService& service, PullResult result) {
  const CloudSyncHost* host = service.host();
  if (!host || !host->favorites || !host->applyRemoteFavorites || result.favorites.isEmpty()) co_return false;
  const QStringList local = host->favorites();
  const QSet<QString> pendingDeletes = service.queue().pendingDeleteUrls();
  QStringList merged = local;
  QSet<QString> present(local.cbegin(), local.cend());
  for (const SyncFavorite& f : result.favorites) {
    if (present.contains(f.streamUrl) || pendingDeletes.contains(f.streamUrl)) continue;
    present.insert(f.streamUrl);
    merged << f.streamUrl;
  }
  // The merged list only ever grows from the local one, so equal sizes mean there is nothing to
  // apply.
  if (merged.size() == local.size()) co_return false;
  try {
    auto apply = host->applyRemoteFavorites(merged);
    co_return co_await apply;
  } catch (...) {
    co_return false;
  }
}

}  // namespace

// Collects favourites and history first, then sends them all. It returns true only if the push
// ended without an exception and the epoch is still the same; on false the store's seed-pending
// flag is left as it was.
Task<bool> BasicCloudSyncApplyPort::seedPhase1(CloudSyncService& service, int epoch, QString gid, QString mac) {
  const CloudSyncHost* host = service.host();
  const QStringList urls = host && host->favorites ? host->favorites() : QStringList();
  const QList<SyncFavorite> favs = seedFavorites(service, urls);
  QList<SyncHistory> hist;
  if (host && host->historySnapshot) {
    try {
      auto snapshotTask = host->historySnapshot();
      const QList<LocalHistory> rows = co_await snapshotTask;
      if (service.epoch() != epoch) co_return false;
      // Rows get times one second apart going back from the stamp, so the first row of the
      // snapshot counts as the newest: at base 1 000 000 the rows get 1 000 000, 999 000, 998 000.
      const qint64 base = service.stamp();
      for (int i = 0; i < rows.size(); ++i) {
        const Channel& item = rows[i].item;
        // Only movies and series go into the continue-watching seed; other types are passed over.
        if (item.type() != QLatin1String("movie") && item.type() != QLatin1String("series")) continue;
        const QString url = item.streamUrl().trimmed();
        if (!isSyncableUrl(url)) continue;
        QString name = TextSanitizer::clean(item.name()).left(cloudsync_limits::kMaxName);
        if (name.isEmpty()) name = QStringLiteral("?");
        std::optional<QString> token;
        if (host->identityOf) {
          if (const auto id = host->identityOf(item)) token = IdentityCodec::encode(*id);
        }
        hist << SyncHistory{url, item.type(), name, syncLogoOf(item.logoUrl()), rows[i].positionMs,
                            rows[i].durationMs, base - qint64(i) * 1000, token};
      }
    } catch (...) {
      // what was built so far is sent
    }
  }
  try {
    auto push = pushSeedBatches(service, epoch, gid, mac, favs, hist);
    co_await push;
  } catch (const CloudSyncApiException& e) {
    // A failure that arrives after the epoch changed belongs to an old run and must not be
    // reported against the new one.
    if (service.epoch() == epoch) service.failPass(e);
    co_return false;
  }
  if (service.epoch() != epoch) co_return false;
  service.setSeededThisSession();
  if (service.store()) service.store()->setSeedPending(false);
  co_return true;
}

Task<bool> BasicCloudSyncApplyPort::applyIncremental(CloudSyncService& service, PullResult result, int epoch) {
  Q_UNUSED(epoch);
  auto add = addRemoteFavorites(service, result);
  co_return co_await add;
}

// Adds the server's favourites first. If this device still owes the group its own, it then sends
// those the pull did not contain.
Task<bool> BasicCloudSyncApplyPort::applyFull(CloudSyncService& service, PullResult result, int epoch) {
  CloudSyncStore* store = service.store();
  // Read before the first await, so the decision rests on the flags as they stood when the pull
  // was handed over.
  const bool seeding = store && (store->adoptedPending() || store->seedPending());
  auto add = addRemoteFavorites(service, result);
  const bool changed = co_await add;
  if (service.epoch() != epoch) co_return false;
  if (seeding) {
    const CloudSyncHost* host = service.host();
    QSet<QString> onServer;
    for (const SyncFavorite& f : result.favorites) onServer.insert(f.streamUrl);
    QStringList missing;
    // The list is read afresh because the merge above may have changed it. Local URLs are trimmed
    // for the comparison, as the seed rows are trimmed before sending.
    for (const QString& url : host && host->favorites ? host->favorites() : QStringList())
      if (!onServer.contains(url.trimmed())) missing << url;
    if (!missing.isEmpty() && host && host->mac && store->groupId()) {
      auto macTask = host->mac();
      const QString m = (co_await macTask).trimmed().toUpper();
      if (service.epoch() != epoch) co_return false;
      auto push = pushSeedBatches(service, epoch, *store->groupId(), m, seedFavorites(service, missing), {});
      co_await push;
    }
    // An exception from the push leaves this function before the flags are cleared, so a later
    // full pull seeds again.
    store->setAdoptedPending(false);
    store->setSeedPending(false);
  }
  co_return changed;
}

}  // namespace ombrix
