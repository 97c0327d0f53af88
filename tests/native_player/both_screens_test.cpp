// The rules the live and the VOD screen share, run against each: the open with its spinner
// until the picture, Back's rules and its guard, an unavailable engine, a parental relock when
// the application goes to the background, and controls that come and go without a fade on a
// calm interface.
#include <QQuickItem>

#include "native_screen_fixture.h"
#include "screens/native_player/native_screen_base.h"
#include "support/render_sweep.h"
#include "support/task_outcome.h"
#include "ui/kit/motion_policy.h"

using namespace ombrix;
using namespace ombrix::nativeplayer;
using namespace ombrix::testing;
namespace keys = ombrix::ui::keys;

namespace {

// The parameter: the VOD screen, else the live one.
class BothScreensTest : public NativeScreenTest, public ::testing::WithParamInterface<bool> {
protected:
  bool vod() const { return GetParam(); }
};

INSTANTIATE_TEST_SUITE_P(Screens, BothScreensTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Vod" : "Live"; });

}  // namespace

TEST_P(BothScreensTest, SpinnerUntilThePictureComesUp) {
  NativeScreenBase* s = openScreen(vod());
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(host->count(QStringLiteral("create")), 1);
  EXPECT_EQ(host->count(QStringLiteral("open")), 1);
  EXPECT_TRUE(s->spinnerShowing());
  EXPECT_TRUE(s->covered());
  EXPECT_EQ(s->textureId(), kTexture);
  playingOn(vod());
  EXPECT_TRUE(s->pictureShown());
  EXPECT_FALSE(s->spinnerShowing());
  EXPECT_FALSE(s->covered());
  // Buffering after the picture is up shows the spinner only after 700 ms.
  send(QStringLiteral("state"), {{QStringLiteral("state"), QStringLiteral("buffering")}, {QStringLiteral("isPlaying"), false}});
  EXPECT_FALSE(s->spinnerShowing());
  advance(699);
  EXPECT_FALSE(s->spinnerShowing());
  advance(1);
  EXPECT_TRUE(s->spinnerShowing());
}

// Back hides the controls, a second Back within 160 ms counts with the first, and the next one
// leaves; the controller's release goes to the gate.
TEST_P(BothScreensTest, BackHidesThenLeavesOnceWithTheGuard) {
  NativeScreenBase* s = openScreen(vod());
  ASSERT_NE(s, nullptr);
  playingOn(vod());
  ASSERT_TRUE(s->controlsVisible());
  key(keys::GoBack);
  EXPECT_FALSE(s->controlsVisible());
  key(keys::Escape);
  EXPECT_FALSE(outcome->finished);
  advance(200);
  key(keys::Escape);
  const Media3ExitResult r = exited();
  EXPECT_EQ(r.reason, QStringLiteral("back"));
  EXPECT_FALSE(r.useStandard);
  EXPECT_EQ(r.zapIndex, 0);
  EXPECT_EQ(released.size(), 1);
}

TEST_P(BothScreensTest, BackDuringStartupLeavesAtOnce) {
  NativeScreenBase* s = openScreen(vod());
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->controlsVisible());
  key(keys::GoBack);
  EXPECT_EQ(exited().reason, QStringLiteral("back"));
}

// No native player: the screen leaves with "unavailable", unless the native engine is enforced,
// when the failure card shows the controller's terminal failure without the standard player.
TEST_P(BothScreensTest, UnavailableEngineLeavesUnlessLockedDown) {
  channels::LocalMessenger empty;
  MethodChannelMedia3Bridge none(&empty);
  portsHook = [&none](NativeScreenPorts& p) { p.bridge = &none; };
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    closeAll();
    NativeScreenBase* s = openScreen(vod(), {.lockedDown = locked});
    ASSERT_NE(s, nullptr);
    advance(2000);  // no hello within 2 s
    advance(10);
    if (!locked) {
      EXPECT_EQ(exited().reason, QStringLiteral("unavailable"));
      continue;
    }
    EXPECT_FALSE(outcome->finished);
    EXPECT_TRUE(s->cardShown());
    ASSERT_NE(s->card(), nullptr);
    EXPECT_FALSE(s->card()->offersStandard());
  }
  closeAll();
}

// A protected item watched under an unlocked PIN closes once the guard locks again on the way to
// the background; without a PIN, or for an item outside the locked category, the screen only
// suspends and resumes the native player (the VOD screen shows its controls on return).
TEST_P(BothScreensTest, RelockWhenTheApplicationGoesToTheBackground) {
  struct Case {
    const char* name;
    bool pin;
    const char* group;
    bool relocks;
  };
  const Case cases[] = {
      {"unlocked PIN, locked category", true, "Adults", true},
      {"no PIN", false, "Adults", false},
      {"unlocked PIN, other category", true, "News", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeAll();
    released.clear();
    rig = std::make_unique<GuardRig>(c.pin);
    const Channel item = vod() ? nativeItem(QStringLiteral("movie"), QStringLiteral("m9"),
                                            QStringLiteral("http://127.0.0.1:9/movie/9.mkv"), QStringLiteral("Late Show"),
                                            QString::fromLatin1(c.group))
                               : nativeItem(QStringLiteral("live"), QStringLiteral("7"),
                                            QStringLiteral("http://127.0.0.1:9/live/7.ts"), QStringLiteral("Night"),
                                            QString::fromLatin1(c.group));
    NativeScreenBase* s = openScreen(vod(), {.item = item});
    ASSERT_NE(s, nullptr);
    playingOn(vod());
    arm();
    advance(5000);  // the controls hide while playing
    ASSERT_FALSE(s->controlsVisible());
    rig->background();
    pump();
    if (c.relocks) {
      const Media3ExitResult r = exited();
      EXPECT_EQ(r.reason, QStringLiteral("relock"));
      EXPECT_FALSE(r.useStandard);
      EXPECT_EQ(released.size(), 1);
      continue;
    }
    EXPECT_FALSE(outcome->finished);
    EXPECT_EQ(phaseOf(s), Media3Phase::suspended);
    rig->foreground();
    pump();
    EXPECT_FALSE(outcome->finished);
    EXPECT_NE(phaseOf(s), Media3Phase::suspended);
    EXPECT_EQ(s->controlsVisible(), vod());
  }
  closeAll();
  rig.reset();
}

// On a calm interface the controls come and go without a fade; otherwise they fade.
TEST_P(BothScreensTest, CalmInterfaceHidesTheControlsWithoutAFade) {
  for (const bool calm : {false, true}) {
    SCOPED_TRACE(::testing::Message() << "calm " << calm);
    closeAll();
    kit::UiEnvironment::instance().setDeviceFactsProvider([calm] { return kit::DeviceUiFacts{false, calm}; });
    NativeScreenBase* s = openScreen(vod());
    ASSERT_NE(s, nullptr);
    playingOn(vod());
    const Shown v = show(s, vod() ? QStringLiteral("Media3VodScreen.qml") : QStringLiteral("Media3LiveScreen.qml"),
                         vod() ? QStringLiteral("media3_vod_calm.png") : QStringLiteral("media3_live_calm.png"));
    ASSERT_TRUE(v.loaded);
    QQuickItem* controls = v.item(vod() ? QStringLiteral("media3vod-controls") : QStringLiteral("media3-controls"));
    ASSERT_NE(controls, nullptr);
    EXPECT_EQ(controls->opacity(), 1.0);
    s->tapScreen();
    ASSERT_FALSE(s->controlsVisible());
    if (calm) {
      EXPECT_EQ(controls->opacity(), 0.0);
      EXPECT_FALSE(controls->isVisible());
    } else {
      EXPECT_GT(controls->opacity(), 0.0);  // still fading out
    }
  }
  kit::UiEnvironment::instance().setDeviceFactsProvider(nullptr);
}

// Playing with the controls shown, and the failure card, at a television's sizes and the phone
// form, in English and mirrored in Arabic: no control or text drawn over another.
TEST_P(BothScreensTest, ControlsAndCardStandClearAtEverySizeAndDirection) {
  for (const bool arabic : {false, true}) {
    for (const bool card : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (arabic ? "ar" : "en") << (card ? " card" : " playing"));
      closeAll();
      language = arabic ? std::optional<QString>(QStringLiteral("ar")) : std::nullopt;
      host->reply(QStringLiteral("create"),
                  card ? channels::MethodResult::error(QStringLiteral("BOOM"), QStringLiteral("no"))
                       : channels::MethodResult::success(QVariantMap{{QStringLiteral("sessionId"), kSession},
                                                                    {QStringLiteral("textureId"), kTexture}}));
      NativeScreenBase* s = openScreen(vod(), {.allowFallback = !card});
      ASSERT_NE(s, nullptr);
      if (card) {
        ASSERT_TRUE(s->cardShown());
      } else {
        playingOn(vod());
        ASSERT_TRUE(s->controlsVisible());
      }
      render_check::Sweep sweep;
      sweep.name = QStringLiteral("media3_%1_%2_%3").arg(vod() ? "vod" : "live", card ? "card" : "playing", arabic ? "ar" : "en");
      sweep.sizes = render_check::tvAndPhoneSizes();
      sweep.mirrored = {arabic};
      sweep.load = [&](ui::RenderHarness& r, bool rtl) {
        return bool(loadView(r, s, vod() ? QStringLiteral("Media3VodScreen.qml") : QStringLiteral("Media3LiveScreen.qml"), rtl));
      };
      const QStringList faults = render_check::sweep(sweep);
      EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    }
  }
}
