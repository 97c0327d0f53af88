// The native live screen against the fake native host: the watch record, keys per state, the
// failure card, a fallback that waits for the screen to be on top again, a relock under a
// dialog, and the rendered picture (the host's test pattern), also mirrored. What it shares with
// the VOD screen is in both_screens_test.cpp.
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

TEST_F(LiveScreenTest, TheWatchIsRecordedOnceThePictureIsUp) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(recorded.isEmpty());
  playing();
  EXPECT_TRUE(s->watchRecorded());
  ASSERT_EQ(recorded.size(), 1);
  EXPECT_EQ(recorded[0].type(), QStringLiteral("live"));
  EXPECT_EQ(recorded[0].id(), QStringLiteral("42"));
  send(QStringLiteral("firstFrame"), {{QStringLiteral("sinceOpenMs"), 10}});
  EXPECT_EQ(recorded.size(), 1);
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
  Media3LiveScreen* s = openLiveOnCard();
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
  Media3LiveScreen* s = openLiveOnCard();
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->cardShown());
  key(keys::GoBack);
  EXPECT_EQ(exited().reason, QStringLiteral("back"));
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

TEST_F(LiveScreenTest, RendersTheTestPattern) {
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  playing();
  const Shown v = show(s, QStringLiteral("Media3LiveScreen.qml"), QStringLiteral("media3_live_playing.png"));
  ASSERT_TRUE(v.loaded);
  ASSERT_FALSE(v.shot.isNull());
  // The colour bars: white at the left, blue at the right, below the top bar.
  expectTestPattern(v.shot, 360);
  QQuickItem* controls = v.item(QStringLiteral("media3-controls"));
  ASSERT_NE(controls, nullptr);
  EXPECT_TRUE(controls->isVisible());
  EXPECT_TRUE(v.errors().isEmpty()) << v.errors().toStdString();
}

// The failure card's buttons sit side by side when they fit: Retry first, at the left, or at the
// right in Arabic, where the root view mirrors the layout.
TEST_F(LiveScreenTest, RendersTheFailureCard) {
  for (const bool rtl : {false, true}) {
    SCOPED_TRACE(rtl);
    closeAll();
    language = rtl ? std::optional<QString>(QStringLiteral("ar")) : std::nullopt;
    Media3LiveScreen* s = openLiveOnCard();
    ASSERT_NE(s, nullptr);
    const Shown v = show(s, QStringLiteral("Media3LiveScreen.qml"),
                         rtl ? QStringLiteral("media3_live_card_rtl.png") : QStringLiteral("media3_live_card.png"), rtl);
    ASSERT_TRUE(v.loaded);
    ASSERT_FALSE(v.shot.isNull());
    QQuickItem* retry = v.item(QStringLiteral("media3-card-retry"));
    QQuickItem* back = v.item(QStringLiteral("media3-card-back"));
    ASSERT_NE(retry, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_NE(v.item(QStringLiteral("media3-card-detail")), nullptr);
    EXPECT_TRUE(retry->isVisible());
    EXPECT_EQ(retry->mapToScene(QPointF(0, 0)).y(), back->mapToScene(QPointF(0, 0)).y());
    if (rtl)
      EXPECT_GT(sceneX(retry), sceneX(back));
    else
      EXPECT_LT(sceneX(retry), sceneX(back));
    EXPECT_TRUE(v.errors().isEmpty()) << v.errors().toStdString();
  }
}

// In Arabic the root view mirrors the layout, but the top bar still runs left to right: Back at
// the left, the compatible player at the right.
TEST_F(LiveScreenTest, RendersMirrored) {
  language = QStringLiteral("ar");
  Media3LiveScreen* s = openLive();
  ASSERT_NE(s, nullptr);
  playing();
  const Shown v = show(s, QStringLiteral("Media3LiveScreen.qml"), QStringLiteral("media3_live_rtl.png"), true);
  ASSERT_TRUE(v.loaded);
  QQuickItem* back = v.item(QStringLiteral("media3-ctl-0"));
  QQuickItem* standard = v.item(QStringLiteral("media3-ctl-4"));
  ASSERT_NE(back, nullptr);
  ASSERT_NE(standard, nullptr);
  EXPECT_LT(sceneX(back), 200);
  EXPECT_GT(sceneX(standard), 1000);
  EXPECT_TRUE(v.errors().isEmpty()) << v.errors().toStdString();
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
