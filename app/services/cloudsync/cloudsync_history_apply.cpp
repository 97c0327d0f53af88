// Pulled watch history to continue-watching rows of this device. Each remote row is tied to
// what it means here: a catalogue channel with the same URL, a movie matched by title, the
// same stream rewritten onto this device's line, the local row that a URL of a line this
// device does not have stands for, or an identity-only row that keeps the title without a
// playable URL. Which remote URLs stand for which local rows is remembered (history aliases
// and wire handles), so later pulls find them again by URL alone.
#include <QSet>

#include "services/cloudsync/cloudsync_apply.h"
#include "services/cloudsync/cloudsync_apply_support.h"
#include "services/cloudsync/cloudsync_key.h"
#include "services/cloudsync/cloudsync_mapper.h"
#include "services/cloudsync/cloudsync_pull_apply.h"
#include "services/cw/cw_identity.h"
#include "services/fav/fav_match_result.h"
#include "services/fav/identity_codec.h"

namespace ombrix {

using platform::Task;
namespace rules = cloudsync_apply;
namespace support = cloudsync_apply_detail;

namespace {

// histResolveDead gives the event loop a turn at every 25th unresolved row (the 25th, the 50th and
// so on), so a long reply does not hold the thread in one stretch.
constexpr int kHistDeadYieldEvery = 25;
// Joins scope and wire URL into one hash key; a control character keeps the two parts from running
// into each other.
const QChar kHistSep(0x0001);

// A local history row with its identity and scope worked out once, because the alias search
// compares it with every unresolved remote row.
struct HistLocalIdent {
  LocalHistory row;
  CwIdentity id;
  QString scope;  // owning scope key of the row's URL
};

// A row of the same reply that already has a URL here. It is only counted as a rival when a loose
// title match has to be unique.
struct HistBatchIdent {
  CwIdentity id;
  QString scope;
  QString url;
};

// One entry on its way to the store, with what the folding and the history times need.
struct HistEntry {
  RemoteHistoryEntry e;
  // Decides which of two folded entries gives the position, and afterwards raises the service's
  // watched times; the store receives only the entry itself.
  qint64 watchedAtMs = 0;
  std::optional<CwIdentity> cwIdentity;  // identity-only rows
};

// CwIdentity::fromChannel takes a Channel, so rows that exist only as synced fields are dressed up
// as one to get an identity by the same path as local rows.
Channel histProbeChannel(const QString& id, const QString& name, const QString& url,
                         const std::optional<QString>& logo, const QString& kind,
                         const std::optional<QString>& group = std::nullopt) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = url;
  f.logoUrl = logo;
  f.groupTitle = group;
  f.type = kind;
  return Channel(std::move(f));
}

// The series name is filled for episodes only, since for other kinds the identity's name is the
// title itself.
CwExtras histExtrasOf(const CwIdentity& id) {
  CwExtras x;
  x.category = id.category;
  x.host = id.host;
  x.streamId = id.streamId;
  x.ext = id.ext;
  x.year = id.year;
  x.season = id.season;
  x.episode = id.episode;
  if (id.kind == CwKind::episode && !id.name.isEmpty()) x.seriesName = id.name;
  return x;
}

// Such a name says nothing about the title, so a row carrying one must not be tied to a local row
// by identity.
bool histPlaceholder(const SyncHistory& row) {
  return FavMatch::isPlaceholderName(row.name) || syncNameIsFallback(row.name, row.streamUrl);
}

// Remembers the URL as a wire handle of this scope and identity. An empty identity key or a URL
// the rules refuse is skipped, and the wire store is marked dirty only when put returns true.
void histPutWire(CloudSyncService& service, const QString& scope, const std::optional<QString>& ik,
                 const QString& url) {
  if (!ik || ik->isEmpty()) return;
  const QString wire = url.trimmed();
  if (!rules::syncable(wire)) return;
  if (service.wire().put(scope, *ik, wire)) service.markWireDirty();
}

// An identity with an empty key counts as none; otherwise unrelated rows without a usable title
// would share one handle.
std::optional<QString> histIkOf(const Channel& channel) {
  const auto id = CwIdentity::fromChannel(channel);
  if (!id || id->info.key.isEmpty()) return std::nullopt;
  return id->ik();
}

// The local row a dead-line remote row stands for, or none.
const HistLocalIdent* histAliasTarget(CloudSyncService& service, const QString& url, const CwIdentity& identity,
                                      const QList<HistLocalIdent>& locals, const QHash<QString, int>& scoped,
                                      const QHash<QString, int>& plain, const QList<HistBatchIdent>& batch,
                                      const QSet<QString>& localUrls) {
  // The search goes from strongest to weakest evidence: the same URL, a remembered handle, the
  // same identity key in the same scope, and last a loose title match that must be unique.
  const QString trimmed = url.trimmed();
  for (const HistLocalIdent& l : locals)
    if (l.row.item.streamUrl().trimmed() == trimmed) return &l;
  const QString scope = support::scopeOfUrl(service, url);
  // A hit within the scope is not returned yet: if rows of this scope carry the remote row's
  // identity key, one of them goes first, and the hit itself is preferred among them.
  const auto scopedIt = scoped.constFind(scope + kHistSep + trimmed);
  const HistLocalIdent* scopedHit = scopedIt == scoped.constEnd() ? nullptr : &locals[*scopedIt];
  if (!scopedHit) {
    // A handle known from another scope is accepted without comparing titles. That is sound only
    // because URLs shared by several local rows were taken out of this map beforehand.
    const auto plainIt = plain.constFind(trimmed);
    if (plainIt != plain.constEnd()) return &locals[*plainIt];
  }
  const QString ik = identity.ik();
  const HistLocalIdent* firstSame = nullptr;
  for (const HistLocalIdent& l : locals) {
    if (l.scope != scope || l.id.ik() != ik) continue;
    if (&l == scopedHit) return &l;
    if (!firstSame) firstSame = &l;
  }
  if (firstSame) return firstSame;
  // No row has the same identity key, so the remembered handle decides, even though the title may
  // now read differently.
  if (scopedHit) return scopedHit;
  // The loose comparison may fit several titles, so candidates are counted among local rows and
  // batch rows alike. Two local fits, or one local and one batch fit, give no target.
  int count = 0;
  const HistLocalIdent* first = nullptr;
  for (const HistLocalIdent& l : locals) {
    if (l.scope != scope || !CwIdentity::sameForAlias(identity, l.id)) continue;
    ++count;
    if (!first) first = &l;
  }
  for (const HistBatchIdent& b : batch) {
    // A batch row whose URL is also a local row was already counted in the loop above; counting it
    // again would turn a unique match into two.
    if (b.scope != scope || localUrls.contains(b.url)) continue;
    if (CwIdentity::sameForAlias(identity, b.id)) ++count;
  }
  // If the single candidate came from the batch, first is still null and the result is no target.
  return count == 1 ? first : nullptr;
}

// The pointers in targets lead into the caller's list of local identities, so that list must stay
// alive and unchanged until the last target has been read.
struct HistDeadOutcome {
  QHash<QString, const HistLocalIdent*> targets;  // row URL -> local row
  QHash<QString, SyncForeignId> foreign;          // row URL -> identity-only record
  QSet<QString> dropped;
};

// Ties rows of lines this device does not have to something here (see the file comment).
Task<void> histResolveDead(CloudSyncService* service, QList<SyncHistory> dead, QHash<QString, QString> localised,
                           const QHash<QString, Channel>* known, const QList<SyncHistory>* batch,
                           QHash<QString, QString>* lookup, const QList<HistLocalIdent>* locals,
                           HistDeadOutcome* out) {
  // The row lists come by value and live in the coroutine frame, while the pointer arguments must
  // outlive every suspension; applyHistory keeps them as its own locals and awaits the task at
  // once.
  QSet<QString> localUrls;
  QHash<QString, int> scoped, plain;
  // Handles claimed by two different local rows. If rows 2 and 5 both remember a URL, plain holds
  // 2, the URL is noted here, and it is removed after the loop, so that it points to neither.
  QSet<QString> plainTwice;
  for (int i = 0; i < locals->size(); ++i) {
    const HistLocalIdent& l = (*locals)[i];
    localUrls.insert(l.row.item.streamUrl().trimmed());
    for (const QString& wire : service->wire().urlsFor(l.row.scopeSuffix, l.id.ik())) {
      scoped.insert(l.scope + kHistSep + wire, i);
      if (plain.contains(wire) && plain.value(wire) != i) plainTwice.insert(wire);
      else plain.insert(wire, i);
    }
  }
  for (const QString& w : plainTwice) plain.remove(w);

  QSet<QString> unresolved;
  // Dead-line movies whose localised URL the catalogue holds are settled first. They need no local
  // row, and they must be in lookup before the batch identities are collected below.
  for (const SyncHistory& row : dead) {
    const auto loc = localised.constFind(row.streamUrl);
    if (loc != localised.constEnd() && known->contains(*loc)) {
      lookup->insert(row.streamUrl, *loc);
      service->histAliases()[*loc].insert(row.streamUrl);
      histPutWire(*service, support::scopeOfUrl(*service, *loc), histIkOf(known->value(*loc)), row.streamUrl);
    } else {
      unresolved.insert(row.streamUrl);
    }
  }

  // Identities of the rows that already have a place here, one for each target URL, so that two
  // remote rows rewritten to the same URL do not count as two rivals.
  QList<HistBatchIdent> batchIds;
  QSet<QString> seen;
  for (const SyncHistory& row : *batch) {
    if (unresolved.contains(row.streamUrl)) continue;
    const QString url = lookup->value(row.streamUrl, row.streamUrl);
    if (seen.contains(url)) continue;
    seen.insert(url);
    const Channel k = known->value(url);
    // The remote row's own logo comes first, then the catalogue's, so the identity is built from
    // as much as is known.
    const std::optional<QString> logo = row.logoUrl ? row.logoUrl : (k.isNull() ? std::nullopt : k.logoUrl());
    const auto id = CwIdentity::fromChannel(histProbeChannel(QString(), row.name, url, logo, row.kind));
    if (id && !id->info.key.isEmpty()) batchIds << HistBatchIdent{*id, support::scopeOfUrl(*service, url), url};
  }

  int n = 0;
  for (const SyncHistory& row : dead) {
    if (!unresolved.contains(row.streamUrl)) continue;
    if (++n % kHistDeadYieldEvery == 0) {
      auto y = yieldToLoop();
      co_await y;
    }
    const std::optional<TitleIdentity> token = IdentityCodec::decode(row.token);
    // The extras read from the URL and the decoded token add detail to the identity that name and
    // kind alone do not give.
    const auto id = CwIdentity::fromChannel(histProbeChannel(QString(), row.name, row.streamUrl, row.logoUrl, row.kind),
                                            CwExtras::fromWire(row.streamUrl, token));
    const HistLocalIdent* target = nullptr;
    if (id && !id->info.key.isEmpty() && !histPlaceholder(row))
      target = histAliasTarget(*service, row.streamUrl, *id, *locals, scoped, plain, batchIds, localUrls);
    if (target) {
      out->targets.insert(row.streamUrl, target);
      const QString targetUrl = target->row.item.streamUrl();
      lookup->insert(row.streamUrl, targetUrl);
      service->histAliases()[targetUrl].insert(row.streamUrl);
      // Stored under the same scope suffix and identity key that the loop at the top reads with
      // urlsFor, so the next pull finds this row by its URL. A URL that is itself a local row
      // needs no handle.
      if (!localUrls.contains(row.streamUrl.trimmed()))
        histPutWire(*service, target->row.scopeSuffix, target->id.ik(), row.streamUrl);
      continue;
    }
    // With no local row to stand for, the remote row becomes an identity-only record; if none can
    // be derived either, applyHistory leaves the row out.
    const std::optional<SyncForeignId> record = SyncIdentity::deriveForeign(row, token);
    if (!record) {
      out->dropped.insert(row.streamUrl);
      continue;
    }
    out->foreign.insert(row.streamUrl, *record);
    histPutWire(*service, support::scopeOfUrl(*service, row.streamUrl), record->identity.ik(), row.streamUrl);
  }
}

// Identity-only entries folded into an entry of the same batch and scope with the same title.
void histFoldTwins(CloudSyncService& service, QList<HistEntry>& entries, const QList<HistLocalIdent>& locals) {
  // Folding needs at least two entries, one of them identity-only; the early returns spare other
  // batches the identity work.
  if (entries.size() < 2) return;
  bool anyIdentity = false;
  for (const HistEntry& h : entries) anyIdentity = anyIdentity || h.cwIdentity.has_value();
  if (!anyIdentity) return;
  // Changes are made on a copy that replaces the list only at the end, so an exception halfway
  // cannot leave entries half folded.
  QList<HistEntry> work = entries;
  try {
    // Keyed by index into work. Nothing is erased from work while the loops run, so the indexes
    // stay valid; folded entries are only noted in removed.
    QHash<int, CwIdentity> plainIds;
    QHash<int, QString> plainScopes;
    for (int i = 0; i < work.size(); ++i) {
      if (work[i].cwIdentity) continue;
      const RemoteHistoryEntry& e = work[i].e;
      const auto id = CwIdentity::fromChannel(histProbeChannel(e.id, e.name, e.streamUrl, e.logoUrl, e.kind, e.groupTitle));
      if (!id || id->info.key.isEmpty()) continue;
      plainIds.insert(i, *id);
      plainScopes.insert(i, support::scopeOfUrl(service, e.streamUrl));
    }
    if (plainIds.isEmpty()) return;
    QSet<QString> localUrls;
    for (const HistLocalIdent& l : locals) localUrls.insert(l.row.item.streamUrl().trimmed());
    QSet<int> removed;
    for (int i = 0; i < work.size(); ++i) {
      if (!work[i].cwIdentity || work[i].cwIdentity->info.key.isEmpty()) continue;
      const CwIdentity& cw = *work[i].cwIdentity;
      const QString scope = support::scopeOfUrl(service, work[i].e.streamUrl);
      // The first plain entry with the same scope and identity key wins outright; the loose
      // comparison runs only when there is none.
      int twin = -1;
      for (int j = 0; j < work.size() && twin < 0; ++j)
        if (plainIds.contains(j) && !removed.contains(j) && plainScopes.value(j) == scope && plainIds.value(j).ik() == cw.ik())
          twin = j;
      if (twin < 0) {
        int count = 0, first = -1;
        for (int j = 0; j < work.size(); ++j) {
          if (!plainIds.contains(j) || removed.contains(j) || plainScopes.value(j) != scope) continue;
          if (!CwIdentity::sameForAlias(cw, plainIds.value(j))) continue;
          ++count;
          if (first < 0) first = j;
        }
        // Local rows count as rivals too, so a loose fit is folded only if it is the single
        // candidate in the batch and the local history together.
        for (const HistLocalIdent& l : locals)
          if (l.scope == scope && CwIdentity::sameForAlias(cw, l.id)) ++count;
        if (count == 1 && first >= 0) twin = first;
      }
      if (twin < 0) continue;
      removed.insert(i);
      HistEntry& t = work[twin];
      const QString removedUrl = work[i].e.streamUrl;
      if (!localUrls.contains(removedUrl.trimmed())) {
        // An entry taken from a local row carries the scope that holds it; the others use the
        // scope of their URL. The handle has to go where the surviving row lives.
        const QString holder = t.e.localScopeHint.value_or(support::scopeOfUrl(service, t.e.streamUrl));
        histPutWire(service, holder, plainIds.value(twin).ik(), removedUrl);
      }
      service.histAliases()[t.e.streamUrl].insert(removedUrl);
      // The later watch wins. With a twin watched at 1000 and this entry at 2000 with position
      // 90000 and duration 0, the twin gets position 90000 and time 2000 but keeps its own
      // duration.
      if (work[i].watchedAtMs > t.watchedAtMs) {
        t.e.positionMs = work[i].e.positionMs;
        if (work[i].e.durationMs >= 1) t.e.durationMs = work[i].e.durationMs;
        t.watchedAtMs = work[i].watchedAtMs;
      }
    }
    if (removed.isEmpty()) return;
    QList<HistEntry> next;
    for (int i = 0; i < work.size(); ++i)
      if (!removed.contains(i)) next << work[i];
    entries = next;
  } catch (...) {
    // the list stays as it was
  }
}

}  // namespace

// Wraps the given scope function: for a URL of a dead line that the local history holds, the
// result is the scope suffix of the row holding it. The returned function keeps a plain pointer to
// the service, so the service must outlive it.
Task<std::function<QString(const QString&)>> CloudSyncPullApply::holderBucketFn(
    CloudSyncService& service, std::function<QString(const QString&)> scope) {
  const CloudSyncHost* host = service.host();
  if (!host || !host->lineStateOf) co_return scope;
  auto snap = support::snapshotOf(&service);
  const QList<LocalHistory> rows = co_await snap;
  if (rows.isEmpty()) co_return scope;
  QHash<QString, QString> holders;
  for (const LocalHistory& r : rows) {
    const QString url = r.item.streamUrl().trimmed();
    // If several rows share a URL, the first in the snapshot decides.
    if (!holders.contains(url)) holders.insert(url, r.scopeSuffix);
  }
  CloudSyncService* s = &service;
  co_return [s, holders, scope](const QString& url) -> QString {
    const auto it = holders.constFind(url.trimmed());
    if (it != holders.constEnd()) {
      try {
        // The rows are a snapshot, but host and line state are asked at each call, so a line that
        // is no longer dead falls back to the given scope function. An exception has the same
        // effect.
        const CloudSyncHost* h = s->host();
        const auto state = h && h->lineStateOf ? h->lineStateOf(url) : std::nullopt;
        if (state && *state == FavLine::dead) return *it;
      } catch (...) {
      }
    }
    return scope ? scope(url) : QString();
  };
}

// Places the pulled rows here and hands them to the store. The stages build on each other:
// catalogue lookup, title match, placing each URL, second lookup, dead lines, entries, folding,
// store, watched times. The result is what the store reports, or false if there was nothing to
// store or the store threw.
Task<bool> CloudSyncPullApply::applyHistory(CloudSyncService& service, QList<SyncHistory> rows, bool replace,
                                            bool keepAbsent) {
  CloudSyncService* s = &service;
  QStringList urls;
  for (const SyncHistory& r : rows) urls << r.streamUrl;

  // Rows whose URL the catalogue holds as it is.
  auto first = support::resolveWithin(s, urls, support::kLookupLimitMs);
  const QList<Channel> firstFound = co_await first;
  QHash<QString, Channel> known = support::byStreamUrl(firstFound);

  // Movies watched on another line, matched to ours by title.
  QHash<QString, Channel> matched;
  {
    QList<FavRef> refs;
    for (const SyncHistory& r : rows) {
      // Title matching is for movies the catalogue does not hold by URL; a name that is only a
      // fallback for the URL would match nothing meaningful.
      if (r.kind != QLatin1String("movie") || known.contains(r.streamUrl) || syncNameIsFallback(r.name, r.streamUrl))
        continue;
      FavRef ref;
      ref.url = r.streamUrl;
      ref.kind = r.kind;
      ref.name = r.name;
      ref.logo = r.logoUrl;
      ref.token = r.token;
      refs << ref;
    }
    const CloudSyncHost* host = s->host();
    if (!refs.isEmpty() && host && host->matchForeignTitles) {
      try {
        // The wait is limited. Without an answer in time, or after an exception, matched stays
        // empty and the rows go on as unmatched.
        auto shared = SharedResult<QHash<QString, Channel>>::start(host->matchForeignTitles(refs));
        auto waiting = shared.getWithin(support::kMatchLimitMs);
        const std::optional<QHash<QString, Channel>> answer = co_await waiting;
        if (answer) matched = *answer;
      } catch (...) {
        matched.clear();
      }
    }
  }

  // What tells a dead line, the local history (read now only when a line state is asked) and
  // the localiser of other lines' URLs.
  std::function<std::optional<FavLine>(const QString&)> lineState;
  if (const CloudSyncHost* host = s->host(); host && host->lineStateOf) lineState = host->lineStateOf;
  // Empty optional means not read yet, which differs from a history that was read and has no rows;
  // the later check relies on this.
  std::optional<QList<LocalHistory>> snapshot;
  if (lineState) {
    auto snap = support::snapshotOf(s);
    snapshot = co_await snap;
  }
  const auto localizer = support::localizerOf(service);

  // Each row: kept under its URL, moved to a matched or localised one, or set aside as a
  // dead line's.
  QHash<QString, QString> lookup;
  QHash<QString, QString> deadLocalised;
  QList<SyncHistory> dead;
  for (const SyncHistory& r : rows) {
    const QString& url = r.streamUrl;
    if (known.contains(url)) {
      lookup.insert(url, url);
      continue;
    }
    if (const auto m = matched.constFind(url); m != matched.constEnd() && !m->streamUrl().isEmpty()) {
      const QString local = m->streamUrl();
      lookup.insert(url, local);
      // An alias is recorded only for a real rewrite, so a URL never becomes an alias of itself
      // here.
      if (local != url) {
        s->histAliases()[local].insert(url);
        if (const CloudSyncHost* host = s->host(); host && host->link) {
          try {
            host->link(url, local);
          } catch (...) {
          }
        }
      }
      continue;
    }
    // Without a line state no row can be called dead, so the localiser is tried for every kind,
    // and a row it cannot rewrite keeps its URL.
    if (!lineState) {
      const std::optional<QString> loc = localizer ? localizer(url) : std::nullopt;
      if (loc && !loc->isEmpty()) {
        lookup.insert(url, *loc);
        if (*loc != url) s->histAliases()[*loc].insert(url);
      } else {
        lookup.insert(url, url);
      }
      continue;
    }
    // No answer and an exception both count as unknown, and an unknown line's row keeps its URL.
    // Only an explicit dead state sends a row to the dead-line path.
    FavLine state = FavLine::unknown;
    try {
      state = lineState(url).value_or(FavLine::unknown);
    } catch (...) {
      state = FavLine::unknown;
    }
    if (state == FavLine::dead) {
      // The localised URL is only a candidate: histResolveDead uses it if the second lookup finds
      // it in the catalogue.
      if (r.kind == QLatin1String("movie") && localizer) {
        const std::optional<QString> loc = localizer(url);
        if (loc && !loc->isEmpty() && *loc != url) deadLocalised.insert(url, *loc);
      }
      dead << r;
      continue;
    }
    lookup.insert(url, url);
  }

  // A second catalogue lookup: rewritten targets and localised dead-line movies.
  {
    QStringList second;
    QSet<QString> asked;
    for (const SyncHistory& r : rows) {
      const QString target = lookup.value(r.streamUrl);
      // Title matches are left out because their channels are already at hand and are added to
      // known below.
      if (known.contains(r.streamUrl) || matched.contains(r.streamUrl) || target.isEmpty() || target == r.streamUrl)
        continue;
      if (!asked.contains(target)) {
        asked.insert(target);
        second << target;
      }
    }
    for (const QString& loc : deadLocalised) {
      if (!asked.contains(loc)) {
        asked.insert(loc);
        second << loc;
      }
    }
    if (!second.isEmpty()) {
      auto more = support::resolveWithin(s, second, support::kLookupLimitMs);
      const QList<Channel> found = co_await more;
      // Entries of the first lookup are not overwritten by later finds.
      for (const Channel& c : found)
        if (!known.contains(c.streamUrl())) known.insert(c.streamUrl(), c);
    }
    for (const Channel& c : matched)
      if (!c.streamUrl().isEmpty() && !known.contains(c.streamUrl())) known.insert(c.streamUrl(), c);
  }

  // The local history, when it was not read above.
  if (!snapshot) {
    auto snap = support::snapshotOf(s);
    snapshot = co_await snap;
  }

  // Dead lines' rows: tied to the local row each stands for, kept as identity-only rows, or dropped.
  QList<HistLocalIdent> locals;
  HistDeadOutcome deadOut;
  if (!dead.isEmpty()) {
    // The list is complete before histResolveDead takes pointers into it, and it must not be
    // changed after that.
    for (const LocalHistory& l : *snapshot) {
      const auto id = CwIdentity::fromChannel(l.item);
      if (!id) continue;
      locals << HistLocalIdent{l, *id, support::scopeOfUrl(service, l.item.streamUrl())};
    }
    auto resolving = histResolveDead(s, dead, deadLocalised, &known, &rows, &lookup, &locals, &deadOut);
    co_await resolving;
  }

  // One entry to store per row, with its stored id derived from the local row or the catalogue.
  QHash<QString, Channel> snapByUrl;
  // For a URL held by several local rows, the first one gives the channel.
  for (const LocalHistory& l : *snapshot)
    if (!snapByUrl.contains(l.item.streamUrl())) snapByUrl.insert(l.item.streamUrl(), l.item);
  bool pinSet = false;
  if (const CloudSyncHost* host = s->host(); host && host->pinSet) {
    try {
      pinSet = host->pinSet();
    } catch (...) {
      pinSet = false;
    }
  }
  // Built only when a row is found neither by URL in the local history nor in the catalogue, and
  // then once for the whole batch.
  std::optional<QHash<QString, Channel>> snapBySig;
  QList<HistEntry> entries;
  QSet<QString> foreignIds, targetUrls;
  for (const SyncHistory& r : rows) {
    const QString& url = r.streamUrl;
    if (deadOut.dropped.contains(url)) continue;
    const std::optional<TitleIdentity> token = IdentityCodec::decode(r.token);
    if (const auto f = deadOut.foreign.constFind(url); f != deadOut.foreign.constEnd()) {
      // Several remote URLs can lead to the same identity-only id; the first row in the reply is
      // the one stored.
      if (foreignIds.contains(f->id)) continue;
      foreignIds.insert(f->id);
      HistEntry h;
      h.e.streamUrl = url;
      h.e.id = f->id;
      h.e.kind = r.kind;
      h.e.name = r.name;
      h.e.logoUrl = r.logoUrl;
      h.e.identityExtras = histExtrasOf(f->identity).toJson();
      h.e.positionMs = r.positionMs;
      h.e.durationMs = r.durationMs;
      h.watchedAtMs = r.watchedAtMs;
      h.cwIdentity = f->identity;
      entries << h;
      continue;
    }
    const QString local = lookup.value(url, url);
    // In an incremental pull, a rewritten row must be newer than what is known of its local URL:
    // with 5000 known, 5000 is skipped and 5001 goes on. The default of -1 lets a row with time 0
    // through when nothing is known.
    if (!replace && local != url && s->histTs().value(local, -1) >= r.watchedAtMs) continue;
    if (const auto t = deadOut.targets.constFind(url); t != deadOut.targets.constEnd()) {
      const HistLocalIdent& target = **t;
      const QString targetUrl = target.row.item.streamUrl();
      // One local row is stored once, even when several remote rows stand for it; the first one
      // that gets this far counts.
      if (targetUrls.contains(targetUrl)) continue;
      targetUrls.insert(targetUrl);
      const qint64 localTime = s->histTs().value(targetUrl, 0);
      // A tie goes to the local side. The row is still sent to the store, then with its local
      // position, duration and time, so a replacing pull has an entry for it.
      const bool localNewer = localTime >= r.watchedAtMs;
      HistEntry h;
      h.e.streamUrl = targetUrl;
      h.e.id = target.row.item.id();
      h.e.name = target.row.item.name();
      h.e.groupTitle = target.row.item.groupTitle();
      h.e.kind = r.kind;
      h.e.logoUrl = target.row.item.logoUrl() ? target.row.item.logoUrl() : r.logoUrl;
      h.e.positionMs = localNewer ? target.row.positionMs : r.positionMs;
      // A remote duration below 1 means it is not known, so the local one stays even when the
      // remote position is taken.
      h.e.durationMs = localNewer || r.durationMs < 1 ? target.row.durationMs : r.durationMs;
      h.watchedAtMs = localNewer ? localTime : r.watchedAtMs;
      h.e.local = true;
      h.e.localScopeHint = target.row.scopeSuffix;
      entries << h;
      continue;
    }
    std::optional<Channel> localChannel;
    // The local row under the rewritten URL is preferred, then one under the remote URL. The
    // signature, which ignores credentials, is the last resort and only for URLs the catalogue
    // lacks.
    if (snapByUrl.contains(local)) localChannel = snapByUrl.value(local);
    else if (snapByUrl.contains(url)) localChannel = snapByUrl.value(url);
    else if (!known.contains(local) && !snapshot->isEmpty()) {
      if (!snapBySig) {
        snapBySig.emplace();
        for (const LocalHistory& l : *snapshot) {
          const QString sig = SyncKey::signature(l.item.streamUrl());
          if (!snapBySig->contains(sig)) snapBySig->insert(sig, l.item);
        }
      }
      const QString sig = SyncKey::signature(url);
      if (snapBySig->contains(sig)) localChannel = snapBySig->value(sig);
    }
    const std::optional<Channel> catalogue = known.contains(local) ? std::optional<Channel>(known.value(local)) : std::nullopt;
    const std::optional<SyncStoredId> stored = SyncIdentity::derive(r, localChannel, pinSet, catalogue);
    // No stored id can be derived, so there is nothing to file the row under and it is left out.
    if (!stored) continue;
    HistEntry h;
    h.e.streamUrl = local;
    h.e.id = stored->id;
    h.e.groupTitle = stored->group;
    h.e.kind = r.kind;
    h.e.name = r.name;
    h.e.logoUrl = r.logoUrl ? r.logoUrl : (catalogue ? catalogue->logoUrl() : std::nullopt);
    h.e.positionMs = r.positionMs;
    h.e.durationMs = r.durationMs;
    h.watchedAtMs = r.watchedAtMs;
    entries << h;
    Q_UNUSED(token);
  }

  // Twins within the batch fold into one.
  histFoldTwins(service, entries, locals);

  // The store, keeping local rows with pending changes, playing here or never synced, and
  // (on a capped reply) those the reply does not name.
  if (entries.isEmpty() && !replace) co_return false;
  QList<RemoteHistoryEntry> out;
  QSet<QString> named;
  for (const HistEntry& h : entries) {
    out << h.e;
    named.insert(h.e.streamUrl);
  }
  // Both the stored URLs and the original remote ones count as named, so a row the reply mentions
  // in either spelling is not taken for one beyond the cut.
  for (const SyncHistory& r : rows) named.insert(r.streamUrl);
  // Decides for each local URL whether the store must leave it alone. Pending changes protect a
  // row in both modes, the other reasons apply only when replacing. The set of names is captured
  // by value, so the function does not depend on this frame.
  auto keep = [s, replace, keepAbsent, named](const QString& url) {
    if (s->queue().hasPendingFor(url)) return true;
    if (!replace) return false;
    if (s->playingHere(url) || rules::neverSynced(url)) return true;
    // A reply cut to its cap says nothing of the rows beyond the cut.
    return keepAbsent && !named.contains(url);
  };
  bool changed = false;
  if (const CloudSyncHost* host = s->host(); host && host->applyRemoteHistory) {
    try {
      auto apply = host->applyRemoteHistory(out, keep, replace);
      changed = co_await apply;
    } catch (...) {
      changed = false;
    }
  }

  // The watched times are raised to the stored entries' (aliases included).
  for (const HistEntry& h : entries) {
    auto raise = [s, &h](const QString& url) {
      // Times only go up: a known 7000 stays when the entry says 5000. Later pulls compare against
      // these values, so lowering one would let older rows in again.
      if (s->histTs().value(url, 0) < h.watchedAtMs) s->histTs()[url] = h.watchedAtMs;
    };
    raise(h.e.streamUrl);
    for (const QString& alias : s->histAliases().value(h.e.streamUrl)) raise(alias);
  }
  s->persistSoon();
  co_return changed;
}

}  // namespace ombrix
