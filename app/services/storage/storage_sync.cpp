// Cloud-sync side of StorageService: owner scope of a stream URL, merge of pulled history,
// push snapshot, migration of the single legacy list and purge of one playlist scope.
#include <QSet>
#include <QUrl>
#include <QUrlQuery>
#include <algorithm>
#include <map>

#include "services/storage/storage_service.h"
#include "utils/fav_match.h"

namespace ombrix {

using platform::OJson;
using platform::Task;
namespace k = storage_keys;

namespace {


// Each synced history entry is matched to a playlist scope, a key suffix whose empty value means
// the unscoped lists, and then merged scope by scope into the stored continue-watching rows and
// their position and duration keys. The push side walks the same scopes and reads rows and times
// back. The three Task methods take the _chain lock and hold it to their end, so a read and the
// writes based on it form one unit. applyScopeNow and the legacy helpers take no lock themselves
// and rely on their caller. _scope is copied before waiting for the lock.
QString queryUser(const QUrl& url) {
  return QUrlQuery(url).queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded).trimmed();
}

// The user name that the legacy owner's stream URLs carry.
QString ownerUser(const PlaylistEntry& p) {
  // Xtream entries keep the name in a field, while other types have it only in the query of their
  // playlist URL. An empty result means unknown, and the scope check refuses it.
  if (p.type == PlaylistType::xtream) return p.username.value_or(QString()).trimmed();
  return queryUser(QUrl(p.url));
}

// The control character between the parts keeps pairs apart that would join to the same text: id
// "1" with URL "23" must differ from id "12" with URL "3".
QString rowKey(const QString& id, const QString& url) { return id + QChar(0x0001) + url; }

}  // namespace

// ---- owner scope ------------------------------------------------------------------------

std::optional<QString> StorageService::ownerScopeSteps1to3(const QString& streamUrl, const QString& current) const {
  // A null _playlists counts as an empty list. The size test below therefore also guards the later
  // uses of the pointer.
  const QList<PlaylistEntry> lists = _playlists ? _playlists->playlists() : QList<PlaylistEntry>();
  // With at most one playlist there is nothing to choose between, so the URL is not even looked
  // at.
  if (lists.size() <= 1) return current;
  if (auto byUrl = _playlists->scopeSuffixForStreamUrl(streamUrl)) return byUrl;
  const auto legacyId = _playlists->legacyOwnerId();
  if (!legacyId) return std::nullopt;
  const QUrl url(streamUrl);
  const QString host = url.host().toLower();
  if (host.isEmpty()) return std::nullopt;
  const auto owner = std::find_if(lists.cbegin(), lists.cend(), [&](const PlaylistEntry& p) { return p.id == *legacyId; });
  if (owner == lists.cend()) return std::nullopt;
  const QString user = ownerUser(*owner);
  const QString label = owner->hostLabel().toLower();
  // An empty user has to be refused here: queryUser returns an empty string for a URL without a
  // username, and the comparison below would then match it.
  if (user.isEmpty() || label.isEmpty() || label != host) return std::nullopt;
  // Whole path segments are compared, not substrings. User "u1" matches /live/u1/pw/7.ts but not
  // /live/u12/pw/7.ts.
  const QStringList segments = url.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
  // The empty string is a real answer, the unscoped suffix of the legacy owner; nullopt means that
  // no owner was found.
  if (segments.contains(user) || queryUser(url) == user) return QString();
  return std::nullopt;
}

// Unlike the strict steps, this one ends with a scope in every case: strict match first, then
// playlists whose host is in the same family, then the current scope.
QString StorageService::ownerScopeFull(const QString& streamUrl, const QString& current) const {
  try {
    if (auto owner = ownerScopeSteps1to3(streamUrl, current)) return *owner;
  } catch (...) {
    // counts as no match; the host family decides below
  }
  try {
    const auto parts = FavMatch::parse(streamUrl);
    const QList<PlaylistEntry> lists = _playlists ? _playlists->playlists() : QList<PlaylistEntry>();
    if (!parts || lists.size() <= 1) return current;
    const QString host = parts->host.trimmed().toLower();
    if (host.isEmpty()) return current;
    const QString family = FavMatch::family(host);
    QStringList candidates;
    for (const PlaylistEntry& p : lists) {
      const QString label = p.hostLabel().toLower();
      if (label.isEmpty() || FavMatch::family(label) != family) continue;
      candidates << _playlists->scopeSuffixFor(p.id);
    }
    // The current scope wins whenever it is a candidate. With candidates A and B, current B stays
    // B, while current C gives A, the first in playlist order.
    if (!candidates.isEmpty() && !candidates.contains(current)) return candidates.first();
    return current;
  } catch (...) {
    return current;
  }
}

QString StorageService::ownerScopeKeyOf(const QString& streamUrl) const {
  try {
    return ownerScopeFull(streamUrl, _scope);
  } catch (...) {
    return QString();
  }
}

// ---- cloud merge ------------------------------------------------------------------------

Task<bool> StorageService::applyRemoteHistory(QList<RemoteHistoryEntry> entries,
                                              std::function<bool(const QString&)> keepLocal, bool replace) {
  const QString current = _scope;
  auto guard = co_await _chain.lock();
  // Calling an empty std::function throws, so a missing predicate becomes one that protects no
  // row.
  if (!keepLocal) keepLocal = [](const QString&) { return false; };

  // Scopes that hold a continue-watching list, and the id+URL keys of each (read once).
  const QStringList holderScopes = storedContinueScopes(current);
  // Filled on demand, one read per scope. References to std::map elements survive later
  // insertions, which lets keysOf return one.
  std::map<QString, QSet<QString>> scopeKeys;
  auto keysOf = [&](const QString& scope) -> const QSet<QString>& {
    auto it = scopeKeys.find(scope);
    if (it == scopeKeys.end()) {
      QSet<QString> set;
      for (const HistoryRow& row : readRows(k::kContinueWatching, scope))
        set.insert(rowKey(row.channel.id(), row.channel.streamUrl()));
      it = scopeKeys.emplace(scope, std::move(set)).first;
    }
    return it->second;
  };
  auto holderOf = [&](const RemoteHistoryEntry& e) -> std::optional<QString> {
    const QString key = rowKey(e.id, e.streamUrl);
    // The hint counts only if that scope still holds this exact id and URL; otherwise the other
    // scopes are searched in order.
    if (e.localScopeHint && holderScopes.contains(*e.localScopeHint) && keysOf(*e.localScopeHint).contains(key))
      return *e.localScopeHint;
    for (const QString& scope : holderScopes)
      if (keysOf(scope).contains(key)) return scope;
    return std::nullopt;
  };

  // order keeps the scopes in the sequence of their first entry, which the sorted map would lose.
  // The groups hold pointers into entries, so that list must not change until the merge is done.
  QStringList order;
  std::map<QString, QList<const RemoteHistoryEntry*>> groups;
  QSet<QString> seenUrls;
  for (const RemoteHistoryEntry& e : entries) {
    const QString url = e.streamUrl.trimmed();
    if (url.isEmpty() || e.id.isEmpty() || (e.kind != u"movie" && e.kind != u"series")) continue;
    // The first entry of a URL wins across all scopes, even if it later finds no scope.
    if (seenUrls.contains(e.streamUrl)) continue;
    seenUrls.insert(e.streamUrl);
    std::optional<QString> scope;
    // Entries with identity extras and local ones fall back to the host family and so get some
    // scope. The rest must pass the strict steps, and without a match they are skipped rather than
    // filed under a guessed playlist.
    if (e.identityExtras) {
      scope = ownerScopeFull(e.streamUrl, current);
    } else if (e.local) {
      scope = holderOf(e);
      if (!scope) scope = ownerScopeFull(e.streamUrl, current);
    } else {
      try {
        scope = ownerScopeSteps1to3(e.streamUrl, current);
      } catch (...) {
        scope.reset();
      }
    }
    if (!scope) continue;
    if (!groups.count(*scope)) order << *scope;
    groups[*scope] << &e;
  }
  // An empty pull in replace mode still has to clear the current scope, so it gets an empty group.
  // A non-empty pull whose entries were all skipped adds no group and clears nothing.
  if (replace && entries.isEmpty() && !groups.count(current)) {
    order << current;
    groups[current];
  }

  bool changed = false;
  // The call stands left of || so that it runs for every scope; the other way round, the first
  // change would stop the remaining merges.
  for (const QString& scope : order) changed = applyScopeNow(scope, groups[scope], keepLocal, replace) || changed;
  if (changed) bumpRevision();
  co_return changed;
}

// Builds the new list in memory, writes it only if it differs, then brings the time keys in line
// with it. Replace mode puts protected local rows first and drops the other local ones; merge mode
// puts remote rows first and appends the local rows they don't supersede.
bool StorageService::applyScopeNow(const QString& scope, const QList<const RemoteHistoryEntry*>& entries,
                                   const std::function<bool(const QString&)>& keepLocal, bool replace) {
  const QList<HistoryRow> local = readRows(k::kContinueWatching, scope);
  auto rowOf = [](const RemoteHistoryEntry& e) {
    ChannelFields f;
    f.id = e.id;
    f.name = e.name;
    f.logoUrl = e.logoUrl;
    f.type = e.kind;
    // A row with identity extras carries them beside the channel, and the channel gets neither
    // stream URL nor group title.
    if (e.identityExtras) return HistoryRow{Channel(std::move(f)), e.identityExtras};
    f.streamUrl = e.streamUrl;
    f.groupTitle = e.groupTitle;
    return HistoryRow{Channel(std::move(f)), std::nullopt};
  };

  QList<HistoryRow> next;
  QList<const RemoteHistoryEntry*> used;
  QSet<QString> newIds;
  if (replace) {
    QList<HistoryRow> kept;
    QSet<QString> keptUrls, keptIds;
    for (const HistoryRow& row : local) {
      if (!keepLocal(row.channel.streamUrl())) continue;
      kept << row;
      keptUrls.insert(row.channel.streamUrl());
      keptIds.insert(row.channel.id());
    }
    next = kept;
    for (const RemoteHistoryEntry* e : entries) {
      if (keptUrls.contains(e->streamUrl) || keptIds.contains(e->id) || newIds.contains(e->id)) continue;
      newIds.insert(e->id);
      used << e;
      next << rowOf(*e);
    }
  } else {
    QSet<QString> entryUrls;
    for (const RemoteHistoryEntry* e : entries) {
      // A protected URL makes the remote entry step aside, so a local row with that URL can stay
      // as it is.
      if (keepLocal(e->streamUrl) || newIds.contains(e->id)) continue;
      newIds.insert(e->id);
      entryUrls.insert(e->streamUrl);
      used << e;
      next << rowOf(*e);
    }
    for (const HistoryRow& row : local) {
      if (newIds.contains(row.channel.id()) || entryUrls.contains(row.channel.streamUrl())) continue;
      next << row;
    }
  }
  // The cap cuts the tail, so in merge mode local rows go before remote ones. It comes before
  // finalIds is built, so entries that were cut get no time keys.
  if (next.size() > kListCap) next.resize(kListCap);

  bool changed = false;
  if (rowsJson(next) != rowsJson(local)) {
    writeRows(storage_keys::scoped(k::kContinueWatching, scope), next);
    changed = true;
  }
  QSet<QString> finalIds;
  for (const HistoryRow& row : next) finalIds.insert(row.channel.id());
  for (const RemoteHistoryEntry* e : used) {
    if (!finalIds.contains(e->id)) continue;
    const QString pk = posKey(e->id, scope);
    const auto stored = storedInt(pk);
    // A stored position follows the remote one even down to 0, so 5000 becomes 0. Without a stored
    // position, a key is created only for a value above 0.
    if (stored) {
      if (*stored != e->positionMs) {
        put(pk, std::max<qint64>(e->positionMs, 0));
        changed = true;
      }
    } else if (e->positionMs > 0) {
      put(pk, e->positionMs);
      changed = true;
    }
    const QString dk = durKey(e->id, scope);
    // An unknown duration (0 or less) leaves the stored one alone. A missing key compares unequal
    // to any number and is therefore written.
    if (e->durationMs > 0 && storedInt(dk) != e->durationMs) {
      put(dk, e->durationMs);
      changed = true;
    }
  }
  for (const HistoryRow& row : local) {
    // Time keys are dropped only for identity-only rows that left the list; other rows keep
    // theirs.
    if (finalIds.contains(row.channel.id()) || !isIdentityOnly(row.channel)) continue;
    const QString pk = posKey(row.channel.id(), scope);
    const QString dk = durKey(row.channel.id(), scope);
    if (prefs().contains(pk) || prefs().contains(dk)) {
      removeKey(pk);
      removeKey(dk);
      changed = true;
    }
  }
  return changed;
}

// ---- push snapshot ----------------------------------------------------------------------

Task<QList<LocalHistory>> StorageService::historySnapshotForSync() {
  const QString current = _scope;
  auto guard = co_await _chain.lock();
  QList<LocalHistory> out;
  for (const QString& scope : storedContinueScopes(current)) {
    for (const HistoryRow& row : readRows(k::kContinueWatching, scope)) {
      if (row.channel.streamUrl().trimmed().isEmpty()) continue;
      LocalHistory h;
      h.item = row.channel;
      h.positionMs = storedInt(posKey(row.channel.id(), scope)).value_or(0);
      h.durationMs = storedInt(durKey(row.channel.id(), scope)).value_or(0);
      // Ids can repeat between playlists, so each row records the scope its times were read from.
      h.scopeSuffix = scope;
      out << h;
    }
  }
  co_return out;
}

// ---- legacy migration -------------------------------------------------------------------

void StorageService::migrateLegacyRecentlyWatched() {
  const QString legacyKey = QString::fromLatin1(k::kRecentlyWatchedLegacy);
  const auto text = looseRead<QString>(legacyKey);
  std::optional<QList<HistoryRow>> items;
  if (text) {
    const auto json = platform::parseJson(text->toUtf8());
    if (json && json->is_array()) {
      QList<HistoryRow> rows;
      bool ok = true;
      // All or nothing: one element that can't be read as a channel discards the whole list, and
      // no partial history is written.
      for (const OJson& element : *json) {
        auto row = element.is_object() ? Channel::fromHistoryRow(element) : std::nullopt;
        if (!row) {
          ok = false;
          break;
        }
        rows << HistoryRow{row->channel, std::nullopt};
      }
      if (ok) items = std::move(rows);
    }
  }
  if (items) {
    QList<HistoryRow> live, cont;
    for (const HistoryRow& row : *items)
      (row.channel.type() == u"live" || row.channel.type() == u"radio" ? live : cont) << row;
    // Both unscoped lists are written, even when one is empty, and replace what was stored there.
    writeRows(QString::fromLatin1(k::kRecentlyWatchedLive), live);
    writeRows(QString::fromLatin1(k::kContinueWatching), cont);
  }
  // Removed whether or not the text could be read, so the migration is not tried again.
  removeKey(legacyKey);
}

void StorageService::settleLegacyHistory(const char* keptBase) {
  const QString legacyKey = QString::fromLatin1(k::kRecentlyWatchedLegacy);
  if (!prefs().contains(legacyKey)) return;
  // The legacy list would migrate at the next read of a missing unscoped list and bring back
  // what the clear removed. When the list this clear keeps is missing, that read would also
  // fill it, so migrate now to keep those rows; otherwise the legacy list can never reach it.
  if (keptBase && !prefs().contains(QString::fromLatin1(keptBase))) {
    // This writes both unscoped lists, including the one being cleared, so a caller must delete
    // that one after this call.
    migrateLegacyRecentlyWatched();
  } else {
    removeKey(legacyKey);
  }
}

// ---- scope purge ------------------------------------------------------------------------

Task<void> StorageService::purgeScope(QString suffix) {
  auto guard = co_await _chain.lock();
  const QString cw = storage_keys::scoped(k::kContinueWatching, suffix);
  const QString live = storage_keys::scoped(k::kRecentlyWatchedLive, suffix);
  const QLatin1String posPrefix(k::kVodPositionPrefix);
  const QLatin1String marker(k::kScopeMarker);
  // Legacy rows migrate only into the unscoped lists, so clearing another scope leaves them alone.
  if (suffix.isEmpty()) settleLegacyHistory(nullptr);
  removeKeysWhere([&](const QString& key) {
    if (key == cw || key == live) return true;
    if (!key.startsWith(posPrefix)) return false;
    // Every string ends with an empty suffix, so endsWith would delete the positions of all
    // playlists here. Unscoped keys are recognised by the absence of the scope marker instead.
    return suffix.isEmpty() ? !key.contains(marker) : key.endsWith(suffix);
  });
  bumpRevision();
}

}  // namespace ombrix
