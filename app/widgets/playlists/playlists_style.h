#pragma once
// The shared look of the playlist screens and the connection check: sizes that follow the
// screen (a 1920×1080 design scaled down on wide landscape screens, fixed compact sizes on
// narrow ones). The views read the sizes as one map and draw the type scale, the focus cards
// and the backdrop from it.
#include <QSizeF>
#include <QVariantMap>

#include <algorithm>

namespace ombrix::widgets {

struct PlaylistsMetrics {
  double width = 1920;
  bool scaled = true;
  double scale = 1;

  // A non-finite or non-positive side counts as 1920 wide / 1080 high.
  static PlaylistsMetrics of(QSizeF size);

  // The compact value, or max(scale × factor, floor) when scaled.
  double sized(double compact, double factor, double floor) const {
    return scaled ? std::max(scale * factor, floor) : compact;
  }

  double titleSize() const { return sized(22, 40, 24); }
  double subtitleSize() const { return sized(12.5, 19, 13.5); }
  double backSize() const { return sized(40, 52, 40); }
  double addText() const { return sized(13.5, 20, 14.5); }
  double bodySize() const { return sized(14, 19, 14); }
  double hostSize() const { return sized(12.5, 18, 12.5); }
  double nameSize() const { return sized(17, 26, 16.5); }
  double hintSize() const { return sized(12.5, 16, 12); }
  double chipText() const { return sized(11, 15, 11.5); }
  double statusText() const { return sized(12, 17, 12); }
  double moreSize() const { return sized(44, 54, 40); }
  double moreInset() const { return sized(10, 20, 10); }
  double gapBadge() const { return sized(14, 22, 12); }
  double badge() const { return sized(44, 68, 44); }
  double padV() const { return sized(12, 20, 12); }
  double padH() const { return sized(14, 26, 16); }
  double endSlot() const { return moreSize() + moreInset() + (scaled ? std::max(scale * 14, 8.0) : 10.0); }

  // Every getter by name, plus "width", "scaled" and "scale".
  QVariantMap toVariantMap() const;
};

}  // namespace ombrix::widgets
