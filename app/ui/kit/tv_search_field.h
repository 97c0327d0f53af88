#pragma once
// The kit's remote-friendly text field. In remote mode it stays read-only while it merely
// has focus: the arrows leave it (on-exit), OK or a tap starts editing, Back ends editing or
// leaves. Editing happens in the on-screen keyboard on a television, otherwise in the field
// with the system or a hardware keyboard; a hardware keyboard may also type without editing
// (direct typing). Plain mode (the pairing code) is an ordinary field whose Up and Down
// leave it. TvSearchField.qml draws it; the text lives in the screen's TextFieldModel.
#include "ui/engine/text_field_model.h"
#include "ui/engine/view_model.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tv_keyboard.h"

#include <QPointer>
#include <QSet>
#include <QVariantMap>
#include <functional>
#include <optional>

namespace ombrix::kit {

enum class TvSearchExit { up, down, left, right, back };

// How the field looks (colours are ARGB).
struct TvSearchStyle {
  QRgb fill = 0xFF191321;
  QRgb border = 0xFF261D33;
  QRgb focus = 0xFFA855F7;
  QRgb text = 0xFFF4EFFA;
  QRgb hint = 0xFF6E6380;
  QRgb prefixIcon = 0xFF978CA8;
  QRgb clearIcon = 0xFF978CA8;
  double fontSize = 13;
  int fontWeight = 600;
  double radius = 17;
  double insetH = 4;
  double insetV = 8;
  double iconSize = 16;
  double iconBox = 32;
  std::optional<double> height = 34;

  // The browser panels' smaller field.
  static TvSearchStyle compact();
  TvSearchStyle copyWith(double fontSize, std::optional<double> height, double radius,
                         std::optional<int> fontWeight = std::nullopt) const;
  QVariantMap toVariant() const;
};

struct TvSearchFieldConfig {
  QString hint;
  QString editHint;  // "pressOkToType"
  int maxLength = 100;
  // After a change typed while editing, take the focus back at the end of the frame (a
  // list that filters as the user types may have taken it).
  bool refocusWhileTyping = false;
  TvSearchStyle style;
  // The on-screen keyboard's key names for accessibility, in the user's language.
  TvKeyboardLabels keyLabels;
  bool directTyping = true;
  bool remoteMode = true;
  bool highlighted = false;
  TextInputAction action = TextInputAction::search;
  QString actionLabel = QStringLiteral("Search");
  TextCapitalization capitalization = TextCapitalization::none;
  std::vector<TextFormatter> formatters;
  QString prefixIcon = QStringLiteral("search");
  // The clear button's action; absent: the field empties itself.
  std::function<void()> onClear;
};

class TvSearchFieldModel : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)
  Q_PROPERTY(bool keyboardOpen READ keyboardOpen NOTIFY stateChanged)
  Q_PROPERTY(bool readOnly READ readOnly NOTIFY stateChanged)
  Q_PROPERTY(bool looksFocused READ looksFocused NOTIFY stateChanged)
  Q_PROPERTY(bool hasText READ hasText NOTIFY stateChanged)
  Q_PROPERTY(QString text READ text NOTIFY stateChanged)
  Q_PROPERTY(QString hint READ shownHint NOTIFY stateChanged)
  Q_PROPERTY(QString prefixIcon READ prefixIcon CONSTANT)
  Q_PROPERTY(QVariantMap style READ styleVariant CONSTANT)
  Q_PROPERTY(int caret READ caret NOTIFY caretMoved)

public:
  static constexpr qint64 kReattachMs = 600;
  static constexpr qint64 kInsetGraceMs = 400;

  // Process-wide hooks: whether the device is a television (the device facts), whether the
  // in-app keyboard may be used at all, and the clipboard (plain text, none when empty).
  static std::function<bool()> isTvDevice;
  static bool tvKeyboardEnabled;
  static std::function<std::optional<QString>()> clipboardText;

  TvSearchFieldModel(ui::TextFieldModel& controller, TvSearchFieldConfig config, DialogHost host,
                     QObject* parent = nullptr);
  ~TvSearchFieldModel() override;

  bool editing() const { return _editing; }
  bool keyboardOpen() const { return _keyboardOpen; }
  bool readOnly() const { return !_config.remoteMode ? false : (!_editing || _reattaching || _keyboardOpen); }
  bool looksFocused() const { return (hasFocus() || _config.highlighted) && !_editing; }
  bool hasText() const { return !_controller.text().isEmpty(); }
  QString text() const { return _controller.text(); }
  QString shownHint() const;
  QString prefixIcon() const { return _config.prefixIcon; }
  QVariantMap styleVariant() const { return _config.style.toVariant(); }
  const TvSearchStyle& style() const { return _config.style; }
  int caret() const { return _selEnd; }
  bool refocusPending() const { return _refocusPending; }
  // The view reports the field's width; the edit hint shows only when it fits.
  Q_INVOKABLE void setFieldWidth(double width);
  // The idle hint changes with what the field searches (a browser's section).
  void setHint(const QString& hint);
  // Screens whose own focus model marks the field (the guide's and catch-up's search zone)
  // switch the highlight as that focus comes and goes.
  void setHighlighted(bool on);
  bool highlighted() const { return _config.highlighted; }
  // Whether `text` fits on one line in a field `maxWidth` wide (infinite: it fits), beside
  // the prefix, the keyboard mark and the clear button, measured with the style's font.
  static bool hintFits(const QString& text, double maxWidth, const TvSearchStyle& style);
  bool typedDirectly() const { return _typedDirectly; }
  int selectionStart() const { return _selStart; }
  int selectionEnd() const { return _selEnd; }
  // The view reports the selection while the user edits in the field itself.
  Q_INVOKABLE void setSelection(int start, int end);

  Q_INVOKABLE void beginEdit();
  Q_INVOKABLE void endEdit() { setEditing(false); }
  // A tap on the field starts editing.
  Q_INVOKABLE void tap();
  // The clear button.
  Q_INVOKABLE void clear();
  // The field's own submit (the system keyboard's action key).
  Q_INVOKABLE void submitFromField() { submitted(); }
  // The user typed in the field itself (system or hardware keyboard while editing).
  Q_INVOKABLE void fieldEdited(const QString& text);
  // The window's keys moved away from a view's input (that view may have been hidden or
  // removed). When the field is still being typed in once that event is done, `keysWanted`
  // asks the views on screen to take them (one that holds them already keeps them).
  Q_INVOKABLE void viewLostKeys();
  // The window's bottom inset changed (the system keyboard showing or hiding).
  void didChangeMetrics(double bottomInset);

  // A key-repeat or key-up of a key whose key-down already acted (a key-down forgets it).
  bool consumeTail(const ui::KeyEvent& event);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void editingChanged(bool editing);
  void stateChanged();
  void changed(const QString& text);
  void submittedText(const QString& text);
  void exited(ombrix::kit::TvSearchExit exit);
  void cleared();
  // The caret was put somewhere by the model (the view moves its own there).
  void caretMoved();
  // The view that held the keys while the field is typed in went away: a shown one takes them.
  void keysWanted();

private:
  // Whether the window's keys are at an input of one of this field's views.
  bool viewHoldsKeys() const;
  ui::KeyResult remoteKey(const ui::KeyEvent& event);
  ui::KeyResult plainKey(const ui::KeyEvent& event);
  ui::KeyResult directTyping(const ui::KeyEvent& event);
  void setEditing(bool on);
  void setText(const QString& text, std::optional<int> caret = std::nullopt);
  void insert(const QString& text);
  void backspace();
  void selectAll();
  void paste();
  void submitted();
  void reattach();
  void markHeldActivationKey();
  void onFocus();
  void refocusAtFrameEnd(bool onlyWhileEditing = false);
  void watchMetrics(bool on);
  QCoro::Task<void> openInAppKeyboard();
  bool useInAppKeyboard() const;
  bool highlightedGate() const { return _config.remoteMode && _config.highlighted; }

  ui::TextFieldModel& _controller;
  TvSearchFieldConfig _config;
  DialogHost _host;
  bool _editing = false;
  bool _reattaching = false;
  bool _typedDirectly = false;
  bool _refocusPending = false;
  bool _keysCheckPending = false;
  bool _insetSeen = false;
  qint64 _lastAttachMs = 0;
  bool _keyboardOpen = false;
  QPointer<ui::Route> _keyboardRoute;
  std::optional<ui::LogicalKey> _pendingActivation;
  QSet<ui::LogicalKey> _typedKeys;
  QSet<ui::LogicalKey> _tailKeys;
  bool _lastFocus = false;
  int _selStart = -1;
  int _selEnd = -1;
  bool _disposing = false;
  double _fieldWidth;
  QMetaObject::Connection _metricsWatch;
};

}  // namespace ombrix::kit

Q_DECLARE_METATYPE(ombrix::kit::TvSearchExit)
