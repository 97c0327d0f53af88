// CloudSyncService as the sync sink: local favourite and watch-history changes become queued
// operations, debounced, persisted and pushed in batches; a refused batch is retried one
// operation at a time so only the bad one is lost.
#include <algorithm>

#include "platform/clock.h"
#include "platform/log.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/cw/cw_identity.h"
#include "services/fav/identity_codec.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using platform::Task;
namespace lim = cloudsync_limits;

namespace {

// Turns local favourite and watch events into queued operations and sends them to the server.
// Favourites are queued at once, while playback positions collect in per-channel records until
// convertDirty turns them into history operations. Changes then pass through localChanged, which
// persists them and starts the debounce that leads to a sync pass; flush drains the queue within
// that pass. The queue, the history times and the map of wire keys to URLs are shared state and
// are stored by persistNow. The event handlers swallow exceptions, so a sync problem does not
// reach the code that reports a change.
QString syncNameOfChannel(const Channel& channel, const QString& fallback) {
  const QString name = TextSanitizer::clean(channel.name()).left(lim::kMaxName);
  return name.isEmpty() ? fallback : name;
}

// Key under which a title's URLs are filed in the wire map. An empty key counts as none, since
// unrelated titles would otherwise share one entry.
std::optional<QString> wireKeyOf(const Channel& channel) {
  const auto id = CwIdentity::fromChannel(channel);
  if (!id) return std::nullopt;
  const QString ik = id->ik();
  if (ik.isEmpty()) return std::nullopt;
  return ik;
}

}  // namespace

// An exception counts as no identity, so the change is still queued, just without a token.
std::optional<QString> CloudSyncService::idnOf(const Channel& channel) const {
  try {
    std::optional<TitleIdentity> identity;
    if (_host && _host->identityOf) {
      identity = _host->identityOf(channel);
    } else {
      identity = TitleIdentityOf::fromChannel(channel);
    }
    if (!identity) return std::nullopt;
    return IdentityCodec::encode(*identity);
  } catch (...) {
    return std::nullopt;
  }
}

// ---- sink operations ------------------------------------------------------------------------

void CloudSyncService::onFavorite(const Channel& channel, bool added) {
  try {
    if (!_active) return;
    const QString url = channel.streamUrl().trimmed();
    if (!isSyncableUrl(url)) return;
    if (added) {
      SyncFavorite f;
      f.streamUrl = url;
      f.kind = isSyncKind(channel.type()) ? channel.type() : QStringLiteral("live");
      f.name = syncNameOfChannel(channel, QStringLiteral("Favorite"));
      f.logoUrl = syncLogoOf(channel.logoUrl());
      f.addedAtMs = stamp();
      f.token = idnOf(channel);
      _queue.put(SyncOp::favUpsert(std::move(f)));
    } else {
      // Collects the other URLs under which the group may hold this favourite, from merged aliases
      // and from linked foreign URLs. Deleting only the local spelling would leave those rows to
      // bring the favourite back on a later pull.
      QStringList spellings;
      for (const QString& s : _favAliases.value(url)) spellings << s;
      for (const QString& s : _foreignFavs.value(url))
        if (!spellings.contains(s)) spellings << s;
      QStringList aliases;
      if (!spellings.isEmpty() && _host && _host->deletableSpellings) {
        try {
          // The host decides which spellings may be deleted. If it throws, none of them are, and
          // the delete covers the URL itself plus what foreignsOf adds.
          aliases = _host->deletableSpellings(spellings);
        } catch (...) {
          aliases.clear();
        }
      }
      if (_host && _host->foreignsOf) {
        try {
          aliases << _host->foreignsOf(url);
        } catch (...) {
        }
      }
      aliases.removeAll(url);
      _queue.put(SyncOp::favDelete(url, aliases));
    }
    localChanged();
  } catch (...) {
  }
}

void CloudSyncService::retryFavoriteLater(const Channel& channel, bool added) {
  const QString url = channel.streamUrl();
  if (url.trimmed().isEmpty()) return;
  // Removing the entry first moves it to the newest end, and the last decision for a URL replaces
  // an earlier one. When the map is over its limit, the oldest entries go.
  _favRetry.remove(url);
  _favRetry.putNewest(url, {channel, added});
  while (_favRetry.size() > SyncQueue::kMax) _favRetry.removeOldest();
  if (!_favRetryTimer.isActive()) {
    // The wait doubles per round, from 30 s through 60, 120, 240 and 480 s; round 5 would give 960
    // s and is held at 600 s.
    const qint64 wait = std::min<qint64>(qint64(30'000) << std::min(_favRetryRound, 5), 600'000);
    _favRetryTimer.start(int(wait));
  }
}

void CloudSyncService::onFavRetryFired() {
  // The map is emptied before the replay, so an entry added during it lands in a fresh map and is
  // not mixed with those being processed.
  OrderedMap<std::pair<Channel, bool>> pending = std::move(_favRetry);
  _favRetry.clear();
  for (const auto& entry : pending) onFavorite(entry.second.first, entry.second.second);
  // onFavorite reports its own failures by swallowing them; what is left was re-queued
  // by a nested failure and waits for a longer round.
  if (_favRetry.size() == 0) {
    _favRetryRound = 0;
  } else {
    _favRetryRound = std::min(_favRetryRound + 1, 5);
    const qint64 wait = std::min<qint64>(qint64(30'000) << _favRetryRound, 600'000);
    _favRetryTimer.start(int(wait));
  }
}

void CloudSyncService::onWatch(const Channel& channel) {
  try {
    if (!_active) return;
    if (channel.type() != QLatin1String("movie") && channel.type() != QLatin1String("series")) return;
    const QString url = channel.streamUrl().trimmed();
    if (!isSyncableUrl(url)) return;
    _records.remove(channel.id());
    // True when this row was just moved here from another channel by noteRehome. It then inherits
    // the old watch time, as the move itself is not new viewing.
    const bool inherited = _rehomedUrl == url;
    Rec rec;
    rec.url = url;
    rec.kind = channel.type();
    rec.name = syncNameOfChannel(channel, QStringLiteral("?"));
    rec.logo = syncLogoOf(channel.logoUrl());
    rec.token = idnOf(channel);
    rec.touched = now();
    if (inherited) rec.forced = _rehomedAt;
    _records.putNewest(channel.id(), rec);
    while (_records.size() > kMaxRecords) _records.removeOldest();
    if (inherited) {
      // The larger time wins, so a move cannot set back a time already known for this URL.
      _histTs[url] = std::max(_histTs.value(url, 0), _rehomedAt);
    } else {
      _histTs[url] = stamp();
    }
    schedulePersist();
  } catch (...) {
  }
}

void CloudSyncService::onPosition(const QString& id, qint64 positionMs, bool force) {
  try {
    if (!_active) return;
    Rec* rec = _records.find(id);
    if (!rec) return;
    // An ordinary report means real playback, so the inherited time is dropped and the row will
    // get the current stamp.
    if (!force) rec->forced.reset();
    const qint64 n = now();
    // A forced save of a fresh record holds triggers for 3 s, every other report for 20 s.
    _quietFrom = force && !rec->forced ? n - 17'000 : n;
    rec->touched = n;
    rec->position = std::max<qint64>(0, positionMs);
    // Positions under 10 s do not make a record worth sending. Once it is marked, though, a jump
    // back to 4 s does not unmark it, so that position is sent.
    if (rec->position >= 10'000) rec->dirty = true;
    if (force) {
      if (convertDirty(&id)) localChanged();
      return;
    }
    if (rec->dirty && _foreground && !_positionTicker.isActive()) {
      _posIdleTicks = 0;
      _positionTicker.start(kPositionTickMs);
    }
  } catch (...) {
  }
}

void CloudSyncService::onDuration(const QString& id, qint64 durationMs) {
  try {
    if (!_active) return;
    // A duration alone queues nothing; it travels with the next position that is converted.
    if (Rec* rec = _records.find(id)) rec->duration = std::max<qint64>(0, durationMs);
  } catch (...) {
  }
}

void CloudSyncService::onPosTick() {
  if (!_active) return;
  if (convertDirty(nullptr)) {
    _posIdleTicks = 0;
    localChanged();
    _positionTicker.start(kPositionTickMs);
    return;
  }
  // Two idle rounds are allowed because reports can be further apart than one tick. The next
  // report with a dirty record starts the ticker again from onPosition.
  if (++_posIdleTicks >= 2) return;  // the second idle round in a row stops the ticker
  _positionTicker.start(kPositionTickMs);
}

bool CloudSyncService::convertDirty(const QString* onlyId) {
  bool changed = false;
  auto convert = [&](Rec& rec) {
    if (!rec.dirty) return;
    rec.dirty = false;
    qint64 watched = stamp();
    // The inherited time is good for one conversion only; the next one uses the current stamp.
    const std::optional<qint64> forced = std::exchange(rec.forced, std::nullopt);
    if (forced) {
      // A moved row with no known watch time has 0 here. It is not sent, because a made-up time
      // could outrank newer viewing on another device.
      if (*forced < 1) return;
      watched = *forced;
    }
    SyncHistory h{rec.url, rec.kind, rec.name, rec.logo, rec.position, rec.duration, watched, rec.token};
    _queue.put(SyncOp::histUpsert(std::move(h)));
    _histTs[rec.url] = forced ? std::max(_histTs.value(rec.url, 0), watched) : watched;
    changed = true;
  };
  if (onlyId) {
    if (Rec* rec = _records.find(*onlyId)) convert(*rec);
  } else {
    for (auto& entry : _records) convert(entry.second);
  }
  return changed;
}

void CloudSyncService::onContinueRehomed(const Channel& from, const Channel& to, const QString& scope) {
  try {
    if (!_active) return;
    const auto fromKey = wireKeyOf(from);
    const auto toKey = wireKeyOf(to);
    if (!fromKey || !toKey) return;
    // Must run before the move below, since it reads the URLs still filed under the old key.
    noteRehome(from, to, scope, *fromKey);
    const bool moved = _wire.move(scope, *fromKey, *toKey);
    const QString fromUrl = from.streamUrl().trimmed();
    bool added = false;
    // The old URL is filed under the new key, so that removing the moved title later also deletes
    // the row the server holds for the old URL.
    if (isSyncableUrl(fromUrl) && fromUrl != to.streamUrl().trimmed()) added = _wire.put(scope, *toKey, fromUrl);
    if (added || moved) markWireDirty();
  } catch (...) {
  }
}

void CloudSyncService::noteRehome(const Channel& from, const Channel& to, const QString& scope, const QString& fromKey) {
  // Takes the latest time known for the title under its own URL or one from the wire map. With 0
  // for its own and 700 and 900 for the others, the moved row inherits 900.
  qint64 largest = _histTs.value(from.streamUrl().trimmed(), 0);
  for (const QString& url : _wire.urlsFor(scope, fromKey)) largest = std::max(largest, _histTs.value(url, 0));
  const QString toUrl = to.streamUrl().trimmed();
  _rehomedUrl = toUrl;
  _rehomedAt = largest;
  // Storage reports the moved row with onWatch right away; after that the mark is stale.
  QPointer<CloudSyncService> self(this);
  // The queued call runs after the current event is done. The URL comparison keeps it from
  // clearing the mark of a later move to a different URL, and the guarded pointer covers a service
  // destroyed in between.
  QMetaObject::invokeMethod(
      this,
      [self, toUrl] {
        if (self && self->_rehomedUrl == toUrl) self->_rehomedUrl.reset();
      },
      Qt::QueuedConnection);
}

void CloudSyncService::onContinueRemoved(const QList<Channel>& channels, const QString& scope) {
  try {
    if (!_active || channels.isEmpty()) return;
    bool changed = false;
    for (const Channel& channel : channels) {
      if (channel.type() == QLatin1String("live") || channel.type() == QLatin1String("radio")) continue;
      const QString url = channel.streamUrl().trimmed();
      if (isSyncableUrl(url)) {
        _queue.put(SyncOp::histDelete(url));
        QStringList aliases;
        for (const QString& a : _histAliases.value(url)) aliases << a;
        if (_host && _host->foreignsOf) {
          try {
            aliases << _host->foreignsOf(url);
          } catch (...) {
          }
        }
        // Each alias gets a delete of its own, and its local time is dropped too, so a time left
        // behind cannot influence how a later pull treats that row.
        for (const QString& alias : aliases) {
          if (alias == url) continue;
          _queue.put(SyncOp::histDelete(alias));
          _histTs.remove(alias);
        }
        _records.remove(channel.id());
        _histTs.remove(url);
        changed = true;
      }
      // Runs even if the channel's own URL cannot be synced, because rows filed under its key may
      // have URLs that can.
      if (deleteWireHandles(channel, scope)) changed = true;
    }
    if (changed) localChanged();
  } catch (...) {
  }
}

// The result says whether a delete was queued, not whether the map changed: URLs that cannot be
// synced lose their time and their entry without an operation.
bool CloudSyncService::deleteWireHandles(const Channel& channel, const QString& scope) {
  const auto key = wireKeyOf(channel);
  if (!key) return false;
  const QStringList urls = _wire.urlsFor(scope, *key);
  if (urls.isEmpty()) return false;
  bool changed = false;
  for (const QString& url : urls) {
    _histTs.remove(url);
    if (isSyncableUrl(url)) {
      _queue.put(SyncOp::histDelete(url));
      changed = true;
    }
  }
  _wire.removeKey(scope, *key);
  markWireDirty();
  return changed;
}

void CloudSyncService::onContinueCleared() {
  try {
    if (!_active) return;
    // Clearing queues no delete per row. It sets a time limit, and applyFull works out from the
    // full reply which server rows fall under it; that is why a full pull is requested below.
    setHistCutoff(stamp());
    for (const QString& url : _wire.allUrls()) _histTs.remove(url);
    if (!_wire.isEmpty()) {
      _wire.clear();
      markWireDirty();
    }
    _fullPending = true;
    localChanged();
  } catch (...) {
  }
}

// ---- debounce and persistence ---------------------------------------------------------------

void CloudSyncService::localChanged() {
  // A sync paused because the data was too large stays paused, since one more change does not make
  // it smaller.
  if (_paused && _lastError != CloudSyncErrorKind::tooLarge) {
    // The user's own change revives a paused sync.
    _paused = false;
    _backoff.reset();
  }
  publish();
  schedulePersist();
  if (_foreground) {
    _debounceSlowStage = false;
    // Each change restarts the timer, so a burst leads to one push after it ends. In the
    // background there is no waiting, as the process may not live long enough for the timer.
    _debounceTimer.start(kDebounceMs);
  } else {
    want();
  }
}

// The timer has two stages. If the slow period is still on when the debounce ends, it is started
// again for the rest of that period plus one debounce, and the second firing asks for the pass
// without checking again.
void CloudSyncService::onDebounceFired() {
  if (_debounceSlowStage) {
    _debounceSlowStage = false;
    if (!_retryTimer.isActive()) want();
    return;
  }
  if (_retryTimer.isActive()) return;  // the retry pushes
  const qint64 n = now();
  if (slowWait(n)) {
    _debounceSlowStage = true;
    _debounceTimer.start(int(*_slowUntil - n + kDebounceMs));
    return;
  }
  want();
}

bool CloudSyncService::playingHere(const QString& url) const {
  const qint64 n = now();
  for (const auto& entry : _records) {
    const Rec& r = entry.second;
    // A title counts as playing while it has an unsent position or was reported within the last
    // 120 s, so a short pause does not expose it to the cutoff deletes.
    if (r.url == url && (r.dirty || n - r.touched < 120'000)) return true;
  }
  return false;
}

void CloudSyncService::markWireDirty() {
  _wireDirty = true;
  schedulePersist();
}

void CloudSyncService::schedulePersist() {
  if (!_foreground) {
    persistNow();
    return;
  }
  // A running timer is not restarted, so steady changes cannot keep postponing the write.
  if (!_persistTimer.isActive()) _persistTimer.start(kPersistMs);
}

void CloudSyncService::persistNow() {
  _persistTimer.stop();
  if (!_store || !_active) return;
  try {
    // An empty queue is stored as no value, so a restart finds nothing to resend.
    _store->setQueueJson(_queue.isEmpty() ? std::nullopt : std::optional<QString>(_queue.encode()));
    _store->setHistTs(_histTs);
    if (_wireDirty) {
      _wireDirty = false;
      _store->setCwWireJson(_wire.encode());
    }
  } catch (...) {
  }
}

void CloudSyncService::flushNow() {
  try {
    if (!_active) return;
    // Positions still held in the records are queued first; otherwise they would be missing from
    // what is stored. Nothing is sent to the server here.
    convertDirty(nullptr);
    persistNow();
  } catch (...) {
  }
}

// ---- push -----------------------------------------------------------------------------------

Task<bool> CloudSyncService::flush(int epoch, QString gid, QString mac) {
  // The rounds are limited, so true can also mean that operations remain for a later pass.
  for (int round = 0; round < kMaxFlushRounds && !_queue.isEmpty(); ++round) {
    const QList<SyncOp> snapshot = _oneOpMode ? _queue.takeSnapshotOps(1) : _queue.takeSnapshotOps();
    if (snapshot.isEmpty()) break;
    const qint64 started = platform::Clock::monotonicMs();
    std::optional<qint64> serverTime;
    std::optional<CloudSyncApiException> failure;
    try {
      auto push = pushNegotiated(mac, gid, SyncQueue::batchFor(snapshot));
      serverTime = co_await push;
    } catch (const CloudSyncApiException& e) {
      failure = e;
    }
    // After the wait the queue may belong to a new session, so the snapshot is neither
    // acknowledged nor counted as failed.
    if (_epoch != epoch) {
      _oneOpMode = false;
      co_return false;
    }
    if (serverTime) {
      noteLatency(platform::Clock::monotonicMs() - started);
      // Operations leave the queue only after the server took them; those added during the push
      // were not in the snapshot and go out in a later round.
      _queue.ack(snapshot);
      noteServerTime(*serverTime);
      _backoff.reset();
      schedulePersist();
      publish();
      continue;
    }
    if (!failure->dropsOperation()) {
      // The mode lasts only for the push it started in: the next pass sends whole batches.
      _oneOpMode = false;
      fail(*failure);
      co_return false;
    }
    if (snapshot.size() == 1) {
      platform::logLine("CloudSync", QStringLiteral("the backend refused one change; it is dropped"),
                        platform::LogLevel::Warning);
      _queue.ack(snapshot);
      schedulePersist();
      publish();
    } else {
      // Nothing is acknowledged, so the same operations come again singly. If one of three is
      // refused, round one sends three, and rounds two to four send one each and drop only the bad
      // one.
      _oneOpMode = true;
    }
  }
  _oneOpMode = false;
  co_return true;
}

}  // namespace ombrix
