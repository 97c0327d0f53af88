// Watch-history lists and resume positions of StorageService.
#include <algorithm>

#include "services/storage/storage_service.h"

namespace ombrix {

using platform::OJson;
using platform::Task;
namespace k = storage_keys;

namespace {


// Callers prepend the newest row, so cutting the tail drops the oldest: with 31 rows, the row at
// index 30 goes. Shorter lists are left as they are.
void capRows(QList<HistoryRow>& rows) {
  if (rows.size() > StorageService::kListCap) rows.resize(StorageService::kListCap);
}

// Matches the unscoped key and its scoped forms, so "continue_watching" and
// "continue_watching~pl:1a2b3c4d" both match. A key that merely begins with the same text, such as
// "continue_watching_x", does not, because the marker has to follow the base directly.
bool isScopedListKey(const QString& key, const char* base) {
  const QString b = QString::fromLatin1(base);
  return key == b || key.startsWith(b + QString::fromLatin1(k::kScopeMarker));
}

}  // namespace

// ---- reading and writing lists ------------------------------------------------------------

QList<HistoryRow> StorageService::readRows(const char* base, const QString& scope) {
  const QString key = storage_keys::scoped(base, scope);
  auto value = prefs().value(key);
  // Only an unscoped read can trigger the migration of the legacy list, and only while the new key
  // is still missing. The value is fetched again afterwards because the migration may have created
  // it.
  if (!value && scope.isEmpty() && prefs().contains(QString::fromLatin1(k::kRecentlyWatchedLegacy))) {
    migrateLegacyRecentlyWatched();
    value = prefs().value(key);
  }
  if (!value) return {};
  const QString* text = std::get_if<QString>(&*value);
  // A value of another type throws, which ends a read-change-write job before its writeRows, so
  // the stored value is not replaced. A missing key or text that is not a JSON array reads as an
  // empty list instead.
  if (!text) throw StorageError("history list is not text");
  const auto json = platform::parseJson(text->toUtf8());
  if (!json || !json->is_array()) return {};
  QList<HistoryRow> rows = Channel::readHistoryRows(*json);
  // Bad extras cost a row only its idn, never its place in the list. A cleaner that returns none
  // or throws clears the idn, and without a cleaner anything but a JSON object is dropped.
  for (HistoryRow& row : rows) {
    if (!row.idn) continue;
    if (_identity.cleanExtras) {
      try {
        row.idn = _identity.cleanExtras(*row.idn);
      } catch (...) {
        row.idn.reset();
      }
    } else if (!row.idn->is_object()) {
      row.idn.reset();
    }
  }
  return rows;
}

std::string StorageService::rowsJson(const QList<HistoryRow>& rows) {
  OJson array = OJson::array();
  for (const HistoryRow& row : rows) array.push_back(row.channel.toHistoryRow(row.idn));
  return platform::dumpJson(array);
}

void StorageService::writeRows(const QString& key, const QList<HistoryRow>& rows) {
  put(key, QString::fromStdString(rowsJson(rows)));
}

QStringList StorageService::storedContinueScopes(const QString& current) const {
  // The current scope leads even when it has no stored list. With "~pl:1a2b3c4d" current and both
  // "continue_watching" and "continue_watching~pl:1a2b3c4d" stored, the result is "~pl:1a2b3c4d"
  // followed by "", the unscoped list.
  QStringList scopes{current};
  QStringList keys = prefs().keys();
  std::sort(keys.begin(), keys.end());
  const qsizetype baseLen = qsizetype(qstrlen(k::kContinueWatching));
  for (const QString& key : keys) {
    if (!isScopedListKey(key, k::kContinueWatching)) continue;
    const QString suffix = key.mid(baseLen);
    if (!scopes.contains(suffix)) scopes << suffix;
  }
  return scopes;
}

// ---- scope -----------------------------------------------------------------------------

void StorageService::setScope(const QString& suffix) {
  // Setting the same scope again emits no revision change. Jobs already queued are not affected by
  // a switch, since they carry their own copy of the scope.
  if (suffix == _scope) return;
  _scope = suffix;
  bumpRevision();
}

// ---- recording a watch ------------------------------------------------------------------

Task<void> StorageService::addRecentlyWatched(Channel item) {
  const QString type = item.type().toLower();
  if (type == u"catchup") co_return;
  // Copied before the first wait, because setScope may run while the job is queued and the watch
  // belongs to the scope it started in.
  const QString scope = _scope;
  if (type == u"live" || type == u"radio") {
    ChannelFields fields = item.fields();
    // The marker is cut from both id and URL so that a channel opened with and without it shares
    // one row; otherwise the id comparison in addLiveJob would keep two.
    fields.id = stripRawTsMarker(fields.id);
    fields.streamUrl = stripRawTsMarker(fields.streamUrl);
    co_await addLiveJob(Channel(std::move(fields)), scope);
  } else {
    co_await addContinueJob(item, scope);
  }
}

Task<void> StorageService::settle() {
  // An empty job: the lock is granted after the earlier holders have released it, and the guard
  // gives it up again as the coroutine ends.
  auto guard = co_await _chain.lock();
}

Task<void> StorageService::addLiveJob(Channel item, QString scope) {
  auto guard = co_await _chain.lock();
  QList<HistoryRow> rows = readRows(k::kRecentlyWatchedLive, scope);
  // Removing the old row before prepending moves a rewatched channel to the front without a
  // duplicate, and keeps the cap from being spent on the same id twice.
  rows.removeIf([&](const HistoryRow& r) { return r.channel.id() == item.id(); });
  rows.prepend(HistoryRow{item, std::nullopt});
  capRows(rows);
  writeRows(storage_keys::scoped(k::kRecentlyWatchedLive, scope), rows);
  bumpRevision();
}

Task<void> StorageService::addContinueJob(Channel item, QString scope) {
  auto guard = co_await _chain.lock();
  QList<HistoryRow> rows = readRows(k::kContinueWatching, scope);
  // Whether the item already had a row decides whose position wins in the merge: with a row, its
  // own stored values are kept over those of the rows folded into it.
  const bool existed = rows.removeIf([&](const HistoryRow& r) { return r.channel.id() == item.id(); }) > 0;
  AddResult merged;
  // Without an identity-only row there is nothing to fold in, so the item's identity is not even
  // computed.
  if (std::any_of(rows.cbegin(), rows.cend(), [](const HistoryRow& r) { return isIdentityOnly(r.channel); }))
    merged = mergeIdentityOnlyNow(scope, rows, item, existed);
  rows.prepend(HistoryRow{item, std::nullopt});
  capRows(rows);
  writeRows(storage_keys::scoped(k::kContinueWatching, scope), rows);
  bumpRevision();
  // The sink hears of the change only after the list has been written. Moves come first, then the
  // watch, then the inherited duration and position, which are reported only when the merge
  // supplied them.
  for (const Channel& from : merged.merged) report([&](SyncSink& s) { s.onContinueRehomed(from, item, scope); });
  report([&](SyncSink& s) { s.onWatch(item); });
  if (merged.durationMs) report([&](SyncSink& s) { s.onDuration(item.id(), *merged.durationMs); });
  if (merged.positionMs) report([&](SyncSink& s) { s.onPosition(item.id(), *merged.positionMs, true); });
}

StorageService::AddResult StorageService::mergeIdentityOnlyNow(const QString& scope, QList<HistoryRow>& rows,
                                                               const Channel& item, bool existedBefore) {
  AddResult result;
  // Folds identity-only rows of the same title into the item: they leave the list, and their
  // resume values move to the item's keys. An item without an identity matches nothing, so rows
  // stay untouched.
  const std::any identity = identityOf(item, std::nullopt);
  if (!identity.has_value()) return result;
  // A stored value counts as the item's own only if the item also had a row. A leftover position
  // without a row is overwritten when a merged row supplies one.
  const bool keepPosition = existedBefore && storedInt(posKey(item.id(), scope)).has_value();
  const bool keepDuration = existedBefore && storedInt(durKey(item.id(), scope)).has_value();
  QStringList mergedIds;
  // The index advances only past rows that stay. After removeAt the next row has slid into the
  // same index, and incrementing there would skip it.
  for (qsizetype i = 0; i < rows.size();) {
    const HistoryRow& row = rows[i];
    if (!isIdentityOnly(row.channel) || row.channel.id() == item.id() ||
        !sameIdentity(identity, identityOf(row.channel, row.idn))) {
      ++i;
      continue;
    }
    // The id is copied because row refers into the list and is no longer valid for this entry
    // after removeAt.
    const QString id = row.channel.id();
    // The first match with a value wins, which is the most recent one as the list is newest first.
    // Position and duration are chosen separately and may come from different rows.
    if (!keepPosition && !result.positionMs) result.positionMs = storedInt(posKey(id, scope));
    if (!keepDuration && !result.durationMs) result.durationMs = storedInt(durKey(id, scope));
    result.merged << row.channel;
    mergedIds << id;
    rows.removeAt(i);
  }
  // The new values are written before the old keys are removed, so a failed write throws while the
  // source values are still stored.
  if (result.positionMs) put(posKey(item.id(), scope), *result.positionMs);
  if (result.durationMs) put(durKey(item.id(), scope), *result.durationMs);
  for (const QString& id : mergedIds) {
    removeKey(posKey(id, scope));
    removeKey(durKey(id, scope));
  }
  return result;
}

// ---- reading ----------------------------------------------------------------------------

QList<Channel> StorageService::getContinueWatching() {
  QList<Channel> out;
  // The read may migrate the legacy list, which is why the list getters are not const. They do not
  // take the chain lock.
  for (const HistoryRow& row : readRows(k::kContinueWatching, _scope)) out << row.channel;
  return out;
}

QList<Channel> StorageService::getRecentlyWatchedLive() {
  QList<Channel> out;
  for (const HistoryRow& row : readRows(k::kRecentlyWatchedLive, _scope)) out << row.channel;
  return out;
}

std::optional<CwEntry> StorageService::getContinueEntry(const QString& itemId) {
  for (const HistoryRow& row : readRows(k::kContinueWatching, _scope))
    if (row.channel.id() == itemId) return CwEntry{row.channel, row.idn};
  return std::nullopt;
}

std::optional<qint64> StorageService::getVodPosition(const QString& itemId) const {
  // A value of the wrong type throws here, unlike in the history jobs, which use storedInt and
  // treat it as missing.
  return typedRead<qint64>(posKey(itemId, _scope));
}

std::optional<qint64> StorageService::getVodDuration(const QString& itemId) const {
  return typedRead<qint64>(durKey(itemId, _scope));
}

// ---- removing ---------------------------------------------------------------------------

Task<void> StorageService::removeContinueWatching(QString itemId) {
  auto removing = removeContinueWatchingIn(std::move(itemId), _scope);
  co_await removing;
}

Task<void> StorageService::removeContinueWatchingIn(QString itemId, QString scope) {
  auto guard = co_await _chain.lock();
  QList<Channel> collected;
  // The removed rows are gathered for the sink alone, so this read is skipped when no sink is set.
  // If it fails, the report is dropped rather than the removal.
  if (syncSink()) {
    try {
      for (const HistoryRow& row : readRows(k::kContinueWatching, scope))
        if (row.channel.id() == itemId) collected << row.channel;
    } catch (...) {
      collected.clear();
    }
  }
  // The resume values go even when no row has this id. The sink is told only if a matching row was
  // found.
  removeKey(posKey(itemId, scope));
  removeKey(durKey(itemId, scope));
  QList<HistoryRow> rows = readRows(k::kContinueWatching, scope);
  rows.removeIf([&](const HistoryRow& r) { return r.channel.id() == itemId; });
  writeRows(storage_keys::scoped(k::kContinueWatching, scope), rows);
  bumpRevision();
  if (!collected.isEmpty()) report([&](SyncSink& s) { s.onContinueRemoved(collected, scope); });
}

Task<void> StorageService::removeRecentlyWatchedLive(QString itemId) {
  const QString scope = _scope;
  auto guard = co_await _chain.lock();
  // Live history stays on the device's side: adding, removing and clearing live rows here report
  // nothing to the sink.
  QList<HistoryRow> rows = readRows(k::kRecentlyWatchedLive, scope);
  rows.removeIf([&](const HistoryRow& r) { return r.channel.id() == itemId; });
  writeRows(storage_keys::scoped(k::kRecentlyWatchedLive, scope), rows);
  bumpRevision();
}

// ---- positions --------------------------------------------------------------------------

Task<void> StorageService::setVodPosition(QString itemId, qint64 positionMs, bool force) {
  const QString scope = _scope;
  auto guard = co_await _chain.lock();
  put(posKey(itemId, scope), positionMs);
  // Only a forced save announces a new revision, so listeners are not woken by every routine
  // position update. The sink gets both kinds, with the flag passed along.
  if (force) bumpRevision();
  report([&](SyncSink& s) { s.onPosition(itemId, positionMs, force); });
}

Task<void> StorageService::setVodDuration(QString itemId, qint64 durationMs) {
  const QString scope = _scope;
  auto guard = co_await _chain.lock();
  // A zero or negative duration is ignored, leaving any stored duration in place. Positions have
  // no such check.
  if (durationMs <= 0) co_return;
  put(durKey(itemId, scope), durationMs);
  report([&](SyncSink& s) { s.onDuration(itemId, durationMs); });
}

// ---- moving a row onto another item -------------------------------------------------------

bool StorageService::rehomeNow(const QString& scope, const QString& sourceId, const Channel& target) {
  QList<HistoryRow> rows = readRows(k::kContinueWatching, scope);
  const auto sourceIt =
      std::find_if(rows.cbegin(), rows.cend(), [&](const HistoryRow& r) { return r.channel.id() == sourceId; });
  // The caller must hold the chain lock. If the source row is gone by now, nothing is written or
  // reported.
  if (sourceIt == rows.cend()) return false;
  const qsizetype sourceIndex = sourceIt - rows.cbegin();
  const Channel source = sourceIt->channel;
  std::optional<qint64> position = storedInt(posKey(sourceId, scope));
  std::optional<qint64> duration = storedInt(durKey(sourceId, scope));
  const QString targetId = target.id();
  const bool targetHadRow =
      std::any_of(rows.cbegin(), rows.cend(), [&](const HistoryRow& r) { return r.channel.id() == targetId; });
  const std::any targetIdentity = identityOf(target, std::nullopt);

  QList<HistoryRow> next;
  QList<Channel> collected;
  QStringList droppedIds;
  // Builds the new list in the old order. The target takes the source's slot, any other row of the
  // target goes, and identity-only rows of the same title are folded in.
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const HistoryRow& row = rows[i];
    // This test comes before the target id test so that the row survives when source and target
    // have the same id.
    if (i == sourceIndex) {
      next << HistoryRow{target, std::nullopt};
      continue;
    }
    if (row.channel.id() == targetId) continue;
    if (targetIdentity.has_value() && isIdentityOnly(row.channel) &&
        sameIdentity(targetIdentity, identityOf(row.channel, row.idn))) {
      collected << row.channel;
      droppedIds << row.channel.id();
      // The source's own values come first; folded rows fill only what it lacks, in list order.
      if (!position) position = storedInt(posKey(row.channel.id(), scope));
      if (!duration) duration = storedInt(durKey(row.channel.id(), scope));
      continue;
    }
    next << row;
  }

  std::optional<qint64> ownPosition;
  std::optional<qint64> ownDuration;
  if (targetHadRow) {
    ownPosition = storedInt(posKey(targetId, scope));
    ownDuration = storedInt(durKey(targetId, scope));
  }
  std::optional<qint64> finalPosition = ownPosition;
  std::optional<qint64> finalDuration = ownDuration;
  // The target's own value wins if it had a row. With 90000 on the target and 30000 on the source,
  // 90000 stays; had the target no row, 30000 would be written under its key.
  if (!ownPosition && position) {
    put(posKey(targetId, scope), *position);
    finalPosition = position;
  }
  if (!ownDuration && duration) {
    put(durKey(targetId, scope), *duration);
    finalDuration = duration;
  }
  // The source's keys are removed only if its id differs from the target's, as they would
  // otherwise be the very keys that now hold the result.
  if (targetId != sourceId) droppedIds.prepend(sourceId);
  for (const QString& id : droppedIds) {
    if (id == targetId) continue;
    removeKey(posKey(id, scope));
    removeKey(durKey(id, scope));
  }
  writeRows(storage_keys::scoped(k::kContinueWatching, scope), next);
  bumpRevision();

  // Folded rows are reported before the source, and all moves before the watch. The final duration
  // and position follow even when they were the target's own and did not change.
  for (const Channel& from : collected) report([&](SyncSink& s) { s.onContinueRehomed(from, target, scope); });
  report([&](SyncSink& s) { s.onContinueRehomed(source, target, scope); });
  report([&](SyncSink& s) { s.onWatch(target); });
  if (finalDuration) report([&](SyncSink& s) { s.onDuration(targetId, *finalDuration); });
  if (finalPosition) report([&](SyncSink& s) { s.onPosition(targetId, *finalPosition, true); });
  return true;
}

Task<bool> StorageService::rehomeContinue(CwEntry entry, Channel item) {
  const QString scope = _scope;
  auto guard = co_await _chain.lock();
  // Only the entry's id is used. The row itself is read again under the lock, so the result is
  // false if it has left the list since the entry was handed out.
  co_return rehomeNow(scope, entry.item.id(), item);
}

Task<void> StorageService::adoptByIdentity(Channel item) {
  const QString scope = _scope;
  auto guard = co_await _chain.lock();
  try {
    const QList<HistoryRow> rows = readRows(k::kContinueWatching, scope);
    if (std::none_of(rows.cbegin(), rows.cend(), [](const HistoryRow& r) { return isIdentityOnly(r.channel); }))
      co_return;
    const std::any identity = identityOf(item, std::nullopt);
    if (!identity.has_value()) co_return;
    for (const HistoryRow& row : rows) {
      if (!isIdentityOnly(row.channel) || row.channel.id() == item.id()) continue;
      if (!sameIdentity(identity, identityOf(row.channel, row.idn))) continue;
      rehomeNow(scope, row.channel.id(), item);
      // One call is enough, since rehomeNow folds the remaining matches itself. The rows held here
      // are also out of date once it has written the list.
      break;
    }
  } catch (...) {
    // Opening the item must not wait on or fail for the history.
  }
}

// ---- clearing ---------------------------------------------------------------------------

Task<void> StorageService::clearRecentlyWatchedLive() {
  auto guard = co_await _chain.lock();
  // The argument names the list that is kept, the opposite of the one being cleared. It has to run
  // before the removal, or a later unscoped read could bring legacy rows back.
  settleLegacyHistory(k::kContinueWatching);
  // Clears the live list of every scope, not just the current one.
  removeKeysWhere([](const QString& key) { return isScopedListKey(key, k::kRecentlyWatchedLive); });
  bumpRevision();
}

Task<void> StorageService::clearContinueWatching() {
  auto guard = co_await _chain.lock();
  settleLegacyHistory(k::kRecentlyWatchedLive);
  QList<Channel> collected;
  // Rows have to be read before their keys are removed below. Those without a stream URL, such as
  // identity-only rows, are left out, and one unreadable list discards the whole collection.
  if (syncSink()) {
    try {
      QStringList keys = prefs().keys();
      std::sort(keys.begin(), keys.end());
      const qsizetype baseLen = qsizetype(qstrlen(k::kContinueWatching));
      for (const QString& key : keys) {
        if (!isScopedListKey(key, k::kContinueWatching)) continue;
        for (const HistoryRow& row : readRows(k::kContinueWatching, key.mid(baseLen)))
          if (!row.channel.streamUrl().trimmed().isEmpty()) collected << row.channel;
      }
    } catch (...) {
      collected.clear();
    }
  }
  // The position prefix also covers durations, because durKey begins with it, so both go for every
  // scope.
  removeKeysWhere([](const QString& key) {
    return isScopedListKey(key, k::kContinueWatching) || key.startsWith(QLatin1String(k::kVodPositionPrefix));
  });
  bumpRevision();
  // The rows come from several scopes, so the report carries an empty one. The cleared report
  // follows even if no row was collected.
  if (!collected.isEmpty()) report([&](SyncSink& s) { s.onContinueRemoved(collected, QString()); });
  report([](SyncSink& s) { s.onContinueCleared(); });
}

Task<void> StorageService::clearRecentlyWatched() {
  // Both tasks are created before either is awaited, so both clears are queued before jobs that
  // arrive during the waits.
  Task<void> live = clearRecentlyWatchedLive();
  Task<void> cont = clearContinueWatching();
  co_await live;
  co_await cont;
}

Task<void> StorageService::clearAllVodPositions() {
  auto guard = co_await _chain.lock();
  // Removes positions and durations in every scope while the history lists keep their rows.
  removeKeysWhere([](const QString& key) { return key.startsWith(QLatin1String(k::kVodPositionPrefix)); });
  bumpRevision();
}

}  // namespace ombrix
