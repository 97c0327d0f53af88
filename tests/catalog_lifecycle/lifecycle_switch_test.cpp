// The running program's catalogue lifecycle over the process-wide services and the demo
// provider's two playlists: start-up loading section by section, then switching M3U and back
// with the parked catalogue restored instead of downloaded.
#include <QDir>
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "main/catalog_lifecycle.h"
#include "services/catalog_stash.h"
#include "services/playlists_repository.h"

namespace ombrix::lifecycle_test {
namespace {

PlaylistsSnapshot lifecycleDemoSnapshot(const test::DemoServer& demo) {
  const QString base = QString::fromStdString(demo.baseUrl());
  PlaylistEntry xtream;
  xtream.id = "demo-xtream";
  xtream.name = "Demo Xtream";
  xtream.type = PlaylistType::xtream;
  xtream.url = base;
  xtream.xtreamUrl = base;
  xtream.username = "demo";
  xtream.password = "demo";
  xtream.isDefault = true;
  PlaylistEntry m3u;
  m3u.id = "demo-m3u";
  m3u.name = "Demo M3U";
  m3u.type = PlaylistType::m3u;
  m3u.url = base + "/playlist.m3u";
  m3u.sortOrder = 1;
  PlaylistsSnapshot s;
  s.playlists = {xtream, m3u};
  s.defaultPlaylistId = "demo-xtream";
  return s;
}

bool lifecycleIdleWithMovies() {
  auto& loader = CatalogSectionLoader::instance();
  return !loader.runningSection() && loader.statusOf(CatalogSection::movies).hasData &&
         loader.statusOf(CatalogSection::series).hasData;
}

TEST(CatalogLifecycleDemo, LoadsAtStartAndSwitchesBackWithTheParkedCatalogue) {
  test::DemoServer demo;
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  auto& repo = PlaylistsRepository::instance();
  repo.restore(prefs.get());
  repo.apply(lifecycleDemoSnapshot(demo));
  repo.setActive(QString("demo-xtream"));
  SectionPreparer::setDefaultSourceFactory(xtreamSectionSourceFactory());
  auto& loader = CatalogSectionLoader::instance();

  CatalogLifecycle lifecycle;
  // Whatever an earlier test left in the process-wide catalogue goes; the active account is attached.
  QCoro::waitFor(lifecycle.clearForSwitch());
  QCoro::waitFor(PlaylistService::instance().attachAuth(*CatalogLifecycle::activeAccount()));
  QCoro::waitFor(lifecycle.loadAtStartup());
  ASSERT_TRUE(spinUntil(lifecycleIdleWithMovies)) << (loader.lastError() ? loader.lastError()->toStdString() : "");
  const qint64 xtreamLive = loader.liveCount();
  EXPECT_GT(xtreamLive, 0);
  EXPECT_EQ(loader.moviesCount(), qint64(demo.catalog().movies.size()));

  std::vector<QString> progress;
  QObject::connect(&lifecycle, &CatalogLifecycle::progressChanged, &lifecycle,
                   [&] { progress.push_back(lifecycle.progressText()); });
  EXPECT_EQ(QCoro::waitFor(lifecycle.switchTo("demo-m3u")), PlaylistSwitchResult::ok);
  EXPECT_EQ(repo.activeId(), QString("demo-m3u"));
  EXPECT_TRUE(loader.statusOf(CatalogSection::live).hasData);
  EXPECT_FALSE(loader.usePreparedFor(CatalogSection::movies));
  // An M3U playlist loads every section in one job.
  ASSERT_TRUE(spinUntil([&] { return !loader.runningSection() && loader.moviesCount() > 0; }))
      << loader.moviesCount() << " " << loader.seriesCount();
  EXPECT_TRUE(QFileInfo::exists(platform::AppDirs::noBackup() + "/stash/slot/catalog.db"));
  EXPECT_NE(std::find(progress.begin(), progress.end(), QString("PlaylistSwitchProgress(probing, checking)")),
            progress.end());
  EXPECT_FALSE(lifecycle.progress());

  // Back to the Xtream playlist: its parked catalogue returns whole, prepared sections too.
  EXPECT_EQ(QCoro::waitFor(lifecycle.switchTo("demo-xtream")), PlaylistSwitchResult::ok);
  EXPECT_EQ(loader.liveCount(), xtreamLive);
  EXPECT_TRUE(loader.statusOf(CatalogSection::movies).hasData);
  EXPECT_EQ(loader.moviesCount(), qint64(demo.catalog().movies.size()));
  EXPECT_EQ(CatalogStash::readMarker(platform::AppDirs::noBackup() + "/stash/slot")->owner,
            lifecycleDemoSnapshot(demo).playlists[1].identityKey());
  spinUntil([&] { return !loader.runningSection(); });
  EXPECT_EQ(QCoro::waitFor(lifecycle.switchTo("demo-xtream")), PlaylistSwitchResult::already);
}

}  // namespace
}  // namespace ombrix::lifecycle_test
