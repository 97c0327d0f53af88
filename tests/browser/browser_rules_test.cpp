// The browser's pure rules: where focus goes when a search field or the top bar is left,
// the quality badge and fallback letter, the poster grid's metrics, the section gate, and
// the live and radio index memo with its reuse.
#include "browser_test_support.h"
#include "screens/browser/browser_index_cache.h"
#include "screens/browser/browser_nav.h"
#include "services/storage/content_order_pref.h"
#include "utils/section_gate.h"
#include "widgets/browser/browser_cells.h"

namespace ombrix {
namespace {

using browser_test::item;
using browser_test::liveData;
using E = kit::TvSearchExit;
using N = BrowserNode;

TEST(BrowserNav, SearchExitTargets) {
  struct Case {
    N node;
    E exit;
    std::optional<N> last;
    std::optional<N> want;
  };
  const Case cases[] = {
      {N::catSearch, E::up, {}, N::top},          {N::catSearch, E::down, {}, N::catRail},
      {N::catSearch, E::left, {}, std::nullopt},  {N::catSearch, E::right, {}, N::chSearch},
      {N::catSearch, E::back, {}, N::catRail},    {N::chSearch, E::up, {}, N::top},
      {N::chSearch, E::down, {}, N::chResults},   {N::chSearch, E::left, {}, N::catSearch},
      {N::chSearch, E::right, {}, std::nullopt},  {N::chSearch, E::back, {}, N::chResults},
      {N::top, E::down, N::chSearch, N::chSearch}, {N::top, E::back, N::catSearch, N::catSearch},
      {N::top, E::down, N::preview, N::chResults}, {N::top, E::down, std::nullopt, N::catRail},
      {N::top, E::up, N::chSearch, std::nullopt},  {N::catRail, E::up, {}, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(browserSearchTarget(c.node, c.exit, c.last), c.want) << int(c.node) << "/" << int(c.exit);
}

TEST(BrowserCells, BadgesLettersAndGridMetrics) {
  const QPair<QString, QString> badges[] = {
      {"Sport One HD", "HD"},     {"HD Sport", ""},        {"Movie UHD", ""},          {"Film 2160 FHD", "4K"},
      {"Film 1080p", "FHD"},      {"Show raw feed", "RAW"}, {"Plain", ""},             {"News 4k", "4K"},
  };
  for (const auto& [name, want] : badges) EXPECT_EQ(browserBadgeOf(name), want) << name.toStdString();
  EXPECT_EQ(browserInitialOf(QStringLiteral("  ")), "?");
  EXPECT_EQ(browserInitialOf(QStringLiteral(" news")), "N");
  EXPECT_EQ(browserGridFor(300).columns, 2);
  EXPECT_EQ(browserGridFor(1344).columns, 8);
  EXPECT_EQ(browserGridFor(5000).columns, 8);
  const BrowserGridMetrics m = browserGridFor(900);
  EXPECT_EQ(m.columns, 5);
  EXPECT_DOUBLE_EQ(m.rowExtent, 288.0);
}

TEST(SectionGate, OutcomesAndUnavailableCards) {
  struct Case {
    bool unavailable;
    qint64 count;
    bool invalid;
    const char* section;
    SectionGate want;
  };
  const Case cases[] = {
      {true, 5, true, "movies", SectionGate::open},   // items open even with the account expired
      {true, 0, false, "live", SectionGate::inert},   // catalogue on its way
      {false, 0, false, "radio", SectionGate::hint},  // empty radios: always the hint
      {false, 0, true, "radio", SectionGate::hint},
      {false, 0, false, "movies", SectionGate::open},  // empty movies with a valid link load
      {false, 0, true, "live", SectionGate::hint},     // empty live with an invalid link
      {false, 0, false, "series", SectionGate::open},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SectionGateRules::gate(c.unavailable, c.count, c.invalid, QString::fromLatin1(c.section)), c.want)
        << c.section << " " << c.count;
  EXPECT_TRUE(SectionGateRules::homeCardsUnavailable(false, true, false));   // first device call, no items
  EXPECT_TRUE(SectionGateRules::homeCardsUnavailable(false, false, true));   // expired, no items
  EXPECT_FALSE(SectionGateRules::homeCardsUnavailable(true, true, true));    // items win
  EXPECT_FALSE(SectionGateRules::homeCardsUnavailable(false, false, false)); // no snapshot
}

class BrowserMemoTest : public ::testing::Test {
protected:
  void SetUp() override {
    BrowserIndexCache::resetForTests();
    ContentOrderPref::resetForTests();
  }
  void TearDown() override { ContentOrderPref::resetForTests(); }
};

TEST_F(BrowserMemoTest, CategoriesOrdersAndItemsAreBuiltOncePerDataObject) {
  const PlaylistDataPtr data = liveData({{"News", 2}, {" Sports ", 2}, {"  ", 1}, {"Arts", 2}},
                                        {item("x", "Zed", std::nullopt), item("y", "alpha", QStringLiteral("Sports"))});
  const int made = BrowserIndexCache::createdCount();
  const auto memo = BrowserIndexCache::acquire(data);
  EXPECT_EQ(BrowserIndexCache::acquire(data), memo);
  EXPECT_EQ(BrowserIndexCache::createdCount(), made + 1);
  BrowserSectionIndex& live = memo->section(QStringLiteral("live"));
  const QStringList provider = live.orderFor(ChannelSortMode::providerDefault, data->liveTv);
  EXPECT_EQ(provider, (QStringList{"News", "Sports", "Uncategorized", "Arts"}));
  EXPECT_EQ(live.orderFor(ChannelSortMode::az, data->liveTv), (QStringList{"Arts", "News", "Sports", "Uncategorized"}));
  EXPECT_EQ(live.orderFor(ChannelSortMode::za, data->liveTv), (QStringList{"Sports", "News", "Arts", "Uncategorized"}));

  const ChannelListPtr sportsAz = live.itemsOf(QStringLiteral("Sports"), ChannelSortMode::az, data->liveTv);
  const ChannelListPtr sportsZa = live.itemsOf(QStringLiteral("Sports"), ChannelSortMode::za, data->liveTv);
  ASSERT_EQ(sportsAz->size(), 3);
  EXPECT_EQ(sportsAz->first().name(), "alpha");
  for (int i = 0; i < sportsAz->size(); ++i) EXPECT_EQ(sportsZa->at(i), sportsAz->at(sportsAz->size() - 1 - i));
  // Reused, not rebuilt.
  EXPECT_EQ(live.itemsOf(QStringLiteral("Sports"), ChannelSortMode::az, data->liveTv), sportsAz);
  EXPECT_EQ(live.itemsOf(QStringLiteral("Uncategorized"), ChannelSortMode::providerDefault, data->liveTv)->size(), 2);

  // Another data object, or another hide-Arabic value, makes a new memo.
  const PlaylistDataPtr other = liveData({{"News", 1}});
  EXPECT_NE(BrowserIndexCache::acquire(other), memo);
  const auto third = BrowserIndexCache::acquire(other);
  ContentOrderPref::setHideArabic(true);
  EXPECT_NE(BrowserIndexCache::acquire(other), third);
  EXPECT_EQ(BrowserIndexCache::createdCount(), made + 3);
}

TEST_F(BrowserMemoTest, ABigListIsRecomputedAfterAFrameOnceAndThenFromTheWarmMemo) {
  // 3,000 channels: the first build shows the loading placeholder for a frame; switching
  // away and back finds the memo warm and recomputes inside the build.
  browser_test::ScreenRig rig(liveData({{"News", 1500}, {"Sports", 1500}}));
  rig.open(ContentSection::live);
  EXPECT_EQ(rig.screen->viewName(), "layout");
  EXPECT_EQ(rig.screen->_cats, (QStringList{"News", "Sports"}));
  EXPECT_EQ(rig.screen->_chCount(), 1500);
  const int runs = rig.screen->recomputes();
  const auto memo = BrowserIndexCache::current();
  rig.screen->_dirty = true;
  rig.screen->build();
  EXPECT_EQ(rig.screen->viewName(), "layout");  // warm: no placeholder
  EXPECT_EQ(rig.screen->recomputes(), runs + 1);
  EXPECT_EQ(BrowserIndexCache::current(), memo);
}

}  // namespace
}  // namespace ombrix
