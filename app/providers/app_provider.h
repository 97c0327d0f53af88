#pragma once
// The central observable state of the application: the device call and which playlist is
// active, the playlists and their switching, the catalogue's life cycle (restore, live
// bootstrap, reload, reset), the provider account, the UI language and the reaction to the
// application's lifecycle. The root view owns exactly one; it is not a singleton. Screens
// read its published fields and re-read them on changed().
//
// UI loop only. Member coroutines re-check the instance after each wait.
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/auth_status.h"
#include "models/channel.h"
#include "models/playlist_data.h"
#include "models/playlist_entry.h"
#include "platform/async.h"
#include "platform/json.h"
#include "platform/async_event.h"
#include "services/playlists/playlist_switch_service.h"
#include "platform/shared_result.h"
#include "ui/engine/lifecycle.h"

namespace ombrix {
namespace platform {
class Preferences;
}
struct PlaylistSubscription;
struct SubAccount;
struct CloudSyncHost;
class AppLocalizations;
class CacheResetService;
class CatalogStash;
class FavLinkStore;
class FavLifecycleFlush;
class FavoritesState;
class PlaylistsRefreshScheduler;

class AppProvider : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString macAddress READ macAddressText NOTIFY changed)
  Q_PROPERTY(bool isLoading READ isLoading NOTIFY changed)
  Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY changed)
  Q_PROPERTY(QString loadingStatus READ loadingStatus NOTIFY changed)
  Q_PROPERTY(int liveState READ liveState NOTIFY changed)
  Q_PROPERTY(int moviesState READ moviesState NOTIFY changed)
  Q_PROPERTY(int seriesState READ seriesState NOTIFY changed)
  Q_PROPERTY(bool sectionBusy READ sectionBusy NOTIFY changed)
  Q_PROPERTY(QString localeCode READ localeCode NOTIFY changed)
  Q_PROPERTY(bool playlistLoading READ playlistLoading NOTIFY changed)
  Q_PROPERTY(bool startupSyncRunning READ startupSyncRunning NOTIFY changed)
  Q_PROPERTY(bool initialized READ initialized NOTIFY changed)
  Q_PROPERTY(bool playlistSwitching READ playlistSwitching NOTIFY changed)
  Q_PROPERTY(QString switchProgressText READ switchProgressText NOTIFY changed)
  Q_PROPERTY(int providerState READ providerStateValue NOTIFY changed)
  Q_PROPERTY(bool activationInFlight READ activationInFlight NOTIFY changed)
  Q_PROPERTY(int liveCount READ liveCount NOTIFY changed)
  Q_PROPERTY(int moviesCount READ moviesCount NOTIFY changed)
  Q_PROPERTY(int seriesCount READ seriesCount NOTIFY changed)
  Q_PROPERTY(QString loadFailure READ loadFailureText NOTIFY changed)

public:
  enum class ProviderLinkState { ready, restoring, invalid };
  enum class LiveBootstrapStep { none, startNow, armOnIdle };

  static constexpr qint64 kReuseWindowMs = 24LL * 3600 * 1000;
  static constexpr int kHydrationWaitMs = 40000;
  static constexpr qint64 kQuietRevalidateGapMs = 5000;
  static constexpr int kBeforeProbeWaitMs = 3000;
  static constexpr int kIdleStepMs = 100;
  static constexpr int kIdleSteps = 100;
  static inline const char* kPersistedAuthKey = "tovra_persisted_auth_v1";
  static inline const char* kAuthCheckedAtKey = "tovra_auth_checked_at_ms";

  // lifecycle: the application lifecycle this state follows (none: never resumed by it).
  explicit AppProvider(ui::LifecycleTracker* lifecycle = nullptr, QObject* parent = nullptr);
  ~AppProvider() override;

  // ---- published state -------------------------------------------------------------------
  const std::optional<QString>& macAddress() const { return _macAddress; }
  QString macAddressText() const { return _macAddress.value_or(QString()); }
  const std::optional<AuthStatus>& auth() const { return _auth; }
  PlaylistDataPtr playlistData() const { return _playlistData; }
  bool isLoading() const { return _isLoading; }
  const std::optional<QString>& errorMessage() const { return _errorMessage; }
  QString errorMessageText() const { return _errorMessage.value_or(QString()); }
  QString loadingStatus() const { return _loadingStatus; }
  // Why the last catalogue load, reload or switch load failed, for the user; none once one
  // has succeeded since.
  const std::optional<QString>& loadFailure() const { return _loadFailure; }
  QString loadFailureText() const { return _loadFailure.value_or(QString()); }
  int liveState() const { return _liveState; }
  int moviesState() const { return _moviesState; }
  int seriesState() const { return _seriesState; }
  bool sectionBusy() const { return _sectionBusy; }
  QString localeCode() const { return _localeCode; }
  const std::optional<QMap<QString, QString>>& sellerMap() const { return _sellerMap; }
  bool playlistLoading() const { return _playlistLoading; }
  bool startupSyncRunning() const { return _startupSyncRunning; }
  bool initialized() const { return _initialized; }
  const std::optional<PlaylistSwitchProgress>& switchProgress() const { return _switchProgress; }
  QString switchProgressText() const { return _switchProgress ? _switchProgress->toString() : QString(); }

  ProviderLinkState providerState() const;
  int providerStateValue() const { return int(providerState()); }
  bool activationInFlight() const;
  bool playlistSwitching() const;
  int liveCount() const;
  int moviesCount() const;
  int seriesCount() const;
  int sectionsRevision() const;
  std::optional<PlaylistSubscription> playlistSub() const;
  struct Creds {
    QString base, username, password;
    bool operator==(const Creds&) const = default;
  };
  std::optional<Creds> creds() const;
  QString currentLocale() const { return _localeCode; }
  AppLocalizations strings() const;

  // ---- start-up and the device call ------------------------------------------------------
  platform::Task<void> init();
  platform::Task<void> startupSync();
  platform::Task<void> ensureAuthReady();
  platform::Task<void> refreshAuthStatus();
  platform::Task<void> revalidateActivationQuietly();
  // The shared device call: at most one in flight; every caller gets its result.
  platform::Task<AuthStatus> authMacOnce(QString mac);
  // The reply with the playlist chosen on this device in place of the backend's default.
  AuthStatus resolveActive(const AuthStatus& reply) const;
  static bool sameAuth(const std::optional<AuthStatus>& a, const std::optional<AuthStatus>& b);
  // The last result that carried a known status, as received.
  const std::optional<AuthStatus>& lastFreshAuth() const { return _lastFreshAuth; }
  bool hydrationPending() const { return _authHydration && !_authHydration->isSet(); }

  // ---- playlists and switching -----------------------------------------------------------
  PlaylistsChange applyPlaylistsSnapshot(const std::optional<PlaylistsSnapshot>& snapshot);
  void reconcilePlaylists(const PlaylistsChange& change);
  platform::Task<PlaylistSwitchResult> switchPlaylist(QString id, bool force = false);
  Q_INVOKABLE void startSwitch(const QString& id, bool force = false);
  Q_INVOKABLE void dismissPlaylistProgress();
  platform::Task<PlaylistSwitchResult> retryPlaylistLoad();
  // Before the first switch only: the live-load limit of the switches.
  void setSwitchLoadLimitForTests(int ms) { _switchLoadLimitMs = ms; }
  platform::Task<void> purgePlaylistScope(QString playlistId);
  platform::Task<void> afterLastPlaylistDeleted();
  PlaylistsRefreshScheduler& refreshScheduler();

  // ---- catalogue -------------------------------------------------------------------------
  platform::Task<void> loadPlaylist();
  platform::Task<bool> tryLoadPlaylist();
  platform::Task<CatalogClearResult> clearCatalogCache();
  void resetAfterCatalogClear();
  static LiveBootstrapStep liveBootstrapStep(bool loaderBusy, bool hasData, qint64 liveCount, qint64 moviesCount,
                                             qint64 seriesCount, bool userCleared);
  CacheResetService& cacheReset();

  // ---- provider account ------------------------------------------------------------------
  platform::Task<void> fetchPlaylistSubscription(bool force = false);
  void clearPlaylistSubscriptionSnapshot();
  bool isRetiredLogin(const QString& streamUrl) const;
  platform::Task<std::optional<platform::OJson>> getSeriesInfo(QString seriesId) const;

  // ---- language --------------------------------------------------------------------------
  void loadSavedLocale();
  Q_INVOKABLE void setLocale(const QString& languageCode);
  static QString normalizeLang(const QString& code);
  // "en-GB" -> "en"; retired codes replaced ("iw" -> "he").
  static QString currentLanguageCode(const QString& locale);
  // The operating system's locale name (replaceable in tests).
  static inline std::function<QString()> systemLocaleName;

  // ---- favourites (the favourites half forwards to FavoritesState) -----------------------
  void loadFavorites();
  FavoritesState* favorites() const { return _favorites.get(); }
  FavLinkStore* favLinks() const { return _favLinks.get(); }
  bool isFavorite(const QString& url) const;
  void toggleFavorite(const Channel& channel);
  platform::Task<bool> applyRemoteFavorites(QStringList urls);

  // ---- lifecycle -------------------------------------------------------------------------
  void didChangeAppLifecycleState(ui::AppLifecycleState state);
  // Unhooks everything, flushes pending favourite identities and queued sync changes.
  void dispose();

signals:
  // Listeners re-read the published fields.
  void changed();
  // The reason word of each change, for diagnostics only.
  void notified(const QString& reason);
  // A catalogue clear has ended (before the reload of a switch or refresh): what the screens
  // showed of the old catalogue is no longer shown.
  void catalogueCleared();

private:
  void _notify(const QString& reason);
  platform::Preferences& prefs();
  // Start-up sign-in and hydration.
  platform::Task<AuthStatus> _authRound(QString mac);
  platform::Task<void> _onFreshAuth(AuthStatus reply);
  void _persistAuth(const AuthStatus& status, bool stampChecked = true);
  std::optional<AuthStatus> _restorePersistedAuth();
  void _rebindSectionAuth(const AuthStatus& status);
  void _completeAuthHydration();
  void _noteCrashAuth(const AuthStatus& reply);
  platform::Task<void> _loaderAccountHook();
  platform::Task<void> _startupSyncBody();
  // Playlist switching and the parked catalogue.
  void _noteSourceChange(const PlaylistsChange& change);
  void _dropOrphanStash();
  platform::Task<void> _reconcile(PlaylistsChange change);
  QString _nameOf(const PlaylistEntry& entry) const;
  AuthStatus _authFor(const PlaylistEntry& entry) const;
  static bool _legacyDescribes(const AuthStatus& status, const PlaylistEntry& entry);
  bool _plCanRun() const;
  PlaylistSwitchService& switchService();
  CatalogStash& catalogStash();
  PlaylistSwitchPorts _switchPorts();
  std::optional<UserMsg> _roomToLoadForSwitch(const PlaylistEntry& entry, bool force);
  void _prepareSwap(std::optional<QString> previousId, const PlaylistEntry& entry, bool force);
  platform::Task<std::optional<UserMsg>> _keepOutgoingForSwitch();
  platform::Task<CatalogClearResult> _clearCatalogForSwitch();
  platform::Task<bool> _restoreCatalogForSwitch(PlaylistEntry entry);
  platform::Task<void> _applySwitchedPlaylist(PlaylistEntry entry);
  platform::Task<LiveLoadOutcome> _loadLiveForSwitch(PlaylistSwitchPorts::LiveProgress report, platform::CancelToken cancel);
  platform::Task<void> _liveAttempt(PlaylistSwitchPorts::LiveProgress report);
  platform::Task<bool> _putBackKeptCatalogue();
  platform::Task<void> _putBackKeptAtStart();
  platform::Task<void> _putBackParkedAtStart();
  void _showSwitchProgress(const std::optional<PlaylistSwitchProgress>& progress);
  bool _activeVerdictNeedsAsk() const;
  platform::Task<bool> _reloadChangedSource();
  platform::Task<void> _stashCurrentStep();
  platform::Task<void> _dropStashStep();
  // Reactions to sections, revisions and branding.
  void _onSectionsChanged();
  void _onPlaylistRevision();
  void _onBrandingChanged();
  void _runDeferredPrecacheIfAny();
  void _schedulePrecache(PlaylistDataPtr data);
  platform::Task<void> _restorePlaylistFromCacheIfAvailable(AuthStatus auth);
  void _maybeBootstrapLive();
  void _disarmLiveBootstrap();
  bool _onAccountMaybeChanged(bool fetch);
  platform::Task<void> _verdictAfterLoad(bool loaded = true);
  std::optional<SubAccount> _subscriptionAccount() const;
  void _noteSeenAccount();
  std::optional<QString> _activeAccountKey() const;
  void _logCounts();
  // the favourites half
  void makeFavorites();
  CloudSyncHost _cloudHost();

  ui::LifecycleTracker* _lifecycle = nullptr;
  std::optional<ui::AppLifecycleState> _lifecycleState;
  bool _disposed = false;

  // published
  std::optional<QString> _macAddress;
  std::optional<AuthStatus> _auth;
  PlaylistDataPtr _playlistData;
  bool _isLoading = false;
  std::optional<QString> _errorMessage;
  QString _loadingStatus;
  std::optional<QString> _loadFailure;
  int _liveState = 0;
  int _moviesState = 0;
  int _seriesState = 0;
  bool _sectionBusy = false;
  QString _localeCode = QStringLiteral("en");
  std::optional<QMap<QString, QString>> _sellerMap;
  bool _playlistLoading = false;
  bool _startupSyncRunning = false;
  bool _initialized = false;
  std::optional<PlaylistSwitchProgress> _switchProgress;

  // Sign-in.
  platform::Preferences* _prefs = nullptr;
  AsyncEventPtr _authHydration;
  SharedResult<AuthStatus> _authInFlight;
  std::optional<AuthStatus> _lastFreshAuth;
  qint64 _lastAuthRoundMs = 0;
  qint64 _lastQuietRevalidateMs = 0;

  // Switching.
  struct Swap {
    std::optional<QString> outgoingOwner;
    QString incomingIdentity;
    std::optional<QString> keptFor;  // the playlist reloading from a changed source
  };
  std::optional<Swap> _swap;
  bool _swapPending = false;
  bool _incomingSetAside = false;
  bool _restoredFromStash = false;
  std::optional<qint64> _restoredCatalogMs;
  // The active playlist whose address or login changed under its catalogue, and the owner of
  // the catalogue a reload of it parked, kept until the new source has loaded.
  std::optional<QString> _editedSourceId;
  std::optional<QString> _keptOwner;
  bool _newSourceEmpty = false;  // the changed source sent no item at all
  std::unique_ptr<PlaylistsRefreshScheduler> _plScheduler;
  std::unique_ptr<PlaylistSwitchService> _switchService;
  int _switchLoadLimitMs = PlaylistSwitchService::kLoadLimitMs;
  std::unique_ptr<CatalogStash> _catalogStash;

  // Deferred work after a load.
  bool _precacheDeferred = false;
  bool _liveBootstrapArmed = false;
  QMetaObject::Connection _liveBootstrapListener;
  std::shared_ptr<PlaylistSubscription> _subSnapshot;
  std::optional<QString> _subOwnerKey;
  std::optional<QString> _accountKey;
  int _accountEpoch = 0;
  int _subChecksInFlight = 0;
  std::unique_ptr<CacheResetService> _cacheReset;

  // favourites
  std::unique_ptr<FavLinkStore> _favLinks;
  std::unique_ptr<FavoritesState> _favorites;
  std::unique_ptr<FavLifecycleFlush> _favFlush;
  int _closeFlushId = 0;
};

}  // namespace ombrix
