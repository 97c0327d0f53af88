/*
 * Turns a termination signal into an ordinary call on the UI thread, with a time limit kept by a
 * second thread. The handler, the reader thread and the destructor share one pipe: signal bytes
 * start or merely log, and a zero byte stops the reader. The constructor makes the pipe, publishes
 * its write end, starts the reader and then installs the handlers; the destructor undoes this with
 * the handlers first and the descriptors last. The reader keeps the deadline itself, so a blocked
 * UI thread cannot hold it up.
 */
#include "session_end.h"

#include <QCoreApplication>
#include <QObject>
#include <chrono>
#include <cstdio>
#include <thread>

#ifndef _WIN32
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace ombrix::host {

#ifndef _WIN32
namespace {

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};
constexpr int kSignalCount = int(sizeof kSignals / sizeof kSignals[0]);
// Byte 0 on the pipe is the program's own end, never a signal.
constexpr unsigned char kStop = 0;

// The handler's end of the pipe; -1 while no object listens.
std::atomic<int> g_wakeFd{-1};

// Runs in the middle of whatever code the signal interrupts, so it keeps to async-signal-safe
// work: an atomic load and a write. errno is put back because that code may be about to read it
// after a failed call of its own.
void onSignal(int sig) {
  const int saved = errno;
  const int fd = g_wakeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char byte = static_cast<unsigned char>(sig);
    // A full pipe already holds a signal: this one changes nothing.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = saved;
}

const char* signalName(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    default: return "a signal";
  }
}

// As if the signal had never been caught.
void endBySignal(int sig) {
  ::signal(sig, SIG_DFL);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

struct SessionEnd::Impl {
  std::function<void()> close;
  std::function<void(int)> endHard;
  int boundMs = kBoundMs;
  int fds[2] = {-1, -1};
  // Indexed like kSignals; an entry counts only where caught is true.
  struct sigaction previous[kSignalCount] = {};
  bool caught[kSignalCount] = {};
  // Lives on the UI thread; a close posted to it goes with it.
  std::unique_ptr<QObject> context = std::make_unique<QObject>();
  bool ending = false;
  std::thread reader;

  // The reader thread: the first signal posts the close, then the bound runs.
  void read() {
    using Clock = std::chrono::steady_clock;
    // Zero until the first signal; deadline has no meaning before then.
    int sig = 0;
    Clock::time_point deadline;
    for (;;) {
      // With no signal yet, poll waits without limit.
      int timeoutMs = -1;
      // With 0.4 ms left this gives 1; cut down to 0 it would end the close early.
      if (sig) {
        // Rounded up: a close is never ended before its bound.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
          std::fprintf(stderr, "[Host] the close did not end within %d ms of %s: the player ends now\n", boundMs,
                       signalName(sig));
          std::fflush(stderr);
          endHard(sig);
          return;
        }
        timeoutMs = int(left);
      }
      pollfd wait{fds[0], POLLIN, 0};
      const int ready = ::poll(&wait, 1, timeoutMs);
      if (ready < 0 && errno != EINTR) return;
      // A timeout or an interrupted wait goes back to the top, where the time left is worked out
      // afresh.
      if (ready <= 0) continue;
      unsigned char bytes[32];
      const ssize_t n = ::read(fds[0], bytes, sizeof bytes);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return;
      for (ssize_t i = 0; i < n; ++i) {
        // Leaves at once, even with a deadline running, so endHard is not called after this.
        if (bytes[i] == kStop) return;
        if (sig) {
          std::fprintf(stderr, "[Host] %s again: the close is under way\n", signalName(bytes[i]));
          continue;
        }
        sig = bytes[i];
        deadline = Clock::now() + std::chrono::milliseconds(boundMs);
        std::fprintf(stderr, "[Host] %s: the session ends; the player closes as on a window close\n", signalName(sig));
        std::fflush(stderr);
        QMetaObject::invokeMethod(
            context.get(),
            [this] {
              // Set before the call, so the close itself already sees ending() as true. Only the
              // UI thread touches it, hence a plain bool.
              ending = true;
              if (close) close();
            },
            Qt::QueuedConnection);
      }
    }
  }
};

SessionEnd::SessionEnd(std::function<void()> close, int boundMs, std::function<void(int)> endHard)
    : _d(std::make_unique<Impl>()) {
  _d->close = std::move(close);
  _d->boundMs = boundMs;
  _d->endHard = endHard ? std::move(endHard) : std::function<void(int)>(&endBySignal);
  // Non-blocking, so a full pipe cannot hang the handler; close-on-exec, so programs started from
  // here do not inherit it.
  if (::pipe2(_d->fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    std::fprintf(stderr, "[Host] no pipe for the session's end (errno %d): its signals end the player at once\n", errno);
    return;
  }
  g_wakeFd.store(_d->fds[1]);
  _d->reader = std::thread([impl = _d.get()] { impl->read(); });
  for (int i = 0; i < kSignalCount; ++i) {
    // Only reads the current action, so an ignored signal is not caught even briefly.
    struct sigaction now {};
    if (::sigaction(kSignals[i], nullptr, &now) != 0) continue;
    // Started with it ignored (nohup, a background job): so it stays.
    if (now.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = &onSignal;
    sigemptyset(&sa.sa_mask);
    // Interrupted system calls elsewhere resume where they can; poll fails with EINTR regardless,
    // which read() allows for.
    sa.sa_flags = SA_RESTART;
    _d->caught[i] = ::sigaction(kSignals[i], &sa, &_d->previous[i]) == 0;
  }
}

SessionEnd::~SessionEnd() {
  for (int i = 0; i < kSignalCount; ++i) {
    if (_d->caught[i]) ::sigaction(kSignals[i], &_d->previous[i], nullptr);
  }
  g_wakeFd.store(-1);
  if (_d->reader.joinable()) {
    const unsigned char stop = kStop;
    while (::write(_d->fds[1], &stop, 1) < 0 && errno == EINTR) {
    }
    // The descriptors are closed only after this, as the reader still polls one of them.
    _d->reader.join();
  }
  for (int fd : _d->fds) {
    if (fd >= 0) ::close(fd);
  }
}

// The posted call looks the close up when it runs, so one set after the signal but before that
// moment is used.
void SessionEnd::setClose(std::function<void()> close) { _d->close = std::move(close); }

bool SessionEnd::ending() const { return _d->ending; }

#else

// No signal is caught here: the close is stored but not called, and ending() stays false.
struct SessionEnd::Impl {
  std::function<void()> close;
  bool ending = false;
};

SessionEnd::SessionEnd(std::function<void()> close, int, std::function<void(int)>) : _d(std::make_unique<Impl>()) {
  _d->close = std::move(close);
}

SessionEnd::~SessionEnd() = default;

void SessionEnd::setClose(std::function<void()> close) { _d->close = std::move(close); }

bool SessionEnd::ending() const { return _d->ending; }

#endif

}  // namespace ombrix::host
