#pragma once
// The playlists screens' host (screens/playlists/playlists_host.h) over the services and the
// application state.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "models/playlist_entry.h"
#include "platform/async.h"
#include "screens/playlists/playlists_host.h"
#include "services/playlists/manage/playlists_api.h"
#include "services/playlists/playlist_switch_service.h"

namespace ombrix {

class PlaylistsRepository;
class AppProvider;
class AppLocalizations;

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
