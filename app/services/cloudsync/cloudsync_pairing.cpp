// CloudSyncService: showing and claiming pairing codes, the merge question, the group's
// device list, unlink, rename, leaving, the privacy acknowledgement and the manual sync.
// Every backend call runs as a task of the sync worker.
#include "utils/bidi_isolates.h"
#include "platform/log.h"
#include "services/cloudsync/cloudsync_service.h"

namespace ombrix {

using platform::Task;

namespace {

// Upper case, letters A-Z and digits only.
QString alnumOf(const QString& text) {
  // Separators fall out, so "aa:bb-0c" and "AABB0C" compare equal; leaveTask relies on this.
  QString out;
  for (QChar c : text.toUpper())
    if ((c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9')) out += c;
  return out;
}

}  // namespace

QString CloudSyncService::deviceName(const QString& mac) const {
  const QString id = alnumOf(mac);
  // Only the last four characters go into the name: "AA:BB:CC:DD:EE:FF" gives "EEFF". A missing or
  // throwing host callback yields an empty name and does not stop the pairing.
  const QString shortId = id.size() <= 4 ? id : id.right(4);
  if (!_host || !_host->defaultDeviceName) return {};
  try {
    // A localised text goes on the wire as data: no direction marks.
    return bidi::withoutIsolates(_host->defaultDeviceName(shortId)).trimmed();
  } catch (...) {
    return {};
  }
}

QList<qint64> CloudSyncService::recentStarts() const {
  QList<qint64> out;
  if (!_store) return out;
  // A sliding window of 3,600,000 ms; a start exactly one hour old no longer counts.
  const qint64 from = now() - 3'600'000;
  for (qint64 t : _store->pairStarts())
    if (t > from) out << t;
  return out;
}

int CloudSyncService::pairStartsLastHour() const { return int(recentStarts().size()); }

std::optional<qint64> CloudSyncService::codeExpiresAt() const {
  // An expired code is reported as none but not cleared here.
  if (_pairCode && _pairCodeExpiresAt && *_pairCodeExpiresAt > now()) return _pairCodeExpiresAt;
  return std::nullopt;
}

void CloudSyncService::forgetPairingCode() {
  _pairCode.reset();
  _pairCodeExpiresAt.reset();
}

void CloudSyncService::setDeviceCount(int n) {
  // A growing count is taken as the code having been used. The first count loaded does not trigger
  // this: 0 to 2 keeps the code, 1 to 2 forgets it, 2 to 1 keeps it.
  if (_deviceCount >= 1 && n > _deviceCount) forgetPairingCode();
  _deviceCount = n;
  publish();
}

Task<PairStartResult> CloudSyncService::startPairing() {
  auto ready = requireStore();
  co_await ready;
  if (codeExpiresAt()) {
    PairStartResult code = *_pairCode;  // a copy: the member must stay for the next caller
    co_return code;
  }
  auto task = enqueueTask<PairStartResult>([this] { return startPairingTask(); });
  co_return co_await task;
}

Task<PairStartResult> CloudSyncService::startPairingTask() {
  // Checked again inside the task, because two callers can both pass the check in startPairing
  // before either runs. The second then gets the first one's code and uses up no further start.
  if (codeExpiresAt()) {
    PairStartResult code = *_pairCode;
    co_return code;
  }
  QList<qint64> recent = recentStarts();
  // The hourly limit is enforced before the backend is asked.
  if (recent.size() >= kMaxPairStartsPerHour) throw CloudSyncApiException(CloudSyncErrorKind::rateLimited);
  auto macTask = macOrNone();
  const std::optional<QString> mac = co_await macTask;
  if (!_host || !mac) throw CloudSyncApiException(CloudSyncErrorKind::badRequest);
  auto call = _api->pairStart(deviceName(*mac), *mac, devicePlatform());
  const PairStartResult r = co_await call;
  // Recorded only after the call succeeded, so failed attempts do not count. The list was already
  // pruned to the last hour, which keeps the stored one short.
  recent << now();
  _store->setPairStarts(recent);
  _pairCode = r;
  _pairCodeExpiresAt = now() + qint64(r.expiresInSec) * 1000;
  // A device already in a group only shows the code; its group and sync state stay untouched.
  if (!_store->groupId()) {
    // This device starts a new group: paired at once, and its data seeds the group.
    ++_epoch;
    _store->setGroupId(r.groupId);
    _store->setRejectedGid(std::nullopt);
    _store->setSeedPending(true);
    _seededThisSession = false;
    platform::logLine("CloudSync", QStringLiteral("new sync group created"));
    activate();
    want();
  }
  co_return r;
}

Task<bool> CloudSyncService::needsMergeQuestion() {
  auto ready = ensureReady();
  co_await ready;
  // A paired device gets the question whatever local data it has.
  if (_store && _store->groupId()) co_return true;
  auto local = localHasSyncData();
  co_return co_await local;
}

Task<bool> CloudSyncService::localHasSyncData() {
  if (!_host) co_return false;
  try {
    // Favourites are looked at first because they need no wait; the history snapshot is fetched
    // only when there are none.
    if (_host->favorites && !_host->favorites().isEmpty()) co_return true;
    if (!_host->historySnapshot) co_return false;
    auto snapshot = _host->historySnapshot();
    const QList<LocalHistory> rows = co_await snapshot;
    co_return !rows.isEmpty();
  } catch (...) {
    // A failure counts as no data, so claimTask on an unpaired device then does not seed.
    co_return false;
  }
}

Task<PairClaimResult> CloudSyncService::claimCode(QString code, std::optional<MergeChoice> choice) {
  auto ready = requireStore();
  co_await ready;
  auto task = enqueueTask<PairClaimResult>([this, code, choice] { return claimTask(code, choice); });
  co_return co_await task;
}

Task<PairClaimResult> CloudSyncService::claimTask(QString code, std::optional<MergeChoice> choice) {
  auto macTask = macOrNone();
  const std::optional<QString> mac = co_await macTask;
  if (!_host || !mac) throw CloudSyncApiException(CloudSyncErrorKind::badRequest);
  const bool paired = _store->groupId().has_value();
  auto localTask = localHasSyncData();
  const bool local = co_await localTask;
  std::optional<MergeChoice> effective;
  // Without a group and without local data there is nothing to decide, and the choice passed in is
  // ignored. Otherwise a missing choice means merge.
  if (paired || local) effective = choice.value_or(MergeChoice::merge);
  // The backend is asked to merge only when this device already has a group. An unpaired device
  // merges by seeding its own data further down.
  const bool mergeFlag = paired && effective == MergeChoice::merge;
  auto call = _api->pairClaim(code, deviceName(*mac), *mac, mergeFlag, devicePlatform());
  // Nothing of the old group is touched until this call succeeds; if it throws, the device stays
  // as it was.
  const PairClaimResult r = co_await call;

  ++_epoch;
  forgetPairingCode();
  cancelWorkTimers();
  const bool sharedOnly = effective == MergeChoice::sharedOnly;
  // With sharedOnly, pending local changes must not reach the new group, so the queue goes here
  // and its stored copy below. With merge the queue is kept.
  if (sharedOnly) {
    _queue.clear();
    _records.clear();
  }
  _histTs.clear();
  _favAliases.clear();
  _foreignFavs.clear();
  _histAliases.clear();
  _paused = false;
  _oneOpMode = false;
  _backoff.reset();
  _lastError.reset();
  _store->setGroupId(r.groupId);
  _store->setRejectedGid(std::nullopt);
  // The old pull position belongs to the previous group; clearing it goes with the full pull
  // requested through _fullPending.
  _store->setSince(std::nullopt);
  _store->setAdoptedPending(false);
  // Unpaired with local data and merge gives true; an already paired device gives false, since the
  // merge flag covered it.
  _store->setSeedPending(!paired && local && effective == MergeChoice::merge);
  if (sharedOnly) _store->setQueueJson(std::nullopt);
  _store->setHistTs({});
  _store->setCwWireJson(std::nullopt);
  _store->setHistCutoffMs(std::nullopt);
  _wire.clear();
  _wireDirty = false;
  _histCutoff.reset();
  _seededThisSession = false;
  _fullPending = true;
  _started = true;
  _active = false;
  platform::logLine("CloudSync", QStringLiteral("joined a sync group"));
  activate();
  ensurePullTimer();
  want(true);
  co_return r;
}

Task<QList<SyncDevice>> CloudSyncService::loadDevices() {
  auto task = enqueueTask<QList<SyncDevice>>([this] { return loadDevicesTask(); });
  co_return co_await task;
}

Task<QList<SyncDevice>> CloudSyncService::loadDevicesTask() {
  auto credTask = creds();
  const auto [gid, mac] = co_await credTask;
  QList<SyncDevice> list;
  try {
    auto call = _api->devicesList(gid, mac);
    list = co_await call;
  } catch (const CloudSyncApiException& e) {
    guard401(e);
    throw;
  }
  // Stored before setDeviceCount, which publishes; the other order would announce the new count
  // with the old list.
  _devices = list;
  setDeviceCount(int(list.size()));
  co_return list;
}

Task<std::optional<QList<SyncDevice>>> CloudSyncService::pollDevicesIfIdle() {
  // Returns none while inactive or busy, so a poll does not pile up behind other tasks.
  if (!_active || _draining || !_tasks.empty()) co_return std::nullopt;
  auto task = loadDevices();
  co_return co_await task;
}

Task<void> CloudSyncService::unlinkDevice(QString id) {
  auto task = enqueueTask<void>([this, id] { return unlinkTask(id); });
  co_await task;
}

Task<void> CloudSyncService::unlinkTask(QString id) {
  auto credTask = creds();
  const auto [gid, mac] = co_await credTask;
  try {
    auto call = _api->devicesUnlink(gid, mac, id);
    co_await call;
  } catch (const CloudSyncApiException& e) {
    // A device the backend no longer finds is already unlinked, so this counts as success and the
    // list is still refreshed.
    if (e.kind() != CloudSyncErrorKind::notFound) {
      guard401(e);
      throw;
    }
  }
  std::optional<QList<SyncDevice>> list;
  try {
    auto call = _api->devicesList(gid, mac);
    list = co_await call;
  } catch (const CloudSyncApiException& e) {
    // The unlink itself is done by now, so a failed refresh is not thrown to the caller; the
    // previous list and count stay.
    guard401(e);
  }
  if (!list) co_return;
  _devices = *list;
  setDeviceCount(int(list->size()));
}

Task<void> CloudSyncService::renameDevice(QString id, QString name) {
  auto task = enqueueTask<void>([this, id, name] { return renameTask(id, name); });
  co_await task;
}

Task<void> CloudSyncService::renameTask(QString id, QString name) {
  auto credTask = creds();
  const auto [gid, mac] = co_await credTask;
  try {
    auto call = _api->devicesRename(name, gid, mac, id);
    co_await call;
  } catch (const CloudSyncApiException& e) {
    // An unknown device ends the rename quietly; other failures reach the caller.
    if (e.kind() != CloudSyncErrorKind::notFound) {
      guard401(e);
      throw;
    }
  }
}

Task<void> CloudSyncService::leaveGroup() {
  auto task = enqueueTask<void>([this] { return leaveTask(); });
  co_await task;
}

Task<void> CloudSyncService::leaveTask() {
  auto credTask = creds();
  const auto [gid, mac] = co_await credTask;
  try {
    auto listCall = _api->devicesList(gid, mac);
    const QList<SyncDevice> list = co_await listCall;
    const QString me = alnumOf(mac);
    std::optional<QString> mine;
    for (const SyncDevice& d : list)
      if (alnumOf(d.mac) == me) mine = d.id;
    // If the backend does not list this device there is nothing to unlink, and only the local
    // unpairing remains.
    if (mine) {
      try {
        auto unlink = _api->devicesUnlink(gid, mac, *mine);
        co_await unlink;
      } catch (const CloudSyncApiException& e) {
        if (e.kind() != CloudSyncErrorKind::notFound) throw;
      }
    }
  } catch (const CloudSyncApiException& e) {
    // The backend no longer counting us in makes leaving only easier.
    if (e.kind() != CloudSyncErrorKind::unauthorized) throw;
  }
  // Reached after a successful unlink, or when the backend no longer knows the device. Other API
  // errors, such as a failed listing, leave earlier and keep it paired.
  unpair(std::nullopt);
}

Task<void> CloudSyncService::ackPrivacy() {
  auto ready = requireStore();
  CloudSyncStore* store = co_await ready;
  store->setPrivacyAck();
}

bool CloudSyncService::privacyAcked() const { return _store && _store->privacyAck(); }

Task<void> CloudSyncService::syncNow() {
  // An inactive service ends at once without an error.
  if (!_active) co_return;
  reprobeIfDue(true);
  auto pass = want(true, false, true);
  // Waits for the requested pass, so the caller resumes when that task completes.
  co_await pass;
}

}  // namespace ombrix
