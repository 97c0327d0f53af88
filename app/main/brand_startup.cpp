/*
 * Copies the stored branding into the theme controller and the application's display name, then
 * does so again whenever the branding service reports a change. The image-cache step sets up its
 * maintenance singleton in order: the guard for its runs, the stop at quit, and only then the
 * schedule on the engine's lifecycle.
 */
#include "main/brand_startup.h"

#include "main/app_main.h"
#include "services/branding/branding_service.h"
#include "services/images/image_cache_maintenance.h"
#include "ui/engine/ui_engine.h"
#include "ui/images/cached_image_provider.h"
#include "ui/kit/theme.h"

#include <QGuiApplication>
#include <QQmlEngine>

namespace ombrix {

namespace {

kit::BrandTheme brandThemeFrom(const BrandingService& brand) {
  kit::BrandTheme t;
  t.accent = brand.accent();
  t.background = brand.primary();
  t.card = brand.card();
  t.isWhitelabel = brand.isWhitelabel();
  return t;
}

void applyBrandTheme() {
  BrandingService& brand = BrandingService::instance();
  kit::ThemeController::instance().setBrandTheme(brandThemeFrom(brand));
  QGuiApplication::setApplicationDisplayName(brand.storeName());
}

}  // namespace

QCoro::Task<void> startBranding(ui::UiEngine& engine) {
  BrandingService& brand = BrandingService::instance();
  QCoro::Task<void> load = brand.loadFromPrefs();
  co_await load;
  applyBrandTheme();
  // Connected after the load, so the call above covers what the load itself changed. The engine is
  // the context object: once it is destroyed, later branding changes no longer reach this lambda.
  QObject::connect(&brand, &BrandingService::changed, &engine, [] { applyBrandTheme(); });
  if (QQmlEngine* qml = engine.qmlEngine()) {
    // The QML engine takes ownership of the provider, so nothing here deletes it.
    qml->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId), new ui::CachedImageProvider());
  }
}

void startImageCacheMaintenance(ui::UiEngine& engine) {
  ImageCacheMaintenance& maintenance = ImageCacheMaintenance::instance();
  // A sweep under way at exit ends in the exit drain, not in a frame left behind.
  maintenance.setRunGuard([] { return std::make_shared<StartupTaskToken>(); });
  QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, &maintenance,
                   [] { ImageCacheMaintenance::instance().stop(); });
  maintenance.scheduleAfterStartup(engine.lifecycle());
}

}  // namespace ombrix
