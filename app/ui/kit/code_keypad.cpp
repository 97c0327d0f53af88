/*
 * Turns taps, remote keys and typed characters into signals for the owner of the code.
 * CodeKeypadGrid computes cursor moves over one range of positions, characters first and action
 * keys after them. CodeKeypadModel keeps the cursor and the last character position, and sends
 * taps and accepted OK keys through press(). activates() decides which OK events count, so that
 * one physical press does not act twice.
 */
#include "ui/kit/code_keypad.h"

#include "platform/clock.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"

#include <QKeySequence>
#include <algorithm>

namespace ombrix::kit {

using Grid = CodeKeypadGrid;

int CodeKeypadGrid::columnsFor(double width) { return width >= 520 ? 8 : 6; }

int CodeKeypadGrid::left(int p, int columns) {
  if (p >= kBackspace) return std::max(kBackspace, p - 1);
  // Stops at the row's edge instead of wrapping: with 6 columns, 12 stays 12.
  return p % columns == 0 ? p : p - 1;
}

int CodeKeypadGrid::right(int p, int columns) {
  if (p >= kBackspace) return std::min(kConnect, p + 1);
  // The last row can be short: with 6 columns, 31 is in column 1 and has no right neighbour.
  if (p % columns == columns - 1 || p == kChars - 1) return p;
  return p + 1;
}

int CodeKeypadGrid::up(int p, int columns, int lastChar) {
  // Goes back to the character last visited, not to the one drawn above the action key.
  if (p >= kBackspace) return std::clamp(lastChar, 0, kChars - 1);
  return p - columns >= 0 ? p - columns : p;
}

int CodeKeypadGrid::down(int p, int columns) {
  if (p >= kBackspace) return p;
  if (p + columns < kChars) return p + columns;
  // The columns are shared out evenly over the three action keys.
  return kBackspace + (p % columns) * 3 / columns;
}

CodeKeypadModel::CodeKeypadModel(const ui::PressedKeys* held, QObject* parent)
    : ui::ViewModel(QStringLiteral("code-keypad"), parent), _openedAtMs(platform::Clock::monotonicMs()) {
  if (held) {
    for (ui::LogicalKey k : held->held()) _openKeys.insert(k);
  }
}

QString CodeKeypadModel::keyCell(int position) {
  switch (position) {
    case Grid::kBackspace: return QStringLiteral("code-key-backspace");
    case Grid::kPaste: return QStringLiteral("code-key-paste");
    case Grid::kConnect: return QStringLiteral("code-key-connect");
    default: return QStringLiteral("code-key-%1").arg(position);
  }
}

void CodeKeypadModel::setReady(bool ready) {
  if (ready == _ready) return;
  const bool turnedOn = ready && !_ready;
  _ready = ready;
  emit configChanged();
  // Six characters in: the cursor goes to Connect (the last character stays for Up).
  if (turnedOn && _cursor != Grid::kConnect) {
    _cursor = Grid::kConnect;
    emit cursorChanged();
  }
}

void CodeKeypadModel::setEnabled(bool enabled) {
  if (enabled == _enabled) return;
  _enabled = enabled;
  emit configChanged();
}

void CodeKeypadModel::setActionLabels(const QStringList& labels) {
  // A list without exactly three labels is ignored and the current labels stay.
  if (labels.size() != 3 || labels == _labels) return;
  _labels = labels;
  emit configChanged();
}

void CodeKeypadModel::setLayoutWidth(double width) {
  const int columns = Grid::columnsFor(width);
  if (columns == _columns) return;
  _columns = columns;
  emit columnsChanged();
}

void CodeKeypadModel::move(int position) {
  // Action keys leave _lastChar alone, so Up can return to it from their row.
  if (position < Grid::kBackspace) _lastChar = position;
  if (position == _cursor) return;
  _cursor = position;
  emit cursorChanged();
}

void CodeKeypadModel::press(int position) {
  if (!_enabled) return;
  if (position < Grid::kChars) {
    _lastChar = position;
    // The position is the index into the alphabet: 8 gives "J", since "I" is left out.
    emit charEntered(QString(QChar::fromLatin1(kCodeAlphabet[position])));
  } else if (position == Grid::kBackspace) {
    emit backspacePressed();
  } else if (position == Grid::kPaste) {
    emit pastePressed();
  } else if (position == Grid::kConnect) {
    emit connectPressed();
  }
}

void CodeKeypadModel::tap(int position) {
  if (!_enabled || position < 0 || position > Grid::kConnect) return;
  move(position);
  press(position);
}

void CodeKeypadModel::swallowHeldOk(const ui::PressedKeys& pressed) {
  // The dialog may have received the key-ups of these keys; a leftover entry would wrongly drop a
  // later key-up.
  _seenDown.clear();
  for (ui::LogicalKey k : pressed.held()) {
    if (tvRemoteActivate(k)) _swallowHeld = true;
  }
}

// A key-down presses at once, and its key-up is then dropped through _seenDown. A key-up without a
// key-down seen here presses too, unless the key was held at opening, an OK is being swallowed or
// the keypad has been open for less than 350 ms.
bool CodeKeypadModel::activates(const ui::KeyEvent& event) {
  switch (event.kind) {
    case ui::KeyKind::Down:
      // A new press ends the wait for the held OK; otherwise the flag could swallow a later
      // key-up.
      _swallowHeld = false;
      _seenDown.insert(event.logical);
      return true;
    case ui::KeyKind::Repeat:
      return false;
    case ui::KeyKind::Up:
      if (_seenDown.remove(event.logical)) return false;
      if (_openKeys.remove(event.logical)) return false;
      if (_swallowHeld) {
        _swallowHeld = false;
        return false;
      }
      return platform::Clock::monotonicMs() - _openedAtMs >= kOpenGuardMs;
  }
  return false;
}

ui::KeyResult CodeKeypadModel::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  // The dialog around the keypad handles Back.
  if (event.logical == ui::keys::GoBack || event.logical == ui::keys::Escape) return KeyResult::Ignored;
  if (tvIsActivateKey(event)) {
    if (activates(event)) press(_cursor);
    // Repeats and dropped key-ups are consumed as well, so they are not passed on.
    return KeyResult::Handled;
  }
  const int step = DpadHorizontal::step(event.logical, Qt::LeftToRight);
  if (step != 0 || event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown) {
    // Repeats get through, so a held arrow keeps moving the cursor.
    if (event.isUp() || !_enabled) return KeyResult::Handled;
    if (step < 0) move(Grid::left(_cursor, _columns));
    if (step > 0) move(Grid::right(_cursor, _columns));
    if (event.logical == ui::keys::ArrowUp) move(Grid::up(_cursor, _columns, _lastChar));
    if (event.logical == ui::keys::ArrowDown) move(Grid::down(_cursor, _columns));
    return KeyResult::Handled;
  }
  if (event.isUp()) return KeyResult::Ignored;
  const bool command = event.modifiers & (Qt::ControlModifier | Qt::MetaModifier);
  // Has to come before the check for command keys below, which would leave this shortcut ignored.
  if (command && event.logical == Qt::Key_V) {
    if (event.isDown() && _enabled) emit pastePressed();
    return KeyResult::Handled;
  }
  if (event.logical == ui::keys::Backspace || event.logical == ui::keys::Delete) {
    // Repeats count here, so holding the key keeps deleting; a held character key enters only one.
    if (_enabled) emit backspacePressed();
    return KeyResult::Handled;
  }
  if (!event.isDown() || command || (event.modifiers & Qt::AltModifier)) return KeyResult::Ignored;
  QString c = event.character;
  if (c.size() != 1) {
    // No typed character: the key's own label when it is one character long.
    const QString label = QKeySequence(event.logical).toString();
    if (label.size() != 1) return KeyResult::Ignored;
    c = label;
  }
  c = c.toUpper();
  const QChar ch = c[0];
  if (QString::fromLatin1(kCodeAlphabet).contains(ch)) {
    if (_enabled) emit charEntered(c);
    return KeyResult::Handled;
  }
  // Space and control characters are left to others; a visible character such as "0" is reported
  // as rejected.
  if (ch.unicode() < 33 || ch.unicode() == 127) return KeyResult::Ignored;
  if (_enabled) emit rejected(c);
  return KeyResult::Handled;
}

}  // namespace ombrix::kit
