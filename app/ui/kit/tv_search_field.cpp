/*
 * Runs a text entry field for remotes and keyboards as a small state machine around one editing
 * flag, while the text stays in the screen's controller. Keys enter through handleKey and go to
 * remoteKey or plainKey; in remote mode, keys that no earlier stage claims reach directTyping.
 * Starting to edit either opens the in-app keyboard route or focuses the field for the system
 * keyboard, and setEditing alone flips the flag. Remembered keys tie a press to its repeats and
 * key-up, so one press acts once. Work deferred to a frame, or to the keyboard's result, checks
 * that the model still exists before touching it.
 */
#include "ui/kit/tv_search_field.h"

#include "platform/clock.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/window_metrics.h"
#include "ui/kit/text_entry_rules.h"
#include "ui/kit/theme.h"
#include "ui/kit/tv_remote_keys.h"

#include <QClipboard>
#include <QColor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ombrix::kit {

// Until the program installs its own test this answers false, so the in-app keyboard stays off
// even though tvKeyboardEnabled starts out true.
std::function<bool()> TvSearchFieldModel::isTvDevice = [] { return false; };
bool TvSearchFieldModel::tvKeyboardEnabled = true;
std::function<std::optional<QString>()> TvSearchFieldModel::clipboardText = []() -> std::optional<QString> {
  const QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) return std::nullopt;
  const QString text = clipboard->text();
  if (text.isEmpty()) return std::nullopt;
  return text;
};

namespace {

// An empty result doubles as the "not an arrow" test in remoteKey. Back is not mapped here because
// remoteKey deals with it earlier.
std::optional<TvSearchExit> tvSearchExitOf(ui::LogicalKey key) {
  switch (key) {
    case ui::keys::ArrowUp: return TvSearchExit::up;
    case ui::keys::ArrowDown: return TvSearchExit::down;
    case ui::keys::ArrowLeft: return TvSearchExit::left;
    case ui::keys::ArrowRight: return TvSearchExit::right;
    default: return std::nullopt;
  }
}

// fromRgba keeps the alpha byte, which building a QColor straight from a QRgb would drop.
// 0xFF191321 becomes "#ff191321".
QString tvSearchArgb(QRgb c) { return QColor::fromRgba(c).name(QColor::HexArgb); }

}  // namespace

TvSearchStyle TvSearchStyle::compact() {
  TvSearchStyle s;
  s.text = 0xFFD2CADF;
  s.hint = 0xFF352A45;
  s.prefixIcon = 0xFF352A45;
  s.clearIcon = 0xFF978CA8;
  s.fontSize = 11;
  s.fontWeight = 400;
  s.radius = 6;
  s.insetH = 8;
  s.insetV = 6;
  s.iconSize = 14;
  s.iconBox = 40;
  // Drops the default height of 34, so toVariant reports no height for this style.
  s.height.reset();
  return s;
}

TvSearchStyle TvSearchStyle::copyWith(double newFontSize, std::optional<double> newHeight, double newRadius,
                                      std::optional<int> newFontWeight) const {
  TvSearchStyle s = *this;
  s.fontSize = newFontSize;
  // An empty height is a real value here and removes the old one, while an empty font weight below
  // means "keep the current weight".
  s.height = newHeight;
  s.radius = newRadius;
  if (newFontWeight) s.fontWeight = *newFontWeight;
  return s;
}

QVariantMap TvSearchStyle::toVariant() const {
  return {{"fill", tvSearchArgb(fill)},
          {"border", tvSearchArgb(border)},
          {"focus", tvSearchArgb(focus)},
          {"text", tvSearchArgb(text)},
          {"hint", tvSearchArgb(hint)},
          {"prefixIcon", tvSearchArgb(prefixIcon)},
          {"clearIcon", tvSearchArgb(clearIcon)},
          {"fontSize", fontSize},
          {"fontWeight", fontWeight},
          {"fontFamily", QString::fromLatin1(fonts::text)},
          {"radius", radius},
          {"insetH", insetH},
          {"insetV", insetV},
          {"iconSize", iconSize},
          {"iconBox", iconBox},
          {"height", height ? QVariant(*height) : QVariant()}};
}

// An infinite width counts as fitting, which is also the state before the view has reported a
// width, since the constructor starts the field width at infinity.
bool TvSearchFieldModel::hintFits(const QString& text, double maxWidth, const TvSearchStyle& style) {
  if (!std::isfinite(maxWidth)) return true;
  // With the default style the parts beside the text take 32 + max(16 + 28, 32) + 2 * 4 + 6 = 90,
  // so a field 300 wide leaves 210. The compact style takes 40 + 42 + 16 + 6 = 104.
  const double available =
      maxWidth - style.iconBox - std::max(style.iconSize + 28, style.iconBox) - 2 * style.insetH - 6;
  if (available <= 0) return false;
  QFont font(QString::fromLatin1(fonts::text));
  // Qt accepts only pixel sizes above zero, so a size that rounds to 0 is raised to 1.
  font.setPixelSize(std::max(1, int(std::lround(style.fontSize))));
  font.setWeight(QFont::Weight(style.fontWeight));
  const QFontMetricsF metrics(font);
  return metrics.horizontalAdvance(text) <= available;
}

TvSearchFieldModel::TvSearchFieldModel(ui::TextFieldModel& controller, TvSearchFieldConfig config, DialogHost host,
                                       QObject* parent)
    : ui::ViewModel(QStringLiteral("tv-search-field"), parent),
      _controller(controller),
      _config(std::move(config)),
      _host(host),
      _fieldWidth(std::numeric_limits<double>::infinity()) {
  // The field handles Back itself (ends editing, or leaves through on-exit).
  focusNode().setEditableText(true);
  // A highlighted field is drawn focused by the screen's own focus model and takes real
  // focus only while editing.
  if (highlightedGate()) focusNode().setCanRequestFocus(false);
  focusNode().addListener([this] { onFocus(); });
  // Text set by the screen itself also arrives this way, so the view's text and clear button state
  // follow it without a call to this model.
  connect(&_controller, &ui::TextFieldModel::textChanged, this, &TvSearchFieldModel::stateChanged);
}

TvSearchFieldModel::~TvSearchFieldModel() {
  // Set first, so that anything the teardown below sets off finds the model closing and does not
  // start editing or ask for focus.
  _disposing = true;
  watchMetrics(false);
  // pop() closes the topmost route, so it is called only while the keyboard is that route;
  // otherwise it would close whatever was pushed above it.
  if (_keyboardRoute && _keyboardRoute->navigator() && _keyboardRoute->navigator()->currentRoute() == _keyboardRoute) {
    _keyboardRoute->navigator()->pop();
  }
}

QString TvSearchFieldModel::shownHint() const {
  // looksFocused is false while editing, so the edit hint gives way to the idle hint as soon as
  // editing starts.
  if (looksFocused() && _config.remoteMode && !_config.editHint.isEmpty() &&
      hintFits(_config.editHint, _fieldWidth, _config.style)) {
    return _config.editHint;
  }
  return _config.hint;
}

void TvSearchFieldModel::setHint(const QString& hint) {
  if (hint == _config.hint) return;
  _config.hint = hint;
  emit stateChanged();
}

void TvSearchFieldModel::setHighlighted(bool on) {
  if (on == _config.highlighted) return;
  _config.highlighted = on;
  // A highlighted field holds real focus only while editing.
  if (highlightedGate() && !_editing) {
    focusNode().setCanRequestFocus(false);
    focusNode().unfocus();
  }
  emit stateChanged();
}

void TvSearchFieldModel::setFieldWidth(double width) {
  if (width == _fieldWidth) return;
  _fieldWidth = width;
  emit stateChanged();
}

// Stored without a signal, because the view reporting it already shows it. Offsets count UTF-16
// units, as QString does; insert and backspace check them against the current text before use.
void TvSearchFieldModel::setSelection(int start, int end) {
  _selStart = start;
  _selEnd = end;
}

// A new key-down clears the key's entry and is not consumed, so a lost key-up can never block the
// next press. Repeats are consumed with the entry kept; the key-up is consumed and removes it.
bool TvSearchFieldModel::consumeTail(const ui::KeyEvent& event) {
  if (event.isDown()) {
    _tailKeys.remove(event.logical);
    return false;
  }
  if (!_tailKeys.contains(event.logical)) return false;
  if (event.isUp()) _tailKeys.remove(event.logical);
  return true;
}

bool TvSearchFieldModel::useInAppKeyboard() const {
  // The hook is tested before it is called, since calling an empty std::function throws.
  return _config.remoteMode && isTvDevice && isTvDevice() && tvKeyboardEnabled;
}

void TvSearchFieldModel::setEditing(bool on) {
  if (on == _editing) return;
  // The flag changes before the focus does: a focus loss that comes back through onFocus calls
  // setEditing(false) again and stops at the check above.
  _editing = on;
  _reattaching = false;
  if (on) {
    // Both values belong to one editing session. An inset seen in an earlier session must not make
    // a zero inset end this one before its keyboard has risen.
    _lastAttachMs = platform::Clock::monotonicMs();
    _insetSeen = false;
    _tailKeys.clear();
  }
  watchMetrics(on);
  if (highlightedGate()) {
    // Must come before beginEdit's requestFocus, because a highlighted field otherwise refuses
    // focus.
    focusNode().setCanRequestFocus(on);
    if (!on) focusNode().unfocus();
  }
  emit editingChanged(on);
  emit stateChanged();
}

// Editing can be started by the screen while OK is still down. remoteKey treats a key-up with no
// recorded key-down as a press, so without this note releasing Enter would submit the field just
// opened. Only the first held key in the order is recorded.
void TvSearchFieldModel::markHeldActivationKey() {
  if (!_host.focus) return;
  static const ui::LogicalKey order[] = {ui::keys::Enter,      ui::keys::NumpadEnter,      ui::keys::Select,
                                         ui::keys::GameButtonA, ui::keys::GameButtonSelect, ui::keys::Accept,
                                         ui::keys::Space};
  for (ui::LogicalKey k : order) {
    if (_host.focus->pressedKeys().isLogicalHeld(k)) {
      _pendingActivation = k;
      return;
    }
  }
}

void TvSearchFieldModel::refocusAtFrameEnd(bool onlyWhileEditing) {
  if (!_host.frames) {
    if (!_disposing) requestFocus();
    return;
  }
  const QPointer<TvSearchFieldModel> self(this);
  _host.frames->addPostFrameCallback([self, onlyWhileEditing](qint64) {
    // The state may have changed while waiting for the frame, so everything is asked again here.
    // Callers that have just ended editing leave onlyWhileEditing false, or the focus would not
    // come back.
    if (!self || self->_disposing || self->focusNode().hasFocus()) return;
    if (onlyWhileEditing && !self->_editing) return;
    self->requestFocus();
  });
  _host.frames->scheduleFrame();
}

void TvSearchFieldModel::beginEdit() {
  if (_keyboardOpen || _disposing) return;
  if (_editing) {
    // In remote mode a second request means that the system keyboard should return; a plain field
    // only needs its focus.
    if (_config.remoteMode) {
      reattach();
    } else if (!focusNode().hasFocus()) {
      requestFocus();
    }
    return;
  }
  _typedDirectly = false;
  markHeldActivationKey();
  if (useInAppKeyboard()) {
    openInAppKeyboard();
    return;
  }
  setEditing(true);
  if (!focusNode().hasFocus()) requestFocus();
  // Focus is asked for at once and checked again at the end of the frame, in case something in the
  // same frame moved it. If editing has ended by then, nothing happens.
  refocusAtFrameEnd(/*onlyWhileEditing=*/true);
}

void TvSearchFieldModel::tap() {
  // A tap during editing is left to the view, so placing the caret does not run reattach and drop
  // the input connection.
  if (!_editing) beginEdit();
}

void TvSearchFieldModel::reattach() {
  if (!_editing || _reattaching) return;
  // Read-only for one frame closes the input connection; editable again opens a new one,
  // which brings the system keyboard back.
  _reattaching = true;
  emit stateChanged();
  const QPointer<TvSearchFieldModel> self(this);
  auto done = [self](qint64) {
    if (!self || self->_disposing) return;
    // Restarts the grace time, so that the inset falling to zero while the old connection closes
    // is not taken for the user closing the keyboard.
    self->_lastAttachMs = platform::Clock::monotonicMs();
    self->_reattaching = false;
    emit self->stateChanged();
  };
  if (!_host.frames) {
    done(0);
    return;
  }
  _host.frames->addPostFrameCallback(done);
  _host.frames->scheduleFrame();
}

void TvSearchFieldModel::onFocus() {
  const bool focused = focusNode().hasFocus();
  if (!focused && _lastFocus) {
    _typedDirectly = false;
    _pendingActivation.reset();
    _typedKeys.clear();
    // Losing focus ends editing except in two cases: a refocus is already due at the end of the
    // frame, or the in-app keyboard has taken the focus itself.
    if (!_refocusPending && !_keyboardOpen) setEditing(false);
  }
  if (focused) _tailKeys.clear();
  if (focused != _lastFocus) {
    _lastFocus = focused;
    emit stateChanged();
  }
}

void TvSearchFieldModel::watchMetrics(bool on) {
  // The old connection goes first, so a model never listens twice and one inset change is handled
  // once.
  if (_metricsWatch) disconnect(_metricsWatch);
  _metricsWatch = {};
  if (!on || !_host.metrics) return;
  ui::WindowMetrics* metrics = _host.metrics;
  _metricsWatch = connect(metrics, &ui::WindowMetrics::metricsChanged, this,
                          [this, metrics] { didChangeMetrics(metrics->bottomInset()); });
}

// Only an inset that was above zero and then fell ends editing, so a hardware keyboard, which
// never raises it, is unaffected. With the connection made at 1000 ms, a zero at 1300 is ignored
// (300 is not above 400) and a zero at 1500 ends editing.
void TvSearchFieldModel::didChangeMetrics(double bottomInset) {
  if (!_editing) return;
  if (bottomInset > 0) {
    _insetSeen = true;
  } else if (_insetSeen && platform::Clock::monotonicMs() - _lastAttachMs > kInsetGraceMs) {
    setEditing(false);  // the user closed the system keyboard
  }
}

// The text and caret are in place before either signal goes out, so listeners read the new state.
// Without a caret argument the caret goes to the end, and any selection collapses.
void TvSearchFieldModel::setText(const QString& text, std::optional<int> caret) {
  _controller.setText(text);
  const int at = caret.value_or(int(text.size()));
  _selStart = _selEnd = at;
  emit caretMoved();
  emit changed(text);
}

void TvSearchFieldModel::fieldEdited(const QString& edited) {
  const QString old = _controller.text();
  // What the user typed in the field itself goes through the screen's formatters and then
  // the length limit, like the on-screen keyboard's typing.
  QString text = edited;
  for (const TextFormatter& f : _config.formatters) {
    if (f) text = f(old, text);
  }
  if (graphemeCount(text) > _config.maxLength) {
    // With a limit of 4, typing into a full "abcd" keeps "abcd" rather than pushing out its last
    // character, while pasting "abcdef" over "ab" is cut to four characters.
    text = graphemeCount(old) >= _config.maxLength ? old : graphemeLeft(text, _config.maxLength);
  }
  if (text != edited) emit stateChanged();  // the view shows the kept text again
  if (text == old) return;
  _controller.setText(text);
  if (text != edited) {
    _selStart = _selEnd = int(text.size());
    emit caretMoved();
  }
  emit changed(text);
  if (!_config.refocusWhileTyping || !_editing || _refocusPending) return;
  // A screen that reacts to the change (a list filtering as the user types) may move the
  // focus away; the user is still typing, so take it back once the frame is done.
  _refocusPending = true;
  const QPointer<TvSearchFieldModel> self(this);
  auto back = [self](qint64) {
    if (!self || self->_disposing) return;
    self->_refocusPending = false;
    if (!self->_editing || self->focusNode().hasFocus()) return;
    self->requestFocus();
    self->_selStart = self->_selEnd = int(self->_controller.text().size());
    emit self->caretMoved();
  };
  if (!_host.frames) {
    back(0);
    return;
  }
  _host.frames->addPostFrameCallback(back);
  _host.frames->scheduleFrame();
}

void TvSearchFieldModel::viewLostKeys() {
  // Several views may report the loss during one event; the flag folds them into a single check.
  // The queued call is dropped if the model is destroyed first.
  if (_keysCheckPending || _disposing) return;
  _keysCheckPending = true;
  // Once the event that moved the keys is done (before the next key comes): a move away from
  // the field (an arrow, Back, a tap elsewhere) has ended the editing by then, and a view that
  // replaces the lost one at once has taken them itself.
  QMetaObject::invokeMethod(
      this,
      [this] {
        _keysCheckPending = false;
        if (!_disposing && _editing && !_keyboardOpen && focusNode().hasFocus()) emit keysWanted();
      },
      Qt::QueuedConnection);
}

// Replaces a valid selection; without one the text is appended, wherever the caret is. Room is
// counted in graphemes: with a limit of 10, eight letters and two of them selected, 10 - 2 - 4 = 4
// may go in when two stand before the selection and four after it.
void TvSearchFieldModel::insert(const QString& added) {
  const QString current = _controller.text();
  QString before = current;
  QString after;
  if (_selStart >= 0 && _selEnd > _selStart && _selEnd <= current.size()) {
    before = current.left(_selStart);
    after = current.mid(_selEnd);
  }
  const int room = _config.maxLength - graphemeCount(before) - graphemeCount(after);
  if (room <= 0) return;
  const QString part = graphemeCount(added) > room ? graphemeLeft(added, room) : added;
  // Marks the text as typed without editing, which lets the next Enter submit it in remoteKey
  // instead of opening the editor.
  _typedDirectly = true;
  setText(before + part + after, int(before.size() + part.size()));
}

void TvSearchFieldModel::backspace() {
  const QString current = _controller.text();
  if (current.isEmpty()) return;
  if (_selStart >= 0 && _selEnd > _selStart && _selEnd <= current.size()) {
    setText(current.left(_selStart) + current.mid(_selEnd), _selStart);
    return;
  }
  // Always the text's last character, wherever the caret is.
  setText(dropLastGrapheme(current));
}

void TvSearchFieldModel::selectAll() {
  const QString current = _controller.text();
  if (current.isEmpty()) return;
  _selStart = 0;
  _selEnd = int(current.size());
  emit stateChanged();
}

void TvSearchFieldModel::paste() {
  std::optional<QString> raw;
  try {
    raw = clipboardText ? clipboardText() : std::nullopt;
  } catch (...) {
    // The clipboard hook is replaceable and may throw.
    return;  // the clipboard failed: the text stays
  }
  if (!raw || _editing) return;
  const QString line = cleanPastedLine(*raw);
  // An empty paste is skipped because insert would still remove the selected text.
  if (!line.isEmpty()) insert(line);
}

void TvSearchFieldModel::clear() {
  _typedDirectly = false;
  // A screen's own clear action replaces the default entirely: the text is not touched here and no
  // change is signalled.
  if (_config.onClear) {
    _config.onClear();
    return;
  }
  setText(QString());
}

void TvSearchFieldModel::submitted() {
  // Taken before editing ends, because listeners to the signals of setEditing may change the text.
  const QString text = _controller.text();
  setEditing(false);
  _typedDirectly = false;
  emit submittedText(text);
}

QCoro::Task<void> TvSearchFieldModel::openInAppKeyboard() {
  if (_keyboardOpen || _disposing || !_host.navigator) co_return;
  // Set before the route opens, so that onFocus does not read the keyboard taking focus as the end
  // of editing.
  _keyboardOpen = true;
  setEditing(true);
  emit stateChanged();
  TvKeyboardConfig kb;
  kb.hint = _config.hint;
  kb.maxLength = _config.maxLength;
  kb.action = _config.action;
  kb.actionLabel = _config.actionLabel;
  kb.icon = _config.prefixIcon;
  kb.formatters = _config.formatters;
  kb.capitalization = _config.capitalization;
  kb.labels = _config.keyLabels;
  const QPointer<TvSearchFieldModel> self(this);
  TvKeyboardPanelModel* panel = nullptr;
  QCoro::Task<std::optional<TvKeyboardResult>> shown = TvKeyboardPanelModel::show(_host, &_controller, kb, &panel);
  if (panel) {
    // Read right after show, while the keyboard's route is the current one; the destructor needs
    // it to close the keyboard.
    _keyboardRoute = qobject_cast<ui::Route*>(_host.navigator->currentRoute());
    connect(panel, &TvKeyboardPanelModel::edited, this, &TvSearchFieldModel::changed);
  }
  const std::optional<TvKeyboardResult> result = co_await shown;
  // The model may have been destroyed during the wait, so the guarded pointer must be tested
  // before any member is read.
  if (!self || _disposing) co_return;
  _keyboardRoute = nullptr;
  // The key that closed the keyboard must not act again here on its repeats or key-up.
  if (result && result->keyId) _tailKeys.insert(*result->keyId);
  _keyboardOpen = false;
  emit stateChanged();
  const TvKeyboardOutcome outcome = result ? result->outcome : TvKeyboardOutcome::dismissed;
  switch (outcome) {
    case TvKeyboardOutcome::system:
      // Stay in editing, now with the system keyboard.
      _lastAttachMs = platform::Clock::monotonicMs();
      _insetSeen = false;
      refocusAtFrameEnd();
      break;
    case TvKeyboardOutcome::submitted: {
      _typedDirectly = false;
      setEditing(false);
      emit submittedText(_controller.text());
      break;
    }
    case TvKeyboardOutcome::dismissed:
      setEditing(false);
      refocusAtFrameEnd();
      break;
  }
}

bool TvSearchFieldModel::viewHoldsKeys() const {
  const QObject* holder = QGuiApplication::focusObject();
  // The focused item names its model in a "fieldModel" property. An item without one yields null,
  // which never equals this model.
  return holder && holder->property("fieldModel").value<QObject*>() == this;
}

ui::KeyResult TvSearchFieldModel::handleKey(const ui::KeyEvent& event) {
  // A key typed while the view holding the keys is gone (a list header rebuilt under a busy
  // frame): a shown view takes them now, before the window delivers this key.
  if (_editing && !_keyboardOpen && !event.isUp() && !viewHoldsKeys()) emit keysWanted();
  return _config.remoteMode ? remoteKey(event) : plainKey(event);
}

ui::KeyResult TvSearchFieldModel::plainKey(const ui::KeyEvent& event) {
  if (consumeTail(event)) return ui::KeyResult::Handled;
  // The first Back ends the typing; only a Back while not typing leaves the page.
  if ((event.logical == ui::keys::GoBack || event.logical == ui::keys::Escape) && event.isDown() && _editing) {
    _tailKeys.insert(event.logical);
    setEditing(false);
    return ui::KeyResult::Handled;
  }
  // OK on the field after that types again.
  if (!_editing && event.isDown() && (tvIsEnterKind(event) || tvIsSelectKind(event))) {
    beginEdit();
    // Added after beginEdit, because setEditing(true) empties the set.
    _tailKeys.insert(event.logical);
    return ui::KeyResult::Handled;
  }
  // Key-repeats pass this test, so a held Up or Down also leaves a plain field. A Back while not
  // typing is ignored here and stays available to other handlers.
  if (event.isUp() || (event.logical != ui::keys::ArrowUp && event.logical != ui::keys::ArrowDown)) {
    return ui::KeyResult::Ignored;
  }
  setEditing(false);
  emit exited(event.logical == ui::keys::ArrowUp ? TvSearchExit::up : TvSearchExit::down);
  return ui::KeyResult::Handled;
}

ui::KeyResult TvSearchFieldModel::remoteKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (consumeTail(event)) return KeyResult::Handled;
  if (event.logical == ui::keys::GoBack || event.logical == ui::keys::Escape) {
    if (!event.isDown()) return KeyResult::Handled;
    _tailKeys.insert(event.logical);
    if (_editing) {
      setEditing(false);
    } else {
      emit exited(TvSearchExit::back);
    }
    return KeyResult::Handled;
  }
  if (const auto exit = tvSearchExitOf(event.logical)) {
    const bool horizontal = *exit == TvSearchExit::left || *exit == TvSearchExit::right;
    if (_editing && horizontal) return KeyResult::Ignored;  // they move the caret
    // Only a fresh press leaves the field, so an arrow held down while moving through the screen
    // stops here.
    if (!event.isDown()) return KeyResult::Handled;
    _tailKeys.insert(event.logical);
    setEditing(false);
    emit exited(*exit);
    return KeyResult::Handled;
  }
  // The Enter test wins when an event matches both kinds, for example logical Select from the
  // physical Enter key. The difference matters below: Enter can submit, Select cannot.
  const bool enterKind = tvIsEnterKind(event);
  const bool selectKind = !enterKind && tvIsSelectKind(event);
  const bool space = !enterKind && !selectKind && event.logical == ui::keys::Space;
  // Space is a character while editing or when direct typing has text to extend; on an empty idle
  // field it acts like OK.
  const bool spaceTypes = space && (_editing || (_config.directTyping && hasText()));
  if ((enterKind || selectKind || space) && !spaceTypes) {
    if (event.isRepeat()) return KeyResult::Handled;
    if (event.isUp()) {
      // A key-up whose key-down was recorded is finished business. One without a record falls
      // through and acts as the press itself.
      const bool own = _pendingActivation == event.logical;
      _pendingActivation.reset();
      if (own) return KeyResult::Handled;  // its key-down acted
    } else {
      _pendingActivation = event.logical;
    }
    const auto submit = [&] {
      // Only a key-down has repeats and a key-up still to come, so only then is there something to
      // swallow.
      if (event.isDown()) _tailKeys.insert(event.logical);
      submitted();
    };
    if (_editing) {
      if (enterKind) {
        // With the connection made at 1000 ms, an OK at 1500 does nothing and one at 1700
        // reattaches. The wait keeps a quick double press from closing a keyboard that is just
        // appearing.
        submit();
      } else if (platform::Clock::monotonicMs() - _lastAttachMs > kReattachMs) {
        reattach();  // a second OK brings the system keyboard back
      }
      return KeyResult::Handled;
    }
    if (enterKind && hasText() && _typedDirectly) {
      submit();
    } else {
      beginEdit();
    }
    return KeyResult::Handled;
  }
  if (space && _editing) return KeyResult::Ignored;  // the field types it
  return directTyping(event);
}

ui::KeyResult TvSearchFieldModel::directTyping(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (_editing || !_config.directTyping) return KeyResult::Ignored;
  // A key-up is claimed only if this method claimed its key-down, so other keys' releases pass on.
  if (event.isUp()) return _typedKeys.remove(event.logical) ? KeyResult::Handled : KeyResult::Ignored;
  // Alt rules a shortcut out because Windows reports AltGr as Ctrl+Alt, and characters typed with
  // it must reach the text.
  const bool command = (event.modifiers & (Qt::ControlModifier | Qt::MetaModifier)) && !(event.modifiers & Qt::AltModifier);
  const bool pasteKey = (command && event.logical == Qt::Key_V) ||
                        (event.logical == Qt::Key_Insert && (event.modifiers & Qt::ShiftModifier) && !command);
  if (pasteKey || (command && event.logical == Qt::Key_A)) {
    _typedKeys.insert(event.logical);
    // Repeats of a shortcut are claimed but do nothing, so holding Ctrl+V pastes once; Backspace
    // and printable keys below do act on repeats.
    if (event.isDown()) pasteKey ? paste() : selectAll();
    return KeyResult::Handled;
  }
  if (event.logical == ui::keys::Backspace || event.logical == ui::keys::Delete) {
    _typedKeys.insert(event.logical);
    backspace();
    return KeyResult::Handled;
  }
  if (tvSearchPrintable(event)) {
    _typedKeys.insert(event.logical);
    insert(event.character);
    return KeyResult::Handled;
  }
  return KeyResult::Ignored;
}

}  // namespace ombrix::kit
