// The on-screen keyboard: span-based moves, wrapping, page switches, shift states, the
// opening guard, typing from a hardware keyboard, length limits and formatters, and the
// results it closes with.
#include "input_test_support.h"
#include "l10n/app_localizations.h"
#include "ui/kit/text_entry_rules.h"
#include "ui/kit/tv_keyboard.h"

#include <QSignalSpy>

namespace ombrix::kit::testing {
namespace {

namespace keys = ui::keys;
using L = TvKeyboardLayout;

// The position must lie inside rows, as there is no range check. names is indexed by the value of
// the key's kind, so its order has to follow TvKeyKind; character keys return their own label
// instead.
QString tvKbLabelAt(const TvKeyRows& rows, TvKeyPos p) {
  const TvKeySpec& k = rows[size_t(p.row)][size_t(p.column)];
  static const char* const names[] = {"", "backspace", "shift", "page", "system", "space", "action"};
  return k.kind == TvKeyKind::charKey ? k.label : QString::fromLatin1(names[int(k.kind)]);
}

// Searches row by row and returns the first match. An unknown label gives {-1, -1}, which must not
// be passed on to tvKbLabelAt().
TvKeyPos tvKbFind(const TvKeyRows& rows, const QString& label) {
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t c = 0; c < rows[r].size(); ++c) {
      if (tvKbLabelAt(rows, {int(r), int(c)}) == label) return {int(r), int(c)};
    }
  }
  return {-1, -1};
}

TEST(TvKeyboardLayout, RowsSpanTwentyAndMovesFollowTheKeyCentres) {
  for (bool symbols : {false, true}) {
    // Rows hold different numbers of keys, so up and down compare key centres. That works only
    // while every row on both pages has the same total width of 20.
    for (const auto& row : L::rowsFor(symbols)) {
      int span = 0;
      for (const auto& k : row) span += k.span;
      EXPECT_EQ(span, 20);
    }
  }
  const auto& rows = L::letters();
  struct Case {
    const char* from;
    TvKeyPos (*move)(const TvKeyRows&, TvKeyPos);
    const char* to;
  };
  // Left and right wrap within the row, as from "p" to "q", while up and down stop at the first
  // and last row, as "3" and "page" show. The other rows pin down which key lies under or over a
  // centre.
  const Case cases[] = {
      {"p", &L::right, "q"},     {"1", &L::left, "0"},         {"3", &L::up, "3"},
      {"page", &L::down, "page"}, {"q", &L::down, "a"},          {"p", &L::down, "backspace"},
      {"backspace", &L::down, "-"}, {"v", &L::down, "space"},    {".", &L::down, "action"},
      {"space", &L::up, "n"},
  };
  for (const Case& c : cases) {
    const TvKeyPos from = tvKbFind(rows, c.from);
    EXPECT_EQ(tvKbLabelAt(rows, c.move(rows, from)), c.to) << c.from << " -> " << c.to;
  }
  EXPECT_EQ(L::clamp(L::symbols(), {3, 9}).toString(), "TvKeyPos(3, 9)");
  // The row is cut first and the column then fits that row: 7 becomes 4, the last row, and 12
  // becomes 3, the last of its four keys.
  EXPECT_EQ(L::clamp(rows, {7, 12}), (TvKeyPos{4, 3}));
}

// The text lives in field, outside the panel, so tests can set it before opening and read it after
// the keyboard has closed.
class TvKeyboardTest : public ::testing::Test {
protected:
  // panel is read right after this call with no events run in between, so show() must fill it
  // before it first suspends. Each call points panel at the newest keyboard.
  QCoro::Task<std::optional<TvKeyboardResult>> open(TvKeyboardConfig config = {}) {
    return TvKeyboardPanelModel::show(t.host(), &field, std::move(config), &panel);
  }
  void walk(std::initializer_list<ui::LogicalKey> moves) {
    for (ui::LogicalKey k : moves) t.h.tap(k);
  }
  void typeHw(const QString& text) {
    // Takes the letters a to z in either case, and spaces. The key code comes from the capital, so
    // 'c' gives Qt::Key_A + 2 = Qt::Key_C, while the event text keeps the case as given.
    for (QChar c : text) t.h.tap(c == u' ' ? keys::Space : Qt::Key_A + (c.toUpper().unicode() - 'A'), QString(c));
  }

  InputHarness t;
  ui::TextFieldModel field;
  TvKeyboardPanelModel* panel = nullptr;
};

TEST_F(TvKeyboardTest, TheOpeningOkDoesNotPressQ) {
  // Enter is already down when the keyboard opens with its cursor on "q". The repeat and release
  // of that press must type nothing; the later full press types a single "q".
  t.h.down(keys::Enter);
  auto shown = open();
  EXPECT_EQ(panel->cursor(), (TvKeyPos{1, 0}));
  t.h.repeat(keys::Enter);
  t.h.up(keys::Enter);
  EXPECT_EQ(field.text(), "");
  t.h.up(keys::Select);  // not seen, inside the first 350 ms
  EXPECT_EQ(field.text(), "");
  t.h.down(keys::Enter);
  t.h.up(keys::Enter);
  EXPECT_EQ(field.text(), "q");
}

TEST_F(TvKeyboardTest, PageKeySwitchesPagesAndStaysOnThePageKey) {
  auto shown = open();
  // From "q" the three moves pass "a" and shift and end on the page key.
  walk({keys::ArrowDown, keys::ArrowDown, keys::ArrowDown});
  ASSERT_EQ(panel->cursor(), (TvKeyPos{4, 0}));
  t.h.tap(keys::Enter);
  EXPECT_TRUE(panel->symbols());
  EXPECT_EQ(panel->cursor(), (TvKeyPos{4, 0}));
  // The way up does not mirror the way down: column 0 of row 1 is "@" on this page, but following
  // the centres from the page key leads to "#".
  walk({keys::ArrowUp, keys::ArrowUp, keys::ArrowUp});
  t.h.tap(keys::Enter);
  EXPECT_EQ(field.text(), "#");  // up the key centres: "," then ":" then "#"
}

TEST_F(TvKeyboardTest, ShiftOnceTypesOneCapitalAndWordsCapitalisationComesBackAfterASpace) {
  TvKeyboardConfig config;
  config.capitalization = TextCapitalization::words;
  auto shown = open(config);
  // An empty text counts as the start of a word, so shift is set for one letter before anything is
  // typed.
  EXPECT_EQ(panel->shiftName(), "once");
  t.h.tap(keys::Enter);  // Q
  EXPECT_EQ(panel->shiftName(), "off");
  t.h.tap(keys::Enter);  // q
  // The cursor has stayed on "q", so three moves down reach the page key and two to the right
  // reach space.
  walk({keys::ArrowDown, keys::ArrowDown, keys::ArrowDown, keys::ArrowRight, keys::ArrowRight});
  t.h.tap(keys::Enter);  // space
  EXPECT_EQ(field.text(), "Qq ");
  EXPECT_EQ(panel->shiftName(), "once");
  walk({keys::ArrowUp, keys::ArrowLeft});  // up from space lands on "n", then "b"
  walk({keys::ArrowLeft, keys::ArrowLeft, keys::ArrowLeft, keys::ArrowLeft, keys::ArrowLeft});
  ASSERT_EQ(panel->cursor(), (TvKeyPos{3, 0}));
  // The space has just set shift to "once", so this press goes on to "caps" and the next one to
  // "off".
  t.h.tap(keys::Enter);
  EXPECT_EQ(panel->shiftName(), "caps");
  t.h.tap(keys::Enter);
  EXPECT_EQ(panel->shiftName(), "off");
}

TEST_F(TvKeyboardTest, MaximumLengthCountsGraphemesAndNeverInsertsPartOfAText) {
  TvKeyboardConfig config;
  config.maxLength = 6;
  // The literal is split because a hex escape takes in every hex digit after it: without the
  // break, the "e" or "ab" would become part of the escape. The text has 5 graphemes but 10 UTF-16
  // units, so a limit of 6 counted in units would already block the first key.
  field.setText(QString::fromUtf8("\xF0\x9F\x91\x8D" "e\xCC\x81" "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA" "ab"));  // 👍 é 🇩🇪 a b
  auto shown = open(config);
  ASSERT_EQ(graphemeCount(field.text()), 5);
  t.h.tap(keys::Enter);
  EXPECT_EQ(graphemeCount(field.text()), 6);
  t.h.tap(keys::Enter);
  EXPECT_EQ(graphemeCount(field.text()), 6);
  // The three presses remove the added "q", then "b" and "a"; the accented letter and the flag
  // stay whole.
  t.h.tap(keys::Backspace);
  t.h.tap(keys::Backspace);
  t.h.tap(keys::Backspace);
  EXPECT_EQ(field.text(), QString::fromUtf8("\xF0\x9F\x91\x8D" "e\xCC\x81" "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"));
}

TEST_F(TvKeyboardTest, HardwareTypingThenEnterSubmitsWhileEnterAloneOrSpaceAlonePressTheCursorKey) {
  auto shown = open();
  t.h.tap(keys::Space, " ");  // nothing typed yet: presses "q"
  EXPECT_EQ(field.text(), "q");
  // The space before it pressed a cursor key and did not start hardware typing, so Enter still
  // types a "q" instead of submitting.
  t.h.tap(keys::Enter);  // presses "q" again
  EXPECT_EQ(field.text(), "qq");
  // The letters start hardware typing, and from then on a space is entered as a space.
  typeHw("ab c");
  EXPECT_EQ(field.text(), "qqab c");
  t.h.tap(keys::ArrowRight);  // an arrow ends hardware typing
  // The arrow has moved the cursor from "q" to "w", so with hardware typing over, space presses
  // "w".
  t.h.tap(keys::Space, " ");
  EXPECT_EQ(field.text(), "qqab cw");
  typeHw("x");
  // Typing "x" has started hardware typing again, so Enter submits, and it does so on key down:
  // the task settles with no release sent.
  t.h.down(keys::Enter);
  ASSERT_TRUE(settleTask(shown));
  ASSERT_TRUE(taskResult(shown));
  EXPECT_EQ(taskResult(shown)->outcome, TvKeyboardOutcome::submitted);
  EXPECT_EQ(taskResult(shown)->keyId, keys::Enter);
}

TEST_F(TvKeyboardTest, BackDismissesAndTheSystemKeyAsksForTheSystemKeyboard) {
  {
    auto shown = open();
    t.h.down(keys::Escape);
    ASSERT_TRUE(settleTask(shown));
    EXPECT_EQ(taskResult(shown)->outcome, TvKeyboardOutcome::dismissed);
    EXPECT_EQ(taskResult(shown)->keyId, keys::Escape);
    // Escape is released before the next keyboard opens, so that one does not start with a key
    // still held.
    t.h.up(keys::Escape);
  }
  {
    auto shown = open();
    // tapKey() presses a key by its place, with no key event behind it, so the result carries no
    // keyId.
    panel->tapKey(4, 1);
    ASSERT_TRUE(settleTask(shown));
    EXPECT_EQ(taskResult(shown)->outcome, TvKeyboardOutcome::system);
    EXPECT_FALSE(taskResult(shown)->keyId.has_value());
  }
}

TEST_F(TvKeyboardTest, AFormatterThatRejectsAChangeLeavesTheTextAndReportsNothing) {
  TvKeyboardConfig config;
  // The formatter gets the old text and the proposed one. Returning the old text refuses the
  // change, as for "q" here; "w" passes and is reported as one edit.
  config.formatters.push_back([](const QString& old, const QString& next) { return next.contains('q') ? old : next; });
  field.setText("ab");
  auto shown = open(config);
  QSignalSpy edits(panel, &TvKeyboardPanelModel::edited);
  t.h.tap(keys::Enter);
  EXPECT_EQ(field.text(), "ab");
  EXPECT_EQ(edits.count(), 0);
  t.h.tap(keys::ArrowRight);
  t.h.tap(keys::Enter);
  EXPECT_EQ(field.text(), "abw");
  EXPECT_EQ(edits.count(), 1);
}

// Every key has a name a screen reader can say: the character as shown, else the key's name
// in the user's language, following the page and the shift state.
TEST_F(TvKeyboardTest, KeysAreNamedForAccessibilityInEveryLanguage) {
  for (const char* code : {"en", "de", "ar", "fr", "it", "es", "sv", "da", "nb", "fi"}) {
    // Adds the language code to a failure message, since all ten rounds share the same checks.
    SCOPED_TRACE(code);
    const AppLocalizations l10n = AppLocalizations::forLanguageCode(QString::fromLatin1(code));
    TvKeyboardConfig config;
    config.labels = TvKeyboardLabels::from(l10n);
    config.actionLabel = l10n.search();
    auto shown = open(config);
    ASSERT_NE(panel, nullptr);
    // Places are written as "row,column" and split below. The action key is expected to show the
    // config's actionLabel, here the word for search.
    const QString expected[][2] = {{"2,9", l10n.backspace()}, {"3,0", l10n.tvKbShift()},
                                   {"4,0", l10n.tvKbSymbols()}, {"4,1", l10n.tvKbSystem()},
                                   {"4,2", l10n.tvKbSpace()},   {"4,3", l10n.search()}};
    for (const auto& [at, label] : expected) {
      const QStringList rc = at.split(',');
      // Without this check a missing translation could pass, as an empty name would equal an empty
      // expected label.
      EXPECT_FALSE(label.isEmpty());
      EXPECT_EQ(panel->accessibleLabel(rc[0].toInt(), rc[1].toInt()), label) << at.toStdString();
    }
    EXPECT_EQ(panel->accessibleLabel(1, 0), "q");
    EXPECT_EQ(panel->accessibleLabel(9, 0), "");  // outside the page
    panel->tapKey(3, 0);  // shift once: the letters read as capitals
    EXPECT_EQ(panel->accessibleLabel(1, 0), "Q");
    panel->tapKey(4, 0);  // to the symbols page: the page key now names the letters
    // The page key is named after the page it leads to, so its name changes with the switch.
    EXPECT_EQ(panel->accessibleLabel(4, 0), l10n.tvKbLetters());
    EXPECT_EQ(panel->accessibleLabel(1, 0), "@");
    t.h.down(keys::Escape);
    ASSERT_TRUE(settleTask(shown));
    t.h.up(keys::Escape);
  }
  // The tables really are translated, not English everywhere.
  const TvKeyboardLabels de = TvKeyboardLabels::from(AppLocalizations::forLanguageCode("de"));
  // The loop compares the labels with the same tables they come from, so fixed German words are
  // needed to notice a wrong table.
  EXPECT_EQ(de.backspace, QStringLiteral("Löschen"));
  EXPECT_EQ(de.shift, QStringLiteral("Umschalt"));
  EXPECT_EQ(de.system, QStringLiteral("Systemtastatur"));
}

TEST(TextEntryRules, GraphemesPasteCleaningAndPrintableKeys) {
  const QString combining = QString::fromUtf8("a\xCC\x8A" "b");  // å (a + ring) b
  // A base letter and its combining ring count as one, and graphemeLeft() keeps the two together.
  EXPECT_EQ(graphemeCount(combining), 2);
  EXPECT_EQ(graphemeLeft(combining, 1), QString::fromUtf8("a\xCC\x8A"));
  // Three emoji joined by zero-width joiners form one grapheme, and the "x" is the second. With
  // the "x" chopped off, dropping the last grapheme has to remove the whole family.
  const QString family = QString::fromUtf8("\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7x");
  EXPECT_EQ(graphemeCount(family), 2);
  EXPECT_EQ(dropLastGrapheme(family.chopped(1)), "");
  // The CR LF pair turns into a single space and the tab disappears. In the next case the line
  // break, the DEL character and the outer spaces leave nothing.
  EXPECT_EQ(cleanPastedLine(QStringLiteral("ab\r\ncd\te")), "ab cde");
  EXPECT_EQ(cleanPastedLine(QStringLiteral("  \n\x7f ")), "");
  using ui::KeyKind;
  EXPECT_TRUE(tvSearchPrintable(ui::makeKeyEvent(KeyKind::Down, Qt::Key_A, 0, "a")));
  EXPECT_TRUE(tvSearchPrintable(ui::makeKeyEvent(KeyKind::Repeat, Qt::Key_A, 0, "a")));
  EXPECT_FALSE(tvSearchPrintable(ui::makeKeyEvent(KeyKind::Up, Qt::Key_A, 0, "a")));
  EXPECT_FALSE(tvSearchPrintable(ui::makeKeyEvent(KeyKind::Down, Qt::Key_A, 0, "a", Qt::ControlModifier)));
  EXPECT_FALSE(tvSearchPrintable(ui::makeKeyEvent(KeyKind::Down, Qt::Key_Tab, 0, "\t")));
  // With key code 0 the text alone decides: the control character U+0085 is refused, while an
  // emoji passes although it takes two UTF-16 units.
  EXPECT_FALSE(tvSearchPrintable(ui::makeKeyEvent(KeyKind::Down, 0, 0, QString(QChar(0x85)))));
  EXPECT_TRUE(tvSearchPrintable(ui::makeKeyEvent(KeyKind::Down, 0, 0, QString::fromUtf8("\xF0\x9F\x98\x80"))));
}

}  // namespace
}  // namespace ombrix::kit::testing
