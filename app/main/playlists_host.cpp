/*
 * Connects the playlists screens to the application provider, the playlists repository and the
 * system browser. Switch and retry calls go to the provider through a guarded pointer, so once it
 * is destroyed they answer busy. The MAC comes from the injected getter when that has one,
 * otherwise from the device service, and the api built here looks it up the same way.
 */
#include "main/playlists_host.h"

#include <QDesktopServices>
#include <QUrl>

#include "l10n/app_localizations.h"
#include "providers/app_provider.h"
#include "platform/settings.h"
#include "services/device/mac_service.h"
#include "services/playlists/playlists_repository.h"
#include "ui/kit/app_snackbar.h"

namespace ombrix {

namespace {

// Blank text counts as no MAC, whether known or fetched, and a throwing lookup becomes nullopt, so
// callers have a single failure case. A known value is returned as given, not trimmed.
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

// Wraps a ready value in a task, so switchTo and retryLoad can return early without being
// coroutines themselves.
platform::Task<PlaylistSwitchResult> hostResult(PlaylistSwitchResult r) { co_return r; }

}  // namespace

AppPlaylistsHost::AppPlaylistsHost(AppProvider& provider, std::function<QString()> knownMac,
                                   std::function<AppLocalizations()> strings, OpenUrl openUrl)
    : _provider(&provider), _knownMac(std::move(knownMac)), _strings(std::move(strings)), _openUrl(std::move(openUrl)) {
  if (!_openUrl) _openUrl = [](const QString& url) { return QDesktopServices::openUrl(QUrl(url)); };
}

bool AppPlaylistsHost::switching() const { return _provider && _provider->playlistSwitching(); }

platform::Task<std::optional<QString>> AppPlaylistsHost::mac() { return hostMacOf(_knownMac ? _knownMac() : QString()); }

void AppPlaylistsHost::dismissProgress() {
  if (_provider) _provider->dismissPlaylistProgress();
}

platform::Task<PlaylistSwitchResult> AppPlaylistsHost::switchTo(QString id, bool force) {
  if (!_provider) return hostResult(PlaylistSwitchResult::busy);
  return _provider->switchPlaylist(std::move(id), force);
}

platform::Task<PlaylistSwitchResult> AppPlaylistsHost::retryLoad() {
  if (!_provider) return hostResult(PlaylistSwitchResult::busy);
  return _provider->retryPlaylistLoad();
}

std::unique_ptr<PlaylistsApi> AppPlaylistsHost::api() {
  // The closure holds a copy of the getter instead of this, so it does not depend on the host's
  // lifetime.
  std::function<QString()> known = _knownMac;
  return std::make_unique<PlaylistsApi>(
      std::make_shared<HttpPlaylistsTransport>(), [known] { return hostMacOf(known ? known() : QString()); },
      [] {
        // Until the repository has a snapshot, the playlists count as not locked.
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
    // Joins the path of a throwing opener: the user reads couldNotOpenPlaylist, while an opener
    // that returns false leads to couldNotOpenBrowser.
    if (url.isEmpty()) throw std::runtime_error("no web base");
    launched = _openUrl(url);
  } catch (...) {
    raised = true;
  }
  if (launched) co_return;
  // Asked only after the launch failed, so a screen closed by then gets no snack.
  if (!isShown || !isShown() || !_strings) co_return;
  const AppLocalizations strings = _strings();
  kit::showTovraSnack(raised ? strings.couldNotOpenPlaylist() : strings.couldNotOpenBrowser(), std::nullopt,
                      kit::SnackMessenger::kDefaultDurationMs, QStringLiteral("error_outline"));
}

}  // namespace ombrix
