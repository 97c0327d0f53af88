/*
 * Routes a focus node's keys to the virtual handleKey and its notifications to focusChanged.
 */
#include "ui/engine/view_model.h"

namespace ombrix::ui {

ViewModel::ViewModel(QString focusLabel, QObject* parent, bool isScope)
    : QObject(parent), _node(std::move(focusLabel), isScope) {
  _node.setKeyHandler([this](FocusNode&, const KeyEvent& event) { return handleKey(event); });
  _node.addListener([this] { emit focusChanged(); });
}

ViewModel::~ViewModel() {
  // The derived part is already destroyed here, so no key may arrive any more.
  _node.setKeyHandler({});
}

KeyResult ViewModel::handleKey(const KeyEvent&) { return KeyResult::Ignored; }

}  // namespace ombrix::ui
