#include "main/app_main.h"
#include "platform/log.h"

#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "main/device_startup.h"
#include "platform/preferences.h"
#include "ui/engine/ui_engine.h"

#include <QGuiApplication>
#include <QDebug>
#include <QQmlContext>
#include <QQuickView>

namespace ombrix {

namespace {

// The start-up sync runs in the background once the root view is up; it owns nothing.
QCoro::Task<void> runStartupSync(QPointer<AppServices> services) {
  if (services) co_await services->startupSync();
}

}  // namespace

QCoro::Task<bool> appMain(ui::UiEngine& engine) {
  // Crashes are caught from the first moment on; the device tier is known before any view.
  installCrashReporting();
  co_await startDeviceServices(engine);
  // Lives as long as the engine: services are process-wide from here on.
  auto* services = new AppServices(engine, platform::Preferences::instance(), &engine);
  // Arabic reads right to left across the whole view tree.
  QGuiApplication::setLayoutDirection(services->l10n().layoutDirection());
  followLocaleInCrashReports(services->l10n());
  QVariantMap props;
  props.insert(QStringLiteral("app"), QVariant::fromValue<QObject*>(services));
  props.insert(QStringLiteral("l10n"), QVariant::fromValue<QObject*>(&services->l10n()));
  const bool ok = engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)), props);
  if (!ok) {
    for (const QString& e : engine.errors()) platform::logLine("App", QStringLiteral("root view: %1").arg(e), platform::LogLevel::Warning);
    co_return false;
  }
  startDeviceServicesAfterRootView(engine);
  runStartupSync(QPointer<AppServices>(services));
  co_return ok;
}

}  // namespace ombrix
