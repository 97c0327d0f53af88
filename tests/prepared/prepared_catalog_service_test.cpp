// The prepared catalog service over real store files: readers per generation, searches with
// their states, cache and lanes, the names backfill with its failure memo, URL lookups, the
// hide and Arabic-first flags, deletion and the owner-checked discard.
#include <gtest/gtest.h>

#include <QCoroTask>

#include "prepared_test_support.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_catalog_service.h"
#include "support/test_helpers.h"

using namespace ombrix;
using namespace ombrix::prepared_test;
using ombrix::testing::u16;

namespace {

const QString kArabicTitle = u16(u"\u0627\u0644\u062D\u0628 \u0627\u0644\u0628\u064A\u062A");

class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Ordinals are A to Z; "Arabic" is a category the Arabic rules recognise by name.
    records = {rec("1", "Star Wars", "Action"), rec("2", "Star Wars Story", "Action"), rec("3", "Starwalker", "Kids"),
               rec("4", "The Star Wars", "Kids"), rec("5", "Wars", "Action"), rec("6", kArabicTitle, "Action"),
               rec("7", "Hidden Star", "Arabic")};
    write();
    service = std::make_unique<PreparedCatalogService>(store.path());
  }
  void write() {
    meta = writeSection(store.path(), "movies", records,
                        {cat("Action", {0, 1, 4, 5}), cat("Kids", {2, 3}), cat("Arabic", {6})}, {{6, 5, 4, 3, 2, 1, 0}});
  }

  std::optional<MasterSearchPage> search(const QString& query, int limit = 10, int offset = 0,
                                         PreparedCatalogService::SearchOptions o = {}, qint64 gen = 1) {
    return QCoro::waitFor(service->searchSection("movies", query, limit, offset, gen, std::move(o)));
  }
  static QStringList ids(const MasterSearchPage& page) {
    QStringList out;
    for (const auto& row : page.rows) out.append(row.channel.id());
    return out;
  }

  StoreDir store;
  std::vector<PreparedRecord> records;
  PreparedMeta meta;
  std::unique_ptr<PreparedCatalogService> service;
};

TEST_F(ServiceTest, SearchStatesAndRows) {
  EXPECT_EQ(search("s")->state, MasterSearchState::tooShort);
  EXPECT_EQ(search("!?")->state, MasterSearchState::tooShort);
  EXPECT_EQ(QCoro::waitFor(service->searchSection("series", "star", 10, 0, 1))->state, MasterSearchState::notReady);

  const auto page = search("star wa", 10, -4);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->state, MasterSearchState::ok);
  EXPECT_EQ(page->offset, 0);
  EXPECT_EQ(ids(*page), (QStringList{"1", "2", "4", "3"}));  // tier 0, tier 1, then inside a word
  EXPECT_EQ(page->total, 4);
  EXPECT_FALSE(page->hasMore);
  EXPECT_FALSE(page->capped);
  const MasterSearchRow& row = page->rows[2];
  EXPECT_EQ(row.category, "Kids");
  EXPECT_EQ(row.ordinal, 3);
  EXPECT_EQ(row.channel.name(), "The Star Wars");
  EXPECT_EQ(row.channel.streamUrl(), records[3].url);
  EXPECT_EQ(row.channel.groupTitle(), "Kids");
  EXPECT_EQ(row.channel.type(), "movie");
  EXPECT_EQ(row.channel.catchupDays(), 0);

  // Provider order sorts each tier by provider position (reversed here).
  PreparedCatalogService::SearchOptions provider;
  provider.order = PreparedOrder::provider;
  EXPECT_EQ(ids(*search("star", 10, 0, provider)), (QStringList{"3", "2", "1", "7", "4"}));

  // Windows: beyond the hits, and limit 0.
  const auto beyond = search("star wa", 10, 9);
  EXPECT_TRUE(beyond->rows.isEmpty());
  EXPECT_FALSE(beyond->hasMore);
  EXPECT_EQ(beyond->end, 4);
  EXPECT_TRUE(search("star wa", 0, 0)->rows.isEmpty());
  const auto paged = search("star wa", 2, 1);
  EXPECT_EQ(ids(*paged), (QStringList{"2", "4"}));
  EXPECT_TRUE(paged->hasMore);
  EXPECT_EQ(paged->end, 3);

  // Excluded and hidden categories, and hidden Arabic titles.
  PreparedCatalogService::SearchOptions exclude;
  exclude.excludeCategories = {"Kids"};
  EXPECT_EQ(ids(*search("star wa", 10, 0, exclude)), (QStringList{"1", "2"}));
  PreparedCatalogService::SearchOptions hide;
  hide.hideArabic = true;
  EXPECT_EQ(ids(*search("star", 10, 0, hide)), (QStringList{"1", "2", "3", "4"}));
  EXPECT_EQ(search(u16(u"\u0627\u0644\u062D\u0628"), 10, 0, hide)->total, 0);
  EXPECT_EQ(search(u16(u"\u0627\u0644\u062D\u0628"))->total, 1);
}

// A provider-order file the meta vouches for that is cut or emptied is a damaged store: the
// section is prepared again rather than shown in record order.
TEST_F(ServiceTest, ACutOrEmptiedProvFileDeletesTheSection) {
  const QByteArray prov = readBytes(store.file("movies", "prov"));
  ASSERT_GT(prov.size(), 4);
  for (const QByteArray& damaged : {prov.left(prov.size() - 4), QByteArray()}) {
    writeBytes(store.file("movies", "prov"), damaged);
    QCoro::waitFor(service->invalidate("movies"));
    EXPECT_FALSE(QCoro::waitFor(service->reader("movies", 1))) << damaged.size();
    EXPECT_TRUE(QDir(store.path()).entryList({"movies.*"}, QDir::Files).isEmpty());
    write();  // the store as it was
  }
}

TEST_F(ServiceTest, ProviderOrderWithoutProvFileKeepsRecordOrder) {
  QFile::remove(store.file("movies", "prov"));
  PreparedCatalogService::SearchOptions provider;
  provider.order = PreparedOrder::provider;
  // The meta still names a provider-order file; the reader opens without it.
  EXPECT_EQ(ids(*search("star", 10, 0, provider)), (QStringList{"1", "2", "3", "4", "7"}));
}

TEST_F(ServiceTest, CacheOfEightAndWorkerRuns) {
  const QStringList queries = {"star", "wars", "story", "starw", "the", "hidden", "star wa", "wa"};
  for (const QString& q : queries) ASSERT_TRUE(search(q));
  EXPECT_EQ(service->searchCacheSize("movies"), 8);
  const int runs = service->workerSearchesForTests();
  search("star", 3, 1);  // a cached result: no worker run
  EXPECT_EQ(service->workerSearchesForTests(), runs);
  search("stor");  // the ninth evicts the least recently used ("wars")
  EXPECT_EQ(service->searchCacheSize("movies"), 8);
  search("wars");
  EXPECT_EQ(service->workerSearchesForTests(), runs + 2);
}

TEST_F(ServiceTest, LanesSupersedeOnlyThemselves) {
  ASSERT_TRUE(QCoro::waitFor(service->reader("movies", 1)));
  PoolHold hold;  // the first search's worker stays pending while the others arrive
  auto first = service->searchSection("movies", "star", 10, 0, 1);
  auto second = service->searchSection("movies", "wars", 10, 0, 1);
  PreparedCatalogService::SearchOptions fav;
  fav.lane = PreparedCatalogService::kFavMatchLane;
  fav.maxHits = 80;
  auto favmatch = service->searchSection("movies", "starwalker", 10, 0, 1, fav);
  hold.release();
  EXPECT_FALSE(QCoro::waitFor(std::move(first)));
  const auto page = QCoro::waitFor(std::move(second));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 4);
  const auto favPage = QCoro::waitFor(std::move(favmatch));
  ASSERT_TRUE(favPage);
  EXPECT_EQ(ids(*favPage), QStringList{"3"});
  // A stale caller gets none.
  PreparedCatalogService::SearchOptions stale;
  stale.isStale = [] { return true; };
  EXPECT_FALSE(search("star", 10, 0, stale));
}

TEST_F(ServiceTest, MoreMatchesThanTheHitLimitAreCapped) {
  records.clear();
  for (int i = 0; i < 1600; ++i) records.push_back(rec(QString::number(i), QStringLiteral("Match %1").arg(i, 4, 10, QChar(u'0'))));
  meta = writeSection(store.path(), "movies", records);
  const auto page = search("match", 20, 1490, {}, 2);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->total, 1600);
  EXPECT_TRUE(page->capped);
  EXPECT_EQ(page->rows.size(), 10);
  EXPECT_FALSE(page->hasMore);
}

TEST_F(ServiceTest, MissingNamesIndexIsBuiltOrReportedAsPreparing) {
  QFile::remove(store.file("movies", "names"));
  PreparedCatalogService::SearchOptions quick;
  quick.waitForBackfill = false;
  EXPECT_EQ(search("star", 10, 0, quick)->state, MasterSearchState::preparing);
  EXPECT_TRUE(QCoro::waitFor(service->ensureNamesIndex("movies", 1)));  // joins or follows the started build
  EXPECT_EQ(search("star", 10, 0, quick)->total, 5);

  QFile::remove(store.file("movies", "names"));
  QCoro::waitFor(service->invalidate("movies"));
  EXPECT_EQ(search("wars")->total, 4);  // waits for the build
  EXPECT_TRUE(QFile::exists(store.file("movies", "names")));
}

// A names file damaged inside (its header still right) is built again rather than searched.
TEST_F(ServiceTest, ADamagedNamesIndexIsBuiltAgain) {
  const QString names = store.file("movies", "names");
  const QByteArray good = readBytes(names);
  ASSERT_EQ(search("wars")->total, 4);
  const qint64 stars = search("star")->total;
  // A name of the same length but another letter: it reads, and searches would find the wrong title.
  const qsizetype star = good.indexOf("star");
  ASSERT_GE(star, 0);
  QByteArray otherLetter = good;
  otherLetter[star] = 's' + 1;
  for (const QByteArray& damaged : {good.left(good.size() - 3) + "\xff\xfe\xfd", good.left(good.size() - 12) + QByteArray(12, 'x'), otherLetter}) {
    writeBytes(names, damaged);
    QCoro::waitFor(service->invalidate("movies"));  // no remembered result, no parsed copy
    EXPECT_EQ(search("wars")->total, 4);
    EXPECT_EQ(search("star")->total, stars);
    EXPECT_TRUE(NamesIndex::readFile(names, std::uint32_t(records.size()), std::uint64_t(meta.dataBytes)));
  }
}

// Random bytes in a data file of the right size: no reader of blank titles, the section is
// deleted so that the loader prepares it again.
TEST_F(ServiceTest, ADataFileDamagedInPlaceDeletesTheSection) {
  QByteArray data = readBytes(store.file("movies", "data"));
  for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 131 + 7);
  writeBytes(store.file("movies", "data"), data);
  EXPECT_FALSE(QCoro::waitFor(service->reader("movies", 1)));
  EXPECT_TRUE(QDir(store.path()).entryList({"movies.*"}, QDir::Files).isEmpty());
  EXPECT_FALSE(QCoro::waitFor(service->metaOf("movies")));
}

TEST_F(ServiceTest, NoBuildWhileTheSectionIsLoading) {
  QFile::remove(store.file("movies", "names"));
  service->setSectionBusyTest([](const QString& s) { return s == "movies"; });
  EXPECT_EQ(search("star")->state, MasterSearchState::preparing);
  EXPECT_FALSE(QCoro::waitFor(service->ensureNamesIndex("movies", 1)));
  EXPECT_EQ(service->backfillRunsForTests(), 0);
  EXPECT_FALSE(QFile::exists(store.file("movies", "names")));
}

TEST_F(ServiceTest, AFailedBuildWaitsFiveMinutesForTheSameData) {
  platform::FakeClock clock;
  QFile::remove(store.file("movies", "names"));
  const QByteArray categories = readBytes(store.file("movies", "categories"));
  auto reader = drive(clock, service->reader("movies", 1));
  ASSERT_TRUE(reader);
  writeBytes(store.file("movies", "categories"), "broken");  // the rebuild cannot read it
  EXPECT_EQ(drive(clock, service->searchSection("movies", "star", 10, 0, 1))->state, MasterSearchState::error);
  EXPECT_EQ(service->backfillRunsForTests(), 1);
  writeBytes(store.file("movies", "categories"), categories);
  EXPECT_EQ(drive(clock, service->searchSection("movies", "star", 10, 0, 1))->state, MasterSearchState::error);
  EXPECT_EQ(service->backfillRunsForTests(), 1);  // remembered
  clock.advance(PreparedCatalogService::kBackfillRetryMs);
  EXPECT_EQ(drive(clock, service->searchSection("movies", "star", 10, 0, 1))->total, 5);
  EXPECT_EQ(service->backfillRunsForTests(), 2);
}

TEST_F(ServiceTest, ReadersPerGenerationAndInconsistentStores) {
  auto a = QCoro::waitFor(service->reader("movies", 1));
  auto b = QCoro::waitFor(service->reader("movies", 1));
  EXPECT_EQ(a, b);
  auto pending1 = service->reader("movies", 2);
  auto pending2 = service->reader("movies", 2);  // shares the open in flight
  auto c = QCoro::waitFor(std::move(pending1));
  EXPECT_EQ(QCoro::waitFor(std::move(pending2)), c);
  EXPECT_NE(a, c);
  EXPECT_TRUE(a->isClosed());
  EXPECT_EQ(QCoro::waitFor(service->metaOf("movies")), meta);

  // A meta that reads over files that do not open: the section is deleted.
  writeBytes(store.file("movies", "data"), "short");
  EXPECT_FALSE(QCoro::waitFor(service->reader("movies", 3)));
  EXPECT_TRUE(QDir(store.path()).entryList({"movies.*"}, QDir::Files).isEmpty());
  EXPECT_FALSE(QCoro::waitFor(service->metaOf("movies")));
}

TEST_F(ServiceTest, UrlLookupDeleteAndDiscard) {
  const auto found = QCoro::waitFor(service->recordsByStreamUrls("movies", {records[4].url, records[1].url, "http://x/none"}));
  ASSERT_EQ(found.size(), 2);
  EXPECT_EQ(found[0].id, "2");
  EXPECT_EQ(found[1].id, "5");
  EXPECT_TRUE(QCoro::waitFor(service->recordsByStreamUrls("movies", {})).isEmpty());

  // A stale job's discard leaves the newer owner's files alone; a current one deletes.
  const PreparedWriteLease stale = service->beginPreparation("movies");
  const PreparedWriteLease current = service->beginPreparation("movies");
  EXPECT_FALSE(QCoro::waitFor(service->discard("movies", stale)));
  EXPECT_TRUE(QFile::exists(store.file("movies", "meta")));
  EXPECT_TRUE(QCoro::waitFor(service->discard("movies", current)));
  EXPECT_FALSE(QFile::exists(store.file("movies", "meta")));

  write();
  auto reader = QCoro::waitFor(service->reader("movies", 7));
  ASSERT_TRUE(reader);
  const PreparedWriteLease running = service->beginPreparation("movies");
  QCoro::waitFor(service->deleteSection("movies"));
  EXPECT_TRUE(reader->isClosed());
  EXPECT_FALSE(running.isCurrent());  // a running preparation can no longer move files in
  EXPECT_TRUE(QDir(store.path()).entryList({"movies.*"}, QDir::Files).isEmpty());
  EXPECT_FALSE(QCoro::waitFor(service->reader("movies", 8)));
}

TEST_F(ServiceTest, HideArabicActsAtOnceThenPerTitle) {
  platform::FakeClock clock;
  auto reader = drive(clock, service->reader("movies", 1));
  ASSERT_TRUE(reader);
  const auto mask = PreparedCatalogService::arabicCategoryMask(*reader);
  ASSERT_TRUE(mask);
  EXPECT_EQ(*mask, (std::vector<std::uint8_t>{0, 0, 1}));
  // Started: the category-only flags are set before the per-title flags arrive.
  PoolHold hold;
  auto applying = service->applyHideArabic("movies", reader, true);
  EXPECT_EQ(reader->visibleCount(2), 0);
  EXPECT_EQ(reader->visibleCount(0), 4);
  hold.release();
  drive(clock, std::move(applying));
  EXPECT_EQ(reader->visibleCount(0), 3);  // the Arabic title of "Action" is hidden too
  drive(clock, service->applyHideArabic("movies", reader, false));
  EXPECT_FALSE(reader->hideFlags());
  EXPECT_EQ(reader->visibleCount(0), 4);
  drive(clock, service->applyHideArabic("movies", reader, true));  // from the slot at once
  EXPECT_EQ(reader->visibleCount(0), 3);
}

TEST_F(ServiceTest, ArabicFirstBuildsThenIsActive) {
  platform::FakeClock clock;
  auto reader = drive(clock, service->reader("movies", 1));
  ASSERT_TRUE(reader);
  EXPECT_EQ(drive(clock, service->applyArabicFirst("movies", reader, false)), ArabicFirstStatus::off);
  // The wait runs out before the worker answers (the worker pool is held busy meanwhile).
  {
    PoolHold hold;
    auto slow = service->applyArabicFirst("movies", reader, true);
    clock.advance(PreparedCatalogService::kArabicFirstWaitMs);
    EXPECT_EQ(drive(clock, std::move(slow)), ArabicFirstStatus::building);
  }
  // The next call shares the computation (or finds it stored) and applies it.
  EXPECT_EQ(drive(clock, service->applyArabicFirst("movies", reader, true)), ArabicFirstStatus::active);
  EXPECT_EQ(reader->categoryOrdinalAt(0, 0, PreparedOrder::az), 5);
  EXPECT_EQ(drive(clock, service->applyArabicFirst("movies", reader, true)), ArabicFirstStatus::active);
  EXPECT_EQ(drive(clock, service->applyArabicFirst("movies", reader, false)), ArabicFirstStatus::off);
  EXPECT_EQ(reader->categoryOrdinalAt(0, 0, PreparedOrder::az), 0);
}

}  // namespace
