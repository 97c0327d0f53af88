// The sample screen: a screen composed from the kit, driven headless with synthetic keys
// and rendered at 1280×720 and 1920×1080 in English and Arabic.
#include "kit_test_support.h"
#include "sample_settings_screen.h"
#include "support/render_sweep.h"
#include "ui/engine/render_harness.h"
#include "ui/engine/view_harness.h"

#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

namespace ombrix::kit::testing {
namespace {

namespace keys = ui::keys;

QUrl sampleView() { return QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit/qml/SampleSettingsScreen.qml")); }

class SampleScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // A route below the screen gives the navigator something to return to, so closing the screen
    // leaves exactly "home".
    auto home = std::make_unique<ui::Route>("home");
    h.navigator().push(std::move(home));
    screen.open();
  }
  KitScope scope;
  ui::ViewHarness h;
  // Holds references into h, so it must be declared after it and is destroyed before it.
  SampleSettingsScreen screen{h.navigator(), h.focus(), sampleView()};
};

TEST_F(SampleScreenTest, ArrowsMoveAlongTheColumnAndStopAtItsEnds) {
  EXPECT_EQ(screen.focusId(), "tile:0");
  QSignalSpy moved(&screen, &SampleSettingsScreen::focusIdChanged);
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowDown);
  EXPECT_EQ(screen.focusId(), "tile:2");
  EXPECT_EQ(h.down(keys::ArrowDown), ui::KeyResult::Handled);
  EXPECT_EQ(screen.focusId(), "tile:2");
  // Tile 2 is at position 3 in the focus order, so three steps up end at position 0, the back
  // chip.
  for (int i = 0; i < 3; ++i) h.tap(keys::ArrowUp);
  EXPECT_EQ(screen.focusId(), "back");
  // A lower bound only: the target losing focus and the one gaining it are both connected to this
  // signal, so one move may emit it more than once.
  EXPECT_GE(moved.count(), 4);
}

TEST_F(SampleScreenTest, OkChoosesTheFocusedTileOncePerPress) {
  QSignalSpy chosen(&screen, &SampleSettingsScreen::tileChosen);
  h.tap(keys::ArrowDown);
  h.down(keys::Enter);
  // Held-key repeats arrive between one press and its release and must not choose the tile again.
  for (int i = 0; i < 5; ++i) h.repeat(keys::Enter);
  h.up(keys::Enter);
  ASSERT_EQ(chosen.count(), 1);
  EXPECT_EQ(chosen.at(0).at(0).toInt(), 1);
}

TEST_F(SampleScreenTest, BackClosesTheScreenFromTheListAndFromTheBackChip) {
  h.down(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
  EXPECT_EQ(h.up(keys::Escape), ui::KeyResult::Ignored);  // the screen is gone; nobody takes it

  // The same screen object is opened again: open() makes a new route and replaces the back handler
  // tied to the old one.
  screen.open();
  // Focus starts on tile 0, so the first Up reaches the chip and the other two are held there by
  // the clamp.
  for (int i = 0; i < 3; ++i) h.tap(keys::ArrowUp);
  ASSERT_EQ(screen.focusId(), "back");
  h.tap(keys::Select);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
}

// At a television's sizes, left to right and mirrored: the back chip at the start edge, and
// no control or text over another.
TEST(SampleScreenRender, RendersInEnglishAndMirrorsInArabic) {
  KitScope scope;
  scope.reduceMotion(true);
  ui::FocusManager focus;
  ui::Navigator navigator(focus, focus.rootScope());
  SampleSettingsScreen screen(navigator, focus, sampleView());
  screen.open();

  render_check::Sweep sweep;
  sweep.name = QStringLiteral("sample_settings");
  // Captures the screen by reference, so the sweep has to run while this function's locals are
  // alive.
  sweep.load = [&](ui::RenderHarness& harness, bool rtl) {
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/ui_kit/qml/SampleHost.qml"));
    return harness.load(host, {{"viewModel", QVariant::fromValue<QObject*>(&screen)}, {"rtl", rtl}});
  };
  sweep.look = [](const render_check::Shot& shot) {
    QQuickItem* back = shot.root->findChild<QQuickItem*>("back");
    ASSERT_NE(back, nullptr) << shot.label.toStdString();
    // Scene x of the item's left edge, whichever way the layout runs. Mirrored, it must lie beyond
    // 1100 at a width of 1280 and beyond 1740 at 1920.
    const double x = back->mapToScene(QPointF(0, 0)).x();
    if (shot.rtl)
      EXPECT_GT(x, shot.size.width() - 180) << shot.label.toStdString();
    else
      EXPECT_LT(x, 100) << shot.label.toStdString();
  };
  const QStringList faults = render_check::sweep(sweep);
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

}  // namespace
}  // namespace ombrix::kit::testing
