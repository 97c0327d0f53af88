// A movie on the standard player with real libmpv, driven by keys the way a remote does: a
// film that plays to its end with its controls hidden brings them back and one OK plays it
// again from the beginning; seek presses that come faster than the engine reports positions
// each move exactly one step.
#include <QElapsedTimer>
#include <QFile>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <condition_variable>
#include <mutex>

#include "platform/log.h"
#include "player/engine_executor.h"
#include "player/mpv_engine.h"
#include "player/player_screen.h"
#include "player_test_support.h"
#include "ui/engine/key_event.h"
#include "ui/kit/tv_remote_keys.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

// Holds the engine thread until released: nothing the engine does reaches the screen
// meanwhile, as when its reports come late.
class EngineThreadHold {
public:
  EngineThreadHold() {
    EngineExecutor::post([state = _state] {
      std::unique_lock lock(state->mutex);
      state->cv.wait(lock, [&] { return state->released; });
    });
  }
  ~EngineThreadHold() { release(); }
  void release() {
    {
      std::lock_guard lock(_state->mutex);
      _state->released = true;
    }
    _state->cv.notify_all();
  }

private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    bool released = false;
  };
  std::shared_ptr<State> _state = std::make_shared<State>();
};

// The log lines of the player, taken from every thread.
struct PlayerLog {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  PlayerLog() {
    platform::setLogSink([](platform::LogLevel, const QString& line) {
      std::lock_guard lock(mutex());
      lines() << line;
    });
  }
  ~PlayerLog() { platform::setLogSink(nullptr); }
  QStringList matching(const QString& text) {
    std::lock_guard lock(mutex());
    return lines().filter(text);
  }
};

// Runs the event loop for a while: the pace of a person's presses.
void keepRunning(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

class VodTransportTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    media = new MediaServer();
    // A film long enough for a minute of seeking in either direction.
    const QString dir = makeTestMedia(QStringLiteral("test_media_90"), 90);
    QFile f(dir + QStringLiteral("/test_media.mp4"));
    test::CannedReply r;
    if (f.open(QIODevice::ReadOnly)) r.body = f.readAll().toStdString();
    r.contentType = "video/mp4";
    r.ranges = true;
    media->server.on("/media/long.mp4", r);
    longFilmSize = r.body.size();
  }
  static void TearDownTestSuite() {
    delete media;
    media = nullptr;
  }
  void SetUp() override {
    resetGate();
    platform::Preferences::setInstanceForTests(prefs);
    kit::tvResetActivationMemoryForTests();
    ASSERT_FALSE(readMedia("test_media.mp4").empty()) << "ffmpeg could not make the test media";
    ASSERT_GT(longFilmSize, 0u);
  }
  void TearDown() override {
    screen.reset();
    waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; });
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // `sound`: to the test run's sound server, as people hear it.
  void open(const char* path, const QString& id, bool sound = false) {
    PlayerItem item;
    item.url = media->url(path);
    item.title = QStringLiteral("Film");
    item.type = QStringLiteral("movie");
    item.contentId = id;
    PlayerScreen::Options options;
    options.engineFactory = [sound](QObject* parent) { return new MpvEngine(MpvEngine::Options{!sound}, parent); };
    screen = std::make_unique<PlayerScreen>(item, options);
    screen->start();
  }
  void press(ui::LogicalKey k) {
    screen->handleKey(ui::makeKeyEvent(ui::KeyKind::Down, k));
    screen->handleKey(ui::makeKeyEvent(ui::KeyKind::Up, k));
  }
  QString prop(const char* name) {
    auto* mpv = qobject_cast<MpvEngine*>(screen->engine());
    if (!mpv) return {};
    auto text = mpv->propertyText(QString::fromLatin1(name));
    return QCoro::waitFor(std::move(text));
  }
  double engineSeconds() { return prop("time-pos").toDouble(); }
  // The engine has no seek under way and stands within 0.1 s of `seconds`.
  bool standsAt(double seconds) {
    return prop("seeking") == u"no" && std::abs(engineSeconds() - seconds) < 0.1 &&
           std::abs(double(screen->engine()->state().position.count()) / 1e6 - seconds) < 0.1;
  }

  double seconds(Micros m) { return double(m.count()) / 1e6; }
  // The sound plays on: libmpv's audio clock moves half a second.
  bool soundPlaysOn() {
    const double from = prop("audio-pts").toDouble();
    return waitUntil([&] { return prop("audio-pts").toDouble() > from + 0.5; }, 10000);
  }
  // Plays the long film from `from` seconds, paused there when asked.
  void playFrom(double from, bool paused) {
    const EngineState& s = screen->engine()->state();
    screen->engine()->seek(Micros(qint64(from * 1e6)));
    screen->engine()->play();
    ASSERT_TRUE(waitUntil([&] {
      return !s.completed && s.playing && !s.buffering && std::abs(seconds(s.position) - from) < 2 &&
             std::abs(seconds(screen->vodPosition()) - from) < 2;
    }, 10000)) << "at " << seconds(s.position) << " s";
    if (!paused) return;
    press(Qt::Key_Space);
    ASSERT_TRUE(waitUntil([&] { return !s.playing && !screen->playingNow(); }, 5000));
  }
  // A +30 press past the end while the engine's thread is busy (as on a loaded machine): the
  // film plays on meanwhile, so the seek lands beyond the end and libmpv pauses at the last
  // picture.
  void pressPastTheEndLate() {
    EngineThreadHold hold;
    keepRunning(100);
    screen->activateControl(4);
    keepRunning(500);
  }

  static MediaServer* media;
  static size_t longFilmSize;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::unique_ptr<PlayerScreen> screen;
};

MediaServer* VodTransportTest::media = nullptr;
size_t VodTransportTest::longFilmSize = 0;

}  // namespace

TEST_F(VodTransportTest, AFilmThatEndedWithItsControlsHiddenShowsThemAndOneOkPlaysItFromTheStart) {
  open("/media/test_media.mp4", QStringLiteral("short"));
  ASSERT_TRUE(waitUntil([&] { return screen->started() && screen->controlsVisible(); }));
  // The controls go while it plays (Back, as the hide timer would after 5 s).
  press(Qt::Key_Escape);
  ASSERT_FALSE(screen->controlsVisible());
  ASSERT_FALSE(screen->exiting());
  ASSERT_FALSE(screen->engine()->state().completed);
  // The end: the last picture stays and the controls come up by themselves.
  ASSERT_TRUE(waitUntil([&] { return screen->engine()->state().completed; }));
  EXPECT_TRUE(waitUntil([&] { return screen->controlsVisible(); }, 3000));
  EXPECT_EQ(screen->vodPosition(), screen->vodDuration());  // the time reads as ended
  EXPECT_EQ(screen->focusedControl(), -1);
  EXPECT_EQ(screen->openedUrls().size(), 1);
  // One OK plays it again from 00:00.
  press(Qt::Key_Return);
  EXPECT_EQ(screen->vodPosition(), Micros(0));
  EXPECT_TRUE(waitUntil([&] { return screen->openedUrls().size() == 2; }, 10000));
  ASSERT_TRUE(waitUntil([&] { return screen->started() && screen->engine()->state().position > Micros(0); }));
  EXPECT_LT(screen->engine()->state().position, Micros(1'500'000));
  EXPECT_FALSE(screen->engine()->state().completed);
}

TEST_F(VodTransportTest, SeekPressesFasterThanTheEngineReportsEachMoveOneStep) {
  open("/media/long.mp4", QStringLiteral("long"));
  ASSERT_TRUE(waitUntil([&] { return screen->started() && screen->vodDuration() > Micros(80'000'000); }));
  // Paused, the film stands still, so where the presses lead is known to the frame.
  press(Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return !screen->engine()->state().playing; }));

  const auto R = Qt::Key_Right, L = Qt::Key_Left;
  struct Burst {
    const char* name;
    double from;  // seconds
    QList<ui::LogicalKey> keys;
    double to;
  } bursts[] = {
      // A press that would pass the start stops there.
      {"to the start", 2, {R, R, L, L, L}, 0},
      // Right×6 Left×4 Right×4 Left×6: back where it started.
      {"net zero", 25, {R, R, R, R, R, R, L, L, L, L, R, R, R, R, L, L, L, L, L, L}, 25},
      {"one step on", 25, {R, R, L}, 35},
  };
  for (const Burst& b : bursts) {
    SCOPED_TRACE(b.name);
    screen->engine()->seek(Micros(qint64(b.from * 1e6)));
    ASSERT_TRUE(waitUntil([&] { return standsAt(b.from); }, 10000)) << engineSeconds();
    ASSERT_TRUE(waitUntil([&] { return std::abs(double(screen->vodPosition().count()) / 1e6 - b.from) < 0.05; }, 3000));
    {
      // The presses come 150 ms apart while the engine reports nothing: the screen's own
      // position updates in between still carry the place from before the first press.
      EngineThreadHold hold;
      for (ui::LogicalKey k : b.keys) {
        press(k);
        keepRunning(150);
      }
    }
    EXPECT_TRUE(waitUntil([&] { return standsAt(b.to); }, 10000))
        << "expected " << b.to << " s, the engine stands at " << engineSeconds() << " s";
    EXPECT_TRUE(waitUntil([&] { return std::abs(double(screen->vodPosition().count()) / 1e6 - b.to) < 0.1; }, 3000));
  }
}

TEST_F(VodTransportTest, PressesPastTheEndEndTheFilmAndLeftThenSeeksBackAndPlaysWithItsSound) {
  // +30 pressed up to and past the end ends the film as its own end does; Left then seeks back
  // and plays on with its sound, every press after it works as anywhere else, and the sound
  // output (reloaded only for a live channel whose restart stands) is left alone. The press
  // past the end comes while the engine is busy, as on a loaded machine: its seek lands beyond
  // the end, where libmpv pauses at the last picture.
  PlayerLog log;
  open("/media/long.mp4", QStringLiteral("long"), true);
  ASSERT_TRUE(waitUntil([&] { return screen->started() && screen->vodDuration() > Micros(80'000'000); }));
  const EngineState& s = screen->engine()->state();
  const double end = seconds(screen->vodDuration());
  screen->engine()->seek(Micros(45'000'000));
  ASSERT_TRUE(waitUntil([&] { return s.position >= Micros(45'000'000) && s.playing && !s.buffering; }, 10000));
  ASSERT_TRUE(waitUntil([&] { return std::abs(seconds(screen->vodPosition()) - 45) < 1; }, 3000));
  for (int i = 0; i < 4; ++i) {
    if (i == 1) pressPastTheEndLate();
    else screen->activateControl(4);
    keepRunning(300);
  }
  ASSERT_TRUE(waitUntil([&] { return s.completed; }, 10000)) << "at " << seconds(s.position) << " s";
  EXPECT_EQ(screen->vodPosition(), screen->vodDuration());
  keepRunning(1000);
  // Left: the time goes ten seconds back at once and the film plays there with its sound.
  press(Qt::Key_Left);
  EXPECT_NEAR(seconds(screen->vodPosition()), end - 10, 0.1);
  EXPECT_TRUE(waitUntil([&] {
    return !s.completed && s.playing && screen->playingNow() && !s.buffering && s.position > Micros(qint64((end - 9) * 1e6));
  }, 10000)) << "at " << seconds(s.position) << " s, playing " << s.playing;
  EXPECT_LT(s.position, Micros(qint64((end - 5) * 1e6)));
  EXPECT_TRUE(soundPlaysOn()) << "no sound plays";
  EXPECT_EQ(prop("current-ao"), QStringLiteral("pulse"));
  // Two more: twenty seconds further back, still playing.
  press(Qt::Key_Left);
  keepRunning(150);
  press(Qt::Key_Left);
  EXPECT_TRUE(waitUntil([&] { return standsAt(end - 30) || (s.position < Micros(qint64((end - 25) * 1e6)) && s.playing); },
                        10000));
  const Micros back = s.position;
  EXPECT_TRUE(waitUntil([&] { return s.position > back + Micros(1'000'000) && s.playing && !s.buffering; }, 10000));
  EXPECT_TRUE(screen->playingNow());
  // A click hides the controls, the first OK brings them back, the second pauses, a third
  // plays on: as anywhere in the film.
  screen->toggleControls();
  ASSERT_FALSE(screen->controlsVisible());
  press(Qt::Key_Return);
  EXPECT_TRUE(screen->controlsVisible());
  EXPECT_TRUE(s.playing);
  press(Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return !s.playing && !screen->playingNow(); }, 5000));
  keepRunning(500);
  press(Qt::Key_Return);
  EXPECT_TRUE(waitUntil([&] { return s.playing && screen->playingNow() && !s.buffering; }, 5000));
  EXPECT_TRUE(soundPlaysOn()) << "no sound plays";
  // Played to its end once more, it ends there.
  EXPECT_TRUE(waitUntil([&] { return s.completed; }, 40000));
  EXPECT_EQ(log.matching(QStringLiteral("sound output reloaded")), QStringList());
}

TEST_F(VodTransportTest, TheEndReachedByASeekAnswersEachKeyAsAnEndedFilmDoes) {
  // However a seek reached the end (+30 past it while playing, Right to it while paused), the
  // film shows as ended; a seek back from there plays from its place with the sound, and OK
  // or Space play it again from the start.
  PlayerLog log;
  open("/media/long.mp4", QStringLiteral("long"), true);
  ASSERT_TRUE(waitUntil([&] { return screen->started() && screen->vodDuration() > Micros(80'000'000); }));
  const double end = seconds(screen->vodDuration());
  enum class Key { left, back30, slider, ok, space };
  struct Case {
    const char* name;
    bool pausedBefore;  // paused by the person, the end reached by Right
    Key key;
    double to;  // where the time shows and the film plays on; 0: again from the start
  } cases[] = {
      {"+30 past it, Left", false, Key::left, end - 10},
      {"+30 past it, -30", false, Key::back30, end - 30},
      {"+30 past it, the slider's middle", false, Key::slider, end / 2},
      {"+30 past it, OK", false, Key::ok, 0},
      {"Right to it while paused, Left", true, Key::left, end - 10},
      {"Right to it while paused, Space", true, Key::space, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(playFrom(end - 15, c.pausedBefore));
    if (c.pausedBefore) {
      press(Qt::Key_Right);
      keepRunning(150);
      press(Qt::Key_Right);
    } else {
      pressPastTheEndLate();
    }
    const EngineState& s = screen->engine()->state();
    ASSERT_TRUE(waitUntil([&] { return s.completed && !screen->playingNow(); }, 10000))
        << "at " << seconds(s.position) << " s, playing " << s.playing << ", shown " << seconds(screen->vodPosition());
    EXPECT_EQ(screen->vodPosition(), screen->vodDuration());
    EXPECT_TRUE(screen->controlsVisible());
    const qsizetype opened = screen->openedUrls().size();
    switch (c.key) {
      case Key::left: press(Qt::Key_Left); break;
      case Key::back30: screen->activateControl(0); break;
      case Key::slider: screen->seekToFraction(0.5); break;
      case Key::ok: press(Qt::Key_Return); break;
      case Key::space: press(Qt::Key_Space); break;
    }
    EXPECT_NEAR(seconds(screen->vodPosition()), c.to, 0.1);
    if (c.to == 0) {
      EXPECT_TRUE(waitUntil([&] { return screen->openedUrls().size() == opened + 1; }, 10000));
    }
    const EngineState& after = screen->engine()->state();
    EXPECT_TRUE(waitUntil([&] {
      return !after.completed && after.playing && screen->playingNow() && !after.buffering &&
             after.position > Micros(qint64((c.to + 0.5) * 1e6)) && after.position < Micros(qint64((c.to + 5) * 1e6));
    }, 10000)) << "at " << seconds(after.position) << " s, playing " << after.playing;
    EXPECT_TRUE(soundPlaysOn()) << "no sound plays";
  }
  EXPECT_EQ(log.matching(QStringLiteral("sound output reloaded")), QStringList());
}
