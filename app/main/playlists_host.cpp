#include "main/playlists_host.h"

#include <QDesktopServices>
#include <QUrl>

#include "l10n/app_localizations.h"
#include "main/catalog_lifecycle.h"
#include "platform/settings.h"
#include "services/mac_service.h"
#include "services/playlists_repository.h"
#include "ui/kit/app_snackbar.h"

namespace ombrix {

namespace {

platform::Task<std::optional<QString>> hostMacOf(QString known) {
  if (!known.trimmed().isEmpty()) co_return known;
  try {
    const QString mac = co_await MacService::instance().getMacAddress();
    if (mac.trimmed().isEmpty()) co_return std::nullopt;
    co_return mac;
  } catch (...) {
    co_return std::nullopt;
  }
}

platform::Task<PlaylistSwitchResult> hostResult(PlaylistSwitchResult r) { co_return r; }

}  // namespace

AppPlaylistsHost::AppPlaylistsHost(CatalogLifecycle& lifecycle, std::function<QString()> knownMac,
                                   std::function<AppLocalizations()> strings, OpenUrl openUrl)
    : _lifecycle(&lifecycle), _knownMac(std::move(knownMac)), _strings(std::move(strings)), _openUrl(std::move(openUrl)) {
  if (!_openUrl) _openUrl = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
}

bool AppPlaylistsHost::switching() const { return _lifecycle && _lifecycle->switching(); }

platform::Task<std::optional<QString>> AppPlaylistsHost::mac() { return hostMacOf(_knownMac ? _knownMac() : QString()); }

void AppPlaylistsHost::dismissProgress() {
  if (_lifecycle) _lifecycle->dismissProgress();
}

platform::Task<PlaylistSwitchResult> AppPlaylistsHost::switchTo(QString id, bool force) {
  if (!_lifecycle) return hostResult(PlaylistSwitchResult::busy);
  return _lifecycle->switchTo(std::move(id), force);
}

platform::Task<PlaylistSwitchResult> AppPlaylistsHost::retryLoad() {
  if (!_lifecycle) return hostResult(PlaylistSwitchResult::busy);
  return _lifecycle->retryLoad();
}

std::unique_ptr<PlaylistsApi> AppPlaylistsHost::api() {
  std::function<QString()> known = _knownMac;
  return std::make_unique<PlaylistsApi>(
      std::make_shared<HttpPlaylistsTransport>(), [known] { return hostMacOf(known ? known() : QString()); },
      [] {
        const auto& snapshot = PlaylistsRepository::instance().snapshot();
        return snapshot ? snapshot->locked : false;
      });
}

PlaylistsRepository& AppPlaylistsHost::repo() { return PlaylistsRepository::instance(); }

QString AppPlaylistsHost::manageUrl() {
  const QString base = platform::AppSettings::webBase();
  return base.isEmpty() ? QString() : base + QStringLiteral("/manage-playlist");
}

platform::Task<void> AppPlaylistsHost::openWeb(std::function<bool()> isShown) {
  bool launched = false;
  bool raised = false;
  try {
    const QString url = manageUrl();
    if (url.isEmpty()) throw std::runtime_error("no web base");
    launched = _openUrl(url);
  } catch (...) {
    raised = true;
  }
  if (launched) co_return;
  if (!isShown || !isShown() || !_strings) co_return;
  const AppLocalizations strings = _strings();
  kit::showTovraSnack(raised ? strings.couldNotOpenPlaylist() : strings.couldNotOpenBrowser(), std::nullopt,
                      kit::SnackMessenger::kDefaultDurationMs, QStringLiteral("error_outline"));
}

}  // namespace ombrix
