// Openers of the settings, support and cloud-sync screens in the running program, and the
// ports that tie the settings page to the application state and the services.
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QPointer>

#include "main/app_services.h"
#include "main/playlists_manage_state.h"
#include "providers/app_provider.h"
#include "screens/screen_registry.h"
#include "screens/settings/cloudsync_screen.h"
#include "screens/settings/settings_launch.h"
#include "screens/settings/settings_screen.h"
#include "screens/settings/support_screen.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/cloudsync/cloudsync_service.h"
#include "services/crash/crash_reporter.h"
#include "services/device/app_clock.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "services/storage/storage_service.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_status_bar.h"
#include "utils/app_restart.h"
#include "utils/app_version_label.h"

namespace ombrix::screens {

namespace {

// The host stores addresses of objects reached through the engine, so it may be used only while
// the engine's navigator, focus, frames and metrics are alive.
kit::DialogHost settingsDialogHost(ui::UiEngine& engine) {
  return kit::DialogHost{&engine.navigator(), &engine.focus(), &engine.frames(), &engine.metrics()};
}

// The returned function asks the provider for its strings at each call instead of keeping a copy.
// Once the provider is destroyed the QPointer reads null and the text falls back to English.
std::function<AppLocalizations()> settingsStrings(AppProvider* provider) {
  const QPointer<AppProvider> p(provider);
  return [p] { return p ? p->strings() : AppLocalizations::forLanguageCode(QStringLiteral("en")); };
}

// The headers' clock follows the application's clock (foreground only, one timer).
class AppMinuteClock final : public kit::MinuteClock {
public:
  QDateTime value() const override { return AppClock::instance().value(); }
  // The ids are the application clock's own, so an id returned here goes back to removeListener
  // below unchanged; this class keeps no listener list.
  int addListener(std::function<void()> listener) override { return AppClock::instance().addListener(std::move(listener)); }
  void removeListener(int id) override { AppClock::instance().removeListener(id); }
};

// Quitting from the settings: queued history jobs end, then the favourite identities and the
// sync queue are written (the close flushes) before the process goes.
platform::Task<void> exitFromSettings() {
  // Settling is best effort: an exception from it is swallowed, so the close request below is
  // reached either way. It must stay after the wait, or the app could be asked to close with the
  // settle still running.
  try {
    platform::Task<void> settling = StorageService::instance().settle();
    co_await settling;
  } catch (...) {
  }
  requestAppClose();
}

// The provider and the services are captured as QPointer, so a callback that outlives them does
// nothing or returns a neutral value. The engine is captured as a plain pointer, so openScreen
// must not be called after the engine is gone.
SettingsPorts settingsPorts(AppServices& app, ui::UiEngine& engine) {
  AppProvider* provider = &app.provider();
  const QPointer<AppProvider> p(provider);
  const QPointer<AppServices> a(&app);
  ui::UiEngine* e = &engine;
  SettingsPorts ports;
  ports.strings = settingsStrings(provider);
  ports.facts = [p] {
    SettingsFacts f;
    // Without a provider the page gets default-built facts.
    if (!p) return f;
    f.mac = p->macAddressText();
    f.localeCode = p->localeCode();
    f.subscription = p->playlistSub();
    f.authHasPlaylist = p->auth() && p->auth()->hasPlaylist();
    f.playlistLoading = p->playlistLoading();
    f.loadFailure = p->loadFailure();
    return f;
  };
  // Qt drops the connection when either the provider or `ctx` is destroyed. With the provider
  // already gone, an empty connection is returned, which tests as false.
  ports.watchFacts = [p](QObject* ctx, std::function<void()> fn) {
    return p ? QObject::connect(p.data(), &AppProvider::changed, ctx, std::move(fn)) : QMetaObject::Connection();
  };
  // `p` is read before the wait and not after it. A lambda coroutine reaches its captures through
  // the closure, which may be gone when it resumes; keep to this order in the other coroutine
  // ports.
  ports.refreshAuthStatus = [p]() -> platform::Task<void> {
    if (!p) co_return;
    platform::Task<void> refreshing = p->refreshAuthStatus();
    co_await refreshing;
  };
  ports.tryLoadPlaylist = [p]() -> platform::Task<bool> {
    // A missing provider gives the same answer as a load that linked nothing.
    if (!p) co_return false;
    platform::Task<bool> loading = p->tryLoadPlaylist();
    const bool linked = co_await loading;
    co_return linked;
  };
  ports.loader = [] {
    const CatalogSectionLoader& l = CatalogSectionLoader::instance();
    const SectionStatus live = l.statusOf(CatalogSection::live);
    // The values are filled in by position, so their order must match the fields of
    // SettingsLoaderFacts. They are a snapshot; later changes are announced through watchLoader.
    return SettingsLoaderFacts{l.revision(), l.lastError(), live.loading, live.hasData};
  };
  ports.watchLoader = [](QObject* ctx, std::function<void()> fn) {
    return QObject::connect(&CatalogSectionLoader::instance(), &CatalogSectionLoader::changed, ctx, std::move(fn));
  };
  // An exception from storing the time is swallowed, so the caller does not see this step fail.
  ports.markUpdated = [] {
    try {
      StorageService::instance().setLastUpdated(QDateTime::currentDateTime());
    } catch (...) {
    }
  };
  // These are addresses of shared instances; the ports only point to them.
  ports.playlists = &PlaylistsRepository::instance();
  ports.sync = &CloudSyncService::instance();
  ports.crash = &CrashReporter::instance();
  ports.parental = &ParentalService::instance();
  ports.guard = &ParentalGuard::instance();
  ports.clearCache = [a]() -> platform::Task<CatalogClearResult> {
    // With the services gone the result carries the text "gone", so it differs from an empty
    // result.
    if (!a) co_return CatalogClearResult{{QStringLiteral("gone")}};
    platform::Task<CatalogClearResult> clearing = a->runCatalogClear();
    const CatalogClearResult result = co_await clearing;
    co_return result;
  };
  // Nothing is caught here, unlike in markUpdated: a failure of the clearing is thrown to whoever
  // awaits the task.
  ports.clearRecent = []() -> platform::Task<void> {
    platform::Task<void> clearing = StorageService::instance().clearRecentlyWatched();
    co_await clearing;
  };
  // There is no wait in this coroutine; it has the task form the port asks for, and setLocale has
  // returned before the task completes.
  ports.setLocale = [p](QString code) -> platform::Task<void> {
    if (p) p->setLocale(code);
    co_return;
  };
  ports.copyText = [](QString text) {
    if (QClipboard* c = QGuiApplication::clipboard()) c->setText(text);
  };
  ports.openManagePage = [a](std::function<bool()> isShown) -> platform::Task<void> {
    if (!a) co_return;
    platform::Task<void> opening = a->playlistsManage().host().openWeb(std::move(isShown));
    co_await opening;
  };
  // The services pointer is read when the screen is opened, so it can be null by then. The openers
  // registered below therefore test `c.app` before using it.
  ports.openScreen = [a, e](QString name, QVariantMap args) {
    openScreen(name, ScreenContext{e, a.data(), std::move(args)});
  };
  ports.exitApp = exitFromSettings;
  ports.versionLabel = [] { return appVersionLabel(); };
  ports.dialogs = settingsDialogHost(engine);
  ports.appStatus = app.statusObject();
  return ports;
}

bool openLink(const QUrl& url) { return QDesktopServices::openUrl(url); }

}  // namespace

// The openers capture nothing and build their ports or dependencies from the context at each
// opening, so they don't hold on to an engine or provider from registration time.
void registerSettingsScreens() {
  // The clock is static because its address is handed on and must stay valid after this function
  // returns.
  static AppMinuteClock clock;
  kit::setSharedMinuteClock(&clock);
  registerScreen(QStringLiteral("settings"), [](const ScreenContext& c) {
    // Settings needs both, since settingsPorts takes references to them; the two openers below
    // manage with the engine alone.
    if (!c.engine || !c.app) return;
    const QString mac = c.args.value(QStringLiteral("macAddress")).toString();
    // An absent or empty "macAddress" argument becomes nullopt, so the page can tell "not given"
    // from an address.
    SettingsScreen::open(settingsPorts(*c.app, *c.engine), mac.isEmpty() ? std::nullopt : std::optional<QString>(mac));
  });
  registerScreen(QStringLiteral("support"), [](const ScreenContext& c) {
    if (!c.engine) return;
    SupportDeps deps;
    deps.strings = c.app ? settingsStrings(&c.app->provider())
                         : std::function<AppLocalizations()>([] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); });
    deps.dialogs = settingsDialogHost(*c.engine);
    deps.mac = c.args.value(QStringLiteral("macAddress")).toString();
    // The argument wins; the provider's address fills in only when the argument is empty.
    if (deps.mac.isEmpty() && c.app) deps.mac = c.app->provider().macAddressText();
    if (c.app) deps.seller = c.app->provider().sellerMap();
    // QUrl keeps the scheme in lower case, so "HTTPS" passes this comparison too, while "http" and
    // "mailto" are refused.
    deps.launcher.canOpen = [](const QUrl& url) { return url.isValid() && url.scheme() == QLatin1String("https"); };
    deps.launcher.open = openLink;
    deps.appStatus = c.app ? c.app->statusObject() : nullptr;
    SupportScreen::open(std::move(deps));
  });
  // No arguments are read here. Without the services the screen gets English text and a null
  // status object.
  registerScreen(QStringLiteral("cloud_sync"), [](const ScreenContext& c) {
    if (!c.engine) return;
    CloudSyncScreenDeps deps;
    deps.strings = c.app ? settingsStrings(&c.app->provider())
                         : std::function<AppLocalizations()>([] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); });
    deps.dialogs = settingsDialogHost(*c.engine);
    deps.appStatus = c.app ? c.app->statusObject() : nullptr;
    CloudSyncScreen::open(std::move(deps));
  });
}

}  // namespace ombrix::screens
