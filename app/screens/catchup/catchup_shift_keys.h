#pragma once
// The hour-shift editor's keys on the catch-up screen.
#include "services/catchup/catchup_playback.h"
#include "ui/engine/key_event.h"

namespace ombrix {

// Keys while the shift editor is open: a horizontal step (-1 towards the start side, +1
// towards the end side; the caller mirrors it for right-to-left) bumps the shift, repeats
// included; up, down or OK closes the editor on a press. Other keys are not ours.
ui::KeyResult catchupShiftEditKey(CatchupPlayback& playback, const ui::KeyEvent& event, int horizontalStep);

}  // namespace ombrix
