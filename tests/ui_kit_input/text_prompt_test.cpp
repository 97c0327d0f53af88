// The text prompt: editing starts at once, Done answers the text untrimmed, Back and Cancel
// answer none, Paste cleans and cuts the clipboard and replaces the text, leaving the field
// downwards focuses Done.
#include "input_test_support.h"
#include "ui/kit/tovra_text_prompt.h"

namespace ombrix::kit::testing {
namespace {

namespace keys = ui::keys;

class TextPromptTest : public ::testing::Test {
protected:
  void SetUp() override { saved = TvSearchFieldModel::clipboardText; }
  void TearDown() override { TvSearchFieldModel::clipboardText = saved; }

  QCoro::Task<std::optional<QString>> open(QString initial = QStringLiteral("Living room"), int maxLength = 40) {
    TextPromptOptions o;
    o.title = QStringLiteral("Rename playlist");
    o.initialText = std::move(initial);
    o.maxLength = maxLength;
    auto task = TovraTextPromptDialog::show(t.host(), o, AppLocalizations::forLanguageCode("en"), &dialog);
    t.pump();  // the first frame: editing starts
    return task;
  }
  void clipboard(const QString& text) {
    TvSearchFieldModel::clipboardText = [text]() -> std::optional<QString> { return text; };
  }

  InputHarness t;
  TovraTextPromptDialog* dialog = nullptr;
  std::function<std::optional<QString>()> saved;
};

TEST_F(TextPromptTest, EditingStartsAtOnceAndDoneAnswersTheTextAsItIs) {
  auto shown = open(QStringLiteral(" Kitchen "));
  EXPECT_TRUE(dialog->field().editing());
  EXPECT_EQ(dialog->focusId(), "field");
  t.h.advance(400);
  t.h.tap(keys::Enter);  // Enter while editing submits the field
  ASSERT_TRUE(settleTask(shown));
  EXPECT_EQ(taskResult(shown), std::optional<QString>(" Kitchen "));
}

TEST_F(TextPromptTest, BackInTheIdleFieldAndBackBeforeArmingCancel) {
  {
    auto shown = open();
    t.h.tap(keys::GoBack);  // ends editing
    EXPECT_FALSE(shown.isReady());
    t.h.down(keys::GoBack);  // the idle field leaves: the prompt answers none, armed or not
    ASSERT_TRUE(settleTask(shown));
    EXPECT_FALSE(taskResult(shown).has_value());
    t.h.up(keys::GoBack);
  }
  {
    auto shown = open();
    t.h.tap(keys::ArrowDown);  // leaves the field downwards: Done takes focus
    EXPECT_EQ(dialog->focusId(), "done");
    t.h.tap(keys::Enter);  // not armed yet
    EXPECT_FALSE(shown.isReady());
    t.h.down(keys::Escape);
    ASSERT_TRUE(settleTask(shown));
    EXPECT_FALSE(taskResult(shown).has_value());
  }
}

TEST_F(TextPromptTest, PasteCleansCutsAndReplacesTheText) {
  auto shown = open(QStringLiteral("old"), 40);
  t.h.tap(keys::ArrowDown);
  t.h.tap(keys::ArrowLeft);
  t.h.tap(keys::ArrowLeft);
  ASSERT_EQ(dialog->focusId(), "paste");
  clipboard(QStringLiteral("ab\r\ncd\te"));
  t.h.tap(keys::Enter);  // before arming: nothing
  EXPECT_EQ(dialog->text(), "old");
  t.h.advance(400);
  t.h.tap(keys::Enter);
  EXPECT_EQ(dialog->text(), "ab cde");
  clipboard(QString(60, u'x'));
  t.h.tap(keys::Enter);
  EXPECT_EQ(dialog->text(), QString(40, u'x'));
  t.h.tap(keys::ArrowRight);  // cancel
  t.h.tap(keys::Enter);
  ASSERT_TRUE(settleTask(shown));
  EXPECT_FALSE(taskResult(shown).has_value());
}

TEST_F(TextPromptTest, DoneButtonAnswersTheTextPossiblyEmpty) {
  auto shown = open(QString());
  t.h.advance(400);
  t.h.tap(keys::ArrowDown);
  t.h.tap(keys::Select);
  ASSERT_TRUE(settleTask(shown));
  EXPECT_EQ(taskResult(shown), std::optional<QString>(QString()));
}

// On a television the prompt types in the on-screen keyboard, whose keys speak the
// prompt's language.
TEST_F(TextPromptTest, OnATelevisionTheKeyboardOpensWithTheLanguagesKeyNames) {
  const auto savedTv = TvSearchFieldModel::isTvDevice;
  TvSearchFieldModel::isTvDevice = [] { return true; };
  TextPromptOptions o;
  o.title = QStringLiteral("Wiedergabeliste umbenennen");
  const AppLocalizations de = AppLocalizations::forLanguageCode("de");
  auto shown = TovraTextPromptDialog::show(t.host(), o, de, &dialog);
  t.pump();
  ASSERT_EQ(t.top(), "tv-keyboard");
  auto* panel = qobject_cast<TvKeyboardPanelModel*>(t.h.navigator().currentRoute()->viewModel());
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->accessibleLabel(2, 9), de.backspace());
  EXPECT_EQ(panel->accessibleLabel(4, 1), de.tvKbSystem());
  EXPECT_EQ(panel->accessibleLabel(4, 3), de.actionDone());
  t.h.down(keys::Escape);  // dismisses the keyboard
  t.pump();
  t.h.up(keys::Escape);
  t.h.down(keys::Escape);  // the idle field leaves: the prompt answers none
  ASSERT_TRUE(settleTask(shown));
  EXPECT_FALSE(taskResult(shown).has_value());
  TvSearchFieldModel::isTvDevice = savedTv;
}

}  // namespace
}  // namespace ombrix::kit::testing
