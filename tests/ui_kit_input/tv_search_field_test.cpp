// The TV search field: the ways in and out, direct typing, paste cleaning and the length
// limit, the on-screen keyboard on a television and the key that closed it, the system
// keyboard's inset, and plain mode.
#include "input_test_support.h"
#include "ui/kit/tv_search_field.h"

#include <QSignalSpy>

namespace ombrix::kit::testing {
namespace {

namespace keys = ui::keys;
using ui::KeyResult;

// The device and clipboard hooks for one test.
class SearchHooks {
public:
  explicit SearchHooks(bool tv) {
    TvSearchFieldModel::isTvDevice = [tv] { return tv; };
  }
  ~SearchHooks() {
    TvSearchFieldModel::isTvDevice = [] { return false; };
    TvSearchFieldModel::clipboardText = _savedClipboard;
  }
  void clipboard(const QString& text) {
    TvSearchFieldModel::clipboardText = [text]() -> std::optional<QString> { return text; };
  }

private:
  std::function<std::optional<QString>()> _savedClipboard = TvSearchFieldModel::clipboardText;
};

class SearchFieldTest : public ::testing::Test {
protected:
  void make(bool tv, TvSearchFieldConfig config = {}) {
    hooks = std::make_unique<SearchHooks>(tv);
    field = std::make_unique<TvSearchFieldModel>(text, std::move(config), t.host());
    field->focusNode().setParent(&t.h.navigator().currentRoute()->focusScope());
    field->requestFocus();
    exits = std::make_unique<QSignalSpy>(field.get(), &TvSearchFieldModel::exited);
    submits = std::make_unique<QSignalSpy>(field.get(), &TvSearchFieldModel::submittedText);
  }
  void typeKeys(const QString& s) {
    for (QChar c : s) t.h.tap(c == u' ' ? keys::Space : Qt::Key_A + (c.toUpper().unicode() - 'A'), QString(c));
  }
  TvSearchExit lastExit() const { return exits->last().at(0).value<TvSearchExit>(); }

  InputHarness t;
  ui::TextFieldModel text;
  std::unique_ptr<SearchHooks> hooks;
  std::unique_ptr<TvSearchFieldModel> field;
  std::unique_ptr<QSignalSpy> exits;
  std::unique_ptr<QSignalSpy> submits;
};

TEST_F(SearchFieldTest, OnATelevisionOkOpensTheOnScreenKeyboardAndItsKeyUpDoesNothingInTheField) {
  make(/*tv=*/true);
  t.h.down(keys::Enter);
  EXPECT_EQ(t.top(), "tv-keyboard");
  EXPECT_TRUE(field->editing());
  EXPECT_TRUE(field->keyboardOpen());
  t.h.up(keys::Enter);  // the keyboard's opening guard takes it
  EXPECT_EQ(text.text(), "");
  t.h.tap(keys::Enter);  // q
  t.h.down(keys::Escape);  // dismiss
  t.pump();
  EXPECT_EQ(t.top(), "home");
  EXPECT_FALSE(field->editing());
  EXPECT_EQ(text.text(), "q");
  EXPECT_TRUE(field->focusNode().hasFocus());
  // Escape closed the keyboard: its repeat and key-up do nothing here.
  EXPECT_EQ(t.h.repeat(keys::Escape), KeyResult::Handled);
  EXPECT_EQ(t.h.up(keys::Escape), KeyResult::Handled);
  EXPECT_EQ(exits->count(), 0);
  t.h.down(keys::Escape);
  ASSERT_EQ(exits->count(), 1);
  EXPECT_EQ(lastExit(), TvSearchExit::back);
}

TEST_F(SearchFieldTest, TheKeyboardsSubmitAndSystemResults) {
  make(true);
  t.h.tap(keys::Select);
  t.h.tap(keys::Select);  // q
  t.h.down(Qt::Key_Z, "z");  // hardware typing in the keyboard
  t.h.up(Qt::Key_Z);
  t.h.down(keys::Enter);  // submits from the keyboard
  t.pump();
  ASSERT_EQ(submits->count(), 1);
  EXPECT_EQ(submits->at(0).at(0).toString(), "qz");
  EXPECT_FALSE(field->editing());
  EXPECT_EQ(t.h.up(keys::Enter), KeyResult::Handled);  // the tail of the closing Enter
  EXPECT_EQ(submits->count(), 1);

  t.h.tap(keys::Select);
  ASSERT_EQ(t.top(), "tv-keyboard");
  auto* panel = qobject_cast<TvKeyboardPanelModel*>(t.h.navigator().currentRoute()->viewModel());
  panel->tapKey(4, 1);  // system keyboard
  t.pump();
  EXPECT_EQ(t.top(), "home");
  EXPECT_TRUE(field->editing());
  EXPECT_FALSE(field->readOnly());
}

TEST_F(SearchFieldTest, WithoutTheTelevisionFlagOkEditsInPlaceAndASecondOkLaterReattaches) {
  make(false);
  t.h.tap(keys::Enter);
  EXPECT_TRUE(field->editing());
  EXPECT_EQ(t.top(), "home");
  t.h.advance(601);
  t.h.down(keys::Select);
  EXPECT_TRUE(field->readOnly());  // one frame read-only: the input connection is renewed
  t.h.endFrame();
  EXPECT_FALSE(field->readOnly());
  t.h.up(keys::Select);
  t.h.tap(keys::Enter);  // Enter while editing submits
  ASSERT_EQ(submits->count(), 1);
  EXPECT_FALSE(field->editing());
}

TEST_F(SearchFieldTest, DirectTypingInsertsWithoutEditingAndEnterSubmitsIt) {
  make(false);
  t.h.tap(keys::Enter);
  t.h.tap(keys::Escape);  // back to idle
  ASSERT_FALSE(field->editing());
  typeKeys("abc");
  EXPECT_EQ(text.text(), "abc");
  EXPECT_FALSE(field->editing());
  t.h.tap(keys::Space, " ");  // with text, Space types
  EXPECT_EQ(text.text(), "abc ");
  t.h.tap(keys::Enter);
  ASSERT_EQ(submits->count(), 1);
  EXPECT_EQ(submits->at(0).at(0).toString(), "abc ");

  text.setText("");
  t.h.tap(keys::Space, " ");  // on an empty field Space starts editing
  EXPECT_TRUE(field->editing());
  t.h.tap(keys::Escape);
  t.h.tap(keys::Enter);  // Enter on an empty field starts editing too
  EXPECT_TRUE(field->editing());
}

TEST_F(SearchFieldTest, PasteIsCleanedAndCutToTheLengthLimit) {
  TvSearchFieldConfig config;
  config.maxLength = 6;
  make(false, config);
  hooks->clipboard(QStringLiteral("xyz"));
  text.setText("abcde");
  t.h.send(ui::makeKeyEvent(ui::KeyKind::Down, Qt::Key_V, ui::hid::None, "v", Qt::ControlModifier));
  EXPECT_EQ(text.text(), "abcdex");
  EXPECT_EQ(t.h.up(Qt::Key_V), KeyResult::Handled);

  text.setText("");
  hooks->clipboard(QStringLiteral("a\r\nb\tc"));
  t.h.send(ui::makeKeyEvent(ui::KeyKind::Down, Qt::Key_Insert, ui::hid::None, {}, Qt::ShiftModifier));
  EXPECT_EQ(text.text(), "a bc");
}

TEST_F(SearchFieldTest, TheLimitCountsEmojiAndCombiningMarksOnce) {
  TvSearchFieldConfig config;
  config.maxLength = 3;
  make(false, config);
  hooks->clipboard(QString::fromUtf8("\xF0\x9F\x91\x8D" "e\xCC\x81" "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "z"));
  t.h.send(ui::makeKeyEvent(ui::KeyKind::Down, Qt::Key_V, ui::hid::None, "v", Qt::ControlModifier));
  EXPECT_EQ(text.text(), QString::fromUtf8("\xF0\x9F\x91\x8D" "e\xCC\x81" "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"));
  t.h.tap(keys::Backspace);
  EXPECT_EQ(text.text(), QString::fromUtf8("\xF0\x9F\x91\x8D" "e\xCC\x81"));
}

TEST_F(SearchFieldTest, BackspaceRemovesTheLastCharacterWhereverTheCaretIsAndSelectAllThenDeleteClears) {
  make(false);
  text.setText("hello");
  field->setSelection(2, 2);
  t.h.tap(keys::Backspace);
  EXPECT_EQ(text.text(), "hell");
  t.h.send(ui::makeKeyEvent(ui::KeyKind::Down, Qt::Key_A, ui::hid::None, "a", Qt::ControlModifier));
  t.h.tap(keys::Delete);
  EXPECT_EQ(text.text(), "");
}

TEST_F(SearchFieldTest, ArrowsLeaveAnIdleFieldAndMoveTheCaretWhileEditing) {
  make(false);
  const std::pair<ui::LogicalKey, TvSearchExit> cases[] = {{keys::ArrowLeft, TvSearchExit::left},
                                                          {keys::ArrowRight, TvSearchExit::right},
                                                          {keys::ArrowUp, TvSearchExit::up},
                                                          {keys::ArrowDown, TvSearchExit::down}};
  for (const auto& [key, exit] : cases) {
    EXPECT_EQ(t.h.down(key), KeyResult::Handled);
    EXPECT_EQ(lastExit(), exit);
    EXPECT_EQ(t.h.repeat(key), KeyResult::Handled);
    EXPECT_EQ(t.h.up(key), KeyResult::Handled);
  }
  const int before = exits->count();
  t.h.tap(keys::Enter);
  EXPECT_EQ(t.h.down(keys::ArrowLeft), KeyResult::Ignored);  // the caret moves
  EXPECT_EQ(exits->count(), before);
  t.h.up(keys::ArrowLeft);
  t.h.down(keys::ArrowDown);
  EXPECT_FALSE(field->editing());
  EXPECT_EQ(lastExit(), TvSearchExit::down);
}

TEST_F(SearchFieldTest, BackEndsEditingFirstAndLeavesOnTheNextPress) {
  make(false);
  t.h.tap(keys::Enter);
  t.h.tap(keys::GoBack);
  EXPECT_FALSE(field->editing());
  EXPECT_EQ(exits->count(), 0);
  t.h.tap(keys::GoBack);
  ASSERT_EQ(exits->count(), 1);
  EXPECT_EQ(lastExit(), TvSearchExit::back);
}

TEST_F(SearchFieldTest, ClosingTheSystemKeyboardEndsEditingOnlyAfterItsInsetAppearedAndTheGraceTime) {
  make(false);
  t.h.tap(keys::Enter);
  field->didChangeMetrics(0);
  EXPECT_TRUE(field->editing());  // the inset never appeared
  field->didChangeMetrics(300);
  field->didChangeMetrics(0);
  EXPECT_TRUE(field->editing());  // within 400 ms of the attach
  field->didChangeMetrics(300);
  t.h.advance(401);
  field->didChangeMetrics(0);
  EXPECT_FALSE(field->editing());
}

TEST_F(SearchFieldTest, PlainModeLeavesOnlyUpAndDown) {
  TvSearchFieldConfig config;
  config.remoteMode = false;
  make(false, config);
  EXPECT_EQ(t.h.down(keys::ArrowLeft), KeyResult::Ignored);
  EXPECT_EQ(t.h.repeat(keys::ArrowDown), KeyResult::Handled);
  EXPECT_EQ(lastExit(), TvSearchExit::down);
  EXPECT_EQ(t.h.down(keys::ArrowUp), KeyResult::Handled);
  EXPECT_EQ(lastExit(), TvSearchExit::up);
}

}  // namespace
}  // namespace ombrix::kit::testing
