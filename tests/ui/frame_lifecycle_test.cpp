#include "ui/engine/frame_scheduler.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/view_harness.h"
#include "window_reveal.h"

#include <QCoreApplication>
#include <QQuickView>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <memory>

using namespace ombrix::ui;
using S = AppLifecycleState;

TEST(FrameScheduler, PostFrameCallbacksRunOnceAtTheEndOfTheNextFrame) {
  ViewHarness h;
  std::vector<qint64> times;
  int later = 0;
  h.frames().addPostFrameCallback([&](qint64 t) {
    times.push_back(t);
    // Added during a frame: belongs to the next one.
    h.frames().addPostFrameCallback([&](qint64) { ++later; });
  });
  h.endFrame();
  EXPECT_EQ(times.size(), 1u);
  EXPECT_EQ(later, 0);
  h.advance(16);
  h.endFrame();
  EXPECT_EQ(later, 1);
  h.endFrame();
  EXPECT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0], (h.clock().monotonicMs() - 16) * 1000);
}

TEST(FrameScheduler, FirstFrameWaitersAndHeadlessFrameRequests) {
  FrameScheduler frames;
  QSignalSpy first(&frames, &FrameScheduler::firstFrame);
  bool ran = false;
  frames.whenFirstFrameRendered([&] { ran = true; });
  int postFrame = 0;
  frames.addPostFrameCallback([&](qint64) { ++postFrame; });
  frames.scheduleFrame();
  frames.scheduleFrame();  // one frame, not two
  EXPECT_FALSE(ran);
  QCoreApplication::processEvents();
  EXPECT_TRUE(ran);
  EXPECT_EQ(postFrame, 1);
  EXPECT_EQ(first.count(), 1);
  bool immediate = false;
  frames.whenFirstFrameRendered([&] { immediate = true; });
  EXPECT_TRUE(immediate);
}

TEST(Lifecycle, StateForQtFacts) {
  struct Case {
    Qt::ApplicationState app;
    QWindow::Visibility vis;
    bool hasWindow;
    S expected;
  } cases[] = {
      {Qt::ApplicationActive, QWindow::Windowed, true, S::Resumed},
      {Qt::ApplicationActive, QWindow::FullScreen, true, S::Resumed},
      {Qt::ApplicationActive, QWindow::Maximized, true, S::Resumed},
      // Another window took the keyboard: inactive, never hidden or paused.
      {Qt::ApplicationInactive, QWindow::Windowed, true, S::Inactive},
      {Qt::ApplicationInactive, QWindow::FullScreen, true, S::Inactive},
      {Qt::ApplicationInactive, QWindow::Minimized, true, S::Hidden},
      {Qt::ApplicationActive, QWindow::Minimized, true, S::Hidden},
      {Qt::ApplicationInactive, QWindow::Hidden, true, S::Hidden},
      {Qt::ApplicationHidden, QWindow::Windowed, true, S::Hidden},
      {Qt::ApplicationSuspended, QWindow::Windowed, true, S::Paused},
      {Qt::ApplicationActive, QWindow::Windowed, false, S::Detached},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lifecycleStateFor(c.app, c.vis, c.hasWindow), c.expected)
        << int(c.app) << " " << int(c.vis) << " " << c.hasWindow;
  }
}

TEST(Lifecycle, TransitionsStepThroughNeighbours) {
  EXPECT_EQ(lifecyclePath(S::Resumed, S::Paused), (std::vector<S>{S::Inactive, S::Hidden, S::Paused}));
  EXPECT_EQ(lifecyclePath(S::Hidden, S::Resumed), (std::vector<S>{S::Inactive, S::Resumed}));
  EXPECT_EQ(lifecyclePath(S::Detached, S::Resumed), (std::vector<S>{S::Resumed}));
  EXPECT_EQ(lifecyclePath(S::Resumed, S::Detached), (std::vector<S>{S::Inactive, S::Hidden, S::Paused, S::Detached}));
  EXPECT_TRUE(lifecyclePath(S::Inactive, S::Inactive).empty());
}

TEST(Lifecycle, FocusLossNeverReachesHiddenOrPaused) {
  LifecycleTracker tracker;
  std::vector<S> seen;
  tracker.addObserver([&](S s) { seen.push_back(s); });
  tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
  tracker.update(Qt::ApplicationInactive, QWindow::Windowed, true);
  tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
  EXPECT_EQ(seen, (std::vector<S>{S::Resumed, S::Inactive, S::Resumed}));
  seen.clear();
  tracker.update(Qt::ApplicationInactive, QWindow::Minimized, true);
  tracker.update(Qt::ApplicationActive, QWindow::Windowed, true);
  EXPECT_EQ(seen, (std::vector<S>{S::Inactive, S::Hidden, S::Inactive, S::Resumed}));
}

TEST(Lifecycle, FollowsARealWindow) {
  LifecycleTracker tracker;
  QWindow window;
  tracker.attach(&window);
  EXPECT_EQ(tracker.state(), S::Hidden);
  window.show();
  QCoreApplication::processEvents();
  EXPECT_NE(tracker.state(), S::Hidden);
  window.hide();
  EXPECT_EQ(tracker.state(), S::Hidden);
  tracker.attach(nullptr);
  EXPECT_EQ(tracker.state(), S::Detached);
}

TEST(WindowReveal, VisibleOnlyWithTheFirstFrame) {
  FrameScheduler frames;
  QQuickView view;
  ombrix::host::revealOnFirstFrame(&view, frames);
  EXPECT_TRUE(view.isVisible());
  EXPECT_EQ(view.opacity(), 0.0);
  // However long the loop runs without a frame, the window stays transparent.
  for (int i = 0; i < 200; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(view.opacity(), 0.0);
  frames.endFrame();
  EXPECT_EQ(view.opacity(), 1.0);

  // A window closed before its first frame is left alone.
  FrameScheduler later;
  auto gone = std::make_unique<QQuickView>();
  ombrix::host::revealOnFirstFrame(gone.get(), later);
  gone.reset();
  later.endFrame();
}
