// Press feedback: tap, long press and tap-down on a fake clock, OK and Enter as activation,
// the context-menu key as the long press, and the focus ring shown only in keyboard mode.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "ui/engine/view_harness.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {
namespace {

// Member order matters: the spies connect to the tap when they are constructed, so it must come
// before them, and the harness comes first so that it outlives the tap attached to its root scope.
struct TapFixture {
  ui::ViewHarness h;
  PhoneTap tap;
  QSignalSpy tapped{&tap, &PhoneTap::tapped};
  QSignalSpy longPressed{&tap, &PhoneTap::longPressed};
  QSignalSpy tapDown{&tap, &PhoneTap::tapDown};
  TapFixture() {
    // The activation memory is not part of the fixture, so a key press from an earlier test would
    // otherwise carry over into this one.
    kit::tvResetActivationMemoryForTests();
    tap.attachTo(h.focus().rootScope());
  }
};

// The limit itself already counts as a long press: one millisecond less is still a tap. A press
// gives one or the other, and without a long-press action even a two-second hold stays a tap.
TEST(PhoneTapTest, PointerTimingTable) {
  const struct {
    const char* name;
    bool longPressEnabled;
    int holdMs;
    bool cancel;
    int taps, longs;
  } cases[] = {{"quick tap", true, 80, false, 1, 0},
               {"held just under the limit", true, PhoneTap::kLongPressMs - 1, false, 1, 0},
               {"held to the limit", true, PhoneTap::kLongPressMs, false, 0, 1},
               {"held long without a long-press action", false, 2000, false, 1, 0},
               {"cancelled by a scroll", true, 100, true, 0, 0},
               {"cancelled after the long press", true, 900, true, 0, 1}};
  for (const auto& c : cases) {
    TapFixture f;
    f.tap.setLongPressEnabled(c.longPressEnabled);
    f.tap.pointerDown();
    EXPECT_EQ(f.tapDown.count(), 1) << c.name;
    EXPECT_TRUE(f.tap.pressed()) << c.name;
    f.h.advance(c.holdMs);
    if (c.cancel) f.tap.pointerCancel();
    // The release is sent after a cancel too, to prove that it no longer counts as a tap.
    f.tap.pointerUp();
    // Waiting well past the limit would expose a long-press timer that the release or the cancel
    // had left running.
    f.h.advance(2000);
    EXPECT_EQ(f.tapped.count(), c.taps) << c.name;
    EXPECT_EQ(f.longPressed.count(), c.longs) << c.name;
    EXPECT_FALSE(f.tap.pressed()) << c.name;
  }
}

TEST(PhoneTapTest, ActivationKeysRunTheTapOncePerPress) {
  TapFixture f;
  f.tap.setLongPressEnabled(true);
  ASSERT_TRUE(f.tap.requestFocus());
  EXPECT_EQ(f.h.down(ui::keys::Enter), ui::KeyResult::Handled);
  // Auto-repeat is consumed so that it does not reach others, but it adds no second tap.
  EXPECT_EQ(f.h.repeat(ui::keys::Enter), ui::KeyResult::Handled);
  EXPECT_EQ(f.h.up(ui::keys::Enter), ui::KeyResult::Handled);
  EXPECT_EQ(f.tapped.count(), 1);
  f.h.advance(200);
  f.h.tap(ui::keys::Select);
  EXPECT_EQ(f.tapped.count(), 2);
  // The key-up of a press that began elsewhere is not ours.
  EXPECT_EQ(f.h.up(ui::keys::Enter), ui::KeyResult::Ignored);
  f.h.tap(Qt::Key_Menu);
  EXPECT_EQ(f.longPressed.count(), 1);
  // Arrow keys are passed on, which leaves them free for moving the focus.
  EXPECT_EQ(f.h.tap(ui::keys::ArrowDown), ui::KeyResult::Ignored);

  // Without a long-press action the menu key is left to others.
  f.tap.setLongPressEnabled(false);
  EXPECT_EQ(f.h.down(Qt::Key_Menu), ui::KeyResult::Ignored);
}

TEST(PhoneTapTest, RingOnlyInKeyboardMode) {
  TapFixture f;
  QSignalSpy ring(&f.tap, &PhoneTap::focusedChanged);
  // The input mode is one shared instance and keeps what earlier tests set, so the starting mode
  // is set explicitly.
  PhoneInputMode::instance().notePointer();
  ASSERT_TRUE(f.tap.requestFocus());
  EXPECT_TRUE(f.tap.hasFocus());
  EXPECT_FALSE(f.tap.focused()) << "focus by touch alone draws no ring";

  PhoneInputMode::instance().noteKey();
  EXPECT_TRUE(f.tap.focused());
  // Touching the screen removes the ring without moving the focus.
  PhoneInputMode::instance().notePointer();
  EXPECT_FALSE(f.tap.focused());
  EXPECT_TRUE(f.tap.hasFocus());
  // One change for the ring appearing and one for it going; taking the focus in pointer mode
  // signalled nothing.
  EXPECT_EQ(ring.count(), 2);

  PhoneInputMode::instance().noteKey();
  EXPECT_TRUE(f.tap.focused());
  // Declared after the fixture, this node is destroyed before the harness that owns its parent
  // scope.
  ui::FocusNode other;
  other.setParent(&f.h.focus().rootScope());
  other.requestFocus();
  EXPECT_FALSE(f.tap.focused());
  EXPECT_FALSE(f.tap.hasFocus());
}

TEST(PhoneTapTest, AutofocusAsksOnceWhenShown) {
  ui::ViewHarness h;
  PhoneFocusGroup group;
  group.attachTo(h.focus().rootScope());
  PhoneTap first, second;
  first.setAutofocus(true);
  // Joining the attached group is the moment when the tap asks for focus; the autofocus flag was
  // set before there was anywhere to ask.
  first.setGroup(&group);
  EXPECT_TRUE(first.hasFocus());
  second.setGroup(&group);
  second.requestFocus();
  first.setAutofocus(false);
  first.setAutofocus(true);  // asked once only
  EXPECT_TRUE(second.hasFocus());
  EXPECT_EQ(group.taps().size(), 2u);
  EXPECT_TRUE(group.contains(&first.node()));
  EXPECT_EQ(PhoneTap::of(&second.node()), &second);
}

}  // namespace
}  // namespace ombrix
