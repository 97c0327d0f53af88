// The PIN pad against the real parental service: the opening press, digits from every
// source, wrong PINs and the lockout countdown, create mode, cancel, and the wait for the
// closing key's release.
#include "input_test_support.h"
#include "main/pin_pad_prompter.h"
#include "services/storage/parental_guard.h"
#include "ui/kit/pin_pad_dialog.h"

#include <QSignalSpy>

namespace ombrix::kit::testing {
namespace {

namespace keys = ui::keys;
using ui::KeyKind;
using ui::KeyResult;

// gtest builds a new fixture for each test, so every case starts from its own preferences file, a
// lone "home" route and the PIN 1234.
class PinPadTest : public ::testing::Test {
protected:
  // A fatal failure inside setPin() makes gtest skip the test body, so no case runs against a
  // service without its PIN.
  void SetUp() override { t.setPin(QStringLiteral("1234")); }

  // Tests read pad straight after this call without pumping events, so show() has to fill the
  // pointer before it first suspends. Keep the returned task in a local: it carries the answer, a
  // bool in verify mode and the PIN as a string in create mode.
  QCoro::Task<QVariant> open(PinPadMode mode = PinPadMode::verify) {
    return PinPadModel::show(t.host(), *t.service, mode, QStringLiteral("Adult content is locked"),
                             AppLocalizations::forLanguageCode("en"), &pad);
  }
  void type(const QString& digits) {
    // The key code is derived from the digit, so '3' gives Qt::Key_0 + 3 = Qt::Key_3. Pass digits
    // only; another character would give an unrelated key.
    for (QChar c : digits) t.h.tap(Qt::Key_0 + (c.unicode() - '0'), QString(c));
  }
  // One wrong PIN straight through the service.
  void failOnce() {
    // This bypasses any open pad, so the service counts a failure while the pad's dots and error
    // stay out of it. The PIN must differ from the 1234 of SetUp.
    QCoro::Task<PinResult> tried = t.service->tryPin(QStringLiteral("0000"));
    ASSERT_TRUE(settleTask(tried));
  }

  InputHarness t;
  PinPadModel* pad = nullptr;
};

TEST_F(PinPadTest, NoPinSetAnswersTrueWithoutShowingAnything) {
  // SetUp has already given t a PIN, so this case needs a second harness on which setPin() was not
  // called.
  InputHarness fresh;
  QCoro::Task<bool> asked = PinPadModel::verify(fresh.host(), *fresh.service, AppLocalizations::forLanguageCode("en"),
                                                {}, QString());
  // No events are run before this check: the answer has to be there when verify() returns.
  ASSERT_TRUE(asked.isReady());
  EXPECT_TRUE(taskResult(asked));
  EXPECT_EQ(fresh.top(), "home");
}

TEST_F(PinPadTest, TheOpeningPressNeverActsAndANewPressActsOnceOnItsKeyDown) {
  // The key goes down before the pad exists, so the pad gets a repeat and a release without the
  // press. It must swallow both, or the OK that opened it would enter the focused 5.
  t.h.down(keys::Enter);  // the OK that opens the pad, still held
  auto shown = open();
  ASSERT_EQ(t.top(), "pin-pad");
  EXPECT_EQ(pad->focusId(), "5");
  EXPECT_EQ(t.h.repeat(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(t.h.up(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(pad->entered(), 0);

  // This press belongs to the pad: the digit counts on key down, and the four repeats and the
  // release add nothing to it.
  t.h.down(keys::Enter);
  EXPECT_EQ(pad->entered(), 1);
  for (int i = 0; i < 4; ++i) t.h.repeat(keys::Enter);
  t.h.up(keys::Enter);
  EXPECT_EQ(pad->entered(), 1);
}

TEST_F(PinPadTest, AnUnseenOkKeyUpCountsOnlyFrom350MsAfterOpening) {
  auto shown = open();
  t.h.up(keys::Select);
  EXPECT_EQ(pad->entered(), 0);
  // The releases come at 0, 349 and 350 ms after opening, none with a press before it. The limit
  // is inclusive, so the one at 349 + 1 = 350 ms enters a digit.
  t.h.advance(349);
  t.h.up(keys::Select);
  EXPECT_EQ(pad->entered(), 0);
  t.h.advance(1);
  t.h.up(keys::Select);
  EXPECT_EQ(pad->entered(), 1);
}

TEST_F(PinPadTest, ArrowsWalkTheKeypadAndStopAtItsEdges) {
  auto shown = open();
  struct Case {
    ui::LogicalKey key;
    const char* focus;
  };
  // The rows form one walk, each starting where the last one ended, with 5 as the start. A
  // repeated name marks an edge: the focus stays put, and the key still counts as handled.
  const Case cases[] = {{keys::ArrowUp, "2"},    {keys::ArrowUp, "2"},      {keys::ArrowLeft, "1"},
                        {keys::ArrowLeft, "1"},  {keys::ArrowDown, "4"},    {keys::ArrowDown, "7"},
                        {keys::ArrowDown, "back"}, {keys::ArrowDown, "back"}, {keys::ArrowRight, "0"},
                        {keys::ArrowRight, "cancel"}, {keys::ArrowRight, "cancel"}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.h.tap(c.key), KeyResult::Handled);
    EXPECT_EQ(pad->focusId(), c.focus) << c.focus;
  }
}

TEST_F(PinPadTest, DigitsFromTheRowOrTheNumpadSubmitOnTheFourthAndTheRightPinOpens) {
  auto shown = open();
  t.h.tap(Qt::Key_1, "1");
  t.h.send(ui::makeKeyEvent(KeyKind::Down, Qt::Key_2, 0x7005a, "2", Qt::KeypadModifier));  // numpad 2
  t.h.send(ui::makeKeyEvent(KeyKind::Up, Qt::Key_2, 0x7005a, {}, Qt::KeypadModifier));
  t.h.tap(Qt::Key_3, "3");
  t.h.tap(Qt::Key_4, "4");
  // The fourth digit starts the check without an OK. While it runs, further digits are dropped, so
  // the 5 below leaves the count at 4 and cannot spill into a next attempt.
  EXPECT_TRUE(pad->busy());
  t.h.tap(Qt::Key_5, "5");  // while the check runs
  EXPECT_EQ(pad->entered(), 4);
  // The comma expression runs only if the first wait fails: pump() then ends some frames as well,
  // for a close that needs them, and the second settleTask() gives the result.
  ASSERT_TRUE(settleTask(shown) || (t.pump(), settleTask(shown)));
  EXPECT_TRUE(taskResult(shown).toBool());
  EXPECT_EQ(t.top(), "home");
}

TEST_F(PinPadTest, AWrongPinEmptiesTheDotsShowsTheErrorAndShakes) {
  auto shown = open();
  // The spy needs a live pad, so it comes after open(), and it must be in place before the wrong
  // PIN is typed.
  QSignalSpy shakes(pad, &PinPadModel::shakeRequested);
  type("9999");
  t.pump();
  EXPECT_EQ(pad->entered(), 0);
  EXPECT_EQ(pad->errorName(), "wrong");
  EXPECT_EQ(pad->message(), "Wrong PIN");
  EXPECT_EQ(shakes.count(), 1);
  EXPECT_FALSE(pad->busy());
  // The first digit of the next attempt clears the error and its message.
  type("1");
  EXPECT_EQ(pad->errorName(), "none");
  EXPECT_EQ(pad->message(), "");
}

TEST_F(PinPadTest, ACalmInterfaceDoesNotShake) {
  t.scope.device(true, true);
  auto shown = open();
  type("9999");
  t.pump();
  // The error still appears; just the shake is left out.
  EXPECT_EQ(pad->errorName(), "wrong");
  EXPECT_EQ(pad->shakeCount(), 0);
}

TEST_F(PinPadTest, TheWrongPinThatStartsALockoutCountsDownWithOnlyCancelEnabled) {
  // One failure fewer than the limit goes through the service, so the 9999 typed on the pad is the
  // one that starts the lockout.
  for (int i = 0; i < ParentalService::kFailuresBeforeLockout - 1; ++i) failOnce();
  auto shown = open();
  type("9999");
  // The clock moves by 0 ms here, so the full 30 s are still left when the countdown is read.
  t.h.advance(0);
  QCoreApplication::processEvents();
  t.h.endFrame();
  QCoreApplication::processEvents();
  ASSERT_EQ(pad->lockoutSeconds(), 30);
  EXPECT_EQ(pad->message(), "Try again in 30 s");
  EXPECT_EQ(pad->errorName(), "none");  // drawn in the calm colour, not red
  EXPECT_FALSE(pad->key("5")->enabled());
  EXPECT_FALSE(pad->key("back")->enabled());
  EXPECT_TRUE(pad->key("cancel")->enabled());
  type("1");
  EXPECT_EQ(pad->entered(), 0);

  t.h.advance(1000);
  EXPECT_EQ(pad->lockoutSeconds(), 29);
  // 1,000 + 29,000 ms make up the whole 30 s, after which the digits work again.
  t.h.advance(29'000);  // the countdown ends and the service is asked again
  EXPECT_EQ(pad->lockoutSeconds(), 0);
  EXPECT_TRUE(pad->key("5")->enabled());
  type("1234");
  t.pump();
  ASSERT_TRUE(settleTask(shown));
  EXPECT_TRUE(taskResult(shown).toBool());
}

TEST_F(PinPadTest, OpeningDuringALockoutShowsTheCountdownAtOnce) {
  for (int i = 0; i < ParentalService::kFailuresBeforeLockout; ++i) failOnce();
  // The lockout began in the service before the pad existed, so the pad must take the remaining
  // time from there: 30 - 5 = 25 s.
  t.h.advance(5'000);
  auto shown = open();
  EXPECT_EQ(pad->lockoutSeconds(), 25);
  EXPECT_TRUE(pad->inputBlocked());
}

TEST_F(PinPadTest, CreateModeAsksTwiceAndStartsAgainOnAMismatch) {
  auto shown = open(PinPadMode::create);
  EXPECT_EQ(pad->title(), "Choose a 4-digit PIN");
  type("1111");
  t.pump();
  EXPECT_EQ(pad->title(), "Confirm your PIN");
  EXPECT_EQ(pad->entered(), 0);
  // A mismatch also discards the first entry. The 4321 that follows counts as a new first PIN and
  // has to be typed twice.
  type("2222");
  t.pump();
  EXPECT_EQ(pad->title(), "Choose a 4-digit PIN");
  EXPECT_EQ(pad->message(), QString::fromUtf8("The PINs did not match – try again"));
  EXPECT_EQ(pad->shakeCount(), 1);
  type("4321");
  t.pump();
  type("4321");
  t.pump();
  ASSERT_TRUE(settleTask(shown));
  EXPECT_EQ(taskResult(shown).toString(), "4321");
  EXPECT_EQ(t.service->hasPin(), true);
  QCoro::Task<PinResult> still = t.service->tryPin("1234");  // nothing was stored by the pad
  ASSERT_TRUE(settleTask(still));
  EXPECT_EQ(taskResult(still), PinResult::ok);
}

TEST_F(PinPadTest, BackCancelsAfterItsReleaseAndTheScreenBelowNeverSeesTheKeyUp) {
  // Both modes run because their cancel answers differ: false for verify, an invalid QVariant for
  // create. toBool() would give false for either, so the checks compare the QVariant itself or ask
  // isValid().
  for (PinPadMode mode : {PinPadMode::verify, PinPadMode::create}) {
    auto shown = open(mode);
    EXPECT_EQ(t.h.down(keys::GoBack), KeyResult::Handled);
    EXPECT_TRUE(pad->closing());
    t.h.advance(90);
    EXPECT_EQ(t.top(), "pin-pad");  // still waiting for Back to go up
    EXPECT_EQ(t.h.up(keys::GoBack), KeyResult::Handled);
    t.h.advance(30);
    ASSERT_TRUE(settleTask(shown));
    EXPECT_EQ(t.top(), "home");
    if (mode == PinPadMode::verify) {
      EXPECT_EQ(taskResult(shown), QVariant(false));
    } else {
      EXPECT_FALSE(taskResult(shown).isValid());
    }
  }
}

TEST_F(PinPadTest, ClosingWhileOkIsHeldWaitsAtMostAbout420Ms) {
  auto shown = open();
  // From 5 the moves go to 8, 0 and then cancel.
  t.h.tap(keys::ArrowDown);
  t.h.tap(keys::ArrowDown);
  t.h.tap(keys::ArrowRight);
  ASSERT_EQ(pad->focusId(), "cancel");
  t.h.down(keys::Enter);
  EXPECT_TRUE(pad->closing());
  EXPECT_FALSE(pad->key("cancel")->enabled());
  // Enter is not released in this case. The pad is still up at 390 ms and gone at 390 + 30 = 420
  // ms, so a lost key up cannot keep it open.
  t.h.advance(390);
  EXPECT_EQ(t.top(), "pin-pad");
  t.h.advance(30);
  EXPECT_EQ(t.top(), "home");
  ASSERT_TRUE(settleTask(shown));
  EXPECT_EQ(taskResult(shown), QVariant(false));
}

TEST_F(PinPadTest, BackspaceRemovesOneDigitPerPressOrRepeat) {
  auto shown = open();
  t.h.tap(keys::Backspace);
  EXPECT_EQ(pad->entered(), 0);
  type("123");
  t.h.down(keys::Delete);
  EXPECT_EQ(pad->entered(), 2);
  // Unlike OK, a held delete key goes on acting: 3 digits become 2 on the press and 1 on the
  // repeat, and the release changes nothing.
  t.h.repeat(keys::Delete);
  EXPECT_EQ(pad->entered(), 1);
  t.h.up(keys::Delete);
  EXPECT_EQ(pad->entered(), 1);
}

TEST_F(PinPadTest, TheParentalGuardAsksThroughThePinPad) {
  ParentalGuard guard(*t.service);
  guard.setPinPrompter(std::make_shared<PinPadPrompter>(t.host(), *t.service,
                                                        [] { return AppLocalizations::forLanguageCode("en"); }));
  guard.setPromptTitle([] { return QStringLiteral("Adult content is locked"); });
  guard.init();
  t.service->setLockedGroups({QStringLiteral("Night")});
  QCoro::Task<bool> allowed = guard.ensureAllowed({}, QStringLiteral("Night"), QStringLiteral("Film"));
  // The guard opens the pad from its own coroutine, so events must run before the route is there.
  t.pump();
  ASSERT_EQ(t.top(), "pin-pad");
  // This pad was not opened through open(), so the fixture's pad pointer is still null and the
  // model has to come from the route.
  auto* model = qobject_cast<PinPadModel*>(t.h.navigator().currentRoute()->viewModel());
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->reason(), "Adult content is locked");
  type("1234");
  t.pump();
  ASSERT_TRUE(settleTask(allowed));
  EXPECT_TRUE(taskResult(allowed));
  EXPECT_TRUE(guard.unlocked());
}

}  // namespace
}  // namespace ombrix::kit::testing
