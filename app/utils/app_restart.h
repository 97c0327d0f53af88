#pragma once
// Ending the application at once (the stuck-engine card's close action). Pending store
// writes registered here (favourite identities, history, cloud-sync state) are flushed
// first, so a committed user action is never lost.
#include <functional>
#include <sys/types.h>

namespace ombrix {

// A flush that must run before the process is ended; UI thread. Returns an id.
int addCloseFlush(std::function<void()> flush);
void removeCloseFlush(int id);
// Runs every registered flush (failures swallowed), in registration order.
void runCloseFlushes();

// The user's exit: flushes, then asks the event loop to end, so the window and the services
// shut down in order and the program exits with 0. Returns at once.
void requestAppClose();

// Flushes, kills the own process (default: signal 9; errors ignored), then exits with 0.
void closeAppNow(std::function<void(pid_t)> kill = {}, std::function<void(int)> exitFn = {});

}  // namespace ombrix
