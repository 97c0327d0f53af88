// The preview panel's width rule.
#include <gtest/gtest.h>

#include "screens/browser/preview_panel.h"

namespace ombrix {
namespace {

TEST(PreviewPanelTest, WidthFollowsTheScreen) {
  struct Case {
    double width, shorter, panel;
  };
  // At width 900 the panel is 380 with a shorter side of 600 but 470 with 500, so both arguments
  // decide.
  const Case cases[] = {
      {1280, 720, 512}, {1920, 1080, 560}, {900, 600, 380}, {900, 500, 470}, {700, 400, 340}, {1200, 500, 520},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_DOUBLE_EQ(previewPanelWidth(c.width, c.shorter), c.panel);
  }
  // The 470 panel as 16:9: 470 × 9 / 16 = 264.375.
  EXPECT_DOUBLE_EQ(previewPanelWidth(900, 500) * 9 / 16, 264.375);
}

}  // namespace
}  // namespace ombrix
