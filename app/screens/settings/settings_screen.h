#pragma once
// The one settings page: five groups of tiles (account, playlists, content and language,
// maintenance, about) driven by the remote. Most tiles open a picker, a confirmation or
// another screen; the page keeps only a few busy flags and reads everything else from the
// application state and the services through SettingsPorts. SettingsScreen.qml draws it.
#include <QPointer>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/playlist_entry.h"
#include "platform/async.h"
#include "services/playlists/playlist_switch_service.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/playlists/account/playlist_subscription.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"
#include "utils/channel_sort.h"
#include "widgets/settings/settings_rows.h"

namespace ombrix {
class CrashReporter;
class ParentalService;
class ParentalGuard;
class PlaylistsRepository;
}  // namespace ombrix

namespace ombrix::screens {

class SettingsPicker;

// What the page shows of the application state.
struct SettingsFacts {
  QString mac;
  QString localeCode = QStringLiteral("en");
  std::optional<PlaylistSubscription> subscription;
  bool authHasPlaylist = false;
  bool playlistLoading = false;
  std::optional<QString> loadFailure;  // why the last load or refresh failed
  bool operator==(const SettingsFacts& o) const;
};

// What the refresh reads of the catalogue loader.
struct SettingsLoaderFacts {
  int revision = 0;
  std::optional<QString> lastError;
  bool liveLoading = false;
  bool liveHasData = false;
};

struct SettingsPorts {
  std::function<AppLocalizations()> strings;
  std::function<SettingsFacts()> facts;
  // Calls fn (in ctx) whenever the facts may have changed.
  std::function<QMetaObject::Connection(QObject* ctx, std::function<void()> fn)> watchFacts;
  std::function<platform::Task<void>()> refreshAuthStatus;
  std::function<platform::Task<bool>()> tryLoadPlaylist;
  std::function<SettingsLoaderFacts()> loader;
  // Calls fn (in ctx) whenever the loader notifies.
  std::function<QMetaObject::Connection(QObject* ctx, std::function<void()> fn)> watchLoader;
  std::function<void()> markUpdated;  // the catalogue's last update is now
  PlaylistsRepository* playlists = nullptr;
  CloudSyncService* sync = nullptr;
  CrashReporter* crash = nullptr;
  ParentalService* parental = nullptr;
  ParentalGuard* guard = nullptr;
  std::function<platform::Task<CatalogClearResult>()> clearCache;
  std::function<platform::Task<void>()> clearRecent;
  std::function<platform::Task<void>(QString)> setLocale;
  std::function<void(QString)> copyText;
  // The maker's playlist page in the browser; isShown tells whether a failure may be shown.
  std::function<platform::Task<void>(std::function<bool()>)> openManagePage;
  // Opens a screen by name: "playlists", "connection_check", "support", "cloud_sync".
  std::function<void(QString, QVariantMap)> openScreen;
  std::function<platform::Task<void>()> exitApp;
  std::function<QString()> versionLabel;
  std::optional<bool> tv;
  kit::DialogHost dialogs;
  QObject* appStatus = nullptr;
};

class SettingsScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(QObject* rows READ rowsObject CONSTANT)
  Q_PROPERTY(QObject* back READ backObject CONSTANT)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)
  Q_PROPERTY(bool tv READ tv CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  static constexpr int kLongSnackMs = 4000;

  // mac: the identifier the opener passed (home gives the application state's).
  SettingsScreen(SettingsPorts ports, std::optional<QString> mac, QObject* parent = nullptr);
  ~SettingsScreen() override;

  static QUrl viewUrl();
  static SettingsScreen* open(SettingsPorts ports, std::optional<QString> mac);
  // The ten languages of the picker, in order.
  static QStringList languageCodes();

  QVariantMap texts() const;
  QObject* rowsObject() const { return _rows.get(); }
  widgets::SettingsRows& rows() { return *_rows; }
  QObject* backObject() const { return _back.get(); }
  QObject* appStatus() const { return _ports.appStatus; }
  bool tv() const { return _tv; }
  // The page's width: under 480 the tiles take their compact form.
  Q_INVOKABLE void setPageWidth(double width);
  bool compact() const { return _compact; }
  QString focusId() const;
  QString shownMac() const;
  bool refreshing() const { return _refreshing; }
  bool dialogOpen() const { return _dialogOpen; }
  bool clearing() const { return _clearing; }
  ChannelSortMode orderMode() const { return _orderMode; }
  // The value a tile shows now (tests).
  QString tileValue(const QString& key) const;

  // The tiles' actions.
  void copyMac();
  void onRefreshPressed();
  void showLanguagePicker();
  void showOrderPicker();
  void showParentalSetup();
  void confirmClearCache();
  void confirmClearRecent();
  void toggleCrashReports();
  void confirmExit();
  void openManagePlaylist();

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void changed();
  void focusIdChanged();

private:
  static platform::Task<void> refreshFlow(QPointer<SettingsScreen> self);
  // One question at a time: starts a flow unless a dialog is open; `confirmed` asks and is
  // true when the page is still there and the user confirmed.
  void startQuestion(platform::Task<void> (*flow)(QPointer<SettingsScreen>));
  static platform::Task<bool> confirmed(QPointer<SettingsScreen> self, kit::ConfirmOptions options);
  static platform::Task<void> clearCacheFlow(QPointer<SettingsScreen> self);
  static platform::Task<void> clearRecentFlow(QPointer<SettingsScreen> self);
  static platform::Task<void> exitFlow(QPointer<SettingsScreen> self);
  static platform::Task<void> parentalFlow(QPointer<SettingsScreen> self);
  static platform::Task<void> parentalManageFlow(QPointer<SettingsScreen> self);
  // Asks for a new PIN and stores it: true once it is stored and the lock is open.
  static platform::Task<bool> newPinFlow(QPointer<SettingsScreen> self);
  static platform::Task<void> languageFlow(QPointer<SettingsScreen> self);
  static platform::Task<void> orderFlow(QPointer<SettingsScreen> self);
  void rebuild();
  bool shown() const;
  void snack(const QString& text, const QString& icon, int ms = 3000);
  AppLocalizations strings() const { return _ports.strings(); }

  SettingsPorts _ports;
  std::optional<QString> _mac;
  bool _tv = false;
  bool _compact = false;
  QPointer<ui::Route> _route;
  bool _standalone = true;
  std::unique_ptr<kit::TvRouteBackHandler> _backHandler;
  SettingsFacts _facts;
  ChannelSortMode _orderMode = ChannelSortMode::providerDefault;
  bool _refreshing = false;
  bool _dialogOpen = false;
  bool _clearing = false;
  std::unique_ptr<kit::TovraBackChipModel> _back;
  std::unique_ptr<widgets::SettingsRows> _rows;
};

}  // namespace ombrix::screens
