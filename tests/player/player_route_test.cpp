// The player as the rest of the program opens it: from the idle root view (Back shows that view
// again) and from catch-up playback, which plays a demo panel's past programme through the
// engine router and learns from the confirmed picture.
#include <QDateTime>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "player/catchup_engine.h"
#include "player/live_engine_router.h"
#include "player/mpv_engine.h"
#include "player/player_screen.h"
#include "player_test_support.h"
#include "services/catchup/catchup_playback.h"
#include "services/catchup/catchup_repository.h"
#include "services/catchup/catchup_url.h"
#include "support/demo_server.h"
#include "support/test_helpers.h"
#include "ui/engine/focus.h"
#include "ui/engine/navigator.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

constexpr qint64 kZonedSlotSec = 2700;  // the zoned demo panel's programme length

// The program's focus tree and root navigator on the real clock (the demo panels answer from
// the real time, and libmpv runs in real time).
struct RealClockNavigator {
  RealClockNavigator() {
    // The handler captures this, which is why hookId is kept: the destructor takes the handler out
    // before nav and focus are destroyed.
    hookId = focus.addGlobalKeyHandler([this](const ui::KeyEvent& e) { return nav.handleGlobalKey(e); });
  }
  ~RealClockNavigator() { focus.removeGlobalKeyHandler(hookId); }
  ui::Navigator& navigator() { return nav; }
  // Sends a full press, down and then up, through the focus tree, so the key takes the same path
  // as one handled by the global hook above.
  void tap(ui::LogicalKey key) {
    focus.dispatch(ui::makeKeyEvent(ui::KeyKind::Down, key));
    focus.dispatch(ui::makeKeyEvent(ui::KeyKind::Up, key));
  }
  // Declared before nav, which is built from focus and its root scope; members are destroyed in
  // reverse, so nav goes first.
  ui::FocusManager focus;
  ui::Navigator nav{focus, focus.rootScope()};
  int hookId = -1;
};

class PlayerRouteTest : public ::testing::Test {
protected:
  // The gate, the router and the preferences instance are process-wide, so they are set afresh
  // here. The demo member has already asked for the media by this time; readMedia gives an empty
  // string for a file it cannot open, and the test then stops before any player is involved.
  void SetUp() override {
    resetGate();
    platform::Preferences::setInstanceForTests(memoryPrefs);
    ASSERT_FALSE(readMedia("test_media.ts").empty());
  }
  void TearDown() override {
    // Disposal of an engine can outlast the test body, so it is given time to end before the
    // preferences instance is withdrawn.
    waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; });
    platform::Preferences::setInstanceForTests(nullptr);
  }

  static PlayerScreen::Options headlessPlayer() {
    PlayerScreen::Options o;
    o.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true}, parent); };
    return o;
  }

  // Null while no route is open, or when the top route's view model is something else, so callers
  // can poll it. The pointer is borrowed and must not be used once the player's route has been
  // left.
  PlayerScreen* shownPlayer() {
    auto* route = h.navigator().currentRoute();
    return route ? qobject_cast<PlayerScreen*>(route->viewModel()) : nullptr;
  }

  std::shared_ptr<platform::MemoryPreferences> memoryPrefs = std::make_shared<platform::MemoryPreferences>();
  // Declared before h, so the server outlives the navigator and a player still on it.
  test::DemoServer demo{testMediaDir().toStdString()};
  RealClockNavigator h;
  QObject screenContext;
};

TEST_F(PlayerRouteTest, BackFromAPlayerOverTheIdleRootShowsTheRootAgain) {
  ASSERT_EQ(h.navigator().depth(), 0);
  ChannelFields f;
  f.id = QStringLiteral("1");
  f.name = QStringLiteral("Demo live");
  f.type = QStringLiteral("live");
  f.streamUrl = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/live/demo/demo/1.ts");
  auto open = LiveEngineRouter::open(&screenContext, Channel(f), PlayerScreen::opener(&h.navigator(), headlessPlayer()));
  ASSERT_TRUE(waitUntil([&] { return shownPlayer() != nullptr; }));
  PlayerScreen* screen = shownPlayer();
  ASSERT_TRUE(waitUntil([&] { return screen->started(); }));
  EXPECT_TRUE(screen->videoConfirmed());
  // With the controls hidden Back leaves the player.
  screen->hideControls();
  h.tap(ui::keys::Escape);
  // Checked with no wait in between: the key dispatch itself has to pop the route. From here on
  // screen is not touched, since its route has gone.
  EXPECT_EQ(h.navigator().depth(), 0);
  EXPECT_TRUE(h.focus.rootScope().hasFocus());
  ASSERT_TRUE(waitUntil([&] { return open.isReady(); }));
  // The end of the open task does not prove that the engine has gone, so pending disposals are
  // waited for before the gate is asked whether it got stuck.
  ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }));
  EXPECT_FALSE(PlayerEngineGate::wedged());
}

TEST_F(PlayerRouteTest, CatchupPlaysAPastProgrammeThroughTheRouterAndAShortPlayLearnsNothing) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ombrix::testing::CountingPrefs prefs(dir.filePath(QStringLiteral("prefs.db")));
  CatchupRepository::instance().clearCache();
  CatchupRepository::instance().setPreferences(&prefs);
  QString channelId;
  int archiveDays = 0;
  // Takes the first live channel that has an archive; if the catalogue has none, channelId stays
  // empty and the assertion after the loop stops the test.
  for (const auto& item : demo.catalog().live) {
    if (item.archiveDays > 0) {
      channelId = QString::number(item.id);
      archiveDays = item.archiveDays;
      break;
    }
  }
  ASSERT_FALSE(channelId.isEmpty());

  auto playback = std::make_unique<CatchupPlayback>(
      std::make_shared<RouterCatchupEngine>(&screenContext, &h.navigator(), headlessPlayer()));
  const QString server = QString::fromStdString(demo.baseUrl()) + QStringLiteral("/zoned");
  ChannelFields f;
  f.id = channelId;
  f.name = QStringLiteral("Demo News");
  f.groupTitle = QStringLiteral("News");
  f.catchupDays = archiveDays;
  const Channel channel(f);
  // The preferences, the offset and the zone below are all looked up under this same key, so they
  // belong to one account.
  playback->fingerprint = QStringLiteral("acct");
  playback->archiveDays = archiveDays;
  playback->prefs = CatchupRepository::instance().loadPrefs(QStringLiteral("acct"));
  playback->credsFor = [server](const Channel& c) {
    return catchup_url::forChannel(c, server, QStringLiteral("demo"), QStringLiteral("demo"));
  };
  QList<CatchupMessage> messages;
  playback->onMessage = [&messages](CatchupMessage m) { messages.append(m); };
  const CatchupCreds creds = *playback->credsFor(channel);
  // The offset call is run to its end before the zone is read, and both are in place before
  // requestPlay.
  playback->panelOffset =
      QCoro::waitFor(CatchupRepository::instance().panelOffset(creds, CatchupPrefs{}, QStringLiteral("acct")));
  playback->panelZone = CatchupRepository::instance().measuredZone(QStringLiteral("acct"));
  ASSERT_TRUE(playback->panelOffset);

  CatchupProgramme programme;
  // Whole slots since the epoch, less three, so the programme has surely ended. With now at
  // 1000000, the division gives 370, the start is 367 * 2700 = 990900 and the stop 993600, which
  // is 6400 s ago.
  programme.startSec = (QDateTime::currentSecsSinceEpoch() / kZonedSlotSec - 3) * kZonedSlotSec;
  programme.stopSec = programme.startSec + kZonedSlotSec;
  programme.title = QStringLiteral("Evening news");
  auto play = playback->requestPlay(channel, programme);
  // Also ends when the request finishes without opening a player, so that a refusal shows up at
  // once in the checks below instead of as a timeout.
  ASSERT_TRUE(waitUntil([&] { return shownPlayer() != nullptr || play.isReady(); }));
  ASSERT_TRUE(messages.isEmpty());
  PlayerScreen* screen = shownPlayer();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(screen->item().type, QStringLiteral("catchup"));
  EXPECT_TRUE(screen->item().url.contains(QStringLiteral("/zoned/timeshift/demo/demo/")));
  ASSERT_TRUE(waitUntil([&] { return screen->videoConfirmed(); }));
  // A picture alone confirms nothing on the standard player: a play this short does not
  // count as a success.
  screen->exitPlayer();
  ASSERT_TRUE(waitUntil([&] { return play.isReady(); }));
  EXPECT_EQ(h.navigator().depth(), 0);
  // The standard player hands back no native result, the first case of the confirmation test
  // below, so the preferences must not record a success.
  EXPECT_FALSE(playback->prefs.hadSuccess);
  EXPECT_TRUE(messages.isEmpty());
  // The request has finished, so the playback can go. The repository is a singleton and was given
  // a pointer to the local prefs, so that is withdrawn before prefs leaves scope.
  playback.reset();
  CatchupRepository::instance().clearCache();
  CatchupRepository::instance().setPreferences(nullptr);
}

TEST(CatchupEngineConfirmation, OnlyANativeResultWithAVideoFormatConfirms) {
  struct Case {
    std::optional<QString> mime;
    std::optional<bool> uhd;
    bool withResult;
    bool confirmed;
  };
  // What counts is that a format field is present, not its value: decodedUhd set to false still
  // confirms, while a result with both fields empty does not.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false, false},  // the standard player: no result
      {QStringLiteral("video/avc"), std::nullopt, true, true},
      {std::nullopt, false, true, true},
      {std::nullopt, std::nullopt, true, false},
  };
  for (const Case& c : cases) {
    // Stays empty without withResult, which keeps "no result at all" apart from "a result that
    // names no format".
    std::optional<Media3ExitResult> result;
    if (c.withResult) {
      result = Media3ExitResult{};
      result->videoMime = c.mime;
      result->decodedUhd = c.uhd;
    }
    EXPECT_EQ(RouterCatchupEngine::confirmedBy(result), c.confirmed);
  }
}

}  // namespace
