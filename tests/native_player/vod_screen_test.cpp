// The native VOD screen against the fake native host: keys per state, scrubbing on the seek
// bar and its single seek, the caption key's notices, the track dialog, a fallback while the
// dialog is open, a relock during the hand-over, and the rendered picture with the controls,
// also mirrored. What it shares with the live screen is in both_screens_test.cpp.
#include <QAccessible>
#include <QImage>
#include <QQuickItem>
#include <QQuickView>

#include "native_screen_fixture.h"
#include "screens/native_player/media3_vod_screen.h"
#include "services/playback/subtitle_prefs.h"
#include "services/storage/storage_service.h"
#include "support/render_sweep.h"
#include "support/task_outcome.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/motion_policy.h"

using namespace ombrix;
using namespace ombrix::nativeplayer;
using namespace ombrix::testing;
namespace keys = ombrix::ui::keys;

namespace {

// Writes of the resume position take a second (on the test clock).
class SlowVodStore final : public Media3VodStore {
public:
  platform::Task<std::optional<qint64>> position(QString) const override { co_return std::nullopt; }
  platform::Task<std::optional<qint64>> duration(QString) const override { co_return std::nullopt; }
  platform::Task<void> savePosition(QString, qint64, bool) const override {
    auto waiting = platform::sleepMs(1000);
    co_await waiting;
  }
  platform::Task<void> saveDuration(QString, qint64) const override { co_return; }
  platform::Task<void> finish(QString) const override { co_return; }
  platform::Task<void> recordWatch(Channel) const override { co_return; }
};

class VodScreenTest : public NativeScreenTest {
protected:
  void tracks(QVariantList text) {
    send(QStringLiteral("tracks"),
         {{QStringLiteral("rev"), 3},
          {QStringLiteral("audio"), QVariantList{QVariantMap{{QStringLiteral("group"), 0},
                                                             {QStringLiteral("index"), 0},
                                                             {QStringLiteral("id"), QStringLiteral("a0")},
                                                             {QStringLiteral("selected"), true},
                                                             {QStringLiteral("supported"), true},
                                                             {QStringLiteral("label"), QStringLiteral("English")}}}},
          {QStringLiteral("text"), text}});
  }
};

QVariantMap textTrack(int index, const char* label, bool bitmap = false) {
  return {{QStringLiteral("group"), 1},
          {QStringLiteral("index"), index},
          {QStringLiteral("id"), QStringLiteral("t%1").arg(index)},
          {QStringLiteral("supported"), true},
          {QStringLiteral("bitmap"), bitmap},
          {QStringLiteral("language"), QStringLiteral("xx")},
          {QStringLiteral("label"), QString::fromLatin1(label)}};
}

}  // namespace

TEST_F(VodScreenTest, OpensWithTheSeekBarAndClocks) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(s->barAvailable());
  playingVod();
  EXPECT_TRUE(s->barAvailable());
  EXPECT_EQ(s->frames()->value().durationMs, 600000);
  EXPECT_EQ(s->positionClock(), QStringLiteral("01:00"));
  EXPECT_EQ(s->durationClock(), QStringLiteral("10:00"));
  EXPECT_EQ(s->title(), QStringLiteral("The Long Film"));
}

TEST_F(VodScreenTest, KeysPerState) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod();
  key(keys::Enter);  // within 400 ms: nothing
  EXPECT_EQ(host->count(QStringLiteral("pause")), 0);
  arm();
  struct Step {
    int key;
    int focus;
  };
  const std::vector<Step> steps = {
      {keys::ArrowUp, 100},   {keys::ArrowRight, 101}, {keys::ArrowRight, 102}, {keys::ArrowRight, 104},
      {keys::ArrowRight, 104}, {keys::ArrowDown, 6},   {keys::ArrowDown, 2},    {keys::ArrowRight, 3},
      {keys::ArrowRight, 4},  {keys::ArrowRight, 5},   {keys::ArrowRight, 5},   {keys::ArrowUp, 6},
      {keys::ArrowUp, 100},
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    key(steps[i].key);
    EXPECT_EQ(s->focusId(), steps[i].focus);
  }
  EXPECT_EQ(s->caption(), QString());  // a top-bar button shows its own label
  key(keys::ArrowDown);
  key(keys::ArrowDown);
  EXPECT_EQ(s->focusId(), 2);
  EXPECT_EQ(s->caption(), QStringLiteral("Pause"));
  // OK on play/pause pauses; the controls then stay up.
  key(keys::Enter);
  EXPECT_TRUE(spinUntil([&] { pump(1); return host->count(QStringLiteral("pause")) == 1; }));
  // The native side reports the pause.
  send(QStringLiteral("state"), {{QStringLiteral("state"), QStringLiteral("ready")}, {QStringLiteral("isPlaying"), false}});
  position(60000, false);
  EXPECT_EQ(s->primaryText(), QStringLiteral("Play"));
  advance(6000);
  EXPECT_TRUE(s->controlsVisible());
  // Media keys: rewind steps 10 s back.
  key(keys::MediaRewind);
  advance(250);
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), 1);
  EXPECT_EQ(host->lastArgs(QStringLiteral("seekTo")).value(QStringLiteral("positionMs")).toLongLong(), 50000);
  // An unmapped key is left alone.
  EXPECT_EQ(key(Qt::Key_F5), ui::KeyResult::Ignored);
}

TEST_F(VodScreenTest, ControlsHideWhilePlayingAndAKeyOnlyShowsThem) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod();
  advance(4999);
  EXPECT_TRUE(s->controlsVisible());
  advance(1);  // auto-hide 5 s after playback started
  EXPECT_FALSE(s->controlsVisible());
  key(keys::ArrowRight);  // only shows them
  EXPECT_TRUE(s->controlsVisible());
  EXPECT_EQ(s->focusId(), -1);
  EXPECT_FALSE(outcome->finished);
}

TEST_F(VodScreenTest, ScrubCommitsOneSeekAndBackAbandonsIt) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod(60000);
  arm();
  key(keys::ArrowUp);
  key(keys::ArrowDown);  // from the top bar down to the seek bar
  ASSERT_EQ(s->focusId(), 6);
  key(keys::ArrowRight);
  EXPECT_TRUE(s->scrubbing());
  EXPECT_EQ(s->frames()->value().targetMs.value_or(-1), 65000);  // a 10-minute title steps 5 s
  EXPECT_TRUE(s->clockHighlight());
  EXPECT_EQ(s->positionClock(), QStringLiteral("01:05"));
  key(keys::ArrowRight);
  EXPECT_EQ(s->frames()->value().targetMs.value_or(-1), 70000);
  advance(799);
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), 0);
  advance(1);
  advance(250);
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), 1);
  EXPECT_EQ(host->lastArgs(QStringLiteral("seekTo")).value(QStringLiteral("positionMs")).toLongLong(), 70000);
  EXPECT_FALSE(s->scrubbing());
  // Back while scrubbing abandons the target and keeps the screen.
  key(keys::ArrowLeft);
  EXPECT_TRUE(s->scrubbing());
  advance(200);
  key(keys::GoBack);
  EXPECT_FALSE(s->scrubbing());
  EXPECT_FALSE(outcome->finished);
  advance(1000);
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), 1);
  // Another mapped key commits a pending scrub first.
  key(keys::ArrowLeft);
  key(keys::ArrowLeft);
  key(keys::ArrowUp);
  EXPECT_FALSE(s->scrubbing());
  EXPECT_EQ(s->focusId(), 100);
  advance(250);
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), 2);
}

TEST_F(VodScreenTest, CaptionKeyNotices) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod();
  tracks({});
  key(Qt::Key_C);
  EXPECT_TRUE(s->noticeKeys().contains(QStringLiteral("media3vod-subs-pill")));
  EXPECT_EQ(s->notices().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("No subtitles in this video"));
  advance(2500);
  EXPECT_FALSE(s->noticeKeys().contains(QStringLiteral("media3vod-subs-pill")));
  tracks({textTrack(0, "PGS", true)});
  key(Qt::Key_C);
  EXPECT_EQ(s->notices().last().toMap().value(QStringLiteral("text")).toString(),
            QString::fromUtf8("Image-based subtitles can’t be displayed"));
  tracks({textTrack(0, "Klingon")});
  key(Qt::Key_C);
  EXPECT_TRUE(spinUntil([&] { pump(1); return host->count(QStringLiteral("selectTextTrack")) == 1; }));
  EXPECT_EQ(s->notices().last().toMap().value(QStringLiteral("text")).toString(), QStringLiteral("Subtitles: Klingon"));
  // Control-C is not the caption key.
  EXPECT_EQ(h.send(ui::makeKeyEvent(ui::KeyKind::Down, Qt::Key_C, ui::hid::None, {}, Qt::ControlModifier)),
            ui::KeyResult::Ignored);
}

TEST_F(VodScreenTest, TrackDialogAndFallbackWhileItIsOpen) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod();
  tracks({textTrack(0, "One"), textTrack(1, "Two")});
  arm();
  key(keys::ArrowDown);
  for (int i = 0; i < 3; ++i) key(keys::ArrowRight);
  ASSERT_EQ(s->focusId(), 5);
  key(keys::Enter);
  ASSERT_TRUE(s->tracksOpen());
  ASSERT_NE(s->trackDialog(), nullptr);
  EXPECT_EQ(s->trackDialog()->focusedKey(), QStringLiteral("media3-track-text-off"));
  key(keys::Escape);
  EXPECT_FALSE(s->tracksOpen());
  EXPECT_EQ(s->focusId(), 5);
  // Open again and pick the second subtitle.
  advance(200);
  key(keys::Enter);
  ASSERT_TRUE(s->tracksOpen());
  key(keys::ArrowDown);
  key(keys::ArrowDown);
  key(keys::Enter);
  EXPECT_FALSE(s->tracksOpen());
  EXPECT_TRUE(spinUntil([&] { pump(1); return host->count(QStringLiteral("selectTextTrack")) == 1; }));
  EXPECT_EQ(host->lastArgs(QStringLiteral("selectTextTrack")).value(QStringLiteral("index")).toInt(), 1);
  // A fallback verdict while the dialog is open closes it and leaves.
  advance(200);
  key(keys::Enter);
  ASSERT_TRUE(s->tracksOpen());
  send(QStringLiteral("error"), {{QStringLiteral("category"), QStringLiteral("unsupported")},
                                  {QStringLiteral("code"), 4003},
                                  {QStringLiteral("positionMs"), 60000},
                                  {QStringLiteral("codeName"), QStringLiteral("DECODING_FORMAT_UNSUPPORTED")}});
  advance(500);
  const Media3ExitResult r = exited();
  EXPECT_EQ(r.reason, QStringLiteral("fallback"));
  EXPECT_EQ(r.fallbackReason, std::optional<QString>(QStringLiteral("unsupported")));
}

TEST_F(VodScreenTest, LockedDownHasNoStandardButton) {
  Media3VodArgs args;
  args.lockedDown = true;  // alone: the standard player stays offered and allowed by the other flags
  Media3VodScreen* s = openVod(args);
  ASSERT_NE(s, nullptr);
  playingVod();
  arm();
  key(keys::ArrowUp);
  for (int i = 0; i < 4; ++i) key(keys::ArrowRight);
  EXPECT_EQ(s->focusId(), 102);
  s->tapControl(104);
  EXPECT_FALSE(outcome->finished);
}

TEST_F(VodScreenTest, RendersTheTestPatternWithControls) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod();
  send(QStringLiteral("cues"), {{QStringLiteral("text"), QStringLiteral("Hello there")}});
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(loadView(r, s, QStringLiteral("Media3VodScreen.qml")));
  arm();
  key(keys::ArrowUp);
  key(keys::ArrowDown);
  key(keys::ArrowRight);  // a scrub shows the bubble
  QImage shot = r.grab();
  ASSERT_FALSE(shot.isNull());
  saveShot(shot, QStringLiteral("media3_vod_scrub.png"));
  expectTestPattern(shot, 300);
  QQuickItem* root = r.view()->rootObject();
  for (const char* name : {"media3vod-controls", "media3vod-seekbar", "media3vod-time-pos", "media3vod-ctl-2",
                           "media3vod-scrub-bubble", "media3-subtitle-block"}) {
    QQuickItem* item = findItem(root, QString::fromLatin1(name));
    ASSERT_NE(item, nullptr) << name;
    EXPECT_TRUE(item->isVisible()) << name;
  }
  expectNothingOver(root, QStringLiteral("media3_vod_scrub.png"));
  EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
}

// A film with a long title playing with a subtitle (in the box and outlined), the controls
// shown and a scrub's bubble, at a television's sizes and the phone form, in English and
// mirrored in Arabic: no control or text drawn over another.
TEST_F(VodScreenTest, ControlsAndSubtitleStandClearAtEverySizeAndDirection) {
  for (const bool arabic : {false, true}) {
    for (const bool box : {true, false}) {
      SCOPED_TRACE(::testing::Message() << (arabic ? "ar" : "en") << (box ? " box" : " outline"));
      closeAll();
      language = arabic ? std::optional<QString>(QStringLiteral("ar")) : std::nullopt;
      SubtitlePrefs::setBox(box);
      Media3VodArgs args;
      args.item = nativeItem(QStringLiteral("movie"), QStringLiteral("m1"), QStringLiteral("http://127.0.0.1:9/movie/1.mp4"),
                             arabic ? QStringLiteral("مغامرات القبطان لا أحد الطويلة جدا وأصدقائه في البحر (1998)")
                                    : QStringLiteral("The Extraordinarily Long Adventures of Captain Nobody and His Friends (1998)"));
      Media3VodScreen* s = openVod(args);
      ASSERT_NE(s, nullptr);
      playingVod();
      send(QStringLiteral("cues"), {{QStringLiteral("text"), arabic ? QStringLiteral("مرحبا بكم\nفي الفيلم الطويل")
                                                                    : QStringLiteral("Hello there\nand welcome")}});
      bool scrubbed = false;
      render_check::Sweep sweep;
      sweep.name = QStringLiteral("media3_vod_%1_%2").arg(arabic ? "ar" : "en", box ? "box" : "outline");
      sweep.sizes = render_check::tvAndPhoneSizes();
      sweep.mirrored = {arabic};
      sweep.load = [&](ui::RenderHarness& r, bool rtl) {
        if (!loadView(r, s, QStringLiteral("Media3VodScreen.qml"), rtl)) return false;
        if (!scrubbed) {
          arm();
          key(keys::ArrowUp);
          key(keys::ArrowDown);
          key(keys::ArrowRight);  // a scrub shows the bubble
          scrubbed = true;
        }
        pump();
        return true;
      };
      sweep.look = [&](const render_check::Shot& shot) {
        for (const char* name : {"media3vod-controls", "media3vod-scrub-bubble", "media3-subtitle-block"}) {
          QQuickItem* item = findItem(shot.root, QString::fromLatin1(name));
          EXPECT_TRUE(item && item->isVisible()) << shot.label.toStdString() << ": " << name;
        }
      };
      const QStringList faults = render_check::sweep(sweep);
      EXPECT_TRUE(faults.isEmpty()) << faults.join(u'\n').toStdString();
    }
  }
  SubtitlePrefs::setBox(true);
}

// In Arabic the root view mirrors the layout, but the top bar, the seek row and the transport
// row stay left to right: Back at the left, the position clock left of the bar, rewind left of
// forward; only the title runs right to left.
TEST_F(VodScreenTest, RendersMirrored) {
  language = QStringLiteral("ar");
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod();
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(loadView(r, s, QStringLiteral("Media3VodScreen.qml"), true));
  arm();
  key(keys::ArrowUp);
  key(keys::ArrowDown);
  key(keys::ArrowRight);  // scrub forward: the bubble sits right of the thumb's start
  QImage shot = r.grab();
  saveShot(shot, QStringLiteral("media3_vod_rtl.png"));
  QQuickItem* root = r.view()->rootObject();
  auto at = [&](const char* name) {
    QQuickItem* item = findItem(root, QString::fromLatin1(name));
    EXPECT_NE(item, nullptr) << name;
    return item ? sceneX(item) : -1.0;
  };
  EXPECT_LT(at("media3vod-ctl-100"), 200);
  EXPECT_GT(at("media3vod-ctl-104"), 900);
  EXPECT_LT(at("media3vod-time-pos"), at("media3vod-seekbar"));
  EXPECT_GT(at("media3vod-time-dur"), at("media3vod-seekbar"));
  EXPECT_LT(at("media3vod-ctl-0"), at("media3vod-ctl-4"));
  // 65 s of a ten-minute title: the bubble is in the left part of the bar.
  EXPECT_LT(at("media3vod-scrub-bubble"), 640);
  QQuickItem* title = findItem(root, QStringLiteral("media3vod-title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignRight));
  expectNothingOver(root, QStringLiteral("media3_vod_rtl.png"));
  EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join(u'\n').toStdString();
}

// The bar's accessibility actions step 10 s each way through the screen's seek.
TEST_F(VodScreenTest, SeekBarAccessibilityStepsTenSeconds) {
  Media3VodScreen* s = openVod();
  ASSERT_NE(s, nullptr);
  playingVod(60000);
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(loadView(r, s, QStringLiteral("Media3VodScreen.qml")));
  QQuickItem* bar = findItem(r.view()->rootObject(), QStringLiteral("media3vod-seekbar"));
  ASSERT_NE(bar, nullptr);
  QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(bar);
  ASSERT_NE(a11y, nullptr);
  ASSERT_NE(a11y->actionInterface(), nullptr);
  EXPECT_EQ(a11y->role(), QAccessible::Slider);
  a11y->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
  advance(250);
  EXPECT_EQ(host->count(QStringLiteral("seekTo")), 1);
  EXPECT_EQ(host->lastArgs(QStringLiteral("seekTo")).value(QStringLiteral("positionMs")).toLongLong(), 70000);
}

// The user asks for the standard player; while the resume position is written a dialog comes
// up and the guard locks again. The released player does not stay on screen: the screen leaves
// with "relock" as soon as it is on top again.
TEST_F(VodScreenTest, RelockDuringTheHandOverLeavesOnceOnTopAgain) {
  rig = std::make_unique<GuardRig>(true);
  store = std::make_shared<SlowVodStore>();
  Media3VodArgs args;
  args.item = nativeItem(QStringLiteral("movie"), QStringLiteral("m7"), QStringLiteral("http://127.0.0.1:9/movie/7.mp4"),
                         QStringLiteral("Late Show"), QStringLiteral("Adults"));
  Media3VodScreen* s = openVod(args);
  ASSERT_NE(s, nullptr);
  playingVod();
  arm();
  s->tapControl(104);  // the compatible player: waits for the resume position first
  QCoro::Task<QVariant> dialog =
      h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("dialog"), ui::Route::Kind::Dialog));
  rig->background();
  pump();
  EXPECT_TRUE(released.isEmpty());
  advance(450);  // the screen waits 400 ms for the write
  EXPECT_FALSE(outcome->finished);
  EXPECT_EQ(released.size(), 1);  // the engine slot is free already
  h.navigator().pop();
  const Media3ExitResult r = exited();
  EXPECT_EQ(r.reason, QStringLiteral("relock"));
  EXPECT_FALSE(r.useStandard);
  closeAll();
  rig.reset();
}
