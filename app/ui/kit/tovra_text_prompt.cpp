/*
 * Asks for one line of text as a coroutine: show() pushes the dialog's route, focuses the field,
 * starts editing after the first frame and awaits the popped value. The Done button and the
 * field's own submit both go through done(), which needs the dialog armed; Back, from the field or
 * the dialog, closes at once. close() acts once, and the type of its value carries the outcome: a
 * string, even an empty one, is an answer, and an invalid QVariant is a cancel.
 */
#include "ui/kit/tovra_text_prompt.h"

#include "ui/engine/frame_scheduler.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/text_entry_rules.h"
#include "ui/kit/tovra_confirm_dialog.h"

#include <QGuiApplication>

namespace ombrix::kit {

namespace {

// The field takes its length limit from the same option that pasteClipboard() cuts to, so typing
// and pasting share one limit.
TvSearchFieldConfig promptFieldConfig(const TextPromptOptions& o, const AppLocalizations& l10n) {
  TvSearchFieldConfig c;
  c.hint = o.hint;
  c.editHint = l10n.pressOkToType();
  c.maxLength = o.maxLength;
  c.directTyping = true;
  c.remoteMode = true;
  c.action = TextInputAction::done;
  c.actionLabel = l10n.actionDone();
  c.prefixIcon = QStringLiteral("edit");
  c.style = TvSearchStyle().copyWith(16, 48, 12);
  c.keyLabels = TvKeyboardLabels::from(l10n);
  return c;
}

}  // namespace

TovraTextPromptDialog::TovraTextPromptDialog(DialogHost host, TextPromptOptions options, AppLocalizations l10n)
    : ui::ViewModel(QStringLiteral("tovra-prompt"), nullptr, /*isScope=*/true),
      _host(host),
      _o(std::move(options)),
      _l10n(std::move(l10n)),
      _armTimer(std::make_unique<platform::Timer>([this] {
        _armed = true;
        emit armedChanged();
      })),
      _controller(std::make_unique<ui::TextFieldModel>(QStringLiteral("tovra-prompt-field"))),
      _field(std::make_unique<TvSearchFieldModel>(*_controller, promptFieldConfig(_o, _l10n), host)),
      _pasteFocus(std::make_unique<RepeatInertFocus>()),
      _cancelFocus(std::make_unique<RepeatInertFocus>()),
      _doneFocus(std::make_unique<RepeatInertFocus>()),
      _paste(std::make_unique<GlowFocusCardModel>(_pasteFocus.get())),
      _cancel(std::make_unique<GlowFocusCardModel>(_cancelFocus.get())),
      _done(std::make_unique<GlowFocusCardModel>(_doneFocus.get())) {
  _controller->setText(_o.initialText);
  // An empty selection at the end puts the caret after the initial text: for "abc" it runs from 3
  // to 3.
  _field->setSelection(int(_o.initialText.size()), int(_o.initialText.size()));
  _field->focusNode().setParent(&focusNode());
  for (RepeatInertFocus* f : {_pasteFocus.get(), _cancelFocus.get(), _doneFocus.get()}) {
    f->attachTo(focusNode());
    connect(f, &TvFocusable::focusedChanged, this, &TovraTextPromptDialog::focusIdChanged);
  }
  // focusId() also depends on the field, which has no part in the loop above, so its state changes
  // must announce it too.
  connect(_field.get(), &TvSearchFieldModel::stateChanged, this, &TovraTextPromptDialog::focusIdChanged);
  connect(_paste.get(), &GlowFocusCardModel::activated, this, [this] { pasteClipboard(); });
  connect(_cancel.get(), &GlowFocusCardModel::activated, this, [this] {
    // Cancel waits for arming like the other buttons, although Back does not.
    if (_armed) close(QVariant());
  });
  connect(_done.get(), &GlowFocusCardModel::activated, this, [this] { done(); });
  connect(_field.get(), &TvSearchFieldModel::submittedText, this, [this] { done(); });
  connect(_field.get(), &TvSearchFieldModel::exited, this, [this](TvSearchExit exit) {
    // Leaving the field downwards lands on Done, not on the first button of the row.
    if (exit == TvSearchExit::down) _doneFocus->requestFocus();
    if (exit == TvSearchExit::back) close(QVariant());
  });
  _armTimer->start(kArmMs);
}

// Reverse order of declaration destroys the cards before their focus objects, and the field before
// the controller it was built on.
TovraTextPromptDialog::~TovraTextPromptDialog() = default;

QString TovraTextPromptDialog::focusId() const {
  if (_field->hasFocus()) return QStringLiteral("field");
  if (_pasteFocus->focused()) return QStringLiteral("paste");
  if (_cancelFocus->focused()) return QStringLiteral("cancel");
  if (_doneFocus->focused()) return QStringLiteral("done");
  return {};
}

void TovraTextPromptDialog::done() {
  if (_armed) close(QVariant(_controller->text()));
}

// Pasting leaves the text alone when the dialog is unarmed or closing, when the clipboard gives
// nothing or throws, and when nothing remains after cleaning.
void TovraTextPromptDialog::pasteClipboard() {
  if (!_armed || _closing) return;
  std::optional<QString> raw;
  try {
    // The clipboard reader is a replaceable callable that may be unset, which counts as having no
    // text.
    raw = TvSearchFieldModel::clipboardText ? TvSearchFieldModel::clipboardText() : std::nullopt;
  } catch (...) {
    return;  // an unreadable clipboard leaves the text
  }
  if (!raw) return;
  QString line = cleanPastedLine(*raw);
  if (line.isEmpty()) return;
  // The limit counts graphemes, not UTF-16 units, so the cut does not split a character made of
  // several units.
  if (graphemeCount(line) > _o.maxLength) line = graphemeLeft(line, _o.maxLength);
  // The pasted text replaces what was typed.
  _controller->setText(line);
  // The caret position is in UTF-16 units, unlike the limit: one flag emoji is a single grapheme
  // but puts the caret at 4.
  _field->setSelection(int(line.size()), int(line.size()));
}

// The flag is set before the pop so that a second call does nothing, and it also stops a late
// paste or the pending start of editing. Only the dialog's own route is popped, and only while it
// is current.
void TovraTextPromptDialog::close(const QVariant& value) {
  if (_closing) return;
  _closing = true;
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(value);
}

ui::KeyResult TovraTextPromptDialog::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (isBackKey(event)) {
    if (event.isDown()) close(QVariant());
    return KeyResult::Handled;
  }
  // Focus moves within the dialog: along the button row, and up from it to the field.
  const bool onButtons = _pasteFocus->focused() || _cancelFocus->focused() || _doneFocus->focused();
  // With the focus in the field, keys other than Back are left unhandled here, and the field
  // reports its own exits through the signal connected in the constructor.
  if (!onButtons) return KeyResult::Ignored;
  if (event.isUp()) return KeyResult::Ignored;
  RepeatInertFocus* row[] = {_pasteFocus.get(), _cancelFocus.get(), _doneFocus.get()};
  int at = 0;
  for (int i = 0; i < 3; ++i) {
    if (row[i]->focused()) at = i;
  }
  if (event.logical == ui::keys::ArrowUp) {
    _field->requestFocus();
    return KeyResult::Handled;
  }
  // The buttons are the lowest row, so Down is consumed to keep the focus from leaving the dialog.
  if (event.logical == ui::keys::ArrowDown) return KeyResult::Handled;
  const int step = DpadHorizontal::step(event.logical, QGuiApplication::layoutDirection());
  if (step == 0) return KeyResult::Ignored;
  // The clamp stops the walk at the ends instead of wrapping: a step of 1 from Done asks for index
  // 3 and gets 2, which is Done again.
  row[std::clamp(at + step, 0, 2)]->requestFocus();
  return KeyResult::Handled;
}

QCoro::Task<std::optional<QString>> TovraTextPromptDialog::show(DialogHost host, TextPromptOptions options,
                                                                AppLocalizations l10n, TovraTextPromptDialog** opened) {
  if (!host.navigator) co_return std::nullopt;
  auto model = std::make_unique<TovraTextPromptDialog>(host, std::move(options), std::move(l10n));
  // The raw pointer is taken before the model moves into the route, which owns it from then on; a
  // caller's opened pointer does not own the dialog either.
  TovraTextPromptDialog* dialog = model.get();
  if (opened) *opened = dialog;
  ui::FocusNode* node = &dialog->focusNode();
  auto route = std::make_unique<GuardedDialogRoute>(QStringLiteral("tovra-prompt"),
                                                    QUrl(QStringLiteral("qrc:/ui/kit/qml/TovraTextPrompt.qml")),
                                                    std::move(model), node, kPromptBarrier);
  dialog->_route = route.get();
  QCoro::Task<QVariant> pushed = host.navigator->push(std::move(route));
  dialog->_field->requestFocus();
  // After the first frame the user types at once (on a television in the on-screen keyboard).
  if (host.frames) {
    // The callback may run after the dialog is gone, which the QPointer detects; the closing flag
    // covers a dialog that still exists but has already answered.
    const QPointer<TovraTextPromptDialog> self(dialog);
    host.frames->addPostFrameCallback([self](qint64) {
      if (self && !self->_closing) self->_field->beginEdit();
    });
    // Asking for a frame makes sure the callback gets its turn even if nothing else needs drawing.
    host.frames->scheduleFrame();
  }
  const QVariant result = co_await pushed;
  // The type is tested because toString() on an invalid QVariant also gives an empty string, which
  // would make a cancel look like Done on an empty field.
  if (result.typeId() != QMetaType::QString) co_return std::nullopt;
  co_return result.toString();
}

}  // namespace ombrix::kit
