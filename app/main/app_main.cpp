#include "main/app_main.h"
#include "main/screen_openers.h"
#include "screens/splash/splash_screen.h"
#include "platform/log.h"

#include "l10n/folder_texts.h"
#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "providers/app_provider.h"
#include "main/brand_startup.h"
#include "services/branding/branding_service.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/images/poster_fetch.h"
#include "utils/user_error_map.h"
#include "main/device_startup.h"
#include "main/prefs_notices.h"
#include "platform/app_dirs.h"
#include "platform/preferences.h"
#include "platform/sqlite_worker.h"
#include "player/mpv_engine.h"
#include "player/player_engine_gate.h"
#include "ui/engine/journey_log.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/app_snackbar.h"

#include <QEventLoop>
#include <QGuiApplication>
#include <QDebug>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QQmlContext>
#include <QQuickView>

namespace ombrix {

namespace {


// The start-up sync runs in the background once the root view is up; it owns nothing.
QCoro::Task<void> runStartupSync(QPointer<AppServices> services) {
  const StartupTaskToken token;
  if (services) co_await services->startupSync();
}

// Engine disposals queued as the screens went (a player closed with the window) belong to
// the exit drain: the engine is stopped and disposed before the program ends.
QCoro::Task<void> drainEngineDisposals() {
  const StartupTaskToken token;
  auto idle = player::PlayerEngineGate::waitIdle();
  co_await idle;
}

// A preferences store that could not be written at start, or one mended at start (damaged,
// emptied or deleted): the user hears it once home is up.
void tellStorageRecovery(const QPointer<AppServices>& services) {
  if (!services) return;
  // A configuration folder the player may not use at all (a file in its place, no access):
  // which folder, and what is wrong with it.
  const std::optional<platform::FolderProblem> folder = platform::folderProblem(platform::AppDirs::config());
  if (folder && folder->kind != platform::FolderProblem::Kind::readOnly) {
    kit::showTovraSnack(folderProblemText(services->l10n().localizations(), *folder), std::nullopt, 10000,
                        QStringLiteral("error_outline"));
    return;
  }
  if (const auto unwritable = platform::Preferences::instance().unwritable()) {
    kit::showTovraSnack(prefsUnwritableNotice(*unwritable, services->l10n().localizations()), std::nullopt, 10000,
                        QStringLiteral("error_outline"));
    return;
  }
  const auto recovery = platform::Preferences::instance().recovery();
  if (!recovery) return;
  kit::showTovraSnack(prefsRecoveryNotice(*recovery, services->l10n().localizations()), std::nullopt, 10000,
                      QStringLiteral("error_outline"));
}

}  // namespace

bool finishStartupWork(int maxMs) {
  // An image download would keep its fetch waiting on a reply long after the loop is gone.
  const images::ImageDownloadsStopped downloadsStopped;
  if (player::PlayerEngineGate::pendingDisposals() > 0) drainEngineDisposals();
  QElapsedTimer waited;
  waited.start();
  // The loop quits when the last token goes, but what ran in that same turn may have begun
  // another task (a report, a callback's step): wait for it too, within the same time.
  while (liveStartupTasks() > 0 && waited.elapsed() < maxMs) {
    QEventLoop loop;
    setStartupDrainLoop(&loop);
    QTimer::singleShot(int(maxMs - waited.elapsed()), &loop, &QEventLoop::quit);
    loop.exec();
    setStartupDrainLoop(nullptr);
    // The watchers that resumed the last frames are deleted later; later never comes at exit.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  if (liveStartupTasks() > 0) {
    platform::logLine("App", QStringLiteral("%1 start-up task(s) still running at exit").arg(liveStartupTasks()),
                      platform::LogLevel::Warning);
  }
  return liveStartupTasks() == 0;
}

QCoro::Task<bool> appMain(ui::UiEngine& engine) {
  const StartupTaskToken token;
  const QPointer<ui::UiEngine> alive(&engine);
  // The engine (with its messenger, focus and navigator) is bound by the host already.
  // The SQLite library must load; every catalogue statement then runs on its database's
  // own worker thread.
  if (!platform::sqliteSelfCheck()) {
    platform::logLine("App", QStringLiteral("SQLite self-check failed"), platform::LogLevel::Warning);
  }
  // Crashes are caught from the first moment on.
  installCrashReporting();
  // The stored branding (and its theme) shows from the first frame; images come from our caches.
  QCoro::Task<void> branding = startBranding(engine);
  co_await branding;
  if (!alive) co_return false;
  if (!player::MpvEngine::initLibrary()) {
    platform::logLine("App", QStringLiteral("libmpv could not be initialised"), platform::LogLevel::Warning);
  }
  // The device tier and what follows from it are known before any view.
  co_await startDeviceServices(engine);
  // The program may have ended while the device steps waited.
  if (!alive) co_return false;
  // Screens open each other by name; every area registers before the first view.
  screens::registerAppScreens();
  // Lives as long as the engine: the root view's application state and its services.
  auto* services = new AppServices(engine, platform::Preferences::instance(), &engine);
  // A write the store could not keep (a full disk) is told, not only logged.
  const QPointer<AppServices> noticesFor(services);
  new PrefsWriteNotices(
      [noticesFor] { return noticesFor ? noticesFor->l10n().localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en")); },
      [](const QString& text) { kit::showTovraSnack(text, std::nullopt, 8000, QStringLiteral("error_outline")); }, services);
  // So is a channel list a full disk kept from being saved: it is gone at the next start.
  QObject::connect(&CatalogSectionLoader::instance(), &CatalogSectionLoader::liveNotSaved, services,
                   [noticesFor](const QString& failure) {
                     if (!noticesFor || user_error_map::classifyError(failure) != UserMsg::storageFull) return;
                     kit::showTovraSnack(noticesFor->l10n().localizations().errStorageFull(), std::nullopt, 8000,
                                         QStringLiteral("error_outline"));
                   });
  // Arabic reads right to left across the whole view tree.
  QGuiApplication::setLayoutDirection(services->l10n().layoutDirection());
  if (ui::journeyLogEnabled()) ui::journey::languageShown(services->l10n().languageCode());
  followLocaleInCrashReports(services->l10n());
  QVariantMap props;
  props.insert(QStringLiteral("app"), QVariant::fromValue<QObject*>(services));
  props.insert(QStringLiteral("l10n"), QVariant::fromValue<QObject*>(&services->l10n()));
  props.insert(QStringLiteral("branding"), QVariant::fromValue<QObject*>(&BrandingService::instance()));
  const bool ok = engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)), props);
  if (!ok) {
    for (const QString& e : engine.errors()) platform::logLine("App", QStringLiteral("root view: %1").arg(e), platform::LogLevel::Warning);
    co_return false;
  }
  // A refresh or a switch reloads after its clear: it loads without the pictures the screens
  // showed of the dropped catalogue (a queued turn, so that removed images are gone first).
  QObject::connect(&services->provider(), &AppProvider::catalogueCleared, &engine, [alive] {
    QTimer::singleShot(0, alive.data(), [alive] {
      if (alive) alive->releaseUnusedGraphics();
    });
  });
  // Background work that must not delay the first frame.
  startImageCacheMaintenance(engine);
  startDeviceServicesAfterRootView(engine);
  // The splash waits for the application state's init and 900 ms, starts the start-up sync
  // without waiting for it and hands over to home, the bottom route from then on.
  const QPointer<AppServices> servicesAlive(services);
  SplashScreen::open(*services, engine, [servicesAlive] {
    runStartupSync(servicesAlive);
    tellStorageRecovery(servicesAlive);
  });
  co_return ok;
}

}  // namespace ombrix
