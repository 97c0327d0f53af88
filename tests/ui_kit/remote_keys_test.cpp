// The remote-key rules: activation keys by logical key and by position, the shared 140 ms
// activation debounce, context-menu keys, right-to-left D-pad mirroring, waiting for the OK
// that opened a screen to be released, the return-key guard and focus reclaiming.
#include "kit_test_support.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/return_key_guard.h"
#include "ui/kit/tv_key_release.h"
#include "ui/kit/tv_remote_keys.h"

#include <QCoro/QCoroTask>
#include <stdexcept>
#include <vector>

namespace ombrix::kit {
namespace {

using ui::hid::None;
using ui::KeyKind;
namespace keys = ui::keys;
namespace hid = ui::hid;
using testing::keyAt;

struct ActivationCase {
  const char* name;
  ui::LogicalKey logical;
  quint32 physical;
  bool activates;
};

TEST(RemoteKeys, ActivationByLogicalKeyAndByPosition) {
  const ActivationCase cases[] = {
      {"Select", keys::Select, None, true},
      {"Enter", keys::Enter, None, true},
      {"Numpad Enter", keys::NumpadEnter, None, true},
      {"Space", keys::Space, None, true},
      {"game-pad A", keys::GameButtonA, None, true},
      {"game-pad Select", keys::GameButtonSelect, None, true},
      {"Accept", keys::Accept, None, true},
      // A layout that maps the Enter, Keypad Enter or Select position to another key.
      {"F13 at Enter", Qt::Key_F13, hid::Enter, true},
      {"F13 at Keypad Enter", Qt::Key_F13, hid::NumpadEnter, true},
      {"F13 at Select", Qt::Key_F13, hid::Select, true},
      {"Escape", keys::Escape, None, false},
      {"Arrow Right", keys::ArrowRight, None, false},
      {"letter A at Space's neighbour", Qt::Key_A, hid::KeyA, false},
  };
  for (const auto& c : cases) {
    ui::KeyEvent e = keyAt(KeyKind::Down, c.logical, c.physical);
    if (c.physical == None) e.physical = None;
    EXPECT_EQ(tvIsActivateKey(e), c.activates) << c.name;
    EXPECT_EQ(tvRemoteActivate(c.logical), c.activates && c.physical == None) << c.name;
  }
  EXPECT_TRUE(tvRemoteContextMenu(keys::ContextMenu));
  EXPECT_TRUE(tvRemoteContextMenu(keys::F10));
  EXPECT_FALSE(tvRemoteContextMenu(keys::Delete));
}

TEST(RemoteKeys, EnterAndSelectKinds) {
  EXPECT_TRUE(tvIsEnterKind(keyAt(KeyKind::Down, keys::NumpadEnter)));
  EXPECT_TRUE(tvIsEnterKind(keyAt(KeyKind::Down, Qt::Key_F13, hid::Enter)));
  EXPECT_FALSE(tvIsEnterKind(keyAt(KeyKind::Down, keys::Select)));
  EXPECT_TRUE(tvIsSelectKind(keyAt(KeyKind::Down, keys::GameButtonA)));
  EXPECT_TRUE(tvIsSelectKind(keyAt(KeyKind::Down, Qt::Key_F13, hid::Select)));
  EXPECT_FALSE(tvIsSelectKind(keyAt(KeyKind::Down, keys::Enter)));
}

// Times are milliseconds after the harness's start; each row is one event.
struct TimedEvent {
  qint64 atMs;
  KeyKind kind;
  ui::LogicalKey key;
  bool counts;
};

struct DebounceCase {
  const char* name;
  std::vector<TimedEvent> events;
};

TEST(RemoteKeys, ActivationDebounceIs140MsPerLogicalKey) {
  const DebounceCase cases[] = {
      {"a repeat never counts",
       {{0, KeyKind::Repeat, keys::Enter, false}, {500, KeyKind::Repeat, keys::Enter, false}}},
      {"the key-up 100 ms after the down does not count",
       {{0, KeyKind::Down, keys::Enter, true}, {100, KeyKind::Up, keys::Enter, false}}},
      {"the key-up 140 ms after the down counts",
       {{0, KeyKind::Down, keys::Enter, true}, {140, KeyKind::Up, keys::Enter, true}}},
      {"139 ms is still inside the window",
       {{0, KeyKind::Down, keys::Enter, true}, {139, KeyKind::Down, keys::Enter, false}}},
      {"the window belongs to one logical key",
       {{0, KeyKind::Down, keys::Enter, true}, {50, KeyKind::Down, keys::Select, true}}},
      {"a rejected event does not restart the window",
       {{0, KeyKind::Down, keys::Enter, true},
        {100, KeyKind::Down, keys::Enter, false},
        {150, KeyKind::Down, keys::Enter, true}}},
      {"a long press acts on its key-down and once more on its key-up, never on repeats",
       {{0, KeyKind::Down, keys::Select, true},
        {500, KeyKind::Repeat, keys::Select, false},
        {540, KeyKind::Repeat, keys::Select, false},
        {3000, KeyKind::Up, keys::Select, true},
        {3050, KeyKind::Up, keys::Select, false}}},
      {"other keys never count", {{0, KeyKind::Down, keys::ArrowUp, false}}},
  };
  for (const auto& c : cases) {
    testing::KitScope scope;
    ui::ViewHarness h;
    qint64 now = 0;
    for (const TimedEvent& e : c.events) {
      h.advance(e.atMs - now);
      now = e.atMs;
      EXPECT_EQ(tvRemoteActivateEvent(keyAt(e.kind, e.key)), e.counts) << c.name << " at " << e.atMs;
    }
  }
}

// Events that carry the input's time are measured by it: a busy UI thread hands presses made
// apart over together, and a bounce stays a bounce however late it is handled. An event
// without a time, or one whose time went back, falls back to when it was handled.
TEST(RemoteKeys, ActivationDebounceMeasuresPressesByTheirInputTime) {
  struct Stamped {
    qint64 handledAtMs;
    qint64 pressedAtMs;  // 0: no time
    bool counts;
  };
  struct Case {
    const char* name;
    std::vector<Stamped> events;
  };
  const Case cases[] = {
      {"pressed 400 ms apart, handled 20 ms apart", {{0, 10'000, true}, {20, 10'400, true}}},
      {"pressed 50 ms apart, handled 400 ms apart", {{0, 10'000, true}, {400, 10'050, false}}},
      {"pressed 139 ms apart", {{0, 10'000, true}, {0, 10'139, false}, {0, 10'140, true}}},
      {"the second has no time", {{0, 10'000, true}, {50, 0, false}, {200, 0, true}}},
      {"the first had no time", {{0, 0, true}, {50, 10'400, false}, {150, 10'500, true}}},
      {"the input's clock went back", {{0, 10'000, true}, {50, 100, false}, {200, 150, true}}},
  };
  for (const Case& c : cases) {
    testing::KitScope scope;
    ui::ViewHarness h;
    qint64 now = 0;
    for (const Stamped& e : c.events) {
      h.advance(e.handledAtMs - now);
      now = e.handledAtMs;
      ui::KeyEvent event = keyAt(KeyKind::Down, keys::Enter);
      event.timestampMs = e.pressedAtMs;
      EXPECT_EQ(tvRemoteActivateEvent(event), e.counts) << c.name << " at " << e.handledAtMs;
    }
  }
}

TEST(RemoteKeys, PhysicalEnterCountsForTheDebounceUnderItsLogicalKey) {
  testing::KitScope scope;
  ui::ViewHarness h;
  EXPECT_TRUE(tvRemoteActivateEvent(keyAt(KeyKind::Down, Qt::Key_F13, hid::Enter)));
  h.advance(60);
  EXPECT_FALSE(tvRemoteActivateEvent(keyAt(KeyKind::Up, Qt::Key_F13, hid::Enter)));
  EXPECT_FALSE(tvRemoteActivateEvent(keyAt(KeyKind::Down, Qt::Key_F14, hid::KeyA)));
}

TEST(RemoteKeys, ActivationKeepsCountingWhenTheWallClockGoesBackOrForward) {
  testing::KitScope scope;
  ui::ViewHarness h;
  EXPECT_TRUE(tvRemoteActivateEvent(keyAt(KeyKind::Down, keys::Enter)));
  h.advance(200);
  h.clock().setWallMs(h.clock().nowMs() - 3'600'000);  // the user sets the clock back an hour
  int counted = 0;
  for (int i = 0; i < 20; ++i) {
    h.advance(200);
    if (tvRemoteActivateEvent(keyAt(KeyKind::Down, keys::Enter))) ++counted;
  }
  EXPECT_EQ(counted, 20);
  // A jump forward does not open the window early either.
  h.advance(10);
  h.clock().setWallMs(h.clock().nowMs() + 3'600'000);
  EXPECT_FALSE(tvRemoteActivateEvent(keyAt(KeyKind::Down, keys::Enter)));
}

TEST(DpadHorizontal, MirrorsLeftAndRightInRightToLeftLayouts) {
  struct Case {
    ui::LogicalKey key;
    Qt::LayoutDirection dir;
    int step;
    ui::LogicalKey logical;
  };
  const Case cases[] = {
      {keys::ArrowLeft, Qt::LeftToRight, -1, keys::ArrowLeft},
      {keys::ArrowRight, Qt::LeftToRight, 1, keys::ArrowRight},
      {keys::ArrowLeft, Qt::RightToLeft, 1, keys::ArrowRight},
      {keys::ArrowRight, Qt::RightToLeft, -1, keys::ArrowLeft},
      {keys::ArrowUp, Qt::LeftToRight, 0, keys::ArrowUp},
      {keys::ArrowUp, Qt::RightToLeft, 0, keys::ArrowUp},
      {keys::Enter, Qt::RightToLeft, 0, keys::Enter},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DpadHorizontal::step(c.key, c.dir), c.step) << c.key << " " << c.dir;
    EXPECT_EQ(DpadHorizontal::toLogical(c.key, c.dir), c.logical);
  }
  EXPECT_EQ(DpadHorizontal::sideOf(keys::ArrowLeft, Qt::RightToLeft), DpadSide::end);
  EXPECT_FALSE(DpadHorizontal::sideOf(keys::ArrowDown, Qt::LeftToRight).has_value());
  EXPECT_TRUE(DpadHorizontal::isHorizontal(keys::ArrowRight));
  EXPECT_FALSE(DpadHorizontal::isHorizontal(keys::ArrowDown));
}

class KeyReleaseTest : public ::testing::Test {
protected:
  testing::KitScope scope;
  ui::ViewHarness h;

  // One frame 16 ms after the last.
  void frame() {
    h.advance(16);
    h.endFrame();
  }
};

TEST_F(KeyReleaseTest, RunsAtOnceWhenNoActivationKeyIsHeld) {
  int runs = 0;
  h.down(keys::ArrowDown);  // held, but no activation key
  tvRunWhenActivationKeysUp(h.frames(), h.focus(), [&] { ++runs; }, [] { return false; });
  EXPECT_EQ(runs, 1);
}

TEST_F(KeyReleaseTest, WaitsForTheReleaseOfOk) {
  int runs = 0;
  h.down(keys::Enter);
  tvRunWhenActivationKeysUp(h.frames(), h.focus(), [&] { ++runs; }, [] { return true; });
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(runs, 0);
  h.up(keys::Enter);
  frame();
  EXPECT_EQ(runs, 1);
  frame();
  EXPECT_EQ(runs, 1);
}

TEST_F(KeyReleaseTest, AnOkHeldForThreeSecondsRunsTheActionAfterOne) {
  int runs = 0;
  qint64 ranAt = -1;
  const qint64 start = h.clock().monotonicMs();
  // A physical Enter whose layout gives another key counts as held too.
  h.send(ui::makeKeyEvent(KeyKind::Down, Qt::Key_F13, hid::Enter));
  tvRunWhenActivationKeysUp(h.frames(), h.focus(), [&] {
    ++runs;
    ranAt = h.clock().monotonicMs();
  }, [] { return true; });
  for (int i = 0; i < 3000 / 16 && runs == 0; ++i) frame();
  EXPECT_EQ(runs, 1);
  // The first frame marks the start; one second of frame time later it runs.
  EXPECT_GE(ranAt - start, 1000);
  EXPECT_LE(ranAt - start, 1000 + 2 * 16);
}

TEST_F(KeyReleaseTest, NeverRunsOnceTheCallerIsGone) {
  int runs = 0;
  bool mounted = true;
  h.down(keys::Select);
  tvRunWhenActivationKeysUp(h.frames(), h.focus(), [&] { ++runs; }, [&] { return mounted; });
  frame();
  mounted = false;
  h.up(keys::Select);
  for (int i = 0; i < 80; ++i) frame();
  EXPECT_EQ(runs, 0);
}

QCoro::Task<int> answerAfter(int ms, bool fail) {
  QTimer timer;
  timer.setSingleShot(true);
  timer.start(ms);
  co_await timer;
  if (fail) throw std::runtime_error("player failed");
  co_return 7;
}

// True when the task failed with a runtime error (waitFor itself cannot carry a failure).
QCoro::Task<bool> failedWithRuntimeError(QCoro::Task<int> task) {
  try {
    co_await task;
  } catch (const std::runtime_error&) {
    co_return true;
  }
  co_return false;
}

TEST(ReturnKeyGuard, CallsBackWhenOkIsStillDownAndPassesResultsAndFailuresOn) {
  testing::KitScope scope;
  ui::FocusManager focus;
  int stillDown = 0;
  const auto onStillDown = [&] { ++stillDown; };

  // Nothing held: no callback, the result passes on.
  auto ok = awaitSwallowingReturnTail<int>(&focus, [] { return answerAfter(1, false); }, onStillDown);
  EXPECT_EQ(QCoro::waitFor(std::move(ok)), 7);
  EXPECT_EQ(stillDown, 0);

  // OK held while the action fails: the callback first, then the same failure.
  focus.dispatch(ui::makeKeyEvent(KeyKind::Down, keys::Enter));
  auto failing = awaitSwallowingReturnTail<int>(&focus, [] { return answerAfter(1, true); }, onStillDown);
  EXPECT_TRUE(QCoro::waitFor(failedWithRuntimeError(std::move(failing))));
  EXPECT_EQ(stillDown, 1);

  // Only logical activation keys count here: a physical Enter producing another key does not.
  focus.dispatch(ui::makeKeyEvent(KeyKind::Up, keys::Enter));
  focus.dispatch(ui::makeKeyEvent(KeyKind::Down, Qt::Key_F13, hid::Enter));
  auto quiet = awaitSwallowingReturnTail<int>(&focus, [] { return answerAfter(1, false); }, onStillDown);
  EXPECT_EQ(QCoro::waitFor(std::move(quiet)), 7);
  EXPECT_EQ(stillDown, 1);
}

TEST(ReclaimFocus, GivesFocusBackAfterTheFrameUnlessTypingOrGone) {
  ui::ViewHarness h;
  ui::FocusNode screen(QStringLiteral("screen"));
  ui::FocusNode other(QStringLiteral("other"));
  ui::FocusNode field(QStringLiteral("field"));
  field.setEditableText(true);
  for (ui::FocusNode* n : {&screen, &other, &field}) n->setParent(&h.focus().rootScope());
  QObject owner;

  other.requestFocus();
  tvReclaimFocusUnlessTyping(h.frames(), &owner, screen);
  EXPECT_TRUE(other.hasPrimaryFocus());  // nothing happens before the frame ends
  h.endFrame();
  EXPECT_TRUE(screen.hasPrimaryFocus());

  field.requestFocus();
  tvReclaimFocusUnlessTyping(h.frames(), &owner, screen);
  h.endFrame();
  EXPECT_TRUE(field.hasPrimaryFocus());

  other.requestFocus();
  {
    QObject gone;
    tvReclaimFocusUnlessTyping(h.frames(), &gone, screen);
  }
  h.endFrame();
  EXPECT_TRUE(other.hasPrimaryFocus());
  EXPECT_TRUE(tvPrimaryFocusUnderSubtree(h.focus(), &other));
  EXPECT_FALSE(tvPrimaryFocusUnderSubtree(h.focus(), &screen));
}

}  // namespace
}  // namespace ombrix::kit
