#pragma once
// The on-screen keyboard the TV search field opens on televisions: a display line and a
// QWERTY letters page or a symbols page, walked with the D-pad and pressed with OK. It edits
// the field's text directly, reports each change, and closes with a TvKeyboardResult
// (submitted, dismissed, or "use the system keyboard"). A hardware keyboard types into it
// too. TvKeyboardPanel.qml draws it.
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"

#include <QPointer>
#include <QSet>
#include <QSizeF>
#include <QVariantList>
#include <functional>
#include <optional>
#include <vector>

namespace ombrix {
class AppLocalizations;
}

namespace ombrix::kit {

enum class TvKeyKind { charKey, backspace, shift, page, system, space, action };
enum class TvShift { off, once, caps };
enum class TvKeyboardOutcome { dismissed, submitted, system };
enum class TextCapitalization { none, words, sentences, characters };
enum class TextInputAction { search, done };

struct TvKeySpec {
  TvKeyKind kind = TvKeyKind::charKey;
  QString label;  // the character of a character key
  int span = 2;   // every row spans 20 units
};

struct TvKeyPos {
  int row = 0;
  int column = 0;
  bool operator==(const TvKeyPos&) const = default;
  QString toString() const { return QStringLiteral("TvKeyPos(%1, %2)").arg(row).arg(column); }
};

struct TvKeyboardResult {
  TvKeyboardOutcome outcome = TvKeyboardOutcome::dismissed;
  std::optional<ui::LogicalKey> keyId;  // the key whose key-down closed the panel
  QVariant toVariant() const;
  static std::optional<TvKeyboardResult> fromVariant(const QVariant& value);
};

using TvKeyRows = std::vector<std::vector<TvKeySpec>>;

struct TvKeyboardLayout {
  static const TvKeyRows& letters();
  static const TvKeyRows& symbols();
  static const TvKeyRows& rowsFor(bool symbols) { return symbols ? TvKeyboardLayout::symbols() : letters(); }
  static TvKeyPos left(const TvKeyRows& rows, TvKeyPos p);
  static TvKeyPos right(const TvKeyRows& rows, TvKeyPos p);
  static TvKeyPos up(const TvKeyRows& rows, TvKeyPos p);
  static TvKeyPos down(const TvKeyRows& rows, TvKeyPos p);
  static TvKeyPos clamp(const TvKeyRows& rows, TvKeyPos p);
};

// Each formatter gets the old and the new text and answers the text to keep.
using TextFormatter = std::function<QString(const QString& oldText, const QString& newText)>;

// What a screen reader says for the keys that show an icon or a page name.
struct TvKeyboardLabels {
  QString backspace = QStringLiteral("Delete");
  QString shift = QStringLiteral("Shift");
  QString symbols = QStringLiteral("Symbols");
  QString letters = QStringLiteral("Letters");
  QString system = QStringLiteral("System keyboard");
  QString space = QStringLiteral("Space");
  static TvKeyboardLabels from(const AppLocalizations& l10n);
};

struct TvKeyboardConfig {
  QString hint;
  int maxLength = 100;
  TextInputAction action = TextInputAction::search;
  QString icon = QStringLiteral("search");
  // The action key's text ("search" or "actionDone" in the user's language).
  QString actionLabel = QStringLiteral("Search");
  std::vector<TextFormatter> formatters;
  TextCapitalization capitalization = TextCapitalization::none;
  TvKeyboardLabels labels;
};

class TvKeyboardPanelModel : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString text READ text NOTIFY textChanged)
  Q_PROPERTY(QString displayText READ displayText NOTIFY textChanged)
  Q_PROPERTY(QString hint READ hint CONSTANT)
  Q_PROPERTY(QString icon READ icon CONSTANT)
  Q_PROPERTY(bool actionIsSearch READ actionIsSearch CONSTANT)
  Q_PROPERTY(QString actionLabel READ actionLabel CONSTANT)
  Q_PROPERTY(QVariantList rows READ rowsVariant NOTIFY pageChanged)
  Q_PROPERTY(bool symbols READ symbols NOTIFY pageChanged)
  Q_PROPERTY(int cursorRow READ cursorRow NOTIFY cursorChanged)
  Q_PROPERTY(int cursorColumn READ cursorColumn NOTIFY cursorChanged)
  Q_PROPERTY(QString shift READ shiftName NOTIFY shiftChanged)

public:
  static constexpr qint64 kOpenGuardMs = 350;
  static constexpr int kTailChars = 34;

  // `controller` is the search field's text (shared); `held` the keys down at opening.
  TvKeyboardPanelModel(ui::TextFieldModel* controller, TvKeyboardConfig config, const ui::PressedKeys* held);
  ~TvKeyboardPanelModel() override;

  // Pushes the panel on the host's navigator; completes with its result (none when the
  // route went without one).
  static QCoro::Task<std::optional<TvKeyboardResult>> show(DialogHost host, ui::TextFieldModel* controller,
                                                           TvKeyboardConfig config,
                                                           TvKeyboardPanelModel** opened = nullptr);
  static double scaleFor(QSizeF screen);
  static QString keyCell(int row, int column);

  QString text() const;
  QString displayText() const;
  QString hint() const { return _config.hint; }
  QString icon() const { return _config.icon; }
  bool actionIsSearch() const { return _config.action == TextInputAction::search; }
  QString actionLabel() const { return _config.actionLabel; }
  QVariantList rowsVariant() const;
  bool symbols() const { return _symbols; }
  TvKeyPos cursor() const { return _cursor; }
  int cursorRow() const { return _cursor.row; }
  int cursorColumn() const { return _cursor.column; }
  TvShift shift() const { return _shift; }
  QString shiftName() const;
  bool closed() const { return _closed; }

  // The key's name for accessibility: the character as shown, else its localised name.
  Q_INVOKABLE QString accessibleLabel(int row, int column) const;

  // A pointer tap: the cursor moves to the key and presses it.
  Q_INVOKABLE void tapKey(int row, int column);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void textChanged();
  // Every change the panel made to the text.
  void edited(const QString& text);
  void pageChanged();
  void cursorChanged();
  void shiftChanged();
  void finished(const QVariant& result);

private:
  const TvKeyRows& rows() const { return TvKeyboardLayout::rowsFor(_symbols); }
  bool activates(const ui::KeyEvent& event);
  void move(TvKeyPos p);
  void press(TvKeyPos p, std::optional<ui::LogicalKey> keyId);
  void type(const QString& text);
  void setText(const QString& text);
  void afterTyping();
  void backspace();
  void setShift(TvShift shift);
  void close(TvKeyboardOutcome outcome, std::optional<ui::LogicalKey> keyId);

  QPointer<ui::TextFieldModel> _controller;
  TvKeyboardConfig _config;
  QPointer<ui::Route> _route;
  TvKeyPos _cursor{1, 0};
  bool _symbols = false;
  TvShift _shift = TvShift::off;
  bool _typed = false;
  bool _closed = false;
  qint64 _openedAtMs = 0;
  QSet<ui::LogicalKey> _seenDown;
  QSet<ui::LogicalKey> _openKeys;
};

}  // namespace ombrix::kit
