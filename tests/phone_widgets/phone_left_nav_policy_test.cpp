// The panel layout's D-pad policy over a fixed page: a notch rail, the category panel (back,
// all-categories button, rows) and the pane (a two-column grid), left to right and mirrored,
// with the rail on the leading or trailing edge.
#include <gtest/gtest.h>

#include <map>

#include "ui/engine/view_harness.h"
#include "widgets/phone_browser/phone_left_nav_policy.h"

namespace ombrix {
namespace {

using Dir = PhoneTraversalDirection;

// Nodes and rectangles are plain data here, so a move can be worked out on paper. The two
// containers are filled together: a node listed in order without a rectangle would have no
// position to move from or to.
class FixedSpace final : public PhoneTraversalSpace {
public:
  std::vector<ui::FocusNode*> order;
  std::map<const ui::FocusNode*, QRectF> rects;
  std::vector<ui::FocusNode*> focusables() const override { return order; }
  // A node that was never added, such as the three group nodes, gives nullopt instead of an empty
  // rectangle at the origin.
  std::optional<QRectF> rectOf(const ui::FocusNode* n) const override {
    const auto it = rects.find(n);
    return it == rects.end() ? std::nullopt : std::optional<QRectF>(it->second);
  }
};

// An 800 × 420 page. The x positions are mirrored for right-to-left; the rail sits at the
// start edge (leading) or the end edge (trailing).
class PhoneNavPage {
public:
  PhoneNavPage(bool rtl, bool railLeading) : _rtl(rtl) {
    panel.setParent(&h.focus().rootScope());
    pane.setParent(&h.focus().rootScope());
    rail.setParent(&h.focus().rootScope());
    // The groups exist only for the ancestor tests below. If they could take focus, a move might
    // end on a group instead of on a button, row or item.
    for (auto* g : {&panel, &pane, &rail}) g->setCanRequestFocus(false);
    const double railX = railLeading ? 0 : 752;
    const double panelX = railLeading ? 48 : 0;
    const double paneX = panelX + 220;
    // Vertical centres of the 48-high rail buttons: a centre of 36 gives a top of 12 and a bottom
    // of 60.
    const double centres[4] = {36, 92, 308, 364};
    for (int i = 0; i < 4; ++i) add(railBtn[i], rail, {railX, centres[i] - 24, 48, 48});
    add(back, panel, {panelX, 0, 48, 56});
    add(sheet, panel, {panelX + 172, 0, 48, 56});
    for (int i = 0; i < 6; ++i) add(row[i], panel, {panelX, 60 + 52.0 * i, 220, 52});
    for (int i = 0; i < 6; ++i) add(item[i], pane, {paneX + 12 + (i % 2) * 240, 10 + 100.0 * (i / 2), 232, 90});

    PhoneLeftNavInputs in;
    in.focusFirstInList = [this] { return item[0].requestFocus(); };
    in.focusRail = [this] { return railBtn[1].requestFocus(); };  // the page shows movies
    in.focusSelectedRow = [this] { return row[2].requestFocus(); };
    in.focusSheet = [this] { return sheet.requestFocus(); };
    in.isInPane = [this](const ui::FocusNode* n) { return pane.isAncestorOf(n); };
    in.isInPanel = [this](const ui::FocusNode* n) { return panel.isAncestorOf(n); };
    in.isInRail = [this](const ui::FocusNode* n) { return rail.isAncestorOf(n); };
    in.isRtl = [rtl] { return rtl; };
    const Dir start = rtl ? Dir::right : Dir::left;
    const Dir end = rtl ? Dir::left : Dir::right;
    // The three locals are copied because the policy calls this after the constructor has
    // returned. A leading rail lies to the right when mirrored.
    in.railDirection = [=] { return std::optional<Dir>(railLeading ? start : end); };
    in.isSelectedRowNode = [this](const ui::FocusNode* n) { return n == &row[2]; };
    in.isBackNode = [this](const ui::FocusNode* n) { return n == &back; };
    policy = std::make_unique<PhoneLeftNavPolicy>(space, std::move(in));
  }

  // Moves by a screen-independent direction: "forward" is right in LTR and left in RTL.
  ui::FocusNode* move(ui::FocusNode& from, Dir d) {
    // Focus is placed on the start node first, so getting that same node back means the policy
    // left focus alone.
    from.requestFocus();
    policy->inDirection(&from, d);
    return h.focus().primaryFocus();
  }
  Dir fwd() const { return _rtl ? Dir::left : Dir::right; }
  Dir bwd() const { return _rtl ? Dir::right : Dir::left; }

  ui::ViewHarness h;
  ui::FocusNode panel{"phone.panel"}, pane{"phone.pane"}, rail{"phone.rail"};
  ui::FocusNode railBtn[4], back, sheet, row[6], item[6];
  FixedSpace space;
  // Declared after the harness, the nodes and the space, so it is destroyed before them. Its
  // callbacks capture this page, which therefore must not be moved.
  std::unique_ptr<PhoneLeftNavPolicy> policy;

private:
  void add(ui::FocusNode& node, ui::FocusNode& group, QRectF r) {
    node.setParent(&group);
    // Reflects about the page width and keeps the size: a rail button spanning 0 to 48 ends up at
    // 752 to 800.
    if (_rtl) r.moveLeft(800 - r.right());
    space.order.push_back(&node);
    space.rects[&node] = r;
  }
  bool _rtl;
};

TEST(PhoneLeftNavPolicyTest, LeadingRailBothDirections) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    PhoneNavPage p(rtl, true);
    // Row 4 spans 268 to 320, level with item 4, so landing on item 0 shows that position does not
    // decide this move.
    EXPECT_EQ(p.move(p.row[4], p.fwd()), &p.item[0]) << "forward from a row: first visible item";
    EXPECT_EQ(p.move(p.item[4], p.bwd()), &p.row[2]) << "back from the pane: the selected row";
    EXPECT_EQ(p.move(p.item[3], p.bwd()), &p.item[2]) << "inside the pane: the standard move";
    // Back and the sheet button are both 86 away from the row's horizontal centre, so distance
    // alone could not choose between them.
    EXPECT_EQ(p.move(p.row[0], Dir::up), &p.sheet) << "up from the first row: all categories";
    EXPECT_EQ(p.move(p.back, Dir::up), &p.back) << "up from the header stays";
    // Rail button 3 has its centre at 364, below this row's centre of 346, so a purely geometric
    // search could slip into the rail.
    EXPECT_EQ(p.move(p.row[5], Dir::down), &p.row[5]) << "down never leaves the panel";
    EXPECT_EQ(p.move(p.item[5], Dir::down), &p.item[5]);
    EXPECT_EQ(p.move(p.row[3], p.bwd()), &p.railBtn[1]) << "toward the rail: the current section";
    EXPECT_EQ(p.move(p.railBtn[3], p.fwd()), &p.row[2]) << "out of a leading rail: the selected row";
    EXPECT_EQ(p.move(p.railBtn[1], p.bwd()), &p.railBtn[1]) << "nothing beyond the rail";
    EXPECT_EQ(p.move(p.railBtn[1], Dir::down), &p.railBtn[2]);
    EXPECT_EQ(p.move(p.railBtn[3], Dir::down), &p.railBtn[3]);
    EXPECT_EQ(p.move(p.railBtn[0], Dir::up), &p.railBtn[0]);
    EXPECT_EQ(p.move(p.back, p.fwd()), &p.sheet) << "forward from Back is the standard move";
  }
}

TEST(PhoneLeftNavPolicyTest, TrailingRailIsEnteredOnlyOnTheCurrentSection) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    PhoneNavPage p(rtl, false);
    // Button 2 is nearer (centre 308 against the item's 255), yet the move must land on the button
    // that focusRail names.
    EXPECT_EQ(p.move(p.item[5], p.fwd()), &p.railBtn[1]) << "forward out of the pane: the current section";
    EXPECT_EQ(p.move(p.railBtn[2], p.bwd()), &p.item[0]) << "back out of a trailing rail: first visible item";
    EXPECT_EQ(p.move(p.railBtn[2], p.fwd()), &p.railBtn[2]);
    // Rail button 0 has its centre at 36, above this item's 55, which makes it a tempting target
    // for Up.
    EXPECT_EQ(p.move(p.item[1], Dir::up), &p.item[1]) << "no vertical move enters the rail";
    EXPECT_EQ(p.move(p.row[1], p.bwd()), &p.row[1]) << "back from the panel finds nothing";
  }
}

TEST(PhoneLeftNavPolicyTest, OppositeMoveReturnsTheSameWayAndFactsClear) {
  PhoneNavPage p(false, true);
  EXPECT_EQ(p.move(p.item[0], Dir::down), &p.item[2]);
  EXPECT_EQ(p.move(p.item[2], Dir::down), &p.item[4]);
  EXPECT_EQ(p.move(p.item[4], Dir::right), &p.item[5]);
  EXPECT_EQ(p.move(p.item[5], Dir::left), &p.item[4]);
  EXPECT_EQ(p.move(p.item[4], Dir::up), &p.item[2]);
  // A vetoed move leaves nothing behind: the next ordinary move works.
  EXPECT_EQ(p.move(p.row[5], Dir::down), &p.row[5]);
  EXPECT_EQ(p.move(p.row[4], Dir::up), &p.row[3]);

  // Tab order: the rail's nodes come right after the first other node.
  std::vector<ui::FocusNode*> all = p.space.order;
  // The page adds its rail buttons first, so the policy has to move them behind Back to give the
  // order checked below.
  const auto sorted = p.policy->sortDescendants(all, nullptr);
  ASSERT_EQ(sorted.size(), all.size());
  EXPECT_EQ(sorted[0], &p.back);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(sorted[1 + i], &p.railBtn[i]);
}

}  // namespace
}  // namespace ombrix
