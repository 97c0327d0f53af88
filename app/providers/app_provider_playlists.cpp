// The playlist half of the application state: snapshots applied and reconciled, the
// playlists refresh scheduler, the ports of a playlist switch (probe, staged clear with the
// parked catalogue, apply, live load with one retry, the old catalogue put back when a
// changed source fails to load), purge and the last delete.
#include "providers/app_provider.h"

#include <QDateTime>
#include <QPointer>

#include "l10n/app_localizations.h"
#include "platform/clock.h"
#include "platform/free_space.h"
#include "platform/log.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/catalog/catalog_stash.h"
#include "services/catchup/catchup_availability.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/m3u/network_service.h"
#include "services/playlists/playlist_probe.h"
#include "services/playlists/playlist_service.h"
#include "services/playlists/playlists_refresh_scheduler.h"
#include "services/playlists/playlists_repository.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/storage/storage_service.h"
#include "services/xtream/xtream_client.h"
#include "ui/engine/lifecycle.h"
#include "utils/playlist_policy.h"
#include "utils/user_error_map.h"

namespace ombrix {

namespace {

platform::Task<void> playlistsIgnoreFailure(platform::Task<void> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

platform::Task<PlaylistSwitchResult> playlistsResult(PlaylistSwitchResult r) { co_return r; }

platform::Task<ProbeVerdict> playlistsProbe(PlaylistEntry entry) {
  PlaylistProbe probe;
  platform::Task<ProbeVerdict> check = probe.checkEntryWhy(std::move(entry), PlaylistProbe::kDefaultTimeoutMs);
  const ProbeVerdict verdict = co_await check;
  co_return verdict;
}

// A cancelled job still winding down gets at most 3 s before the probe.
platform::Task<void> playlistsBeforeProbe() {
  auto& loader = CatalogSectionLoader::instance();
  if (loader.isCancelling()) co_await loader.cancelAll();
}

platform::Task<void> playlistsNothing() { co_return; }

platform::Task<void> playlistsDeviceCall(QPointer<AppProvider> provider, QString mac) {
  if (!provider) co_return;
  const AuthStatus reply = co_await provider->authMacOnce(mac);
  Q_UNUSED(reply);
}

platform::Task<void> playlistsLoadLive(AsyncEventPtr finished) {
  try {
    co_await CatalogSectionLoader::instance().ensureSectionLoaded(CatalogSection::live, true);
  } catch (...) {
  }
  finished->set();
}

// Lets a section job that still runs, and live's catalog.db write, finish first, at most 10 s.
platform::Task<void> playlistsLoaderIdle() {
  const auto busy = [] {
    const CatalogSectionLoader& loader = CatalogSectionLoader::instance();
    return loader.runningSection().has_value() || loader.liveSaving();
  };
  for (int i = 0; i < AppProvider::kIdleSteps && busy(); ++i) {
    co_await platform::sleepMs(AppProvider::kIdleStepMs);
  }
}

bool playlistsLoaderHasItems() {
  const auto& loader = CatalogSectionLoader::instance();
  return loader.liveCount() + loader.moviesCount() + loader.seriesCount() > 0;
}

}  // namespace

// ---- snapshots ----------------------------------------------------------------------------

PlaylistsChange AppProvider::applyPlaylistsSnapshot(const std::optional<PlaylistsSnapshot>& snapshot) {
  const PlaylistsChange change = PlaylistsRepository::instance().apply(snapshot);
  _noteSourceChange(change);
  _dropOrphanStash();
  if (!_lastFreshAuth) return change;
  const AuthStatus active = resolveActive(*_lastFreshAuth);
  if (!sameAuth(active, _auth)) {
    _auth = active;
    _onAccountMaybeChanged(true);
    _persistAuth(active, false);
    _notify(QStringLiteral("auth"));
  }
  return change;
}

void AppProvider::_noteSourceChange(const PlaylistsChange& change) {
  // A reload of a playlist whose address or login changed keeps its catalogue aside until the
  // new source has loaded; a removed playlist's catalogue is not kept.
  if (change.kind == PlaylistsChangeKind::activeEdited) {
    _editedSourceId = PlaylistsRepository::instance().activeId();
  } else if (change.kind == PlaylistsChangeKind::activeRemoved) {
    _editedSourceId.reset();
  }
  auto& repo = PlaylistsRepository::instance();
  if ((change.kind == PlaylistsChangeKind::activeEdited || change.kind == PlaylistsChangeKind::activeRemoved) &&
      playlistsLoaderHasItems()) {
    repo.setCatalogStale(true);
  } else if (repo.catalogStale() && change.kind != PlaylistsChangeKind::activeRemoved) {
    // The backend gave the old address back: the catalogue on disk is the active source's.
    const std::optional<PlaylistEntry> active = repo.active();
    if (active && repo.catalogOwner() == active->identityKey()) {
      repo.setCatalogStale(false);
      _editedSourceId.reset();
    }
  }
}

void AppProvider::_dropOrphanStash() {
  try {
    if (playlistSwitching() || _swapPending) return;
    const auto& snapshot = PlaylistsRepository::instance().snapshot();
    if (!snapshot) return;
    QStringList keys;
    QStringList ids;
    for (const PlaylistEntry& e : snapshot->playlists) {
      keys.append(e.identityKey());
      ids.append(e.id);
    }
    catalogStash().dropUnless(keys, ids);
  } catch (...) {
  }
}

void AppProvider::reconcilePlaylists(const PlaylistsChange& change) {
  if (change.kind != PlaylistsChangeKind::activeRemoved && change.kind != PlaylistsChangeKind::activeEdited) return;
  if (playlistSwitching()) return;
  const std::optional<AuthStatus>& known = _lastFreshAuth ? _lastFreshAuth : _auth;
  if (!known || known->isUnknown()) return;
  playlistsIgnoreFailure(_reconcile(change));
}

platform::Task<void> AppProvider::_reconcile(PlaylistsChange change) {
  auto& repo = PlaylistsRepository::instance();
  if (change.kind == PlaylistsChangeKind::activeRemoved) {
    if (!change.playlistId || !repo.snapshot()) co_return;
    std::optional<PlaylistEntry> entry;
    for (const PlaylistEntry& e : repo.snapshot()->playlists) {
      if (e.id == *change.playlistId) entry = e;
    }
    if (!entry) co_return;
    repo.setActive(entry->id);
    StorageService::instance().setScope(repo.scopeSuffixFor(entry->id));
    const AuthStatus status = _lastFreshAuth ? resolveActive(*_lastFreshAuth) : _authFor(*entry);
    if (!sameAuth(status, _auth)) {
      _auth = status;
      _onAccountMaybeChanged(true);
      _persistAuth(status, false);
      _notify(QStringLiteral("auth"));
    }
  }
  const std::optional<PlaylistEntry> active = repo.active();
  // The catalogue in memory and on disk came from the old address or login: reload it from
  // the new one, as the management path does (the switch stamps the owner once applied).
  const bool shown = _playlistData && !_playlistData->liveTv.isEmpty();
  if (active && (repo.catalogStale() || playlistsLoaderHasItems() || shown) && !playlistSwitching()) {
    startSwitch(active->id, true);
    co_return;
  }
  repo.stampCatalogOwner(active ? std::optional<QString>(active->identityKey()) : std::nullopt);
  if (active && playlistsLoaderHasItems()) repo.raiseNotice(PlaylistNotice{PlaylistNoticeKind::changed, _nameOf(*active)});
}

QString AppProvider::_nameOf(const PlaylistEntry& entry) const {
  int position = 0;
  if (const auto& snapshot = PlaylistsRepository::instance().snapshot()) {
    for (int i = 0; i < snapshot->playlists.size(); ++i) {
      if (snapshot->playlists[i].id == entry.id) position = i;
    }
  }
  return playlist_policy::playlistDisplayName(entry, position, strings().playlistDefault());
}

AuthStatus AppProvider::_authFor(const PlaylistEntry& entry) const {
  if (_lastFreshAuth && _legacyDescribes(*_lastFreshAuth, entry)) return *_lastFreshAuth;
  AuthStatus base;
  if (_lastFreshAuth) base = *_lastFreshAuth;
  else if (_auth) base = *_auth;
  return base.withPlaylist(entry);
}

bool AppProvider::_legacyDescribes(const AuthStatus& status, const PlaylistEntry& entry) {
  if (!status.hasPlaylist()) return false;
  if (entry.type == PlaylistType::m3u) return !status.isXtream() && status.playlistUrl == entry.url;
  return status.isXtream() && status.xtreamUrl == entry.xtreamUrl.value_or(entry.url) &&
         status.xtreamUsername == entry.username && status.xtreamPassword == entry.password;
}

// ---- refresh scheduler --------------------------------------------------------------------

bool AppProvider::_plCanRun() const {
  if (!_initialized || !_macAddress || _macAddress->isEmpty() || _startupSyncRunning || playlistSwitching()) return false;
  return !_lifecycleState || *_lifecycleState == ui::AppLifecycleState::Resumed;
}

PlaylistsRefreshScheduler& AppProvider::refreshScheduler() {
  if (!_plScheduler) {
    const QPointer<AppProvider> self(this);
    PlaylistsRefreshScheduler::Hooks hooks;
    hooks.refresh = [self]() -> platform::Task<void> {
      if (!self || !self->_macAddress) return playlistsNothing();
      return playlistsIgnoreFailure(playlistsDeviceCall(self, *self->_macAddress));
    };
    hooks.canRun = [self] { return self && self->_plCanRun(); };
    hooks.lastCheckMs = [self] {
      const qint64 checked = PlaylistsRepository::instance().checkedAtMs();
      return std::max(checked, self ? self->_lastAuthRoundMs : qint64(0));
    };
    _plScheduler = std::make_unique<PlaylistsRefreshScheduler>(std::move(hooks));
  }
  return *_plScheduler;
}

// ---- switching ----------------------------------------------------------------------------

bool AppProvider::playlistSwitching() const { return _switchService && _switchService->isRunning(); }

CatalogStash& AppProvider::catalogStash() {
  if (!_catalogStash) {
    _catalogStash = std::make_unique<CatalogStash>(
        CatalogStashPorts::production(CatalogDatabase::instance(), PreparedCatalogService::instance()));
  }
  return *_catalogStash;
}

PlaylistSwitchService& AppProvider::switchService() {
  if (!_switchService) _switchService = std::make_unique<PlaylistSwitchService>(_switchPorts(), _switchLoadLimitMs);
  return *_switchService;
}

platform::Task<PlaylistSwitchResult> AppProvider::switchPlaylist(QString id, bool force) {
  return switchService().run(std::move(id), force);
}

void AppProvider::startSwitch(const QString& id, bool force) { switchPlaylist(id, force); }

void AppProvider::dismissPlaylistProgress() {
  _switchProgress.reset();
  _notify(QStringLiteral("playlist_switched"));
}

PlaylistSwitchPorts AppProvider::_switchPorts() {
  const QPointer<AppProvider> self(this);
  PlaylistSwitchPorts p;
  p.entryById = [](QString id) -> std::optional<PlaylistEntry> {
    const auto& snapshot = PlaylistsRepository::instance().snapshot();
    if (!snapshot) return std::nullopt;
    for (const PlaylistEntry& e : snapshot->playlists) {
      if (e.id == id) return e;
    }
    return std::nullopt;
  };
  p.activeId = [] { return PlaylistsRepository::instance().activeId(); };
  p.beforeProbe = playlistsBeforeProbe;
  p.probe = playlistsProbe;
  p.clearCatalog = [self]() -> platform::Task<CatalogClearResult> {
    if (!self) throw std::runtime_error("application state gone");
    return self->_clearCatalogForSwitch();
  };
  p.applyPlaylist = [self](PlaylistEntry entry) -> platform::Task<void> {
    if (!self) throw std::runtime_error("application state gone");
    return self->_applySwitchedPlaylist(std::move(entry));
  };
  p.loadLive = [self](PlaylistSwitchPorts::LiveProgress report, platform::CancelToken cancel) -> platform::Task<LiveLoadOutcome> {
    if (!self) throw std::runtime_error("application state gone");
    return self->_loadLiveForSwitch(std::move(report), std::move(cancel));
  };
  p.onProgress = [self](std::optional<PlaylistSwitchProgress> progress) {
    if (!self) return;
    self->_showSwitchProgress(progress);
    self->_switchProgress = std::move(progress);
    emit self->changed();
  };
  p.roomToLoad = [self](PlaylistEntry target, bool force) -> std::optional<UserMsg> {
    if (!self) return std::nullopt;
    return self->_roomToLoadForSwitch(target, force);
  };
  p.prepareSwap = [self](std::optional<QString> previousId, PlaylistEntry target, bool force) {
    if (self) self->_prepareSwap(std::move(previousId), target, force);
  };
  p.keepOutgoing = [self]() -> platform::Task<std::optional<UserMsg>> {
    if (!self) throw std::runtime_error("application state gone");
    return self->_keepOutgoingForSwitch();
  };
  p.restoreCatalog = [self](PlaylistEntry entry) -> platform::Task<bool> {
    if (!self) throw std::runtime_error("application state gone");
    return self->_restoreCatalogForSwitch(std::move(entry));
  };
  p.holdLoads = [] { return CatalogSectionLoader::instance().holdRequests(); };
  p.cancelLoad = [] { return CatalogSectionLoader::instance().cancelAll(); };
  p.afterLoadFailed = [self]() -> platform::Task<bool> {
    if (!self) throw std::runtime_error("application state gone");
    return self->_putBackKeptCatalogue();
  };
  return p;
}

// Home reads the loading flag and the error: a switch that emptied the catalogue shows its
// progress, and its failure, there instead of the empty-catalogue hint.
void AppProvider::_showSwitchProgress(const std::optional<PlaylistSwitchProgress>& progress) {
  const bool shown = _playlistData && !_playlistData->liveTv.isEmpty();
  if (!progress) {
    _isLoading = false;
    _loadingStatus.clear();
    return;
  }
  if (!progress->failure) {
    // Loading from the first phase on: the clear drops the catalogue before it says so.
    _errorMessage.reset();
    _isLoading = true;
    _loadingStatus = strings().fetchingPlaylist();
    return;
  }
  _isLoading = false;
  _loadingStatus.clear();
  // Nothing was cleared: the catalogue in use and its state stand as they were.
  if (*progress->failure == PlaylistSwitchResult::keepFailed) return;
  // The loader's error, else the M3U source's (a cancel clears the loader's).
  std::optional<QString> error = CatalogSectionLoader::instance().lastError();
  if (!error || error->isEmpty()) error = PlaylistService::instance().lastError();
  if (_newSourceEmpty) error = PlaylistService::kEmptyReplyText;
  _newSourceEmpty = false;
  if (*progress->failure == PlaylistSwitchResult::loadFailed && error && !error->isEmpty()) {
    _errorMessage = user_error_map::userMessage(strings(), *error);
  } else if (*progress->failure == PlaylistSwitchResult::loadFailed) {
    _errorMessage = strings().playlistSwitchLoadFailed();
  } else if (!shown) {
    _errorMessage = strings().playlistSwitchLoadFailed();
  }
  _loadFailure = _errorMessage.value_or(strings().playlistSwitchLoadFailed());
  platform::logLine("App",
                    QStringLiteral("playlist switch failed (%1): %2")
                        .arg(progress->toString(), error.value_or(QStringLiteral("no reason given"))),
                    platform::LogLevel::Warning);
}

// The target's live list downloads into the temporary folder, and the download keeps a reserve
// free there: without room above it the switch would clear the channels in use and then fail,
// stranding the person on a playlist that cannot load. So the switch asks the download's own
// question (the free space now) before it leaves, unless the target's own parked catalogue
// comes back instead of a download.
std::optional<UserMsg> AppProvider::_roomToLoadForSwitch(const PlaylistEntry& entry, bool force) {
  if (!force && catalogStash().holdsFresh(entry.identityKey())) return std::nullopt;
  const qint64 room = std::min(NetworkService::instance().roomForDownload(), XtreamClient::roomForDownload());
  if (room > 0) return std::nullopt;
  platform::logLine("App",
                    QStringLiteral("playlist switch stopped: %1 bytes free for the download, which keeps %2 free")
                        .arg(room + platform::kDownloadReserveBytes)
                        .arg(platform::kDownloadReserveBytes),
                    platform::LogLevel::Warning);
  return UserMsg::needsRoom;
}

void AppProvider::_prepareSwap(std::optional<QString>, const PlaylistEntry& entry, bool force) {
  _incomingSetAside = false;
  _restoredFromStash = false;
  _restoredCatalogMs.reset();
  _keptOwner.reset();
  _swapPending = true;
  const PlaylistDataPtr cached = PlaylistService::instance().cached();
  const bool hasLive = cached && !cached->liveTv.isEmpty();
  const std::optional<QString> owner = PlaylistsRepository::instance().catalogOwner();
  if (force) {
    _swap.reset();
    // The playlist's address or login changed: its catalogue (live, or movies and series
    // alone) is parked, not deleted, so that it can come back when the new source fails to
    // load, also after a quit.
    if (_editedSourceId == entry.id && (hasLive || playlistsLoaderHasItems()) && owner && !owner->isEmpty() &&
        *owner != entry.identityKey()) {
      _swap = Swap{owner, entry.identityKey(), entry.id};
      _keptOwner = owner;
    }
    return;
  }
  _swap = Swap{hasLive ? owner : std::nullopt, entry.identityKey(), std::nullopt};
}

// The catalogue being left is parked before anything is cleared; when the storage refuses
// what parking it needs (a full disk), the switch stops here and the catalogue stays.
platform::Task<std::optional<UserMsg>> AppProvider::_keepOutgoingForSwitch() {
  if (!_swap) co_return std::nullopt;
  const Swap swap = *_swap;
  const std::optional<QString> refused = catalogStash().prepareOut(swap.outgoingOwner, swap.incomingIdentity, swap.keptFor);
  if (!refused) co_return std::nullopt;
  _swap.reset();
  _swapPending = false;
  _keptOwner.reset();
  platform::logLine("App", QStringLiteral("playlist switch stopped: the catalogue in use could not be set aside (%1)").arg(*refused),
                    platform::LogLevel::Warning);
  const UserMsg cause = user_error_map::classifyError(*refused);
  co_return cause;
}

platform::Task<CatalogClearResult> AppProvider::_clearCatalogForSwitch() {
  const QPointer<AppProvider> self(this);
  CatalogClearResult result;
  std::exception_ptr failure;
  try {
    result = co_await clearCatalogCache();
  } catch (...) {
    failure = std::current_exception();
  }
  if (self) {
    _swap.reset();
    _swapPending = false;
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

platform::Task<void> AppProvider::_stashCurrentStep() {
  const QPointer<AppProvider> self(this);
  if (!_swap) co_return;
  const Swap swap = *_swap;
  const StashSwapResult result = co_await catalogStash().swapOut(swap.outgoingOwner, swap.incomingIdentity, swap.keptFor);
  if (self) _incomingSetAside = result.incomingSetAside;
}

platform::Task<void> AppProvider::_dropStashStep() {
  if (!_swapPending) catalogStash().deleteAll();
  co_return;
}

platform::Task<bool> AppProvider::_restoreCatalogForSwitch(PlaylistEntry) {
  const QPointer<AppProvider> self(this);
  if (!_incomingSetAside) co_return false;
  _incomingSetAside = false;
  const StashRestoreResult result = co_await catalogStash().restoreIncoming();
  if (!self) co_return false;
  _restoredFromStash = result.restored;
  _restoredCatalogMs = result.catalogMs;
  co_return result.restored;
}

platform::Task<void> AppProvider::_applySwitchedPlaylist(PlaylistEntry entry) {
  const QPointer<AppProvider> self(this);
  auto& repo = PlaylistsRepository::instance();
  repo.setActive(entry.id);
  repo.stampCatalogOwner(entry.identityKey());
  repo.setCatalogStale(false);
  const AuthStatus status = _authFor(entry);
  _auth = status;
  const bool changedAccount = _onAccountMaybeChanged(false);
  _persistAuth(status, false);
  co_await PlaylistService::instance().attachAuth(status);
  if (!self) co_return;
  StorageService::instance().setScope(repo.scopeSuffixFor(entry.id));
  if (changedAccount) clearPlaylistSubscriptionSnapshot();
  playlistsIgnoreFailure(fetchPlaylistSubscription(true));
  repo.raiseNotice(PlaylistNotice{PlaylistNoticeKind::switched, _nameOf(entry)});
  _notify(QStringLiteral("playlist_switched"));
  playlistsIgnoreFailure(CloudSyncService::instance().syncIfStale(SyncReason::playlistChanged, true));
}

// After a failed load of a changed source: the load is stopped, the parked catalogue moves
// back into place and stays marked as the old source's, so the user keeps what they had and
// a later reload tries the new source again.
platform::Task<bool> AppProvider::_putBackKeptCatalogue() {
  const QPointer<AppProvider> self(this);
  if (!_keptOwner) co_return false;
  const QString owner = *_keptOwner;
  _keptOwner.reset();
  auto& loader = CatalogSectionLoader::instance();
  auto& playlists = PlaylistService::instance();
  co_await loader.cancelAll();
  if (!self) co_return false;
  const StashRestoreResult back = co_await catalogStash().restoreParked(owner);
  if (!self || !back.restored) co_return false;
  try {
    if (_auth) {
      co_await _restorePlaylistFromCacheIfAvailable(*_auth);
      if (!self) co_return false;
    }
    co_await loader.refreshStatuses();
    if (!self) co_return false;
  } catch (const std::exception& e) {
    platform::logLine("Stash", QStringLiteral("reading the saved copy failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
    co_return false;
  }
  if (!playlistsLoaderHasItems()) co_return false;
  auto& repo = PlaylistsRepository::instance();
  repo.stampCatalogOwner(owner);
  repo.setCatalogStale(true);
  playlistsIgnoreFailure(CatalogClearLatch::instance().clear());
  _playlistData = playlists.cached();
  try {
    if (back.catalogMs) StorageService::instance().setLastUpdated(QDateTime::fromMSecsSinceEpoch(*back.catalogMs));
  } catch (...) {
  }
  if (const std::optional<PlaylistEntry> active = repo.active()) {
    repo.raiseNotice(PlaylistNotice{PlaylistNoticeKind::changed, _nameOf(*active)});
  }
  platform::logLine("Stash", QStringLiteral("the new source failed to load: the previous catalogue is back"),
                    platform::LogLevel::Warning);
  _notify(QStringLiteral("playlist_loaded"));
  co_return true;
}

// A quit or a kill while a changed source was loading left the catalogue it replaced parked
// and catalog.db empty: unless the new source has loaded since, the old catalogue goes back,
// still marked as the old source's so that the next device call or reload tries again.
platform::Task<void> AppProvider::_putBackKeptAtStart() {
  const QPointer<AppProvider> self(this);
  try {
    auto& repo = PlaylistsRepository::instance();
    const std::optional<QString> active = repo.activeId();
    if (!active) co_return;
    const std::optional<CatalogStash::Marker> kept = catalogStash().keptFor(*active);
    if (!kept) {
      co_await _putBackParkedAtStart();
      co_return;
    }
    const bool empty = co_await CatalogDatabase::instance().isEmpty();
    if (!self) co_return;
    if (!empty) {
      catalogStash().dropKept(*active);
      co_return;
    }
    const StashRestoreResult back = co_await catalogStash().restoreKept(*active);
    if (!self || !back.restored) co_return;
    repo.stampCatalogOwner(kept->owner);
    repo.setCatalogStale(true);
    _editedSourceId = active;
    co_await CatalogClearLatch::instance().clear();
    if (!self) co_return;
    try {
      if (back.catalogMs) StorageService::instance().setLastUpdated(QDateTime::fromMSecsSinceEpoch(*back.catalogMs));
    } catch (...) {
    }
    platform::logLine("Stash", QStringLiteral("the changed source had not loaded: the previous catalogue is back"),
                      platform::LogLevel::Warning);
  } catch (const std::exception& e) {
    platform::logLine("Stash", QStringLiteral("putting the kept catalogue back failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}

// A quit or a kill between a switch's clear and its apply: the playlist in use is still the
// one being left, its catalogue parked and catalog.db empty. It comes back, as "Back to" would
// have brought it (a kill after the apply leaves the target in use, and the start loads it).
platform::Task<void> AppProvider::_putBackParkedAtStart() {
  const QPointer<AppProvider> self(this);
  auto& repo = PlaylistsRepository::instance();
  const std::optional<PlaylistEntry> active = repo.active();
  if (!active || !catalogStash().holdsParked(active->identityKey())) co_return;
  const bool empty = co_await CatalogDatabase::instance().isEmpty();
  if (!self || !empty) co_return;
  const StashRestoreResult back = co_await catalogStash().restoreParked(active->identityKey());
  if (!self || !back.restored) co_return;
  repo.stampCatalogOwner(active->identityKey());
  co_await CatalogClearLatch::instance().clear();
  if (!self) co_return;
  try {
    if (back.catalogMs) StorageService::instance().setLastUpdated(QDateTime::fromMSecsSinceEpoch(*back.catalogMs));
  } catch (...) {
  }
  platform::logLine("Stash", QStringLiteral("a switch was cut short before it left: the catalogue in use is back"),
                    platform::LogLevel::Warning);
}

platform::Task<void> AppProvider::_liveAttempt(PlaylistSwitchPorts::LiveProgress report) {
  auto& loader = CatalogSectionLoader::instance();
  const auto done = std::make_shared<AsyncEvent>();
  QObject relay;  // the listener lives as long as this attempt
  connect(&loader, &CatalogSectionLoader::changed, &relay, [report, done, &loader] {
    const SectionStatus st = loader.statusOf(CatalogSection::live);
    if (report) report(st.stage, st.received, st.total, st.fraction);
    if (st.hasData) done->set();
  });
  playlistsLoadLive(done);
  co_await done->wait();
}

platform::Task<LiveLoadOutcome> AppProvider::_loadLiveForSwitch(PlaylistSwitchPorts::LiveProgress report,
                                                                platform::CancelToken cancel) {
  const QPointer<AppProvider> self(this);
  auto& loader = CatalogSectionLoader::instance();
  auto& playlists = PlaylistService::instance();
  try {
    LiveLoadOutcome outcome = LiveLoadOutcome::failed;
    bool restored = false;
    const std::optional<qint64> restoredMs = _restoredCatalogMs;
    if (_restoredFromStash) {
      _restoredFromStash = false;
      _restoredCatalogMs.reset();
      try {
        if (_auth) {
          co_await _restorePlaylistFromCacheIfAvailable(*_auth);
          if (!self) co_return LiveLoadOutcome::failed;
        }
        co_await loader.refreshStatuses();
        if (!self) co_return LiveLoadOutcome::failed;
        if (loader.statusOf(CatalogSection::live).hasData && playlists.cached()) {
          playlistsIgnoreFailure(CatalogClearLatch::instance().clear());
          const std::optional<AuthStatus> account = playlists.account() ? playlists.account() : _auth;
          if (account) playlistsIgnoreFailure(CatchupAvailability::instance().onCatalogRestored(*account));
          outcome = LiveLoadOutcome::ok;
          restored = true;
        }
      } catch (const std::exception& e) {
        platform::logLine("Stash", QStringLiteral("reading the saved copy failed: %1").arg(QString::fromUtf8(e.what())),
                          platform::LogLevel::Warning);
      }
    }
    const auto outcomeNow = [&loader] {
      if (loader.statusOf(CatalogSection::live).hasData) return LiveLoadOutcome::ok;
      if (loader.liveReportedEmpty()) return LiveLoadOutcome::empty;
      return LiveLoadOutcome::failed;
    };
    if (!restored) {
      co_await playlistsLoaderIdle();
      if (!self || cancel.isCancelled()) co_return LiveLoadOutcome::failed;
      co_await _liveAttempt(report);
      if (!self) co_return LiveLoadOutcome::failed;
      outcome = outcomeNow();
      // Not after the switch gave up: a second download would run on with nothing to stop it.
      if (outcome == LiveLoadOutcome::failed && !loader.statusOf(CatalogSection::live).loading &&
          !cancel.isCancelled()) {
        co_await playlistsLoaderIdle();
        if (!self || cancel.isCancelled()) co_return LiveLoadOutcome::failed;
        co_await _liveAttempt(report);
        if (!self) co_return LiveLoadOutcome::failed;
        outcome = outcomeNow();
      }
    }
    // Past the limit the switch has put the old catalogue back: a late result must not touch it.
    if (cancel.isCancelled()) co_return LiveLoadOutcome::failed;
    // A source that sent nothing at all: that is the reason of the failure, and for a changed
    // source it is a failure as a reload's would be, so the catalogue it replaced comes back.
    const auto noReason = [&] {
      const std::optional<QString> loaderError = loader.lastError();
      const std::optional<QString> sourceError = playlists.lastError();
      return (!loaderError || loaderError->isEmpty()) && (!sourceError || sourceError->isEmpty());
    };
    if (!restored && !playlistsLoaderHasItems() &&
        ((outcome == LiveLoadOutcome::empty && _keptOwner) || (outcome == LiveLoadOutcome::failed && noReason()))) {
      platform::logLine("App", QStringLiteral("the playlist's source sent no items"), platform::LogLevel::Warning);
      _newSourceEmpty = true;
      outcome = LiveLoadOutcome::failed;
    }
    if (outcome != LiveLoadOutcome::failed) {
      _loadFailure.reset();
      // The new source loaded: the parked catalogue is not coming back.
      if (_keptOwner) {
        if (const std::optional<QString> id = PlaylistsRepository::instance().activeId()) catalogStash().dropKept(*id);
      }
      _keptOwner.reset();
      _playlistData = playlists.cached();
      playlistsIgnoreFailure(_verdictAfterLoad(true));
      const QDateTime when = restored && restoredMs ? QDateTime::fromMSecsSinceEpoch(*restoredMs) : QDateTime::currentDateTime();
      try {
        StorageService::instance().setLastUpdated(when);
      } catch (...) {
      }
      _notify(QStringLiteral("playlist_loaded"));
    }
    co_return outcome;
  } catch (...) {
    co_return LiveLoadOutcome::failed;
  }
}

platform::Task<PlaylistSwitchResult> AppProvider::retryPlaylistLoad() {
  if (!playlistSwitching() && _activeVerdictNeedsAsk()) playlistsIgnoreFailure(fetchPlaylistSubscription(true));
  if (!_switchService) return playlistsResult(PlaylistSwitchResult::notFound);
  return _switchService->retryLoad();
}

// ---- delete -------------------------------------------------------------------------------

platform::Task<void> AppProvider::purgePlaylistScope(QString playlistId) {
  auto& repo = PlaylistsRepository::instance();
  const QString suffix = repo.scopeSuffixFor(playlistId);
  co_await StorageService::instance().purgeScope(suffix);
  // The playlist owned the lists stored without a scope: the next one becomes their owner.
  if (suffix.isEmpty()) repo.setLegacyScopeOwner();
}

platform::Task<void> AppProvider::afterLastPlaylistDeleted() {
  const QPointer<AppProvider> self(this);
  const CatalogClearResult cleared = co_await clearCatalogCache();
  Q_UNUSED(cleared);
  if (!self) co_return;
  auto& repo = PlaylistsRepository::instance();
  repo.setActive(std::nullopt);
  repo.stampCatalogOwner(std::nullopt);
  StorageService::instance().setScope(QString());
  co_await refreshAuthStatus();
}

platform::Task<bool> AppProvider::_reloadChangedSource() {
  const QPointer<AppProvider> self(this);
  try {
    auto& repo = PlaylistsRepository::instance();
    const std::optional<PlaylistEntry> active = repo.active();
    if (playlistSwitching() || !active || !playlistsLoaderHasItems()) co_return false;
    if (!repo.catalogStale() && (!repo.catalogOwner() || *repo.catalogOwner() == active->identityKey())) co_return false;
    const PlaylistSwitchResult result = co_await switchPlaylist(active->id, true);
    if (!self) co_return false;
    dismissPlaylistProgress();
    co_return result == PlaylistSwitchResult::ok || result == PlaylistSwitchResult::loadFailed;
  } catch (...) {
    co_return false;
  }
}

}  // namespace ombrix
