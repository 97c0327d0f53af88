// The browser's live search over the demo catalog's channels (debounce, ranking, corpus reuse,
// late answers, parental filtering) and its master search paging over catalog.db.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <qcoro/qcorotask.h>

#include "browser/browser_test_support.h"
#include "demo_catalog.h"
#include "platform/fake_clock.h"
#include "screens/browser/browser_search.h"
#include "services/catalog/catalog_database.h"
#include "utils/search_keys.h"
#include "utils/text_sanitizer.h"

namespace ombrix {
namespace {

ChannelListPtr demoLive() {
  demo::Catalog catalog({"http://127.0.0.1:1", "u", "p", ""});
  auto list = std::make_shared<ChannelList>();
  for (const demo::Item& it : catalog.live) {
    ChannelFields f;
    f.id = QString::number(it.id);
    f.name = QString::fromStdString(it.name);
    f.streamUrl = QStringLiteral("http://127.0.0.1:1/live/u/p/%1.ts").arg(it.id);
    for (const demo::Category& c : catalog.liveCategories)
      if (c.id == it.categoryId) f.groupTitle = QString::fromStdString(c.name);
    list->append(Channel(f));
  }
  return list;
}

void spin(int times = 20) {
  for (int i = 0; i < times; ++i) QCoreApplication::processEvents();
}

class LiveSearchTest : public ::testing::Test {
protected:
  LiveSearchTest()
      : search(BrowserLiveSearch::Ports{[this] { return source; },
                                        [this](const ChannelListPtr& l) { return visible ? visible(l) : l; }, false}) {}
  // Types a query, lets the debounce fire and waits for the answer.
  void settle(QSignalSpy& spy, int before) {
    clock.advance(BrowserLiveSearch::kDebounceMs);
    for (int i = 0; i < 200 && spy.count() == before; ++i) spin(1);
  }

  platform::FakeClock clock;
  ChannelListPtr source = demoLive();
  std::function<ChannelListPtr(const ChannelListPtr&)> visible;
  BrowserLiveSearch search;
};

TEST_F(LiveSearchTest, DebouncesAndRanksWholeQueryPrefixFirst) {
  QSignalSpy changed(&search, &BrowserLiveSearch::resultsChanged);
  search.onQueryChanged(QStringLiteral("n"));  // one Latin letter: no search
  EXPECT_FALSE(search.debouncing());
  EXPECT_FALSE(search.active());
  search.onQueryChanged(QStringLiteral("ne"));
  clock.advance(100);
  search.onQueryChanged(QStringLiteral("new "));
  const int genBefore = search.generation();
  clock.advance(BrowserLiveSearch::kDebounceMs - 1);
  EXPECT_EQ(search.generation(), genBefore);  // still waiting: one search, for "new"
  const int before = int(changed.count());
  settle(changed, before);
  ASSERT_TRUE(search.active());
  const ChannelList hits = *search.results();
  ASSERT_FALSE(hits.isEmpty());
  EXPECT_EQ(search.generation(), genBefore + 1);
  // Every hit holds the word; those whose name starts with it come first.
  bool prefixPart = true;
  for (const Channel& c : hits) {
    const QString key = normalizeSearchKey(TextSanitizer::clean(c.name()));
    EXPECT_TRUE(key.contains(QStringLiteral("new"))) << key.toStdString();
    const bool prefix = key.startsWith(QStringLiteral("new"));
    if (!prefix) prefixPart = false;
    EXPECT_FALSE(prefix && !prefixPart) << "prefix hit after a non-prefix hit: " << key.toStdString();
  }
  EXPECT_FALSE(search.capped());
  EXPECT_EQ(search.corpusBuilds(), 1);

  // A second query reuses the corpus; a new source list builds a new one.
  search.onQueryChanged(QStringLiteral("sports"));
  settle(changed, int(changed.count()));
  EXPECT_EQ(search.corpusBuilds(), 1);
  source = std::make_shared<ChannelList>(*source);
  search.onQueryChanged(QStringLiteral("news"));
  settle(changed, int(changed.count()));
  EXPECT_EQ(search.corpusBuilds(), 2);

  // A query cut back under two letters clears at once and asks for the list top.
  search.onQueryChanged(QStringLiteral("n"));
  EXPECT_FALSE(search.active());
  EXPECT_TRUE(changed.last().at(0).toBool());
}

TEST_F(LiveSearchTest, LateAnswersAreDroppedAndBlockedHitsHidden) {
  QSignalSpy changed(&search, &BrowserLiveSearch::resultsChanged);
  // One CJK character is enough to search.
  search.onQueryChanged(QStringLiteral("中"));
  EXPECT_TRUE(search.debouncing());
  search.onQueryChanged(QString());
  EXPECT_FALSE(search.debouncing());

  // A search that finishes after the text was cleared shows nothing.
  auto running = search.run(QStringLiteral("news"));
  search.onQueryChanged(QString());
  QCoro::waitFor(std::move(running));
  EXPECT_FALSE(search.active());

  // Hits whose categories the guard blocks disappear; an all-blocked answer is an empty list.
  visible = [](const ChannelListPtr&) { return std::make_shared<const ChannelList>(); };
  search.onQueryChanged(QStringLiteral("news"));
  settle(changed, int(changed.count()));
  ASSERT_TRUE(search.active());
  EXPECT_TRUE(search.results()->isEmpty());
}

Channel seriesItem(int i, const QString& name, const QString& group) {
  ChannelFields f;
  f.id = QString::number(i);
  f.name = name;
  f.streamUrl = QStringLiteral("http://127.0.0.1/series/u/p/%1.mp4").arg(i);
  f.groupTitle = group;
  f.type = QStringLiteral("series");
  return Channel(std::move(f));
}

TEST(MasterSearchPagingTest, PagesThroughCatalogDatabaseWithoutBlockedCategories) {
  ChannelList rows;
  for (int i = 0; i < 150; ++i)
    rows << seriesItem(i, QStringLiteral("Star Saga %1").arg(i), i % 3 == 0 ? QStringLiteral("Locked") : QStringLiteral("Drama"));
  rows << seriesItem(999, QStringLiteral("Quiet Night"), QStringLiteral("Drama"));
  QCoro::waitFor(CatalogDatabase::instance().replaceSection(QStringLiteral("series"), rows));

  BrowserMasterSearchPorts ports;
  ports.section = QStringLiteral("series");
  ports.categories = [] { return std::optional<QStringList>(QStringList{"Drama", "Locked"}); };
  ports.hiddenArabicCategories = [] { return QStringList(); };
  ports.sortMode = [] { return ChannelSortMode::az; };
  ports.isCategoryBlocked = [](const QString& c) { return c == u"Locked"; };
  ports.usePrepared = [] { return false; };
  MasterSearchController controller(makeBrowserMasterFetch(ports), MasterSearchController::kPageSize);
  QSignalSpy changed(&controller, &MasterSearchController::changed);
  controller.onQueryChanged(QStringLiteral("star saga"));
  controller.submitNow();
  while (controller.loading()) ASSERT_TRUE(changed.wait(5000));
  EXPECT_EQ(controller.hits().size(), MasterSearchController::kPageSize);
  EXPECT_TRUE(controller.hasMore());
  EXPECT_EQ(controller.total(), -1);  // the database does not count
  while (controller.hasMore()) {
    controller.loadMore();
    while (controller.loadingMore()) ASSERT_TRUE(changed.wait(5000));
  }
  EXPECT_EQ(controller.hits().size(), 100);
  for (const MasterHit& hit : controller.hits()) EXPECT_EQ(hit.category, QStringLiteral("Drama"));
  EXPECT_EQ(controller.countShown(), 100);
}

// The section loader says which store serves the section: a prepared store left on disk from
// another playlist never answers a database-backed section, and the reverse.
TEST(MasterSearchPagingTest, TheStoreIsTheOneTheLoaderChoseNotTheOneOnDisk) {
  browser_test::writeMovies(PreparedCatalogService::instance().dirPath(), {QStringLiteral("Drama")}, 3,
                            QStringLiteral("series"));
  ChannelList rows;
  for (int i = 0; i < 3; ++i) rows << seriesItem(i, QStringLiteral("Title 0 db %1").arg(i), QStringLiteral("Drama"));
  QCoro::waitFor(CatalogDatabase::instance().replaceSection(QStringLiteral("series"), rows));
  for (const bool prepared : {false, true}) {
    SCOPED_TRACE(prepared ? "prepared" : "database");
    BrowserMasterSearchPorts ports;
    ports.section = QStringLiteral("series");
    ports.categories = [] { return std::optional<QStringList>(QStringList{"Drama"}); };
    ports.hiddenArabicCategories = [] { return QStringList(); };
    ports.sortMode = [] { return ChannelSortMode::az; };
    ports.isCategoryBlocked = [](const QString&) { return false; };
    ports.usePrepared = [prepared] { return prepared; };
    auto fetch = makeBrowserMasterFetch(ports);
    const std::optional<MasterPageResult> page =
        QCoro::waitFor(fetch(QStringLiteral("title 0"), 0, 60, [] { return false; }));
    if (!prepared) {
      ASSERT_TRUE(page.has_value());
      EXPECT_EQ(page->hits.size(), 3);
    }
    if (page) {
      for (const MasterHit& hit : page->hits) {
        EXPECT_EQ(hit.channel.name().contains(QStringLiteral(" db ")), !prepared) << hit.channel.name().toStdString();
      }
    }
  }
}

TEST(MasterSearchPagingTest, ExcludedCategories) {
  const auto blocked = [](const QString& c) { return c.startsWith(u'L'); };
  EXPECT_EQ(masterExcludedCategories(QStringList{"Drama", "Locked", "Later"}, {"AR | Drama", "Later"}, blocked),
            (QStringList{"Locked", "Later", "AR | Drama"}));
  EXPECT_EQ(masterExcludedCategories(std::nullopt, {"AR"}, blocked), QStringList{"AR"});
}

}  // namespace
}  // namespace ombrix
