// The browsers' page fetch over both backends: the prepared search for a prepared section,
// the catalog database's search otherwise, blocked rows dropped; and a controller driving it.
#include <gtest/gtest.h>

#include <QCoroTask>
#include <QSignalSpy>

#include "prepared/prepared_test_support.h"
#include "services/catalog/catalog_database.h"
#include "services/search/master_search_fetch.h"
#include "services/prepared/prepared_catalog_service.h"

using namespace ombrix;
using namespace ombrix::prepared_test;

namespace {

Channel seriesItem(int i, const QString& name, const QString& group) {
  ChannelFields f;
  f.id = QString::number(i);
  f.name = name;
  f.streamUrl = QStringLiteral("http://127.0.0.1/series/u/p/%1.mp4").arg(i);
  f.groupTitle = group;
  f.type = QStringLiteral("series");
  return Channel(std::move(f));
}

class FetchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The movies go only into the prepared store and the series only into the database, so a hit
    // shows which backend answered. The service was built before this section was written and
    // still has to find it.
    writeSection(store.path(), "movies",
                 {rec("1", "Star One", "Kids"), rec("2", "Star Two", "Adult"), rec("3", "Other", "Kids")});
    db = std::make_unique<CatalogDatabase>(dbDir.path());
    // Waits for the write to finish, so the tests do not search a half-filled section.
    QCoro::waitFor(db->replaceSection("series", {seriesItem(1, "Star Show", "Drama"), seriesItem(2, "Night", "Drama")}));
    sqliteMovies = std::make_unique<SqliteMasterSearchBackend>("movies", *db);
    sqliteSeries = std::make_unique<SqliteMasterSearchBackend>("series", *db);
  }
  // The options carry plain pointers to fixture members, so a fetch made from them must not be
  // used after the fixture is gone. A section other than movies gets the series backend.
  MasterSearchFetchOptions options(const QString& section) {
    MasterSearchFetchOptions o;
    o.section = section;
    o.prepared = &service;
    o.sqlite = section == "movies" ? sqliteMovies.get() : sqliteSeries.get();
    o.isBlocked = [](const MasterHit& hit) { return hit.category == "Adult"; };
    return o;
  }

  StoreDir store;
  QTemporaryDir dbDir;
  PreparedCatalogService service{store.path()};
  std::unique_ptr<CatalogDatabase> db;
  // Both backends refer to the database, so they are declared after it and destroyed before it.
  std::unique_ptr<SqliteMasterSearchBackend> sqliteMovies;
  std::unique_ptr<SqliteMasterSearchBackend> sqliteSeries;
};

TEST_F(FetchTest, PicksTheBackendAndDropsBlockedRows) {
  const auto movies = QCoro::waitFor(makeMasterSearchFetch(options("movies"))("star", 0, 60, {}));
  ASSERT_TRUE(movies);
  ASSERT_EQ(movies->hits.size(), 1);  // "Star Two" is blocked
  EXPECT_EQ(movies->hits[0].channel.name(), "Star One");
  // Blocked rows are dropped after counting, so the total is 2 with one hit left.
  EXPECT_EQ(movies->total, 2);  // the prepared search counts its matches

  const auto series = QCoro::waitFor(makeMasterSearchFetch(options("series"))("star", 0, 60, {}));
  ASSERT_TRUE(series);
  ASSERT_EQ(series->hits.size(), 1);
  EXPECT_EQ(series->hits[0].channel.name(), "Star Show");
  EXPECT_EQ(series->total, -1);  // the catalog database does not count

  // The live section is handed the series backend by options(), yet the answer must be none and
  // not rows of another section.
  EXPECT_FALSE(QCoro::waitFor(makeMasterSearchFetch(options("live"))("star", 0, 60, {})));
  EXPECT_FALSE(QCoro::waitFor(makeMasterSearchFetch(options("movies"))("star", 0, 60, [] { return true; })));
  // A one-letter query gives an empty page that is not marked as failed, unlike the two cases
  // above, which give no page.
  const auto tooShort = QCoro::waitFor(makeMasterSearchFetch(options("movies"))("s", 0, 60, {}));
  ASSERT_TRUE(tooShort);
  EXPECT_TRUE(tooShort->hits.isEmpty());
  EXPECT_FALSE(tooShort->failed);
}

TEST_F(FetchTest, AControllerSearchesAPreparedSection) {
  MasterSearchController controller(makeMasterSearchFetch(options("movies")));
  // The spy is attached before the search starts, so the wait loop below has a signal to catch.
  QSignalSpy changed(&controller, &MasterSearchController::changed);
  controller.onQueryChanged("star");
  controller.submitNow();
  while (controller.loading()) ASSERT_TRUE(changed.wait(5000));
  ASSERT_EQ(controller.hits().size(), 1);
  EXPECT_EQ(controller.hits()[0].ordinal, 0);
  // The count shown is the backend's total of 2, although the blocked row leaves a single hit.
  EXPECT_EQ(controller.countShown(), 2);
  EXPECT_FALSE(controller.unavailable());
}

}  // namespace
