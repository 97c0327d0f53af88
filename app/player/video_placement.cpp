#include "player/video_placement.h"

#include <algorithm>

namespace ombrix::player {

namespace {

// The mixed float, double and int steps below are libmpv's own (no zoom, pan, align or
// margins, a square-pixel display): the same rounding puts the picture on the same pixels.

// The size the picture is scaled to in the window, before the window cuts it.
QSize scaledSize(const VideoPictureSize& picture, QSize window, float panscan) {
  const int dw = picture.display.width(), dh = picture.display.height();
  int fwidth = window.width();
  int fheight = int(float(window.width()) / dw * dh);
  if (fheight > window.height() || fheight < picture.stored.height()) {
    const int tmpw = int(float(window.height()) / dh * dw);
    if (tmpw <= window.width()) {
      fheight = window.height();
      fwidth = tmpw;
    }
  }
  int area = window.height() - fheight;
  double growW = fwidth / double(std::max(fheight, 1)), growH = 1;
  if (area == 0) {
    area = window.width() - fwidth;
    growW = 1;
    growH = fheight / double(std::max(fwidth, 1));
  }
  return {int(fwidth + area * panscan * growW), int(fheight + area * panscan * growH)};
}

struct Span {
  int srcStart, srcEnd, dstStart, dstEnd;
};

void clampSpan(int size, int& start, int& end) {
  start = std::max(0, start);
  end = std::min(size, end);
  if (start >= end) {
    start = 0;
    end = 1;
  }
}

// One axis: the scaled picture centred in the window, and the part of the source left
// after the window cut it.
Span split(int srcSize, int dstSize, int scaled) {
  Span s{0, srcSize, 0, 0};
  s.dstStart = int(float(dstSize - scaled) * 0.5f);
  s.dstEnd = s.dstStart + scaled;
  if (s.dstStart < 0) {
    s.srcStart += -s.dstStart * srcSize / scaled;
    s.dstStart = 0;
  }
  if (s.dstEnd > dstSize) {
    s.srcEnd -= (s.dstEnd - dstSize) * srcSize / scaled;
    s.dstEnd = dstSize;
  }
  clampSpan(srcSize, s.srcStart, s.srcEnd);
  clampSpan(dstSize, s.dstStart, s.dstEnd);
  return s;
}

}  // namespace

VideoFit videoFitNamed(const QString& fit) {
  if (fit == u"cover") return VideoFit::Cover;
  if (fit == u"fill") return VideoFit::Fill;
  return VideoFit::Contain;
}

VideoPlacement placeVideo(QSize view, const VideoPictureSize& picture, VideoFit fit) {
  const VideoPlacement whole{view, QRectF(QPointF(0, 0), QSizeF(view)), QRect(QPoint(0, 0), view)};
  if (view.isEmpty() || picture.stored.isEmpty() || picture.display.isEmpty()) return whole;
  const QSize display = picture.display;
  if (fit == VideoFit::Fill) {
    // Stretched over the whole view: each axis is drawn at the smaller of its two sizes.
    const QSize target = display.boundedTo(view);
    if (target == view) return whole;
    return {target, QRectF(QPointF(0, 0), QSizeF(target)), QRect(QPoint(0, 0), view)};
  }
  const QSize scaled = scaledSize(picture, view, fit == VideoFit::Cover ? 1.0f : 0.0f);
  // Made smaller on either axis: libmpv scales it into the view, as it always did.
  if (scaled.width() < display.width() || scaled.height() < display.height() || display == view) return whole;
  const Span x = split(picture.stored.width(), view.width(), scaled.width());
  const Span y = split(picture.stored.height(), view.height(), scaled.height());
  // Drawn at its display size, libmpv fills the whole target whatever the fit; the source
  // part is then in that target's pixels.
  const double toTargetX = double(display.width()) / picture.stored.width();
  const double toTargetY = double(display.height()) / picture.stored.height();
  const QRectF source(x.srcStart * toTargetX, y.srcStart * toTargetY, (x.srcEnd - x.srcStart) * toTargetX,
                      (y.srcEnd - y.srcStart) * toTargetY);
  const QRect shown(x.dstStart, y.dstStart, x.dstEnd - x.dstStart, y.dstEnd - y.dstStart);
  return {display, source, shown};
}

}  // namespace ombrix::player
