// The native live screen against the fake native host: opening, the picture and the watch
// record, keys per state, Back rules, the failure card, an unavailable engine, a fallback that
// waits for the screen to be on top again, a parental relock when the application goes to the
// background, and the rendered picture (the host's test pattern), also calm and mirrored.
#include <QImage>
#include <QQuickItem>
#include <QQuickView>

#include "native_screen_fixture.h"
#include "screens/native_player/media3_live_screen.h"
#include "support/task_outcome.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/motion_policy.h"

using namespace ombrix;
using namespace ombrix::nativeplayer;
using namespace ombrix::testing;
namespace keys = ombrix::ui::keys;

namespace {

class LiveScreenTest : public NativeScreenTest {};

}  // namespace

TEST_F(LiveScreenTest, PictureComesUpAndTheWatchIsRecordedOnce) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(host->count(QStringLiteral("create")), 1);
  EXPECT_EQ(host->count(QStringLiteral("open")), 1);
  EXPECT_TRUE(s->spinnerShowing());
  EXPECT_TRUE(s->covered());
  EXPECT_EQ(s->textureId(), kTexture);
  playing();
  EXPECT_TRUE(s->pictureShown());
  EXPECT_FALSE(s->spinnerShowing());
  EXPECT_FALSE(s->covered());
  ASSERT_EQ(recorded.size(), 1);
  EXPECT_EQ(recorded[0].type(), QStringLiteral("live"));
  EXPECT_EQ(recorded[0].id(), QStringLiteral("42"));
  send(QStringLiteral("firstFrame"), {{QStringLiteral("sinceOpenMs"), 10}});
  EXPECT_EQ(recorded.size(), 1);
  // Buffering after the picture is up shows the spinner only after 700 ms.
  send(QStringLiteral("state"), {{QStringLiteral("state"), QStringLiteral("buffering")}, {QStringLiteral("isPlaying"), false}});
  EXPECT_FALSE(s->spinnerShowing());
  advance(700);
  EXPECT_TRUE(s->spinnerShowing());
}

TEST_F(LiveScreenTest, KeysWithControls) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  playing();
  // OK within 400 ms of opening does nothing (it would hide the controls).
  key(keys::Enter);
  EXPECT_TRUE(s->controlsVisible());
  advance(400);
  struct Step {
    int key;
    int focus;
    bool visible;
  };
  const std::vector<Step> steps = {
      {keys::ArrowLeft, 0, true},  {keys::ArrowRight, 1, true}, {keys::ArrowRight, 2, true},
      {keys::ArrowRight, 3, true}, {keys::ArrowRight, 4, true}, {keys::ArrowRight, 4, true},
      {keys::ArrowUp, 0, true},    {keys::ArrowDown, -1, true}, {keys::ChannelUp, -1, true},
      {keys::Enter, -1, false},    {keys::ArrowRight, -1, true},  // hidden: only shows them
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    key(steps[i].key);
    advance(200);
    EXPECT_EQ(s->focusId(), steps[i].focus);
    EXPECT_EQ(s->controlsVisible(), steps[i].visible);
  }
  // Key-ups and repeats are taken and do nothing.
  EXPECT_EQ(key(keys::ArrowLeft, ui::KeyKind::Repeat), ui::KeyResult::Handled);
  EXPECT_EQ(s->focusId(), -1);
  // OK on the picture-size control cycles the fit and shows its notice for 1.5 s.
  key(keys::ArrowLeft);
  key(keys::ArrowRight);
  advance(200);
  key(keys::Enter);
  EXPECT_EQ(s->fitMode(), FitMode::contain);
  EXPECT_EQ(FitPrefs::current(), FitMode::contain);
  EXPECT_EQ(s->fitPill(), QStringLiteral("Picture size: Fit"));
  advance(1500);
  EXPECT_EQ(s->fitPill(), QString());
  // Mute goes to the native side as volume 0.
  key(keys::ArrowRight);
  advance(200);
  key(keys::Enter);
  EXPECT_TRUE(s->muted());
  EXPECT_TRUE(spinUntil([&] { pump(1); return host->count(QStringLiteral("setVolume")) == 1; }));
  // The controls hide 4 s after the last key.
  advance(3999);
  EXPECT_TRUE(s->controlsVisible());
  advance(1);
  EXPECT_FALSE(s->controlsVisible());
  EXPECT_EQ(s->focusId(), -1);
}

TEST_F(LiveScreenTest, BackHidesThenLeavesOnceWithTheGuard) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  playing();
  key(keys::GoBack);
  EXPECT_FALSE(s->controlsVisible());
  key(keys::Escape);  // within 160 ms: counts with the first
  EXPECT_FALSE(outcome->finished);
  advance(200);
  key(keys::Escape);
  const Media3ExitResult r = exited();
  EXPECT_EQ(r.reason, QStringLiteral("back"));
  EXPECT_FALSE(r.useStandard);
  EXPECT_EQ(released.size(), 1);  // the controller's release went to the gate
}

TEST_F(LiveScreenTest, BackDuringStartupLeavesAtOnce) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->controlsVisible());
  key(keys::GoBack);
  EXPECT_EQ(exited().reason, QStringLiteral("back"));
}

TEST_F(LiveScreenTest, CompatiblePlayerButtonAndZapIndex) {
  const Channel a = nativeItem(QStringLiteral("live"), QStringLiteral("1"), QStringLiteral("http://127.0.0.1:9/a"), "A");
  const Channel b = nativeItem(QStringLiteral("live"), QStringLiteral("2"), QStringLiteral("http://127.0.0.1:9/b"), "B");
  const Channel c = nativeItem(QStringLiteral("live"), QStringLiteral("3"), QStringLiteral("http://127.0.0.1:9/c"), "C");
  EXPECT_EQ(Media3LiveScreen::initialIndexFor(b, {}, 5), 0);
  EXPECT_EQ(Media3LiveScreen::initialIndexFor(b, {a, b}, 0), 1);
  EXPECT_EQ(Media3LiveScreen::initialIndexFor(c, {a, b}, 9), 1);
  EXPECT_EQ(Media3LiveScreen::initialIndexFor(c, {a, b}, -3), 0);

  Media3LiveArgs args;
  args.item = b;
  args.zapList = {a, b};
  Media3LiveScreen* s = openLive(args);
  ASSERT_NE(s, nullptr);
  playing();
  advance(400);
  s->tapControl(4);
  const Media3ExitResult r = exited();
  EXPECT_EQ(r.reason, QStringLiteral("standard"));
  EXPECT_TRUE(r.useStandard);
  EXPECT_EQ(r.zapIndex, 1);
}

TEST_F(LiveScreenTest, LockedDownHasFourControlsAndNoStandardPlayer) {
  Media3LiveArgs args;
  args.lockedDown = true;
  args.item = nativeItem(QStringLiteral("live"), QStringLiteral("9"), QStringLiteral("http://127.0.0.1:9/x.ts"), "X");
  Media3LiveScreen* s = openLive(args);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->maxControl(), 3);
  playing();
  advance(400);
  for (int i = 0; i < 6; ++i) key(keys::ArrowRight);
  EXPECT_EQ(s->focusId(), 3);
  s->tapControl(4);
  EXPECT_FALSE(outcome->finished);
}

TEST_F(LiveScreenTest, FailureCardTakesKeysAndRetries) {
  host->reply(QStringLiteral("create"), channels::MethodResult::error(QStringLiteral("BOOM"), QStringLiteral("no")));
  Media3LiveArgs noFallback;
  noFallback.allowFallback = false;  // a failed create would otherwise hand over to the standard player
  Media3LiveScreen* s = openLive(noFallback);
  ASSERT_NE(s, nullptr);
  pump();
  ASSERT_TRUE(s->cardShown());
  ASSERT_NE(s->card(), nullptr);
  EXPECT_EQ(s->card()->detail(), QStringLiteral("W:unknown 0 http=na step=0"));
  EXPECT_EQ(s->card()->focus(), 0);  // the primary button after the first frame
  EXPECT_FALSE(s->spinnerShowing());
  // Arrows move among the card's buttons; OK is inert for 400 ms.
  key(keys::ArrowRight);
  EXPECT_EQ(s->card()->focus(), 1);
  key(keys::ArrowLeft);
  key(keys::Enter);
  EXPECT_EQ(host->count(QStringLiteral("create")), 1);
  advance(400);
  host->reply(QStringLiteral("create"), channels::MethodResult::success(QVariantMap{
                                            {QStringLiteral("sessionId"), kSession},
                                            {QStringLiteral("textureId"), kTexture}}));
  key(keys::Enter);  // Retry
  pump();
  EXPECT_EQ(host->count(QStringLiteral("create")), 2);
  EXPECT_FALSE(s->cardShown());
  playing();
  EXPECT_TRUE(s->pictureShown());
}

TEST_F(LiveScreenTest, BackOnTheCardLeaves) {
  host->reply(QStringLiteral("create"), channels::MethodResult::error(QStringLiteral("BOOM"), QStringLiteral("no")));
  Media3LiveArgs noFallback;
  noFallback.allowFallback = false;  // a failed create would otherwise hand over to the standard player
  Media3LiveScreen* s = openLive(noFallback);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->cardShown());
  key(keys::GoBack);
  EXPECT_EQ(exited().reason, QStringLiteral("back"));
}

TEST_F(LiveScreenTest, UnavailableEngineLeavesUnlessLockedDown) {
  channels::LocalMessenger empty;
  MethodChannelMedia3Bridge none(&empty);
  for (const bool locked : {false, true}) {
    SCOPED_TRACE(locked);
    Media3LiveArgs args;
    args.lockedDown = locked;
    auto p = ports();
    p.bridge = &none;
    outcome = std::make_shared<TaskOutcome<Media3ExitResult>>();
    args.item = nativeItem(QStringLiteral("live"), QStringLiteral("5"), QStringLiteral("http://127.0.0.1:9/u"), "U");
    running = captureInto(Media3LiveScreen::push(&h.navigator(), args, p), outcome);
    pump();
    auto* s = qobject_cast<Media3LiveScreen*>(h.navigator().currentRoute()->viewModel());
    advance(2000);  // no hello within 2 s
    advance(10);
    if (!locked) {
      EXPECT_EQ(exited().reason, QStringLiteral("unavailable"));
    } else {
      EXPECT_FALSE(outcome->finished);
      EXPECT_TRUE(s->controller()->unavailable());
      h.navigator().pop();
      pump();
    }
  }
}

TEST_F(LiveScreenTest, FallbackWaitsUntilTheScreenIsOnTopAgain) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  playing();
  // A dialog lies above the screen when the verdict comes.
  QCoro::Task<QVariant> dialog = h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("dialog"), ui::Route::Kind::Dialog));
  pump();
  send(QStringLiteral("error"), {{QStringLiteral("category"), QStringLiteral("unsupported")},
                                  {QStringLiteral("code"), 4003},
                                  {QStringLiteral("codeName"), QStringLiteral("ERROR_CODE_DECODING_FORMAT_UNSUPPORTED")}});
  ASSERT_TRUE(s->controller()->snapshot().fallback.has_value());
  EXPECT_FALSE(outcome->finished);
  h.navigator().pop();
  pump();
  const Media3ExitResult r = exited();
  EXPECT_EQ(r.reason, QStringLiteral("fallback"));
  EXPECT_EQ(r.fallbackReason, s == nullptr ? std::nullopt : std::optional<QString>(QStringLiteral("unsupported")));
  EXPECT_TRUE(r.openedStandard());
}

TEST_F(LiveScreenTest, RendersTheTestPatternAndTheCard) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  playing();
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(loadView(r, s, QStringLiteral("Media3LiveScreen.qml")));
  QImage shot = r.grab();
  ASSERT_FALSE(shot.isNull());
  saveShot(shot, QStringLiteral("media3_live_playing.png"));
  // The colour bars: white at the left, blue at the right, below the top bar.
  expectTestPattern(shot, 360);
  QQuickItem* controls = findItem(r.view()->rootObject(), QStringLiteral("media3-controls"));
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(controls->isVisible());
  EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
}

TEST_F(LiveScreenTest, RendersTheFailureCard) {
  host->reply(QStringLiteral("create"), channels::MethodResult::error(QStringLiteral("BOOM"), QStringLiteral("no")));
  Media3LiveArgs noFallback;
  noFallback.allowFallback = false;  // a failed create would otherwise hand over to the standard player
  Media3LiveScreen* s = openLive(noFallback);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->cardShown());
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(loadView(r, s, QStringLiteral("Media3LiveScreen.qml")));
  QImage shot = r.grab();
  ASSERT_FALSE(shot.isNull());
  saveShot(shot, QStringLiteral("media3_live_card.png"));
  QQuickItem* root = r.view()->rootObject();
  auto* retry = findItem(root, QStringLiteral("media3-card-retry"));
  auto* back = findItem(root, QStringLiteral("media3-card-back"));
  auto* detail = findItem(root, QStringLiteral("media3-card-detail"));
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(back, nullptr);
  ASSERT_NE(detail, nullptr);
  EXPECT_TRUE(retry->isVisible());
  // The buttons sit side by side when they fit.
  EXPECT_EQ(retry->mapToScene(QPointF(0, 0)).y(), back->mapToScene(QPointF(0, 0)).y());
  EXPECT_LT(sceneX(retry), sceneX(back));
  EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
}

// A protected channel watched under an unlocked PIN closes once the guard locks again on the
// way to the background; without a PIN, or for a channel outside the locked category, the
// screen only suspends and resumes the native player.
TEST_F(LiveScreenTest, RelockWhenTheApplicationGoesToTheBackground) {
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
    rig = std::make_unique<GuardRig>(c.pin);
    Media3LiveArgs args;
    args.item = nativeItem(QStringLiteral("live"), QStringLiteral("7"), QStringLiteral("http://127.0.0.1:9/live/7.ts"),
                           QStringLiteral("Night"), QString::fromLatin1(c.group));
    Media3LiveScreen* s = openLive(args);
    ASSERT_NE(s, nullptr);
    playing();
    rig->background();
    pump();
    if (c.relocks) {
      const Media3ExitResult r = exited();
      EXPECT_EQ(r.reason, QStringLiteral("relock"));
      EXPECT_FALSE(r.useStandard);
      continue;
    }
    EXPECT_FALSE(outcome->finished);
    EXPECT_EQ(s->controller()->snapshot().phase, Media3Phase::suspended);
    rig->foreground();
    pump();
    EXPECT_FALSE(outcome->finished);
    EXPECT_NE(s->controller()->snapshot().phase, Media3Phase::suspended);
  }
  closeAll();
  rig.reset();
}

// On a calm interface the controls of either screen come and go without a fade; otherwise they
// fade.
TEST_F(LiveScreenTest, CalmInterfaceHidesTheControlsWithoutAFade) {
  for (const bool vod : {false, true}) {
    for (const bool calm : {false, true}) {
      SCOPED_TRACE(::testing::Message() << (vod ? "vod" : "live") << " calm " << calm);
      closeAll();
      kit::UiEnvironment::instance().setDeviceFactsProvider([calm] { return kit::DeviceUiFacts{false, calm}; });
      QObject* screen = nullptr;
      std::function<void()> tap;
      std::function<bool()> shown;
      if (vod) {
        Media3VodScreen* s = openVod();
        ASSERT_NE(s, nullptr);
        playingVod();
        screen = s;
        tap = [s] { s->tapScreen(); };
        shown = [s] { return s->controlsVisible(); };
      } else {
        Media3LiveScreen* s = openLive();
        ASSERT_NE(s, nullptr);
        playing();
        screen = s;
        tap = [s] { s->tapScreen(); };
        shown = [s] { return s->controlsVisible(); };
      }
      ui::RenderHarness r(QSize(1280, 720));
      ASSERT_TRUE(loadView(r, screen, vod ? QStringLiteral("Media3VodScreen.qml") : QStringLiteral("Media3LiveScreen.qml")));
      QQuickItem* controls =
          findItem(r.view()->rootObject(), vod ? QStringLiteral("media3vod-controls") : QStringLiteral("media3-controls"));
      ASSERT_NE(controls, nullptr);
      EXPECT_EQ(controls->opacity(), 1.0);
      tap();
      ASSERT_FALSE(shown());
      if (calm) {
        EXPECT_EQ(controls->opacity(), 0.0);
        EXPECT_FALSE(controls->isVisible());
      } else {
        EXPECT_GT(controls->opacity(), 0.0);  // still fading out
      }
    }
  }
  kit::UiEnvironment::instance().setDeviceFactsProvider(nullptr);
}

// In Arabic the root view mirrors the layout: the top bar still runs left to right (Back at the
// left, the compatible player at the right), and the failure card's buttons run right to left.
TEST_F(LiveScreenTest, RendersMirrored) {
  language = QStringLiteral("ar");
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  playing();
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(loadView(r, s, QStringLiteral("Media3LiveScreen.qml"), true));
  QImage shot = r.grab();
  saveShot(shot, QStringLiteral("media3_live_rtl.png"));
  QQuickItem* root = r.view()->rootObject();
  QQuickItem* back = findItem(root, QStringLiteral("media3-ctl-0"));
  QQuickItem* standard = findItem(root, QStringLiteral("media3-ctl-4"));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(standard, nullptr);
  EXPECT_LT(sceneX(back), 200);
  EXPECT_GT(sceneX(standard), 1000);
  EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
}

TEST_F(LiveScreenTest, RendersTheFailureCardMirrored) {
  language = QStringLiteral("ar");
  host->reply(QStringLiteral("create"), channels::MethodResult::error(QStringLiteral("BOOM"), QStringLiteral("no")));
  Media3LiveArgs noFallback;
  noFallback.allowFallback = false;
  Media3LiveScreen* s = openLive(noFallback);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->cardShown());
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(loadView(r, s, QStringLiteral("Media3LiveScreen.qml"), true));
  QImage shot = r.grab();
  saveShot(shot, QStringLiteral("media3_live_card_rtl.png"));
  QQuickItem* root = r.view()->rootObject();
  QQuickItem* retry = findItem(root, QStringLiteral("media3-card-retry"));
  QQuickItem* back = findItem(root, QStringLiteral("media3-card-back"));
  ASSERT_NE(retry, nullptr);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(retry->mapToScene(QPointF(0, 0)).y(), back->mapToScene(QPointF(0, 0)).y());
  EXPECT_GT(sceneX(retry), sceneX(back));  // the first button sits at the right
  EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
}

// A relock while a dialog lies above the screen closes it once the dialog is gone.
TEST_F(LiveScreenTest, RelockUnderADialogLeavesOnceOnTopAgain) {
  rig = std::make_unique<GuardRig>(true);
  Media3LiveArgs args;
  args.item = nativeItem(QStringLiteral("live"), QStringLiteral("8"), QStringLiteral("http://127.0.0.1:9/live/8.ts"),
                         QStringLiteral("Night"), QStringLiteral("Adults"));
  Media3LiveScreen* s = openLive(args);
  ASSERT_NE(s, nullptr);
  playing();
  QCoro::Task<QVariant> dialog =
      h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("dialog"), ui::Route::Kind::Dialog));
  pump();
  rig->guard.lockNow();
  pump();
  EXPECT_FALSE(outcome->finished);
  h.navigator().pop();
  EXPECT_EQ(exited().reason, QStringLiteral("relock"));
  closeAll();
  rig.reset();
}
