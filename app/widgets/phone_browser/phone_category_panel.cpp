/*
 * Computes panel row sizes, the scroll that reveals a row and the first item to focus, from its
 * arguments alone.
 */
#include "widgets/phone_browser/phone_category_panel.h"

#include <algorithm>
#include <cmath>

namespace ombrix::phone_category_panel {

// Scale 1 gives 51.75, raised to 52; scale 2 gives 85.5.
double phonePanelRowExtent(double textScale) { return std::clamp(13.5 * textScale * 1.25 * 2 + 18, 52.0, 104.0); }

double selectionBarHeight(double rowExtent) { return std::max(rowExtent - 26, 16.0); }

std::optional<double> revealOffset(int index, double rowExtent, double offset, double viewport, double minOffset,
                                   double maxOffset) {
  if (index < 0) return std::nullopt;
  const double top = index * rowExtent + kListTopPadding;
  // Half a pixel of slack keeps rounding from causing a scroll.
  if (top >= offset - 0.5 && top + rowExtent <= offset + viewport + 0.5) return std::nullopt;
  // Row 10 of 52 px in a 400 px viewport has top 524 and goes to 350. The inner max keeps the
  // clamp's bounds in order.
  return std::clamp(top - (viewport - rowExtent) / 2, minOffset, std::max(minOffset, maxOffset));
}

int firstFocusInside(const std::vector<QRectF>& rects, const QRectF& area, bool rtl) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    const QRectF& r = rects[i];
    const QPointF c = r.center();
    if (!(c.x() >= area.left() && c.x() < area.right() && c.y() >= area.top() && c.y() < area.bottom())) continue;
    if (best < 0) {
      best = i;
      continue;
    }
    const QRectF& b = rects[best];
    // Both tests compare with the best so far, not with a fixed line.
    if (r.top() < b.top() - 4) {
      best = i;
    } else if (std::abs(r.top() - b.top()) <= 4) {
      if (rtl ? r.right() > b.right() : r.left() < b.left()) best = i;
    }
  }
  return best;
}

}  // namespace ombrix::phone_category_panel
