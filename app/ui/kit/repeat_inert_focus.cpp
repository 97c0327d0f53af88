/*
 * Registers a static key handler at construction that answers Handled only for repeats of
 * activation keys; first presses and all other keys come back Ignored.
 */
#include "ui/kit/repeat_inert_focus.h"

#include "ui/kit/tv_remote_keys.h"

namespace ombrix::kit {

RepeatInertFocus::RepeatInertFocus(QObject* parent) : TvFocusable(QStringLiteral("repeat-inert-card"), parent) {
  addKeyHandler(&RepeatInertFocus::swallowActivationRepeat);
}

ui::KeyResult RepeatInertFocus::swallowActivationRepeat(const ui::KeyEvent& event) {
  return event.isRepeat() && tvRemoteActivate(event.logical) ? ui::KeyResult::Handled : ui::KeyResult::Ignored;
}

}  // namespace ombrix::kit
