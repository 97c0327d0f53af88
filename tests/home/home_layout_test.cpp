// The home's measured layouts as tables: the navigation-bar plan, the tile plan with its
// subtitle fitting and balancing, the hero text stack, the rail geometry and reveal, the phone
// pill and rail, the backdrop's decode widths and the classic layout's widths and labels.
// Text widths come from a fixed-pitch fake measure so every number can be worked out by hand.
#include "widgets/home/home_v2_layout.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ombrix {
namespace {

// Every character is 10 px at size 10, scaled with the size.
double pitch(const QString& text, const HomeTextStyle& style) { return text.size() * style.size; }
HomeMeasureFn pitchFn() { return &pitch; }

// ---- navigation plan -----------------------------------------------------------------------------

TEST(HomeNavPlan, FitTable) {
  // bar 1000, right cluster 300, pill end 20 → room 680; mark 40, gap 20, breathing 15.
  struct Case {
    double pill, name, defaultSlot;
    double slot;
    bool wordmark, shrunk;
  };
  const Case cases[] = {
      {300, 500, 200, 200, true, false},   // default slot fits beside the pill, long name or not
      {500, 100, 200, 180, true, false},   // room − pill = 180 ≥ 15 + 160: full name
      {500, 140, 200, 180, true, true},    // full 200: 165 ≥ 150 → scaled down
      {500, 160, 200, 180, true, true},    // full 220: 165 ≥ 0.75 × 220 exactly → scaled down
      {600, 300, 200, 80, false, false},   // mark only: max(80, 55) = 80
      {670, 300, 200, 55, false, false},   // even the mark-only slot leaves less: mark + breathing
  };
  for (const Case& c : cases) {
    const HomeV2NavPlan p = HomeV2NavPlan::fit(2, c.pill, 15, 300, 20, 20, 40, 1000, c.defaultSlot, c.name);
    SCOPED_TRACE(p.toString().toStdString());
    EXPECT_DOUBLE_EQ(p.slot, c.slot);
    EXPECT_EQ(p.wordmark, c.wordmark);
    EXPECT_EQ(p.shrunk, c.shrunk);
    EXPECT_EQ(p.pillLevel, 2);
    EXPECT_DOUBLE_EQ(p.pillWidth, c.pill);
  }
}

TEST(HomeNavPlan, LevelsDegradeUntilTheNameFits) {
  // Pill widths by level; the name needs 160 + 60 = 220 of brand space.
  const QList<double> pills{600, 500, 490, 485};
  const auto plan = [&](double name) {
    return HomeV2NavPlan::compute(pills, 15, 300, 20, 20, 40, 1000, 200, name);
  };
  // 680 − 600 = 80: no name at level 0; 180 − 15 ≥ 0.75 × 160 at level 1.
  EXPECT_EQ(plan(100).pillLevel, 1);
  EXPECT_TRUE(plan(100).wordmark);
  // Nothing lets a 500 px name in: the last level, mark only.
  const HomeV2NavPlan none = plan(500);
  EXPECT_EQ(none.pillLevel, 3);
  EXPECT_FALSE(none.wordmark);
  EXPECT_DOUBLE_EQ(none.pillWidth, 485);
  // Without a status: level 0 against a pill of 0.
  const HomeV2NavPlan bare = HomeV2NavPlan::compute({}, 15, 300, 20, 20, 40, 1000, 200, 100);
  EXPECT_EQ(bare, (HomeV2NavPlan{200, true, false, 0, 0}));
  EXPECT_EQ(bare.toString(), "HomeV2NavPlan(slot 200.0, wordmark, pill level 0 width 0.0)");
  EXPECT_EQ(none.toString(), "HomeV2NavPlan(slot 195.0, mark only, pill level 3 width 485.0)");
}

TEST(HomeNavPlan, MeasuredBarAtTwoSizes) {
  HomeV2StatusInfo s;
  s.label = QStringLiteral("Active");
  s.expiry = QStringLiteral("Playlist: 31/12/2030");
  s.devices = QStringLiteral("1/2 devices");
  s.version = QStringLiteral("v1.0.0");
  // A short name keeps the default slot 0.206 W; the plan scales with the window.
  const HomeV2NavPlan small = HomeV2NavPlan::plan(HomeV2Metrics::of({1280, 720}), "Ombrix", s, false, pitchFn());
  const HomeV2NavPlan large = HomeV2NavPlan::plan(HomeV2Metrics::of({1920, 1080}), "Ombrix", s, false, pitchFn());
  EXPECT_NEAR(large.slot, 0.206 * 1920, 1e-9);
  EXPECT_NEAR(small.slot / large.slot, 1280.0 / 1920.0, 1e-9);
  EXPECT_EQ(small.pillLevel, large.pillLevel);
  // A very long name in a narrow window: the pill gives way before the name goes.
  const QString longName = QStringLiteral("Ombrix Megastore Television Player");
  const HomeV2NavPlan tight = HomeV2NavPlan::plan(HomeV2Metrics::of({1000, 640}), longName, s, true, pitchFn());
  EXPECT_GT(tight.pillLevel, 0);
  // With the chip the plan reserves 188 + 12 s whatever its real width.
  const HomeV2NavPlan noChip = HomeV2NavPlan::plan(HomeV2Metrics::of({1000, 640}), longName, s, false, pitchFn());
  EXPECT_LE(noChip.pillLevel, tight.pillLevel);
}

TEST(HomeNavPlan, StatusLevelsAndSpokenLabel) {
  HomeV2StatusInfo s;
  s.color = 0xFF37D27A;
  s.label = QStringLiteral("Active");
  s.expiry = QStringLiteral("Playlist: 1/1/2030");
  s.tone = HomeV2Tone::warn;
  s.devices = QStringLiteral("1/2");
  s.version = QStringLiteral("v1");
  s.hint = QStringLiteral("hint");
  EXPECT_EQ(HomeV2StatusLevels::atLevel(s, 0), s);
  EXPECT_EQ(HomeV2StatusLevels::atLevel(s, -3), s);
  const HomeV2StatusInfo l1 = HomeV2StatusLevels::atLevel(s, 1);
  EXPECT_FALSE(l1.devices);
  EXPECT_TRUE(l1.version && l1.expiry && l1.hint);
  const HomeV2StatusInfo l2 = HomeV2StatusLevels::atLevel(s, 2);
  EXPECT_FALSE(l2.version);
  EXPECT_TRUE(l2.expiry && l2.hint);
  const HomeV2StatusInfo l3 = HomeV2StatusLevels::atLevel(s, 3);
  EXPECT_FALSE(l3.expiry || l3.hint || l3.devices || l3.version);
  EXPECT_EQ(l3.label, s.label);
  EXPECT_EQ(l3.tone, HomeV2Tone::warn);
  EXPECT_EQ(l3.color, s.color);
  EXPECT_EQ(HomeV2StatusLevels::semanticLabel(s), "Active, Playlist: 1/1/2030, 1/2, hint");
  // Pill width: 2 pad + max(dot + gap + label + version part, line 2) + 2.
  const HomeV2PillSizes sizes = HomeV2PillSizes::of(HomeV2Metrics::of({1920, 1080}));
  HomeV2StatusInfo bare;
  bare.label = QStringLiteral("Active");
  EXPECT_DOUBLE_EQ(sizes.widthOf(bare, pitchFn()), 2 * 26 + 12 + 12 + 6 * 19 + 2);
  EXPECT_DOUBLE_EQ(sizes.height(), (19 + 15) * 1.2 + 3 + 20);
}

TEST(HomeNavPlan, BrandSuffix) {
  using P = std::pair<QString, QString>;
  EXPECT_EQ(homeV2BrandSplit("Ombrix Player"), P("Ombrix", " Player"));
  EXPECT_EQ(homeV2BrandSplit(" Player"), P(" Player", ""));
  EXPECT_EQ(homeV2BrandSplit("X Player"), P("X", " Player"));
  EXPECT_EQ(homeV2BrandSplit("Tovra Pro"), P("Tovra", " Pro"));
  EXPECT_EQ(homeV2BrandSplit(" Pro"), P(" Pro", ""));
  EXPECT_EQ(homeV2BrandSplit("A Pro"), P("A", " Pro"));
  // The phone header tints only " Pro".
  EXPECT_EQ(homeV2BrandSplit("Ombrix Player", true), P("Ombrix Player", ""));
}

// ---- tiles ---------------------------------------------------------------------------------------

HomeV2TileLayout::WidthFn px10() {
  return [](const QString& t) { return t.size() * 10.0; };
}

TEST(HomeTileLayout, BalancedSplit) {
  const auto halves = HomeV2TileLayout::balance(QStringLiteral("Favorites · Continue · History"), px10());
  ASSERT_TRUE(halves);
  EXPECT_EQ(*halves, QStringList({"Favorites", "Continue · History"}));  // 180 wide against 200
  EXPECT_EQ(*HomeV2TileLayout::balance(QStringLiteral("Watch live channels"), px10()),
            QStringList({"Watch live", "channels"}));
  // Equal widths keep the earlier cut.
  EXPECT_EQ(*HomeV2TileLayout::balance(QStringLiteral("ab cd ef gh"), px10()), QStringList({"ab cd", "ef gh"}));
  EXPECT_FALSE(HomeV2TileLayout::balance(QStringLiteral("Unsplittable"), px10()));
}

TEST(HomeTileLayout, SubtitleFitTable) {
  struct Case {
    const char* text;
    double available;
    QStringList lines;
    QList<double> scales;
    bool wrap;
  };
  const Case cases[] = {
      {"Watch live", 100, {"Watch live"}, {1.0}, false},
      {"Watch live", 95, {"Watch live"}, {0.95}, false},
      // 100 × 0.9 = 90 ≤ 88 + 2: one line at the minimum scale.
      {"Watch live", 88, {"Watch live"}, {0.9}, false},
      {"Watch live channels", 100, {"Watch live", "channels"}, {1.0, 1.0}, false},
      {"Watch live channels", 95, {"Watch live", "channels"}, {0.95, 1.0}, false},
      {"Supercalifragilistic", 100, {"Supercalifragilistic"}, {}, true},
  };
  for (const Case& c : cases) {
    const HomeV2SubFit f = HomeV2TileLayout::fit(QString::fromUtf8(c.text), px10(), c.available, 0.9);
    SCOPED_TRACE(f.toString().toStdString());
    EXPECT_EQ(f.lines, c.lines);
    ASSERT_EQ(f.scales.size(), c.scales.size());
    for (int i = 0; i < f.scales.size(); ++i) EXPECT_NEAR(f.scales[i], c.scales[i], 1e-9);
    EXPECT_EQ(f.wrap, c.wrap);
    EXPECT_EQ(f.count(), c.wrap ? 2 : int(c.lines.size()));
  }
}

TEST(HomeTileLayout, ComputeAtTwoSizesAndWithLongWords) {
  const QStringList titles{"Live TV", "Movies", "Series", "My Library"};
  const QStringList subs{"Watch live channels", "Thousands of movies", "Popular TV shows",
                         "Favorites · Continue · History"};
  const QList<std::optional<QString>> counts{QStringLiteral("1,250"), QStringLiteral("830"), std::nullopt, std::nullopt};
  const auto measure = [](double k) {
    return [k](const QString& t, bool isTitle) { return t.size() * (isTitle ? 1.4 : 1.0) * k; };
  };
  const HomeV2Metrics big = HomeV2Metrics::of({1920, 1080});
  const HomeV2Metrics small = HomeV2Metrics::of({1280, 720});
  // Texts that fit without squeezing: the small layout is the big one scaled.
  const HomeV2TileLayout a = HomeV2TileLayout::compute(big, px10(), counts, subs, titles, measure(5));
  const HomeV2TileLayout b = HomeV2TileLayout::compute(small, px10(), counts, subs, titles, measure(5 * 2.0 / 3));
  EXPECT_DOUBLE_EQ(HomeV2TileLayout::tileWidth(big), (1920 - 192 - 72) / 4.0);
  EXPECT_DOUBLE_EQ(a.titleSize, 24);
  EXPECT_DOUBLE_EQ(a.subSize, 18);
  EXPECT_NEAR(b.startInset / a.startInset, 2.0 / 3, 1e-9);  // the small one is the big one scaled
  EXPECT_NEAR(b.iconSize / a.iconSize, 2.0 / 3, 1e-9);
  EXPECT_EQ(a.subFits, b.subFits);
  EXPECT_EQ(a.badges[0], QStringLiteral("1,250"));
  EXPECT_FALSE(a.badges[2]);
  EXPECT_EQ(a.endInset, a.iconGap);
  // One subtitle on two lines makes every tile's block two lines.
  if (std::any_of(a.subFits.begin(), a.subFits.end(), [](const HomeV2SubFit& f) { return f.count() == 2; })) {
    EXPECT_EQ(a.subLines(), 2);
  }

  // A long German-style word: spaces shrink toward their floors (14, 24, 10), never below.
  const QStringList longTitles{"Live-TV", "Filme", "Serien", "Meine Mediathek"};
  const QStringList longSubs{"Livekanäle ansehen", "Tausende Filme", "Beliebte Serien",
                             "Donaudampfschifffahrtsgesellschaftskapitänsmütze"};
  const HomeV2TileLayout c = HomeV2TileLayout::compute(small, px10(), counts, longSubs, longTitles, measure(10));
  EXPECT_LT(c.startInset, 48 * small.unit);
  EXPECT_GE(c.startInset, 14 - 1e-9);
  EXPECT_GE(c.iconSize, 24 - 1e-9);
  EXPECT_GE(c.iconGap, 10 - 1e-9);
  EXPECT_TRUE(c.subFits[3].wrap);
  EXPECT_EQ(c.subLines(), 2);
  // A badge that does not fit beside the title is left out.
  const QList<std::optional<QString>> huge{QStringLiteral("1,234,567,890,123"), std::nullopt, std::nullopt, std::nullopt};
  const HomeV2TileLayout d = HomeV2TileLayout::compute(small, px10(), huge, subs, longTitles, measure(10));
  EXPECT_FALSE(d.badges[0]);
}

// ---- hero text ------------------------------------------------------------------------------------

TEST(HomeHeroText, StackDropsLinesInOrder) {
  // label 24, title 2 × 60, detail 27; gaps 14 and 8: all = 24 + 14 + 120 + 35 = 193.
  struct Case {
    double max;
    bool hasDetail;
    HomeV2HeroTextChoice want;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {inf, true, {193, true, true, true}},
      {193, true, {193, true, true, true}},
      {192.995, true, {193, true, true, true}},  // within 0.01
      {192, true, {155, false, true, true}},
      {154, true, {120, false, true, false}},
      {119, true, {0, false, false, false}},
      {160, false, {158, true, true, false}},  // no detail: no detail gap
      {std::nan(""), true, {0, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    EXPECT_EQ(HomeV2HeroTextStack::choose(24, 120, 27, c.hasDetail, 14, 8, c.max), c.want);
  }
  EXPECT_TRUE(homeHasArabic(QStringLiteral("مرحبا")));
  EXPECT_TRUE(homeHasArabic(QStringLiteral("x\u0750")));
  EXPECT_FALSE(homeHasArabic(QStringLiteral("Welcome")));
}

// ---- rail ----------------------------------------------------------------------------------------

TEST(HomeRail, GeometryTable) {
  struct Case {
    QSizeF size;
    int count;
    double itemW;
  };
  const Case cases[] = {{{1920, 1080}, 5, 324.8}, {{2560, 1080}, 7, 306.9}, {{1280, 720}, 5, 216.5}};
  for (const Case& c : cases) {
    const HomeV2RailGeometry g = HomeV2RailGeometry::of(HomeV2Metrics::of(c.size));
    EXPECT_EQ(g.count, c.count) << c.size.width();
    EXPECT_NEAR(g.itemW, c.itemW, 0.06) << c.size.width();
    EXPECT_NEAR(g.itemH, g.itemW / 2.12, 1e-9);
  }
  EXPECT_NEAR(HomeV2RailGeometry::of(HomeV2Metrics::of({1920, 1080})).itemH, 153.2, 0.05);
  // The 1920 rail is the 1280 one scaled.
  const HomeV2RailGeometry a = HomeV2RailGeometry::of(HomeV2Metrics::of({1280, 720}));
  const HomeV2RailGeometry b = HomeV2RailGeometry::of(HomeV2Metrics::of({1920, 1080}));
  EXPECT_NEAR(b.extent / a.extent, 1.5, 1e-9);
}

TEST(HomeRail, RevealKeepsTheFocusedTileWhole) {
  const HomeV2RailGeometry g = HomeV2RailGeometry::of(HomeV2Metrics::of({1920, 1080}));
  // Item 5: its trailing edge ends 96 px (the margin) from the right.
  const double to5 = g.revealClamped(5, 0, 12);
  EXPECT_NEAR(g.margin + 5 * g.extent + g.itemW - to5, 1920 - 96, 1e-9);
  EXPECT_DOUBLE_EQ(g.revealClamped(0, to5, 12), 0);
  // Visible tiles stay where they are; the end of a short row clamps.
  EXPECT_DOUBLE_EQ(g.revealClamped(2, 0, 12), 0);
  EXPECT_DOUBLE_EQ(g.revealClamped(11, 0, 12), g.maxOffset(12));
  EXPECT_DOUBLE_EQ(g.revealClamped(4, 0, 5), 0);  // five tiles fit: nothing to scroll
  // A target within half a pixel keeps the current offset.
  const double near = g.reveal(6, 0) - 0.3;
  EXPECT_DOUBLE_EQ(g.revealClamped(6, near, 12), near);
  // Ids: items, the see-all id and others.
  EXPECT_EQ(homeRailIndexOf(~0, 1), 0);
  EXPECT_FALSE(homeRailIndexOf(~1, 1));  // see-all of one item is -2
  EXPECT_FALSE(homeRailIndexOf(3, 5));
}

// ---- phone ---------------------------------------------------------------------------------------

TEST(HomePhone, PillFitting) {
  const QStringList parts{"Playlist: 1/1/2030", "Tap for details"};
  // label 6 chars; U = 1 → 13 px per char; room = maxW − 24 − 8 − 7 − 2 = maxW − 41.
  EXPECT_EQ(homeV2PhonePillParts("Active", parts, 1e9, 1, pitchFn()), 2);
  EXPECT_EQ(homeV2PhonePillParts("Active", parts, std::nan(""), 1, pitchFn()), 2);
  EXPECT_EQ(homeV2PhonePillParts("Active", parts, 0, 1, pitchFn()), 2);  // not bounded
  const double withOne = 13 * QStringLiteral("Active · Playlist: 1/1/2030").size() + 41;
  EXPECT_EQ(homeV2PhonePillParts("Active", parts, withOne, 1, pitchFn()), 1);
  EXPECT_EQ(homeV2PhonePillParts("Active", parts, withOne - 1, 1, pitchFn()), 0);
  EXPECT_EQ(homeV2PhonePillParts("A very long status label", parts, 100, 1, pitchFn()), 0);
  EXPECT_EQ(homeV2PhonePillParts("Active", {}, 50, 1, pitchFn()), 0);
  EXPECT_DOUBLE_EQ(homeV2PhonePillGap(390, 1), 14);
  EXPECT_DOUBLE_EQ(homeV2PhonePillGap(1000, 1), 26);
}

TEST(HomePhone, RailColumnsAndReveal) {
  struct Case {
    double width;
    double columns;
  };
  for (const Case c : {Case{599, 1.6}, Case{600, 2.6}, Case{899, 2.6}, Case{900, 3.4}}) {
    const HomeV2PhoneRail r = HomeV2PhoneRail::of({c.width, 1200});
    EXPECT_DOUBLE_EQ(r.columns, c.columns) << c.width;
    EXPECT_GE(r.cardW, 140);
    EXPECT_NEAR(r.artH, r.cardW / 2.12, 1e-9);
  }
  EXPECT_DOUBLE_EQ(HomeV2PhoneRail::of({200, 700}).cardW, 140);  // the floor
  const HomeV2PhoneRail r = HomeV2PhoneRail::of({390, 844});
  EXPECT_DOUBLE_EQ(r.U, 1);
  EXPECT_DOUBLE_EQ(r.sidePad, 16);
  const double maxOffset = 10 * r.extent;
  EXPECT_DOUBLE_EQ(r.reveal(0, 0, maxOffset), 0);
  const double to3 = r.reveal(3, 0, maxOffset);
  EXPECT_NEAR(to3, 3 * r.extent + r.cardW + 2 * r.sidePad - 390, 1e-9);
  EXPECT_DOUBLE_EQ(r.reveal(3, to3, maxOffset), to3);
  EXPECT_DOUBLE_EQ(r.reveal(1, to3, maxOffset), r.extent);
  EXPECT_DOUBLE_EQ(r.reveal(3, to3 + 0.4, maxOffset), to3 + 0.4);
  // Text scaling grows the list.
  EXPECT_GT(r.listHeight(1.3), r.listHeight(1));
}

// ---- hero backdrop --------------------------------------------------------------------------------

TEST(HomeHero, DecodeWidthsAndStart) {
  EXPECT_EQ(HomeHeroArt::decodeWidth(1920, false), 1920);  // from 1700: up to a multiple of 64
  EXPECT_EQ(HomeHeroArt::decodeWidth(1930, false), 1984);
  EXPECT_EQ(HomeHeroArt::decodeWidth(1280, false), 1920);
  EXPECT_EQ(HomeHeroArt::decodeWidth(1280, true), 1280);
  EXPECT_EQ(HomeHeroArt::decodeWidth(3840, false), 2560);
  EXPECT_EQ(HomeHeroArt::decodeWidth(2560, true), 2560);
  EXPECT_EQ(HomeHeroArt::decodeWidthFor(std::max(390.0, 388 * 16.0 / 9) * 3, false), 1600);
  EXPECT_EQ(HomeHeroArt::decodeWidthFor(std::max(390.0, 388 * 16.0 / 9) * 3, true), 1024);
  EXPECT_EQ(HomeHeroArt::decodeWidthFor(100, false), 640);
  EXPECT_EQ(HomeHeroArt::crossFadeMs(true, true, 2560), 0);
  EXPECT_EQ(HomeHeroArt::crossFadeMs(true, false, 2560), 900);
  EXPECT_EQ(HomeHeroArt::crossFadeMs(false, false, 1920), 0);
  HomeHeroArt::resetStartIndexForTests(1'800'000'000 - 1'800'000'000 % 6);
  EXPECT_EQ(HomeHeroArt::startIndex(), 0);
  EXPECT_EQ(HomeHeroArt::nameOf(HomeHeroArt::startIndex()), "city");
  HomeHeroArt::resetStartIndexForTests(1'800'000'000 - 1'800'000'000 % 6 + 1);
  EXPECT_EQ(HomeHeroArt::nameOf(HomeHeroArt::startIndex()), "mountains");
  EXPECT_DOUBLE_EQ(HomeHeroArt::anchorY(2), -1.0);
  // Phone bottom scrim: a band of 10 % or 22 s, solid below it.
  const auto stops = HomeHeroArt::phoneBottomFor(400, 1);
  ASSERT_EQ(stops.size(), 6);
  EXPECT_NEAR(stops[4].first, 0.9, 1e-9);
  EXPECT_DOUBLE_EQ(stops[5].second, 1.0);
  EXPECT_EQ(HomeHeroArt::phoneBottomFor(0, 1), HomeHeroArt::phoneBottomFor(1, 1));
  HomeHeroArt::resetStartIndexForTests(std::nullopt);
}

TEST(HomeHero, NoArtInitialAndHue) {
  EXPECT_EQ(HomeV2NoArt::initialOf(QStringLiteral("  \u00BFque?")), "Q");
  EXPECT_EQ(HomeV2NoArt::initialOf(QStringLiteral("\U0001F600\U0001F3AC")), "");
  EXPECT_EQ(HomeV2NoArt::initialOf(QStringLiteral("\u00E9t\u00E9")), "\u00C9");
  EXPECT_EQ(HomeV2NoArt::initialOf(QStringLiteral("مسلسل")), "م");
  EXPECT_EQ(HomeV2NoArt::hueOf(QString()), 0);
  EXPECT_EQ(HomeV2NoArt::hueOf(QStringLiteral("a")), 97 % 6);
  EXPECT_EQ(HomeV2NoArt::hueOf(QStringLiteral("ab")), (97 * 31 + 98) % 6);
}

// ---- classic ---------------------------------------------------------------------------------------

TEST(HomeClassic, WidthClasses) {
  EXPECT_DOUBLE_EQ(homeGuideBannerWidth(1000), 280);
  EXPECT_DOUBLE_EQ(homeGuideBannerWidth(1200), 312);
  EXPECT_DOUBLE_EQ(homeGuideBannerWidth(2000), 380);
  EXPECT_FALSE(homeCatchupPairWidth(false, 659));
  EXPECT_EQ(homeCatchupPairWidth(false, 660), 280);
  EXPECT_FALSE(homeCatchupPairWidth(true, 1000));
  struct Case {
    double width;
    bool chip;
    bool narrow, wide, pill;
    double left, right;
  };
  const Case cases[] = {{519, false, true, false, false, 0, 0},   {520, false, false, false, false, 0, 0},
                        {599, false, false, false, false, 0, 0},  {600, false, false, true, false, 0, 168},
                        {839, true, false, true, false, 58, 168}, {840, true, false, true, true, 200, 200},
                        {840, false, false, true, true, 168, 168}};
  for (const Case& c : cases) {
    const HomeClassicClasses k = HomeClassicClasses::of(c.width, c.chip);
    SCOPED_TRACE(c.width);
    EXPECT_EQ(k.narrow, c.narrow);
    EXPECT_EQ(k.wide, c.wide);
    EXPECT_EQ(k.pillHeader, c.pill);
    EXPECT_DOUBLE_EQ(k.brandLeft, c.left);
    EXPECT_DOUBLE_EQ(k.brandRight, c.right);
  }
}

TEST(HomeClassic, CardTexts) {
  using T = HomeClassicText;
  EXPECT_EQ(T::fmtCount(0), "0");
  EXPECT_EQ(T::fmtCount(1234), "+1234");
  const QString loading = QStringLiteral("Loading..."), tap = QStringLiteral("Tap to load your content");
  EXPECT_EQ(T::countText(false, 2, 1234, "Channels", false, loading, tap), "+1234 Channels");
  EXPECT_EQ(T::countText(false, 2, 0, "Channels", false, loading, tap), tap);
  EXPECT_EQ(T::countText(false, 2, 0, "Channels", true, loading, tap), "0 Channels");
  EXPECT_EQ(T::countText(false, 1, 0, "Channels", true, loading, tap), loading);
  EXPECT_EQ(T::countText(true, 1, 50, "Channels", true, loading, tap), "Channels");
  const qint64 now = 1'800'000'000'000;
  EXPECT_FALSE(T::updatedLabel(std::nullopt, now));
  EXPECT_EQ(T::updatedLabel(now - 59'000, now), "now");
  EXPECT_EQ(T::updatedLabel(now - 61 * 60'000, now), "1h");
  EXPECT_EQ(T::updatedLabel(now - 5 * 60'000, now), "5m");
  EXPECT_EQ(T::updatedLabel(now - 25 * 3'600'000LL, now), "1d");
  EXPECT_EQ(T::expiryColour(false, 10'799), 0xFFFF3B3Bu);
  EXPECT_EQ(T::expiryColour(false, 10'800), 0xFFE2B93Bu);
  EXPECT_EQ(T::expiryColour(false, 86'399), 0xFFE2B93Bu);
  EXPECT_EQ(T::expiryColour(false, 86'400), 0xFFB3A9C4u);
  EXPECT_EQ(T::expiryColour(false, std::nullopt), 0xFFB3A9C4u);
  EXPECT_EQ(T::expiryColour(true, 999'999), 0xFFFF3B3Bu);
}

// ---- measure ---------------------------------------------------------------------------------------

TEST(HomeMeasure, CachesAndClears) {
  int calls = 0;
  HomeV2TextMeasure m([&](const QString& t, const HomeTextStyle& s) {
    ++calls;
    return pitch(t, s);
  });
  EXPECT_DOUBLE_EQ(m.width("abc", {400, 10, 0}), 30);
  EXPECT_DOUBLE_EQ(m.width("abc", {400, 10, 0}), 30);
  EXPECT_EQ(calls, 1);
  EXPECT_DOUBLE_EQ(m.width("abc", {700, 10, 0}), 30);  // another style is another entry
  EXPECT_EQ(calls, 2);
  HomeV2TextMeasure full(&pitch);
  for (int i = 0; i <= HomeV2TextMeasure::kMaxEntries; ++i) full.width(QString::number(i), {400, 10, 0});
  EXPECT_EQ(full.cached(), HomeV2TextMeasure::kMaxEntries + 1);
  full.width("next", {400, 10, 0});
  EXPECT_EQ(full.cached(), 1);  // the 514th distinct text starts from an empty cache
  EXPECT_EQ(m.generation(), 0);
  m.clear();
  EXPECT_EQ(m.generation(), 1);
  EXPECT_EQ(m.cached(), 0);
}

}  // namespace
}  // namespace ombrix
