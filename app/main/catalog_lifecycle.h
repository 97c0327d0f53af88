#pragma once
// The running program's catalogue lifecycle until the application state owns it: restores
// the active playlist's catalogue at start and loads it section by section through the
// section loader, switches playlists through PlaylistSwitchService (with the one-slot stash
// and the staged catalogue reset), and repeats the device call through the refresh
// scheduler. Touches only process-wide services.
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/auth_status.h"
#include "models/playlist_entry.h"
#include "platform/async.h"
#include "services/playlist_switch_service.h"

namespace ombrix {

class CatalogStash;
class PlaylistsRefreshScheduler;

class CatalogLifecycle : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool switching READ switching NOTIFY progressChanged)
  Q_PROPERTY(QString progressText READ progressText NOTIFY progressChanged)

public:
  explicit CatalogLifecycle(QObject* parent = nullptr);
  ~CatalogLifecycle() override;

  // The account the active playlist of the repository stands for; none without one.
  static std::optional<AuthStatus> activeAccount();

  // Start-up: restore live and radios from catalog.db, then load live, movies and series.
  platform::Task<void> loadAtStartup();
  // Switches to the playlist (force: reload it even when active). Never throws.
  Q_INVOKABLE void switchPlaylist(const QString& id, bool force = false);
  platform::Task<PlaylistSwitchResult> switchTo(QString id, bool force = false);
  platform::Task<PlaylistSwitchResult> retryLoad();
  bool switching() const;
  const std::optional<PlaylistSwitchProgress>& progress() const { return _progress; }
  QString progressText() const { return _progress ? _progress->toString() : QString(); }
  // Clears the progress left by a failed switch.
  Q_INVOKABLE void dismissProgress();

  // The device call is repeated 3 s after a start that reused the stored result, and on
  // return to the foreground after 30 min (refresh: the caller's device call).
  void attachRefresh(std::function<platform::Task<void>()> refresh, std::function<bool()> canRun,
                     std::function<qint64()> lastDeviceCallMs);
  PlaylistsRefreshScheduler* refreshScheduler() const { return _scheduler.get(); }

  // Deletes every parked catalogue unless a switch is using them (the cache reset).
  platform::Task<void> dropParked();
  static platform::Task<void> nothingParked();

  // The staged catalogue reset of a switch; names of the failed steps.
  platform::Task<CatalogClearResult> clearForSwitch();

signals:
  void progressChanged();
  void switched(int result);

private:
  PlaylistSwitchPorts makePorts();
  platform::Task<LiveLoadOutcome> loadLive(PlaylistSwitchPorts::LiveProgress progress);
  platform::Task<void> applyEntry(PlaylistEntry entry);
  platform::Task<bool> restoreParked();

  std::unique_ptr<CatalogStash> _stash;
  std::unique_ptr<PlaylistSwitchService> _switcher;
  std::unique_ptr<PlaylistsRefreshScheduler> _scheduler;
  std::optional<PlaylistSwitchProgress> _progress;
  // The swap prepared for the running switch.
  std::optional<QString> _swapOutgoing;
  std::optional<QString> _swapIncoming;
  bool _swapPrepared = false;
  bool _incomingSetAside = false;
  std::optional<qint64> _restoredCatalogMs;
};

}  // namespace ombrix
