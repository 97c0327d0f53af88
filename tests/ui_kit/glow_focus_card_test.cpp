// The glow focus card's look for each state, its pulse, the press effect on the fake clock
// and the ensure-visible rule.
#include "kit_test_support.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/glow_focus_card.h"

#include <QSignalSpy>

namespace ombrix::kit {
namespace {

// The look is computed from the state alone, so no focus tree or clock is needed. Focus outranks
// selection for border and width, and a press replaces the focus scale, 1.04 becoming 1.015. A
// low-tier device loses only the growth in size, while a calm interface loses the overlay, the
// pulse and the selected card's shadow.
TEST(GlowFocusCard, LookForEachState) {
  struct Case {
    const char* name;
    GlowCardState state;
    double scale;
    double borderWidth;
    GlowBorder border;
    bool shadow;
    double shadowOpacity;
    bool shadowPulse;
    bool overlay;
  };
  const Case cases[] = {
      {"resting", {}, 1, 1, GlowBorder::hairline, false, 0, false, false},
      {"focused", {.focused = true}, 1.04, 2, GlowBorder::glow, true, 0.55, false, true},
      {"focused, own scale", {.focused = true, .focusedScale = 1.02}, 1.02, 2, GlowBorder::glow, true, 0.55, false, true},
      {"focused on a low-tier device", {.focused = true, .lowTier = true}, 1, 2, GlowBorder::glow, true, 0.55, false, true},
      {"focused on a calm interface", {.focused = true, .calmUi = true}, 1.04, 2, GlowBorder::glow, true, 0.55, false, false},
      {"selected", {.selected = true}, 1, 1.5, GlowBorder::pulse, true, 0.35, true, false},
      {"selected and focused", {.focused = true, .selected = true}, 1.04, 2, GlowBorder::glow, true, 0.65, false, true},
      {"selected on a calm interface", {.selected = true, .calmUi = true}, 1, 1.5, GlowBorder::hairline, false, 0, false, false},
      {"pressed while focused", {.focused = true, .pressed = true}, 1.015, 2, GlowBorder::glow, true, 0.55, false, true},
      {"pressed while not focused", {.pressed = true}, 0.985, 1, GlowBorder::hairline, false, 0, false, false},
  };
  // The name is added to every check because a failed EXPECT does not stop the loop, and the
  // values alone would not tell which row failed.
  for (const Case& c : cases) {
    const GlowCardLook look = glowCardLook(c.state);
    EXPECT_DOUBLE_EQ(look.scale, c.scale) << c.name;
    EXPECT_DOUBLE_EQ(look.borderWidth, c.borderWidth) << c.name;
    EXPECT_EQ(look.border, c.border) << c.name;
    EXPECT_EQ(look.shadow, c.shadow) << c.name;
    EXPECT_DOUBLE_EQ(look.shadowOpacity, c.shadowOpacity) << c.name;
    EXPECT_EQ(look.shadowPulse, c.shadowPulse) << c.name;
    EXPECT_EQ(look.overlay, c.overlay) << c.name;
    // Timing follows the tier only, whatever the other flags say: 80 ms on a linear curve for low
    // tier, 180 ms on a non-linear one otherwise.
    EXPECT_EQ(look.animationMs, c.state.lowTier ? 80 : 180) << c.name;
    EXPECT_EQ(look.linearCurve, c.state.lowTier) << c.name;
  }
  const GlowCardLook focusedSelected = glowCardLook({.focused = true, .selected = true});
  EXPECT_EQ(focusedSelected.shadowBlur, 24);
  EXPECT_EQ(focusedSelected.shadowSpread, 2);
}

// Focus and selection each keep the pulse running on their own, so it goes back to the start only
// when both are gone.
TEST(GlowFocusCard, PulseRunsWhileSelectedOrFocusedAndRestsOnACalmInterface) {
  testing::KitScope scope;
  ui::ViewHarness h;
  // Gives the focus somewhere to go, so the card can lose it while staying selected.
  ui::FocusNode elsewhere(QStringLiteral("elsewhere"));
  elsewhere.setParent(&h.focus().rootScope());
  GlowFocusCardModel card;
  card.focus()->attachTo(h.focus().rootScope());
  EXPECT_EQ(card.pulseMode(), GlowPulse::atStart);

  card.focus()->requestFocus();
  EXPECT_EQ(card.pulseMode(), GlowPulse::running);
  card.setSelected(true);
  elsewhere.requestFocus();
  EXPECT_EQ(card.pulseMode(), GlowPulse::running);  // a selected card keeps pulsing
  card.setSelected(false);
  EXPECT_EQ(card.pulseMode(), GlowPulse::atStart);

  // From here the card follows the calm rows of the look table: selected without focus, it has a
  // hairline border that is still 1.5 wide, and its pulse rests at the end.
  scope.device(false, true);
  card.setSelected(true);
  EXPECT_EQ(card.pulseMode(), GlowPulse::atEnd);
  EXPECT_EQ(card.borderName(), "hairline");
  EXPECT_DOUBLE_EQ(card.borderWidth(), 1.5);
  card.focus()->requestFocus();
  EXPECT_EQ(card.borderName(), "glow");
  EXPECT_DOUBLE_EQ(card.borderWidth(), 2);
  // The card is still selected here, yet the opacity is 0.55 and not the 0.65 of a selected and
  // focused card: a calm interface drops the extra strength.
  EXPECT_DOUBLE_EQ(card.shadowOpacity(), 0.55);
}

// Time moves only through advance(), so the limit can be checked to the millisecond: still pressed
// at 89, released at 90.
TEST(GlowFocusCard, PressEffectLasts90MsAndTouchPressesUntilRelease) {
  testing::KitScope scope;
  ui::ViewHarness h;
  GlowFocusCardModel card;
  QSignalSpy activated(&card, &GlowFocusCardModel::activated);
  card.focus()->attachTo(h.focus().rootScope(), true);
  h.down(ui::keys::Enter);
  EXPECT_EQ(activated.count(), 1);  // at once, not after the effect
  EXPECT_TRUE(card.pressed());
  EXPECT_DOUBLE_EQ(card.scale(), 1.015);
  h.advance(89);
  EXPECT_TRUE(card.pressed());
  h.advance(1);
  EXPECT_FALSE(card.pressed());
  EXPECT_DOUBLE_EQ(card.scale(), 1.04);

  // A touch has no time limit: 500 ms is far beyond the 90 ms of a key press, and only pointerUp()
  // ends it. Down, up and tap() together add one activation, from 1 to 2.
  card.pointerDown();
  h.advance(500);
  EXPECT_TRUE(card.pressed());
  card.pointerUp();
  EXPECT_FALSE(card.pressed());
  card.tap();
  EXPECT_EQ(activated.count(), 2);
}

// The request is off until setEnsureVisible(true), so the focus taken on attaching asks for
// nothing. The card then gives up the focus first, because the signal comes with gaining it.
TEST(GlowFocusCard, AskedToBeScrolledIntoViewWhenItTakesFocus) {
  testing::KitScope scope;
  ui::ViewHarness h;
  GlowFocusCardModel card;
  QSignalSpy wants(&card, &GlowFocusCardModel::ensureVisibleRequested);
  card.focus()->attachTo(h.focus().rootScope(), true);
  EXPECT_EQ(wants.count(), 0);
  card.focus()->node().unfocus();
  card.setEnsureVisible(true);
  card.focus()->requestFocus();
  EXPECT_EQ(wants.count(), 1);

  // A 100 px card below the view of a 600 px list ends 75 px below the list's top.
  EXPECT_DOUBLE_EQ(ensureVisibleOffset(900, 100, 600, 5000), 900 - 75);
  // Also when already visible, within the scroll limits.
  EXPECT_DOUBLE_EQ(ensureVisibleOffset(100, 100, 600, 5000), 25);
  // The result is held between 0 and the last argument: 20 - 75 = -55 becomes 0, and 4990 - 75 =
  // 4915 becomes 4500.
  EXPECT_DOUBLE_EQ(ensureVisibleOffset(20, 100, 600, 5000), 0);
  EXPECT_DOUBLE_EQ(ensureVisibleOffset(4990, 100, 600, 4500), 4500);
}

}  // namespace
}  // namespace ombrix::kit
