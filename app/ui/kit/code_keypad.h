#pragma once
// The on-screen keypad for pairing codes: the 32 code characters in a grid of 8 (or, when
// narrow, 6) columns and a row of three action keys (backspace, paste, connect). It keeps no
// text: every press becomes a signal to its owner, which holds and checks the code. A
// hardware keyboard types into it too. CodeKeypad.qml draws it.
#include "ui/engine/view_model.h"

#include <QSet>
#include <QString>
#include <QStringList>

namespace ombrix::kit {

// Positions 0 … 31 are the characters, 32 backspace, 33 paste, 34 connect.
struct CodeKeypadGrid {
  static constexpr int kChars = 32;
  static constexpr int kBackspace = 32;
  static constexpr int kPaste = 33;
  static constexpr int kConnect = 34;

  static int columnsFor(double width);
  static int left(int p, int columns);
  static int right(int p, int columns);
  static int up(int p, int columns, int lastChar);
  static int down(int p, int columns);
};

// "ABCDEFGHJKLMNPQRSTUVWXYZ23456789": no I, O, 0 or 1.
inline constexpr const char* kCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

class CodeKeypadModel : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(int cursor READ cursor NOTIFY cursorChanged)
  Q_PROPERTY(int columns READ columns NOTIFY columnsChanged)
  Q_PROPERTY(bool ready READ ready NOTIFY configChanged)
  Q_PROPERTY(bool enabled READ enabled NOTIFY configChanged)
  Q_PROPERTY(QStringList actionLabels READ actionLabels NOTIFY configChanged)
  Q_PROPERTY(QString alphabet READ alphabet CONSTANT)

public:
  static constexpr qint64 kOpenGuardMs = 350;

  // `held` are the logical keys down as the keypad appears (their key-ups never press).
  explicit CodeKeypadModel(const ui::PressedKeys* held = nullptr, QObject* parent = nullptr);

  int cursor() const { return _cursor; }
  int lastChar() const { return _lastChar; }
  int columns() const { return _columns; }
  bool ready() const { return _ready; }
  bool enabled() const { return _enabled; }
  QStringList actionLabels() const { return _labels; }
  QString alphabet() const { return QString::fromLatin1(kCodeAlphabet); }

  void setReady(bool ready);
  void setEnabled(bool enabled);
  // Backspace, paste and connect.
  void setActionLabels(const QStringList& labels);
  // The layout's available width picks the column count.
  Q_INVOKABLE void setLayoutWidth(double width);
  // A tap on a key (only when enabled): the cursor moves there and the key is pressed.
  Q_INVOKABLE void tap(int position);
  // After a dialog over the keypad closed with OK still held: that OK's key-up presses nothing.
  void swallowHeldOk(const ui::PressedKeys& pressed);

  static QString keyCell(int position);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

signals:
  void cursorChanged();
  void columnsChanged();
  void configChanged();
  void charEntered(const QString& character);
  void backspacePressed();
  void pastePressed();
  void connectPressed();
  // A typed character that is not in the alphabet.
  void rejected(const QString& character);

private:
  bool activates(const ui::KeyEvent& event);
  void move(int position);
  void press(int position);

  int _cursor = 0;
  int _lastChar = 0;
  int _columns = 8;
  bool _ready = false;
  bool _enabled = true;
  QStringList _labels{QStringLiteral("Delete"), QStringLiteral("Paste"), QStringLiteral("Connect")};
  qint64 _openedAtMs = 0;
  QSet<ui::LogicalKey> _seenDown;
  QSet<ui::LogicalKey> _openKeys;
  bool _swallowHeld = false;
};

}  // namespace ombrix::kit
