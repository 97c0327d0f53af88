// The preview part's views rendered at 1280×720 and 1920×1080, left to right and mirrored:
// the live layout with the preview panel at its width rule, the fullscreen view with its bar,
// and the stalled card over it.
#include <QCoreApplication>

#include "browser/browser_test_support.h"
#include "browser_ii/preview_support.h"
#include "browser_ii/render_support.h"
#include "player/player_test_support.h"
#include "screens/browser/live_fullscreen.h"
#include "screens/browser/preview_engine.h"
#include "screens/browser/preview_panel.h"
#include "ui/kit/motion_policy.h"
#include "utils/device_performance.h"

namespace ombrix {
namespace {

using browser_test::findItem;
using browser_test::ScreenRig;

class PreviewRenderTest : public ::testing::Test {
protected:
  void SetUp() override {
    scope.emplace();
    BrowserPreviewPart::hostPlaysPanelVideo() = true;  // a host that previews
    rig = std::make_unique<ScreenRig>(browser_test::liveData(
        {{QStringLiteral("News"), 4}, {QStringLiteral("Sport"), 3}},
        {browser_test::item(QStringLiteral("77"), QStringLiteral("Al Jazeera الجزيرة"), QStringLiteral("News"))}));
    BrowserHookFactories::preview() = rig->savedPreview;
    rig->open(ContentSection::live);
    for (int i = 0; i < 3 && rig->screen->_zone != BrowserZone::ch; ++i) {
      rig->h.tap(ui::keys::ArrowRight);
      rig->frames();
    }
  }
  void TearDown() override {
    rig.reset();
    BrowserPreviewPart::hostPlaysPanelVideo() = false;
    scope.reset();
  }
  BrowserPreviewPart& part() { return *dynamic_cast<BrowserPreviewPart*>(&rig->screen->previewHooks()); }

  std::optional<browser_ii::PreviewScope> scope;
  std::unique_ptr<ScreenRig> rig;
};

TEST_F(PreviewRenderTest, ThePanelFollowsItsWidthRuleAtBothSizes) {
  rig->h.tap(ui::keys::ArrowRight);  // the panel takes the focus
  rig->frames();
  ASSERT_EQ(rig->screen->_zone, BrowserZone::preview);
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    browser_test::renderBoth(rig->screen.get(), size, QStringLiteral("preview_panel"), [](QQuickItem* root, bool) {
      // The canvas is 1280 × 720 at both sizes: a 512-wide panel, its picture 488 × 274.5.
      QQuickItem* picture = findItem(root, QStringLiteral("previewPicture"));
      ASSERT_NE(picture, nullptr);
      EXPECT_DOUBLE_EQ(picture->width(), 512 - 24);
      EXPECT_DOUBLE_EQ(picture->height(), (512 - 24) * 9.0 / 16);
      QQuickItem* watch = findItem(root, QStringLiteral("previewWatch"));
      ASSERT_NE(watch, nullptr);
      EXPECT_LE(watch->width(), 240);
    });
  }
}

TEST_F(PreviewRenderTest, TheFullscreenViewWithItsBarAndTheStalledCard) {
  part().enterLiveFullscreen(*rig->screen->_focusedChannel());
  rig->h.advance(0);
  rig->frames();
  playertest::pump();
  ASSERT_TRUE(part().fullscreen().shown());
  rig->h.tap(ui::keys::ArrowRight);  // the fit button is focused
  for (const QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    browser_test::renderBoth(rig->screen.get(), size, QStringLiteral("live_fullscreen"), [](QQuickItem* root, bool) {
      QQuickItem* bar = findItem(root, QStringLiteral("fsTopBar"));
      ASSERT_NE(bar, nullptr);
      EXPECT_DOUBLE_EQ(bar->height(), 72);
      EXPECT_DOUBLE_EQ(bar->opacity(), 1);
      QQuickItem* title = findItem(root, QStringLiteral("fsTitle"));
      ASSERT_NE(title, nullptr);
      EXPECT_GT(title->width(), 200);
      EXPECT_NE(findItem(root, QStringLiteral("fsFit")), nullptr);
    });
  }
  // Buffering for the whole limit: the stalled card covers the view.
  auto* engine = static_cast<playertest::FakeEngine*>(part().engine().engine());
  ASSERT_NE(engine, nullptr);
  engine->setPlaying(true, true);
  rig->h.advance(LiveFullscreen::kStallMs + 1000);
  ASSERT_TRUE(part().fullscreen().stalled());
  browser_test::renderBoth(rig->screen.get(), QSize(1280, 720), QStringLiteral("live_fullscreen_stalled"),
                           [](QQuickItem* root, bool) {
                             EXPECT_NE(findItem(root, QStringLiteral("fsStalledCard")), nullptr);
                           });
}

// The browser's state goes before its page: neither the preview panel nor the fullscreen view
// over it may log a warning while the page is drawn without it.
TEST_F(PreviewRenderTest, PanelAndFullscreenOutliveTheirStateWithoutWarnings) {
  for (const bool fullscreen : {false, true}) {
    SCOPED_TRACE(fullscreen ? "fullscreen" : "panel");
    if (!rig) SetUp();
    rig->h.tap(ui::keys::ArrowRight);  // the panel takes the focus
    rig->frames();
    if (fullscreen) {
      part().enterLiveFullscreen(*rig->screen->_focusedChannel());
      rig->h.advance(0);
      rig->frames();
      playertest::pump();
      ASSERT_TRUE(part().fullscreen().shown());
    }
    browser_ii::renderOutlivingState(rig->screen.get(), BrowserScreenState::viewUrl(), [&] { rig->screen.reset(); },
                                     QLatin1String(fullscreen ? "fsTopBar" : "previewPicture"));
    TearDown();
  }
}

}  // namespace
}  // namespace ombrix
