#include "main/device_startup.h"

#include "l10n/localization_bridge.h"
#include "main/crash_route_observer.h"
#include "media3/media3_bridge.h"
#include "platform/log.h"
#include "platform/timer.h"
#include "services/device/app_clock.h"
#include "services/crash/crash_reporter.h"
#include "services/device/device_diagnostics.h"
#include "services/device/device_profiles.h"
#include "services/storage/storage_service.h"
#include "services/storage/content_order_pref.h"
#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "services/storage/parental_guard.h"
#include "services/playback/player_lab.h"
#include "utils/live_engine_policy.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/motion_policy.h"
#include "utils/app_paths.h"
#include "utils/device_performance.h"
#include "utils/display_info.h"

#include <QCoreApplication>
#include <QPixmapCache>
#include <QPointer>

namespace ombrix {

void installCrashReporting() { CrashReporter::instance().installHandlers(); }

platform::Task<void> startDeviceServices(ui::UiEngine& engine) {
  const QPointer<ui::UiEngine> alive(&engine);
  co_await DevicePerformance::init(&engine.messenger());
  // A program that ended meanwhile takes no further steps.
  if (!alive) co_return;
  // The standard engine's lock-down knows once whether this is an emulator.
  LegacyPlayerPolicy::setEmulator(DevicePerformance::isEmulator() ||
                                  LiveEnginePolicy::hasStrongEmulatorTell(DevicePerformance::emuTells()));
  try {
    DevicePerformance::setVideoRendererPref(StorageService::instance().getVideoRendererPref());
  } catch (...) {
    // An unreadable preference keeps "auto".
  }
  // The tier is read once here and memoised for the run.
  const DeviceTier tier = DevicePerformance::tier();
  // The interface kit follows the tier and the calm-UI switch from here on.
  kit::UiEnvironment::instance().setDeviceFactsProvider(
      [] { return kit::DeviceUiFacts{DevicePerformance::tier() == DeviceTier::low, DevicePerformance::calmUi()}; });
  co_await AppPaths::noBackupDir();
  if (!alive) co_return;
  LiveEnginePrefs::load();
  co_await DeviceProfiles::loadCached();
  if (!alive) co_return;
  // Four independent loads; a failure of any of them leaves its defaults and start-up goes on.
  LabNative::setMessenger(&engine.messenger());
  MethodChannelMedia3Bridge::attach(&engine.messenger());
  for (void (*load)() : {&PlayerLab::load, &ContentOrderPref::load, &VodEnginePrefs::load, &EngineLedger::load}) {
    try {
      load();
    } catch (const std::exception& e) {
      platform::logLine("Device", QStringLiteral("start-up load failed: %1").arg(QString::fromUtf8(e.what())),
                        platform::LogLevel::Warning);
    }
  }
  // The parental unlock window closes when the application is paused, hidden or detached.
  ParentalGuard::instance().init(&engine.lifecycle());
  QPixmapCache::setCacheLimit(DevicePerformance::imageCacheMB() * 1024);
  // Landscape and immersive mode are for phones and TVs; a desktop window has neither.
  platform::logLine("Device", QStringLiteral("tier %1, tv %2, image cache %3 MiB / %4 entries")
                                  .arg(deviceTierName(tier))
                                  .arg(DevicePerformance::isTv())
                                  .arg(DevicePerformance::imageCacheMB())
                                  .arg(DevicePerformance::imageCacheSize()));
}

void startDeviceServicesAfterRootView(ui::UiEngine& engine) {
  AppClock::setLifecycle(&engine.lifecycle());
  crashRouteObserver().setFrames(&engine.frames());
  engine.navigator().addObserver(&crashRouteObserver());
  CrashReporter::instance().watchQmlEngine(engine.qmlEngine());
  DisplayInfo::probeAndLog(&engine.messenger());
  platform::Timer::singleShot(DeviceProfiles::kStartupRefreshDelayMs, &engine, [] { DeviceProfiles::refreshInBackground(); });
  DeviceDiagnostics::instance().scheduleStartSnapshot();
  engine.frames().whenFirstFrameRendered([] { CrashReporter::scheduleAfterFirstFrame(); });
}

void followLocaleInCrashReports(LocalizationBridge& l10n) {
  const auto apply = [&l10n] { CrashReporter::instance().setKey(QStringLiteral("locale"), l10n.languageCode()); };
  apply();
  QObject::connect(&l10n, &LocalizationBridge::languageChanged, &CrashReporter::instance(), apply);
}

}  // namespace ombrix
