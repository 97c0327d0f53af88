/*
 * Decides which OK releases count on the strip and hands key focus back to the screen after an
 * edit. When editing ends, fieldEditing first records whether an activation key is still down,
 * then takes focus off the field. The next activates call uses that record to drop the leftover
 * release.
 */
#include "screens/guide/search_strip_keys.h"

#include "ui/engine/focus.h"
#include "ui/kit/tv_remote_keys.h"

#include <QSignalBlocker>

namespace ombrix {

bool searchActivationHeld(const ui::FocusManager* focus) {
  if (!focus) return false;
  const auto& held = focus->pressedKeys().held();
  // Each entry pairs a physical key with its logical key, and a match on either side is enough.
  for (auto it = held.begin(); it != held.end(); ++it) {
    if (kit::tvRemoteActivate(it.value()) || kit::tvIsActivationPhysical(it.key())) return true;
  }
  return false;
}

void SearchStripOk::fieldEditing(bool editing, const ui::FocusManager* focus) {
  _held = editing ? false : searchActivationHeld(focus);
}

bool SearchStripOk::activates(const ui::KeyEvent& event) {
  if (event.isRepeat()) return false;
  if (event.isDown()) {
    _held = false;
    _downSeen = true;
    return false;
  }
  // Example: OK closes the keyboard while held, so its release arrives with no press seen and is
  // dropped once; the next press and release count.
  if (_held && !_downSeen) {
    _held = false;
    return false;
  }
  _held = false;
  const bool counts = _downSeen || kit::tvRemoteActivateEvent(event);
  _downSeen = false;
  return counts;
}

bool stepSearchStrip(int& sub, int step, bool hasText) {
  // With sub 0, step 1 and no text, next stays 0 and the result is false.
  const int next = step > 0 ? (hasText ? 1 : sub) : step < 0 ? 0 : sub;
  if (next == sub) return false;
  sub = next;
  return true;
}

ChannelSearchStrip::ChannelSearchStrip(const QString& name, const QString& hint, const QString& editHint,
                                       std::function<void()> onClear, kit::DialogHost host, ui::FocusNode& root)
    : _text(std::make_unique<ui::TextFieldModel>(name)), _focus(host.focus), _root(root) {
  kit::TvSearchFieldConfig config;
  config.hint = hint;
  config.editHint = editHint;
  config.maxLength = 64;
  config.directTyping = false;
  config.onClear = std::move(onClear);
  _field = std::make_unique<kit::TvSearchFieldModel>(*_text, config, host);
  _field->focusNode().setParent(&root);
  // The screen's keys decide when editing starts; until then the field takes no focus.
  _field->focusNode().setCanRequestFocus(false);
}

void ChannelSearchStrip::endEditing() {
  if (_field->editing()) _field->endEdit();
}

void ChannelSearchStrip::clearText() {
  // Lasts until return, so the field emits nothing while its text is emptied.
  const QSignalBlocker block(_field.get());
  _text->setText(QString());
  _sub = 0;
}

void ChannelSearchStrip::fieldEditing(bool editing, bool onTop) {
  _ok.fieldEditing(editing, _focus);
  if (editing) return;
  // A field that was not highlighted as editing ended still holds the focus; it gives it up
  // here, or the root scope would hand it straight back.
  if (_field->focusNode().hasFocus()) {
    _field->focusNode().setCanRequestFocus(false);
    _field->focusNode().unfocus();
  }
  // A covered screen must not pull focus from the one above it.
  if (onTop && !_root.hasPrimaryFocus()) _root.requestFocus();
}

}  // namespace ombrix
