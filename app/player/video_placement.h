#pragma once
// Where the video view puts libmpv's picture, and at what size libmpv draws it. A picture
// that the view would enlarge is drawn by libmpv at its own size and enlarged by the scene
// graph as one linearly filtered texture (what libmpv's default scaler does too): on a
// software rasterizer libmpv's passes over a view-sized target were most of a picture's cost.
// Any other picture libmpv scales into a target the size of the view, as before. Either way
// the picture covers exactly the pixels libmpv itself would give it in the view: its own
// arithmetic for the fits ("keepaspect" and "panscan", video/out/aspect.c) is repeated here.
#include <QRect>
#include <QRectF>
#include <QSize>
#include <QString>

namespace ombrix::player {

enum class VideoFit { Contain, Cover, Fill };
// "cover" and "fill"; anything else letterboxes, as the engine's view fit does.
VideoFit videoFitNamed(const QString& fit);

// The picture as libmpv's output takes it, turned by its rotation: its stored pixels and its
// display size (the pixel aspect applied). Empty while there is no picture.
struct VideoPictureSize {
  QSize stored;
  QSize display;
  bool operator==(const VideoPictureSize&) const = default;
};

struct VideoPlacement {
  QSize target;   // libmpv's framebuffer, in pixels
  QRectF source;  // the part of the framebuffer shown, in its pixels
  QRect shown;    // where that part goes, in view pixels (black around it)
};

// `view` in pixels.
VideoPlacement placeVideo(QSize view, const VideoPictureSize& picture, VideoFit fit);

}  // namespace ombrix::player
