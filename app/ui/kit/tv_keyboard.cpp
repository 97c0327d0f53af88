/*
 * Runs the TV keyboard panel: it builds the two key pages, moves a cursor over them and edits the
 * field's text through the shared controller. Remote keys and hardware typing enter through
 * handleKey(), taps through tapKey(), and both ways of pressing a panel key meet in press().
 * Insertions go through type() and deletions through backspace(), and both end in setText(), where
 * the formatters run. close() ends the panel once, and show() turns the popped route's value back
 * into a TvKeyboardResult for its caller.
 */
#include "ui/kit/tv_keyboard.h"

#include "l10n/app_localizations.h"
#include "platform/clock.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/text_entry_rules.h"
#include "ui/kit/tv_remote_keys.h"

#include <QTextBoundaryFinder>
#include <QVariantMap>
#include <algorithm>

namespace ombrix::kit {

namespace {

// One character key of span 2 per grapheme cluster.
std::vector<TvKeySpec> tvKbChars(const QString& chars) {
  std::vector<TvKeySpec> row;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, chars);
  qsizetype start = 0;
  // toNextBoundary() answers -1 once the end is passed, which stops the loop; an empty string
  // gives an empty row.
  for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
    row.push_back({TvKeyKind::charKey, chars.mid(start, end - start), 2});
    start = end;
  }
  return row;
}

// The spans of each row must add up to 20, because vertical moves compare positions between rows
// in these units. Nine characters plus backspace make 9*2 + 2 = 20, and the bottom row makes 4 + 4
// + 8 + 4 = 20.
TvKeyRows tvKbBuildPage(bool symbols) {
  TvKeyRows rows;
  rows.push_back(tvKbChars(QStringLiteral("1234567890")));
  if (!symbols) {
    rows.push_back(tvKbChars(QStringLiteral("qwertyuiop")));
    auto r2 = tvKbChars(QStringLiteral("asdfghjkl"));
    r2.push_back({TvKeyKind::backspace, {}, 2});
    rows.push_back(r2);
    std::vector<TvKeySpec> r3{{TvKeyKind::shift, {}, 2}};
    for (const auto& k : tvKbChars(QStringLiteral("zxcvbnm.-"))) r3.push_back(k);
    rows.push_back(r3);
  } else {
    rows.push_back(tvKbChars(QStringLiteral("@#$%&*()!?")));
    auto r2 = tvKbChars(QStringLiteral("/:;'\"+=_-"));
    r2.push_back({TvKeyKind::backspace, {}, 2});
    rows.push_back(r2);
    rows.push_back(tvKbChars(QStringLiteral(".,~^|\\<>[]")));
  }
  rows.push_back({{TvKeyKind::page, {}, 4}, {TvKeyKind::system, {}, 4}, {TvKeyKind::space, {}, 8}, {TvKeyKind::action, {}, 4}});
  return rows;
}

// The key in `target` under the centre of the key at `p`.
TvKeyPos tvKbVertical(const TvKeyRows& rows, TvKeyPos p, int targetRow) {
  const auto& from = rows[size_t(p.row)];
  double centre = 0;
  for (int i = 0; i < p.column; ++i) centre += from[size_t(i)].span;
  centre += from[size_t(p.column)].span / 2.0;
  const auto& to = rows[size_t(targetRow)];
  int total = 0;
  for (size_t i = 0; i < to.size(); ++i) {
    total += to[i].span;
    // The strict comparison sends a centre that lies on a border to the key on its right. From
    // column 5 above the bottom row the centre is 11 and the running totals 4, 8, 16 pick the
    // space key; going back up, its centre 12 picks column 6, so down and up need not return to
    // the same key.
    if (total > centre) return {targetRow, int(i)};
  }
  return {targetRow, int(to.size()) - 1};
}

QString tvKbKindName(TvKeyKind kind) {
  switch (kind) {
    case TvKeyKind::charKey: return QStringLiteral("char");
    case TvKeyKind::backspace: return QStringLiteral("backspace");
    case TvKeyKind::shift: return QStringLiteral("shift");
    case TvKeyKind::page: return QStringLiteral("page");
    case TvKeyKind::system: return QStringLiteral("system");
    case TvKeyKind::space: return QStringLiteral("space");
    case TvKeyKind::action: return QStringLiteral("action");
  }
  return {};
}

// Indexed by the integer value of TvKeyboardOutcome in both directions, so the order must match
// the enum, and the loop bound in fromVariant() must match the length.
const char* const kOutcomeNames[] = {"dismissed", "submitted", "system"};

}  // namespace

QVariant TvKeyboardResult::toVariant() const {
  QVariantMap map{{QStringLiteral("outcome"), QString::fromLatin1(kOutcomeNames[int(outcome)])}};
  if (keyId) map.insert(QStringLiteral("keyId"), *keyId);
  return map;
}

// A value that isn't a map converts to an empty one, matches no name and gives nullopt, as does an
// unknown outcome.
std::optional<TvKeyboardResult> TvKeyboardResult::fromVariant(const QVariant& value) {
  const QVariantMap map = value.toMap();
  const QString name = map.value(QStringLiteral("outcome")).toString();
  for (int i = 0; i < 3; ++i) {
    if (name != QLatin1String(kOutcomeNames[i])) continue;
    TvKeyboardResult r;
    r.outcome = TvKeyboardOutcome(i);
    if (map.contains(QStringLiteral("keyId"))) r.keyId = map.value(QStringLiteral("keyId")).toInt();
    return r;
  }
  return std::nullopt;
}

TvKeyboardLabels TvKeyboardLabels::from(const AppLocalizations& l10n) {
  TvKeyboardLabels l;
  l.backspace = l10n.backspace();
  l.shift = l10n.tvKbShift();
  l.symbols = l10n.tvKbSymbols();
  l.letters = l10n.tvKbLetters();
  l.system = l10n.tvKbSystem();
  l.space = l10n.tvKbSpace();
  return l;
}

// Built on the first call and kept for the life of the program, so references to rows and keys
// stay valid even after a page switch.
const TvKeyRows& TvKeyboardLayout::letters() {
  static const TvKeyRows rows = tvKbBuildPage(false);
  return rows;
}

const TvKeyRows& TvKeyboardLayout::symbols() {
  static const TvKeyRows rows = tvKbBuildPage(true);
  return rows;
}

// Horizontal moves wrap within the row, while up() and down() stop at the first and last row.
TvKeyPos TvKeyboardLayout::left(const TvKeyRows& rows, TvKeyPos p) {
  const int n = int(rows[size_t(p.row)].size());
  return {p.row, p.column == 0 ? n - 1 : p.column - 1};
}

TvKeyPos TvKeyboardLayout::right(const TvKeyRows& rows, TvKeyPos p) {
  const int n = int(rows[size_t(p.row)].size());
  return {p.row, p.column >= n - 1 ? 0 : p.column + 1};
}

TvKeyPos TvKeyboardLayout::up(const TvKeyRows& rows, TvKeyPos p) {
  return p.row == 0 ? p : tvKbVertical(rows, p, p.row - 1);
}

TvKeyPos TvKeyboardLayout::down(const TvKeyRows& rows, TvKeyPos p) {
  return p.row >= int(rows.size()) - 1 ? p : tvKbVertical(rows, p, p.row + 1);
}

// Needs at least one row and no empty rows, since std::clamp requires its upper bound not to be
// below its lower one.
TvKeyPos TvKeyboardLayout::clamp(const TvKeyRows& rows, TvKeyPos p) {
  const int row = std::clamp(p.row, 0, int(rows.size()) - 1);
  return {row, std::clamp(p.column, 0, int(rows[size_t(row)].size()) - 1)};
}

TvKeyboardPanelModel::TvKeyboardPanelModel(ui::TextFieldModel* controller, TvKeyboardConfig config,
                                           const ui::PressedKeys* held)
    : ui::ViewModel(QStringLiteral("tv-keyboard")),
      _controller(controller),
      _config(std::move(config)),
      _openedAtMs(platform::Clock::monotonicMs()) {
  // Remembers the keys already down at opening, typically the OK that opened the panel, so that
  // activates() can ignore their release.
  if (held) {
    for (ui::LogicalKey k : held->held()) _openKeys.insert(k);
  }
  switch (_config.capitalization) {
    case TextCapitalization::characters: _shift = TvShift::caps; break;
    case TextCapitalization::words:
    // With existing text neither mode starts shifted. They differ later: afterTyping() arms shift
    // again for words but not for sentences.
    case TextCapitalization::sentences: _shift = text().isEmpty() ? TvShift::once : TvShift::off; break;
    case TextCapitalization::none: _shift = TvShift::off; break;
  }
  if (_controller) connect(_controller, &ui::TextFieldModel::textChanged, this, &TvKeyboardPanelModel::textChanged);
}

TvKeyboardPanelModel::~TvKeyboardPanelModel() = default;

double TvKeyboardPanelModel::scaleFor(QSizeF screen) {
  // The tighter of the width and height limits wins. At 1920x1080 they are about 1.38 and 1.36, so
  // the scale is about 1.36.
  return std::clamp(std::min(screen.width() * 0.56 / 780, screen.height() * 0.42 / 334), 0.45, 2.0);
}

QString TvKeyboardPanelModel::keyCell(int row, int column) { return QStringLiteral("tvkb-key-%1-%2").arg(row).arg(column); }

QString TvKeyboardPanelModel::text() const { return _controller ? _controller->text() : QString(); }

QString TvKeyboardPanelModel::displayText() const {
  const QString t = text();
  if (t.size() <= kTailChars) return t;
  // Keeps the end of the text, where typing happens. The ellipsis takes one of the 34 places, so a
  // 40-unit text shows its last 33 units.
  return QStringLiteral("…") + t.right(kTailChars - 1);
}

QVariantList TvKeyboardPanelModel::rowsVariant() const {
  QVariantList out;
  for (const auto& row : rows()) {
    QVariantList keys;
    for (const TvKeySpec& k : row) {
      keys << QVariantMap{{"kind", tvKbKindName(k.kind)}, {"label", k.label}, {"span", k.span}};
    }
    out << QVariant(keys);
  }
  return out;
}

QString TvKeyboardPanelModel::shiftName() const {
  switch (_shift) {
    case TvShift::off: return QStringLiteral("off");
    case TvShift::once: return QStringLiteral("once");
    case TvShift::caps: return QStringLiteral("caps");
  }
  return {};
}

void TvKeyboardPanelModel::setShift(TvShift shift) {
  if (shift == _shift) return;
  _shift = shift;
  emit shiftChanged();
}

// Decides whether an activation event presses the key under the cursor. A Down does, and is
// recorded so that its own Up doesn't press again. An Up with no Down seen here also presses,
// unless the key was held at opening or the panel has been open for less than 350 ms: a lone Up at
// 200 ms is ignored, one at 400 ms counts.
bool TvKeyboardPanelModel::activates(const ui::KeyEvent& event) {
  switch (event.kind) {
    case ui::KeyKind::Down:
      _seenDown.insert(event.logical);
      return true;
    case ui::KeyKind::Repeat:
      return false;
    case ui::KeyKind::Up:
      if (_seenDown.remove(event.logical)) return false;
      if (_openKeys.remove(event.logical)) return false;
      return platform::Clock::monotonicMs() - _openedAtMs >= kOpenGuardMs;
  }
  return false;
}

void TvKeyboardPanelModel::move(TvKeyPos p) {
  if (p == _cursor) return;
  _cursor = p;
  emit cursorChanged();
}

void TvKeyboardPanelModel::press(TvKeyPos p, std::optional<ui::LogicalKey> keyId) {
  const TvKeySpec& key = rows()[size_t(p.row)][size_t(p.column)];
  switch (key.kind) {
    case TvKeyKind::charKey: type(_shift == TvShift::off ? key.label : key.label.toUpper()); break;
    case TvKeyKind::backspace: backspace(); break;
    case TvKeyKind::shift:
      setShift(_shift == TvShift::off ? TvShift::once : _shift == TvShift::once ? TvShift::caps : TvShift::off);
      break;
    case TvKeyKind::page:
      _symbols = !_symbols;
      // Must follow the flip of _symbols, because rows() then answers the new page and the cursor
      // has to be valid there before the view is told.
      _cursor = TvKeyboardLayout::clamp(rows(), _cursor);
      emit pageChanged();
      emit cursorChanged();
      break;
    case TvKeyKind::system: close(TvKeyboardOutcome::system, keyId); break;
    case TvKeyKind::space: type(QStringLiteral(" ")); break;
    case TvKeyKind::action: close(TvKeyboardOutcome::submitted, keyId); break;
  }
}

QString TvKeyboardPanelModel::accessibleLabel(int row, int column) const {
  const TvKeyRows& page = rows();
  // Positions outside the page get an empty label, whereas tapKey() pulls them to the nearest
  // valid key.
  if (row < 0 || row >= int(page.size()) || column < 0 || column >= int(page[size_t(row)].size())) return {};
  const TvKeySpec& key = page[size_t(row)][size_t(column)];
  const TvKeyboardLabels& l = _config.labels;
  switch (key.kind) {
    case TvKeyKind::charKey: return _shift == TvShift::off ? key.label : key.label.toUpper();
    case TvKeyKind::backspace: return l.backspace;
    case TvKeyKind::shift: return l.shift;
    case TvKeyKind::page: return _symbols ? l.letters : l.symbols;
    case TvKeyKind::system: return l.system;
    case TvKeyKind::space: return l.space;
    case TvKeyKind::action: return _config.actionLabel;
  }
  return {};
}

void TvKeyboardPanelModel::tapKey(int row, int column) {
  const TvKeyPos p = TvKeyboardLayout::clamp(rows(), {row, column});
  move(p);
  // A tap has no key behind it, so a result it causes carries no keyId.
  press(p, std::nullopt);
}

void TvKeyboardPanelModel::type(const QString& added) {
  // A refused insertion returns before afterTyping(), so a one-shot shift stays armed for the next
  // character.
  const QString current = text();
  // All of it or nothing: no partial insertion.
  if (graphemeCount(current) + graphemeCount(added) > _config.maxLength) return;
  setText(current + added);
  afterTyping();
}

// Formatters run in order, each given the same old text and the previous one's output. If the
// outcome equals the old text nothing is written and edited stays silent.
void TvKeyboardPanelModel::setText(const QString& value) {
  const QString old = text();
  QString next = value;
  for (const TextFormatter& f : _config.formatters) {
    if (f) next = f(old, next);
  }
  if (next == old || !_controller) return;
  _controller->setText(next);
  emit edited(next);
}

void TvKeyboardPanelModel::afterTyping() {
  // The one-shot shift is spent before the words rule is checked, so it can be armed again at
  // once: after "A" it is off, after "A " it is once. Caps passes through both checks untouched.
  if (_shift == TvShift::once) setShift(TvShift::off);
  const QString t = text();
  if (_config.capitalization == TextCapitalization::words && _shift == TvShift::off &&
      (t.isEmpty() || t.endsWith(u' '))) {
    setShift(TvShift::once);
  }
}

void TvKeyboardPanelModel::backspace() {
  const QString t = text();
  // Skips afterTyping(), so deleting never changes the shift state.
  if (!t.isEmpty()) setText(dropLastGrapheme(t));
}

void TvKeyboardPanelModel::close(TvKeyboardOutcome outcome, std::optional<ui::LogicalKey> keyId) {
  // Later calls do nothing, so finished is emitted at most once and the first outcome stands.
  if (_closed) return;
  _closed = true;
  const QVariant result = TvKeyboardResult{outcome, keyId}.toVariant();
  emit finished(result);
  // Pops only while this panel's route is on top, so a route above it isn't closed by mistake. A
  // model made without show() has no route and just emits finished.
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(result);
}

ui::KeyResult TvKeyboardPanelModel::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (isBackKey(event)) {
    if (event.isDown()) close(TvKeyboardOutcome::dismissed, event.logical);
    // Back events that don't close the panel are consumed too, so they don't bubble to the screen
    // behind.
    return KeyResult::Handled;
  }
  // The direction is fixed, so Left means a lower column whatever the app's own layout direction.
  const int step = DpadHorizontal::step(event.logical, Qt::LeftToRight);
  if (step != 0 || event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown) {
    // Releases are consumed without moving; repeats fall through, so a held arrow keeps walking.
    if (event.isUp()) return KeyResult::Handled;
    // Moving the cursor ends hardware typing: Space and Enter act on the key under the cursor
    // again.
    _typed = false;
    if (step < 0) move(TvKeyboardLayout::left(rows(), _cursor));
    if (step > 0) move(TvKeyboardLayout::right(rows(), _cursor));
    if (event.logical == ui::keys::ArrowUp) move(TvKeyboardLayout::up(rows(), _cursor));
    if (event.logical == ui::keys::ArrowDown) move(TvKeyboardLayout::down(rows(), _cursor));
    return KeyResult::Handled;
  }
  if (event.logical == ui::keys::Backspace || event.logical == ui::keys::Delete) {
    if (!event.isUp()) backspace();
    return KeyResult::Handled;
  }
  const bool space = event.logical == ui::keys::Space;
  // Space is text only while typing is under way. After "a" it adds a blank; after an arrow it
  // falls through and can press the key under the cursor.
  if (tvSearchPrintable(event) && !(space && !_typed)) {
    _typed = true;
    // Marks this Down as handled so that activates() doesn't take the later Up for a lone one and
    // press the cursor's key.
    if (space) _seenDown.insert(event.logical);
    type(event.character);
    return KeyResult::Handled;
  }
  if (!tvIsActivateKey(event)) return KeyResult::Ignored;
  // After hardware typing Enter submits the text, wherever the cursor stands.
  if (_typed && tvIsEnterKind(event)) {
    if (event.isDown()) close(TvKeyboardOutcome::submitted, event.logical);
    return KeyResult::Handled;
  }
  if (activates(event)) press(_cursor, event.logical);
  return KeyResult::Handled;
}

QCoro::Task<std::optional<TvKeyboardResult>> TvKeyboardPanelModel::show(DialogHost host,
                                                                        ui::TextFieldModel* controller,
                                                                        TvKeyboardConfig config,
                                                                        TvKeyboardPanelModel** opened) {
  if (!host.navigator) co_return std::nullopt;
  auto model = std::make_unique<TvKeyboardPanelModel>(controller, std::move(config),
                                                      host.focus ? &host.focus->pressedKeys() : nullptr);
  // Taken before the model moves into the route. It also reaches the caller before the push, early
  // enough to connect signals, and must not outlive the route's model.
  TvKeyboardPanelModel* panel = model.get();
  if (opened) *opened = panel;
  ui::FocusNode* node = &panel->focusNode();
  auto route = std::make_unique<GuardedDialogRoute>(QStringLiteral("tv-keyboard"),
                                                    QUrl(QStringLiteral("qrc:/ui/kit/qml/TvKeyboardPanel.qml")),
                                                    std::move(model), node, 0x00000000);
  panel->_route = route.get();
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  // Has to come before the await, which resumes only when the route is done; focus requested after
  // it would come too late for the panel.
  panel->requestFocus();
  const QVariant result = co_await pushed;
  co_return TvKeyboardResult::fromVariant(result);
}

}  // namespace ombrix::kit
