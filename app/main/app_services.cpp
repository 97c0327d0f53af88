#include "main/app_services.h"
#include "main/app_catalog_view.h"
#include "player/live_engine_router.h"
#include "player/player_entry.h"
#include "utils/app_restart.h"
#include "main/pin_pad_prompter.h"
#include "ui/kit/tv_search_field.h"
#include "utils/device_performance.h"

#include "l10n/app_localizations.h"
#include "l10n/bidi_isolates.h"
#include "l10n/localization_bridge.h"
#include "models/auth_status.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/api_service.h"
#include "services/cache_reset_service.h"
#include "services/catalog_section_loader.h"
#include "services/catalog_clear_latch.h"
#include "main/catalog_lifecycle.h"
#include "main/playlists_manage_state.h"
#include "platform/clock.h"
#include "services/catchup/catchup_availability.h"
#include "services/install_guard.h"
#include "services/playlists_refresh_scheduler.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/epg/epg_service.h"
#include "services/fav/fav_lifecycle_flush.h"
#include "services/fav/fav_link_store.h"
#include "services/fav/favorites_state.h"
#include "services/fav/app_cloud_host.h"
#include "services/cw/continue_player.h"
#include "ui/kit/app_snackbar.h"
#include "services/content_order_pref.h"
#include "services/branding/branding_service.h"
#include "services/device_info_report.h"
#include "services/mac_service.h"
#include "services/parental_guard.h"
#include "services/playback_startup.h"
#include "services/playlists_repository.h"
#include "services/storage_service.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/section_preparer.h"
#include "services/prepared/xtream_section_source.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/motion_policy.h"
#include "ui/engine/ui_engine.h"
#include "utils/app_restart.h"

#include <QPointer>

namespace ombrix {

AppServices::AppServices(ui::UiEngine& engine, platform::Preferences& prefs, QObject* parent)
    : QObject(parent), _engine(engine), _prefs(prefs) {
  _l10n = std::make_unique<LocalizationBridge>(AppLocalizations::chooseLanguageCode());

  MacService::instance().setMessenger(&engine.messenger());
  MacService::instance().useDeviceIdOverrideFromSettings();
  PlaylistsRepository::instance().restore(&prefs);
  connect(&PlaylistsRepository::instance(), &PlaylistsRepository::changed, this, &AppServices::changed);

  // Playback: OK on the idle root view plays the first live channel through the engine router;
  // the engine-stuck card's primary button closes the app.
  _playerEntry = new player::PlayerEntry(engine, this);
  _playerEntry->setLocalizations([l10n = QPointer<LocalizationBridge>(_l10n.get())] {
    return l10n ? l10n->localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
  });
  player::PlayerScreen::setCloseAppHook([] { closeAppNow(); });

  // The prepared store of movies and series: preparations download through the account's
  // Xtream client; a preparation still running for another playlist never moves its files
  // into place once the active playlist changed.
  SectionPreparer::setDefaultSourceFactory(xtreamSectionSourceFactory());
  _preparedOwner = PlaylistsRepository::instance().activeId();
  connect(&PlaylistsRepository::instance(), &PlaylistsRepository::changed, this, [this] {
    const std::optional<QString> active = PlaylistsRepository::instance().activeId();
    if (active == _preparedOwner) return;
    _preparedOwner = active;
    for (const QString section : {QStringLiteral("movies"), QStringLiteral("series")})
      PreparedCatalogService::instance().revokeWrites(section);
  });

  // Pending favourite identity writes must survive a close or a trip to the background.
  _favLinks = FavLinkStore::load(prefs);
  if (_favLinks) _favFlush = std::make_unique<FavLifecycleFlush>(engine.lifecycle(), *_favLinks);
  // ...and an immediate close (the stuck-engine card) too.
  if (_favLinks) _closeFlushId = addCloseFlush([this] { _favLinks->flushPending(); });

  ContentOrderPref::load();
  // Catch-up is offered on the home screen before any catalog is loaded.
  CatchupAvailability::instance().hydrate(&prefs);
  loadPlaybackPolicies(&engine.messenger());
  // The parental unlock window closes when the application is paused, hidden or detached.
  ParentalGuard::instance().init(&engine.lifecycle());
  // The guard asks for the PIN through the PIN pad, one prompt at a time.
  ParentalGuard::instance().setPinPrompter(std::make_shared<PinPadPrompter>(
      kit::DialogHost{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()}, ParentalService::instance(),
      [l10n = _l10n.get()] { return l10n->localizations(); }));
  // On a television the kit's text fields type in the on-screen keyboard.
  kit::TvSearchFieldModel::isTvDevice = [] { return DevicePerformance::isTv(); };

  // The interface kit: the user's reduce-motion setting and the header's status pill, which
  // follows the device call (the provider account joins it once the application state has
  // one; the device tier and the branding keep the kit's defaults until they are connected).
  kit::UiEnvironment::instance().loadReduceMotion(prefs);
  _status = std::make_unique<kit::AppStatusState>();
  auto refreshStatus = [this] { _status->update(_answered, std::nullopt, _l10n->localizations()); };
  connect(this, &AppServices::changed, _status.get(), refreshStatus);
  connect(_l10n.get(), &LocalizationBridge::languageChanged, _status.get(), refreshStatus);

  attachCloudSync();
  attachCatalog();

  // The staged catalogue reset behind the settings screen's "clear cache".
  {
    QPointer<AppServices> self(this);
    QPointer<CatalogLifecycle> lifecycle(_catalog.get());
    _cacheReset = std::make_unique<CacheResetService>(CacheResetPorts::production(
        [] { return EpgService::instance().clearAll(); },
        [lifecycle] { return lifecycle ? lifecycle->dropParked() : CatalogLifecycle::nothingParked(); },
        CatalogSectionLoader::instance(),
        [self] {
          if (self) emit self->changed();
        },
        {}));
  }
}

AppServices::~AppServices() {
  if (_catalog && _catalog->refreshScheduler()) _catalog->refreshScheduler()->cancel();
  if (_closeFlushId) removeCloseFlush(_closeFlushId);
  // The guard outlives us; its prompt must not reach our engine any more.
  ParentalGuard::instance().setPinPrompter(nullptr);
  _favFlush.reset();
  _continuePlayer.reset();
  _favorites.reset();
  if (_favLinks) _favLinks->flushPending();
  // The last queued changes and positions survive a quit.
  CloudSyncService::instance().flushNow();
}

void AppServices::attachCloudSync() {
  // Storage reports watch-history changes through the sync sink; the device call hands over
  // the sync group (startupSync). The application state takes this over with its favourites.
  QPointer<AppServices> self(this);
  // The favourites, lines and identities; the application state takes this block over.
  auto& repo = PlaylistsRepository::instance();
  _favorites = std::make_unique<FavoritesState>(
      _prefs, _favLinks.get(), std::make_shared<AppCatalogView>(),
      FavPlaylistsSource{[&repo] { return repo.snapshot() ? repo.snapshot()->playlists : QList<PlaylistEntry>(); },
                         [&repo] { return repo.active(); }});
  _favorites->loadFavorites();
  _favorites->setPinTest([] { return ParentalGuard::instance().pinSet(); });
  _favorites->setForeignNoter([](const QString& local, const QString& foreign) {
    CloudSyncService::instance().noteForeignFavorite(local, foreign);
  });
  // A favourite change the sink could not take is reported again by cloud sync's retry.
  _favorites->setSinkRetry([](const Channel& c, bool added) { CloudSyncService::instance().retryFavoriteLater(c, added); });
  CloudSyncHost host = makeAppCloudHost(*_favorites, AppCloudHostDeps::production([self] {
    return self ? self->l10n().languageCode() : QStringLiteral("en");
  }));
  makeContinuePlayer();
  auto& sync = CloudSyncService::instance();
  sync.setLifecycle(&_engine.lifecycle());
  sync.attachAfterInit(std::move(host));
}

void AppServices::makeContinuePlayer() {
  // Continue-watching rows open through here; the engine router takes over the hand-over
  // once the players exist (until then the caller's player callback opens the channel).
  QPointer<AppServices> self(this);
  ContinuePlayer::Deps deps;
  deps.ensureAllowedEntry = [self](Channel c) {
    return ParentalGuard::instance().ensureAllowedEntry(QPointer<QObject>(self.data()), std::move(c));
  };
  deps.ensureAllowedResolved = [self](Channel c, bool trusted) {
    return ParentalGuard::instance().ensureAllowedResolved(QPointer<QObject>(self.data()), std::move(c), trusted);
  };
  deps.isLegacyEpisode = [](const Channel& c) { return ParentalGuard::isLegacyEpisode(c); };
  deps.pinSet = [] { return ParentalGuard::instance().pinSet(); };
  deps.storedEntry = [](const QString& id) -> std::optional<ContinuePlayer::Stored> {
    const auto entry = StorageService::instance().getContinueEntry(id);
    if (!entry) return std::nullopt;
    return ContinuePlayer::Stored{entry->item, entry->extras};
  };
  deps.rehome = [](ContinuePlayer::Stored stored, Channel to) {
    return StorageService::instance().rehomeContinue(CwEntry{stored.channel, stored.extras}, std::move(to));
  };
  deps.showMessage = [self](const QString& key) {
    if (self) kit::showTovraSnack(self->l10n().localizations()._s(key));
  };
  deps.hideMessage = [] { kit::SnackMessenger::instance().hide(); };
  deps.resolver = std::make_shared<CwResolver>(_favorites->cwResolverHost());
  deps.route = [](QObject* context, Channel c, ContinuePlayer::OpenPlayer open) {
    auto playing = player::LiveEngineRouter::open(context, std::move(c), std::move(open));  // runs on by itself
    Q_UNUSED(playing)
  };
  _continuePlayer = std::make_unique<ContinuePlayer>(std::move(deps));
}

platform::Task<void> AppServices::openContinue(QString id) {
  const auto entry = StorageService::instance().getContinueEntry(id);
  if (!entry || !_continuePlayer || !_playerEntry) co_return;
  auto opening = _playerEntry->playContinue(*_continuePlayer, entry->item);
  co_await opening;
}

void AppServices::playContinue(const QString& id) {
  auto opening = openContinue(id);
  Q_UNUSED(opening)
}

QObject* AppServices::statusObject() const { return _status.get(); }

std::shared_ptr<CatchupEnginePort> AppServices::catchupEngine() { return _playerEntry->catchupEngine(); }

QString AppServices::playlistName() const {
  const auto active = PlaylistsRepository::instance().active();
  return active ? active->name : QString();
}

std::optional<QString> AppServices::guideUrl() {
  const auto active = PlaylistsRepository::instance().active();
  if (!active) return std::nullopt;
  const bool xtream = active->type == PlaylistType::xtream;
  return EpgService::deriveEpgUrl(std::nullopt, xtream ? std::nullopt : std::optional<QString>(active->url),
                                  xtream ? active->xtreamUrl : std::nullopt, active->password, active->username);
}

platform::Task<void> AppServices::restoreGuide() {
  const std::optional<QString> url = guideUrl();
  if (!url) co_return;
  EpgService::instance().expectProvider(*url);
  co_await EpgService::instance().restoreFromCache(*url);
}

platform::Task<void> AppServices::startupSync() {
  if (_syncing) co_return;
  // The services may be deleted (with their engine) while any step below is awaited: every
  // step re-checks before touching them again.
  const QPointer<AppServices> self(this);
  _syncing = true;
  emit changed();
  try {
    // Preferences restored from an earlier installation lose their history first (once).
    co_await InstallGuard::onStartup();
    if (!self) co_return;
    co_await CatalogClearLatch::instance().ensureLoaded();
    if (!self) co_return;
    // The stored guide of the playlist we start with is usable before the network answers.
    co_await restoreGuide();
    if (!self) co_return;
    const QString mac = co_await MacService::instance().getMacAddress();
    if (!self) co_return;
    _mac = mac;
    emit changed();
    // The reseller's branding, in the background; failures keep what is shown.
    BrandingService::instance().refreshInBackground(mac);
    _lastDeviceCallMs = platform::Clock::nowMs();
    const AuthStatus status = co_await ApiService::instance().authMac(mac);
    if (!self) co_return;
    // The device's facts, once per identifier, in the background.
    DeviceInfoReport::instance().reportIfNeeded(mac);
    if (!status.isUnknown()) {
      _answered = true;
      CloudSyncService::instance().adoptGroupFromAuth(status.syncGroupId);
      auto& repo = PlaylistsRepository::instance();
      repo.apply(status.playlists);
      if (!repo.active() && repo.snapshot() && repo.snapshot()->defaultPlaylistId) {
        repo.setActive(repo.snapshot()->defaultPlaylistId);
      }
      co_await restoreGuide();
      if (!self) co_return;
    } else {
      platform::logLine("App", QStringLiteral("device call unanswered; keeping the stored playlists"),
                        platform::LogLevel::Warning);
      _catalog->refreshScheduler()->scheduleStart();
    }
  } catch (const std::exception& e) {
    if (!self) co_return;
    platform::logLine("App", QStringLiteral("start-up sync failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
  if (!self) co_return;
  _syncing = false;
  CloudSyncService::instance().onStartupSettled();
  emit changed();
  // The catalogue loads in the background; the start-up sync is settled already.
  platform::Task<void> catalog = _catalog->loadAtStartup();
  Q_UNUSED(catalog);
}

// ---- catalogue ---------------------------------------------------------------------------------

void AppServices::attachCatalog() {
  // The catalogue loads section by section after the start-up sync; switches and the
  // playlists refresh go through the lifecycle (the application state takes it over).
  _catalog = std::make_unique<CatalogLifecycle>();
  QPointer<AppServices> self(this);
  _catalog->attachRefresh(
      [self]() -> platform::Task<void> {
        if (!self) throw std::runtime_error("services gone");
        return self->refreshPlaylists();
      },
      [self] {
        const auto state = self ? self->_engine.lifecycle().state() : ui::AppLifecycleState::Detached;
        return self && !self->_syncing && !self->_mac.isEmpty() && state == ui::AppLifecycleState::Resumed;
      },
      [self] { return self ? self->_lastDeviceCallMs : 0; });
  // Playlist management for the settings screens, over the identifier the start-up learned.
  _playlistsManage = std::make_unique<PlaylistsManageState>(
      *_catalog, [self] { return self ? self->_mac : QString(); },
      [self] { return self ? self->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en")); });
  connect(&_engine.lifecycle(), &ui::LifecycleTracker::stateChanged, this, [this](ui::AppLifecycleState state) {
    if (state == ui::AppLifecycleState::Resumed && PlaylistsRepository::instance().count() > 1) {
      _catalog->refreshScheduler()->scheduleResume();
    }
  });
}

QObject* AppServices::catalogObject() const { return _catalog.get(); }

void AppServices::clearCatalogCache() {
  platform::Task<CatalogClearResult> run = runCatalogClear();
  Q_UNUSED(run);
}

platform::Task<CatalogClearResult> AppServices::runCatalogClear() {
  const QPointer<AppServices> self(this);
  platform::Task<CatalogClearResult> run = _cacheReset->run();
  const CatalogClearResult result = co_await run;
  if (self) emit catalogCleared(result.ok(), result.failedSteps);
  co_return result;
}

QObject* AppServices::playlistsManageObject() const { return _playlistsManage.get(); }

platform::Task<void> AppServices::refreshPlaylists() {
  const QPointer<AppServices> self(this);
  if (_mac.isEmpty() || _syncing) co_return;
  const QString mac = _mac;
  _lastDeviceCallMs = platform::Clock::nowMs();
  const AuthStatus status = co_await ApiService::instance().authMac(mac);
  if (!self || status.isUnknown()) co_return;
  PlaylistsRepository::instance().apply(status.playlists);
}

}  // namespace ombrix
