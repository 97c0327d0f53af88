// The focus behaviours: hold-menu cards (tap versus hold), repeat-inert buttons, the
// route's Back handling (topmost route only, never while typing), glow cards and back chips
// on their keys.
#include "kit_test_support.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/glow_focus_card.h"
#include "ui/kit/hold_menu_focus.h"
#include "ui/kit/repeat_inert_focus.h"
#include "ui/kit/tovra_settings_tile.h"
#include "ui/kit/tv_route_back_handler.h"

#include "ui/engine/result_slot.h"

#include <QCoreApplication>
#include <QSignalSpy>

namespace ombrix::kit {
namespace {

namespace keys = ui::keys;
using ui::KeyKind;
using ui::KeyResult;

// A menu that takes the focus while open and stays open until close() is called.
class FakeMenu {
public:
  int opened = 0;
  ui::FocusNode node{QStringLiteral("menu")};
  // Suspends its caller until close() completes the slot, so a test decides how long the menu
  // stays open. Each call makes a new slot, which lets one FakeMenu be opened several times in a
  // test.
  QCoro::Task<void> open() {
    ++opened;
    node.requestFocus();
    _closed = std::make_shared<ui::ResultSlot<bool>>();
    ui::ResultSlot<bool>::Awaiter closed(_closed);
    co_await closed;
  }
  // The opener resumes on a later turn of the loop, which this turn stands for.
  void close() {
    // Before the first open() there is no slot, and closing then only runs the event loop.
    if (_closed) _closed->complete(true);
    QCoreApplication::processEvents();
  }

private:
  std::shared_ptr<ui::ResultSlot<bool>> _closed;
};

// Each test keeps its card as a local, so the card is destroyed before the fixture members its
// callbacks reach through this.
class HoldMenuTest : public ::testing::Test {
protected:
  testing::KitScope scope;
  ui::ViewHarness h;
  FakeMenu menu;
  int activations = 0;

  // Both callbacks are in place before the card joins the focus tree. The menu's node sits under
  // the same root scope, so opening the menu really takes the focus away from the card.
  std::unique_ptr<HoldMenuFocus> makeCard(bool heldOnEntry = false) {
    auto card = std::make_unique<HoldMenuFocus>(heldOnEntry);
    card->setActivate([this] { ++activations; });
    card->setMenu([this] { return menu.open(); });
    menu.node.setParent(&h.focus().rootScope());
    card->attachTo(h.focus().rootScope(), true);
    return card;
  }
};

// The key-down is claimed but activates nothing, because it may still turn into a hold. The count
// goes from 0 to 1 only at the key-up.
TEST_F(HoldMenuTest, ATapActivatesOnItsKeyUp) {
  auto card = makeCard();
  EXPECT_EQ(card->node().debugLabel(), "hold-menu-card");
  EXPECT_EQ(h.down(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(activations, 0);
  EXPECT_EQ(h.up(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(activations, 1);
  EXPECT_EQ(menu.opened, 0);
}

// Three repeats and a key-up must add up to one opening and no activation: the first repeat
// decides the gesture, and what follows belongs to it.
TEST_F(HoldMenuTest, AHoldOpensTheMenuOnceAtTheFirstRepeat) {
  auto card = makeCard();
  h.down(keys::Select);
  h.repeat(keys::Select);
  EXPECT_EQ(menu.opened, 1);
  h.repeat(keys::Select);
  h.repeat(keys::Select);
  h.up(keys::Select);
  EXPECT_EQ(menu.opened, 1);
  EXPECT_EQ(activations, 0);
  // Lets the suspended open() finish while the card still exists.
  menu.close();
}

// The repeats and the key-up belong to a press that began before this card was there. That key-up
// ends the held state, so the full tap after it counts as the first activation.
TEST_F(HoldMenuTest, AnOkHeldWhenTheCardAppearsDoesNothingUntilReleased) {
  auto card = makeCard(/*heldOnEntry=*/true);
  h.repeat(keys::Enter);
  h.repeat(keys::Enter);
  h.up(keys::Enter);
  EXPECT_EQ(menu.opened, 0);
  EXPECT_EQ(activations, 0);
  h.tap(keys::Enter);
  EXPECT_EQ(activations, 1);
}

// The menu node has no key handler, so the OK pressed while it is open comes back as Ignored. The
// key is still down when the card regains focus, and heldOver is what marks its coming key-up as
// not the card's own.
TEST_F(HoldMenuTest, TheOkThatClosesTheMenuDoesNotActivateOnItsKeyUp) {
  auto card = makeCard();
  h.tap(keys::ContextMenu);
  EXPECT_EQ(menu.opened, 1);
  EXPECT_TRUE(card->menuOpen());
  EXPECT_TRUE(menu.node.hasPrimaryFocus());
  // The menu closes on an OK key-down; that OK is still down when the card is back.
  EXPECT_EQ(h.down(keys::Enter), KeyResult::Ignored);
  menu.close();
  // FakeMenu never hands the focus back, so the test does it; otherwise the key-up would not reach
  // the card.
  card->requestFocus();
  EXPECT_FALSE(card->menuOpen());
  EXPECT_TRUE(card->gesture().heldOver);
  h.up(keys::Enter);
  EXPECT_EQ(activations, 0);
  h.tap(keys::Enter);
  EXPECT_EQ(activations, 1);
}

// Unlike OK, these keys need no wait to tell a tap from a hold. Every round closes the menu and
// refocuses the card, so the next key finds it ready again: three keys, three openings.
TEST_F(HoldMenuTest, MenuKeysOpenOnKeyDownAndTheirKeyUpsPassOn) {
  auto card = makeCard();
  for (ui::LogicalKey key : {keys::ContextMenu, keys::F10, keys::Delete}) {
    EXPECT_EQ(h.down(key), KeyResult::Handled);
    menu.close();
    card->requestFocus();
    EXPECT_EQ(h.up(key), KeyResult::Ignored);
  }
  EXPECT_EQ(menu.opened, 3);
  EXPECT_EQ(h.down(keys::ArrowDown), KeyResult::Ignored);
}

TEST_F(HoldMenuTest, AFailingMenuStillReleasesTheCard) {
  auto card = makeCard();
  card->setMenu([]() -> QCoro::Task<void> {
    throw std::runtime_error("menu broke");
    // Never reached, but it makes the lambda a coroutine. The exception is then kept in the task
    // and thrown where the card awaits it, not out of the call itself.
    co_return;
  });
  h.tap(keys::Delete);
  EXPECT_FALSE(card->menuOpen());
  // This menu never took the focus, so OK reaches the card without a requestFocus() first.
  h.tap(keys::Enter);
  EXPECT_EQ(activations, 1);
}

TEST(RepeatInertFocus, HoldingOkTriggersACardOnce) {
  testing::KitScope scope;
  ui::ViewHarness h;
  // A bare glow card acts on the key-down and on every repeat; inside RepeatInertFocus, once.
  GlowFocusCardModel bare;
  RepeatInertFocus inert;
  // The guarded card gets its focus through the wrapper it is given, so only inert is attached to
  // the tree. The wrapper is declared first and so outlives the card that points to it.
  GlowFocusCardModel guarded(&inert);
  QSignalSpy bareSpy(&bare, &GlowFocusCardModel::activated);
  QSignalSpy guardedSpy(&guarded, &GlowFocusCardModel::activated);
  bare.focus()->attachTo(h.focus().rootScope());
  inert.attachTo(h.focus().rootScope());
  EXPECT_EQ(inert.node().debugLabel(), "repeat-inert-card");

  // The cast gives both list elements one type, which a braced range needs. The wrapper comes last
  // and keeps the focus for the arrow key check below.
  for (TvFocusable* target : {bare.focus(), static_cast<TvFocusable*>(&inert)}) {
    target->requestFocus();
    h.down(keys::Enter);
    h.repeat(keys::Enter);
    h.repeat(keys::Enter);
    EXPECT_EQ(h.up(keys::Enter), KeyResult::Ignored);
  }
  // One key-down and two repeats make 3 activations on the bare card; the wrapper lets only the
  // key-down through.
  EXPECT_EQ(bareSpy.count(), 3);
  EXPECT_EQ(guardedSpy.count(), 1);
  // Other keys pass through the filter.
  EXPECT_EQ(h.repeat(keys::ArrowDown), KeyResult::Ignored);
}

// Ctrl+Enter, Shift+Space and an arrow are left for others to handle. The single activation
// counted at the end therefore comes from GameButtonA alone.
TEST(GlowFocusCard, ModifiedOrForeignKeysDoNotActivate) {
  testing::KitScope scope;
  ui::ViewHarness h;
  GlowFocusCardModel card;
  QSignalSpy spy(&card, &GlowFocusCardModel::activated);
  card.focus()->attachTo(h.focus().rootScope(), true);
  EXPECT_EQ(h.send(testing::keyAt(KeyKind::Down, keys::Enter, ui::hid::None, Qt::ControlModifier)), KeyResult::Ignored);
  EXPECT_EQ(h.send(testing::keyAt(KeyKind::Down, keys::Space, ui::hid::None, Qt::ShiftModifier)), KeyResult::Ignored);
  EXPECT_EQ(h.down(keys::ArrowRight), KeyResult::Ignored);
  EXPECT_EQ(h.down(keys::GameButtonA), KeyResult::Handled);
  EXPECT_EQ(spy.count(), 1);
}

// Repeat and key-up are reported as Handled without activating, so a held OK counts once and does
// not travel further. tap() activates without any key, which brings the count to 2.
TEST(TovraBackChip, OkActsOnKeyDownAndItsOtherEventsAreSwallowed) {
  testing::KitScope scope;
  ui::ViewHarness h;
  TovraBackChipModel chip;
  QSignalSpy spy(&chip, &TovraBackChipModel::activated);
  chip.attachTo(h.focus().rootScope(), true);
  EXPECT_TRUE(chip.focused());
  EXPECT_EQ(h.down(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(h.repeat(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(h.up(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(h.down(keys::ArrowLeft), KeyResult::Ignored);
  chip.tap();
  EXPECT_EQ(spy.count(), 2);
}

// The navigator owns both routes, and home and screen only borrow them. The handler and the two
// nodes are declared after the harness, so they are destroyed before it and the routes it holds.
class BackHandlerTest : public ::testing::Test {
protected:
  testing::KitScope scope;
  ui::ViewHarness h;
  ui::Route* home = nullptr;
  ui::Route* screen = nullptr;
  std::unique_ptr<TvRouteBackHandler> back;
  ui::FocusNode list{QStringLiteral("list")};
  ui::FocusNode field{QStringLiteral("field")};

  // The raw pointers are taken before the routes are moved into the navigator. Every test starts
  // at depth 2, with settings on top of home.
  void SetUp() override {
    auto homeRoute = std::make_unique<ui::Route>("home");
    home = homeRoute.get();
    h.navigator().push(std::move(homeRoute));
    auto screenRoute = std::make_unique<ui::Route>("settings");
    screen = screenRoute.get();
    back = std::make_unique<TvRouteBackHandler>(*screen, h.focus());
    list.setParent(&screen->focusScope());
    field.setParent(&screen->focusScope());
    // This flag is the only difference between field and list, so it alone decides whether Back
    // pops the route.
    field.setEditableText(true);
    h.navigator().push(std::move(screenRoute));
  }
};

TEST_F(BackHandlerTest, EscapeOnAListPopsOnceAndSwallowsItsKeyUp) {
  list.requestFocus();
  // A repeat without its own key-down must not pop, so the depth stays at 2 until the real press.
  EXPECT_EQ(h.repeat(keys::Escape), KeyResult::Ignored);
  EXPECT_EQ(h.navigator().depth(), 2);
  EXPECT_EQ(h.down(keys::Escape), KeyResult::Handled);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
  back.reset();
}

TEST_F(BackHandlerTest, ATextFieldKeepsBackForItself) {
  field.requestFocus();
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Ignored);
  EXPECT_EQ(h.navigator().depth(), 2);
}

// The handler acts only while its route is on top. With the dialog pushed the depth is 3, and Back
// leaves it at 3.
TEST_F(BackHandlerTest, ADialogAboveTakesBackForItselfAndAKeyUpIsConsumed) {
  list.requestFocus();
  auto dialog = std::make_unique<ui::Route>("confirm", ui::Route::Kind::Dialog);
  h.navigator().push(std::move(dialog));
  // The dialog has no handler of its own here: Back is not the screen's business.
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Ignored);
  EXPECT_EQ(h.navigator().depth(), 3);
  h.navigator().pop();
  list.requestFocus();
  // Popping belongs to the key-down, so this lone key-up is consumed and the depth stays at 2.
  EXPECT_EQ(h.up(keys::GoBack), KeyResult::Handled);
  EXPECT_EQ(h.navigator().depth(), 2);
  // Other keys are not Back.
  EXPECT_EQ(h.down(keys::ArrowUp), KeyResult::Ignored);
}

TEST_F(BackHandlerTest, APopGuardKeepsTheRouteButTheKeyIsStillConsumed) {
  // A refused pop still reports Handled, so the key does not go on to anything else.
  screen->setPopGuard([] { return false; });
  list.requestFocus();
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Handled);
  EXPECT_EQ(h.navigator().depth(), 2);
  // Once the handler is gone the route answers Back no more.
  back.reset();
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Ignored);
}

}  // namespace
}  // namespace ombrix::kit
