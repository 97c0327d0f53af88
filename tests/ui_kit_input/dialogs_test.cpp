// The dialog route's guard, the confirm dialog's arming, focus and colours, and the snack.
#include "input_test_support.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tovra_confirm_dialog.h"

namespace ombrix::kit::testing {
namespace {

namespace keys = ui::keys;
using ui::KeyResult;

// The destructive flag is left at its default, which is on: the colour test below relies on that
// and turns it off itself.
ConfirmOptions sampleConfirm() {
  ConfirmOptions o;
  o.title = QStringLiteral("Clear history?");
  o.body = QStringLiteral("Your watch history will be removed.");
  o.confirmLabel = QStringLiteral("Clear");
  o.cancelLabel = QStringLiteral("Cancel");
  o.icon = QStringLiteral("delete_outline");
  o.tone = TovraTone::info;
  return o;
}

class ConfirmTest : public ::testing::Test {
protected:
  // The task runs up to its first wait inside this call, so the dialog pointer is filled and can
  // be used as soon as open returns, while the answer is still pending.
  QCoro::Task<bool> open(ConfirmOptions o = sampleConfirm()) { return TovraConfirmDialog::show(t.host(), o, &dialog); }
  InputHarness t;
  TovraConfirmDialog* dialog = nullptr;
};

// Two guards are checked together. The OK held since before the dialog opened must not act by its
// repeat or key-up, and a fresh tap at 200 ms is too early. The second 200 ms make 400, where the
// dialog is armed and the same tap on Cancel answers false.
TEST_F(ConfirmTest, TheOpeningOkAndPressesInTheFirst400MsDoNothing) {
  t.h.down(keys::Enter);
  auto shown = open();
  ASSERT_EQ(t.top(), "tovra-confirm");
  EXPECT_EQ(dialog->focusId(), "cancel");
  t.h.repeat(keys::Enter);
  t.h.advance(200);
  t.h.up(keys::Enter);
  t.h.tap(keys::Enter);  // on Cancel, before arming
  EXPECT_EQ(t.top(), "tovra-confirm");
  t.h.advance(200);
  EXPECT_TRUE(dialog->armed());
  t.h.tap(keys::Enter);
  ASSERT_TRUE(settleTask(shown));
  EXPECT_FALSE(taskResult(shown));
  EXPECT_EQ(t.top(), "home");
}

TEST_F(ConfirmTest, ConfirmAnswersTrueAndHoldingOkActsOnce) {
  auto shown = open();
  t.h.advance(400);
  // No scroll extent has been set, so Down has nothing to move; it is still Handled and focus
  // stays on Cancel.
  EXPECT_EQ(t.h.tap(keys::ArrowDown), KeyResult::Handled);
  EXPECT_EQ(dialog->focusId(), "cancel");
  t.h.tap(keys::ArrowRight);
  EXPECT_EQ(dialog->focusId(), "confirm");
  t.h.tap(keys::ArrowLeft);
  EXPECT_EQ(dialog->focusId(), "cancel");
  t.h.tap(keys::ArrowRight);
  // Only the key-down is sent: the answer does not wait for the key-up.
  t.h.down(keys::Select);
  ASSERT_TRUE(settleTask(shown));
  EXPECT_TRUE(taskResult(shown));
}

// The clock is not advanced, so Back is not held up by the arming that delays OK. Because the
// dialog closes on the key-down, the key-up arrives after it has gone; swallowBackKeyUp takes up
// that key-up alone, leaving a new Back key-down and the key-up of Enter to others.
TEST_F(ConfirmTest, BackClosesAtOnceWithFalseEvenBeforeArming) {
  auto shown = open();
  EXPECT_EQ(t.h.down(keys::GoBack), KeyResult::Handled);
  ASSERT_TRUE(settleTask(shown));
  EXPECT_FALSE(taskResult(shown));
  EXPECT_EQ(swallowBackKeyUp(ui::makeKeyEvent(ui::KeyKind::Up, keys::Escape)), KeyResult::Handled);
  EXPECT_EQ(swallowBackKeyUp(ui::makeKeyEvent(ui::KeyKind::Down, keys::Escape)), KeyResult::Ignored);
  EXPECT_EQ(swallowBackKeyUp(ui::makeKeyEvent(ui::KeyKind::Up, keys::Enter)), KeyResult::Ignored);
}

// This pop does not go through the dialog's keys and has its own limit: it is still refused at
// exactly 400 ms, when OK is already armed, and allowed at 401. A pop that goes through answers
// false, like Cancel.
TEST_F(ConfirmTest, TheRouteRefusesTheSystemsPopForItsFirst400Ms) {
  auto shown = open();
  t.h.advance(400);
  EXPECT_FALSE(t.h.navigator().maybePop());
  EXPECT_EQ(t.top(), "tovra-confirm");
  t.h.advance(1);
  EXPECT_TRUE(t.h.navigator().maybePop());
  ASSERT_TRUE(settleTask(shown));
  EXPECT_FALSE(taskResult(shown));
}

// Text taller than the dialog scrolls on Up and Down; focus never leaves the buttons, and
// text that fits does not move.
TEST_F(ConfirmTest, UpAndDownScrollTextTallerThanTheDialogAndKeepFocusOnTheButtons) {
  auto shown = open();
  dialog->setScrollExtent(300, 300);  // fits
  EXPECT_FALSE(dialog->scrollable());
  EXPECT_EQ(t.h.tap(keys::ArrowDown), KeyResult::Handled);
  EXPECT_EQ(dialog->scrollY(), 0);

  dialog->setScrollExtent(400, 300);  // 100 px hidden
  ASSERT_TRUE(dialog->scrollable());
  struct Step {
    ui::LogicalKey key;
    ui::KeyKind kind;
    double expected;
  };
  // The offset can reach 400 - 300 = 100. The held steps expect two scroll steps to cover that
  // whole way, and single ones not to overshoot it, so the table holds only while kScrollStep is
  // between 50 and 100. Key-ups are Handled but move nothing.
  const Step steps[] = {{keys::ArrowDown, ui::KeyKind::Down, TovraConfirmDialog::kScrollStep},
                        {keys::ArrowDown, ui::KeyKind::Up, TovraConfirmDialog::kScrollStep},
                        {keys::ArrowDown, ui::KeyKind::Repeat, 100},  // held: stops at the end
                        {keys::ArrowDown, ui::KeyKind::Down, 100},
                        {keys::ArrowUp, ui::KeyKind::Down, 100 - TovraConfirmDialog::kScrollStep},
                        {keys::ArrowUp, ui::KeyKind::Repeat, 0},
                        {keys::ArrowUp, ui::KeyKind::Down, 0}};
  for (const Step& step : steps) {
    EXPECT_EQ(t.h.send(ui::makeKeyEvent(step.kind, step.key)), KeyResult::Handled);
    EXPECT_EQ(dialog->scrollY(), step.expected);
    EXPECT_EQ(dialog->focusId(), "cancel");
  }
  // With a height of 350 the furthest offset is 50, so 90 is pulled back as soon as the extent
  // changes, without waiting for a key.
  dialog->scrollTo(90);
  dialog->setScrollExtent(350, 300);  // the text got shorter: the offset follows
  EXPECT_EQ(dialog->scrollY(), 50);
  dialog->scrollTo(-20);  // a pointer drag past the start
  EXPECT_EQ(dialog->scrollY(), 0);
  t.h.down(keys::Escape);
  ASSERT_TRUE(settleTask(shown));
  EXPECT_FALSE(taskResult(shown));
}

TEST(ConfirmColour, DestructiveIsRedWhateverTheToneElseTheTonesColour) {
  KitScope scope;
  const QColor accent = QColor::fromRgba(0xFF112233);
  ConfirmOptions o = sampleConfirm();
  // Destructive is on by default and wins over the info tone. Once it is off, info gives its fixed
  // colour and brand gives the accent passed in.
  EXPECT_EQ(TovraConfirmDialog(o).confirmColour(accent).rgba(), kConfirmDanger);
  o.destructive = false;
  EXPECT_EQ(TovraConfirmDialog(o).confirmColour(accent).rgba(), tovraToneColour(TovraTone::info, accent.rgba()));
  o.tone = TovraTone::brand;
  EXPECT_EQ(TovraConfirmDialog(o).confirmColour(accent).rgba(), 0xFF112233u);
}

TEST(Snack, ANewMessageReplacesTheCurrentAndStaysForItsFullDuration) {
  KitScope scope;
  platform::FakeClock clock;
  auto& snack = SnackMessenger::instance();
  // Without a colour of its own, the message takes the theme's current accent.
  showTovraSnack(QStringLiteral("Saved"));
  EXPECT_TRUE(snack.visible());
  EXPECT_EQ(snack.accent(), ThemeController::instance().accent());
  clock.advance(2'000);
  showTovraSnack(QStringLiteral("Removed"), QColor(Qt::red), 3'000, QStringLiteral("delete"));
  EXPECT_EQ(snack.message(), "Removed");
  EXPECT_EQ(snack.icon(), "delete");
  // The second message came at 2000 ms and lasts 3000, so it must show until 5000 on the clock. A
  // timer left over from the first message could hide it sooner.
  clock.advance(2'999);
  EXPECT_TRUE(snack.visible());
  clock.advance(1);
  EXPECT_FALSE(snack.visible());
}

}  // namespace
}  // namespace ombrix::kit::testing
