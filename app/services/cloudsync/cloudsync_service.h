#pragma once
// The one engine of cloud sync. It takes on the sync group that the device call delivers or
// that pairing creates, hears every local favourite and watch-history change (it is the
// SyncSink while paired), keeps them in a persistent coalescing queue, and pushes and pulls
// through the backend's sync functions in a single worker: one call at a time, one-shot
// tasks before passes, paced pulls, back-off, the identity-carrier negotiation and the
// server clock. A counter (the epoch) raised whenever the group changes lets every step
// drop results meant for an old group.
//
// UI thread only. Logs name kinds and counts, never a URL, a group id or a key.
#include <QHash>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

#include "platform/async.h"
#include "platform/preferences.h"
#include "platform/timer.h"
#include "platform/async_event.h"
#include "services/cloudsync/cloudsync_api.h"
#include "services/cloudsync/cloudsync_backoff.h"
#include "services/cloudsync/cloudsync_host.h"
#include "services/cloudsync/cloudsync_models.h"
#include "services/cloudsync/cloudsync_queue.h"
#include "services/cloudsync/cloudsync_store.h"
#include "services/cloudsync/sync_sink.h"
#include "services/cw/cw_wire_store.h"
#include "platform/lifecycle.h"

namespace ombrix {

class CloudSyncService;

enum class CloudSyncPhase { unpaired, idle, syncing, offline, paused, notPaired };

struct CloudSyncStatus {
  CloudSyncPhase phase = CloudSyncPhase::unpaired;
  std::optional<qint64> lastSyncMs;
  int deviceCount = 0;
  std::optional<CloudSyncErrorKind> lastError;
  int pendingOps = 0;
  bool operator==(const CloudSyncStatus&) const = default;
};

size_t qHash(const CloudSyncStatus& s, size_t seed = 0) noexcept;

enum class SyncReason { resume, home, library, continueWatching, playlistChanged };

enum class MergeChoice { merge, sharedOnly };

// The steps of a pass that belong to pulling and seeding: seeding a new group (first step
// of a pass) and applying a pulled state. The engine owns the pull call, its cursor and its
// pacing; these steps decide what the pulled rows do to this device.
class CloudSyncApplyPort {
public:
  virtual ~CloudSyncApplyPort() = default;
  // True when the seed was pushed. Backend failures go to CloudSyncService::failPass.
  virtual platform::Task<bool> seedPhase1(CloudSyncService& service, int epoch, QString gid, QString mac) = 0;
  // True when local favourites or history changed. A CloudSyncApiException thrown here
  // fails the pull (a full pull is then owed).
  virtual platform::Task<bool> applyIncremental(CloudSyncService& service, PullResult result, int epoch) = 0;
  virtual platform::Task<bool> applyFull(CloudSyncService& service, PullResult result, int epoch) = 0;
};

// What the engine is built from; everything has a production default.
struct CloudSyncDeps {
  std::shared_ptr<CloudSyncTransport> transport;                       // HttpCloudSyncTransport
  BackendGate* gate = nullptr;                                         // BackendGate::instance()
  CloudSyncApi::PullParser parser;                                     // defaultPullParser
  // The preferences store, looked up at each access; none: Preferences::instance().
  std::function<platform::Preferences&()> preferences;
  std::function<double()> random;                                      // system source
  std::shared_ptr<CloudSyncApplyPort> applyPort;                       // CloudSyncPullApply
  std::shared_ptr<CloudSyncCrashNotes> crashNotes;                     // none: no notes
};

class CloudSyncService : public QObject {
  Q_OBJECT

public:
  // Pacing and limits.
  static constexpr int kStartDelayMs = 12'000;
  static constexpr int kSettledMaxDelayMs = 4'000;
  static constexpr int kStartJitterMs = 6'000;
  static constexpr int kPacedMs = 300'000;
  static constexpr int kPullGuardMs = 20'000;
  static constexpr int kQuietMs = 20'000;
  static constexpr int kFullTickGuardMs = 450'000;
  static constexpr int kIncTickGuardMs = 120'000;
  static constexpr int kStaleFullMs = 300'000;
  static constexpr int kPausedRetryMs = 300'000;
  static constexpr int kSoonMs = 5'000;
  static constexpr int kDebounceMs = 3'000;
  static constexpr int kPositionTickMs = 60'000;
  static constexpr int kPersistMs = 400;
  static constexpr int kPauseAfterFailures = 8;
  static constexpr qint64 kRateLimitFloorMs = 60'000;
  static constexpr qint64 kMaxSlowAheadMs = 1'200'000;
  static constexpr qint64 kMaxClockOffsetMs = 86'400'000;
  static constexpr qint64 kSlowReplyMs = 8'000;
  static constexpr int kMaxRecords = 50;
  static constexpr int kMaxSentTokens = 64;
  static constexpr int kMaxPairStartsPerHour = 6;
  static constexpr int kMaxFlushRounds = 2000;

  explicit CloudSyncService(CloudSyncDeps deps = {}, QObject* parent = nullptr);
  ~CloudSyncService() override;

  // The process-wide engine, created on first use and kept until the process ends.
  static CloudSyncService& instance();

  // The platform value the backend is told for this device.
  static QString devicePlatform();

  // ---- attach, group, status (application core) ---------------------------------------
  void setLifecycle(platform::LifecycleTracker* tracker);
  void attachAfterInit(CloudSyncHost host);
  platform::Task<void> ensureReady();
  bool isPaired() const;
  void adoptGroupFromAuth(const std::optional<QString>& groupId);
  const CloudSyncStatus& status() const { return _status; }

  // ---- triggers ----------------------------------------------------------------------
  void onStartupSettled();
  platform::Task<void> syncIfStale(SyncReason reason, bool full = false);
  void syncSoon();
  void didChangeAppLifecycleState(platform::AppLifecycleState state);
  // Persists the queue, history times and wire map now (quit).
  void flushNow();

  // ---- pairing and devices (screens) -------------------------------------------------
  platform::Task<PairStartResult> startPairing();
  std::optional<qint64> codeExpiresAt() const;
  void forgetPairingCode();
  int pairStartsLastHour() const;
  platform::Task<bool> needsMergeQuestion();
  platform::Task<bool> localHasSyncData();
  platform::Task<PairClaimResult> claimCode(QString code, std::optional<MergeChoice> choice);
  platform::Task<QList<SyncDevice>> loadDevices();
  platform::Task<std::optional<QList<SyncDevice>>> pollDevicesIfIdle();
  platform::Task<void> unlinkDevice(QString id);
  platform::Task<void> renameDevice(QString id, QString name);
  platform::Task<void> leaveGroup();
  platform::Task<void> ackPrivacy();
  bool privacyAcked() const;
  platform::Task<void> syncNow();
  const QList<SyncDevice>& devices() const { return _devices; }

  // ---- the sink (local changes) ------------------------------------------------------
  // A sink forwarding to this engine while it lives.
  std::shared_ptr<SyncSink> sink();
  void onFavorite(const Channel& channel, bool added);
  void onWatch(const Channel& channel);
  void onPosition(const QString& id, qint64 positionMs, bool force);
  void onDuration(const QString& id, qint64 durationMs);
  void onContinueRehomed(const Channel& from, const Channel& to, const QString& scope);
  void onContinueRemoved(const QList<Channel>& channels, const QString& scope = {});
  void onContinueCleared();
  // A foreign favourite now stands under a local URL: a later delete of the local one also
  // deletes the foreign spelling on the server.
  void noteForeignFavorite(const QString& local, const QString& foreign) {
    if (!local.isEmpty() && !foreign.isEmpty() && local != foreign) _foreignFavs[local].insert(foreign);
  }

  // A favourite change whose report through the sink failed: it is reported again after the
  // sync back-off (30 s, doubling up to 600 s) instead of being lost, so a later full pull
  // does not drop a favourite the server never heard of. The newest change per URL wins.
  void retryFavoriteLater(const Channel& channel, bool added);
  int pendingFavoriteRetries() const { return int(_favRetry.size()); }

  // ---- for the pull, apply and seed steps ---------------------------------------------
  CloudSyncStore* store() const { return _store.get(); }
  SyncQueue& queue() { return _queue; }
  const CloudSyncHost* host() const { return _host ? &*_host : nullptr; }
  int epoch() const { return _epoch; }
  bool isActive() const { return _active; }
  // UTC now plus the server clock offset, in ms.
  qint64 stamp() const;
  CloudSyncApi& api() { return *_api; }
  platform::Task<qint64> pushNegotiated(QString mac, QString gid, PushBatch batch);
  void failPass(const CloudSyncApiException& e) { fail(e); }
  void noteServerTime(qint64 serverMs);
  void setDeviceCount(int n);
  QHash<QString, QSet<QString>>& favAliases() { return _favAliases; }
  QHash<QString, QSet<QString>>& foreignFavs() { return _foreignFavs; }
  QHash<QString, QSet<QString>>& histAliases() { return _histAliases; }
  QMap<QString, qint64>& histTs() { return _histTs; }
  CwWireMap& wire() { return _wire; }
  void markWireDirty();
  std::optional<qint64> histCutoff() const { return _histCutoff; }
  void setHistCutoff(std::optional<qint64> ms);
  void setFullPending() { _fullPending = true; }
  void setSeededThisSession() { _seededThisSession = true; }
  bool wireDirty() const { return _wireDirty; }
  // Persists the history times and the wire map soon.
  void persistSoon() { schedulePersist(); }
  // A watch record of exactly this URL has a position not yet pushed, or was touched less
  // than two minutes ago.
  bool playingHere(const QString& url) const;
  // The device identifier in the engine's form; none when it cannot be read.
  platform::Task<std::optional<QString>> deviceId() { return macOrNone(); }

  // ---- inspection (tests, screens) ---------------------------------------------------
  CarrierState carrierState() const { return _carrierState; }
  int carrierCap() const { return _carrierCap; }
  qint64 clockOffsetMs() const { return _clockOffsetMs; }
  int failureCount() const { return _backoff.count(); }
  bool isPaused() const { return _paused; }
  bool isStarted() const { return _started; }
  bool fullPending() const { return _fullPending; }
  bool workerBusy() const { return _draining; }
  std::optional<qint64> slowUntil() const { return _slowUntil; }
  std::optional<qint64> rateLimitedUntil() const { return _rateLimitedUntil; }
  std::optional<qint64> lastPullAt() const { return _lastPullAt; }
  bool hasRecord(const QString& id) const { return _records.contains(id); }
  bool retryArmed() const { return _retryTimer.isActive(); }

signals:
  void statusChanged();

private:
  friend class CloudSyncServiceProbe;  // tests

  struct Rec {
    QString url;
    QString kind;
    QString name;
    std::optional<QString> logo;
    std::optional<QString> token;
    qint64 position = 0;
    qint64 duration = 0;
    bool dirty = false;
    qint64 touched = 0;
    std::optional<qint64> forced;
  };
  class Forwarder;

  // ---- service (attach, store, adopt, activate, phase) -------------------------------
  CloudSyncStore* loadStore();
  void onStoreReady(CloudSyncStore* store);
  void adopt(CloudSyncStore* store, const QString& groupId);
  void activate();
  void hookObserver();
  void unhookObserver();
  void setPhase(CloudSyncPhase phase);
  void noteCrashContext(CloudSyncPhase phase);
  void publish();
  platform::Task<std::optional<QString>> macOrNone();
  void onLifecycleRaw(platform::AppLifecycleState state);

  // ---- scheduling --------------------------------------------------------------------
  void armStart();
  void onStartFired();
  platform::Task<void> requestPull(bool full);
  void ensurePullTimer();
  int nextTick();
  void onPacedTick();
  void onPullTick();
  std::optional<qint64> quietLeft(qint64 now);
  qint64 triggerGap() const;
  bool slowWait(qint64 now);
  void onSoonFired();
  void onLifecycle(platform::AppLifecycleState state);
  void cancelTimers();
  void cancelWorkTimers();
  static bool within(const std::optional<qint64>& at, qint64 now, qint64 bound);

  // ---- worker ------------------------------------------------------------------------
  platform::Task<void> want(bool full = false, bool inc = false, bool manual = false);
  template <class T>
  platform::Task<T> enqueueTask(std::function<platform::Task<T>()> task);
  void kick();
  platform::Task<void> drain(QPointer<CloudSyncService> self);
  platform::Task<void> pass(bool full, bool inc, bool manual);
  platform::Task<bool> pull(int epoch, QString gid, QString mac, bool full);
  void succeed();
  void fail(const CloudSyncApiException& e);
  void restoreFailures(int count);
  void unpair(std::optional<CloudSyncErrorKind> reason);
  void guard401(const CloudSyncApiException& e);
  platform::Task<std::pair<QString, QString>> creds();
  platform::Task<CloudSyncStore*> requireStore();
  void onRetryFired();

  // ---- local changes and push --------------------------------------------------------
  void localChanged();
  bool convertDirty(const QString* onlyId);
  void onPosTick();
  void noteRehome(const Channel& from, const Channel& to, const QString& scope, const QString& fromKey);
  bool deleteWireHandles(const Channel& channel, const QString& scope);
  void schedulePersist();
  void persistNow();
  platform::Task<bool> flush(int epoch, QString gid, QString mac);
  std::optional<QString> idnOf(const Channel& channel) const;
  void onDebounceFired();

  // ---- carrier and clock -------------------------------------------------------------
  bool carrierOn();
  void noteEcho(const PullResult& result);
  void reprobeIfDue(bool manual);
  void loadCarrier(CloudSyncStore* store);
  void setCarrier(CarrierState state, std::optional<int> cap = std::nullopt);
  void carrierOff();
  void carrierConfirmed();
  void carrierBlamed(bool badRequest, int longest);
  void noteSent(const PushBatch& batch, int cap);
  void trackSent(const QString& key, const std::optional<QString>& logo, const std::optional<QString>& token, int cap);
  static bool anyTokenDecodes(const PullResult& result);
  void noteLatency(qint64 ms);

  // ---- pairing -----------------------------------------------------------------------
  QString deviceName(const QString& mac) const;
  QList<qint64> recentStarts() const;
  platform::Task<PairStartResult> startPairingTask();
  platform::Task<PairClaimResult> claimTask(QString code, std::optional<MergeChoice> choice);
  platform::Task<QList<SyncDevice>> loadDevicesTask();
  platform::Task<void> unlinkTask(QString id);
  platform::Task<void> renameTask(QString id, QString name);
  platform::Task<void> leaveTask();

  qint64 now() const;

  CloudSyncDeps _deps;
  std::unique_ptr<CloudSyncApi> _api;
  std::shared_ptr<CloudSyncApplyPort> _applyPort;
  std::unique_ptr<CloudSyncStore> _store;
  std::optional<CloudSyncHost> _host;
  std::shared_ptr<SyncSink> _sink;
  QPointer<platform::LifecycleTracker> _tracker;
  int _trackerObserver = 0;

  bool _attached = false, _storeReady = false, _active = false, _observing = false;
  bool _startupSettled = false, _started = false, _foreground = true;
  std::optional<qint64> _attachedAt, _backgroundedAt;
  std::optional<QString> _pendingGid;
  SyncQueue _queue;
  OrderedMap<Rec> _records;
  QMap<QString, qint64> _histTs;
  QHash<QString, QSet<QString>> _favAliases, _foreignFavs, _histAliases;
  CwWireMap _wire;
  bool _wireDirty = false;
  std::optional<qint64> _histCutoff;
  std::optional<QString> _rehomedUrl;
  qint64 _rehomedAt = 0;
  int _epoch = 0;
  bool _paused = false, _oneOpMode = false, _fullPending = false, _seededThisSession = false;
  int _pacedTicks = 0, _posIdleTicks = 0;
  qint64 _clockOffsetMs = 0;
  std::optional<qint64> _quietFrom, _lastPullAt, _lastFullPullAt, _pullStartedAt, _lastPausedRetryAt,
      _rateLimitedUntil, _slowUntil;
  bool _pulling = false;
  AsyncEventPtr _passDone;
  Backoff _backoff, _slowBackoff;
  std::function<double()> _random;

  CarrierState _carrierState = CarrierState::unknown;
  int _carrierCap = 1024;
  std::optional<qint64> _carrierOffAt;
  std::optional<QString> _carrierVersion;
  int _carrier5xxToday = 0;
  std::optional<qint64> _carrier5xxDayStart;
  int _carrier5xxRun = 0;
  int _echoMisses = 0;
  OrderedMap<QString> _sentTokens;

  QList<SyncDevice> _devices;
  std::optional<PairStartResult> _pairCode;
  std::optional<qint64> _pairCodeExpiresAt;

  void onFavRetryFired();
  OrderedMap<std::pair<Channel, bool>> _favRetry;
  int _favRetryRound = 0;
  platform::Timer _favRetryTimer{[this] { onFavRetryFired(); }};
  platform::Timer _debounceTimer, _positionTicker, _pacedTimer, _retryTimer, _startTimer, _persistTimer, _soonTimer;
  bool _soonSecondStage = false;
  bool _debounceSlowStage = false;

  std::deque<std::function<platform::Task<void>()>> _tasks;
  bool _draining = false, _wantPass = false, _wantFull = false, _wantInc = false, _wantManual = false;
  bool _triggerPending = false, _passFromTrigger = false;
  AsyncEventPtr _waiters;
  int _triggerFailures = 0;
  qint64 _triggerBackoff = 0;

  CloudSyncPhase _phase = CloudSyncPhase::unpaired;
  std::optional<CloudSyncErrorKind> _lastError;
  std::optional<qint64> _lastSyncAt;
  int _deviceCount = 0;
  CloudSyncStatus _status;
};

namespace cloudsync_detail {

template <class T>
struct TaskOutcome {
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
  std::exception_ptr error;
};

// Runs one queued task and reports its outcome to the caller waiting in enqueueTask.
template <class T>
platform::Task<void> runEnqueued(std::function<platform::Task<T>()> task, AsyncEventPtr done,
                                 std::shared_ptr<TaskOutcome<T>> outcome) {
  try {
    platform::Task<T> running = task();
    if constexpr (std::is_void_v<T>) {
      co_await running;
      outcome->value = true;
    } else {
      outcome->value.emplace(co_await running);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  done->set();
}

}  // namespace cloudsync_detail

template <class T>
platform::Task<T> CloudSyncService::enqueueTask(std::function<platform::Task<T>()> task) {
  auto done = std::make_shared<AsyncEvent>();
  auto outcome = std::make_shared<cloudsync_detail::TaskOutcome<T>>();
  _tasks.push_back([task = std::move(task), done, outcome]() -> platform::Task<void> {
    return cloudsync_detail::runEnqueued<T>(task, done, outcome);
  });
  kick();
  co_await done->wait();
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>) co_return std::move(*outcome->value);
}

}  // namespace ombrix
