// What libmpv draws the picture into and where the view puts it. A picture the view enlarges
// is drawn at its own size and lands on the pixels libmpv itself gives it in a view-sized
// target (the cover and rounding cases were read from mpv 0.35's own "Video display" log
// line for the same window); anything else keeps the view-sized target.
#include <gtest/gtest.h>

#include "player/video_placement.h"

using namespace ombrix::player;

namespace {

struct PlacementCase {
  const char* name;
  QSize view;
  QSize stored;
  QSize display;
  VideoFit fit;
  QSize target;
  QRectF source;
  QRect shown;
};

std::ostream& operator<<(std::ostream& os, const PlacementCase& c) { return os << c.name; }

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, MatchesLibmpvsOwnPlacement) {
  const PlacementCase& c = GetParam();
  const VideoPlacement p = placeVideo(c.view, {c.stored, c.display}, c.fit);
  EXPECT_EQ(p.target.width(), c.target.width());
  EXPECT_EQ(p.target.height(), c.target.height());
  EXPECT_EQ(p.shown.x(), c.shown.x());
  EXPECT_EQ(p.shown.y(), c.shown.y());
  EXPECT_EQ(p.shown.width(), c.shown.width());
  EXPECT_EQ(p.shown.height(), c.shown.height());
  EXPECT_NEAR(p.source.x(), c.source.x(), 1e-9);
  EXPECT_NEAR(p.source.y(), c.source.y(), 1e-9);
  EXPECT_NEAR(p.source.width(), c.source.width(), 1e-9);
  EXPECT_NEAR(p.source.height(), c.source.height(), 1e-9);
}

const QSize kHd(1920, 1080);
const QRect kHdRect(0, 0, 1920, 1080);

INSTANTIATE_TEST_SUITE_P(
    Cases, Placement,
    testing::Values(
        // Enlarged: drawn at the picture's size.
        PlacementCase{"sd_contain", kHd, {320, 180}, {320, 180}, VideoFit::Contain, {320, 180}, {0, 0, 320, 180}, kHdRect},
        PlacementCase{"720p_contain", kHd, {1280, 720}, {1280, 720}, VideoFit::Contain, {1280, 720}, {0, 0, 1280, 720}, kHdRect},
        PlacementCase{"pal_square_contain", kHd, {720, 576}, {720, 576}, VideoFit::Contain, {720, 576}, {0, 0, 720, 576},
                      {285, 0, 1350, 1080}},
        // Anamorphic: drawn at its display size, which fills the view.
        PlacementCase{"pal_wide_contain", kHd, {720, 576}, {1024, 576}, VideoFit::Contain, {1024, 576}, {0, 0, 1024, 576},
                      kHdRect},
        PlacementCase{"cif_contain", kHd, {352, 288}, {384, 288}, VideoFit::Contain, {384, 288}, {0, 0, 384, 288},
                      {240, 0, 1440, 1080}},
        // libmpv: (0, 36) 352x216 -> (0, 0) 1920x1080
        PlacementCase{"cif_cover", kHd, {352, 288}, {384, 288}, VideoFit::Cover, {384, 288}, {0, 36, 384, 216}, kHdRect},
        PlacementCase{"vga_cover", kHd, {640, 480}, {640, 480}, VideoFit::Cover, {640, 480}, {0, 60, 640, 360}, kHdRect},
        // libmpv: (0, 0) 320x180 -> (0, 19) 1000x562, and (9, 0) 301x180 -> (0, 0) 1000x600
        PlacementCase{"rounded_contain", {1000, 600}, {320, 180}, {320, 180}, VideoFit::Contain, {320, 180},
                      {0, 0, 320, 180}, {0, 19, 1000, 562}},
        PlacementCase{"rounded_cover", {1000, 600}, {320, 180}, {320, 180}, VideoFit::Cover, {320, 180}, {9, 0, 301, 180},
                      {0, 0, 1000, 600}},
        PlacementCase{"vga_fill", kHd, {640, 480}, {640, 480}, VideoFit::Fill, {640, 480}, {0, 0, 640, 480}, kHdRect},
        // Stretched narrower and taller: each axis at the smaller size.
        PlacementCase{"wide_strip_fill", kHd, {2000, 180}, {2000, 180}, VideoFit::Fill, {1920, 180}, {0, 0, 1920, 180},
                      kHdRect},
        // Shown at its own size with bars: drawn at that size, nothing scaled.
        PlacementCase{"scope_hd_contain", kHd, {1920, 800}, {1920, 800}, VideoFit::Contain, {1920, 800},
                      {0, 0, 1920, 800}, {0, 140, 1920, 800}},
        PlacementCase{"scope_hd_cover", kHd, {1920, 800}, {1920, 800}, VideoFit::Cover, {1920, 800},
                      {248, 0, 1424, 800}, kHdRect},
        // At the view's size or made smaller: libmpv scales into the whole view, as before.
        PlacementCase{"hd_contain", kHd, {1920, 1080}, {1920, 1080}, VideoFit::Contain, kHd, {0, 0, 1920, 1080}, kHdRect},
        PlacementCase{"uhd_contain", kHd, {3840, 2160}, {3840, 2160}, VideoFit::Contain, kHd, {0, 0, 1920, 1080}, kHdRect},
        PlacementCase{"uhd_cover", kHd, {3840, 2160}, {3840, 2160}, VideoFit::Cover, kHd, {0, 0, 1920, 1080}, kHdRect},
        PlacementCase{"wider_than_view_contain", kHd, {2048, 858}, {2048, 858}, VideoFit::Contain, kHd,
                      {0, 0, 1920, 1080}, kHdRect},
        PlacementCase{"hd_fill", kHd, {1920, 1080}, {1920, 1080}, VideoFit::Fill, kHd, {0, 0, 1920, 1080}, kHdRect},
        PlacementCase{"sd_in_small_view", {160, 90}, {320, 180}, {320, 180}, VideoFit::Contain, {160, 90},
                      {0, 0, 160, 90}, {0, 0, 160, 90}},
        PlacementCase{"no_picture_yet", kHd, {}, {}, VideoFit::Contain, kHd, {0, 0, 1920, 1080}, kHdRect}),
    [](const testing::TestParamInfo<PlacementCase>& info) { return std::string(info.param.name); });

TEST(Placement, FitNames) {
  EXPECT_EQ(videoFitNamed(QStringLiteral("cover")), VideoFit::Cover);
  EXPECT_EQ(videoFitNamed(QStringLiteral("fill")), VideoFit::Fill);
  EXPECT_EQ(videoFitNamed(QStringLiteral("contain")), VideoFit::Contain);
  EXPECT_EQ(videoFitNamed(QStringLiteral("zoom")), VideoFit::Contain);
}

}  // namespace
