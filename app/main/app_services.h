#pragma once
// The composition root: owns the application state (AppProvider), the texts, the header's
// status pill and the continue-watching player, and sets up the process-wide pieces the
// screens need (player entry, parental prompt, prepared-store source). QML sees it as `app`;
// the application state is its `provider`. QML never wires services together.
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "platform/async.h"

namespace ombrix {
namespace ui {
class UiEngine;
}
namespace platform {
class Preferences;
}
class LocalizationBridge;
namespace kit {
class AppStatusState;
}
class AppProvider;
class PlaylistsManageState;
class FavoritesState;
struct CatalogClearResult;
class CatchupEnginePort;
namespace player {
class PlayerEntry;
}
class ContinuePlayer;
struct PlaylistData;
using PlaylistDataPtr = std::shared_ptr<const PlaylistData>;

class AppServices : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString macAddress READ macAddress NOTIFY changed)
  Q_PROPERTY(QString playlistName READ playlistName NOTIFY changed)
  Q_PROPERTY(bool syncing READ syncing NOTIFY changed)
  Q_PROPERTY(bool answered READ answered NOTIFY changed)
  // The provider-account pill of the screen headers.
  Q_PROPERTY(QObject* status READ statusObject CONSTANT)
  // The application state: device call, playlists and switching, catalogue, language.
  Q_PROPERTY(QObject* provider READ providerObject CONSTANT)
  // Adding, renaming, deleting playlists and the management web page (settings screens).
  Q_PROPERTY(QObject* playlistsManage READ playlistsManageObject CONSTANT)

public:
  explicit AppServices(ui::UiEngine& engine, platform::Preferences& prefs, QObject* parent = nullptr);
  ~AppServices() override;

  LocalizationBridge& l10n() { return *_l10n; }

  QString macAddress() const;
  QString playlistName() const;
  bool syncing() const;
  // True while the device's result is a known one (answered now or stored from before).
  bool answered() const;
  kit::AppStatusState& status() { return *_status; }
  AppProvider& provider() { return *_provider; }
  QObject* providerObject() const;
  // The favourites half of the application state.
  FavoritesState* favorites() const;
  // The one entry for playing a continue-watching row.
  ContinuePlayer* continuePlayer() const { return _continuePlayer.get(); }
  // Where the program opens players (the idle root's OK, continue-watching rows).
  player::PlayerEntry* playerEntry() const { return _playerEntry; }
  // Plays the stored continue-watching row with this id through the continue player (the
  // resume rail, the continue-watching list and the library call this). Completes once the
  // row was handed to the player or given up.
  platform::Task<void> openContinue(QString id);
  Q_INVOKABLE void playContinue(const QString& id);
  // What catch-up playback opens programmes with (the engine router into the player).
  std::shared_ptr<CatchupEnginePort> catchupEngine();
  QObject* statusObject() const;
  PlaylistsManageState& playlistsManage() { return *_playlistsManage; }
  QObject* playlistsManageObject() const;

  // Empties every catalogue cache (settings); concurrent calls share one run. The outcome
  // arrives as catalogCleared(ok, failed step names).
  Q_INVOKABLE void clearCatalogCache();
  platform::Task<CatalogClearResult> runCatalogClear();

  // The guide address of the active playlist, the one rule every screen and the start use so
  // a stored guide is found under one name: the playlist's own guide link (url-tvg, in the
  // loaded catalogue's metadata), else its Xtream account, else Xtream-style logins in its link.
  static std::optional<QString> guideUrl(const PlaylistDataPtr& data);
  std::optional<QString> guideUrl();

  // The application state's init (once) and its start-up sync, with the stored guide of
  // the active playlist restored around them. Never throws.
  platform::Task<void> startupSync();

signals:
  void changed();
  void catalogCleared(bool ok, const QStringList& failed);

private:
  // Touches no member: safe after the services are gone.
  static platform::Task<void> restoreGuide(PlaylistDataPtr data);
  void makeContinuePlayer();
  void followProviderLocale();

  ui::UiEngine& _engine;
  platform::Preferences& _prefs;
  std::unique_ptr<LocalizationBridge> _l10n;
  std::unique_ptr<AppProvider> _provider;
  std::unique_ptr<ContinuePlayer> _continuePlayer;
  player::PlayerEntry* _playerEntry = nullptr;  // a child
  std::unique_ptr<kit::AppStatusState> _status;
  std::unique_ptr<PlaylistsManageState> _playlistsManage;
  std::optional<QString> _preparedOwner;  // the playlist whose sections may be prepared
};

}  // namespace ombrix
