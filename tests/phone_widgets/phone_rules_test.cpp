// The phone browser's pure rules: cell texts and badges, column and row formulas of the
// content list, chip row and panel heights, the reveal scrolls of the chip row and the
// panel, the sheet's filter, the notch rail's centres and following section switches.
#include <gtest/gtest.h>

#include "platform/shared_result.h"
#include "screens/phone_browser/phone_content_metrics.h"
#include "support/task_outcome.h"
#include "widgets/phone_browser/phone_category_panel.h"
#include "widgets/phone_browser/phone_cells.h"
#include "widgets/phone_browser/phone_chips.h"
#include "widgets/phone_browser/phone_notch_rail.h"

namespace ombrix {
namespace {

// The name also serves as the id and as the end of the stream URL, so distinct channels need
// distinct names. Group and programme stay unset unless given, and no picture is ever set here.
Channel phoneItem(const QString& name, const QString& type, std::optional<QString> group = std::nullopt,
                  std::optional<QString> programme = std::nullopt) {
  ChannelFields f;
  f.id = name;
  f.name = name;
  f.streamUrl = QStringLiteral("http://127.0.0.1/") + name;
  f.type = type;
  f.groupTitle = std::move(group);
  f.tvgProgram = std::move(programme);
  return Channel(std::move(f));
}

// The table fixes which marks earn a badge: 2160p counts as 4K and 1080 as FHD, letter case does
// not matter, 4K wins over a later FHD, and neither UHD nor an HD that opens the name gives a
// badge.
TEST(PhoneCellsRules, QualityLabelTable) {
  const struct {
    const char* name;
    const char* label;  // nullptr: no badge
  } cases[] = {{"Movie UHD", nullptr},  {"Sky Sports HD", "HD"}, {"Nature 4k", "4K"},   {"Film 2160p", "4K"},
               {"News 1080", "FHD"},    {"Arena FHD", "FHD"},    {"HD Sports", nullptr}, {"Feed RAW", "RAW"},
               {"Plain", nullptr},      {"Mix 4K FHD", "4K"}};
  for (const auto& c : cases) {
    const auto got = phone_cells::phoneQualityLabel(QString::fromUtf8(c.name));
    if (c.label) {
      // A missing badge turns into "-", which matches no label in the table, so the case fails
      // under its own name instead of reading an empty optional.
      EXPECT_EQ(got.value_or("-"), QString::fromUtf8(c.label)) << c.name;
    }
    else EXPECT_FALSE(got) << c.name;
  }
}

TEST(PhoneCellsRules, PaneColumnsAtTheirEdges) {
  // The edges fit floor((w − 16) / 268) held to 1..4: 551 leaves 535 px, just short of two
  // columns, 552 leaves exactly 536, and 3000 would give 11 but stops at 4.
  const std::pair<double, int> live[] = {{300, 1}, {551, 1}, {552, 2}, {819, 2}, {820, 3}, {1087, 3}, {1088, 4}, {3000, 4}};
  for (const auto& [w, n] : live) EXPECT_EQ(phone_cells::phonePaneLiveColumns(w), n) << w;
  // These edges fit floor((w − 22) / 146) held to 3..5: 606 leaves 584 = 4 · 146, while 200 has
  // room for one column and still gets three.
  const std::pair<double, int> posters[] = {{200, 3}, {605, 3}, {606, 4}, {751, 4}, {752, 5}, {2000, 5}};
  for (const auto& [w, n] : posters) EXPECT_EQ(phone_cells::phonePanePosterColumns(w), n) << w;
}

TEST(PhoneCellsRules, InitialsCaptionsAndRows) {
  // A name with nothing but spaces counts as empty; otherwise leading spaces are skipped and the
  // first letter is upper-cased.
  EXPECT_EQ(phone_cells::initialOf(""), "?");
  EXPECT_EQ(phone_cells::initialOf("   "), "?");
  EXPECT_EQ(phone_cells::initialOf("  bbc"), "B");

  // The tag stays apart from the caption's first part, so a tag alone leaves that part empty yet
  // the caption as a whole is not empty.
  const auto tagOnly = phone_cells::captionOf(std::nullopt, std::nullopt, QStringLiteral("EN"));
  EXPECT_EQ(tagOnly.first, "");
  EXPECT_EQ(tagOnly.tag, "EN");
  EXPECT_TRUE(phone_cells::captionOf(std::nullopt, std::nullopt, std::nullopt).empty());
  EXPECT_EQ(phone_cells::captionOf(QStringLiteral("2019"), QStringLiteral("FR"), std::nullopt).first,
            QString::fromUtf8("2019 · FR"));

  // A card shows the category line, a list row does not; the category's tag leaves the title.
  const Channel ch = phoneItem("UK| Sky News HD", "live", QStringLiteral("UK| NEWS"), QStringLiteral(" Evening bulletin "));
  const QVariantMap card = phone_cells::liveRowData(ch, QStringLiteral("UK| NEWS"), true);
  EXPECT_EQ(card["title"].toString(), "Sky News HD");
  EXPECT_EQ(card["category"].toString(), "UK| NEWS");
  EXPECT_EQ(card["programme"].toString(), "Evening bulletin");
  EXPECT_EQ(card["quality"].toString(), "HD");
  // The initial comes from the full channel name, prefix included: the shortened title would have
  // given "S".
  EXPECT_EQ(card["initial"].toString(), "U");
  EXPECT_EQ(phone_cells::liveRowData(ch, QStringLiteral("UK| NEWS"), false)["category"].toString(), "");

  // The year in brackets moves from the title into the caption, so it is not shown twice.
  const QVariantMap poster = phone_cells::posterCellData(phoneItem("The Long Road (2021)", "movie"));
  EXPECT_EQ(poster["title"].toString(), "The Long Road");
  EXPECT_EQ(poster["captionFirst"].toString(), "2021");
  EXPECT_EQ(poster["initial"].toString(), "T");
  EXPECT_EQ(poster["art"].toString(), "");
}

TEST(PhoneContentMetricsTest, LiveColumnsAndRowHeights) {
  EXPECT_EQ(PhoneContentMetrics::liveColumns(1280, false), 3);
  EXPECT_EQ(PhoneContentMetrics::liveColumns(1300, false), 4);
  EXPECT_EQ(PhoneContentMetrics::liveColumns(600, false), 2);
  EXPECT_EQ(PhoneContentMetrics::liveColumns(390, false), 1);
  EXPECT_EQ(PhoneContentMetrics::liveColumns(900, true), 3);  // floor(884 / 268)

  // Text scale 1: list 2·1.2·14.5 + 1.2·12.5 + 22 = 71.8 → 76; grid 2·17.4 + 14.4 + 15 + 26 = 90.2.
  EXPECT_DOUBLE_EQ(PhoneContentMetrics::liveRowHeight(false, 1), 76);
  EXPECT_NEAR(PhoneContentMetrics::liveRowHeight(true, 1), 90.2, 1e-9);
  // Between the limits the texts scale and the 22 px of padding does not: 2·1.2·29 + 1.2·25 + 22 =
  // 121.6.
  EXPECT_NEAR(PhoneContentMetrics::liveRowHeight(false, 2), 121.6, 1e-9);
  // At scale 4 the list sum would be 221.2, so the upper limit of 160 applies; the grid has its
  // own limit of 190.
  EXPECT_DOUBLE_EQ(PhoneContentMetrics::liveRowHeight(false, 4), 160);
  EXPECT_DOUBLE_EQ(PhoneContentMetrics::liveRowHeight(true, 4), 190);

  // The last argument is the bottom inset, which is added to the layout's own 8 px: 20 + 8 = 28.
  const PhoneLiveLayout list = PhoneContentMetrics::live(390, false, 1, 20);
  EXPECT_FALSE(list.grid());
  EXPECT_EQ(list.sideMargin, 8);
  EXPECT_EQ(list.topMargin, 0);
  EXPECT_EQ(list.bottomMargin, 28);
  const PhoneLiveLayout grid = PhoneContentMetrics::live(900, true, 1, 0);
  EXPECT_TRUE(grid.grid());
  EXPECT_EQ(grid.sideMargin, 12);
  EXPECT_EQ(grid.topMargin, 6);
  EXPECT_EQ(grid.spacing, 8);
}

// Width alone does not settle the column count: 600 × 400 gives five columns while the wider but
// upright 650 × 900 gives four. The panel flag is a further input, covered by the last case.
TEST(PhoneContentMetricsTest, PosterGrid) {
  const struct {
    double w, h;
    bool panel;
    int columns;
  } cases[] = {{330, 700, false, 2},  {390, 844, false, 3},   {650, 900, false, 4},  {800, 1000, false, 5},
               {1000, 1200, false, 6}, {480, 320, false, 3},  {600, 400, false, 5},  {1000, 600, false, 6},
               {700, 600, true, 4}};
  for (const auto& c : cases) EXPECT_EQ(PhoneContentMetrics::posterColumns(c.w, c.h, c.panel), c.columns) << c.w;

  const PhonePosterLayout p = PhoneContentMetrics::posters(390, 844, false, 1, 34);
  // Three columns have two gaps, 20 px together, and the sides take 32 px: 338 / 3 ≈ 112.67.
  EXPECT_NEAR(p.cellWidth, (390.0 - 32 - 20) / 3, 1e-9);
  EXPECT_EQ(p.titleSize, 12.5);
  EXPECT_EQ(p.captionSize, 11.5);
  // The cell is a 2:3 poster, a 4 px gap, two title lines, one caption line and 14 px more: 169 +
  // 4 + 30 + 14.95 + 14 ≈ 231.95.
  EXPECT_NEAR(p.cellHeight, 1.5 * p.cellWidth + 4 + 2 * 1.2 * 12.5 + 1.3 * 11.5 + 14, 1e-9);
  EXPECT_EQ(p.bottomMargin, 46);
  // Wide cells take the larger font pairs.
  const PhonePosterLayout mid = PhoneContentMetrics::posters(560, 1400, false, 1, 0);
  // The column count decides the cell width and with it the fonts, so the size checks below mean
  // nothing if the count differs.
  ASSERT_EQ(mid.columns, 3);
  EXPECT_EQ(mid.titleSize, 13.25);
  EXPECT_EQ(mid.captionSize, 12);
  const PhonePosterLayout big = PhoneContentMetrics::posters(1300, 2000, false, 1, 0);
  ASSERT_EQ(big.columns, 6);
  EXPECT_EQ(big.titleSize, 14);
  EXPECT_EQ(big.captionSize, 12.5);

  // At scale 1 the formula of the next check gives 33.6 + 2 + 18 + 18 = 71.6, which is raised to
  // the minimum of 92. At scale 5 it gives 278, which is cut to 220.
  EXPECT_DOUBLE_EQ(PhoneContentMetrics::resultRowHeight(1), 92);
  EXPECT_NEAR(PhoneContentMetrics::resultRowHeight(2), 2 * 1.2 * 28 + 2 + 1.5 * 24 + 18, 1e-9);
  EXPECT_DOUBLE_EQ(PhoneContentMetrics::resultRowHeight(5), 220);
}

// Each height grows with the text scale but stops at a limit, so huge text cannot push the content
// off a small screen: the chip row is 64 px at scale 2.5 and still 64 at 4.
TEST(PhoneChipsRules, HeightsFollowTheTextScale) {
  EXPECT_DOUBLE_EQ(phone_chips::phoneChipRowHeight(1), 44);
  EXPECT_NEAR(phone_chips::phoneChipRowHeight(2), 55.8, 1e-9);
  EXPECT_DOUBLE_EQ(phone_chips::phoneChipRowHeight(2.5), 64);
  EXPECT_DOUBLE_EQ(phone_chips::phoneChipRowHeight(4), 64);
  EXPECT_DOUBLE_EQ(phone_chips::sheetItemExtent(1), 56);
  EXPECT_DOUBLE_EQ(phone_chips::sheetItemExtent(2), 90);
  EXPECT_DOUBLE_EQ(phone_chips::sheetItemExtent(5), 120);
  EXPECT_DOUBLE_EQ(phone_category_panel::phonePanelRowExtent(1), 52);
  EXPECT_DOUBLE_EQ(phone_category_panel::phonePanelRowExtent(2), 85.5);
  EXPECT_DOUBLE_EQ(phone_category_panel::phonePanelRowExtent(5), 104);
  // The bar fits the row height less 26 px with a minimum of 16: a 52 px row gives 26, a 42 px row
  // exactly 16, and a 30 px row would give 4 but is held at 16.
  EXPECT_DOUBLE_EQ(phone_category_panel::selectionBarHeight(52), 26);
  EXPECT_DOUBLE_EQ(phone_category_panel::selectionBarHeight(42), 16);
  EXPECT_DOUBLE_EQ(phone_category_panel::selectionBarHeight(30), 16);
}

// Any offset between the trailing and the leading edge shows the chip whole, and then no scroll is
// returned. For x = 400 and w = 80 that range is 180 to 400, so a view at 0 moves to 180 and a
// view at 500 moves back to 400.
TEST(PhoneChipsRules, ChipRevealScrollsTheLeastThatShowsTheChip) {
  // A 300 px viewport at offset p; a chip spanning [x, x + w]: edges x (leading) and x + w − 300.
  const auto reveal = [](double p, double x, double w) { return phone_chips::chipRevealOffset(p, x, x + w - 300, 0, 1000); };
  EXPECT_FALSE(reveal(0, 100, 80));                  // whole in view
  EXPECT_EQ(reveal(0, 400, 80).value_or(-1), 180);   // beyond the right edge: shown at the right edge
  EXPECT_EQ(reveal(500, 400, 80).value_or(-1), 400); // beyond the left edge: shown at the left edge
  EXPECT_FALSE(reveal(180.4, 400, 80));              // half a pixel of slack
  // The trailing edge would be 1250 + 80 − 300 = 1030, past the end of the range at 1000.
  EXPECT_EQ(reveal(0, 1250, 80).value_or(-1), 1000); // clamped to the scroll range
}

TEST(PhoneChipsRules, PanelRevealCentresOnlyHiddenRows) {
  // Rows of 52 px, viewport 400 px, list of 100 rows.
  const double maxOffset = 100 * 52 + 4 + 8 - 400;
  // Row 3 spans 160 to 212 and is in view, so it is left where it is rather than centred.
  EXPECT_FALSE(phone_category_panel::revealOffset(3, 52, 0, 400, 0, maxOffset));
  const auto far = phone_category_panel::revealOffset(60, 52, 0, 400, 0, maxOffset);
  ASSERT_TRUE(far);
  // Row 60 starts at 3124, and 174 px above it centres it in the viewport, giving 2950.
  EXPECT_DOUBLE_EQ(*far, 60 * 52 + 4 - (400 - 52) / 2.0);
  // Centring the last row would need 4978, beyond the largest offset of 4812; centring row 0 in
  // the next check would need −170. Both are held to the scroll range.
  EXPECT_EQ(phone_category_panel::revealOffset(99, 52, 0, 400, 0, maxOffset).value_or(-1), maxOffset);
  EXPECT_EQ(phone_category_panel::revealOffset(0, 52, 300, 400, 0, maxOffset).value_or(-1), 0);
  // An index of −1, meaning no selected row, asks for no scroll.
  EXPECT_FALSE(phone_category_panel::revealOffset(-1, 52, 0, 400, 0, maxOffset));
}

TEST(PhoneChipsRules, SheetFilterKeepsOrderAndFoldsCase) {
  const phone_chips::PhoneSheetFilter filter({"Sports", "News", QString::fromUtf8("Émissions"), "Kids sports", "Movies"});
  // A blank query returns no value, meaning that no filter applies. That differs from a query
  // without hits, which returns an empty list.
  EXPECT_FALSE(filter.matches(""));
  EXPECT_FALSE(filter.matches("   "));
  // The results are positions in the unfiltered list, in its order, and a hit may lie in the
  // middle of a name ("Kids sports").
  EXPECT_EQ(filter.matches("SPORT").value(), (std::vector<int>{0, 3}));
  // Accents are folded as well as case, so É is found by a plain e.
  EXPECT_EQ(filter.matches("emis").value(), (std::vector<int>{2}));
  EXPECT_TRUE(filter.matches("zzz").value().empty());
}

// A rectangle counts as inside by its centre: the first one overlaps the area, but its centre at y
// = 80 lies above 100. Tops that differ by 2 px still form one line, and within a line the start
// side decides.
TEST(PhoneCategoryPanelRules, FirstFocusInsideTakesTopThenStart) {
  const QRectF area(0, 100, 400, 300);
  const std::vector<QRectF> rects = {{0, 40, 100, 80},     // centre above the area
                                     {210, 150, 100, 80},  // second column of the top line
                                     {10, 152, 100, 80},   // start of the top line (within 4 px)
                                     {10, 240, 100, 80}};
  EXPECT_EQ(phone_category_panel::firstFocusInside(rects, area, false), 2);
  // With the flag set the start is the right-hand side, so the rectangle at x = 210 wins over the
  // one at x = 10.
  EXPECT_EQ(phone_category_panel::firstFocusInside(rects, area, true), 1);
  EXPECT_EQ(phone_category_panel::firstFocusInside({}, area, false), -1);
  EXPECT_EQ(phone_category_panel::firstFocusInside({{0, 0, 10, 10}}, area, false), -1);
}

// The centres mirror each other about the middle, so first and last add up to the height: 146 +
// 654 = 800. Neighbours in a pair are 56 px apart, or 48 on the short rails, and the widest gap is
// the one between the second and third centres.
TEST(PhoneNotchRailRules, CentresKeepTheMiddleFree) {
  const struct {
    double h, inset;
    std::array<double, 4> centres;
  } cases[] = {{400, 0, {36, 92, 308, 364}},
               {300, 0, {24, 72, 228, 276}},
               {800, 20, {146, 202, 598, 654}},
               {360, 24, {48, 96, 264, 312}}};
  for (const auto& c : cases) {
    const auto got = phone_notch_rail::phoneNotchRailCenters(c.h, c.inset);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.centres[i], 1e-9) << c.h << " #" << i;
  }
  EXPECT_EQ(phone_notch_rail::keyOf(PhoneRailTarget::library), "phone.rail.library");
  EXPECT_EQ(phone_notch_rail::targetNamed("series"), PhoneRailTarget::series);
  // An unknown name gives no target instead of falling back to some default section.
  EXPECT_FALSE(phone_notch_rail::targetNamed("radios"));
}

// The value is a by-value parameter, so the coroutine keeps its own copy and callers may pass
// temporaries.
platform::Task<QVariant> phoneRouteResult(QVariant value) { co_return value; }

TEST(PhoneNotchRailRules, FollowingSectionSwitchesEndsWithTheLastPage) {
  // First route → switch → switch → none: the wait ends only with the third route's none.
  const SharedResult<QVariant> third = SharedResult<QVariant>::start(phoneRouteResult(QVariant()));
  // The chain is built from its end, since each switch result has to hold the already started
  // result of the route that replaces it.
  const SharedResult<QVariant> second =
      SharedResult<QVariant>::start(phoneRouteResult(QVariant::fromValue(PhoneSwitchResult{third})));
  auto out = testing::waitOutcome(
      phone_notch_rail::followSectionSwitches(phoneRouteResult(QVariant::fromValue(PhoneSwitchResult{second}))));
  ASSERT_TRUE(out.value) << out.error;
  // The wait did finish with a value, and that value is an invalid QVariant: the last page closed
  // without a result.
  EXPECT_FALSE(out.value->isValid());

  // A result that is no section switch passes through unchanged.
  auto plain = testing::waitOutcome(phone_notch_rail::followSectionSwitches(phoneRouteResult(QVariant(7))));
  ASSERT_TRUE(plain.value);
  EXPECT_EQ(plain.value->toInt(), 7);
}

}  // namespace
}  // namespace ombrix
