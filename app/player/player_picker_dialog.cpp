/*
 * Models a modal list of choices and turns keys or clicks into one result. show() pushes the
 * dialog as a route and sleeps until that route is popped; choose() and dismiss() both end in
 * close(), which pops it with the row index or -1. The route owns the dialog once pushed, and the
 * dialog refers back to it through a guarded pointer.
 */
#include "player/player_picker_dialog.h"

#include <QVariantMap>

#include "ui/engine/navigator.h"
#include "ui/kit/guarded_dialog_route.h"
#include "ui/kit/tv_remote_keys.h"

namespace ombrix::player {

PlayerPickerDialog::PlayerPickerDialog(QString title, QList<PickerRow> rows, int focus)
    : ui::ViewModel(QStringLiteral("player-picker")), _title(std::move(title)), _rows(std::move(rows)) {
  // An empty list is handled apart because std::clamp needs an upper bound not below the lower
  // one, and here it would be -1. With three rows a requested focus of 7 becomes 2.
  _focus = _rows.isEmpty() ? 0 : std::clamp(focus, 0, int(_rows.size()) - 1);
}

QVariantList PlayerPickerDialog::rowValues() const {
  QVariantList out;
  for (const PickerRow& r : _rows)
    out.push_back(QVariantMap{{"section", r.section}, {"header", r.header}, {"label", r.label}, {"hint", r.hint},
                              {"selected", r.selected}});
  return out;
}

void PlayerPickerDialog::choose(int row) {
  // An index outside the list is ignored and the dialog stays open.
  if (row >= 0 && row < _rows.size()) close(row);
}

void PlayerPickerDialog::dismiss() { close(-1); }

void PlayerPickerDialog::close(int value) {
  // Only the first call has an effect, so a click and a key close together cannot pop two routes.
  // The pop also requires this route to be on top, or it would close whatever lies over it.
  if (_closed) return;
  _closed = true;
  if (_route && _route->navigator() && _route->navigator()->currentRoute() == _route) _route->navigator()->pop(value);
}

ui::KeyResult PlayerPickerDialog::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  // The release of Back is dealt with first, so that only its press can dismiss.
  if (kit::swallowBackKeyUp(event) == KeyResult::Handled) return KeyResult::Handled;
  if (kit::isBackKey(event)) {
    if (event.isDown()) dismiss();
    return KeyResult::Handled;
  }
  if (event.isUp()) return KeyResult::Handled;
  if (event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown) {
    const int next = _focus + (event.logical == ui::keys::ArrowDown ? 1 : -1);
    // The focus stops at both ends and does not wrap around.
    if (next >= 0 && next < _rows.size()) {
      _focus = next;
      emit focusIndexChanged();
    }
    return KeyResult::Handled;
  }
  // OK picks on its press only: the release of the OK that opened the dialog never picks.
  if (event.isDown() && kit::tvIsActivateKey(event)) choose(_focus);
  // The dialog is modal: nothing reaches the player under it.
  return KeyResult::Handled;
}

QCoro::Task<int> PlayerPickerDialog::show(ui::Navigator* navigator, QString title, QList<PickerRow> rows, int focus,
                                          QPointer<PlayerPickerDialog>* opened) {
  if (!navigator) co_return -1;
  auto model = std::make_unique<PlayerPickerDialog>(std::move(title), std::move(rows), focus);
  // The raw pointers to the dialog and its focus node are taken before the model moves into the
  // route.
  PlayerPickerDialog* dialog = model.get();
  // Filled before the push, so the caller can reach the dialog while this coroutine sleeps.
  if (opened) *opened = dialog;
  ui::FocusNode* node = &dialog->focusNode();
  auto route = std::make_unique<kit::GuardedDialogRoute>(QStringLiteral("player-picker"),
                                                         QUrl(QStringLiteral("qrc:/player/qml/PlayerPickerDialog.qml")),
                                                         std::move(model), node);
  dialog->_route = route.get();
  QCoro::Task<QVariant> pushed = navigator->push(std::move(route));
  // Focus is requested before the await, which lasts until the dialog is gone.
  dialog->requestFocus();
  const QVariant result = co_await pushed;
  // A route popped without a value, for example by the screen beneath it, counts as closed without
  // a choice.
  co_return result.isValid() ? result.toInt() : -1;
}

}  // namespace ombrix::player
