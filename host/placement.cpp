/*
 * Works out the first window's size, minimum and position in logical pixels from a physical work
 * area.
 */
#include "placement.h"

#include <algorithm>

namespace ombrix::host {

Placement initialPlacement(const WorkArea* area, double systemDpi) {
  const double scale = systemDpi > 0 ? systemDpi / 96.0 : 1.0;
  // With no area, WorkArea's defaults give 1920x1080 at the origin. At 96 dpi that makes a
  // 1280x820 window at x = (1920 - 1280) / 2 = 320, y = 130.
  const WorkArea wa = area ? *area : WorkArea{};
  const double logicalWidth = (wa.right - wa.left) / scale;
  const double logicalHeight = (wa.bottom - wa.top) / scale;
  const bool portrait = logicalHeight > logicalWidth;
  const int capWidth = portrait ? kMaxInitialHeight : kMaxInitialWidth;
  const int capHeight = portrait ? kMaxInitialWidth : kMaxInitialHeight;
  Placement p;
  p.width = int(std::min(logicalWidth, double(capWidth)));
  p.height = int(std::min(logicalHeight, double(capHeight)));
  p.minWidth = std::min(portrait ? kMinHeight : kMinWidth, p.width);
  p.minHeight = std::min(portrait ? kMinWidth : kMinHeight, p.height);
  p.x = int((logicalWidth - p.width) * 0.5 + wa.left / scale);
  p.y = int((logicalHeight - p.height) * 0.5 + wa.top / scale);
  return p;
}

}  // namespace ombrix::host
