// The pairing-code keypad: grid moves in 8 and 6 columns, presses, typed characters and the
// reject set, the opening press, swallowHeldOk and the disabled state.
#include "input_test_support.h"
#include "ui/kit/code_keypad.h"

#include <QSignalSpy>

namespace ombrix::kit::testing {
namespace {

namespace keys = ui::keys;
using Grid = CodeKeypadGrid;

// Cells 0 to 31 hold the characters and the three actions sit below them. Going down adds the
// column count, and once that passes 31 the column picks the action. With 6 columns, 24 goes to
// 30, but 26 would land on 32, so column 2 leads straight to paste, skipping the short last row of
// 30 and 31.
TEST(CodeKeypadGrid, MovesInEightAndSixColumns) {
  struct Case {
    // The moves are worked out while the table is built, so this text is what tells a failing row
    // from the others.
    const char* what;
    int got;
    int want;
  };
  const Case cases[] = {
      {"8: down from H", Grid::down(7, 8), 15},
      {"8: down from 31", Grid::down(31, 8), Grid::kConnect},
      {"8: down from 24", Grid::down(24, 8), Grid::kBackspace},
      {"8: down on the action row stays", Grid::down(Grid::kPaste, 8), Grid::kPaste},
      {"6: down from 29 (column 5)", Grid::down(29, 6), Grid::kConnect},
      {"6: down from 26 (column 2)", Grid::down(26, 6), Grid::kPaste},
      {"6: down from 30 (column 0)", Grid::down(30, 6), Grid::kBackspace},
      {"6: down from 24 stays in the grid", Grid::down(24, 6), 30},
      {"right on 31 stays", Grid::right(31, 8), 31},
      {"right on 31 with 6 columns stays", Grid::right(31, 6), 31},
      {"right at the last column stays", Grid::right(7, 8), 7},
      {"right on connect stays", Grid::right(Grid::kConnect, 8), Grid::kConnect},
      {"left on backspace stays", Grid::left(Grid::kBackspace, 8), Grid::kBackspace},
      {"left at the first column stays", Grid::left(8, 8), 8},
      {"left on connect", Grid::left(Grid::kConnect, 8), Grid::kPaste},
      {"up on the first row stays", Grid::up(3, 8, 0), 3},
      {"up from the action row to the last character", Grid::up(Grid::kPaste, 8, 12), 12},
      {"up clamps the last character", Grid::up(Grid::kPaste, 8, 40), 31},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  // 520 is the narrowest width that gets 8 columns; half a pixel less already gives 6.
  EXPECT_EQ(Grid::columnsFor(520), 8);
  EXPECT_EQ(Grid::columnsFor(519.5), 6);
}

class CodeKeypadTest : public ::testing::Test {
protected:
  // Enter has to go down before the model is built, because the model is handed the pressed keys
  // and must find OK already held there. The focus node joins the current route's scope before it
  // asks for focus, so that the harness's keys reach the pad. The spies come last and record only
  // what is emitted after the set-up.
  void make(bool okHeld = false) {
    if (okHeld) t.h.down(keys::Enter);
    pad = std::make_unique<CodeKeypadModel>(&t.h.focus().pressedKeys());
    pad->focusNode().setParent(&t.h.navigator().currentRoute()->focusScope());
    pad->requestFocus();
    chars = std::make_unique<QSignalSpy>(pad.get(), &CodeKeypadModel::charEntered);
    rejects = std::make_unique<QSignalSpy>(pad.get(), &CodeKeypadModel::rejected);
  }
  QStringList typed() const {
    QStringList out;
    for (const auto& args : *chars) out << args.at(0).toString();
    return out;
  }

  // Declared first and so destroyed last: the pad is given a pointer to this harness's pressed
  // keys, and the spies watch the pad.
  InputHarness t;
  std::unique_ptr<CodeKeypadModel> pad;
  std::unique_ptr<QSignalSpy> chars;
  std::unique_ptr<QSignalSpy> rejects;
};

TEST_F(CodeKeypadTest, TheOpeningOkNeverPressesAndAnUnseenKeyUpWaits350Ms) {
  make(/*okHeld=*/true);
  t.h.up(keys::Enter);
  EXPECT_TRUE(typed().isEmpty());
  t.h.up(keys::Select);  // its key-down went elsewhere
  EXPECT_TRUE(typed().isEmpty());
  // From 350 ms on, a key-up whose key-down was not seen counts as a press. It types A because the
  // cursor still stands on cell 0.
  t.h.advance(350);
  t.h.up(keys::Select);
  EXPECT_EQ(typed(), QStringList{"A"});
  // A press seen from its key-down adds one character, however the repeat and the key-up follow.
  t.h.down(keys::Enter);
  t.h.repeat(keys::Enter);
  t.h.up(keys::Enter);
  EXPECT_EQ(typed(), (QStringList{"A", "A"}));
}

TEST_F(CodeKeypadTest, ArrowsPressesAndTheLastCharacterForUp) {
  make();
  QSignalSpy connect(pad.get(), &CodeKeypadModel::connectPressed);
  QSignalSpy back(pad.get(), &CodeKeypadModel::backspacePressed);
  // Three moves right give cell 3, and down adds 8 to reach 11. That is M, not L, because the set
  // leaves out I: H is 7 and J is 8.
  for (int i = 0; i < 3; ++i) t.h.tap(keys::ArrowRight);
  t.h.tap(keys::ArrowDown);
  EXPECT_EQ(pad->cursor(), 11);
  t.h.tap(keys::Select);
  EXPECT_EQ(typed(), QStringList{"M"});
  t.h.tap(keys::ArrowDown);
  t.h.tap(keys::ArrowDown);
  t.h.tap(keys::ArrowDown);  // 27 is in column 3: below it is paste
  EXPECT_EQ(pad->cursor(), Grid::kPaste);
  t.h.tap(keys::ArrowLeft);
  EXPECT_EQ(pad->cursor(), Grid::kBackspace);
  t.h.tap(keys::Enter);
  EXPECT_EQ(back.count(), 1);
  t.h.tap(keys::ArrowRight);
  t.h.tap(keys::ArrowRight);
  t.h.tap(keys::Enter);
  EXPECT_EQ(connect.count(), 1);
  t.h.tap(keys::ArrowUp);
  EXPECT_EQ(pad->cursor(), 27);  // the last character that had the cursor
}

TEST_F(CodeKeypadTest, ReadyMovesTheCursorToConnect) {
  make();
  // The cursor stands on 1 when ready sends it to connect. Up must return there, so a jump made by
  // the model keeps the last character just as a move by arrow does.
  t.h.tap(keys::ArrowRight);
  pad->setReady(true);
  EXPECT_EQ(pad->cursor(), Grid::kConnect);
  t.h.tap(keys::ArrowUp);
  EXPECT_EQ(pad->cursor(), 1);
}

TEST_F(CodeKeypadTest, TypedCharactersAreUpperCasedAndOutsidersRejected) {
  make();
  struct Case {
    int key;
    const char* character;
    bool handled;
  };
  // A refused character is still Handled, so it goes no further than the keypad. Tab is neither
  // typed nor rejected: it is left to others.
  const Case cases[] = {{Qt::Key_K, "k", true}, {Qt::Key_O, "o", true}, {Qt::Key_1, "1", true},
                        {Qt::Key_I, "I", true}, {Qt::Key_Tab, "\t", false}, {Qt::Key_7, "7", true}};
  for (const Case& c : cases) {
    EXPECT_EQ(t.h.down(c.key, QString::fromLatin1(c.character)) == ui::KeyResult::Handled, c.handled) << c.character;
    t.h.up(c.key);
  }
  EXPECT_EQ(typed(), (QStringList{"K", "7"}));
  // The three rejects are O, 1 and I, in that order; the lower-case o is reported upper-cased,
  // like an accepted character.
  ASSERT_EQ(rejects->count(), 3);
  EXPECT_EQ(rejects->at(0).at(0).toString(), "O");
  EXPECT_EQ(rejects->at(2).at(0).toString(), "I");

  QSignalSpy paste(pad.get(), &CodeKeypadModel::pastePressed);
  // Ctrl+V asks for a paste on its key-down; the repeat of a held V must not ask again.
  t.h.send(ui::makeKeyEvent(ui::KeyKind::Down, Qt::Key_V, ui::hid::None, "v", Qt::ControlModifier));
  t.h.send(ui::makeKeyEvent(ui::KeyKind::Repeat, Qt::Key_V, ui::hid::None, "v", Qt::ControlModifier));
  EXPECT_EQ(paste.count(), 1);
}

TEST_F(CodeKeypadTest, SwallowHeldOkIgnoresThatKeyUpOnly) {
  make();
  t.h.advance(1000);
  t.h.down(keys::Enter);  // answered a dialog over the keypad
  // The key-down itself has typed, so the count is 1 before the swallow and the key-up must leave
  // it there. The later tap reaches 2, which shows that the swallow ends with that one key-up.
  ASSERT_EQ(typed().size(), 1);
  pad->swallowHeldOk(t.h.focus().pressedKeys());
  t.h.up(keys::Enter);
  EXPECT_EQ(typed().size(), 1);
  t.h.tap(keys::Enter);
  EXPECT_EQ(typed().size(), 2);
}

TEST_F(CodeKeypadTest, WhileDisabledNothingMovesOrPresses) {
  make();
  pad->setEnabled(false);
  // Keys are Handled though they do nothing, so a disabled pad does not let them through to
  // whatever lies behind it.
  EXPECT_EQ(t.h.tap(keys::ArrowRight), ui::KeyResult::Handled);
  EXPECT_EQ(pad->cursor(), 0);
  EXPECT_EQ(t.h.tap(keys::Enter), ui::KeyResult::Handled);
  EXPECT_EQ(t.h.tap(Qt::Key_K, "k"), ui::KeyResult::Handled);
  pad->tap(5);
  EXPECT_TRUE(typed().isEmpty());
  EXPECT_EQ(pad->cursor(), 0);
}

}  // namespace
}  // namespace ombrix::kit::testing
