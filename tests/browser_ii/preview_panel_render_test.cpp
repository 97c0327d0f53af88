// The live preview panel of the program's preview part drawn at 1280×720 and 1920×1080, left
// to right and mirrored: the guide card reads from its start edge, the right in Arabic.
#include "browser/browser_test_support.h"
#include "browser_ii/preview_support.h"
#include "player/player_test_support.h"
#include "screens/browser/preview_panel.h"
#include "ui/kit/motion_policy.h"

namespace ombrix {
namespace {

using browser_test::ScreenRig;

class PreviewPanelRenderTest : public ::testing::Test {
protected:
  void SetUp() override { scope.emplace(browser_ii::PreviewScope::Options{.aboveLowTier = false}); }
  void TearDown() override { scope.reset(); }
  std::optional<browser_ii::PreviewScope> scope;
};

// The NOW line and the programme (a Latin title too) start at the card's start edge.
TEST_F(PreviewPanelRenderTest, TheGuideCardStartsAtTheStartEdge) {
  ChannelFields f = browser_test::item(QStringLiteral("90"), QStringLiteral("News Plus"), QStringLiteral("News")).fields();
  f.tvgProgram = QStringLiteral("Evening news");
  ScreenRig rig(browser_test::liveData({{QStringLiteral("News"), 2}}, {Channel(f)}));
  BrowserHookFactories::preview() = rig.savedPreview;  // the program's preview part
  rig.open(ContentSection::live);
  BrowserScreenState& s = *rig.screen;
  const int news = int(s._cats.indexOf(QStringLiteral("News")));
  ASSERT_GE(news, 0);
  s.tapCategory(news);
  rig.frames();
  s._setChCursor(2);
  rig.frames();
  for (QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    browser_test::renderBoth(&s, size, QStringLiteral("preview_guide"), [](QQuickItem* root, bool rtl) {
      QQuickItem* card = browser_test::findItem(root, QStringLiteral("previewGuide"));
      QQuickItem* now = browser_test::findItem(root, QStringLiteral("previewGuideNow"));
      QQuickItem* programme = browser_test::findItem(root, QStringLiteral("previewGuideProgramme"));
      ASSERT_TRUE(card && now && programme);
      ASSERT_TRUE(card->isVisible() && programme->isVisible());
      const auto scene = [](QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
      const QRectF inner = scene(programme->parentItem());  // the card's column, inside its padding
      EXPECT_NEAR(inner.width(), scene(card).width() * (1 - 20 / card->width()), 1);
      if (rtl) {
        EXPECT_NEAR(scene(now).right(), inner.right(), 1);
      } else {
        EXPECT_NEAR(scene(now).left(), inner.left(), 1);
      }
      EXPECT_NEAR(scene(programme).left(), inner.left(), 1);
      EXPECT_NEAR(scene(programme).right(), inner.right(), 1);
      EXPECT_EQ(programme->property("effectiveHorizontalAlignment").toInt(), int(rtl ? Qt::AlignRight : Qt::AlignLeft));
    });
  }
}

}  // namespace
}  // namespace ombrix
