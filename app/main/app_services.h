#pragma once
// The composition root: creates the process-wide services the application has so far, hooks
// them to the application lifecycle and runs the start-up device call in the background.
// Screens read its small published state; QML never wires services together.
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
class FavLinkStore;
class CatalogLifecycle;
class PlaylistsManageState;
class FavLifecycleFlush;
class FavoritesState;
class ContinuePlayer;
class CacheResetService;
struct CatalogClearResult;
class CatchupEnginePort;
namespace player {
class PlayerEntry;
}

class AppServices : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString macAddress READ macAddress NOTIFY changed)
  Q_PROPERTY(QString playlistName READ playlistName NOTIFY changed)
  Q_PROPERTY(bool syncing READ syncing NOTIFY changed)
  Q_PROPERTY(bool answered READ answered NOTIFY changed)
  // The provider-account pill of the screen headers.
  Q_PROPERTY(QObject* status READ statusObject CONSTANT)
  // The catalogue: start-up loading, playlist switches and their progress.
  Q_PROPERTY(QObject* catalog READ catalogObject CONSTANT)
  // Adding, renaming, deleting playlists and the management web page (settings screens).
  Q_PROPERTY(QObject* playlistsManage READ playlistsManageObject CONSTANT)

public:
  explicit AppServices(ui::UiEngine& engine, platform::Preferences& prefs, QObject* parent = nullptr);
  ~AppServices() override;

  LocalizationBridge& l10n() { return *_l10n; }

  QString macAddress() const { return _mac; }
  QString playlistName() const;
  bool syncing() const { return _syncing; }
  // True once the device call answered (not "unknown").
  bool answered() const { return _answered; }
  kit::AppStatusState& status() { return *_status; }
  // The favourites half of the application state (until the application state owns it).
  FavoritesState* favorites() const { return _favorites.get(); }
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
  CatalogLifecycle& catalog() { return *_catalog; }
  QObject* catalogObject() const;
  PlaylistsManageState& playlistsManage() { return *_playlistsManage; }
  QObject* playlistsManageObject() const;

  // Empties every catalogue cache (settings); concurrent calls share one run. The outcome
  // arrives as catalogCleared(ok, failed step names).
  Q_INVOKABLE void clearCatalogCache();
  platform::Task<CatalogClearResult> runCatalogClear();
  CacheResetService* cacheReset() const { return _cacheReset.get(); }

  // The device identifier, then the device call; the playlists it names are applied to the
  // repository. Failures keep what was restored. Never throws.
  platform::Task<void> startupSync();

signals:
  void changed();
  void catalogCleared(bool ok, const QStringList& failed);

private:
  // Guide URL of the active playlist (its Xtream account or Xtream-style logins in its link).
  static std::optional<QString> guideUrl();
  // Touches no member: safe after the services are gone.
  static platform::Task<void> restoreGuide();
  // Cloud sync until the application state owns it (see app_services.cpp).
  void attachCloudSync();
  // Catalogue loading, switching and the playlists refresh (see app_services.cpp).
  void attachCatalog();
  // The device call again, for the playlists refresh scheduler.
  platform::Task<void> refreshPlaylists();
  void makeContinuePlayer();

  ui::UiEngine& _engine;
  platform::Preferences& _prefs;
  std::unique_ptr<LocalizationBridge> _l10n;
  std::unique_ptr<FavLinkStore> _favLinks;
  std::unique_ptr<FavLifecycleFlush> _favFlush;
  std::unique_ptr<FavoritesState> _favorites;
  std::unique_ptr<ContinuePlayer> _continuePlayer;
  player::PlayerEntry* _playerEntry = nullptr;  // a child
  std::unique_ptr<kit::AppStatusState> _status;
  std::unique_ptr<CatalogLifecycle> _catalog;
  std::unique_ptr<CacheResetService> _cacheReset;
  std::unique_ptr<PlaylistsManageState> _playlistsManage;
  qint64 _lastDeviceCallMs = 0;
  int _closeFlushId = 0;
  QString _mac;
  std::optional<QString> _preparedOwner;  // the playlist whose sections may be prepared
  bool _syncing = false;
  bool _answered = false;
};

}  // namespace ombrix
