// The preview part inside a real browser screen over a scripted engine: the panel's preview
// once the focus rests, OK on Watch now (tap plays, hold opens the fullscreen view), the
// fullscreen view's keys and top bar, its spinner and stall rules, retry and quality.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "browser/browser_test_support.h"
#include "player/player_test_support.h"
#include "screens/browser/live_fullscreen.h"
#include "screens/browser/preview_engine.h"
#include "screens/browser/preview_panel.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "services/storage/storage_service.h"
#include "ui/engine/lifecycle.h"
#include "utils/device_performance.h"

namespace ombrix {
namespace {

using browser_test::ScreenRig;
using playertest::FakeEngine;

class LiveFullscreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    playertest::resetGate();
    player::PlayerEngineGate::setLockProbeForTests(playertest::freeLockProbe);
    BrowserPreviewPart::engineFactoryForTests() = [this](QObject* parent) {
      auto* e = new FakeEngine(parent);
      e->hangOpen = hangOpens;
      engines.append(e);
      return e;
    };
    StorageService::instance().setQualityPref(QStringLiteral("auto"));
    BrowserPreviewPart::hostPlaysPanelVideo() = true;  // a host that previews
    DevicePerformance::resetForTests();
    DevicePerformance::applyProfile(QVariantMap{{"totalMemMb", 8192}});
  }
  void TearDown() override {
    rig.reset();
    DevicePerformance::resetForTests();
    BrowserPreviewPart::engineFactoryForTests() = nullptr;
    BrowserPreviewPart::hostPlaysPanelVideo() = false;
    for (const auto& e : engines)
      if (e) static_cast<FakeEngine*>(e.data())->release();
    playertest::pump();
    playertest::resetGate();
  }

  void open(const QList<Channel>& extra = {}) {
    rig = std::make_unique<ScreenRig>(browser_test::liveData({{QStringLiteral("News"), 3}}, extra));
    BrowserHookFactories::preview() = rig->savedPreview;  // the real preview part
    rig->open(ContentSection::live);
    // Into the channel list.
    for (int i = 0; i < 3 && screen()._zone != BrowserZone::ch; ++i) {
      rig->h.tap(ui::keys::ArrowRight);
      settle();
    }
    ASSERT_EQ(screen()._zone, BrowserZone::ch);
  }
  BrowserScreenState& screen() { return *rig->screen; }
  BrowserPreviewPart& part() { return *dynamic_cast<BrowserPreviewPart*>(&screen().previewHooks()); }
  LiveFullscreen& fs() { return part().fullscreen(); }
  FakeEngine* engine() { return engines.isEmpty() ? nullptr : static_cast<FakeEngine*>(engines.last().data()); }
  void settle(qint64 ms = 0) {
    rig->h.advance(ms);
    rig->frames(2);
    playertest::pump();
  }
  void toPreview() {
    rig->h.tap(ui::keys::ArrowRight);
    settle();
    ASSERT_EQ(screen()._zone, BrowserZone::preview);
  }
  QString focusedUrl() { return screen()._focusedChannel()->streamUrl(); }

  bool hangOpens = false;
  QList<QPointer<player::PlayerEngine>> engines;
  std::unique_ptr<ScreenRig> rig;
};

TEST_F(LiveFullscreenTest, ThePanelPreviewStartsOnceTheFocusRestsWithSoundAndStopsWhenItMoves) {
  open();
  ASSERT_TRUE(BrowserPreviewPart::previewEnabled());
  settle(BrowserPreviewPart::kDwellMs);
  ASSERT_NE(engine(), nullptr);
  EXPECT_EQ(engine()->opens(), QStringList{focusedUrl()});
  EXPECT_EQ(engine()->calls.filter(QStringLiteral("volume:")), QStringList{QStringLiteral("volume:100")});
  EXPECT_FALSE(part().muted());
  EXPECT_FALSE(part().showsVideo());  // no picture yet
  engine()->st.height = 180;
  engine()->setWidth(320);
  EXPECT_TRUE(part().showsVideo());

  // The next row: the old stream stops at once, the new one waits for the focus to rest.
  rig->h.tap(ui::keys::ArrowDown);
  settle();
  EXPECT_EQ(part().engine().currentUrl(), QString());
  EXPECT_EQ(engine()->count(QStringLiteral("stop")), 1);
  EXPECT_FALSE(part().showsVideo());
  rig->h.tap(ui::keys::ArrowDown);
  settle(BrowserPreviewPart::kDwellMs - 100);
  EXPECT_EQ(engine()->opens().size(), 1);
  settle(100);
  EXPECT_EQ(engine()->opens().size(), 2);
  EXPECT_EQ(engine()->opens().last(), focusedUrl());
  EXPECT_EQ(engines.size(), 1);  // one engine, reused

  // The sound action mutes the preview, and the next open stays muted.
  toPreview();
  rig->h.tap(ui::keys::ArrowRight);
  rig->h.tap(ui::keys::ArrowRight);
  ASSERT_EQ(screen()._previewAction, 2);
  rig->h.tap(ui::keys::Enter);
  settle();
  EXPECT_TRUE(part().muted());
  EXPECT_EQ(engine()->calls.last(), QStringLiteral("volume:0"));
  rig->h.tap(ui::keys::ArrowUp);
  settle(BrowserPreviewPart::kDwellMs);
  EXPECT_EQ(engine()->opens().size(), 3);
  EXPECT_EQ(engine()->calls.filter(QStringLiteral("volume:")).last(), QStringLiteral("volume:0"));
}

TEST_F(LiveFullscreenTest, OkOnWatchNowPlaysOnReleaseAndAHeldOkOpensTheFullscreenView) {
  open();
  settle(BrowserPreviewPart::kDwellMs);
  toPreview();
  const QString url = focusedUrl();

  // A tap: the standard player.
  rig->h.down(ui::keys::Enter);
  settle();
  EXPECT_TRUE(rig->played.isEmpty());
  rig->h.up(ui::keys::Enter);
  settle();
  ASSERT_EQ(rig->played.size(), 1);
  EXPECT_EQ(rig->played.first().streamUrl(), url);
  EXPECT_FALSE(fs().shown());

  // A hold: the fullscreen view; the release does nothing more.
  screen()._setZone(BrowserZone::preview);
  screen()._previewAction = 0;
  rig->h.advance(200);
  rig->h.down(ui::keys::Enter);
  rig->h.repeat(ui::keys::Enter);
  settle();
  ASSERT_TRUE(fs().shown());
  EXPECT_TRUE(screen()._fullscreen);
  rig->h.up(ui::keys::Enter);
  settle();
  EXPECT_EQ(rig->played.size(), 1);
  EXPECT_EQ(fs().channel()->streamUrl(), url);
  EXPECT_EQ(engine()->opens().last(), url);
  EXPECT_FALSE(part().showsVideo());  // the view draws the picture now
  EXPECT_EQ(part().engineObject(), nullptr);

  // The bar: clamped at both ends, hidden after 4 s, the first key only shows it again.
  rig->h.tap(ui::keys::ArrowLeft);
  EXPECT_EQ(fs().button(), 0);
  for (int i = 0; i < 5; ++i) rig->h.tap(ui::keys::ArrowRight);
  EXPECT_EQ(fs().button(), 3);
  settle(LiveFullscreen::kHideMs);
  EXPECT_FALSE(fs().controlsVisible());
  rig->h.tap(ui::keys::ArrowLeft);
  EXPECT_TRUE(fs().controlsVisible());
  EXPECT_EQ(fs().button(), 3);
  rig->h.tap(ui::keys::ArrowLeft);
  rig->h.tap(ui::keys::ArrowLeft);
  EXPECT_EQ(fs().button(), 1);
  rig->h.advance(200);
  rig->h.tap(ui::keys::Enter);
  EXPECT_EQ(fs().fit(), QStringLiteral("cover"));
  rig->h.tap(ui::keys::ArrowRight);
  rig->h.advance(200);
  rig->h.tap(ui::keys::Enter);  // sound: the view's own mute
  EXPECT_TRUE(fs().muted());
  EXPECT_EQ(engine()->calls.last(), QStringLiteral("volume:0"));

  // Back leaves: the list has the keys again, the fit resets, the button stays.
  rig->h.tap(ui::keys::Escape);
  settle();
  EXPECT_FALSE(fs().shown());
  EXPECT_FALSE(screen()._fullscreen);
  EXPECT_TRUE(screen().shown());  // only the view closed, not the browser
  EXPECT_EQ(screen()._zone, BrowserZone::ch);
  EXPECT_EQ(fs().fitIndex(), 0);
  EXPECT_EQ(fs().button(), 2);
  EXPECT_EQ(engine()->calls.last(), QStringLiteral("volume:100"));  // the panel's sound is on
}

TEST_F(LiveFullscreenTest, SpinnerAndStallFollowTheBuffering) {
  open();
  part().enterLiveFullscreen(*screen()._focusedChannel());
  settle();
  ASSERT_TRUE(fs().shown());
  FakeEngine* e = engine();
  ASSERT_NE(e, nullptr);
  EXPECT_FALSE(fs().reconnecting());  // the open went through

  // Buffering that ends before 700 ms shows no spinner and leaves no stall timer.
  e->setPlaying(true, true);
  settle(LiveFullscreen::kSpinnerDelayMs - 100);
  EXPECT_FALSE(fs().reconnecting());
  e->setPlaying(true, false);
  settle();
  EXPECT_FALSE(fs().stallTimerActive());
  EXPECT_FALSE(fs().spinnerTimerActive());

  // Buffering that goes on: the spinner after 700 ms, the stalled card 20 s after the open.
  e->setPlaying(true, true);
  settle(LiveFullscreen::kSpinnerDelayMs);
  EXPECT_TRUE(fs().reconnecting());
  settle(LiveFullscreen::kStallMs);
  EXPECT_TRUE(fs().stalled());
  EXPECT_FALSE(fs().reconnecting());
  EXPECT_NE(fs().stalledCard(), nullptr);

  // Retry long after the open: a new open at once, the card goes.
  const int opensBefore = int(e->opens().size());
  fs().retry();
  settle();
  EXPECT_FALSE(fs().stalled());
  EXPECT_EQ(fs().stalledCard(), nullptr);
  EXPECT_EQ(e->opens().size(), opensBefore + 1);

  // Back on the stalled card leaves the view.
  settle(LiveFullscreen::kStallMs + 1000);
  ASSERT_TRUE(fs().stalled());
  rig->h.tap(ui::keys::Escape);
  settle();
  EXPECT_FALSE(fs().shown());
  EXPECT_TRUE(screen().shown());
}

TEST_F(LiveFullscreenTest, AUhdItemGets75sUntilItsFirstPictureThen20s) {
  open({browser_test::item(QStringLiteral("90"), QStringLiteral("Sport 4K"), QStringLiteral("News"))});
  Channel uhd;
  for (const Channel& c : *screen()._channels)
    if (c.name() == u"Sport 4K") uhd = c;
  ASSERT_FALSE(uhd.isNull());
  part().enterLiveFullscreen(uhd);
  settle();
  FakeEngine* e = engine();
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(part().engine().uhd());
  e->setPlaying(false, true);
  settle(LiveFullscreen::kStallMs + 1000);
  EXPECT_FALSE(fs().stalled());
  EXPECT_TRUE(fs().stallTimerActive());
  settle(LiveFullscreen::kUhdStallMs - LiveFullscreen::kStallMs);
  EXPECT_TRUE(fs().stalled());

  // Retried; the first picture arrives, and the same item now gets 20 s.
  fs().retry();
  settle();
  EXPECT_FALSE(fs().stalled());
  e->st.height = 2160;
  e->setWidth(3840);
  settle(LiveFullscreen::kStallMs + 500);
  EXPECT_TRUE(fs().stalled());
}

TEST_F(LiveFullscreenTest, ARetryWhileARecentOpenIsUnderWayOpensNothing) {
  open();
  hangOpens = true;
  part().enterLiveFullscreen(*screen()._focusedChannel());
  settle();
  FakeEngine* e = engine();
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(part().engine().opening());
  EXPECT_TRUE(fs().reconnecting());
  settle(10000);
  fs().retry();
  settle();
  EXPECT_EQ(e->opens().size(), 1);
  EXPECT_TRUE(fs().stallTimerActive());
  EXPECT_TRUE(fs().reconnecting());
  EXPECT_FALSE(fs().stalled());
}

TEST_F(LiveFullscreenTest, AQualityChangeIsStoredSetOnTheEngineAndReopensUnlessItIsTheSame) {
  open();
  part().enterLiveFullscreen(*screen()._focusedChannel());
  settle();
  FakeEngine* e = engine();
  ASSERT_NE(e, nullptr);
  const int opens = int(e->opens().size());
  auto same = fs().changeQuality(QStringLiteral("auto"));
  Q_UNUSED(same);
  settle();
  EXPECT_EQ(e->opens().size(), opens);
  auto high = fs().changeQuality(QStringLiteral("high"));
  Q_UNUSED(high);
  settle();
  EXPECT_EQ(StorageService::instance().getQualityPref(), QStringLiteral("high"));
  EXPECT_TRUE(e->calls.contains(QStringLiteral("prop:hls-bitrate=max")));
  EXPECT_EQ(e->opens().size(), opens + 1);
  EXPECT_EQ(fs().quality(), QStringLiteral("high"));
}

// This desktop (any device) and a low-tier device on a host that previews keep the card:
// browsing opens no engine, and a held OK, a tap on Watch now and a double tap on the card
// all play in the standard player.
TEST_F(LiveFullscreenTest, WithoutAPanelPreviewTheCardStaysAndEveryWayInPlaysInTheStandardPlayer) {
  struct Case {
    const char* name;
    bool hostPreviews;
    int memMb;
  };
  const Case cases[] = {{"this desktop", false, 8192}, {"a low-tier device", true, 1024}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BrowserPreviewPart::hostPlaysPanelVideo() = c.hostPreviews;
    DevicePerformance::resetForTests();
    DevicePerformance::applyProfile(QVariantMap{{"totalMemMb", c.memMb}});
    open();
    settle(BrowserPreviewPart::kDwellMs * 2);
    EXPECT_TRUE(engines.isEmpty());
    toPreview();
    rig->h.down(ui::keys::Enter);
    rig->h.repeat(ui::keys::Enter);
    settle();
    EXPECT_FALSE(fs().shown());
    EXPECT_FALSE(screen()._fullscreen);
    EXPECT_EQ(rig->played.size(), 1);
    rig->h.up(ui::keys::Enter);
    settle();
    EXPECT_EQ(rig->played.size(), 1);
    settle(200);
    part().tapWatch();
    settle();
    EXPECT_EQ(rig->played.size(), 2);
    part().doubleTapPicture();
    settle();
    EXPECT_EQ(rig->played.size(), 3);
    EXPECT_FALSE(fs().shown());
    part().toggleMute();
    EXPECT_TRUE(part().muted());
    EXPECT_TRUE(engines.isEmpty());
  }
}

// The screen says which of the panel's actions is selected, and what OK on the heart will do,
// with a change signal on each key (the journey trace waits on it before its OK).
TEST_F(LiveFullscreenTest, TheSelectedPreviewActionIsPublishedOnEachKey) {
  BrowserPreviewPart::hostPlaysPanelVideo() = false;  // this desktop: the card
  open();
  QSignalSpy changes(&screen(), &BrowserScreenState::previewFocusChanged);
  struct Step {
    ui::LogicalKey key;
    const char* selected;
  };
  const Step steps[] = {
      {ui::keys::ArrowRight, "watch"},         {ui::keys::ArrowRight, "add-favourite"},
      {ui::keys::Enter, "remove-favourite"},   {ui::keys::ArrowRight, "sound"},
      {ui::keys::ArrowLeft, "remove-favourite"}, {ui::keys::Enter, "add-favourite"},
      {ui::keys::ArrowLeft, "watch"},          {ui::keys::ArrowLeft, "-"},
  };
  EXPECT_EQ(screen().property("previewFocus").toString(), QStringLiteral("-"));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.selected);
    const qsizetype before = changes.size();
    rig->h.tap(step.key);
    settle(500);  // past OK's debounce
    EXPECT_EQ(screen().property("previewFocus").toString(), QLatin1String(step.selected));
    EXPECT_GT(changes.size(), before);
  }
  EXPECT_EQ(screen()._zone, BrowserZone::ch);
  EXPECT_TRUE(rig->favorites.isEmpty());  // added, then removed again
  EXPECT_TRUE(rig->played.isEmpty());
}

// The application going away stops the preview (panel or fullscreen view); a window that only
// lost the keyboard keeps it; back to resumed the panel starts again once the focus rests and
// the fullscreen view reopens its item.
TEST_F(LiveFullscreenTest, ThePreviewStopsWhileTheAppIsAwayAndStartsAgainOnReturn) {
  open();
  ui::LifecycleTracker life;
  const auto feed = [&](Qt::ApplicationState app, QWindow::Visibility vis) {
    life.update(app, vis, true);
    settle();
  };
  feed(Qt::ApplicationActive, QWindow::Windowed);
  part().followLifecycle(&life);
  settle(BrowserPreviewPart::kDwellMs);
  ASSERT_NE(engine(), nullptr);
  ASSERT_EQ(part().engine().currentUrl(), focusedUrl());

  feed(Qt::ApplicationInactive, QWindow::Windowed);
  EXPECT_EQ(part().engine().currentUrl(), focusedUrl());
  EXPECT_EQ(engine()->count(QStringLiteral("stop")), 0);

  struct Away {
    const char* name;
    Qt::ApplicationState app;
    QWindow::Visibility vis;
  };
  for (const Away& a : {Away{"minimised", Qt::ApplicationActive, QWindow::Minimized},
                        Away{"hidden", Qt::ApplicationHidden, QWindow::Windowed},
                        Away{"suspended", Qt::ApplicationSuspended, QWindow::Windowed}}) {
    SCOPED_TRACE(a.name);
    const int stops = engine()->count(QStringLiteral("stop"));
    const auto opens = engine()->opens().size();
    feed(a.app, a.vis);
    EXPECT_TRUE(part().appAway());
    EXPECT_EQ(part().engine().currentUrl(), QString());
    EXPECT_EQ(engine()->count(QStringLiteral("stop")), stops + 1);
    EXPECT_FALSE(engine()->st.playing);
    // Nothing starts while away, not even when the focus moves and rests.
    rig->h.tap(opens % 2 ? ui::keys::ArrowUp : ui::keys::ArrowDown);
    settle(BrowserPreviewPart::kDwellMs * 2);
    EXPECT_EQ(engine()->opens().size(), opens);
    // Inactive on the way back is not enough; resumed is.
    feed(Qt::ApplicationInactive, QWindow::Windowed);
    settle(BrowserPreviewPart::kDwellMs * 2);
    EXPECT_EQ(engine()->opens().size(), opens);
    feed(Qt::ApplicationActive, QWindow::Windowed);
    EXPECT_FALSE(part().appAway());
    settle(BrowserPreviewPart::kDwellMs - 100);
    EXPECT_EQ(engine()->opens().size(), opens);
    settle(100);
    ASSERT_EQ(engine()->opens().size(), opens + 1);
    EXPECT_EQ(engine()->opens().last(), focusedUrl());
  }

  // The fullscreen view stays up while away, with no stall card, and plays its item again.
  part().enterLiveFullscreen(*screen()._focusedChannel());
  settle();
  ASSERT_TRUE(fs().shown());
  const QString url = fs().channel()->streamUrl();
  engine()->setPlaying(true, true);
  feed(Qt::ApplicationActive, QWindow::Minimized);
  EXPECT_EQ(part().engine().currentUrl(), QString());
  EXPECT_TRUE(fs().shown());
  settle(LiveFullscreen::kUhdStallMs);
  EXPECT_FALSE(fs().stalled());
  EXPECT_FALSE(fs().reconnecting());
  const auto opens = engine()->opens().size();
  feed(Qt::ApplicationActive, QWindow::Windowed);
  EXPECT_TRUE(fs().shown());
  ASSERT_EQ(engine()->opens().size(), opens + 1);
  EXPECT_EQ(engine()->opens().last(), url);
  EXPECT_EQ(part().engine().currentUrl(), url);
}

// A parental guard change stops a preview whose item became locked and leaves the view; a lock
// on another category changes nothing.
TEST_F(LiveFullscreenTest, AGuardChangeStopsThePreviewOfALockedItemOnly) {
  ParentalService& service = ParentalService::instance();
  ParentalGuard& guard = ParentalGuard::instance();
  guard.init();
  QCoro::waitFor(service.setPin(QStringLiteral("1234")));
  service.setLockedGroups({});
  struct Case {
    const char* name;
    bool fullscreen;
    QString lockedGroup;
    bool stops;
  };
  for (const Case& c : {Case{"panel, other group", false, QStringLiteral("Kids"), false},
                        Case{"panel, own group", false, QStringLiteral("News"), true},
                        Case{"fullscreen, other group", true, QStringLiteral("Kids"), false},
                        Case{"fullscreen, own group", true, QStringLiteral("News"), true}}) {
    SCOPED_TRACE(c.name);
    service.setLockedGroups({});
    guard.lockNow();
    TearDown();
    SetUp();
    engines.clear();
    open();
    settle(BrowserPreviewPart::kDwellMs);
    if (c.fullscreen) {
      part().enterLiveFullscreen(*screen()._focusedChannel());
      settle();
      ASSERT_TRUE(fs().shown());
    }
    const QString url = focusedUrl();
    ASSERT_EQ(part().engine().currentUrl(), url);
    const int revision = guard.revision();
    service.setLockedGroups({c.lockedGroup});
    settle();
    ASSERT_GT(guard.revision(), revision);
    EXPECT_EQ(part().engine().currentUrl(), c.stops ? QString() : url);
    EXPECT_EQ(engine()->count(QStringLiteral("stop")), c.stops ? 1 : 0);
    EXPECT_EQ(fs().shown(), c.fullscreen && !c.stops);
    // A locked item does not start again once the focus rests.
    settle(BrowserPreviewPart::kDwellMs * 2);
    EXPECT_EQ(engine()->opens().size(), 1);
  }
  service.setLockedGroups({});
  QCoro::waitFor(service.removePin());
}

TEST_F(LiveFullscreenTest, FsStallPolicyRefusesOnlyARecentOpenStillUnderWay) {
  struct Case {
    bool opening;
    qint64 since;
    bool allowed;
  };
  for (const Case& c : {Case{true, 10000, false}, Case{true, 59999, false}, Case{true, 60000, true},
                        Case{false, 10, true}, Case{false, 90000, true}})
    EXPECT_EQ(FsStallPolicy::retryAllowed(c.opening, c.since), c.allowed) << c.opening << " " << c.since;
}

}  // namespace
}  // namespace ombrix
