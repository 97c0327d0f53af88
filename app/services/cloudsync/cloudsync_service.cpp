// CloudSyncService: construction, attaching, the store, taking on a group, activation, the
// phase and the published status.
#include "services/cloudsync/cloudsync_service.h"
#include "services/cloudsync/cloudsync_pull_apply.h"
#include "services/crash/crash_reporter.h"

#include "platform/clock.h"
#include "platform/log.h"
#include "services/backend/backend_gate.h"

namespace ombrix {

using platform::Task;

size_t qHash(const CloudSyncStatus& s, size_t seed) noexcept {
  // Absent optionals hash as -1, which keeps "no error" apart from the error with value 0.
  return qHashMulti(seed, int(s.phase), s.lastSyncMs.value_or(-1), s.deviceCount,
                    s.lastError ? int(*s.lastError) : -1, s.pendingOps);
}

// The sink handed to storage and the favourites: forwards to the engine while it lives.
class CloudSyncService::Forwarder final : public SyncSink {
public:
  explicit Forwarder(CloudSyncService* service) : _service(service) {}
  void onFavorite(const Channel& item, bool added) override {
    if (_service) _service->onFavorite(item, added);
  }
  void onWatch(const Channel& item) override {
    if (_service) _service->onWatch(item);
  }
  void onPosition(const QString& itemId, qint64 positionMs, bool force) override {
    if (_service) _service->onPosition(itemId, positionMs, force);
  }
  void onDuration(const QString& itemId, qint64 durationMs) override {
    if (_service) _service->onDuration(itemId, durationMs);
  }
  void onContinueRehomed(const Channel& from, const Channel& to, const QString& scope) override {
    if (_service) _service->onContinueRehomed(from, to, scope);
  }
  void onContinueRemoved(const QList<Channel>& items, const QString& scope) override {
    if (_service) _service->onContinueRemoved(items, scope);
  }
  void onContinueCleared() override {
    if (_service) _service->onContinueCleared();
  }

private:
  // Becomes null when the service is destroyed, so a sink still held by storage or the favourites
  // then does nothing.
  QPointer<CloudSyncService> _service;
};

// Dependencies left empty get defaults: the HTTP transport, CloudSyncPullApply and the system
// random source. The later initialisers read _deps because the parameter has been moved from, so
// _deps must be declared before those members.
CloudSyncService::CloudSyncService(CloudSyncDeps deps, QObject* parent)
    : QObject(parent),
      _deps(std::move(deps)),
      _backoff(_deps.random),
      _slowBackoff(_deps.random),
      _random(_deps.random ? _deps.random : systemRandomSource()),
      _debounceTimer([this] { onDebounceFired(); }),
      _positionTicker([this] { onPosTick(); }),
      _pacedTimer([this] { onPacedTick(); }),
      _retryTimer([this] { onRetryFired(); }),
      _startTimer([this] { onStartFired(); }),
      _persistTimer([this] { persistNow(); }),
      _soonTimer([this] { onSoonFired(); }) {
  auto transport = _deps.transport ? _deps.transport : std::make_shared<HttpCloudSyncTransport>();
  _api = std::make_unique<CloudSyncApi>(std::move(transport), _deps.gate, _deps.parser);
  _applyPort = _deps.applyPort ? _deps.applyPort : std::make_shared<CloudSyncPullApply>();
}

CloudSyncService::~CloudSyncService() {
  // The tracker's callback is tied to this object, so it is taken off before the object goes.
  if (_tracker) _tracker->removeObserver(_trackerObserver);
}

namespace {

// The crash reporter's custom keys and the "sync_paused" event.
class ReporterCrashNotes final : public CloudSyncCrashNotes {
public:
  void setFlag(const QString& key, bool value) override { CrashReporter::instance().setKey(key, value); }
  void event(const QString& name, const QString& number, double value) override {
    CrashReporter::instance().nonFatal(name, {{number, value}});
  }
};

CloudSyncDeps processDeps() {
  CloudSyncDeps deps;
  deps.crashNotes = std::make_shared<ReporterCrashNotes>();
  return deps;
}

}  // namespace

CloudSyncService& CloudSyncService::instance() {
  // Lives until the process ends: passes and timers may still be in flight at exit.
  static CloudSyncService* service = new CloudSyncService(processDeps());
  return *service;
}

QString CloudSyncService::devicePlatform() {
  // The backend knows phones, TVs, Apple devices and Windows, and takes a pairing without a
  // platform: a Linux PC sends none rather than pass for another system.
#if defined(Q_OS_WIN)
  return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#else
  return {};
#endif
}

qint64 CloudSyncService::now() const { return platform::Clock::nowMs(); }

// Local time corrected by the stored offset. Before activate loads that offset, the result must
// not be relied on for comparisons with stored stamps.
qint64 CloudSyncService::stamp() const { return now() + _clockOffsetMs; }

std::shared_ptr<SyncSink> CloudSyncService::sink() {
  // Created on first use and then shared, so repeated attaching hands out the same sink.
  if (!_sink) _sink = std::make_shared<Forwarder>(this);
  return _sink;
}

void CloudSyncService::setLifecycle(platform::LifecycleTracker* tracker) {
  // The old tracker is left first, as its observer number means nothing to the new one.
  if (_tracker) _tracker->removeObserver(_trackerObserver);
  _tracker = tracker;
  _trackerObserver = 0;
  if (!tracker) return;
  QPointer<CloudSyncService> self(this);
  _trackerObserver = tracker->addObserver([self](platform::AppLifecycleState state) {
    if (self) self->onLifecycleRaw(state);
  });
}

void CloudSyncService::onLifecycleRaw(platform::AppLifecycleState state) {
  // A store that could not be loaded is tried again when the application comes back.
  if (state == platform::AppLifecycleState::Resumed && _attached && !_storeReady) {
    if (CloudSyncStore* store = loadStore()) onStoreReady(store);
  }
  // If the load above has just activated the service, activate has already set _foreground, and
  // the same Resumed ends at the early return in onLifecycle.
  if (_observing) onLifecycle(state);
}

void CloudSyncService::didChangeAppLifecycleState(platform::AppLifecycleState state) { onLifecycleRaw(state); }

// ---- attach and store -----------------------------------------------------------------------

void CloudSyncService::attachAfterInit(CloudSyncHost host) {
  try {
    _host = std::move(host);
    _api->setAppVersion(_host->appVersion.isEmpty() ? QStringLiteral(OMBRIX_APP_VERSION) : _host->appVersion);
    // A repeated attach replaces the host but keeps the first time, from which armStart measures
    // the delay.
    if (!_attached) {
      _attached = true;
      _attachedAt = now();
    }
    if (!_storeReady) {
      if (CloudSyncStore* store = loadStore()) onStoreReady(store);
      // Activation inside onStoreReady calls onAttached itself; going on would call it twice. The
      // call further down serves a host attached when sync is already active.
      return;
    }
    if (_active && _host->onAttached) _host->onAttached(sink());
  } catch (...) {
    platform::logLine("CloudSync", QStringLiteral("attach failed"), platform::LogLevel::Warning);
  }
}

CloudSyncStore* CloudSyncService::loadStore() {
  if (_store) return _store.get();
  try {
    std::function<platform::Preferences&()> prefs = _deps.preferences;
    if (!prefs) prefs = []() -> platform::Preferences& { return platform::Preferences::instance(); };
    // Fails here, not at the first write, when the store cannot be had.
    (void)prefs().contains(QString::fromLatin1(cloudsync_keys::kGroupId));
    _store = std::make_unique<CloudSyncStore>(std::move(prefs));
  } catch (...) {
    // Tried again on the next attach or resume.
    platform::logLine("CloudSync", QStringLiteral("preferences not available; sync waits"),
                      platform::LogLevel::Warning);
    return nullptr;
  }
  return _store.get();
}

Task<void> CloudSyncService::ensureReady() {
  // Creates the store without running onStoreReady, so nothing is activated here. That is why
  // other methods check _storeReady as well as _store.
  loadStore();
  co_return;
}

bool CloudSyncService::isPaired() const { return _store && _store->groupId().has_value(); }

void CloudSyncService::adoptGroupFromAuth(const std::optional<QString>& groupId) {
  try {
    if (!groupId) return;
    const QString id = groupId->trimmed();
    if (id.isEmpty()) return;
    if (!_store || !_storeReady) {
      // Kept until onStoreReady; a later call before then replaces it.
      _pendingGid = id;
      return;
    }
    adopt(_store.get(), id);
  } catch (...) {
  }
}

void CloudSyncService::onStoreReady(CloudSyncStore* store) {
  if (_storeReady) return;
  _storeReady = true;
  // The waiting group is used up here in any case. It is adopted when the store has no group, and
  // otherwise the stored group wins.
  const std::optional<QString> pending = std::exchange(_pendingGid, std::nullopt);
  if (!store->groupId() && pending) {
    adopt(store, *pending);
    return;
  }
  if (!store->groupId()) {
    setPhase(CloudSyncPhase::unpaired);
    return;
  }
  _queue.clear();
  const SyncQueue stored = SyncQueue::decode(store->queueJson());
  // Replaying through put numbers the operations from this queue's own counter, which clear leaves
  // running, so they cannot share a number with an earlier snapshot.
  for (const SyncOp& op : stored.ops()) _queue.put(op);
  activate();
}

void CloudSyncService::adopt(CloudSyncStore* store, const QString& groupId) {
  if (store->groupId()) return;  // a device call never replaces a group
  // A group recorded as rejected is not taken on again, even if the device call keeps returning
  // it.
  if (store->rejectedGid() == groupId) return;
  store->setGroupId(groupId);
  store->setAdoptedPending(true);
  // A new group starts from nothing: no since value, no seeding done this session, and a full pull
  // owed.
  store->setSince(std::nullopt);
  _seededThisSession = false;
  _fullPending = true;
  platform::logLine("CloudSync", QStringLiteral("group taken on from the device call"));
  activate();
  // When the start timer has already fired, activate does not arm it again, so the paced timer and
  // the first pull are set going here.
  if (_started) {
    ensurePullTimer();
    requestPull(true);
  }
}

void CloudSyncService::activate() {
  // Makes repeated calls harmless: the stored state below is loaded once per activation and does
  // not overwrite what a running service holds.
  if (!_store || !_store->groupId() || _active) return;
  _active = true;
  // Limits a saved offset to kMaxClockOffsetMs either way. It must be set before the cutoff check
  // below, which compares against stamp().
  _clockOffsetMs = std::clamp(_store->clockOffsetMs(), -kMaxClockOffsetMs, kMaxClockOffsetMs);
  _histTs = _store->histTs();
  _wire = CwWireMap::decode(_store->cwWireJson());
  _wireDirty = false;
  _histCutoff = _store->histCutoffMs();
  // A cutoff seven days old or more, 604,800,000 ms, is removed from memory and from the store.
  if (_histCutoff && stamp() - *_histCutoff >= 7LL * 24 * 3600 * 1000) setHistCutoff(std::nullopt);
  loadCarrier(_store.get());
  _foreground = true;
  hookObserver();
  if (_host && _host->onAttached) {
    try {
      _host->onAttached(sink());
    } catch (...) {
    }
  }
  setPhase(CloudSyncPhase::idle);
  if (!_started) armStart();
}

void CloudSyncService::setHistCutoff(std::optional<qint64> ms) {
  _histCutoff = ms;
  if (_store) _store->setHistCutoffMs(ms);
}

void CloudSyncService::hookObserver() { _observing = true; }
void CloudSyncService::unhookObserver() { _observing = false; }

// ---- phase and status -----------------------------------------------------------------------

void CloudSyncService::setPhase(CloudSyncPhase phase) {
  _phase = phase;
  // The pause event reads _lastError, so callers must set the error before switching to the paused
  // phase.
  noteCrashContext(phase);
  publish();
}

void CloudSyncService::noteCrashContext(CloudSyncPhase phase) {
  const auto notes = _deps.crashNotes;
  if (!notes) return;
  try {
    // Both unpaired and notPaired count as not paired for the crash key.
    notes->setFlag(QStringLiteral("cloudsync_paired"),
                   phase != CloudSyncPhase::unpaired && phase != CloudSyncPhase::notPaired);
    notes->setFlag(QStringLiteral("sync_paused"), phase == CloudSyncPhase::paused);
    if (phase == CloudSyncPhase::paused)
      notes->event(QStringLiteral("sync_paused"), QStringLiteral("err"), _lastError ? double(int(*_lastError)) : -1.0);
  } catch (...) {
  }
}

void CloudSyncService::publish() {
  const CloudSyncStatus next{_phase, _lastSyncAt, _deviceCount, _lastError, _queue.size()};
  // The signal goes out on a real change. The queue size is part of the status, so a new pending
  // operation counts as one.
  if (next == _status) return;
  _status = next;
  emit statusChanged();
}

Task<std::optional<QString>> CloudSyncService::macOrNone() {
  if (!_host || !_host->mac) co_return std::nullopt;
  try {
    auto task = _host->mac();
    // Trimmed and put in upper case, so " aa:bb " becomes "AA:BB". A missing host callback, an
    // empty answer and an exception all end as no value.
    const QString mac = (co_await task).trimmed().toUpper();
    if (mac.isEmpty()) co_return std::nullopt;
    co_return mac;
  } catch (...) {
    co_return std::nullopt;
  }
}

}  // namespace ombrix
