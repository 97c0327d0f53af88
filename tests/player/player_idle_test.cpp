// The player's own screens left alone over a paused film on the running application
// (offscreen, real libmpv): with the controls shown (a paused film keeps them), with them hidden
// and with the track picker open, no animation runs for ever and the window stops drawing.
#include "player/mpv_engine.h"
#include "player/player_screen.h"
#include "running_app_fixture.h"
#include "support/idle_frames.h"
#include "ui/engine/navigator.h"
#include "ui/kit/motion_policy.h"

#include <QQuickView>

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

// Plays a demo movie, pauses it and then checks three screen states in turn for endless animations
// and continued drawing. The fixture switches reduced motion off around the test, so the checks
// run with full motion, and puts the earlier setting back afterwards. The states build on each
// other: each check starts from the screen the previous one left, and the player is closed only
// after the last.
class PlayerIdleTest : public RunningAppTest {
protected:
  void SetUp() override {
    RunningAppTest::SetUp();
    // Read before the override below, because the setting lives in a process-wide instance and
    // would otherwise carry over into later tests.
    reduced = kit::UiEnvironment::instance().reduceMotion();
    kit::UiEnvironment::instance().setReduceMotion(false);
  }
  void TearDown() override {
    kit::UiEnvironment::instance().setReduceMotion(reduced);
    RunningAppTest::TearDown();
  }
  bool reduced = false;
};

TEST_F(PlayerIdleTest, APausedFilmRestsWithControlsShownHiddenAndThePickerOpen) {
  App app;
  ASSERT_TRUE(start(app));
  ui::UiEngine& engine = app.engine;
  PlayerScreen::Options options;
  options.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true, 0}, parent); };
  auto film = LiveEngineRouter::open(&*app.services, demoItem("movie", "/movie/demo/demo/7.mp4", "m7"),
                                     PlayerScreen::opener(&engine.navigator(), options));
  ASSERT_TRUE(waitUntil([&] { return shownPlayer(engine) != nullptr; }));
  PlayerScreen* screen = shownPlayer(engine);
  ASSERT_TRUE(waitUntil([&] { return screen->playingNow() && screen->vodPosition() > Micros(1'000'000); }));
  screen->togglePlayPause();
  // Both the engine and the screen must report the pause, or the first check could start while
  // frames are still due.
  ASSERT_TRUE(waitUntil([&] { return !screen->engine()->state().playing && !screen->playingNow(); }));

  // Uses EXPECT, so a failure in one state is reported under its trace name and the remaining
  // states are still checked.
  auto rests = [&](const char* what) {
    SCOPED_TRACE(what);
    const QStringList endless = ombrix::testing::endlessAnimations(engine.view()->rootObject());
    EXPECT_TRUE(endless.isEmpty()) << endless.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(ombrix::testing::waitUntilQuiet(engine.view(), 1000, 20'000)) << "still drawing frames";
  };
  ASSERT_TRUE(screen->controlsVisible());
  rests("controls shown");
  screen->hideControls();
  rests("controls hidden");
  screen->showTrackPicker();
  // Without this wait the check could pass on a scene that has no dialog yet.
  ASSERT_TRUE(waitUntil([&] { return screen->pickerDialog() != nullptr; }));
  rests("track picker open");

  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return film.isReady(); }));
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
}

}  // namespace
