#pragma once
// Times the repeat of the device call that refreshes the device's playlists: once shortly
// after a start-up that reused the stored device-call result, and on return to the
// foreground after a long absence. When it may not run at that moment (a switch, the start-up
// sync, the application in the background) it tries again after 5 s, at most three times.
// It only times the refresh; the refresh is the caller's.
//
// UI loop only. Timers run on platform::Timer, so a FakeClock drives them in tests.
#include <QObject>
#include <functional>
#include <memory>

#include "platform/async.h"

namespace ombrix {

class PlaylistsRefreshScheduler {
public:
  static constexpr int kStartDelayMs = 3000;
  static constexpr qint64 kResumeThresholdMs = 1800000;
  static constexpr int kRetryDelayMs = 5000;
  static constexpr int kMaxRetries = 3;

  struct Hooks {
    std::function<platform::Task<void>()> refresh;  // its errors are ignored
    std::function<bool()> canRun;                    // a throw counts as "not now"
    std::function<qint64()> lastCheckMs;             // later of the last check and device call
    std::function<qint64()> clock;                   // empty: the wall clock
  };

  explicit PlaylistsRefreshScheduler(Hooks hooks);
  ~PlaylistsRefreshScheduler();

  // Arms the first refresh in 3 s; effective once per scheduler.
  void scheduleStart();
  // Arms a refresh in 3 s when none is armed and the last check is 30 min old or older.
  void scheduleResume();
  // Drops the armed refresh; a later scheduleStart stays without effect.
  void cancel();
  bool isArmed() const { return _armed != nullptr; }

private:
  void arm(int delayMs);
  void fire();

  Hooks _hooks;
  std::unique_ptr<QObject> _armed;  // the pending timer's context: deleting it cancels it
  bool _started = false;
  int _retries = 0;
};

}  // namespace ombrix
