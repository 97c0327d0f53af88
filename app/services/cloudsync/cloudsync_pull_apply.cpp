// Applying a pulled state (favourites merge, history selection, cutoff) and seeding a new
// group. The history rows themselves become continue-watching rows in
// cloudsync_history_apply.cpp.
#include "services/cloudsync/cloudsync_pull_apply.h"

#include <QSet>

#include "platform/clock.h"
#include "platform/log.h"
#include "services/cloudsync/cloudsync_apply.h"
#include "services/cloudsync/cloudsync_apply_support.h"
#include "services/cloudsync/cloudsync_key.h"
#include "services/fav/identity_codec.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::Task;
namespace rules = cloudsync_apply;
namespace support = cloudsync_apply_detail;

namespace {

// Turns a pull reply into local changes, and sends this device's favourites and history to a group
// that lacks them. Both apply paths rewrite pulled URLs to their linked local ones, merge the
// favourites, then select and apply history rows; a full pull also pushes the deletes a history
// clear left behind and finishes a pending seed. The seed steps build rows from looked-up channels
// and hand them to pushSeed. The steps share the service's alias maps, history times and cutoff.
// Because they suspend, they compare the service's epoch with the one they were given and stop
// once it has moved on.
constexpr int kPullSeedBatch = 100;
constexpr int kPullSeedChunk = 200;
constexpr int kPullSeedYieldEvery = 50;
constexpr int kPullIndexYieldEvery = 400;

// Without a host the result is an empty function, which applyFull tests before it wraps the scope.
// The returned function holds a plain pointer, so the service must outlive it.
rules::ScopeFn pullHistoryScopeFn(CloudSyncService& service) {
  const CloudSyncHost* host = service.host();
  if (!host) return {};
  CloudSyncService* s = &service;
  return [s](const QString& url) { return support::scopeOfUrl(*s, url); };
}

// Maps each signature to a local URL, so a pulled URL spelled differently can still be matched.
// The list is taken by value because the loop suspends every 400 entries, and the caller's list
// could change meanwhile.
Task<QHash<QString, QString>> pullSignatureIndex(QStringList local) {
  QHash<QString, QString> index;
  for (int i = 0; i < local.size(); ++i) {
    if (i > 0 && i % kPullIndexYieldEvery == 0) {
      auto y = yieldToLoop();
      co_await y;
    }
    const QString sig = SyncKey::signature(local[i]);
    // When two local URLs share a signature, the one earlier in the list keeps the entry.
    if (!index.contains(sig)) index.insert(sig, local[i]);
  }
  co_return index;
}

QSet<QString> pullSetOf(const QStringList& list) { return QSet<QString>(list.cbegin(), list.cend()); }

// The index is only worth building when the reply holds a URL that is not literally local.
Task<std::optional<QHash<QString, QString>>> pullIndexFor(QStringList local, QList<SyncFavorite> remote) {
  // An absent index, as opposed to an empty one, tells the merge that no signatures were computed.
  // That is the case with no local favourites, or when each pulled URL already stands in the local
  // list as written.
  if (local.isEmpty() || rules::serverOnlyUrls(remote, pullSetOf(local)).isEmpty())
    co_return std::optional<QHash<QString, QString>>();
  auto build = pullSignatureIndex(local);
  QHash<QString, QString> index = co_await build;
  co_return std::optional<QHash<QString, QString>>(std::move(index));
}

// False covers three outcomes alike: no host callback, an unchanged list and a callback that
// threw. A failure here therefore does not stop the history part of the pull.
Task<bool> pullApplyFavorites(CloudSyncService* service, QStringList urls) {
  const CloudSyncHost* host = service->host();
  if (!host || !host->applyRemoteFavorites) co_return false;
  try {
    auto apply = host->applyRemoteFavorites(std::move(urls));
    const bool changed = co_await apply;
    co_return changed;
  } catch (...) {
    co_return false;
  }
}

// Channels of the URLs, looked up in chunks of 200 within one 3-second budget.
Task<QHash<QString, Channel>> pullLookupWithBudget(CloudSyncService* service, QStringList urls) {
  QHash<QString, Channel> out;
  // The monotonic clock keeps the budget unaffected by changes to the system time.
  const qint64 start = platform::Clock::monotonicMs();
  for (int i = 0; i < urls.size(); i += kPullSeedChunk) {
    // Each chunk gets only what its predecessors left. With 450 URLs the chunks are 200, 200 and
    // 50; if the first takes 1800 ms, the second may use 1200 ms. Once nothing is left the loop
    // ends, and the remaining URLs are simply missing from the result, so callers must handle a
    // URL without a channel.
    const qint64 left = support::kLookupLimitMs - (platform::Clock::monotonicMs() - start);
    if (left <= 0) break;
    auto chunk = support::resolveWithin(service, urls.mid(i, kPullSeedChunk), int(left));
    const QList<Channel> found = co_await chunk;
    for (const Channel& c : found)
      if (!out.contains(c.streamUrl())) out.insert(c.streamUrl(), c);
  }
  co_return out;
}

}  // namespace

// A cutoff is dropped once its age reaches the lifetime, but not while its deletes are still owed
// to the server. If the cutoff is already gone, so is the debt, and the flag is reset to match.
void CloudSyncPullApply::expireCutoff(CloudSyncService& service) {
  const auto cutoff = service.histCutoff();
  if (!cutoff) _cutoffOwed = false;
  if (cutoff && !_cutoffOwed && service.stamp() - *cutoff >= rules::kCutoffLifetimeMs)
    service.setHistCutoff(std::nullopt);
}

// ---- favourites ------------------------------------------------------------------------------

QList<SyncFavorite> CloudSyncPullApply::localizedFavorites(
    CloudSyncService& service, const QList<SyncFavorite>& favorites,
    const std::function<std::optional<QString>(const QString&)>& linker) {
  const CloudSyncHost* host = service.host();
  // The host is told of the favourites under their original URLs, before the rewrite below. A
  // throw from it is swallowed, since noting links is not needed for the merge.
  if (!favorites.isEmpty() && host && host->noteFavorites) {
    QList<FavRef> refs;
    refs.reserve(favorites.size());
    for (const SyncFavorite& f : favorites) {
      FavRef r;
      r.url = f.streamUrl;
      r.kind = f.kind;
      r.name = f.name;
      r.logo = f.logoUrl;
      r.token = f.token;
      refs << r;
    }
    try {
      host->noteFavorites(refs);
    } catch (...) {
    }
  }
  if (!linker || favorites.isEmpty()) return favorites;
  QList<SyncFavorite> out;
  out.reserve(favorites.size());
  for (const SyncFavorite& f : favorites) {
    const std::optional<QString> linked = linker(f.streamUrl);
    // No link, an empty link and a link to itself all mean the row stays as it was pulled.
    if (!linked || linked->isEmpty() || *linked == f.streamUrl) {
      out << f;
      continue;
    }
    // Remembers which foreign URL the local one stands for. When the user later removes the local
    // favourite, onFavorite reads this map to find the other spellings to delete as well. Two
    // pulled rows linked to the same local URL both stay in the output here.
    service.foreignFavs()[*linked].insert(f.streamUrl);
    SyncFavorite copy = f;
    copy.streamUrl = *linked;
    out << copy;
  }
  return out;
}

// Rewrites foreign URLs that are already in the local list. With the list A, F, B and F linked to
// A, the result is A, B, and F is recorded under A. The first occurrence keeps its place.
Task<void> CloudSyncPullApply::adoptForeignLocalFavorites(
    CloudSyncService& service, std::function<std::optional<QString>(const QString&)> linker, int epoch) {
  const CloudSyncHost* host = service.host();
  if (!linker || !host || !host->favorites) co_return;
  const QStringList local = host->favorites();
  if (local.isEmpty()) co_return;
  QStringList next;
  QSet<QString> seen;
  bool replaced = false;
  for (const QString& url : local) {
    QString use = url;
    const std::optional<QString> linked = linker(url);
    if (linked && !linked->isEmpty() && *linked != url) {
      service.foreignFavs()[*linked].insert(url);
      use = *linked;
      replaced = true;
    }
    if (seen.contains(use)) continue;
    seen.insert(use);
    next << use;
  }
  // The list is written back only when a link replaced something; a duplicate alone does not cause
  // a write.
  if (!replaced || service.epoch() != epoch) co_return;
  auto apply = pullApplyFavorites(&service, next);
  co_await apply;
}

// ---- pull apply ------------------------------------------------------------------------------

Task<bool> CloudSyncPullApply::applyIncremental(CloudSyncService& service, PullResult result, int epoch) {
  // Nothing pulled means nothing to merge, so even the cutoff check is left for a later pull.
  if (result.favorites.isEmpty() && result.history.isEmpty()) co_return false;
  expireCutoff(service);
  bool changed = false;
  const CloudSyncHost* host = service.host();
  if (!result.favorites.isEmpty() && host && host->favorites) {
    const QList<SyncFavorite> favs = localizedFavorites(service, result.favorites, support::favLinkerOf(service));
    const QStringList before = host->favorites();
    auto indexing = pullIndexFor(before, favs);
    const std::optional<QHash<QString, QString>> index = co_await indexing;
    if (service.epoch() != epoch) co_return false;
    // Host and favourites are read again after the wait, because the user may have changed the
    // list while the index was being built. Merging into the older copy would undo that change.
    host = service.host();
    const QStringList local = host->favorites();
    const FavoritesMerge merge = rules::mergeIncrementalFavorites(local, service.queue(), favs, index);
    // An incremental reply names only part of the group's favourites, so its aliases are added to
    // the known ones. A full pull replaces the map instead.
    for (auto it = merge.aliases.cbegin(); it != merge.aliases.cend(); ++it) service.favAliases()[it.key()].unite(*it);
    // The incremental merge only adds favourites, so an equal count means there is nothing new to
    // write.
    if (merge.urls.size() != local.size()) {
      auto apply = pullApplyFavorites(&service, merge.urls);
      changed = co_await apply;
    }
  }
  const QList<SyncHistory> rows = rules::selectHistoryIncremental(result.history, service.queue(), service.histTs(),
                                                                  service.histCutoff(), pullHistoryScopeFn(service));
  if (!rows.isEmpty()) {
    auto apply = applyHistory(service, rows, false);
    const bool applied = co_await apply;
    changed = applied || changed;
  }
  co_return changed;
}

Task<bool> CloudSyncPullApply::applyFull(CloudSyncService& service, PullResult result, int epoch) {
  CloudSyncStore* store = service.store();
  // Read once at the start, because the same answer must steer the merge, the history step, the
  // seed and the clearing of the flags at the end.
  const bool seeding = store && (store->adoptedPending() || store->seedPending());
  const auto linker = support::favLinkerOf(service);
  const QList<SyncFavorite> favs = localizedFavorites(service, result.favorites, linker);
  // Local foreign URLs are rewritten before the merge, so that both sides name a linked favourite
  // by the same local URL when they are compared.
  auto adopt = adoptForeignLocalFavorites(service, linker, epoch);
  co_await adopt;
  if (service.epoch() != epoch) co_return false;

  bool changed = false;
  FavoritesMerge merge;
  const CloudSyncHost* host = service.host();
  if (host && host->favorites) {
    auto indexing = pullIndexFor(host->favorites(), favs);
    const std::optional<QHash<QString, QString>> index = co_await indexing;
    if (service.epoch() != epoch) co_return false;
    host = service.host();
    const QStringList local = host->favorites();
    merge = rules::mergeFullFavorites(local, service.queue(), favs, index, seeding);
    // The full reply is the whole list, so aliases from earlier pulls are discarded along with it.
    service.favAliases() = merge.aliases;
    auto apply = pullApplyFavorites(&service, merge.urls);
    changed = co_await apply;
  }

  expireCutoff(service);
  const std::optional<qint64> cutoff = service.histCutoff();
  rules::ScopeFn scope = pullHistoryScopeFn(service);
  // Rows are regrouped by their local holder only when the reply has more rows than one scope may
  // keep. With fewer, no scope can exceed its cap, and the extra lookup would change nothing.
  if (scope && result.history.size() > rules::kHistoryCapPerScope) {
    auto bucket = holderBucketFn(service, scope);
    scope = co_await bucket;
    if (service.epoch() != epoch) co_return false;
  }
  const QList<SyncHistory> rows = rules::selectHistoryFull(result.history, service.queue(), cutoff, scope);
  if (cutoff) {
    CloudSyncService* s = &service;
    // Lists the pulled URLs to delete on account of the cutoff. The callback lets the pass see
    // which titles are being played here, judged by playingHere from unsent or recent positions.
    const QStringList deletes = rules::cutoffPass(result.history, *cutoff, service.queue(), service.histTs(),
                                                  [s](const QString& url) { return s->playingHere(url); });
    auto del = cutoffDelete(service, deletes, epoch);
    const bool taken = co_await del;
    if (service.epoch() != epoch) co_return false;
    // While the server has not taken the deletes, expireCutoff must keep the cutoff, or the
    // cleared rows could return with a later pull.
    _cutoffOwed = !taken;
  }
  // A group that is still being seeded may have no history yet. Applying its empty reply in
  // replace mode would treat that as the full truth about this device's history, so the step is
  // skipped.
  if (!(seeding && result.history.isEmpty())) {
    auto apply = applyHistory(service, rows, true, result.historyTruncated);
    const bool applied = co_await apply;
    changed = applied || changed;
  }
  bool seedRefused = false;
  if (seeding && !merge.toSeed.isEmpty()) {
    // An exception from the push leaves this method before the flags below are cleared, so a
    // network failure keeps the seed pending for the next full pull. Only refused rows let it end.
    auto seed = seedFavorites(service, merge.toSeed, epoch);
    const bool accepted = co_await seed;
    seedRefused = !accepted;
    if (service.epoch() != epoch) co_return false;
  }
  // The seed ends here even when the server refused some rows (each was tried alone): a flag
  // left set would keep and re-send, on every full pull, favourites the group deleted.
  if (seeding && store && service.store() == store) {
    store->setAdoptedPending(false);
    store->setSeedPending(false);
  }
  if (seedRefused) {
    platform::logLine("CloudSync", QStringLiteral("the seed ended with rows the server refused"),
                      platform::LogLevel::Warning);
  }
  co_return changed;
}

// ---- cutoff deletes --------------------------------------------------------------------------

Task<bool> CloudSyncPullApply::cutoffDelete(CloudSyncService& service, QStringList urls, int epoch) {
  // With nothing to delete the server owes nothing, so the caller may clear its owed flag.
  if (urls.isEmpty()) co_return true;
  CloudSyncStore* store = service.store();
  const std::optional<QString> gid = store ? store->groupId() : std::nullopt;
  auto macTask = service.deviceId();
  const std::optional<QString> mac = co_await macTask;
  if (!gid || !mac || service.epoch() != epoch) co_return false;
  bool done = false;
  try {
    auto push = pushSeed(service, epoch, *gid, *mac, {}, {}, urls);
    done = co_await push;
  } catch (const CloudSyncApiException& e) {
    // A lost authorization must reach the caller of the pass. Other API errors only leave the
    // result false, and the deletes stay owed.
    if (e.kind() == CloudSyncErrorKind::unauthorized) throw;
  }
  if (service.epoch() != epoch) co_return false;
  // The local times go only once the server took the deletes: rows it still holds must not
  // come back by an incremental pull after the cutoff expires.
  const auto cutoff = service.histCutoff();
  for (const QString& url : urls) {
    if (done) {
      service.histTs().remove(url);
    } else if (cutoff && service.histTs().value(url, 0) < *cutoff) {
      // Until the server agrees, the local time is raised to the cutoff. With a cutoff of 1000, a
      // time of 500 or none at all becomes 1000, while 1200 stays, since that title was watched
      // after the clear.
      service.histTs()[url] = *cutoff;
    }
  }
  service.persistSoon();
  co_return done;
}

// ---- seeding ---------------------------------------------------------------------------------

Task<bool> CloudSyncPullApply::pushSeed(CloudSyncService& service, int epoch, QString gid, QString mac,
                                        QList<SyncFavorite> favs, QList<SyncHistory> hist, QStringList histDeletes) {
  // Each batch carries a single kind of row: 250 favourites and 30 history rows become batches of
  // 100, 100, 50 and 30. They are sent in list order, one after the other.
  bool allAccepted = true;
  QList<PushBatch> batches;
  for (int i = 0; i < favs.size(); i += kPullSeedBatch) {
    PushBatch b;
    b.favoritesUpsert = favs.mid(i, kPullSeedBatch);
    batches << b;
  }
  for (int i = 0; i < hist.size(); i += kPullSeedBatch) {
    PushBatch b;
    b.historyUpsert = hist.mid(i, kPullSeedBatch);
    batches << b;
  }
  for (int i = 0; i < histDeletes.size(); i += kPullSeedBatch) {
    PushBatch b;
    b.historyDelete = histDeletes.mid(i, kPullSeedBatch);
    batches << b;
  }
  // A refused batch is sent again row by row, so one row the server never takes costs only
  // itself, not the other rows of its batch.
  for (qsizetype n = 0; n < batches.size(); ++n) {
    // A copy is needed, because the insert below may move the list's storage while the batch is
    // still being read.
    const PushBatch b = batches[n];
    if (b.isEmpty()) continue;
    if (service.epoch() != epoch) co_return false;
    try {
      auto push = service.pushNegotiated(mac, gid, b);
      const qint64 serverTime = co_await push;
      // The epoch may have changed while the push was under way, and a time from the earlier
      // session must not be noted in the new one.
      if (service.epoch() == epoch) service.noteServerTime(serverTime);
    } catch (const CloudSyncApiException& e) {
      // Only a bad request points at the content of the rows. Other errors would hit the remaining
      // batches too, so they end the push and go to the caller.
      if (e.kind() != CloudSyncErrorKind::badRequest) throw;
      if (b.length() > 1) {
        QList<PushBatch> rows;
        for (const SyncFavorite& f : b.favoritesUpsert) {
          PushBatch one;
          one.favoritesUpsert = {f};
          rows << one;
        }
        for (const SyncHistory& h : b.historyUpsert) {
          PushBatch one;
          one.historyUpsert = {h};
          rows << one;
        }
        for (const QString& url : b.historyDelete) {
          PushBatch one;
          one.historyDelete = {url};
          rows << one;
        }
        // The single rows go in directly behind the refused batch, so the loop meets them next and
        // the order is kept. If batch 0 held three rows, they become batches 1 to 3, and the old
        // batch 1 moves to 4. A batch of one is not split again, which ends the process.
        batches.insert(n + 1, rows.size(), PushBatch());
        for (qsizetype i = 0; i < rows.size(); ++i) batches[n + 1 + i] = rows[i];
        continue;
      }
      allAccepted = false;
      platform::logLine("CloudSync", QStringLiteral("a seed row was refused"), platform::LogLevel::Warning);
    }
  }
  co_return allAccepted;
}

// Uses the host's identity lookup if there is one, and otherwise derives the identity from the
// channel alone. An exception counts as no identity, so the row is still sent, only without a
// token.
std::optional<QString> CloudSyncPullApply::idnOf(const CloudSyncService& service, const Channel& channel) {
  try {
    const CloudSyncHost* host = service.host();
    const std::optional<TitleIdentity> identity =
        host && host->identityOf ? host->identityOf(channel) : TitleIdentityOf::fromChannel(channel);
    if (!identity) return std::nullopt;
    return IdentityCodec::encode(*identity);
  } catch (...) {
    return std::nullopt;
  }
}

// Merges two identities field by field: the one stored with the favourite wins where it is set,
// and the channel's own fills the gaps. If the stored one has c but not y and the channel has
// both, the result takes c from the former and y from the latter.
std::optional<QString> CloudSyncPullApply::seedIdn(const CloudSyncService& service, const Channel& channel,
                                                   const QString& url) {
  std::optional<FavoriteInfo> info;
  const CloudSyncHost* host = service.host();
  if (host && host->favoriteInfoOf) {
    try {
      info = host->favoriteInfoOf(url);
    } catch (...) {
      info.reset();
    }
  }
  if (!info || !info->identity) return idnOf(service, channel);
  try {
    const std::optional<TitleIdentity> own =
        host && host->identityOf ? host->identityOf(channel) : TitleIdentityOf::fromChannel(channel);
    const TitleIdentity& s = *info->identity;
    TitleIdentity out;
    const TitleIdentity o = own.value_or(TitleIdentity{});
    out.c = s.c ? s.c : o.c;
    out.y = s.y ? s.y : o.y;
    out.i = s.i ? s.i : o.i;
    out.g = s.g ? s.g : o.g;
    out.t = s.t ? s.t : o.t;
    out.sn = s.sn ? s.sn : o.sn;
    out.si = s.si ? s.si : o.si;
    out.s = s.s ? s.s : o.s;
    out.e = s.e ? s.e : o.e;
    return IdentityCodec::encode(out);
  } catch (...) {
    return std::nullopt;
  }
}

std::optional<SyncFavorite> CloudSyncPullApply::favOf(const CloudSyncService& service, const Channel& channel,
                                                      const QString& url, qint64 addedAt) {
  if (!rules::syncable(url)) return std::nullopt;
  SyncFavorite f;
  f.streamUrl = url;
  // The name is cleaned first and cut afterwards, so the limit applies to the text that is sent.
  // The fallback comes last because cleaning can leave nothing.
  f.name = TextSanitizer::clean(channel.displayName()).left(cloudsync_limits::kMaxName);
  if (f.name.isEmpty()) f.name = QStringLiteral("Favorite");
  f.kind = isSyncKind(channel.type()) ? channel.type() : SyncKey::inferKind(url);
  f.logoUrl = syncLogoOf(channel.logoUrl());
  f.addedAtMs = addedAt;
  f.token = seedIdn(service, channel, url);
  return f;
}

// Builds a row for a favourite whose channel was not found, starting from values that need only
// the URL. What the host knows then improves it step by step, so a throw midway keeps the fields
// already set. The URL is not checked here; seedFavorites does that first.
SyncFavorite CloudSyncPullApply::unresolvedFav(const CloudSyncService& service, const QString& url, qint64 addedAt) {
  SyncFavorite f;
  f.streamUrl = url;
  f.kind = SyncKey::inferKind(url);
  f.name = QStringLiteral("Favorite");
  f.addedAtMs = addedAt;
  const CloudSyncHost* host = service.host();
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

Task<bool> CloudSyncPullApply::seedPhase1(CloudSyncService& service, int epoch, QString gid, QString mac) {
  const CloudSyncHost* host = service.host();
  const QStringList urls = host && host->favorites ? host->favorites() : QStringList();
  // Gives the favourites distinct times that rise with their list position and lie before now.
  // With a stamp of 1000 and three URLs they get 997, 998 and 999, so sorting by time restores the
  // list order.
  const qint64 favBase = service.stamp() - urls.size();
  auto lookup = pullLookupWithBudget(&service, urls);
  const QHash<QString, Channel> found = co_await lookup;
  if (service.epoch() != epoch) co_return false;

  QList<SyncFavorite> favs;
  for (int i = 0; i < urls.size(); ++i) {
    if (i > 0 && i % kPullSeedYieldEvery == 0) {
      auto y = yieldToLoop();
      co_await y;
      if (service.epoch() != epoch) co_return false;
    }
    const auto it = found.constFind(urls[i]);
    // A URL without a channel is left out of this first seed. The count check at the end then
    // keeps the seed pending, and a full pull can send it through seedFavorites.
    if (it == found.constEnd()) continue;
    if (auto f = favOf(service, *it, urls[i], favBase + i)) favs << *f;
  }

  QList<SyncHistory> hist;
  try {
    auto snap = support::snapshotOf(&service);
    const QList<LocalHistory> rows = co_await snap;
    if (service.epoch() != epoch) co_return false;
    const qint64 histBase = service.stamp();
    for (int i = 0; i < rows.size(); ++i) {
      if (i > 0 && i % kPullSeedYieldEvery == 0) {
        auto y = yieldToLoop();
        co_await y;
        if (service.epoch() != epoch) co_return false;
      }
      const Channel& item = rows[i].item;
      if (item.type() != QLatin1String("movie") && item.type() != QLatin1String("series")) continue;
      const QString url = item.streamUrl().trimmed();
      if (!rules::syncable(url)) continue;
      QString name = TextSanitizer::clean(item.name()).left(cloudsync_limits::kMaxName);
      if (name.isEmpty()) name = QStringLiteral("?");
      // Row 0 gets the current stamp and each further row one second less, so the snapshot's order
      // survives as descending times.
      hist << SyncHistory{url, item.type(), name, syncLogoOf(item.logoUrl()), rows[i].positionMs,
                          rows[i].durationMs, histBase - qint64(i) * 1000, idnOf(service, item)};
    }
  } catch (...) {
    // what was built so far is sent
  }
  if (service.epoch() != epoch) co_return false;
  bool allAccepted = false;
  try {
    auto push = pushSeed(service, epoch, gid, mac, favs, hist);
    allAccepted = co_await push;
  } catch (const CloudSyncApiException& e) {
    // The failure is reported only if this pass is still the current one; a newer session must not
    // be marked as failed by it.
    if (service.epoch() == epoch) service.failPass(e);
    co_return false;
  }
  if (service.epoch() != epoch) co_return false;
  // Set even when some rows were refused, as the seed did run in this session; the stored flag
  // below has the stricter condition.
  service.setSeededThisSession();
  // Only a seed that reached the server whole ends the pending state; otherwise the next
  // full pull seeds what the server still lacks.
  if (allAccepted && favs.size() == urls.size() && service.store()) service.store()->setSeedPending(false);
  co_return true;
}

Task<bool> CloudSyncPullApply::seedFavorites(CloudSyncService& service, QStringList urls, int epoch) {
  CloudSyncStore* store = service.store();
  const std::optional<QString> gid = store ? store->groupId() : std::nullopt;
  auto macTask = service.deviceId();
  const std::optional<QString> mac = co_await macTask;
  if (!gid || !mac) co_return false;
  const qint64 base = service.stamp() - urls.size();
  auto lookup = pullLookupWithBudget(&service, urls);
  const QHash<QString, Channel> found = co_await lookup;
  if (service.epoch() != epoch) co_return false;
  QList<SyncFavorite> rows;
  for (int i = 0; i < urls.size(); ++i) {
    if (i > 0 && i % kPullSeedYieldEvery == 0) {
      auto y = yieldToLoop();
      co_await y;
      if (service.epoch() != epoch) co_return false;
    }
    const QString& url = urls[i];
    // The checks stand here because the branch for unresolved URLs has none of its own. A skipped
    // URL still uses up its time slot, so the others keep their relative order.
    if (url.isEmpty() || url.size() > cloudsync_limits::kMaxUrl || !isValidStreamUrl(url)) continue;
    const auto it = found.constFind(url);
    if (it != found.constEnd()) {
      if (auto f = favOf(service, *it, url, base + i)) rows << *f;
    } else {
      rows << unresolvedFav(service, url, base + i);
    }
  }
  auto push = pushSeed(service, epoch, *gid, *mac, rows, {});
  const bool allAccepted = co_await push;
  co_return allAccepted;
}

}  // namespace ombrix
