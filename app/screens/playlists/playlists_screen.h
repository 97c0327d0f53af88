#pragma once
// The playlists screen: the device's playlists as the backend last delivered them (the one in
// use, the default one, the provider-account status), the reseller-lock and limit banners, the
// management web page row and, with no playlists, the device identifier under which the
// backend keeps them. From here the user switches to another playlist or reloads the one in
// use (confirm, then the switch view with the staged loading body; the failed panel with
// Retry, Back-to and Done), through the one-action sheet of a row.
//
// The screen never changes the list: it shows the repository's snapshot and rebuilds when the
// repository or the application state notifies. UI loop only; every continuation checks that
// the screen still exists.
#include <QList>
#include <QObject>
#include <QPointer>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "l10n/app_localizations.h"
#include "l10n/playlist_texts.h"
#include "platform/async.h"
#include "screens/playlists/playlists_host.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"
#include "utils/playlist_policy.h"
#include "widgets/loading/section_loading_panel.h"
#include "widgets/playlists/cinema_button.h"
#include "widgets/playlists/playlist_card.h"

namespace ombrix {
class AppProvider;
struct PlaylistSubscription;
}

namespace ombrix::screens {

struct PlaylistsScreenDeps {
  AppProvider* provider = nullptr;  // switch progress, account status, change notifications
  PlaylistsHost* host = nullptr;    // switch, retry, dismiss, identifier, web page, repository
  std::function<AppLocalizations()> strings;
  kit::DialogHost dialogs;  // root navigator, focus tree, frames
  // The provider account of the playlist in use (default: the application state's, while it
  // belongs to the current account).
  std::function<std::optional<PlaylistSubscription>()> account;
  // The header's status pill (the composition root's); none: the clock alone.
  QObject* appStatus = nullptr;
};

class PlaylistsScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QVariantMap texts READ texts NOTIFY changed)
  Q_PROPERTY(QString subtitle READ subtitle NOTIFY changed)
  // "locked", "limit" or "".
  Q_PROPERTY(QString banner READ banner NOTIFY changed)
  Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY changed)
  Q_PROPERTY(QString bannerText READ bannerText NOTIFY changed)
  Q_PROPERTY(QList<QObject*> rows READ rowObjects NOTIFY rowsChanged)
  Q_PROPERTY(bool hasList READ hasList NOTIFY changed)
  Q_PROPERTY(bool showEmpty READ showEmpty NOTIFY changed)
  Q_PROPERTY(QString emptyBody READ emptyBody NOTIFY changed)
  Q_PROPERTY(QString mac READ mac NOTIFY changed)
  Q_PROPERTY(QObject* back READ backObject CONSTANT)
  Q_PROPERTY(QObject* web READ webObject CONSTANT)
  // The switch view replaces the list while a switch progress exists.
  Q_PROPERTY(bool switchShown READ switchShown NOTIFY changed)
  Q_PROPERTY(bool failedShown READ failedShown NOTIFY changed)
  Q_PROPERTY(QObject* loadingBody READ loadingBodyObject NOTIFY changed)
  Q_PROPERTY(QString failedMessage READ failedMessage NOTIFY changed)
  Q_PROPERTY(QList<QObject*> panelButtons READ panelButtonObjects NOTIFY changed)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)
  Q_PROPERTY(QObject* appStatus READ appStatus CONSTANT)

public:
  explicit PlaylistsScreen(PlaylistsScreenDeps deps, QObject* parent = nullptr);
  ~PlaylistsScreen() override;

  static QUrl viewUrl();
  // Pushes the screen on the root navigator in a route that owns it; returns the screen.
  static PlaylistsScreen* open(PlaylistsScreenDeps deps);

  // Sizes for the view at the window's size (PlaylistsMetrics).
  Q_INVOKABLE QVariantMap metricsFor(double width, double height) const;

  QVariantMap texts() const;
  QString subtitle() const;
  QString banner() const;
  QString bannerTitle() const;
  QString bannerText() const;
  QList<QObject*> rowObjects() const;
  int rowCount() const { return int(_rows.size()); }
  widgets::PlaylistCardModel* row(int index) const { return _rows.at(size_t(index)).get(); }
  bool hasList() const { return !_rows.empty(); }
  bool showEmpty() const;
  QString emptyBody() const;
  QString mac() const { return _mac.value_or(QString()); }
  QObject* backObject() const { return _back.get(); }
  QObject* webObject() const { return _web.get(); }
  bool switchShown() const;
  bool failedShown() const;
  QObject* loadingBodyObject() const { return _loadingBody.get(); }
  SectionLoadingBodyModel* loadingBody() const { return _loadingBody.get(); }
  QString failedMessage() const;
  QList<QObject*> panelButtonObjects() const;
  widgets::CinemaButtonModel* panelButton(const QString& key) const;
  // "back", "card:<i>", "more:<i>", "web", "panel-retry", "panel-backto", "panel-close", "switch" or "".
  QString focusId() const;
  int focusedIndex() const { return _focusedIndex; }
  // False while a switch runs (Back and the back chip do nothing then).
  bool popAllowed() const;
  QObject* appStatus() const { return _deps.appStatus; }

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

  // The flows, awaitable for tests; each completes when its dialogs and requests are done.
  platform::Task<void> confirmSwitch(PlaylistEntry entry);
  platform::Task<void> confirmReload(PlaylistEntry entry);
  platform::Task<void> doSwitch(QString id, bool reload = false);
  platform::Task<void> openSheetForRow(int row);
  platform::Task<void> openSheet(PlaylistEntry entry, int row);

signals:
  void changed();
  void rowsChanged();
  void focusIdChanged();

private:
  static platform::Task<void> confirmSwitchFlow(QPointer<PlaylistsScreen> self, PlaylistEntry entry, bool reload);
  static platform::Task<void> switchFlow(QPointer<PlaylistsScreen> self, QString id, bool reload);
  static platform::Task<void> retryFlow(QPointer<PlaylistsScreen> self, PlaylistSwitchProgress shown);
  static platform::Task<void> sheetFlow(QPointer<PlaylistsScreen> self, PlaylistEntry entry, int row);
  static platform::Task<void> macFlow(QPointer<PlaylistsScreen> self);

  const std::optional<PlaylistsSnapshot>& snapshot() const;
  int maxPlaylists() const;
  QString nameOfEntry(const PlaylistEntry& entry) const;
  std::optional<QString> nameOfId(const std::optional<QString>& id) const;
  const std::optional<PlaylistSwitchProgress>& progress() const;
  bool switchRunning() const;

  // The route left the navigator: stop following the services.
  void leave();
  void dismissFailedProgress();
  void refresh();
  void rebuildRows();
  void onProgress();
  void rebuildSwitchView();
  void onRepo();
  void ensureFocus();
  void focusInitial();
  void afterFrame(std::function<void()> fn);
  void onCardPressed(int row);
  void snackError(PlaylistsError error);
  void popToFirstRoute();
  std::optional<PlZone> zoneOfFocus() const;
  kit::TvFocusable* focusOfZone(const PlZone& zone) const;
  void watchFocus(kit::TvFocusable& focus);

  PlaylistsScreenDeps _deps;
  QPointer<AppProvider> _provider;
  QPointer<ui::Route> _route;
  std::unique_ptr<kit::TvRouteBackHandler> _backHandler;
  std::optional<QString> _mac;
  int _focusedIndex = 0;
  bool _progressSeen = false;
  bool _failureSeen = false;
  bool _switchViewShown = false;
  bool _autofocusPending = true;
  bool _left = false;
  // Component models are members: they go before the view model's own focus node.
  std::unique_ptr<kit::TovraBackChipModel> _back;
  std::unique_ptr<kit::RepeatInertFocus> _webFocus;
  std::unique_ptr<kit::GlowFocusCardModel> _web;
  std::unique_ptr<kit::TvFocusable> _switchFocus;
  std::vector<std::unique_ptr<widgets::PlaylistCardModel>> _rows;
  std::unique_ptr<SectionLoadingBodyModel> _loadingBody;
  std::vector<std::unique_ptr<widgets::CinemaButtonModel>> _panelButtons;
};

// The one-action sheet of a playlist row: "Switch to this playlist" or "Reload content".
class PlaylistActionSheet : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString name READ name CONSTANT)
  Q_PROPERTY(QString initial READ initial CONSTANT)
  Q_PROPERTY(QList<QObject*> rows READ rowObjects CONSTANT)
  Q_PROPERTY(QString focusId READ focusId NOTIFY focusIdChanged)

public:
  enum class Act { switchTo, reload };
  static QString actName(Act act);

  PlaylistActionSheet(QString name, const QList<Act>& actions, const AppLocalizations& strings);
  ~PlaylistActionSheet() override;

  // Pushes the sheet on the host's navigator; completes with the chosen action, or none.
  static platform::Task<std::optional<Act>> show(kit::DialogHost host, QString name, QList<Act> actions,
                                                 AppLocalizations strings, PlaylistActionSheet** opened = nullptr);

  Q_INVOKABLE QVariantMap metricsFor(double width, double height) const;
  QString name() const { return _name; }
  QString initial() const;
  QList<QObject*> rowObjects() const;
  widgets::CinemaButtonModel* row(int index) const { return _rows.at(size_t(index)).get(); }
  int rowCount() const { return int(_rows.size()); }
  QString focusId() const;

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void focusIdChanged();

private:
  void close(const QVariant& result);

  QString _name;
  QList<Act> _acts;
  bool _closed = false;
  QPointer<ui::Route> _route;
  std::vector<std::unique_ptr<widgets::CinemaButtonModel>> _rows;
};


}  // namespace ombrix::screens
