#pragma once
// What the playlists screens reach of the rest of the program: the repository, the switch
// and its retry, the device identifier, a management client and the management web page.
// The application implements it (AppPlaylistsHost) over the services and its state.
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "platform/async.h"
#include "services/playlists/manage/playlists_api.h"
#include "services/playlists/playlist_switch_service.h"

namespace ombrix {

class PlaylistsRepository;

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

}  // namespace ombrix
