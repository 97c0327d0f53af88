// The three home layouts through the view model: which layout a window, a TV-mode start or a
// setting gets; the rail offset following the focus through the rail with the remote (TV and
// phone); the navigation plan and tile plan it publishes; the hero rotation; the classic cards.
#include "home_test_support.h"

#include "ui/kit/motion_policy.h"
#include "ui/kit/tv_remote_keys.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ombrix::testing {
namespace {

namespace keys = ui::keys;
using namespace homeid;

class HomeLayoutsTest : public HomeFixture {
protected:
  void TearDown() override {
    kit::tvResetActivationMemoryForTests();
    kit::UiEnvironment::instance().setReduceMotion(false);
  }

  HomeScreen& start(QSizeF window = {1920, 1080}) { return HomeFixture::start(window); }
  void fillRail(int n) {
    for (int i = 0; i < n; ++i)
      fake.cw << homeItem(QStringLiteral("m%1").arg(i), QStringLiteral("Movie %1 (2020)").arg(i), "movie");
  }
};

TEST_F(HomeLayoutsTest, LayoutByWindowTvModeAndSetting) {
  struct Case {
    QSizeF window;
    std::optional<HomeV2Layout> forced;
    QString want;
  };
  const Case cases[] = {
      {{1280, 720}, std::nullopt, "tv"},        {{1000, 640}, std::nullopt, "tv"},
      {{390, 844}, std::nullopt, "phone"},      {{844, 390}, std::nullopt, "phone"},
      {{280, 500}, std::nullopt, "classic"},    {{390, 844}, HomeV2Layout::tv, "tv"},  // a TV start
      {{1280, 720}, HomeV2Layout::phone, "phone"}, {{1280, 720}, HomeV2Layout::none, "classic"},
  };
  for (const Case& c : cases) {
    fake.forcedLayout = c.forced;
    HomeScreen& s = start(c.window);
    EXPECT_EQ(s.layoutName(), c.want) << c.window.width() << "x" << c.window.height();
  }
}

TEST_F(HomeLayoutsTest, TvRailFollowsTheFocusRightAndBack) {
  fillRail(9);
  HomeScreen& s = start();
  const HomeV2RailGeometry g = HomeV2RailGeometry::of(HomeV2Metrics::of({1920, 1080}));
  QSignalSpy moved(&s, &HomeScreen::railOffsetChanged);
  s.setFocused(rail(0));
  EXPECT_DOUBLE_EQ(s.railOffset(), 0);
  // Right through the rail: nothing moves while tiles 0–4 are whole; tile 5 scrolls so its
  // trailing edge sits at the right margin.
  for (int i = 1; i <= 4; ++i) press(keys::ArrowRight);
  EXPECT_EQ(s.focusId(), rail(4));
  EXPECT_DOUBLE_EQ(s.railOffset(), 0);
  EXPECT_EQ(moved.count(), 0);
  press(keys::ArrowRight);
  EXPECT_EQ(s.focusId(), rail(5));
  EXPECT_NEAR(g.margin + 5 * g.extent + g.itemW - s.railOffset(), 1920 - g.margin, 1e-9);
  // Back left to item 0 scrolls the row to its start.
  for (int i = 0; i < 5; ++i) press(keys::ArrowLeft);
  EXPECT_EQ(s.focusId(), rail(0));
  EXPECT_DOUBLE_EQ(s.railOffset(), 0);
  // Mirrored (Arabic): the right key goes back toward the start of the row.
  fake.rtl = true;
  s.setFocused(rail(6));
  const double at6 = s.railOffset();
  EXPECT_GT(at6, 0);
  press(keys::ArrowLeft);  // logical right in right-to-left
  EXPECT_EQ(s.focusId(), rail(7));
  EXPECT_GE(s.railOffset(), at6);
  // Leaving the rail for the see-all control does not scroll.
  const double before = s.railOffset();
  s.setFocused(rail(9));
  EXPECT_DOUBLE_EQ(s.railOffset(), before);
}

TEST_F(HomeLayoutsTest, RailStartsRevealedAndClampsOnResize) {
  fillRail(10);
  HomeScreen& s = start();
  s.setFocused(rail(7));
  const double at1920 = s.railOffset();
  EXPECT_GT(at1920, 0);
  // A wider row (2560 × 1080, seven tiles) keeps the offset inside the new row.
  s.setWindowSize(2560, 1080);
  const HomeV2RailGeometry wide = HomeV2RailGeometry::of(HomeV2Metrics::of({2560, 1080}));
  EXPECT_LE(s.railOffset(), wide.maxOffset(10) + 1e-9);
  EXPECT_EQ(s.railGeometry().value("count").toInt(), 7);
}

TEST_F(HomeLayoutsTest, PhoneRailAndNavigation) {
  fillRail(6);
  fake.forcedLayout = HomeV2Layout::phone;
  HomeScreen& s = start({390, 844});
  const HomeV2PhoneRail r = HomeV2PhoneRail::of({390, 844});
  s.setFocused(rail(0));
  EXPECT_DOUBLE_EQ(s.phoneRailOffset(), 0);
  press(keys::ArrowRight);
  EXPECT_EQ(s.focusId(), rail(1));
  EXPECT_NEAR(s.phoneRailOffset(), r.extent + r.cardW + 2 * r.sidePad - 390, 1e-9);
  press(keys::ArrowLeft);
  EXPECT_DOUBLE_EQ(s.phoneRailOffset(), 0);
  const QVariantMap phone = s.phone();
  EXPECT_DOUBLE_EQ(phone.value("U").toDouble(), 1.0);
  EXPECT_DOUBLE_EQ(phone.value("rail").toMap().value("columns").toDouble(), 1.6);
}

TEST_F(HomeLayoutsTest, BarPlanAndTilePlanArePublished) {
  fake.facts.storeName = QStringLiteral("Ombrix Player");
  SubscriptionFacts account;
  account.status = QStringLiteral("Active");
  account.formattedExpDate = QStringLiteral("31/12/2030");
  account.secondsLeft = 200'000'000;
  fake.facts.account = account;
  fake.facts.liveCount = 1250;
  HomeScreen& s = start();
  const QVariantMap nav = s.nav();
  EXPECT_TRUE(nav.value("wordmark").toBool());
  EXPECT_EQ(nav.value("brandHead").toString(), "Ombrix");
  EXPECT_EQ(nav.value("brandTail").toString(), " Player");
  ASSERT_TRUE(nav.contains("pill"));
  EXPECT_EQ(nav.value("pill").toMap().value("label").toString(), "Active");
  const QVariantMap tiles = s.tileLayout();
  EXPECT_EQ(tiles.value("tiles").toList().size(), 4);
  EXPECT_EQ(tiles.value("tiles").toList()[0].toMap().value("badge").toString(), "1,250");
  // The plan is kept while its key stays; a font change measures again.
  const HomeV2NavPlan first = s.navPlan();
  const int generation = s.textMeasure().generation();
  s.fontsChanged();
  EXPECT_EQ(s.textMeasure().generation(), generation + 1);
  EXPECT_EQ(s.navPlan(), first);
  // A narrow window with a long Arabic name still plans a bar without overflow.
  fake.facts.storeName = QStringLiteral("متجر البث التلفزيوني الكبير جدا للقنوات والأفلام");
  s.refreshFacts();
  s.setWindowSize(1000, 640);
  const HomeV2NavPlan plan = s.navPlan();
  EXPECT_GE(plan.slot, 44 * HomeV2Metrics::of({1000, 640}).unit);
  EXPECT_LE(plan.slot + plan.pillWidth, 0.9 * 1000);
}

TEST_F(HomeLayoutsTest, HeroTextsAndRotation) {
  HomeHeroArt::resetStartIndexForTests(6 * 1000 + 4);  // the cinema picture
  fake.facts.storeName = QStringLiteral("Ombrix Player");
  HomeScreen& s = start();
  EXPECT_EQ(s.heroText().value("label").toString(), "WELCOME");
  EXPECT_EQ(s.heroText().value("title").toString(), "Ombrix Player");
  EXPECT_EQ(s.heroIndex(), 4);
  // Full motion: every 8 s the next picture is prepared, then shown once decoded.
  h.advance(8000);
  EXPECT_EQ(s.heroArt().value("next").toInt(), 5);
  EXPECT_EQ(s.heroIndex(), 4);
  s.heroPrepared(5);
  EXPECT_EQ(s.heroIndex(), 5);
  // Covered by another screen: the tick does nothing.
  fake.onTop = false;
  h.advance(8000);
  EXPECT_EQ(s.heroArt().value("next").toInt(), -1);
  fake.onTop = true;
  h.advance(8000);
  EXPECT_EQ(s.heroArt().value("next").toInt(), 0);
  // Reduced motion stops the rotation at the current picture.
  kit::UiEnvironment::instance().setReduceMotion(true);
  EXPECT_EQ(s.heroArt().value("next").toInt(), -1);
  h.advance(30'000);
  EXPECT_EQ(s.heroIndex(), 5);
  EXPECT_FALSE(s.heroArt().value("dots").toBool());
  // A second home in the same process starts on the same picture.
  HomeScreen other(fake.ports(), &h.frames(), &h.focus());
  EXPECT_EQ(other.heroIndex(), 4);
  HomeHeroArt::resetStartIndexForTests(std::nullopt);
}

// Nobody at the screen: after about a minute of turns the backdrop rests (no fades, no
// decodes); the next key sets it turning again.
TEST_F(HomeLayoutsTest, HeroRestsWhenNobodyPressesAKey) {
  HomeScreen& s = start();
  auto turnOnce = [&] {
    h.advance(8000);
    const int next = s.heroArt().value("next").toInt();
    if (next >= 0) s.heroPrepared(next);
    return next >= 0;
  };
  int turns = 0;
  for (int i = 0; i < 20; ++i) turns += turnOnce() ? 1 : 0;
  EXPECT_EQ(turns, HomeScreen::kHeroRestAfter);
  const int resting = s.heroIndex();
  h.advance(120'000);
  EXPECT_EQ(s.heroIndex(), resting);
  EXPECT_EQ(s.heroArt().value("next").toInt(), -1);
  press(ui::keys::ArrowRight);
  EXPECT_TRUE(turnOnce());
  EXPECT_NE(s.heroIndex(), resting);
}

TEST_F(HomeLayoutsTest, HeroTextOfAResumeItem) {
  fake.cw = {homeItem("m1", "UK - Big Buck Bunny (2008)", "movie"), homeItem("m2", "(2019)", "movie")};
  fake.pos = {{"m1", 60'000}};
  fake.dur = {{"m1", 600'000}};
  HomeScreen& s = start();
  EXPECT_EQ(s.heroText().value("label").toString(), "CONTINUE WATCHING");
  EXPECT_FALSE(s.heroText().value("title").toString().contains("2008"));
  const QVariantMap stack = s.heroStack(24, 120, 27, true, 14, 8, 160);
  EXPECT_FALSE(stack.value("label").toBool());
  EXPECT_TRUE(stack.value("title").toBool());
}

TEST_F(HomeLayoutsTest, ClassicCardsAndUpdatedLabel) {
  fake.forcedLayout = HomeV2Layout::none;
  fake.facts.liveCount = 1234;
  fake.facts.moviesCount = 0;
  fake.facts.moviesSynced = false;
  fake.lastUpdated = fake.wallMs - 61 * 60'000;
  HomeScreen& s = start({1280, 720});
  EXPECT_EQ(s.layoutName(), "classic");
  const QVariantList cards = s.classic().value("cards").toList();
  ASSERT_EQ(cards.size(), 4);
  EXPECT_EQ(cards[0].toMap().value("second").toString(), "+1234 Channels");
  EXPECT_EQ(cards[1].toMap().value("second").toString(), "Tap to load your content");
  EXPECT_EQ(cards[0].toMap().value("updated").toString(), "1h");
  EXPECT_FALSE(cards[3].toMap().value("updated").isValid());
  EXPECT_DOUBLE_EQ(s.classic().value("guideWidth").toDouble(), 0.26 * 1280);
}

TEST_F(HomeLayoutsTest, FirstCatalogueRecordsTheUpdateTime) {
  fake.lastUpdated.reset();
  fake.facts.liveCount = 0;
  fake.facts.seriesCount = 0;
  HomeScreen& s = start();
  EXPECT_FALSE(fake.lastUpdated);
  fake.facts.liveCount = 5;
  s.refreshFacts();
  EXPECT_EQ(fake.lastUpdated, fake.wallMs);
  // A later reload stores a newer time: the cards read it when storage says it changed.
  fake.wallMs += 3 * 3600'000;
  fake.lastUpdated = fake.wallMs - 2 * 60'000;
  s.reloadResume();
  h.advance(0);
  EXPECT_EQ(s.classic().value("cards").toList()[0].toMap().value("updated").toString(), "2m");
}

}  // namespace
}  // namespace ombrix::testing
