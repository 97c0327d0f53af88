// The start-up load of an M3U playlist downloads it once for all three sections, whether the
// download fails or the playlist simply has no movies or series.
#include <gtest/gtest.h>

#include <atomic>

#include "catalog_lifecycle/lifecycle_support.h"
#include "main/catalog_lifecycle.h"
#include "services/playlists_repository.h"
#include "support/loopback_server.h"
#include "support/playlist_builders.h"

namespace ombrix::lifecycle_test {
namespace {

struct M3uOnceCase {
  const char* name;
  int status;
  const char* body;
  bool loads;
};

TEST(CatalogLifecycleM3u, OneDownloadServesEverySectionAtStart) {
  const std::vector<M3uOnceCase> cases = {
      {"failing", 500, "busy", false},
      {"live only", 200, "#EXTM3U\n#EXTINF:-1 group-title=\"News\",News One\nhttp://127.0.0.1:9/news1.ts\n", true},
  };
  for (const M3uOnceCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> downloads{0};
    test::LoopbackServer provider;
    provider.on("/list.m3u", [&](const test::CapturedRequest&) {
      ++downloads;
      return test::CannedReply::text(c.body, c.status);
    });
    auto prefs = std::make_shared<platform::MemoryPreferences>();
    auto& repo = PlaylistsRepository::instance();
    repo.restore(prefs.get());
    PlaylistsSnapshot snapshot;
    snapshot.playlists = {test::m3uEntry("only-m3u", "Only M3U", provider.qurl("/list.m3u"))};
    snapshot.defaultPlaylistId = "only-m3u";
    repo.apply(snapshot);
    repo.setActive(QString("only-m3u"));

    CatalogLifecycle lifecycle;
    // Nothing of an earlier test's catalogue is left; the M3U account is the one attached.
    QCoro::waitFor(lifecycle.clearForSwitch());
    QCoro::waitFor(PlaylistService::instance().attachAuth(*CatalogLifecycle::activeAccount()));
    auto& loader = CatalogSectionLoader::instance();
    ASSERT_FALSE(loader.statusOf(CatalogSection::live).hasData);

    QCoro::waitFor(lifecycle.loadAtStartup());
    ASSERT_TRUE(spinUntil([&] { return !loader.runningSection(); }));
    EXPECT_EQ(loader.statusOf(CatalogSection::live).hasData, c.loads);
    EXPECT_EQ(bool(loader.lastError()), !c.loads);
    EXPECT_FALSE(loader.statusOf(CatalogSection::movies).hasData);
    const int atStart = downloads.load();
    ASSERT_GT(atStart, 0);

    // The start-up made exactly the requests of one load of the playlist.
    QCoro::waitFor(loader.ensureSectionLoaded(CatalogSection::live, true));
    EXPECT_EQ(downloads.load(), 2 * atStart);
    if (c.loads) EXPECT_EQ(atStart, 1);
  }
}

}  // namespace
}  // namespace ombrix::lifecycle_test
