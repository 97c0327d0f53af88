#include <gtest/gtest.h>

#include <qcoro/qcorotask.h>

#include "player/player_screen.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "services/storage/storage_service.h"
#include "player_test_support.h"
#include "support/render_sweep.h"
#include "ui/engine/key_event.h"
#include "ui/kit/tv_remote_keys.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

class PlayerScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    resetGate();
    prefs = std::make_shared<platform::MemoryPreferences>();
    platform::Preferences::setInstanceForTests(prefs);
    kit::tvResetActivationMemoryForTests();
    lock = std::make_shared<HeldLock>();
    lock->held = false;
    useLock(lock);
  }
  void TearDown() override {
    close();
    platform::Preferences::setInstanceForTests(nullptr);
  }
  // The screen and its engine go; the gate starts fresh.
  void close() {
    if (engine) engine->release();
    screen.reset();
    lock->held = false;
    advanceBy(clock, 12000, 500);
    resetGate();
  }

  void open(const QString& type, const QString& url, const QString& title = QStringLiteral("Channel"),
            std::function<void(FakeEngine&)> script = {}, std::optional<QString> group = std::nullopt) {
    PlayerItem item;
    item.url = url;
    item.title = title;
    item.type = type;
    item.contentId = QStringLiteral("id1");
    item.group = group;
    PlayerScreen::Options options;
    options.localizations = texts;
    options.engineFactory = [this, script](QObject* parent) {
      auto* e = new FakeEngine(parent);
      engine = e;
      ++enginesMade;
      if (script) script(*e);
      return e;
    };
    screen = std::make_unique<PlayerScreen>(item, options);
    screen->start();
    pump();
  }

  ui::KeyEvent key(ui::LogicalKey k, ui::KeyKind kind = ui::KeyKind::Down) { return ui::makeKeyEvent(kind, k); }
  void press(ui::LogicalKey k) {
    screen->handleKey(key(k, ui::KeyKind::Down));
    screen->handleKey(key(k, ui::KeyKind::Up));
    pump();
  }
  // Plays with a picture: the first frame has landed.
  void playWithPicture(Micros pos = Micros(1'000'000), Micros dur = Micros(0)) {
    engine->st.width = 320;
    engine->setPosition(pos, dur);
    engine->setPlaying(true, false);
    pump();
  }

  platform::FakeClock clock;
  std::function<AppLocalizations()> texts;  // the screen's language (English when empty)
  std::shared_ptr<platform::MemoryPreferences> prefs;
  std::shared_ptr<HeldLock> lock;
  std::unique_ptr<PlayerScreen> screen;
  QPointer<FakeEngine> engine;
  int enginesMade = 0;
};

}  // namespace

TEST_F(PlayerScreenTest, SetupWritesThePropertyListThenOpensWithHeaders) {
  open(QStringLiteral("live"), QStringLiteral("http://example.test:8080/live/u/p/1.ts?x=1"), QStringLiteral("News 4k"),
       [](FakeEngine& e) { e.rejectedProps = {QStringLiteral("hls-forward-for")}; });
  ASSERT_TRUE(engine);
  QStringList props;
  for (const auto& c : engine->calls)
    if (c.startsWith(u"prop:")) props << c.mid(5).section('=', 0, 0);
  // The whole list, in order, although one name was rejected; the live-only pair included.
  EXPECT_EQ(props.size(), 24);
  EXPECT_EQ(props.first(), QStringLiteral("cache"));
  EXPECT_EQ(props.last(), QStringLiteral("audio-buffer"));
  EXPECT_TRUE(engine->calls.contains(QStringLiteral("prop:cache-secs=12")));  // "4k" counts after upper-casing
  EXPECT_TRUE(engine->calls.contains(QStringLiteral("prop:video-latency-hacks=yes")));
  int lastProp = -1, firstOpen = -1;
  for (int i = 0; i < engine->calls.size(); ++i) {
    if (engine->calls[i].startsWith(u"prop:")) lastProp = i;
    if (engine->calls[i].startsWith(u"open:") && firstOpen < 0) firstOpen = i;
  }
  EXPECT_GE(lastProp, 0);
  EXPECT_LT(lastProp, firstOpen);
  // A query after ".ts" keeps the URL as it is.
  EXPECT_EQ(engine->opens(), QStringList{QStringLiteral("http://example.test:8080/live/u/p/1.ts?x=1")});
  ASSERT_EQ(engine->lastHeaders.size(), 3);
  EXPECT_EQ(engine->lastHeaders[1].second, QStringLiteral("http://example.test/"));
  EXPECT_EQ(engine->lastHeaders[2], qMakePair(QStringLiteral("Connection"), QStringLiteral("keep-alive")));
}

TEST_F(PlayerScreenTest, UrlFormsAndDerivedValues) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/a.ts"), QStringLiteral("Film"));
  EXPECT_EQ(screen->optimizedUrl(), QStringLiteral("http://h/movie/a.ts"));  // only live is rewritten
  EXPECT_FALSE(screen->is4K());
  EXPECT_EQ(PlayerScreen::refererOf(QStringLiteral("https://a.b:8443/p/q?r=1")), QStringLiteral("https://a.b/"));
  PlayerItem item;
  item.url = QStringLiteral("http://h/4K/x.mp4");
  item.type = QStringLiteral("movie");
  PlayerScreen bare(item);
  EXPECT_FALSE(bare.is4K());  // "4K" only in the URL does not count
  EXPECT_EQ(bare.storageId(), item.url);
  EXPECT_EQ(bare.idForLog(), QStringLiteral("url"));
  bare.close();
}

TEST_F(PlayerScreenTest, LiveFailuresBackOffAndAlternateUrlForms) {
  open(QStringLiteral("live"), QStringLiteral("http://h/live/1.ts"), QStringLiteral("C"),
       [](FakeEngine& e) { e.openError = QStringLiteral("loading failed"); });
  ASSERT_EQ(engine->opens().size(), 1);
  const int delays[] = {500, 1000, 2000, 4000, 4000};
  int expected = 1;
  for (int d : delays) {
    advanceBy(clock, d - 1, 50);
    EXPECT_EQ(engine->opens().size(), expected) << "reopened before " << d << " ms";
    advanceBy(clock, 1, 1);
    ++expected;
    EXPECT_EQ(engine->opens().size(), expected) << "not reopened after " << d << " ms";
    EXPECT_TRUE(screen->reconnecting());
    EXPECT_FALSE(screen->hasError());  // never an error overlay for live
  }
  const QString hls = QStringLiteral("http://h/live/1.m3u8"), ts = QStringLiteral("http://h/live/1.ts");
  EXPECT_EQ(engine->opens(), (QStringList{hls, hls, ts, hls, ts, hls}));
  // A channel that stays dead keeps trying every 4 s; the addresses kept for diagnostics stop
  // growing.
  advanceBy(clock, 20 * 4000, 500);
  EXPECT_EQ(engine->opens().size(), 26);
  EXPECT_EQ(screen->openedUrls().size(), 16);
  EXPECT_EQ(screen->openedUrls().last(), engine->opens().last());
}

TEST_F(PlayerScreenTest, MovieGivesUpAtTheThirdFailureWithTheMappedText) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"), QStringLiteral("M"),
       [](FakeEngine& e) { e.openError = QStringLiteral("HTTP error 403 Forbidden"); });
  advanceBy(clock, 10000, 100);
  EXPECT_EQ(engine->opens().size(), 3);
  EXPECT_EQ(screen->errorText(), QStringLiteral("Access denied by provider"));
  EXPECT_FALSE(screen->loading());
  // The arrows only switch Retry and Back; OK on Retry opens again from step 0.
  press(Qt::Key_Right);
  EXPECT_EQ(screen->overlayFocus(), 1);
  press(Qt::Key_Left);
  engine->openError.reset();
  clock.advance(200);
  press(Qt::Key_Space);
  EXPECT_EQ(engine->opens().size(), 4);
  EXPECT_FALSE(screen->hasError());
  EXPECT_EQ(PlayerScreen::friendlyError(QStringLiteral("open-failed: timeout 403")),
            QStringLiteral("Network error — check connection"));
  EXPECT_EQ(PlayerScreen::friendlyError(QStringLiteral("open-failed: unknown codec")),
            QStringLiteral("Stream format not supported"));
}

TEST_F(PlayerScreenTest, WatchdogRecoversStreamsThatNeverStartOrStall) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  // Neither playing nor buffering: recovered at the first tick more than 15 s after the open.
  advanceBy(clock, 15000, 250);
  EXPECT_EQ(screen->recoveries(), 0);
  advanceBy(clock, 1000, 250);
  EXPECT_EQ(screen->lastReason(), QStringLiteral("no-first-frame"));
  advanceBy(clock, 600, 100);
  ASSERT_EQ(engine->opens().size(), 2);
  // Started, then buffering: 12 s is the limit.
  playWithPicture(Micros(2'000'000), Micros(60'000'000));
  EXPECT_TRUE(screen->started());
  EXPECT_EQ(screen->step(), 0);  // recovered
  engine->setPlaying(true, true);
  pump();
  advanceBy(clock, 12000, 250);
  EXPECT_EQ(screen->recoveries(), 1);
  advanceBy(clock, 1000, 250);
  EXPECT_EQ(screen->lastReason(), QStringLiteral("buffer-stall"));
}

TEST_F(PlayerScreenTest, LiveStallNeedsAPositionThatMovedOnce) {
  open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"));
  playWithPicture(Micros(5'000'000));
  // Never moved after the start: left alone.
  advanceBy(clock, 12000, 250);
  EXPECT_EQ(screen->recoveries(), 0);
  engine->setPosition(Micros(6'000'000));
  pump();
  advanceBy(clock, 10000, 250);
  EXPECT_EQ(screen->recoveries(), 0);
  advanceBy(clock, 1000, 250);
  EXPECT_EQ(screen->lastReason(), QStringLiteral("live-stall"));
  // The end of a live stream reopens it.
  advanceBy(clock, 600, 100);
  playWithPicture(Micros(7'000'000));
  emit engine->completedChanged(true);
  pump();
  EXPECT_EQ(screen->lastReason(), QStringLiteral("live-eof"));
}

TEST_F(PlayerScreenTest, StuckEngineShowsTheCardAndHealsWhenTheLockFrees) {
  lock->held = true;
  open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"));
  advanceBy(clock, 32000, 250);
  EXPECT_TRUE(screen->wedged());
  EXPECT_EQ(enginesMade, 0);  // no engine without a slot
  EXPECT_TRUE(PlayerEngineGate::wedged());
  EXPECT_FALSE(screen->wedgeDetail().contains(QStringLiteral("://")));
  // Keys only move between the card's buttons; nothing else of the player runs under it.
  ASSERT_NE(screen->statusCard(), nullptr);
  const int before = screen->cardFocus();
  press(Qt::Key_Right);
  EXPECT_NE(screen->cardFocus(), before);
  press(Qt::Key_Down);
  EXPECT_EQ(screen->cardFocus(), before);
  press(Qt::Key_M);  // no player key acts under the card
  EXPECT_FALSE(screen->muted());
  EXPECT_TRUE(screen->wedged());
  EXPECT_FALSE(screen->exiting());
  EXPECT_EQ(enginesMade, 0);
  lock->held = false;
  advanceBy(clock, 4000, 250);
  EXPECT_FALSE(screen->wedged());
  EXPECT_EQ(enginesMade, 1);
  ASSERT_TRUE(engine);
  EXPECT_EQ(engine->opens().size(), 1);
}

TEST_F(PlayerScreenTest, SetupDeadlineStandsDownOnceAnOpenWasIssued) {
  open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"), QStringLiteral("C"),
       [](FakeEngine& e) { e.hangOpen = true; });
  EXPECT_EQ(engine->opens().size(), 1);
  lock->held = true;
  advanceBy(clock, 31000, 500);
  EXPECT_FALSE(screen->wedged());  // the deadline only covers the time before the first open
  lock->held = false;
  engine->release();
  pump();
}

TEST_F(PlayerScreenTest, BackRuleAndDedupe) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  playWithPicture(Micros(2'000'000), Micros(60'000'000));
  ASSERT_FALSE(screen->loading());
  ASSERT_TRUE(screen->controlsVisible());
  // A lone key-up of Back is swallowed.
  EXPECT_EQ(screen->handleKey(key(Qt::Key_Escape, ui::KeyKind::Up)), ui::KeyResult::Handled);
  EXPECT_TRUE(screen->controlsVisible());
  press(Qt::Key_Escape);
  EXPECT_FALSE(screen->controlsVisible());
  clock.advance(100);
  press(Qt::Key_Escape);  // 100 ms later: the same back
  EXPECT_FALSE(screen->exiting());
  clock.advance(200);
  press(Qt::Key_Escape);
  EXPECT_TRUE(screen->exiting());
}

// Keys from the window carry their own times: two presses half a second apart are two presses
// even when the loop, held up, takes them within a moment; one press delivered twice is one.
TEST_F(PlayerScreenTest, BackPressesToldApartByTheirOwnTimes) {
  struct Case {
    qint64 secondAtMs;
    bool exits;
  } cases[] = {{5500, true}, {5050, false}, {5000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.secondAtMs);
    open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"));
    playWithPicture();
    ASSERT_TRUE(screen->controlsVisible());
    ui::KeyEvent first = key(Qt::Key_Escape);
    first.timestampMs = 5000;
    ui::KeyEvent second = key(Qt::Key_Escape);
    second.timestampMs = c.secondAtMs;
    screen->handleKey(first);
    EXPECT_FALSE(screen->controlsVisible());
    clock.advance(40);  // the loop took both within 40 ms
    screen->handleKey(second);
    EXPECT_EQ(screen->exiting(), c.exits);
    engine->release();
    screen.reset();
    advanceBy(clock, 12000, 500);
  }
}

TEST_F(PlayerScreenTest, BackWhileOpeningLeavesAtOnce) {
  open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"));
  ASSERT_TRUE(screen->loading());
  press(Qt::Key_Back);
  EXPECT_TRUE(screen->exiting());
}

TEST_F(PlayerScreenTest, DesktopAndRemoteKeys) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  playWithPicture(Micros(10'000'000), Micros(600'000'000));
  struct Case {
    ui::LogicalKey key;
    Micros position;
  } seeks[] = {{Qt::Key_Right, Micros(20'000'000)}, {Qt::Key_L, Micros(30'000'000)}, {Qt::Key_J, Micros(20'000'000)}};
  for (const auto& c : seeks) {
    clock.advance(200);
    press(c.key);
    EXPECT_EQ(screen->vodPosition(), c.position);
  }
  // A held key acts once.
  screen->handleKey(key(Qt::Key_Right, ui::KeyKind::Down));
  screen->handleKey(key(Qt::Key_Right, ui::KeyKind::Repeat));
  screen->handleKey(key(Qt::Key_Right, ui::KeyKind::Repeat));
  EXPECT_EQ(screen->vodPosition(), Micros(30'000'000));
  // Volume on the volume keys; unmute gives back the level that was set.
  press(Qt::Key_VolumeDown);
  press(Qt::Key_VolumeDown);
  EXPECT_EQ(screen->volume(), 90);
  press(Qt::Key_M);
  EXPECT_TRUE(screen->muted());
  EXPECT_EQ(engine->st.volume, 0);
  press(Qt::Key_M);
  EXPECT_EQ(engine->st.volume, 90);
  // Space toggles play/pause for VOD.
  press(Qt::Key_Space);
  EXPECT_FALSE(engine->st.playing);
  clock.advance(200);
  press(Qt::Key_K);
  EXPECT_TRUE(engine->st.playing);
  // Fit cycles contain, cover, fill.
  screen->activateControl(101);
  screen->activateControl(101);
  EXPECT_EQ(screen->fit(), QStringLiteral("fill"));
  screen->activateControl(101);
  EXPECT_EQ(screen->fit(), QStringLiteral("contain"));
  // Seeking is clamped to the stream.
  screen->seekBy(-3600);
  EXPECT_EQ(screen->vodPosition(), Micros(0));
  screen->seekBy(36000);
  EXPECT_EQ(screen->vodPosition(), Micros(600'000'000));
}

TEST_F(PlayerScreenTest, VodKeepsTheDesktopMapAndTabOrMenuReachTheTrackButton) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  engine->st.tracks = {{"audio", "1", "eng", "English", "aac", true}, {"audio", "2", "deu", "", "aac", false},
                       {"sub", "1", "eng", "", "subrip", false}};
  playWithPicture(Micros(10'000'000), Micros(600'000'000));
  // Up and Down are the volume, whatever is focused; Left and Right seek.
  press(Qt::Key_Down);
  EXPECT_EQ(screen->volume(), 95);
  EXPECT_EQ(screen->focusedControl(), -1);
  press(Qt::Key_Up);
  EXPECT_EQ(screen->volume(), 100);
  // Tab walks the bottom bar, then the top bar; the track button is the sixth stop.
  for (int i = 0; i < 6; ++i) press(Qt::Key_Tab);
  EXPECT_EQ(screen->focusedControl(), 5);
  clock.advance(200);
  press(Qt::Key_Right);
  EXPECT_EQ(screen->vodPosition(), Micros(20'000'000));
  EXPECT_EQ(screen->focusedControl(), 5);
  press(Qt::Key_Return);
  ASSERT_TRUE(screen->pickerOpen());
  const QVariantList rows = screen->pickerRows();
  ASSERT_EQ(rows.size(), 4);  // two audio rows, "Off" and the subtitle
  EXPECT_EQ(rows[1].toMap().value("label").toString(), QStringLiteral("German"));
  EXPECT_EQ(rows[2].toMap().value("label").toString(), QStringLiteral("Off"));
  press(Qt::Key_Down);
  clock.advance(200);
  press(Qt::Key_Return);
  EXPECT_FALSE(screen->pickerOpen());
  EXPECT_TRUE(engine->calls.contains(QStringLiteral("select:audio=2")));
  // Shift+Tab goes back round; the remote's menu key opens the picker at once.
  press(Qt::Key_Tab);
  EXPECT_EQ(screen->focusedControl(), 100);
  press(Qt::Key_Backtab);
  press(Qt::Key_Backtab);
  EXPECT_EQ(screen->focusedControl(), 4);
  press(ui::keys::ContextMenu);
  EXPECT_TRUE(screen->pickerOpen());
}

TEST_F(PlayerScreenTest, SpaceNearTheEndPausesAndOnlyAnEndedStreamStartsAgain) {
  const Micros dur(5400'000'000LL);  // 90 minutes
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  playWithPicture(dur - Micros(10'000'000), dur);
  // Within the last 15 s for 3 s: the title counts as finished.
  advanceBy(clock, 3500, 250);
  engine->setPosition(dur - Micros(6'000'000), dur);
  pump();
  EXPECT_FALSE(StorageService::instance().getVodPosition(QStringLiteral("id1")).has_value());
  clock.advance(200);
  press(Qt::Key_Space);
  EXPECT_FALSE(engine->st.playing);
  EXPECT_EQ(engine->opens().size(), 1);
  // The engine reports the end: now play starts the film again from its beginning.
  engine->st.completed = true;
  emit engine->completedChanged(true);
  pump();
  clock.advance(200);
  press(Qt::Key_Space);
  EXPECT_EQ(engine->opens().size(), 2);
  EXPECT_FALSE(engine->lastStart.has_value());
}

TEST_F(PlayerScreenTest, AStoredPositionThatCountsAsFinishedDropsTheContinueWatchingRow) {
  ChannelFields f;
  f.id = QStringLiteral("id1");
  f.name = QStringLiteral("Film");
  f.type = QStringLiteral("movie");
  f.streamUrl = QStringLiteral("http://h/movie/1.mp4");
  StorageService::instance().addRecentlyWatched(Channel(f));
  auto save = StorageService::instance().setVodPosition(QStringLiteral("id1"), 46000, true);
  auto saveDur = StorageService::instance().setVodDuration(QStringLiteral("id1"), 61000);
  pump();
  ASSERT_EQ(StorageService::instance().getContinueWatching().size(), 1);
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"), QStringLiteral("Film"));
  pump();
  EXPECT_TRUE(StorageService::instance().getContinueWatching().isEmpty());
  EXPECT_FALSE(StorageService::instance().getVodPosition(QStringLiteral("id1")).has_value());
  EXPECT_FALSE(engine->lastStart.has_value());  // and it opens at the beginning
}

TEST_F(PlayerScreenTest, OnlyAProtectedTitleLeavesWhenTheGuardLocksAgain) {
  ParentalService& service = ParentalService::instance();
  ParentalGuard& guard = ParentalGuard::instance();
  guard.init();
  QCoro::waitFor(service.setPin(QStringLiteral("1234")));
  service.setLockedGroups({QStringLiteral("Kids Locked")});
  pump();
  struct Case {
    std::optional<QString> group;
    bool leaves;
  } cases[] = {{QStringLiteral("News"), false}, {QStringLiteral("Kids Locked"), true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.group->toStdString());
    guard.markUnlocked();
    open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"), QStringLiteral("Channel"), {}, c.group);
    playWithPicture();
    EXPECT_EQ(screen->guarded(), c.leaves);
    // The unlock window running out moves the revision but not the relock count.
    advanceBy(clock, ParentalGuard::kUnlockWindowMs + 1000, 60000);
    EXPECT_FALSE(screen->exiting());
    guard.markUnlocked();
    guard.lockNow();
    pump();
    EXPECT_EQ(screen->exiting(), c.leaves);
    screen.reset();
    advanceBy(clock, 1000, 250);
  }
  QCoro::waitFor(service.removePin());
  service.setLockedGroups({});
}

TEST_F(PlayerScreenTest, LiveKeysMoveTheTopBarAndIgnorePlayPause) {
  open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"));
  playWithPicture();
  press(Qt::Key_Space);
  EXPECT_TRUE(engine->st.playing);
  press(Qt::Key_Left);
  EXPECT_EQ(screen->focusedControl(), 100);
  press(Qt::Key_Right);
  press(Qt::Key_Right);
  press(Qt::Key_Right);
  EXPECT_EQ(screen->focusedControl(), 102);  // no quality button: one video track
}

TEST_F(PlayerScreenTest, ControlsHideAfterFiveSecondsOfPlayAndStayWhilePaused) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  playWithPicture(Micros(1'000'000), Micros(60'000'000));
  press(Qt::Key_Tab);
  ASSERT_EQ(screen->focusedControl(), 0);
  advanceBy(clock, 5200, 200);
  EXPECT_FALSE(screen->controlsVisible());
  EXPECT_EQ(screen->focusedControl(), -1);  // shown again, OK plays or pauses
  press(Qt::Key_A);  // any key brings them back
  EXPECT_TRUE(screen->controlsVisible());
  engine->setPlaying(false);
  screen->showControls();
  pump();
  advanceBy(clock, 8000, 500);
  EXPECT_TRUE(screen->controlsVisible());
}

TEST_F(PlayerScreenTest, ALiveChannelPlaysOnFromWhereItStartsWithTheDataItFetchedAhead) {
  // libmpv reports a live stream's duration as the end of the data fetched so far: a seek there
  // would leave the picture no data ahead, waiting at each segment while the sound ran on.
  const struct {
    const char* name;
    const char* url;
  } cases[] = {{"hls", "http://h/live/u/p/1.m3u8"}, {"endless stream", "http://h/live/u/p/1.ts?tvr=ts"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    open(QStringLiteral("live"), QString::fromLatin1(c.url));
    playWithPicture(Micros(400'000), Micros(6'000'000));
    advanceBy(clock, 3000, 50);
    playWithPicture(Micros(3'400'000), Micros(9'000'000));
    advanceBy(clock, 1000, 50);
    EXPECT_EQ(engine->count(QStringLiteral("seek:")), 0) << engine->calls.join(' ').toStdString();
    // The LIVE badge opens it again: the new attempt plays on from its start too.
    screen->goLive();
    pump();
    advanceBy(clock, 500, 50);
    ASSERT_TRUE(engine);
    playWithPicture(Micros(400'000), Micros(6'000'000));
    advanceBy(clock, 3000, 50);
    EXPECT_EQ(engine->count(QStringLiteral("seek:")), 0) << engine->calls.join(' ').toStdString();
    close();
  }
}

TEST_F(PlayerScreenTest, AnEndedFilmKeepsItsControlsAndOnePlayStartsItAgain) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  playWithPicture(Micros(1'000'000), Micros(3'000'000));
  ASSERT_TRUE(screen->controlsVisible());
  // The film ends 2 s later; the hide timer fires after that, on a stopped picture.
  advanceBy(clock, 2000, 250);
  // The engine's position is its last picture's, short of the length; the time reads as ended.
  engine->st.position = Micros(2'960'000);
  engine->st.completed = true;
  engine->setPlaying(false);
  emit engine->completedChanged(true);
  pump();
  advanceBy(clock, 4000, 250);
  EXPECT_TRUE(screen->controlsVisible());
  EXPECT_EQ(screen->vodPosition(), Micros(3'000'000));
  // One OK on the play control (nothing focused acts as play) opens the film again.
  press(Qt::Key_Return);
  EXPECT_EQ(engine->opens().size(), 2);
  EXPECT_FALSE(engine->lastStart.has_value());
}

TEST_F(PlayerScreenTest, TimeTexts) {
  EXPECT_EQ(PlayerScreen::formatTime(Micros(3723'000'000LL), true), QStringLiteral("1:02:03"));
  EXPECT_EQ(PlayerScreen::formatTime(Micros(307'000'000LL), false), QStringLiteral("05:07"));
  EXPECT_TRUE(RecoveryPolicy::shouldRebuildOnTick(false, TickView{}, TickView{}));
  EXPECT_FALSE(RecoveryPolicy::shouldRebuildOnTick(true, TickView{}, TickView{}));
  EXPECT_EQ(engineBackAction(false, true, true, true), EngineBackAction::hideControls);
  EXPECT_EQ(engineBackAction(false, true, false, true), EngineBackAction::exit);
}

TEST_F(PlayerScreenTest, ClosingRegistersTheDisposalAndSavesTheVodPosition) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  playWithPicture(Micros(120'000'000), Micros(3600'000'000LL));
  QPointer<FakeEngine> e = engine;
  screen->close();
  pump();
  EXPECT_EQ(StorageService::instance().getVodPosition(QStringLiteral("id1")).value_or(-1), 120000);
  advanceBy(clock, 1000);
  ASSERT_TRUE(e);
  EXPECT_TRUE(e->calls.contains(QStringLiteral("dispose")));
  EXPECT_EQ(PlayerEngineGate::pendingDisposals(), 0);
}

TEST_F(PlayerScreenTest, AnEngineStuckInStopIsHandedOnAndTheGateIsTold) {
  open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"), QStringLiteral("C"),
       [](FakeEngine& e) { e.hangStop = true; });
  playWithPicture();
  QPointer<FakeEngine> e = engine;
  screen->close();
  advanceBy(clock, 3200, 100);
  EXPECT_TRUE(PlayerEngineGate::wedged());
  EXPECT_EQ(PlayerEngineGate::lastWedgeReason(), QStringLiteral("stop-timeout"));
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->calls.contains(QStringLiteral("dispose")));
  std::shared_ptr<bool> disposed = e->disposedFlag;
  e->release();  // the stop lands: the engine is disposed and released after all
  advanceBy(clock, 500);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(!e || e->calls.contains(QStringLiteral("dispose")));
  EXPECT_TRUE(*disposed);
}

TEST_F(PlayerScreenTest, ResumesAVodAtItsStoredPosition) {
  auto save = StorageService::instance().setVodPosition(QStringLiteral("id1"), 300000, true);
  auto saveDur = StorageService::instance().setVodDuration(QStringLiteral("id1"), 3600000);
  pump();
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"));
  ASSERT_TRUE(engine->lastStart.has_value());
  EXPECT_EQ(*engine->lastStart, Micros(300'000'000));
}

// Each control shows the icon of its action and state: the top bar's back, fit, mute and quality,
// the film's replay and forward steps, play/pause and captions, in the order they stand; muting
// and pausing turn their icons and names.
TEST_F(PlayerScreenTest, EachControlShowsTheIconOfItsActionAndState) {
  open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"), QStringLiteral("Film"));
  playWithPicture(Micros(65'000'000), Micros(5'400'000'000));
  screen->showControls();
  ui::RenderHarness harness(render_check::kTvSizes.first());
  ASSERT_TRUE(harness.load(QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml")),
                           {{"viewModel", QVariant::fromValue<QObject*>(screen.get())},
                            {"view", QUrl(QStringLiteral("qrc:/player/qml/PlayerScreen.qml"))},
                            {"rtl", false}}))
      << harness.errors().join(u'\n').toStdString();
  harness.grab();
  // A property of the items in a bar that carry `marker`, left to right: the icons' names, and
  // the names the buttons give assistive tools, as they show only an icon.
  auto inBar = [&](const char* bar, const char* marker, const char* property) {
    QQuickItem* root = harness.view()->rootObject()->findChild<QQuickItem*>(QString::fromLatin1(bar));
    std::vector<std::pair<double, QString>> found;
    std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
      if (item->isVisible() && item->property(marker).isValid() && item->property(property).isValid())
        found.push_back({item->mapToScene(QPointF(0, 0)).x(), item->property(property).toString()});
      for (QQuickItem* c : item->childItems()) walk(c);
    };
    if (root) walk(root);
    std::sort(found.begin(), found.end());
    QStringList values;
    for (const auto& [x, value] : found) values << value;
    return values;
  };
  auto icons = [&](const char* bar) { return inBar(bar, "mirrorInRtl", "name"); };
  auto names = [&](const char* bar) { return inBar(bar, "control", "label"); };
  EXPECT_EQ(icons("playerTopBar"), QStringList({"arrow_back", "aspect_ratio", "volume_up", "high_quality"}));
  EXPECT_EQ(icons("playerBottomBar"),
            QStringList({"replay_30", "replay_10", "pause", "forward_10", "forward_30", "closed_caption"}));
  EXPECT_EQ(names("playerTopBar"), QStringList({"Back", "Fit", "Mute", "Quality"}));
  EXPECT_EQ(names("playerBottomBar"), QStringList({"Rewind 30 seconds", "Rewind 10 seconds", "Pause", "Forward 10 seconds",
                                                   "Forward 30 seconds", "Audio & subtitles"}));
  screen->toggleMute();
  engine->setPlaying(false, false);
  pump();
  harness.grab();
  EXPECT_EQ(icons("playerTopBar").value(2), QStringLiteral("volume_off"));
  EXPECT_EQ(icons("playerBottomBar").value(2), QStringLiteral("play_arrow"));
  EXPECT_EQ(names("playerTopBar").value(2), QStringLiteral("Unmute"));
  EXPECT_EQ(names("playerBottomBar").value(2), QStringLiteral("Play"));
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join(u'\n').toStdString();
}

// The film's and the live channel's controls with a long title and a subtitle, the error
// overlay and the engine-stuck card, drawn at a television's sizes and the phone form, in
// English and mirrored in Arabic: no control or text stands over another.
TEST_F(PlayerScreenTest, ControlsAndOverlaysStandClearAtEverySizeAndDirection) {
  struct State {
    const char* name;
    std::function<void(const QString& title)> reach;
  };
  const State states[] = {
      {"film",
       [&](const QString& title) {
         open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"), title);
         playWithPicture(Micros(65'000'000), Micros(5'400'000'000));
         engine->st.subtitleText = title;
         emit engine->subtitleTextChanged();
         screen->showControls();
       }},
      {"live",
       [&](const QString& title) {
         open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"), title);
         playWithPicture();
         screen->showControls();
       }},
      {"error",
       [&](const QString& title) {
         open(QStringLiteral("movie"), QStringLiteral("http://h/movie/1.mp4"), title,
              [](FakeEngine& e) { e.openError = QStringLiteral("HTTP error 403 Forbidden"); });
         advanceBy(clock, 10000, 100);
         ASSERT_TRUE(screen->hasError());
       }},
      {"stuck",
       [&](const QString& title) {
         lock->held = true;
         open(QStringLiteral("live"), QStringLiteral("http://h/live/1.m3u8"), title);
         advanceBy(clock, 32000, 250);
         ASSERT_TRUE(screen->wedged());
       }},
  };
  for (const bool arabic : {false, true}) {
    texts = [arabic] { return AppLocalizations::forLanguageCode(arabic ? QStringLiteral("ar") : QStringLiteral("en")); };
    const QString title = arabic ? QStringLiteral("مغامرات القبطان لا أحد الطويلة جدا وأصدقائه في البحر (1998)")
                                 : QStringLiteral("The Extraordinarily Long Adventures of Captain Nobody and His Friends (1998)");
    for (const State& state : states) {
      SCOPED_TRACE(::testing::Message() << state.name << (arabic ? " ar" : " en"));
      close();
      useLock(lock);
      state.reach(title);
      ASSERT_TRUE(screen);
      render_check::Sweep sweep;
      sweep.name = QStringLiteral("player_%1_%2").arg(QString::fromLatin1(state.name), arabic ? "ar" : "en");
      sweep.sizes = render_check::tvAndPhoneSizes();
      sweep.mirrored = {arabic};
      sweep.load = [&](ui::RenderHarness& harness, bool rtl) {
        const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
        return harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(screen.get())},
                                   {"view", QUrl(QStringLiteral("qrc:/player/qml/PlayerScreen.qml"))},
                                   {"rtl", rtl}});
      };
      const QStringList faults = render_check::sweep(sweep);
      EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    }
  }
}
