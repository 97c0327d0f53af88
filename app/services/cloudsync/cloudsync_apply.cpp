/*
 * Works out what a pull changes on this device from plain lists and the pending queue; it alters
 * none of its inputs and returns results for the caller to act on. Both favourites merges look up
 * a pulled URL's signature in an optional index of local URLs, so another spelling of a held
 * stream becomes an alias instead of a second favourite. Both history selectors filter rows, sort
 * them newest first and only then cap them, because the cap keeps whatever comes first. The cutoff
 * pass goes the other way and picks group rows to delete.
 */
#include "services/cloudsync/cloudsync_apply.h"

#include <algorithm>

#include "services/cloudsync/cloudsync_key.h"

namespace ombrix::cloudsync_apply {

bool syncable(const QString& url) {
  return !url.isEmpty() && url.size() <= cloudsync_limits::kMaxUrl && isValidStreamUrl(url);
}

bool neverSynced(const QString& url) {
  const QString t = url.trimmed();
  return !t.isEmpty() && !syncable(t);
}

// A title of exactly 60 000 ms never counts as finished, nor does one with duration 0. One of 90
// 000 ms is finished from position 75 000 on.
bool finished(qint64 positionMs, qint64 durationMs) {
  return durationMs > kFinishedMinMs && positionMs >= durationMs - 15'000;
}

QHash<QString, QString> localSignatureIndex(const QStringList& local) {
  QHash<QString, QString> index;
  for (const QString& url : local) {
    const QString sig = SyncKey::signature(url);
    if (!index.contains(sig)) index.insert(sig, url);
  }
  return index;
}

QStringList serverOnlyUrls(const QList<SyncFavorite>& remote, const QSet<QString>& local) {
  QStringList out;
  for (const SyncFavorite& f : remote)
    if (!local.contains(f.streamUrl)) out << f.streamUrl;
  return out;
}

// Local URLs keep their places and new ones are appended in server order. A URL whose delete is
// still queued is skipped, or the pull would bring back what the user just removed.
FavoritesMerge mergeIncrementalFavorites(const QStringList& local, const SyncQueue& queue,
                                         const QList<SyncFavorite>& remote,
                                         const std::optional<QHash<QString, QString>>& index) {
  FavoritesMerge m;
  m.urls = local;
  QSet<QString> present(local.cbegin(), local.cend());
  const QSet<QString> deletes = queue.pendingDeleteUrls();
  for (const SyncFavorite& f : remote) {
    const QString& url = f.streamUrl;
    if (present.contains(url) || deletes.contains(url)) continue;
    if (index) {
      const auto it = index->constFind(SyncKey::signature(url));
      // The stream is already held under another spelling: the server's spelling is kept as an
      // alias of the local one and not added.
      if (it != index->constEnd() && *it != url) {
        m.aliases[*it].insert(url);
        continue;
      }
    }
    present.insert(url);
    m.urls << url;
  }
  return m;
}

// The result is built from nothing in three layers: the server's rows, then queued upserts the
// server has not seen, then local URLs. Without seeding, a local URL missing from the first two
// layers survives only if it could never have been synced; otherwise its absence means it was
// removed elsewhere.
FavoritesMerge mergeFullFavorites(const QStringList& local, const SyncQueue& queue, const QList<SyncFavorite>& remote,
                                  const std::optional<QHash<QString, QString>>& index, bool seeding) {
  FavoritesMerge m;
  QSet<QString> present;
  const QSet<QString> localSet(local.cbegin(), local.cend());
  const QSet<QString> deletes = queue.pendingDeleteUrls();
  auto add = [&](const QString& url) {
    if (present.contains(url)) return false;
    present.insert(url);
    m.urls << url;
    return true;
  };
  for (const SyncFavorite& f : remote) {
    QString url = f.streamUrl;
    if (deletes.contains(url)) continue;
    if (!localSet.contains(url) && index) {
      const auto it = index->constFind(SyncKey::signature(url));
      if (it != index->constEnd() && *it != url) {
        m.aliases[*it].insert(url);
        // A queued delete of the local spelling also covers the server's spelling of the same
        // stream.
        if (deletes.contains(*it)) continue;
        url = *it;
      }
    }
    add(url);
  }
  for (const QString& url : queue.pendingUpsertUrls()) add(url);
  for (const QString& url : local) {
    if (deletes.contains(url)) continue;
    if (seeding) {
      // add() is false for a URL that is already placed, so what the server holds or the queue
      // will send is not seeded again.
      if (add(url)) m.toSeed << url;
    } else if (neverSynced(url)) {
      add(url);
    }
  }
  return m;
}

// Keeps the first 30 rows of each scope, so callers sort first. Without a scope function the 30
// apply to the whole list; rows whose scope lookup throws share the empty key and its one
// allowance.
QList<SyncHistory> capHistory(const QList<SyncHistory>& rows, const ScopeFn& scope) {
  if (!scope) return rows.mid(0, kHistoryCapPerScope);
  QList<SyncHistory> out;
  QHash<QString, int> perScope;
  for (const SyncHistory& row : rows) {
    QString key;
    try {
      key = scope(row.streamUrl);
    } catch (...) {
      key.clear();
    }
    int& n = perScope[key];
    if (n >= kHistoryCapPerScope) continue;
    ++n;
    out << row;
  }
  return out;
}

namespace {
void sortNewestFirst(QList<SyncHistory>& rows) {
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SyncHistory& a, const SyncHistory& b) { return a.watchedAtMs > b.watchedAtMs; });
}
}  // namespace

QList<SyncHistory> selectHistoryIncremental(const QList<SyncHistory>& rows, const SyncQueue& queue,
                                            const QMap<QString, qint64>& histTs, std::optional<qint64> cutoff,
                                            const ScopeFn& scope) {
  QList<SyncHistory> kept;
  for (const SyncHistory& row : rows) {
    if (queue.hasPendingFor(row.streamUrl)) continue;
    // An equal time counts as already known, so only a strictly newer row passes; a URL without an
    // entry compares as 0.
    if (histTs.value(row.streamUrl, 0) >= row.watchedAtMs) continue;
    if (row.durationMs >= kFinishedMinMs && finished(row.positionMs, row.durationMs)) continue;
    if (cutoff && *cutoff >= row.watchedAtMs) continue;
    kept << row;
  }
  sortNewestFirst(kept);
  return capHistory(kept, scope);
}

QList<SyncHistory> selectHistoryFull(const QList<SyncHistory>& rows, const SyncQueue& queue,
                                     std::optional<qint64> cutoff, const ScopeFn& scope) {
  QList<SyncHistory> kept;
  for (const SyncHistory& row : rows) {
    // Only a queued delete blocks a row here. Unlike the incremental selection, a queued upsert or
    // a newer local time does not.
    const SyncOp* op = queue.find(QStringLiteral("h:") + row.streamUrl);
    if (op && op->type == SyncOp::Type::histDelete) continue;
    if (row.durationMs >= kFinishedMinMs && finished(row.positionMs, row.durationMs)) continue;
    if (cutoff && *cutoff >= row.watchedAtMs) continue;
    kept << row;
  }
  sortNewestFirst(kept);
  return capHistory(kept, scope);
}

QStringList cutoffPass(const QList<SyncHistory>& rows, qint64 cutoff, const SyncQueue& queue,
                       const QMap<QString, qint64>& histTs, const std::function<bool(const QString&)>& playingHere) {
  QStringList out;
  QSet<QString> seen;
  for (const SyncHistory& row : rows) {
    if (out.size() >= kMaxCutoffDeletes) break;
    if (row.watchedAtMs > cutoff) continue;
    const QString sent = row.streamUrl;
    const QString url = sent.trimmed();
    if (!syncable(url) || seen.contains(url)) continue;
    // Queue and player may know the row by its raw or its trimmed spelling, so both are asked.
    if (queue.hasPendingFor(sent) || queue.hasPendingFor(url)) continue;
    if (playingHere && (playingHere(sent) || playingHere(url))) continue;
    if (histTs.value(url, 0) > cutoff) continue;
    seen.insert(url);
    out << url;
  }
  return out;
}

}  // namespace ombrix::cloudsync_apply
