#pragma once
// The program's end. Normally a navigator that goes with routes still on it leaves their
// waiting pushes suspended (their owners go too). Once the host's loop has ended, each such
// push is answered with no result instead, on a later loop turn (the exit drain's), so the
// coroutines behind it run to their end and free their frames rather than hold the exit up.
namespace ombrix::ui {

void answerPushesWhenNavigatorsGo();

}  // namespace ombrix::ui
