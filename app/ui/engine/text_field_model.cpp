/*
 * Ties a text field's editing state to its focus node, so that losing the primary focus ends
 * editing.
 */
#include "ui/engine/text_field_model.h"

namespace ombrix::ui {

TextFieldModel::TextFieldModel(QString focusLabel, QObject* parent) : ViewModel(std::move(focusLabel), parent) {
  // Leaving the field by focus (another node took it) ends editing.
  focusNode().addListener([this] {
    if (_editing && !focusNode().hasPrimaryFocus()) endEditing();
  });
}

void TextFieldModel::setText(const QString& text) {
  // Equal text sends no signal, which stops a two-way binding from looping.
  if (text == _text) return;
  _text = text;
  emit textChanged();
}

bool TextFieldModel::beginEditing() {
  if (_editing) return true;
  focusNode().setEditableText(true);
  _editing = true;
  // A refused focus undoes both marks and returns before editingChanged is emitted below.
  if (!focusNode().requestFocus()) {
    _editing = false;
    focusNode().setEditableText(false);
    return false;
  }
  emit editingChanged();
  return true;
}

void TextFieldModel::endEditing() {
  if (!_editing) return;
  // Cleared first, so a focus notification arriving during the next calls finds nothing left to
  // end.
  _editing = false;
  focusNode().setEditableText(false);
  emit editingChanged();
}

KeyResult TextFieldModel::handleKey(const KeyEvent& event) {
  return _interceptor ? _interceptor(event) : KeyResult::Ignored;
}

}  // namespace ombrix::ui
