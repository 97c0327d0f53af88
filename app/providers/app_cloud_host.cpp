/*
 * Fills a CloudSyncHost in two steps: production() collects closures over the process-wide
 * services together with the platform and version strings, and makeAppCloudHost copies them into
 * the host before the favourites object adds its own half. The services are looked up inside the
 * closures, so gathering the dependencies asks nothing of them. Because the dependencies travel as
 * a plain struct, a caller can pass different closures without touching the assembly.
 */
#include "providers/app_cloud_host.h"

#include "l10n/app_localizations.h"
#include "utils/bidi_isolates.h"
#include "services/fav/favorites_state.h"
#include "services/device/mac_service.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "utils/device_performance.h"

namespace ombrix {

QString appDefaultDeviceName(const QString& languageCode, const QString& platformName, const QString& id) {
  // An empty code means English; makeAppCloudHost passes one when it has no language callback.
  const QString code = languageCode.isEmpty() ? QStringLiteral("en") : languageCode;
  return bidi::withoutIsolates(AppLocalizations::forLanguageCode(code).cloudSyncDeviceDefaultPc(platformName, id));
}

AppCloudHostDeps AppCloudHostDeps::production(std::function<QString()> languageCode) {
  AppCloudHostDeps d;
  d.mac = [] { return MacService::instance().getMacAddress(); };
  d.historySnapshot = [] { return StorageService::instance().historySnapshotForSync(); };
  d.pinSet = [] { return ParentalGuard::instance().pinSet(); };
  d.isTv = [] { return DevicePerformance::isTv(); };
  d.languageCode = std::move(languageCode);
  d.onAttached = [](std::shared_ptr<SyncSink> sink) { StorageService::setSyncSink(std::move(sink)); };
  d.ownerScopeKeyOf = [](const QString& url) { return StorageService::instance().ownerScopeKeyOf(url); };
#ifdef _WIN32
  d.platformName = QStringLiteral("Windows");
#elif defined(__APPLE__)
  d.platformName = QStringLiteral("macOS");
#else
  d.platformName = QStringLiteral("Linux");
#endif
  d.appVersion = QStringLiteral(OMBRIX_APP_VERSION);
  return d;
}

CloudSyncHost makeAppCloudHost(FavoritesState& favorites, AppCloudHostDeps deps) {
  CloudSyncHost host;
  host.mac = deps.mac;
  host.historySnapshot = deps.historySnapshot;
  host.pinSet = deps.pinSet;
  host.isTv = deps.isTv;
  // The language is asked for at each call, so a name made after a language change follows it.
  // Both values are captured by copy because deps ends with this function.
  host.defaultDeviceName = [language = deps.languageCode, platformName = deps.platformName](const QString& id) {
    return appDefaultDeviceName(language ? language() : QString(), platformName, id);
  };
  host.appVersion = deps.appVersion;
  host.onAttached = deps.onAttached;
  host.ownerScopeKeyOf = deps.ownerScopeKeyOf;
  // favorites, applyRemoteFavorites, applyRemoteHistory, resolveChannelsByUrls and the
  // favourites, links, lines and identity callbacks.
  favorites.fillHost(host);
  return host;
}

}  // namespace ombrix
