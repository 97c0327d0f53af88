#pragma once
// Shared fixture of the application-state tests: one preferences store for the program
// (cleared per test), the process-wide catalogue reset to nothing, a fixed device id, and
// helpers to drive coroutines and wait on the loop.
#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/preferences.h"
#include "providers/app_provider.h"
#include "services/playlists/account/playlist_subscription.h"
#include "l10n/app_localizations.h"
#include "services/catalog/cache_reset_service.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/device/mac_service.h"
#include "services/playlists/playlist_service.h"
#include "services/playlists/playlists_refresh_scheduler.h"
#include "services/playlists/playlists_repository.h"
#include "services/prepared/section_preparer.h"
#include "services/prepared/xtream_section_source.h"
#include "services/storage/storage_service.h"
#include "support/loopback_server.h"

namespace ombrix::provider_test {

// Runs the event loop until pred holds: each round waits for the next event (a 10 ms tick
// wakes it when nothing else arrives), so work on other threads gets its time.
template <class Pred>
bool waitFor(Pred pred, int rounds = 30000) {
  QTimer tick;
  tick.start(10);
  for (int i = 0; i < rounds && !pred(); ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return pred();
}

inline void run(QCoro::Task<void>&& task) { QCoro::waitFor(std::move(task)); }
template <class T>
T get(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

inline const std::shared_ptr<platform::MemoryPreferences>& sharedPrefsPtr() {
  static std::shared_ptr<platform::MemoryPreferences> prefs = [] {
    auto p = std::make_shared<platform::MemoryPreferences>();
    platform::Preferences::setInstanceForTests(p);
    return p;
  }();
  return prefs;
}
inline platform::MemoryPreferences& sharedPrefs() { return *sharedPrefsPtr(); }

// Records the reason words of every change.
struct ReasonLog {
  explicit ReasonLog(AppProvider& provider) {
    QObject::connect(&provider, &AppProvider::notified, &provider, [this](const QString& r) { reasons.push_back(r); });
  }
  bool has(const char* reason) const { return indexOf(reason) >= 0; }
  int indexOf(const char* reason) const {
    for (size_t i = 0; i < reasons.size(); ++i) {
      if (reasons[i] == QLatin1String(reason)) return int(i);
    }
    return -1;
  }
  std::vector<QString> reasons;
};

class ProviderFixture : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = &sharedPrefs();
    prefs->clear();
    QDir(platform::AppDirs::noBackup() + QStringLiteral("/stash")).removeRecursively();
    auto& mac = MacService::instance();
    mac.forgetForTests();
    mac.setDeviceIdOverride(QStringLiteral("provider-test-device"));
    SectionPreparer::setDefaultSourceFactory(xtreamSectionSourceFactory());
    PlaylistSubscriptionService::instance().invalidate();
    // Nothing of an earlier test's catalogue is left.
    CacheResetService reset(CacheResetPorts::production({}, {}, CatalogSectionLoader::instance(), {}, {}));
    QCoro::Task<CatalogClearResult> wipe = reset.run();
    QCoro::waitFor(std::move(wipe));
    // A reset holds loads back until asked; these tests start from an ordinary first start.
    QCoro::waitFor(CatalogClearLatch::instance().clear());
    PlaylistsRepository::instance().restore(prefs);
    StorageService::instance().setScope(QString());
  }
  void TearDown() override {
    waitFor([] { return !CatalogSectionLoader::instance().runningSection(); });
    qunsetenv("OMBRIX_API_BASE");
    qunsetenv("OMBRIX_API_KEY");
  }

  void useBackend(const std::string& apiBase, const char* key = "demo-key") {
    qputenv("OMBRIX_API_BASE", apiBase.c_str());
    qputenv("OMBRIX_API_KEY", key);
  }

  platform::MemoryPreferences* prefs = nullptr;
};

}  // namespace ombrix::provider_test
