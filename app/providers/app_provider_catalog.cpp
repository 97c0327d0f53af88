// The catalogue, provider-account, language and lifecycle half of the application state:
// section states and the published catalogue, restore at start, the live bootstrap, the
// user's reload, the staged cache reset, the provider-account checks with their epoch,
// the UI language, resume handling and dispose.
#include "providers/app_provider.h"

#include <QHash>
#include <QLocale>
#include <QPointer>
#include <QUrl>
#include <QUrlQuery>

#include "l10n/app_localizations.h"
#include "main/app_main.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/playlists/account/playlist_subscription.h"
#include "services/branding/branding_service.h"
#include "services/catalog/cache_reset_service.h"
#include "services/epg/epg_service.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/catalog/catalog_stash.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/crash/crash_reporter.h"
#include "services/cw/cw_resolver.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/favorites_state.h"
#include "services/fav/seen_accounts.h"
#include "services/images/image_caches.h"
#include "services/playlists/playlist_service.h"
#include "services/playlists/playlists_refresh_scheduler.h"
#include "services/playlists/playlists_repository.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/xtream/xtream_client.h"
#include "ui/engine/lifecycle.h"
#include "utils/app_restart.h"
#include "utils/device_performance.h"
#include "services/fav/fav_lifecycle_flush.h"
#include "utils/user_error_map.h"

namespace ombrix {

namespace {

// Callers drop the returned task, so nobody would receive an exception from it; it has to end
// here. The work is taken by value, which keeps it in this coroutine's frame until it finishes.
platform::Task<void> catalogIgnoreFailure(platform::Task<void> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

// Background work that the exit drain waits for; its failure is ignored.
platform::Task<void> catalogBackground(platform::Task<void> work) {
  // A local of the coroutine frame: it is released when the awaited work has ended, whether by
  // result or by exception, and not when the caller drops the returned task.
  const StartupTaskToken token;
  try {
    co_await work;
  } catch (...) {
  }
}

platform::Task<void> catalogPrecache(PlaylistDataPtr data) {
  // A warm-up still fetching at quit ends before the program does (see finishStartupWork).
  const StartupTaskToken token;
  try {
    // The call is kept apart from its co_await: schedule() needs the catalogue alive while it
    // runs, and the reference can then be released before the long wait.
    platform::Task<void> warm = images::LogoPrecacheService::instance().schedule(*data);
    // The warm-up took its logo addresses: the catalogue is not held for as long as it fetches
    // (a million entries, which a refresh would otherwise parse beside).
    data.reset();
    co_await warm;
  } catch (const std::exception& e) {
    platform::logLine("App", QStringLiteral("Logo precache failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}

// Lets getSeriesInfo(), which is not a coroutine itself, return a task on its paths without an
// answer.
platform::Task<std::optional<platform::OJson>> catalogNoSeriesInfo() { co_return std::nullopt; }

platform::Task<void> catalogNothing() { co_return; }

// Takes the event by value, so the shared pointer keeps it alive through the wait. No provider is
// touched here, so no instance check is needed; the new statuses reach the screens through the
// loader.
platform::Task<void> catalogAfterMigration(AsyncEventPtr migration) {
  try {
    co_await migration->wait();
    co_await CatalogSectionLoader::instance().refreshStatuses();
  } catch (...) {
  }
}

// Host without port (IPv6 in brackets), lower case.
QString catalogHostOf(const QString& url) {
  const QUrl u(url.trimmed());
  QString host = u.host().toLower();
  // QUrl::host() gives an IPv6 host without its brackets and never includes the port, so a colon
  // here can only mean IPv6. Text without a host stays empty, which isRetiredLogin() tests for.
  if (host.contains(u':')) host = u'[' + host + u']';
  return host;
}

}  // namespace

// ---- counts -------------------------------------------------------------------------------

int AppProvider::liveCount() const { return int(CatalogSectionLoader::instance().liveCount()); }
int AppProvider::moviesCount() const { return int(CatalogSectionLoader::instance().moviesCount()); }
int AppProvider::seriesCount() const { return int(CatalogSectionLoader::instance().seriesCount()); }
int AppProvider::sectionsRevision() const { return CatalogSectionLoader::instance().revision(); }

// Live and radio numbers come from the published catalogue, movies and series from the section
// loader. live=0 can therefore also mean that no catalogue is published yet.
void AppProvider::_logCounts() {
  const auto& loader = CatalogSectionLoader::instance();
  platform::logLine("App", QStringLiteral("COUNTS: live=%1 movies=%2 series=%3 radios=%4")
                               .arg(_playlistData ? _playlistData->liveCount() : 0)
                               .arg(loader.moviesCount())
                               .arg(loader.seriesCount())
                               .arg(_playlistData ? _playlistData->radioCount() : 0));
}

// ---- listeners ----------------------------------------------------------------------------

void AppProvider::_onSectionsChanged() {
  const auto& loader = CatalogSectionLoader::instance();
  // 1 is loading, 2 has data, 0 is neither. Loading wins: a section with data that is being loaded
  // again shows 1, then 2 when the job ends.
  const auto stateOf = [&loader](CatalogSection s) {
    const SectionStatus st = loader.statusOf(s);
    return st.loading ? 1 : st.hasData ? 2 : 0;
  };
  _liveState = stateOf(CatalogSection::live);
  _moviesState = stateOf(CatalogSection::movies);
  _seriesState = stateOf(CatalogSection::series);
  _sectionBusy = loader.runningSection().has_value();
  // All four busy marks must be down. A section job that ends inside loadPlaylist() still finds
  // _playlistLoading set, so the warm-up stays deferred until that method runs it itself.
  if (!_sectionBusy && !_playlistLoading && !_startupSyncRunning && !_isLoading) _runDeferredPrecacheIfAny();
  _notify(QStringLiteral("sections"));
}

void AppProvider::_onPlaylistRevision() {
  // cached() may be null; the missing catalogue is then published as it is, and no warm-up is
  // scheduled or deferred.
  _playlistData = PlaylistService::instance().cached();
  if (_playlistData) {
    const bool busy = _playlistLoading || _startupSyncRunning || _isLoading ||
                      CatalogSectionLoader::instance().runningSection().has_value();
    // A low-tier device warms logos only once loading is over.
    if (DevicePerformance::tier() != DeviceTier::low || !busy) _schedulePrecache(_playlistData);
    else _precacheDeferred = true;
  }
  _notify(QStringLiteral("playlist_revision"));
}

void AppProvider::_onBrandingChanged() {
  _sellerMap = BrandingService::instance().sellerMapForUi();
  _notify(QStringLiteral("branding"));
}

void AppProvider::_runDeferredPrecacheIfAny() {
  if (!_precacheDeferred) return;
  // Lowered before the catalogue is tested, so one deferral leads to at most one warm-up and a
  // deferral without a catalogue is simply forgotten.
  _precacheDeferred = false;
  if (_playlistData) _schedulePrecache(_playlistData);
}

void AppProvider::_schedulePrecache(PlaylistDataPtr data) {
  try {
    catalogPrecache(std::move(data));
  } catch (const std::exception& e) {
    platform::logLine("App", QStringLiteral("Logo precache schedule threw: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}

// ---- restore and bootstrap ----------------------------------------------------------------

platform::Task<void> AppProvider::_restorePlaylistFromCacheIfAvailable(AuthStatus auth) {
  // The provider can be destroyed while this coroutine waits. The QPointer then turns null, and it
  // must be tested after each co_await before a member is touched; the other coroutines here
  // follow the same rule.
  const QPointer<AppProvider> self(this);
  try {
    auto& playlists = PlaylistService::instance();
    auto& loader = CatalogSectionLoader::instance();
    const PlaylistDataPtr data = co_await playlists.restoreLiveFromDb(auth);
    if (!self) co_return;
    playlists.shrinkCachedToLive();
    // Done before the test of data: with no live list to restore, the section states must still be
    // brought up to date for movies and series.
    co_await loader.refreshStatuses();
    if (!self) co_return;
    // The move of an older catalogue file still running: the statuses follow when it ends.
    if (const AsyncEventPtr migration = playlists.legacyMigration(); migration && !migration->isSet()) {
      // Not awaited, so the restore goes on and publishes what it has while the move is still
      // running.
      catalogAfterMigration(migration);
    }
    if (!data) co_return;
    // Read back from the service and not taken from data, because the cached catalogue was shrunk
    // to its live part and a wait has passed since the restore returned.
    _playlistData = playlists.cached();
    _logCounts();
    catalogIgnoreFailure(fetchPlaylistSubscription());
    _notify(QStringLiteral("restore"));
  } catch (const std::exception& e) {
    platform::logLine("App", QStringLiteral("Restore playlist cache: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}

AppProvider::LiveBootstrapStep AppProvider::liveBootstrapStep(bool loaderBusy, bool hasData, qint64 liveCount,
                                                              qint64 moviesCount, qint64 seriesCount, bool userCleared) {
  // Movies and series alone do not stand for a catalogue: a recreated catalog.db has no live
  // list while the prepared store still holds them, and the live list must load again.
  Q_UNUSED(moviesCount);
  Q_UNUSED(seriesCount);
  // A user's clear stops the automatic load whatever else holds. Otherwise, with no data and live
  // 0, movies 5000 changes nothing: a busy loader gives armOnIdle and an idle one startNow. With
  // live 1 the answer is none.
  if (userCleared || hasData || liveCount != 0) return LiveBootstrapStep::none;
  return loaderBusy ? LiveBootstrapStep::armOnIdle : LiveBootstrapStep::startNow;
}

void AppProvider::_maybeBootstrapLive() {
  auto& loader = CatalogSectionLoader::instance();
  const LiveBootstrapStep step =
      liveBootstrapStep(loader.runningSection().has_value(), _playlistData != nullptr, loader.liveCount(),
                        loader.moviesCount(), loader.seriesCount(), CatalogClearLatch::instance().cleared());
  if (step == LiveBootstrapStep::startNow) {
    // Started through catalogBackground(), so the exit drain waits for this load and its failure
    // does not reach the caller.
    catalogBackground(loader.ensureSectionLoaded(CatalogSection::live));
  } else if (step == LiveBootstrapStep::armOnIdle && !_liveBootstrapArmed) {
    // The mark keeps repeated calls from connecting a second listener, which would start the load
    // once per connection.
    _liveBootstrapArmed = true;
    _liveBootstrapListener = connect(&loader, &CatalogSectionLoader::changed, this, [this] {
      auto& l = CatalogSectionLoader::instance();
      // A change signal also comes while a section is still running; the listener then stays
      // connected and waits for a later one.
      if (l.runningSection()) return;
      // Disarmed before the load starts, so changes signalled by that load do not enter this
      // listener again.
      _disarmLiveBootstrap();
      // The conditions are asked again because time has passed since arming: the user may have
      // cleared the catalogue, or the job just ended may have brought the live list.
      if (!CatalogClearLatch::instance().cleared() && !_playlistData && l.liveCount() == 0) {
        catalogBackground(l.ensureSectionLoaded(CatalogSection::live));
      }
    });
  }
}

// Does nothing harmful when no listener is armed, so resetAfterCatalogClear() can call it without
// asking first.
void AppProvider::_disarmLiveBootstrap() {
  if (_liveBootstrapListener) disconnect(_liveBootstrapListener);
  _liveBootstrapListener = {};
  _liveBootstrapArmed = false;
}

// ---- reload -------------------------------------------------------------------------------

platform::Task<void> AppProvider::loadPlaylist() {
  // A call made while a load is running returns at once; it neither queues a second load nor waits
  // for the first one's result.
  if (!_auth || !_auth->hasPlaylist() || _playlistLoading) co_return;
  const QPointer<AppProvider> self(this);
  _playlistLoading = true;
  // Only a load with nothing on screen counts as isLoading. With a catalogue published, the reload
  // runs behind it and shows through playlistLoading alone.
  _isLoading = !_playlistData;
  if (_isLoading) _loadingStatus = strings().fetchingPlaylist();
  _errorMessage.reset();
  _notify(QStringLiteral("loading"));
  try {
    auto& loader = CatalogSectionLoader::instance();
    // A copy, because _auth can be replaced while the coroutine waits and attachAuth() must work
    // on one unchanging account.
    const AuthStatus account = *_auth;
    co_await PlaylistService::instance().attachAuth(account);
    if (!self) co_return;
    co_await loader.ensureSectionLoaded(CatalogSection::live, true);
    if (!self) co_return;
    // A failed section load can be reported here without an exception, so failure is handled
    // twice: by this value and by the catch below.
    const std::optional<QString> error = loader.lastError();
    // With an older catalogue still shown, a failed reload leaves _errorMessage empty and sets
    // only _loadFailure. With none shown, both are set.
    if (error && !_playlistData) {
      // The class of the failure, never its raw text.
      _errorMessage = user_error_map::userMessage(strings(), *error);
      CrashReporter::instance().nonFatal(QStringLiteral("catalog_load_failure"));
    }
    // Kept after the short notice has gone, also when the older catalogue stays on screen.
    if (error) _loadFailure = user_error_map::userMessage(strings(), *error);
    else _loadFailure.reset();
    _playlistData = PlaylistService::instance().cached();
    _logCounts();
    // Not awaited: the loading marks below come down without waiting for the account check. A load
    // that failed is passed on as false, which rules out the forced second check.
    catalogIgnoreFailure(_verdictAfterLoad(!error.has_value()));
  } catch (...) {
    if (!self) co_return;
    _errorMessage = user_error_map::userMessageText(strings(), user_error_map::classifyException(std::current_exception()));
    _loadFailure = _errorMessage;
    CrashReporter::instance().nonFatal(QStringLiteral("catalog_load_failure"));
  }
  if (!self) co_return;
  _playlistLoading = false;
  _isLoading = false;
  _loadingStatus.clear();
  // Called directly because the last section change may have come while _playlistLoading was still
  // true, and _onSectionsChanged() then left the deferred warm-up alone.
  _runDeferredPrecacheIfAny();
  _notify(QStringLiteral("sync_done"));
}

// Asks for the account status once the ordinary way, and a second time with force only if the
// catalogue loaded, the account is still the same and there is still no status to show.
platform::Task<void> AppProvider::_verdictAfterLoad(bool loaded) {
  const QPointer<AppProvider> self(this);
  try {
    // Taken before the wait and compared by key afterwards: if the user changed account meanwhile,
    // the forced check would be spent on an account this load says nothing about.
    const std::optional<SubAccount> before = _subscriptionAccount();
    co_await fetchPlaylistSubscription();
    if (!self) co_return;
    const std::optional<SubAccount> now = _subscriptionAccount();
    if (loaded && before && now && now->key == before->key && !playlistSub()) co_await fetchPlaylistSubscription(true);
  } catch (...) {
  }
}

platform::Task<bool> AppProvider::tryLoadPlaylist() {
  const QPointer<AppProvider> self(this);
  // A saved sign-in that is still being restored is waited for first; otherwise the tests below
  // would judge an _auth that is about to change.
  if (providerState() == ProviderLinkState::restoring) {
    co_await ensureAuthReady();
    if (!self) co_return false;
  }
  if ((!_auth || _auth->isUnknown()) && !_startupSyncRunning) {
    try {
      // A failed sync is not passed on. It shows in the next test, where a missing sign-in or one
      // without a playlist gives false.
      co_await startupSync();
    } catch (...) {
    }
    if (!self) co_return false;
  }
  if (!_auth || !_auth->hasPlaylist()) co_return false;
  // A source whose address or login changed goes its own way. The ordinary load and the forced
  // account check follow only when that path reports that it did nothing.
  const bool reloaded = co_await _reloadChangedSource();
  if (!self) co_return false;
  if (!reloaded) {
    catalogIgnoreFailure(fetchPlaylistSubscription(true));
    co_await loadPlaylist();
  }
  // True means that a load was possible and was run, not that it succeeded; loadFailure() tells
  // that.
  co_return true;
}

// ---- cache reset --------------------------------------------------------------------------

CacheResetService& AppProvider::cacheReset() {
  // Built on first use and kept. The callbacks hold a QPointer and not this, because a reset waits
  // between its steps and the provider may be gone when a later one runs.
  if (!_cacheReset) {
    const QPointer<AppProvider> self(this);
    CacheResetPorts ports = CacheResetPorts::production(
        [self]() -> platform::Task<void> {
          // The reload of a changed source keeps the guide files (each is named after its
          // source): the old catalogue may come back, and its guide with it.
          if (self && self->_keptOwner && self->playlistSwitching()) return catalogNothing();
          return EpgService::instance().clearAll();
        },
        [self]() -> platform::Task<void> {
          if (!self) return catalogNothing();
          return self->_dropStashStep();
        },
        CatalogSectionLoader::instance(),
        [self] {
          if (self) self->resetAfterCatalogClear();
        },
        [self]() -> platform::Task<void> {
          if (!self) return catalogNothing();
          return self->_stashCurrentStep();
        });
    // A switch's clear is the program's, not the person's: its load follows at once, and a
    // quit or a kill before that load must not keep the next start from loading.
    ports.latch = [self]() -> platform::Task<void> {
      // _swapPending tells a switch's clear from the user's own. The first holds the latch for
      // this run, the second sets it through set().
      if (self && self->_swapPending) return CatalogClearLatch::instance().holdForRun();
      return CatalogClearLatch::instance().set();
    };
    _cacheReset = std::make_unique<CacheResetService>(std::move(ports));
  }
  return *_cacheReset;
}

platform::Task<CatalogClearResult> AppProvider::clearCatalogCache() {
  const QPointer<AppProvider> self(this);
  platform::Task<CatalogClearResult> reset = cacheReset().run();
  // The result is returned even if the provider is gone by now; only the signal needs it. An
  // exception from the reset goes to the caller, and no signal is sent.
  CatalogClearResult result = co_await reset;
  if (self) emit catalogueCleared();
  co_return result;
}

void AppProvider::resetAfterCatalogClear() {
  _errorMessage.reset();
  // A switch's clear is followed by its load: home goes on showing progress, not an empty
  // catalogue.
  _isLoading = playlistSwitching();
  _loadingStatus = _isLoading ? strings().fetchingPlaylist() : QString();
  // A deferred warm-up and an armed bootstrap both belong to the catalogue being dropped. Left in
  // place, the bootstrap could start a load at the next idle moment.
  _precacheDeferred = false;
  _disarmLiveBootstrap();
  _playlistData.reset();
  // Set here directly, so the notification below already shows empty sections without waiting for
  // a change signal from the loader.
  _liveState = _moviesState = _seriesState = 0;
  _sectionBusy = false;
  // A failure to lower the stale mark must not stop the rest of the reset, above all the final
  // notification.
  try {
    PlaylistsRepository::instance().setCatalogStale(false);
  } catch (...) {
  }
  // An empty catalogue ends any running logo warm-up.
  auto empty = std::make_shared<PlaylistData>();
  empty->name = QStringLiteral("Playlist");
  _schedulePrecache(std::move(empty));
  _notify(QStringLiteral("catalog_cleared"));
}

// ---- provider account ---------------------------------------------------------------------

std::optional<SubAccount> AppProvider::_subscriptionAccount() const { return SubAccount::fromAuth(_auth); }

bool AppProvider::_onAccountMaybeChanged(bool fetch) {
  const std::optional<SubAccount> account = _subscriptionAccount();
  const std::optional<QString> key = account ? std::optional<QString>(account->key) : std::nullopt;
  // An unchanged key costs nothing: no new epoch, no fetch, and false to the caller. Two missing
  // accounts also count as equal.
  if (key == _accountKey) return false;
  _accountKey = key;
  // Makes checks already under way outdated. If one starts at epoch 4 and the account changes, the
  // epoch is 5 when its answer arrives, and fetchPlaylistSubscription() drops it.
  ++_accountEpoch;
  _noteSeenAccount();
  // The held status goes only if it belongs to another account; one already stored for the new key
  // stays valid.
  if (_subOwnerKey != key) {
    _subSnapshot.reset();
    _subOwnerKey.reset();
  }
  if (fetch && key) catalogIgnoreFailure(fetchPlaylistSubscription());
  return true;
}

platform::Task<void> AppProvider::fetchPlaylistSubscription(bool force) {
  const QPointer<AppProvider> self(this);
  // Records a first account before the epoch is read below. The argument is false because this
  // method does the fetching itself; true would start a second check from inside the first.
  if (!_accountKey && _subscriptionAccount()) _onAccountMaybeChanged(false);
  const std::optional<SubAccount> account = _subscriptionAccount();
  if (!account) {
    // Notifies only when something was really held, so repeated calls without an account do not
    // make the screens re-read.
    if (_subSnapshot || _subOwnerKey) {
      _subSnapshot.reset();
      _subOwnerKey.reset();
      _notify(QStringLiteral("subscription"));
    }
    co_return;
  }
  const int epoch = _accountEpoch;
  ++_subChecksInFlight;
  SubResult result;
  try {
    result = co_await PlaylistSubscriptionService::instance().check(*account, force);
  } catch (...) {
    // An exception is treated like an answer without a status, so the counter below is still
    // lowered and the rules for an empty answer apply.
    result = SubResult{};
  }
  if (!self) co_return;
  --_subChecksInFlight;
  // Epoch and key catch different cases. The epoch catches a change from A to B and back to A,
  // where the keys match again; the key catches an _auth already replaced before the epoch was
  // raised.
  const std::optional<SubAccount> current = _subscriptionAccount();
  // A check that belongs to an account the user left is dropped.
  if (_accountEpoch != epoch || !current || current->key != account->key) co_return;
  if (!result.subscription) {
    // An answer without a status does not wipe one already known for the same account, so a
    // passing failure leaves the screen as it was.
    if (_subOwnerKey == account->key && _subSnapshot) co_return;
    if (_subSnapshot) {
      _subSnapshot.reset();
      _subOwnerKey.reset();
      _notify(QStringLiteral("subscription"));
    }
    co_return;
  }
  // A cached or joined answer is the status already held for this account.
  const bool sameObject = _subSnapshot && _subOwnerKey == account->key &&
                          (result.source == SubSource::cache || result.source == SubSource::joined);
  // Snapshot and owner are both stored before the notification, because listeners re-read
  // playlistSub(), which needs the two to match.
  _subSnapshot = std::make_shared<PlaylistSubscription>(*result.subscription);
  _subOwnerKey = account->key;
  if (!sameObject) {
    try {
      _notify(QStringLiteral("subscription"));
    } catch (...) {
    }
  }
}

// Compares the owner with the current account at every read. In the moment between a change of
// _auth and the clean-up, the old account's status is therefore not shown as the new one's.
std::optional<PlaylistSubscription> AppProvider::playlistSub() const {
  if (!_subSnapshot || !_subOwnerKey) return std::nullopt;
  const std::optional<SubAccount> account = _subscriptionAccount();
  if (!account || account->key != *_subOwnerKey) return std::nullopt;
  return *_subSnapshot;
}

void AppProvider::clearPlaylistSubscriptionSnapshot() {
  PlaylistSubscriptionService::instance().invalidate();
  // Raised although the account stays the same, so a check still under way cannot put back the
  // status being cleared here.
  ++_accountEpoch;
  _subSnapshot.reset();
  _subOwnerKey.reset();
  _notify(QStringLiteral("subscription"));
}

// True when there is no status to show, or when one is shown but the last check of that account
// failed. If the question itself fails the answer is false, and no extra check is asked for.
bool AppProvider::_activeVerdictNeedsAsk() const {
  try {
    if (!playlistSub()) return true;
    const std::optional<SubAccount> account = _subscriptionAccount();
    return account && PlaylistSubscriptionService::instance().lastCheckFailed(account->key);
  } catch (...) {
    return false;
  }
}

void AppProvider::_noteSeenAccount() {
  try {
    if (const std::optional<QString> key = _activeAccountKey()) SeenAccounts::note(prefs(), *key);
  } catch (...) {
  }
}

std::optional<QString> AppProvider::_activeAccountKey() const {
  if (!_favorites) return std::nullopt;
  const std::optional<SyncLine> line = _favorites->activeLine();
  if (!line) return std::nullopt;
  // The form is host|user, for example "host.example|user1". isRetiredLogin() looks up the same
  // form, so the two must change together.
  return catalogHostOf(line->baseUrl()) + u'|' + line->username();
}

// A login is retired when it was once noted as seen and none of the current lines uses it. A login
// never seen, an address without one, or an error gives false.
bool AppProvider::isRetiredLogin(const QString& streamUrl) const {
  try {
    const auto login = CwResolver::loginOf(streamUrl);
    const QString host = catalogHostOf(streamUrl);
    if (!login || host.isEmpty()) return false;
    const QString user = login->first;
    const QStringList seen = SeenAccounts::read(_prefs);
    if (!seen.contains(host + u'|' + user)) return false;
    // Without the favourites state there are no current lines to compare with, so having been seen
    // is enough.
    if (!_favorites) return true;
    for (const SyncLine& line : _favorites->lines()) {
      if (line.username() == user && catalogHostOf(line.baseUrl()) == host) return false;
    }
    return true;
  } catch (...) {
    return false;
  }
}

std::optional<AppProvider::Creds> AppProvider::creds() const {
  if (!_auth) return std::nullopt;
  Creds c;
  // The separate Xtream fields win; the playlist address is taken apart only when they hold no
  // base.
  if (_auth->xtreamUrl && !_auth->xtreamUrl->isEmpty()) {
    c = Creds{*_auth->xtreamUrl, _auth->xtreamUsername.value_or(QString()), _auth->xtreamPassword.value_or(QString())};
  } else if (_auth->playlistUrl) {
    const QUrl url(*_auth->playlistUrl, QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty() && !url.host().isEmpty()) {
      // QUrl::port() gives -1 when the address names none. So 8080 is written as ":8080", while
      // -1, 80 and 443 add nothing to the base.
      const int port = url.port();
      c.base = url.scheme() + QStringLiteral("://") + url.host() +
               (port > 0 && port != 80 && port != 443 ? QStringLiteral(":%1").arg(port) : QString());
      const QUrlQuery query(url);
      // FullyDecoded turns percent codes back into characters, so a password written as a%40b is
      // returned as a@b.
      c.username = query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
      c.password = query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    }
  }
  // All or nothing: a base without a user name or password gives no credentials.
  if (c.base.isEmpty() || c.username.isEmpty() || c.password.isEmpty()) return std::nullopt;
  return c;
}

// Not a coroutine: base and login are read from _auth during the call, so a later change of
// account does not affect a request already made.
platform::Task<std::optional<platform::OJson>> AppProvider::getSeriesInfo(QString seriesId) const {
  if (!_auth) return catalogNoSeriesInfo();
  QString base, user, pass;
  if (_auth->xtreamUrl && !_auth->xtreamUrl->isEmpty()) {
    base = *_auth->xtreamUrl;
    user = _auth->xtreamUsername.value_or(QString());
    pass = _auth->xtreamPassword.value_or(QString());
  } else if (_auth->playlistUrl) {
    const QUrl url(*_auth->playlistUrl, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty()) {
      const int port = url.port();
      base = url.scheme() + QStringLiteral("://") + url.host() +
             (port > 0 && port != 80 && port != 443 ? QStringLiteral(":%1").arg(port) : QString());
      const QUrlQuery query(url);
      user = query.queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
      pass = query.queryItemValue(QStringLiteral("password"), QUrl::FullyDecoded);
    }
  }
  // Only the base is required here, unlike in creds(): an empty user name or password is passed on
  // to the client.
  if (base.isEmpty()) return catalogNoSeriesInfo();
  return XtreamClient::getSeriesInfo(base, user, pass, std::move(seriesId));
}

// ---- language -----------------------------------------------------------------------------

QString AppProvider::normalizeLang(const QString& code) {
  // Both stand for Norwegian; the app uses "nb", so the older general code is mapped before
  // support is tested.
  return code == QLatin1String("no") ? QStringLiteral("nb") : code;
}

// The language part of a locale name, with retired codes replaced by their current ones.
QString AppProvider::currentLanguageCode(const QString& locale) {
  QString code = locale.trimmed().toLower();
  // Each separator cuts what is left. "iw_IL.UTF-8" becomes "iw_il.utf-8", then "iw_il.utf" at the
  // hyphen, then "iw" at the underscore, and the table below turns that into "he".
  for (const QChar stop : {u'-', u'_', u'.', u'@'}) {
    if (const qsizetype at = code.indexOf(stop); at >= 0) code.truncate(at);
  }
  static const QHash<QString, QString> retired{{QStringLiteral("iw"), QStringLiteral("he")},
                                               {QStringLiteral("in"), QStringLiteral("id")},
                                               {QStringLiteral("ji"), QStringLiteral("yi")},
                                               {QStringLiteral("jw"), QStringLiteral("jv")},
                                               {QStringLiteral("mo"), QStringLiteral("ro")}};
  return retired.value(code, code);
}

void AppProvider::loadSavedLocale() {
  const std::optional<QString> saved = prefs().getString(QString::fromLatin1(AppLocalizations::kLocalePreferenceKey));
  if (saved && !saved->isEmpty()) {
    const QString code = normalizeLang(*saved);
    // A saved code that is no longer supported does not end the search; it falls through to the
    // system language.
    if (AppLocalizations::isSupportedCode(code)) {
      _localeCode = code;
      return;
    }
  }
  // The order matters: "no_NO" is first cut to "no" and then mapped to "nb". A system language
  // without a translation gives English.
  const QString system = normalizeLang(currentLanguageCode(systemLocaleName ? systemLocaleName() : QLocale::system().name()));
  _localeCode = AppLocalizations::isSupportedCode(system) ? system : QStringLiteral("en");
}

void AppProvider::setLocale(const QString& languageCode) {
  const QString code = normalizeLang(currentLanguageCode(languageCode));
  // A language the store refuses (a full disk; the store tells the user) is not switched to:
  // the next start would come back in the stored one.
  if (!prefs().setString(QString::fromLatin1(AppLocalizations::kLocalePreferenceKey), code)) return;
  _localeCode = code;
  _notify(QStringLiteral("locale"));
}

// ---- lifecycle ----------------------------------------------------------------------------

void AppProvider::didChangeAppLifecycleState(ui::AppLifecycleState state) {
  // Recorded before the early return, so the state is known also when it is not Resumed or
  // start-up has not finished.
  _lifecycleState = state;
  if (state != ui::AppLifecycleState::Resumed || !_initialized || _disposed) return;
  // A resume without a catalogue tries the start-up sync again, unawaited; its failure is ignored.
  if (!_playlistData) catalogIgnoreFailure(startupSync());
  if (PlaylistsRepository::instance().count() >= 2) refreshScheduler().scheduleResume();
}

void AppProvider::dispose() {
  // A second call does nothing, so the flushes below run once.
  if (_disposed) return;
  _disposed = true;
  if (_lifecycle) disconnect(_lifecycle, nullptr, this, nullptr);
  disconnect(&PlaylistService::instance(), nullptr, this, nullptr);
  disconnect(&CatalogSectionLoader::instance(), nullptr, this, nullptr);
  disconnect(&BrandingService::instance(), nullptr, this, nullptr);
  // The disconnect from the loader above already removed this listener; only the handle is left to
  // clear.
  _liveBootstrapListener = {};
  if (_plScheduler) _plScheduler->cancel();
  // A running logo warm-up stops after the fetches it has in flight, and a section job
  // after its current step: nothing of this state's work outlives the program.
  images::LogoPrecacheService::instance().schedule(PlaylistData{});
  if (CatalogSectionLoader::instance().runningSection()) catalogBackground(CatalogSectionLoader::instance().cancelAll());
  // Waiters on the hydration gate are released rather than left parked.
  _completeAuthHydration();
  // The loader is a shared instance this object does not own, so a callback left in it would
  // remain after dispose().
  if (CatalogSectionLoader::instance().authCallback) CatalogSectionLoader::instance().authCallback = nullptr;
  // Pending favourite identities and queued sync changes survive the close.
  _favFlush.reset();
  if (_closeFlushId) removeCloseFlush(_closeFlushId);
  // Zero means that no close flush is registered, so the removal above cannot be repeated with an
  // old id.
  _closeFlushId = 0;
  if (_favLinks) _favLinks->flushPending();
  CloudSyncService::instance().flushNow();
  _switchProgress.reset();
}

}  // namespace ombrix
