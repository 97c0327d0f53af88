// The native screens as the program installs them (AppServices): with the standard engine
// stuck, the router rescues a channel on the native player; when that cannot start the decoder
// either, the engine-stuck card speaks the chosen language and its Close ends the program.
#include "native_screen_fixture.h"
#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "media3/media3_availability.h"
#include "player/engine_status_card.h"
#include "player/live_engine_router.h"
#include "player/player_engine_gate.h"
#include "screens/native_player/media3_live_screen.h"
#include "services/playback/engine_ledger.h"
#include "services/playback/engine_prefs.h"
#include "ui/engine/ui_engine.h"
#include "utils/app_restart.h"
#include "utils/device_performance.h"

#include <csignal>

using namespace ombrix;
using namespace ombrix::nativeplayer;
using namespace ombrix::testing;
using player::LiveEngineRouter;

namespace {

platform::Task<bool> lockNeverFree(int) { co_return false; }

platform::Task<void> noStandard(Channel) { co_return; }

class ProgramPortsTest : public NativeScreenTest {
protected:
  // The process-wide state that picks a playback engine, back to its defaults.
  static void resetEngineChoice() {
    player::PlayerEngineGate::resetForTests();
    LiveEngineRouter::resetForTests();
    LiveEnginePrefs::resetForTests();
    EngineLedger::resetForTests();
    Media3Availability::resetForTests();
    DevicePerformance::resetForTests();
  }
  void SetUp() override {
    NativeScreenTest::SetUp();
    platform::Preferences::setInstanceForTests(prefs);
    resetEngineChoice();
    DevicePerformance::applyProfile(QVariantMap{{QStringLiteral("totalMemMb"), 8192}, {QStringLiteral("isTv"), true}});
    // The program's bridge over the fake host's messenger, as the host attaches it at start-up.
    MethodChannelMedia3Bridge::attach(&messenger);
    ASSERT_TRUE(spinUntil([&] { return host->listening(); }));
  }
  void TearDown() override {
    // The screen leaves, so the router's open ends before the program goes.
    if (engine) {
      while (engine->navigator().depth() > 0 && engine->navigator().pop()) pump();
      spinUntil([&] { advance(100); return opened->finished; }, 60);
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    services.reset();
    engine.reset();
    pump();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    advance(5000);
    NativeScreenTest::TearDown();
    MethodChannelMedia3Bridge::attach(nullptr);
    resetEngineChoice();
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // The program in Arabic, the native side announced and the standard engine stuck: the
  // router's rescue opens the native live screen, whose decoder cannot start. The screen's
  // engine-stuck card, or null.
  player::EngineStatusCard* stuckCardInArabic() {
    engine = std::make_unique<ui::UiEngine>(QStringList{});
    services = std::make_unique<AppServices>(*engine, *prefs);
    services->l10n().setLanguageCode(QStringLiteral("ar"));
    host->hello(0);
    if (!spinUntil([&] { return MethodChannelMedia3Bridge::nativeSideAnnounced(); })) return nullptr;
    EXPECT_TRUE(LiveEngineRouter::nativePlayerHost());

    player::PlayerEngineGate::setLockProbeForTests(lockNeverFree);
    player::PlayerEngineGate::reportWedge(QStringLiteral("lock-held"));
    const Channel live = nativeItem(QStringLiteral("live"), QStringLiteral("5"), QStringLiteral("http://127.0.0.1:9/live/5.m3u8"),
                                    QStringLiteral("Harbour TV"), QStringLiteral("News"));
    const EngineRoute route = LiveEngineRouter::routeForOpen(live);
    EXPECT_EQ(route, (EngineRoute{LiveEngine::media3, QStringLiteral("mpv-wedged-rescue")}));

    opening = captureInto(LiveEngineRouter::open(&view, live, noStandard), opened);
    if (!spinUntil([&] { advance(50); return host->count(QStringLiteral("open")) >= 1; })) return nullptr;
    ui::Route* top = engine->navigator().currentRoute();
    screen = top ? qobject_cast<Media3LiveScreen*>(top->viewModel()) : nullptr;
    if (!screen) return nullptr;
    const int openId = host->lastArgs(QStringLiteral("open")).value(QStringLiteral("openId")).toInt();
    // Each retry of the decoder fails the same way until the screen gives up.
    spinUntil([&] {
      if (screen->wedgeCardObject()) return true;
      send(QStringLiteral("error"), {{QStringLiteral("openId"), host->lastArgs(QStringLiteral("open")).value(QStringLiteral("openId"), openId)},
                                      {QStringLiteral("category"), QStringLiteral("decoder-init")},
                                      {QStringLiteral("code"), 4001},
                                      {QStringLiteral("codeName"), QStringLiteral("ERROR_CODE_DECODER_INIT_FAILED")}});
      advance(500);
      return screen->wedgeCardObject() != nullptr;
    }, 60);
    return qobject_cast<player::EngineStatusCard*>(screen->wedgeCardObject());
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  std::unique_ptr<ui::UiEngine> engine;
  std::unique_ptr<AppServices> services;
  QObject view;
  std::shared_ptr<TaskOutcome<std::optional<Media3ExitResult>>> opened =
      std::make_shared<TaskOutcome<std::optional<Media3ExitResult>>>();
  platform::Task<void> opening;
  Media3LiveScreen* screen = nullptr;
};

}  // namespace

TEST_F(ProgramPortsTest, TheStuckCardSpeaksTheChosenLanguage) {
  player::EngineStatusCard* card = stuckCardInArabic();
  ASSERT_NE(card, nullptr);
  const AppLocalizations arabic = AppLocalizations::forLanguageCode(QStringLiteral("ar"));
  EXPECT_EQ(card->title(), arabic.engineStuckTitle());
  EXPECT_EQ(card->primaryLabel(), arabic.engineStuckClose());
  EXPECT_NE(card->title(), AppLocalizations::forLanguageCode(QStringLiteral("en")).engineStuckTitle());
}

TEST_F(ProgramPortsTest, TheStuckCardsCloseEndsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        player::EngineStatusCard* card = stuckCardInArabic();
        if (!card) std::_Exit(3);
        advance(600);  // past the card's first OK guard
        if (card->focus() != 0) std::_Exit(4);
        screen->handleKey(ui::makeKeyEvent(ui::KeyKind::Down, ui::keys::Enter));
        pump();
        std::_Exit(5);  // the Close did nothing
      },
      ::testing::KilledBySignal(SIGKILL), "");
}
