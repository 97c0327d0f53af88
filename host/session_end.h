#pragma once
// The end of the person's session (a logout or a shutdown sends SIGTERM, a closed terminal
// SIGHUP) and Ctrl+C (SIGINT) close the player the way its window's close does, so what the
// close writes (positions, favourites, history) is kept and the program ends with 0.
//
// The handler only writes the signal's number to a pipe. A thread of ours reads it and has the
// UI thread run the close; a later signal changes nothing. A close still running a while after
// the signal (one that hangs) is ended as the signal would have ended the program. A signal the
// program was started with ignored (nohup) stays ignored. One object at a time, Linux only;
// elsewhere it does nothing.
#include <functional>
#include <memory>

namespace ombrix::host {

class SessionEnd {
public:
  // What a close may take before it is ended.
  static constexpr int kBoundMs = 30000;

  // close: run on the UI thread at the first signal. endHard (tests): what ends a close that
  // outran boundMs, given the signal; by default the signal's own default action.
  explicit SessionEnd(std::function<void()> close, int boundMs = kBoundMs, std::function<void(int)> endHard = {});
  // The program's own end: nothing is ended hard any more, the signals' actions are restored.
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

  // The close for what the program shows next (UI thread).
  void setClose(std::function<void()> close);
  // A signal came and its close ran (UI thread).
  bool ending() const;

private:
  struct Impl;
  std::unique_ptr<Impl> _d;
};

}  // namespace ombrix::host
