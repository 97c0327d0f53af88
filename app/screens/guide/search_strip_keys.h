#pragma once
// The channel search strip that the guide and catch-up screens share: its text and remote
// field, the choice between the field and its clear button, and OK around editing. The field
// is drawn focused while the screen's search zone is, and holds real focus only while
// editing; when editing ends the screen's root node takes the keys again. OK on the strip
// counts once per press, and only for a press the strip saw go down: the release of the OK
// that ended editing in the keyboard must not start editing again.
#include "ui/engine/key_event.h"
#include "ui/engine/text_field_model.h"
#include "ui/kit/tv_search_field.h"

#include <functional>
#include <memory>

namespace ombrix::ui {
class FocusManager;
class FocusNode;
}  // namespace ombrix::ui

namespace ombrix {

// Whether an activation key (OK, Enter, game-pad A ...) is held down now.
bool searchActivationHeld(const ui::FocusManager* focus);

class SearchStripOk {
public:
  // The field began or ended editing; an activation key still down as editing ended
  // belongs to the keyboard, so its release is not a press on the strip.
  void fieldEditing(bool editing, const ui::FocusManager* focus);
  // Feeds an activation key event on the strip: true when it completes one press that counts.
  bool activates(const ui::KeyEvent& event);

private:
  bool _downSeen = false;
  bool _held = false;
};

// Left (step < 0) picks the field (0); Right picks the clear button (1) while there is text.
// True when the choice changed.
bool stepSearchStrip(int& sub, int step, bool hasText);

class ChannelSearchStrip {
public:
  // `root` is the screen's node that takes its keys; the field goes under it.
  ChannelSearchStrip(const QString& name, const QString& hint, const QString& editHint, std::function<void()> onClear,
                     kit::DialogHost host, ui::FocusNode& root);

  kit::TvSearchFieldModel& field() { return *_field; }
  const kit::TvSearchFieldModel& field() const { return *_field; }
  ui::TextFieldModel& text() { return *_text; }
  QString query() const { return _text->text(); }
  bool editing() const { return _field->editing(); }
  void endEditing();

  // 0: the field, 1: the clear button.
  int sub() const { return _sub; }
  void resetSub() { _sub = 0; }
  bool step(int dx) { return stepSearchStrip(_sub, dx, !_text->text().isEmpty()); }
  bool clearRing(bool inZone) const { return inZone && _sub == 1 && !_text->text().isEmpty(); }

  // The screen's search zone gained or lost the focus.
  void setZoneFocused(bool focused) { _field->setHighlighted(focused); }
  // Empties the text without reporting it as typed; the field is chosen again.
  void clearText();
  // An activation key event in the search zone: true when it completes a press on the strip.
  bool activates(const ui::KeyEvent& event) { return _ok.activates(event); }
  // The field began or ended editing. At the end the root takes the keys back, when the
  // screen is on top.
  void fieldEditing(bool editing, bool onTop);

private:
  std::unique_ptr<ui::TextFieldModel> _text;
  std::unique_ptr<kit::TvSearchFieldModel> _field;
  ui::FocusManager* _focus;
  ui::FocusNode& _root;
  int _sub = 0;
  SearchStripOk _ok;
};

}  // namespace ombrix
