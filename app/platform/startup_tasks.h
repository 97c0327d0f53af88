#pragma once
// Counts the background coroutines started at start-up that are still alive, so the exit
// drain (finishStartupWork in main/app_main.h) can wait for their frames.
class QEventLoop;

namespace ombrix {

// Lives in the frame of a background coroutine that nothing awaits (the entry, the start-up
// sync, a logo warm-up, an image fetch): the exit drain waits for the frame while the token
// exists.
class StartupTaskToken {
public:
  StartupTaskToken();
  ~StartupTaskToken();
  StartupTaskToken(const StartupTaskToken&) = delete;
  StartupTaskToken& operator=(const StartupTaskToken&) = delete;
};

// The start-up's coroutines still alive.
int liveStartupTasks();

// The loop the exit drain runs: it quits when the last token goes. Null when none runs.
void setStartupDrainLoop(QEventLoop* loop);

// The program's loop has ended: a start deferred until later (a timer on an object that
// outlives the engine) must not begin now, since the exit drain waits only for what runs.
void markExitBegun();
bool exitBegun();
// Tests end many "runs" in one process.
void resetExitBegunForTests();

}  // namespace ombrix
