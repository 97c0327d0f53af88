#include "main/app_services.h"
#include "player/live_engine_router.h"
#include "providers/app_provider.h"
#include "player/player_entry.h"
#include "screens/native_player/native_player_entry.h"
#include "utils/app_restart.h"
#include "main/pin_pad_prompter.h"
#include "ui/engine/journey_log.h"
#include "ui/kit/tv_search_field.h"
#include "utils/device_performance.h"

#include "l10n/app_localizations.h"
#include "utils/bidi_isolates.h"
#include "l10n/localization_bridge.h"
#include "models/auth_status.h"
#include "models/playlist_data.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"
#include "services/catalog/catalog_clear_latch.h"
#include "main/playlists_manage_state.h"
#include "platform/clock.h"
#include "services/catchup/catchup_availability.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/epg/epg_service.h"
#include "services/fav/favorites_state.h"
#include "services/cw/continue_player.h"
#include "ui/kit/app_snackbar.h"
#include "services/storage/content_order_pref.h"
#include "services/branding/branding_service.h"
#include "services/device/device_info_report.h"
#include "services/device/mac_service.h"
#include "services/storage/parental_guard.h"
#include "services/playback/playback_startup.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/storage_service.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/section_preparer.h"
#include "services/prepared/xtream_section_source.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/motion_policy.h"
#include "ui/engine/ui_engine.h"
#include "utils/app_restart.h"

#include <QGuiApplication>
#include <QPointer>
#include "services/playlists/account/playlist_subscription.h"

namespace ombrix {

AppServices::AppServices(ui::UiEngine& engine, platform::Preferences& prefs, QObject* parent)
    : QObject(parent), _engine(engine), _prefs(prefs) {
  _l10n = std::make_unique<LocalizationBridge>(AppLocalizations::chooseLanguageCode());

  MacService::instance().setMessenger(&engine.messenger());
  MacService::instance().useDeviceIdOverrideFromSettings();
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
    for (const QString& section : {QStringLiteral("movies"), QStringLiteral("series")})
      PreparedCatalogService::instance().revokeWrites(section);
  });
  if (ui::journeyLogEnabled()) {
    ui::journey::playlistActive(_preparedOwner.value_or(QString()));
    connect(&PlaylistsRepository::instance(), &PlaylistsRepository::changed, this,
            [traced = _preparedOwner.value_or(QString())]() mutable {
              const QString active = PlaylistsRepository::instance().activeId().value_or(QString());
              if (active == traced) return;
              traced = active;
              ui::journey::playlistActive(active);
            });
  }

  // Already done by the entry's device steps; again here for services made without them.
  ParentalGuard::instance().init(&engine.lifecycle());
  // The guard asks for the PIN through the PIN pad, one prompt at a time.
  ParentalGuard::instance().setPinPrompter(std::make_shared<PinPadPrompter>(
      kit::DialogHost{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()}, ParentalService::instance(),
      [l10n = _l10n.get()] { return l10n->localizations(); }));
  ParentalGuard::instance().setPromptTitle([l10n = QPointer<LocalizationBridge>(_l10n.get())] {
    return l10n ? l10n->localizations().adultContentLocked() : QString();
  });
  // The engine router opens the native player's screens here (only once a native side says hello).
  // Their texts follow the chosen language, and the engine-stuck card's Close ends the program.
  nativeplayer::NativeScreenPorts nativePorts;
  nativePorts.localizations = [l10n = QPointer<LocalizationBridge>(_l10n.get())] {
    return l10n ? l10n->localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
  };
  nativePorts.closeApp = [] { closeAppNow(); };
  nativeplayer::installNativePlayers(engine.navigator(), engine.lifecycle(), engine.frames(), std::move(nativePorts));
  // On a television the kit's text fields type in the on-screen keyboard.
  kit::TvSearchFieldModel::isTvDevice = [] { return DevicePerformance::isTv(); };

  // The application state: one per root view, following the application's lifecycle.
  _provider = std::make_unique<AppProvider>(&engine.lifecycle());
  connect(_provider.get(), &AppProvider::changed, this, &AppServices::changed);
  followProviderLocale();
  makeContinuePlayer();
  // Playlist management for the settings screens, over the identifier the start-up learned.
  QPointer<AppServices> self(this);
  _playlistsManage = std::make_unique<PlaylistsManageState>(
      *_provider, [self] { return self ? self->_provider->macAddressText() : QString(); },
      [self] { return self ? self->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en")); });

  // The interface kit: the user's reduce-motion setting and the header's status pill, which
  // follows the device call and the provider account.
  kit::UiEnvironment::instance().loadReduceMotion(prefs);
  _status = std::make_unique<kit::AppStatusState>();
  auto refreshStatus = [this] {
    const auto sub = _provider->playlistSub();
    _status->update(answered(), sub ? std::optional<SubscriptionFacts>(sub->facts()) : std::nullopt,
                    _l10n->localizations());
  };
  connect(this, &AppServices::changed, _status.get(), refreshStatus);
  connect(_l10n.get(), &LocalizationBridge::languageChanged, _status.get(), refreshStatus);
}

AppServices::~AppServices() {
  // The guard outlives us; its prompt must not reach our engine any more.
  ParentalGuard::instance().setPinPrompter(nullptr);
  ParentalGuard::instance().setPromptTitle({});
  nativeplayer::removeNativePlayers();
  _continuePlayer.reset();
  _playlistsManage.reset();
  // Flushes pending favourite identities and the queued sync changes.
  if (_provider) _provider->dispose();
  _provider.reset();
}

void AppServices::followProviderLocale() {
  connect(_provider.get(), &AppProvider::changed, _l10n.get(), [this] {
    if (_provider->localeCode() == _l10n->languageCode()) return;
    _l10n->setLanguageCode(_provider->localeCode());
    // Arabic reads right to left across the whole view tree.
    QGuiApplication::setLayoutDirection(_l10n->layoutDirection());
    if (ui::journeyLogEnabled()) ui::journey::languageShown(_l10n->languageCode());
  });
}

void AppServices::clearCatalogCache() {
  platform::Task<CatalogClearResult> run = runCatalogClear();
  Q_UNUSED(run);
}

platform::Task<CatalogClearResult> AppServices::runCatalogClear() {
  const QPointer<AppServices> self(this);
  platform::Task<CatalogClearResult> run = _provider->clearCatalogCache();
  const CatalogClearResult result = co_await run;
  if (self) emit catalogCleared(result.ok(), result.failedSteps);
  co_return result;
}

QObject* AppServices::providerObject() const { return _provider.get(); }
QObject* AppServices::playlistsManageObject() const { return _playlistsManage.get(); }
FavoritesState* AppServices::favorites() const { return _provider->favorites(); }
QString AppServices::macAddress() const { return _provider->macAddressText(); }
bool AppServices::syncing() const { return _provider->startupSyncRunning(); }

bool AppServices::answered() const {
  const auto& auth = _provider->auth();
  return auth && !auth->isUnknown();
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
  deps.resolver = std::make_shared<CwResolver>(_provider->favorites()->cwResolverHost());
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

std::optional<QString> AppServices::guideUrl(const PlaylistDataPtr& data) {
  std::optional<QString> urlTvg;
  if (data) {
    const QString text = platform::jsonText(data->metadata, "epgUrl");
    if (!text.isEmpty()) urlTvg = text;
  }
  std::optional<QString> playlistUrl, server, password, user;
  if (const auto active = PlaylistsRepository::instance().active()) {
    const bool xtream = active->type == PlaylistType::xtream;
    if (!xtream) playlistUrl = active->url;
    if (xtream) server = active->xtreamUrl;
    password = active->password;
    user = active->username;
  }
  return EpgService::deriveEpgUrl(urlTvg, playlistUrl, server, password, user);
}

std::optional<QString> AppServices::guideUrl() { return guideUrl(_provider->playlistData()); }

platform::Task<void> AppServices::restoreGuide(PlaylistDataPtr data) {
  // A guide write killed in an earlier run leaves its temporary behind: gone at every start,
  // whether or not this playlist has a guide.
  auto sweep = EpgService::instance().sweepStaleTemporaries();
  Q_UNUSED(sweep);
  const std::optional<QString> url = guideUrl(data);
  if (!url) co_return;
  EpgService::instance().expectProvider(*url);
  co_await EpgService::instance().restoreFromCache(*url);
}

platform::Task<void> AppServices::startupSync() {
  // The services may be deleted (with their engine) while any step below is awaited: every
  // step re-checks before touching them again.
  const QPointer<AppServices> self(this);
  try {
    if (!_provider->initialized()) {
      co_await _provider->init();
      if (!self) co_return;
    }
    // The stored guide of the playlist we start with is usable before the network answers.
    // The catalogue restored from the device carries the playlist's own guide link.
    const PlaylistDataPtr restored = _provider->playlistData();
    co_await restoreGuide(restored);
    if (!self) co_return;
    const std::optional<QString> before = PlaylistsRepository::instance().activeId();
    co_await _provider->startupSync();
    if (!self) co_return;
    if (PlaylistsRepository::instance().activeId() != before) {
      const PlaylistDataPtr switched = _provider->playlistData();
      co_await restoreGuide(switched);
    }
  } catch (const std::exception& e) {
    platform::logLine("App", QStringLiteral("start-up failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
  }
}

}  // namespace ombrix
