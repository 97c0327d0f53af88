// The TV search field: the ways in and out, direct typing, paste cleaning and the length
// limit, the on-screen keyboard on a television and the key that closed it, the system
// keyboard's inset, and plain mode.
#include "input_test_support.h"
#include "ui/kit/tv_search_field.h"

#include <QFont>
#include <QFontMetricsF>
#include <QSignalSpy>
#include <QWindow>
#include <limits>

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
  ui::WindowMetrics& window = t.h.metrics();
  window.setBottomInset(300);  // not editing yet: nothing watches the window
  window.setBottomInset(0);
  t.h.tap(keys::Enter);
  ASSERT_TRUE(field->editing());
  window.setBottomInset(0);
  EXPECT_TRUE(field->editing());  // the inset never appeared
  window.setBottomInset(300);
  window.setBottomInset(0);
  EXPECT_TRUE(field->editing());  // within 400 ms of the attach
  window.setBottomInset(300);
  t.h.advance(401);
  window.setBottomInset(0);
  EXPECT_FALSE(field->editing());
  // Editing ended: the field stopped watching, a later change does nothing to it.
  t.h.tap(keys::Enter);
  ASSERT_TRUE(field->editing());
  field.reset();
  window.setBottomInset(120);
}

TEST(WindowMetrics, TheInsetIsWhatTheKeyboardCoversAndNothingOnTheDesktop) {
  using ui::WindowMetrics;
  EXPECT_EQ(WindowMetrics::insetFor(720, QRectF(0, 420, 1280, 300), true), 300);
  EXPECT_EQ(WindowMetrics::insetFor(720, QRectF(0, 420, 1280, 300), false), 0);
  EXPECT_EQ(WindowMetrics::insetFor(720, QRectF(), true), 0);          // geometry unknown
  EXPECT_EQ(WindowMetrics::insetFor(720, QRectF(0, 800, 1280, 300), true), 0);  // below the window
  EXPECT_EQ(WindowMetrics::insetFor(720, QRectF(0, -50, 1280, 900), true), 720);
  // A real window on this desktop: no on-screen keyboard, so no inset.
  QWindow window;
  window.resize(640, 360);
  WindowMetrics metrics;
  metrics.setBottomInset(50);
  metrics.attach(&window);
  EXPECT_EQ(metrics.bottomInset(), 0);
}

// Typing in a list screen's field: the list may take the focus when it filters; the field
// takes it back after the frame, caret at the end, and stays in editing.
TEST_F(SearchFieldTest, RefocusWhileTypingTakesTheFocusBackAtTheEndOfTheFrame) {
  for (const bool refocus : {true, false}) {
    SCOPED_TRACE(refocus ? "refocus while typing" : "no refocus");
    TvSearchFieldConfig config;
    config.refocusWhileTyping = refocus;
    make(false, config);
    QSignalSpy carets(field.get(), &TvSearchFieldModel::caretMoved);
    ui::FocusNode list(QStringLiteral("channel-list"));
    list.setParent(&t.h.navigator().currentRoute()->focusScope());
    t.h.tap(keys::Enter);
    t.h.endFrame();
    ASSERT_TRUE(field->editing());
    field->fieldEdited(QStringLiteral("ne"));
    EXPECT_EQ(field->refocusPending(), refocus);
    list.requestFocus();  // the filtered list took the focus
    EXPECT_EQ(field->editing(), refocus);
    t.h.endFrame();
    EXPECT_EQ(field->focusNode().hasFocus(), refocus);
    EXPECT_EQ(field->editing(), refocus);
    EXPECT_FALSE(field->refocusPending());
    if (refocus) {
      EXPECT_EQ(field->caret(), 2);
      EXPECT_EQ(carets.count(), 1);
      // Typing on goes into the field again; a change while focused needs no refocus.
      field->fieldEdited(QStringLiteral("new"));
      t.h.endFrame();
      EXPECT_EQ(carets.count(), 1);
      EXPECT_TRUE(field->focusNode().hasFocus());
    }
    field.reset();
  }
}

TEST(TvSearchHint, TheEditHintIsMeasuredWithTheFieldsFontAgainstTheRoomBesideItsIcons) {
  const QString text = QStringLiteral("Press OK to type");
  struct Case {
    const char* name;
    TvSearchStyle style;
    double besides;  // prefix box, suffix (keyboard mark and clear button), insets, slack
  };
  const Case cases[] = {{"default", TvSearchStyle(), 32 + 44 + 8 + 6},
                        {"compact", TvSearchStyle::compact(), 40 + 42 + 16 + 6},
                        {"prompt", TvSearchStyle().copyWith(16, 48, 12), 32 + 44 + 8 + 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFont font(QStringLiteral("Inter"));
    font.setPixelSize(int(c.style.fontSize));
    font.setWeight(QFont::Weight(c.style.fontWeight));
    const double measured = QFontMetricsF(font).horizontalAdvance(text);
    ASSERT_GT(measured, 20);
    EXPECT_TRUE(TvSearchFieldModel::hintFits(text, c.besides + measured, c.style));
    EXPECT_FALSE(TvSearchFieldModel::hintFits(text, c.besides + measured - 1, c.style));
    EXPECT_TRUE(TvSearchFieldModel::hintFits(text, std::numeric_limits<double>::infinity(), c.style));
    EXPECT_FALSE(TvSearchFieldModel::hintFits(QString(), c.besides, c.style));  // no room at all
  }
}

TEST_F(SearchFieldTest, TheFocusedFieldShowsTheEditHintOnlyWhereItFits) {
  TvSearchFieldConfig config;
  config.hint = QStringLiteral("Search");
  config.editHint = QStringLiteral("Press OK to type");
  make(false, config);
  ASSERT_TRUE(field->looksFocused());
  EXPECT_EQ(field->shownHint(), "Press OK to type");  // no width reported yet: unbounded
  field->setFieldWidth(120);
  EXPECT_EQ(field->shownHint(), "Search");
  field->setFieldWidth(400);
  EXPECT_EQ(field->shownHint(), "Press OK to type");
  t.h.tap(keys::Enter);  // editing: the field no longer looks merely focused
  EXPECT_EQ(field->shownHint(), "Search");
}

// Typing with the system keyboard in the field itself obeys the screen's formatters and then
// the length limit in characters (grapheme clusters).
TEST_F(SearchFieldTest, TypingInTheFieldItselfGoesThroughTheFormattersAndTheLimit) {
  TvSearchFieldConfig config;
  config.maxLength = 6;
  config.formatters = {[](const QString&, const QString& next) { return next.toUpper(); }};
  make(false, config);
  QSignalSpy changes(field.get(), &TvSearchFieldModel::changed);
  t.h.tap(keys::Enter);
  struct Case {
    QString typed;
    QString kept;
    bool reported;
  };
  const Case cases[] = {{"abc", "ABC", true},
                        {"ABCdefgh", "ABCDEF", true},   // cut to six
                        {"ABCDEFX", "ABCDEF", false},   // already full: the change is refused
                        {"ABCD", "ABCD", true},
                        {QStringLiteral("ABCDE\u0301F"), QStringLiteral("ABCDE\u0301F"), true}};  // É counts once
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed.toStdString());
    const int before = int(changes.count());
    field->fieldEdited(c.typed);
    EXPECT_EQ(text.text(), c.kept);
    EXPECT_EQ(changes.count() - before, c.reported ? 1 : 0);
  }
}

// The guide's search row: the screen draws the field as focused; it takes real focus only
// while editing, and gives it back to the screen when editing ends.
TEST_F(SearchFieldTest, AHighlightedFieldTakesFocusOnlyWhileEditing) {
  TvSearchFieldConfig config;
  config.highlighted = true;
  make(false, config);
  EXPECT_FALSE(field->focusNode().hasFocus());
  EXPECT_TRUE(field->looksFocused());
  field->beginEdit();  // the screen's OK on its search row
  EXPECT_TRUE(field->editing());
  EXPECT_TRUE(field->focusNode().hasFocus());
  EXPECT_EQ(t.h.tap(keys::GoBack), KeyResult::Handled);  // ends editing
  EXPECT_FALSE(field->editing());
  EXPECT_FALSE(field->focusNode().hasFocus());
  EXPECT_FALSE(field->requestFocus());
  EXPECT_EQ(exits->count(), 0);
}

// A screen whose root scope holds the field (the guide's and catch-up's strips) highlights it
// while its search zone has the focus. When editing ends the field gives the focus up and the
// scope forgets it, so asking the root for focus reaches the screen, not the field.
TEST_F(SearchFieldTest, AFieldTheScreenHighlightsGivesTheFocusBackToTheScreensScope) {
  hooks = std::make_unique<SearchHooks>(false);
  ui::FocusNode screen(QStringLiteral("screen"), /*isScope=*/true);
  screen.setParent(&t.h.navigator().currentRoute()->focusScope());
  TvSearchFieldConfig config;
  field = std::make_unique<TvSearchFieldModel>(text, std::move(config), t.host());
  field->focusNode().setParent(&screen);
  field->focusNode().setCanRequestFocus(false);
  ASSERT_TRUE(screen.requestFocus());
  EXPECT_FALSE(field->looksFocused());
  for (const ui::LogicalKey endKey : {keys::Escape, keys::Enter}) {
    SCOPED_TRACE(endKey);
    field->setHighlighted(true);  // the screen's search zone
    EXPECT_TRUE(field->looksFocused());
    field->beginEdit();  // the screen's OK on its strip
    ASSERT_TRUE(field->focusNode().hasPrimaryFocus());
    t.h.tap(endKey);
    EXPECT_FALSE(field->editing());
    EXPECT_TRUE(screen.hasPrimaryFocus());
    EXPECT_EQ(screen.focusedChild(), nullptr);
    EXPECT_TRUE(screen.requestFocus());
    EXPECT_TRUE(screen.hasPrimaryFocus());
    field->setHighlighted(false);  // the zone moved on
    EXPECT_FALSE(field->looksFocused());
    EXPECT_FALSE(field->requestFocus());
  }
  field.reset();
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
