// The application state: construction, init, the start-up sync, the hydration gate and the
// device call. The playlist half is in app_provider_playlists.cpp, the catalogue, account,
// language and lifecycle half in app_provider_catalog.cpp.
#include "providers/app_provider.h"

#include "main/app_catalog_view.h"

#include <QPointer>

#include "l10n/app_localizations.h"
#include "l10n/folder_texts.h"
#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/backend/api_service.h"
#include "platform/async_wait.h"
#include "services/branding/branding_service.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/catalog/cache_reset_service.h"
#include "services/catalog/catalog_stash.h"
#include "services/catchup/catchup_availability.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/crash/crash_reporter.h"
#include "services/device/device_info_report.h"
#include "providers/app_cloud_host.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/favorites_state.h"
#include "services/catalog/install_guard.h"
#include "services/device/mac_service.h"
#include "services/storage/parental_guard.h"
#include "services/playlists/playlist_service.h"
#include "services/playlists/playlists_refresh_scheduler.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/storage_service.h"
#include "ui/engine/lifecycle.h"
#include "utils/app_restart.h"
#include "utils/device_performance.h"
#include "services/fav/fav_lifecycle_flush.h"
#include "utils/user_error_map.h"

namespace ombrix {

namespace {

// Background work whose failure is ignored (its own steps log what matters).
platform::Task<void> providerDetached(platform::Task<void> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

// An already finished task, for a callback that has to return one when the provider is gone.
platform::Task<void> providerNothing() { co_return; }

// The bool is dropped along with the failure, so callers that need the outcome must await the work
// themselves.
platform::Task<void> providerDetachedBool(platform::Task<bool> work) {
  try {
    co_await work;
  } catch (...) {
  }
}

}  // namespace

AppProvider::AppProvider(ui::LifecycleTracker* lifecycle, QObject* parent) : QObject(parent), _lifecycle(lifecycle) {
  if (_lifecycle) {
    connect(_lifecycle, &ui::LifecycleTracker::stateChanged, this,
            [this](ui::AppLifecycleState state) { didChangeAppLifecycleState(state); });
  }
  connect(&BrandingService::instance(), &BrandingService::changed, this, &AppProvider::_onBrandingChanged);
  connect(&PlaylistService::instance(), &PlaylistService::revisionChanged, this, &AppProvider::_onPlaylistRevision);
  connect(&CatalogSectionLoader::instance(), &CatalogSectionLoader::changed, this, &AppProvider::_onSectionsChanged);
  // Has to happen during construction: loadFavorites and _cloudHost, both used by init,
  // dereference _favorites without a check.
  makeFavorites();
}

AppProvider::~AppProvider() { dispose(); }

void AppProvider::_notify(const QString& reason) {
  if (_disposed) return;
  emit notified(reason);
  emit changed();
}

platform::Preferences& AppProvider::prefs() {
  // Looked up on first use because makeFavorites needs the store from the constructor, before init
  // assigns _prefs.
  if (!_prefs) _prefs = &platform::Preferences::instance();
  return *_prefs;
}

AppLocalizations AppProvider::strings() const { return AppLocalizations::forLanguageCode(_localeCode); }

// ---- init ---------------------------------------------------------------------------------

platform::Task<void> AppProvider::init() {
  // The provider can be destroyed while a coroutine is suspended, and the frame then resumes with
  // a dangling this. The coroutines here that use members after a wait therefore hold a QPointer
  // and test it first; keep that test after any co_await added.
  const QPointer<AppProvider> self(this);
  _errorMessage.reset();
  _prefs = &platform::Preferences::instance();
  // Preferences restored from an earlier installation lose their history first (once).
  co_await InstallGuard::onStartup();
  if (!self) co_return;
  auto& repo = PlaylistsRepository::instance();
  repo.restore(_prefs);
  // The suffix depends on the active playlist, which the repository knows only after restore().
  StorageService::instance().setScope(repo.scopeSuffixFor(repo.activeId()));
  loadSavedLocale();
  loadFavorites();
  co_await CatalogClearLatch::instance().ensureLoaded();
  if (!self) co_return;
  co_await _putBackKeptAtStart();
  if (!self) co_return;
  // The gate is a one-shot event. A gate that was already set is replaced, but one still pending
  // is kept, since somebody may be waiting on it and would miss the signal given to a new one.
  // init leaves it pending; the start-up sync sets it.
  if (!_authHydration || _authHydration->isSet()) _authHydration = std::make_shared<AsyncEvent>();
  // The loader is a process-wide object that can outlive this provider, so its callback holds only
  // a guarded pointer and turns into a no-op afterwards.
  CatalogSectionLoader::instance().authCallback = [self]() -> platform::Task<void> {
    if (!self) return providerNothing();
    return self->_loaderAccountHook();
  };
  if (std::optional<AuthStatus> restored = _restorePersistedAuth()) {
    _auth = std::move(restored);
    CatchupAvailability::instance().hydrate(_prefs);
    if (_auth->hasPlaylist()) {
      co_await _restorePlaylistFromCacheIfAvailable(*_auth);
      if (!self) co_return;
    }
  }
  _sellerMap = BrandingService::instance().sellerMapForUi();
  _isLoading = false;
  _initialized = true;
  // Cloud sync is attached last, when scope, favourites and the stored account are in place. A
  // standard exception here is only logged, so init still announces itself.
  try {
    auto& sync = CloudSyncService::instance();
    if (_lifecycle) sync.setLifecycle(_lifecycle);
    sync.attachAfterInit(_cloudHost());
  } catch (const std::exception& e) {
    platform::logLine("App", QStringLiteral("cloud sync attach failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  _notify(QStringLiteral("init"));
}

platform::Task<void> AppProvider::_loaderAccountHook() {
  const QPointer<AppProvider> self(this);
  // The hook tries the cheapest source first: an account already present, then a bounded wait for
  // the hydration gate, then a start-up sync of its own. A known answer without a playlist stops
  // before that last step, because asking again is reserved for a missing or unknown answer.
  if (!_auth || !_auth->hasPlaylist()) {
    co_await ensureAuthReady();
    if (!self) co_return;
  }
  if ((!_auth || _auth->isUnknown()) && !_startupSyncRunning) {
    try {
      co_await startupSync();
    } catch (...) {
    }
    if (!self) co_return;
  }
  if (_auth && _auth->hasPlaylist()) {
    // Copied because _auth can be replaced while attachAuth is suspended.
    const AuthStatus account = *_auth;
    co_await PlaylistService::instance().attachAuth(account);
  }
}

// ---- start-up sync ------------------------------------------------------------------------

platform::Task<void> AppProvider::startupSync() {
  // A second caller returns at once and does not wait for the running sync; ensureAuthReady is the
  // way to wait for the account.
  if (_startupSyncRunning) co_return;
  const QPointer<AppProvider> self(this);
  _startupSyncRunning = true;
  if (!_authHydration || _authHydration->isSet()) _authHydration = std::make_shared<AsyncEvent>();
  try {
    co_await _startupSyncBody();
  } catch (...) {
    if (!self) co_return;
    QString why = QStringLiteral("unknown error");
    // Rethrown only to read the text for the log. An exception not derived from std::exception
    // keeps the "unknown error" wording.
    try {
      std::rethrow_exception(std::current_exception());
    } catch (const std::exception& e) {
      why = QString::fromUtf8(e.what());
    } catch (...) {
    }
    platform::logLine("App", QStringLiteral("start-up sync failed: %1").arg(why), platform::LogLevel::Warning);
    // Users see the class of the failure, never its raw text; one with no class of its own
    // where the configuration folder cannot be used is told as that folder's fault.
    if (!_playlistData) {
      // The inner handlers have ended by now, so current_exception() is again the failure that
      // stopped the sync body.
      const UserMsg msg = user_error_map::classifyException(std::current_exception());
      const std::optional<platform::FolderProblem> folder =
          msg == UserMsg::generic ? platform::folderProblem(platform::AppDirs::config()) : std::nullopt;
      _errorMessage = folder ? folderProblemText(strings(), *folder) : user_error_map::userMessageText(strings(), msg);
    }
  }
  if (!self) co_return;
  // Normally the body has set the gate already and this does nothing. It matters when the body
  // threw or returned early without a device identifier: waiters would otherwise sit out their
  // whole limit.
  _completeAuthHydration();
  // Cleared before cloud sync and the listeners are told, so that providerState and
  // activationInFlight no longer report a running sync to them.
  _startupSyncRunning = false;
  CloudSyncService::instance().onStartupSettled();
  // A playlist load still under way owns the loading flag and status text, so they are left alone.
  if (!_playlistLoading) {
    _isLoading = false;
    _loadingStatus.clear();
  }
  _runDeferredPrecacheIfAny();
  _notify(QStringLiteral("sync_done"));
}

platform::Task<void> AppProvider::_startupSyncBody() {
  const QPointer<AppProvider> self(this);
  const QString mac = co_await MacService::instance().getMacAddress();
  if (!self) co_return;
  // An identifier of blanks counts as missing. The error is set only when there is no playlist to
  // show, and the normal return lets startupSync finish its clean-up.
  if (mac.trimmed().isEmpty()) {
    if (!_playlistData) _errorMessage = strings().failedGetMac();
    co_return;
  }
  _macAddress = mac;
  const qint64 stamp = prefs().getInt(QString::fromLatin1(kAuthCheckedAtKey)).value_or(0);
  const qint64 now = platform::Clock::nowMs();
  // A missing stamp reads as 0 and fails the first bound. A stamp one millisecond ahead of now is
  // refused too, so a clock that was set back cannot keep an old result fresh. An age of exactly
  // kReuseWindowMs is already too old.
  const bool reuse = _auth && _auth->hasPlaylist() && stamp >= 1 && stamp <= now && now - stamp < kReuseWindowMs;
  if (reuse) {
    // A fresh stored result with a playlist: the device call follows in the background.
    refreshScheduler().scheduleStart();
  } else {
    const AuthStatus reply = co_await authMacOnce(mac);
    if (!self) co_return;
    // A known reply was stored by _onFreshAuth during the call, so only an unknown one is left to
    // handle. It is kept only when there is no account at all, which lets a failed call leave the
    // restored account in use.
    if (reply.isUnknown() && !_auth) {
      _auth = reply;
      _notify(QStringLiteral("auth"));
    }
  }
  // Set before the playlist is attached or restored: those waiting at the gate need the account
  // decision, not the catalogue, and should not be held up by the steps below.
  _completeAuthHydration();
  _sellerMap = BrandingService::instance().sellerMapForUi();
  providerDetached(BrandingService::instance().refreshInBackground(mac));
  providerDetachedBool(DeviceInfoReport::instance().reportIfNeeded(mac));
  if (_auth && _auth->hasPlaylist()) {
    const AuthStatus account = *_auth;
    co_await PlaylistService::instance().attachAuth(account);
    if (!self) co_return;
    if (!_playlistData) {
      co_await _restorePlaylistFromCacheIfAvailable(account);
      if (!self) co_return;
    }
    co_await CatalogClearLatch::instance().ensureLoaded();
    if (!self) co_return;
    _maybeBootstrapLive();
    providerDetached(fetchPlaylistSubscription());
  }
}

// ---- hydration gate -----------------------------------------------------------------------

void AppProvider::_completeAuthHydration() {
  if (_authHydration && !_authHydration->isSet()) _authHydration->set();
}

platform::Task<void> AppProvider::ensureAuthReady() {
  if (!hydrationPending()) co_return;
  // The local copy keeps this event alive even if _authHydration is replaced during the wait. The
  // wait can also end at its limit with the gate unset, so callers must look at _auth again and
  // not assume an account.
  const AsyncEventPtr gate = _authHydration;
  co_await waitAtMost(gate, kHydrationWaitMs);
}

platform::Task<void> AppProvider::refreshAuthStatus() {
  const QPointer<AppProvider> self(this);
  try {
    if (hydrationPending()) {
      co_await ensureAuthReady();
      if (!self) co_return;
      // The start-up work has just delivered an account, so a device call of its own would be
      // redundant.
      if (_auth && _auth->hasPlaylist()) co_return;
    }
    if (!_macAddress || _macAddress->isEmpty()) {
      const QString mac = co_await MacService::instance().getMacAddress();
      if (!self) co_return;
      if (!mac.trimmed().isEmpty()) _macAddress = mac;
    }
    if (_macAddress && !_macAddress->isEmpty()) {
      const AuthStatus reply = co_await authMacOnce(*_macAddress);
      // Nothing to do with the reply: the round behind authMacOnce has already stored it and
      // notified listeners.
      Q_UNUSED(reply);
    }
  } catch (const std::exception& e) {
    platform::logLine("App", QStringLiteral("refreshAuthStatus failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}

platform::Task<void> AppProvider::revalidateActivationQuietly() {
  const QPointer<AppProvider> self(this);
  const qint64 now = platform::Clock::nowMs();
  if (_startupSyncRunning || now - _lastQuietRevalidateMs < kQuietRevalidateGapMs) co_return;
  // Stamped before the sync runs, so a failed attempt uses up the gap as well and repeated
  // triggers cannot cause a burst of syncs.
  _lastQuietRevalidateMs = now;
  try {
    co_await startupSync();
  } catch (...) {
  }
  if (!self) co_return;
  if (_auth && _auth->hasPlaylist()) providerDetached(fetchPlaylistSubscription(true));
}

AppProvider::ProviderLinkState AppProvider::providerState() const {
  // A usable account wins even while a sync is running, so a background check does not disturb a
  // working screen. The invalid state needs a settled gate and a known answer without a playlist;
  // an unknown answer stays at restoring.
  if (_auth && _auth->hasPlaylist()) return ProviderLinkState::ready;
  if (_startupSyncRunning) return ProviderLinkState::restoring;
  if (!hydrationPending() && _auth && !_auth->isUnknown()) return ProviderLinkState::invalid;
  return ProviderLinkState::restoring;
}

bool AppProvider::activationInFlight() const {
  if (_auth && _auth->hasPlaylist()) return false;
  // Differs from providerState after a failed call: with the gate set, no sync running and an
  // unknown answer, this is false while providerState still says restoring.
  return _startupSyncRunning || hydrationPending();
}

// ---- the device call ----------------------------------------------------------------------

platform::Task<AuthStatus> AppProvider::authMacOnce(QString mac) {
  // Callers that arrive during a round share its result, and their own mac argument is not used. A
  // finished round is not reused, so the next call starts a new one.
  if (_authInFlight.isNull() || _authInFlight.isDone()) {
    _authInFlight = SharedResult<AuthStatus>::start(_authRound(std::move(mac)));
  }
  // Held locally because another caller may put a new round into _authInFlight while this one is
  // suspended.
  const SharedResult<AuthStatus> running = _authInFlight;
  AuthStatus reply = co_await running.get();
  co_return reply;
}

platform::Task<AuthStatus> AppProvider::_authRound(QString mac) {
  const QPointer<AppProvider> self(this);
  AuthStatus reply = co_await ApiService::instance().authMac(mac);
  if (!self) co_return reply;
  _noteCrashAuth(reply);
  // The failure is kept aside so that the round's end time is recorded first, whether it
  // succeeded, failed or brought an unknown reply; then it goes on to everyone sharing the round.
  std::exception_ptr failure;
  if (!reply.isUnknown()) {
    try {
      co_await _onFreshAuth(reply);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (self) _lastAuthRoundMs = platform::Clock::nowMs();
  if (failure) std::rethrow_exception(failure);
  co_return reply;
}

platform::Task<void> AppProvider::_onFreshAuth(AuthStatus reply) {
  _lastFreshAuth = reply;
  CloudSyncService::instance().adoptGroupFromAuth(reply.syncGroupId);
  // Must come before resolveActive, which reads the active entry and the snapshot from the
  // repository.
  const PlaylistsChange change = PlaylistsRepository::instance().apply(reply.playlists);
  _noteSourceChange(change);
  _dropOrphanStash();
  const AuthStatus active = resolveActive(reply);
  const bool same = sameAuth(active, _auth);
  if (!same) {
    _auth = active;
    _onAccountMaybeChanged(true);
  }
  // Saved even when nothing changed, because the new check time is what lets the next start reuse
  // the stored result.
  _persistAuth(active, true);
  if (!same) {
    _rebindSectionAuth(active);
    _notify(QStringLiteral("auth"));
  }
  // Done last, when _auth already holds the new account, and left out during a playlist switch.
  if (!playlistSwitching() &&
      (change.kind == PlaylistsChangeKind::activeRemoved || change.kind == PlaylistsChangeKind::activeEdited)) {
    reconcilePlaylists(change);
  }
  co_return;
}

AuthStatus AppProvider::resolveActive(const AuthStatus& reply) const {
  if (reply.isUnknown()) return reply;
  const auto& repo = PlaylistsRepository::instance();
  const std::optional<PlaylistEntry> active = repo.active();
  std::optional<QString> defaultId;
  if (reply.playlists && reply.playlists->defaultPlaylistId) defaultId = reply.playlists->defaultPlaylistId;
  else if (repo.snapshot()) defaultId = repo.snapshot()->defaultPlaylistId;
  // The reply describes the default playlist, so another active choice has to be put in its place.
  // With default "A" and active "B" the result carries B's entry; with both "A", or with no
  // default known, the reply passes unchanged. The reply's own default goes before the snapshot's.
  if (active && defaultId && *defaultId != active->id) return reply.withPlaylist(*active);
  return reply;
}

bool AppProvider::sameAuth(const std::optional<AuthStatus>& a, const std::optional<AuthStatus>& b) {
  // Two missing results do not count as equal, so a first answer is always treated as a change.
  // The playlists list and the sync group are not compared: a restored result has neither, and
  // would otherwise differ from every reply that has them.
  if (!a || !b) return false;
  // The fields of the cache form, compared in the clear: the stored form protects the
  // password with a fresh nonce each time, so two stored forms of one result never match.
  return a->locked == b->locked && a->status == b->status && a->playlistType == b->playlistType &&
         a->playlistUrl == b->playlistUrl && a->xtreamUrl == b->xtreamUrl && a->xtreamUsername == b->xtreamUsername &&
         a->xtreamPassword == b->xtreamPassword && a->resellerId == b->resellerId && a->message == b->message;
}

void AppProvider::_persistAuth(const AuthStatus& status, bool stampChecked) {
  // An unknown reply must not overwrite the last good result.
  if (status.isUnknown()) return;
  try {
    platform::Preferences& store = prefs();
    store.setString(QString::fromLatin1(kPersistedAuthKey), QString::fromStdString(status.toCacheJson().dump()));
    // Written after the result, so an exception while storing the result leaves the old check time
    // in place.
    if (stampChecked) store.setInt(QString::fromLatin1(kAuthCheckedAtKey), platform::Clock::nowMs());
  } catch (...) {
    // A store that cannot be written keeps the previous result.
  }
}

std::optional<AuthStatus> AppProvider::_restorePersistedAuth() {
  try {
    const std::optional<QString> text = prefs().getString(QString::fromLatin1(kPersistedAuthKey));
    if (!text || text->isEmpty()) return std::nullopt;
    const std::optional<platform::OJson> json = platform::parseJson(text->toUtf8());
    if (!json || !json->is_object()) return std::nullopt;
    std::optional<AuthStatus> status = AuthStatus::fromCacheJson(*json);
    if (status) {
      // The list and the group are left to the repository and to a device reply. The lock is reset
      // as well, so a restored account counts as unlocked until a reply says otherwise.
      status->playlists.reset();
      status->syncGroupId.reset();
      status->locked = false;
    }
    return status;
  } catch (...) {
    return std::nullopt;
  }
}

void AppProvider::_rebindSectionAuth(const AuthStatus& status) {
  try {
    // Replaces an account that is already attached; the first attachment belongs to the start-up
    // sync or the loader hook.
    if (playlistSwitching() || !PlaylistService::instance().account()) return;
    providerDetached(PlaylistService::instance().attachAuth(status));
  } catch (...) {
  }
}

void AppProvider::_noteCrashAuth(const AuthStatus& reply) {
  try {
    auto& crash = CrashReporter::instance();
    if (reply.isUnknown()) crash.nonFatal(QStringLiteral("auth_failure"), {{QStringLiteral("v"), 0.0}});
    // An empty optional compares unequal to both names, so the dereference below is reached only
    // with a value.
    if (reply.playlistType == QStringLiteral("xtream") || reply.playlistType == QStringLiteral("m3u")) {
      crash.setKey(QStringLiteral("playlist_type"), *reply.playlistType);
    }
  } catch (...) {
  }
}

// ---- favourites half ----------------------------------------------------------------------

void AppProvider::makeFavorites() {
  // Loaded before the favourites object is built, since that receives the raw pointer.
  _favLinks = FavLinkStore::load(prefs());
  auto& repo = PlaylistsRepository::instance();
  _favorites = std::make_unique<FavoritesState>(
      prefs(), _favLinks.get(), std::make_shared<AppCatalogView>(),
      FavPlaylistsSource{[&repo] { return repo.snapshot() ? repo.snapshot()->playlists : QList<PlaylistEntry>(); },
                         // The active line is the account in use, which a device call without a
                         // playlists list still names.
                         [this]() -> std::optional<PlaylistEntry> {
                           // With no usable account there is no active line, rather than an empty
                           // one.
                           if (!_auth || !_auth->hasPlaylist()) return std::nullopt;
                           PlaylistEntry line;
                           const QString server = _auth->xtreamUrl.value_or(QString()).trimmed();
                           // A non-blank server address decides for xtream and is stored in both
                           // url fields. Otherwise the line keeps its default type and takes the
                           // playlist address, empty if there is none.
                           if (!server.isEmpty()) {
                             line.type = PlaylistType::xtream;
                             line.url = server;
                             line.xtreamUrl = server;
                             line.username = _auth->xtreamUsername;
                             line.password = _auth->xtreamPassword;
                           } else {
                             line.url = _auth->playlistUrl.value_or(QString());
                           }
                           return line;
                         }});
  _favorites->setPinTest([] { return ParentalGuard::instance().pinSet(); });
  _favorites->setForeignNoter([](const QString& local, const QString& foreign) {
    CloudSyncService::instance().noteForeignFavorite(local, foreign);
  });
  // A favourite change the sink could not take is reported again by cloud sync's retry.
  _favorites->setSinkRetry([](const Channel& c, bool added) { CloudSyncService::instance().retryFavoriteLater(c, added); });
  // Pending identity writes survive a close or a trip to the background.
  if (_favLinks && _lifecycle) _favFlush = std::make_unique<FavLifecycleFlush>(*_lifecycle, *_favLinks);
  // The engine-stuck close ends the process at once: identities and queued sync changes are
  // written first.
  _closeFlushId = addCloseFlush([this] {
    // The link store is optional here; queued sync changes are flushed with or without it.
    if (_favLinks) _favLinks->flushPending();
    CloudSyncService::instance().flushNow();
  });
  // The reason given by the favourites object is dropped, and listeners see the single reason
  // "favorites".
  connect(_favorites.get(), &FavoritesState::changed, this, [this](const QString&) { _notify(QStringLiteral("favorites")); });
}

void AppProvider::loadFavorites() { _favorites->loadFavorites(); }

bool AppProvider::isFavorite(const QString& url) const { return _favorites && _favorites->isFavorite(url); }

void AppProvider::toggleFavorite(const Channel& channel) { _favorites->toggleFavorite(channel); }

platform::Task<bool> AppProvider::applyRemoteFavorites(QStringList urls) {
  return _favorites->applyRemoteFavorites(std::move(urls));
}

CloudSyncHost AppProvider::_cloudHost() {
  const QPointer<AppProvider> self(this);
  // This build's version, this device's platform and a default name in the current language.
  return makeAppCloudHost(*_favorites, AppCloudHostDeps::production([self] {
    // Cloud sync may keep this closure longer than the provider lives; it then answers with
    // English.
    return self ? self->_localeCode : QStringLiteral("en");
  }));
}

}  // namespace ombrix
