#include "screens/catchup/catchup_shift_keys.h"

#include "ui/kit/tv_remote_keys.h"

namespace ombrix {

ui::KeyResult catchupShiftEditKey(CatchupPlayback& playback, const ui::KeyEvent& event, int horizontalStep) {
  if (event.isUp()) return ui::KeyResult::Ignored;
  if (horizontalStep != 0) {
    playback.bumpShift(horizontalStep);
    return ui::KeyResult::Handled;
  }
  const bool vertical = event.logical == ui::keys::ArrowUp || event.logical == ui::keys::ArrowDown;
  if (vertical || kit::tvIsActivateKey(event)) {
    if (event.isDown() && playback.closeShiftEditor) playback.closeShiftEditor();
    return ui::KeyResult::Handled;
  }
  return ui::KeyResult::Ignored;
}

}  // namespace ombrix
