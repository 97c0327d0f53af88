#pragma once
// Drives view models without a window: a focus tree with a root navigator, frames stepped
// by hand and a platform::FakeClock (clocks and timers) for the harness's lifetime. Keys
// go through the same dispatch as in the running program.
#include "ui/engine/focus.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/navigator.h"
#include "ui/engine/window_metrics.h"
#include "platform/fake_clock.h"

#include <QtGlobal>
#include <memory>

namespace ombrix::ui {

class ViewHarness {
public:
  explicit ViewHarness(qint64 startWallMs = 1'700'000'000'000);
  ~ViewHarness();
  ViewHarness(const ViewHarness&) = delete;
  ViewHarness& operator=(const ViewHarness&) = delete;

  FocusManager& focus() { return *_focus; }
  Navigator& navigator() { return *_navigator; }
  FrameScheduler& frames() { return *_frames; }
  // No window: tests set the bottom inset by hand.
  WindowMetrics& metrics() { return *_metrics; }

  KeyResult send(const KeyEvent& event);
  KeyResult down(LogicalKey key, QString character = {});
  KeyResult repeat(LogicalKey key, QString character = {});
  KeyResult up(LogicalKey key);
  // Down then up; returns the key-down's answer.
  KeyResult tap(LogicalKey key, QString character = {});

  // Moves the fake clock (firing due timers), then runs posted events.
  void advance(qint64 ms);
  platform::FakeClock& clock() { return _clock; }
  // Runs the end-of-frame callbacks of one frame.
  void endFrame() { _frames->endFrame(); }

private:
  platform::FakeClock _clock;
  std::unique_ptr<FocusManager> _focus;
  std::unique_ptr<FrameScheduler> _frames;
  std::unique_ptr<Navigator> _navigator;
  std::unique_ptr<WindowMetrics> _metrics;
  int _backHookId = 0;
};

}  // namespace ombrix::ui
