#pragma once
// What the playlists screens reach of the rest of the program: the repository, the switch
// and its retry, the device identifier, a management client and the management web page.
// AppPlaylistsHost implements it over the services and the application state.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/playlist_entry.h"
#include "platform/async.h"
#include "services/playlists/playlist_switch_service.h"
#include "services/playlists/manage/playlists_api.h"

namespace ombrix {

class PlaylistsRepository;
class AppProvider;
class AppLocalizations;

class PlaylistsHost {
public:
  virtual ~PlaylistsHost() = default;
  virtual bool switching() const = 0;
  virtual platform::Task<std::optional<QString>> mac() = 0;
  virtual void dismissProgress() = 0;
  virtual platform::Task<PlaylistSwitchResult> switchTo(QString id, bool force) = 0;
  virtual platform::Task<PlaylistSwitchResult> retryLoad() = 0;
  // A new client each time: its own transport, this host's identifier, the current lock.
  virtual std::unique_ptr<PlaylistsApi> api() = 0;
  // isShown: whether the asking screen is still shown when the launch failed.
  virtual platform::Task<void> openWeb(std::function<bool()> isShown) = 0;
  virtual PlaylistsRepository& repo() = 0;
};

class AppPlaylistsHost final : public PlaylistsHost {
public:
  // openUrl: launches the system browser (default: QDesktopServices); true when it did.
  using OpenUrl = std::function<bool(const QString& url)>;
  AppPlaylistsHost(AppProvider& provider, std::function<QString()> knownMac,
                   std::function<AppLocalizations()> strings, OpenUrl openUrl = {});

  bool switching() const override;
  platform::Task<std::optional<QString>> mac() override;
  void dismissProgress() override;
  platform::Task<PlaylistSwitchResult> switchTo(QString id, bool force) override;
  platform::Task<PlaylistSwitchResult> retryLoad() override;
  std::unique_ptr<PlaylistsApi> api() override;
  platform::Task<void> openWeb(std::function<bool()> isShown) override;
  PlaylistsRepository& repo() override;

  // "<web base>/manage-playlist"; empty without a web base.
  static QString manageUrl();

private:
  QPointer<AppProvider> _provider;
  std::function<QString()> _knownMac;
  std::function<AppLocalizations()> _strings;
  OpenUrl _openUrl;
};

}  // namespace ombrix
