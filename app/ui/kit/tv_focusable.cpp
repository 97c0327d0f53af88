/*
 * Joins one focus node to an ordered handler list and a change-only focus signal. The constructor
 * routes the node's key events through dispatch() and its notifications through syncFocus().
 */
#include "ui/kit/tv_focusable.h"

namespace ombrix::kit {

TvFocusable::TvFocusable(const QString& debugLabel, QObject* parent) : QObject(parent), _node(debugLabel) {
  _node.setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& event) { return dispatch(event); });
  _node.addListener([this] { syncFocus(); });
}

TvFocusable::~TvFocusable() = default;

void TvFocusable::attachTo(ui::FocusNode& scope, bool autofocus) {
  _node.setParent(&scope);
  if (autofocus) _node.requestFocus();
}

void TvFocusable::addKeyHandler(KeyHandler handler) {
  // An empty std::function is dropped here because calling it in dispatch() would throw.
  if (handler) _handlers.push_back(std::move(handler));
}

ui::KeyResult TvFocusable::dispatch(const ui::KeyEvent& event) {
  // A handler may add handlers (or drop this object's last reference holder); walk a copy.
  const auto handlers = _handlers;
  for (const KeyHandler& h : handlers) {
    if (h(event) == ui::KeyResult::Handled) return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

void TvFocusable::syncFocus() {
  const bool now = _node.hasFocus();
  // Notifications that leave hasFocus() as it was stop here, so focusedChanged marks a real
  // change.
  if (now == _focused) return;
  _focused = now;
  emit focusedChanged(now);
}

}  // namespace ombrix::kit
