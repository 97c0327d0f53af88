#pragma once
// Shared fixture of the catalogue lifecycle tests: a real catalog.db and prepared store in a
// throw-away directory inside the no-backup directory, a playlist service and a section
// loader over them, and the in-process demo provider.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <memory>
#include <string>

#include "support/demo_server.h"
#include "models/auth_status.h"
#include "platform/app_dirs.h"
#include "platform/preferences.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/catalog/catalog_database.h"
#include "support/task_outcome.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/playlists/playlist_service.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/prepared/section_preparer.h"
#include "services/prepared/xtream_section_source.h"

namespace ombrix::lifecycle_test {

// A task's value, or the text of its failure.
template <class T>
using Result = testing::TaskOutcome<T>;

template <class T>
Result<T> runCaptured(QCoro::Task<T>&& task) {
  return testing::waitOutcome(std::move(task));
}

// Runs the event loop until pred holds: each round waits for the next event (a 10 ms tick
// wakes it when nothing else arrives), so work on other threads gets its time.
template <class Pred>
bool spinUntil(Pred pred, int rounds = 20000) {
  QTimer tick;
  tick.start(10);
  for (int i = 0; i < rounds && !pred(); ++i) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return pred();
}

inline AuthStatus xtreamAccount(const test::DemoServer& demo, const char* user = "demo", const char* pass = "demo") {
  AuthStatus a;
  a.status = AuthStatus::kAnswered;
  a.playlistType = QStringLiteral("xtream");
  a.xtreamUrl = QString::fromStdString(demo.baseUrl());
  a.xtreamUsername = QString::fromLatin1(user);
  a.xtreamPassword = QString::fromLatin1(pass);
  return a;
}

inline AuthStatus m3uAccount(const test::DemoServer& demo, const char* path = "/playlist.m3u") {
  AuthStatus a;
  a.status = AuthStatus::kAnswered;
  a.playlistType = QStringLiteral("m3u");
  a.playlistUrl = QString::fromStdString(demo.baseUrl() + path);
  return a;
}

class LifecycleFixture : public ::testing::Test {
protected:
  LifecycleFixture()
      : dir(platform::AppDirs::noBackup() + QStringLiteral("/lifecycle-XXXXXX")),
        prefs(std::make_shared<platform::MemoryPreferences>()),
        db(dir.path()),
        prepared(dir.path() + QStringLiteral("/prepared")),
        latch([this]() -> platform::Preferences& { return *prefs; }) {
    SectionPreparer::setDefaultSourceFactory(xtreamSectionSourceFactory());
    PlaylistService::Deps deps;
    deps.database = &db;
    deps.prefs = [this]() -> platform::Preferences& { return *prefs; };
    deps.invalidateCaches = [] { return noCaches(); };
    deps.documentsDir = dir.path();
    playlists = std::make_unique<PlaylistService>(std::move(deps));
    backend = CatalogBackend::production(*playlists, db, prepared, latch);
  }

  // Live's catalog.db write outlives its job: the database outlives the write.
  ~LifecycleFixture() override {
    if (loader) QCoro::waitFor(loader->waitForLiveSaved());
  }

  static QCoro::Task<void> noCaches() { co_return; }

  // A loader over the fixture's backend (after a test changed single operations of it).
  CatalogSectionLoader& makeLoader() {
    loader = std::make_unique<CatalogSectionLoader>(backend);
    QObject::connect(loader.get(), &CatalogSectionLoader::changed, loader.get(), [this] { ++notifications; });
    return *loader;
  }

  void attach(const AuthStatus& auth) { QCoro::waitFor(playlists->attachAuth(auth)); }
  qint64 rows(const char* section) { return QCoro::waitFor(db.sectionCount(QString::fromLatin1(section))); }
  // Loads the section and waits for live's catalog.db copy, which is written after the job.
  void load(CatalogSection section, bool force = false) {
    QCoro::waitFor(loader->ensureSectionLoaded(section, force));
    QCoro::waitFor(loader->waitForLiveSaved());
  }

  test::DemoServer demo;
  QTemporaryDir dir;
  std::shared_ptr<platform::MemoryPreferences> prefs;
  CatalogDatabase db;
  PreparedCatalogService prepared;
  CatalogClearLatch latch;
  std::unique_ptr<PlaylistService> playlists;
  CatalogBackend backend;
  std::unique_ptr<CatalogSectionLoader> loader;
  int notifications = 0;
};

}  // namespace ombrix::lifecycle_test
