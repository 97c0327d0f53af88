/*
 * Derives column counts, margins and cell sizes from width, text scale and bottom inset, keeping
 * no state between calls. live() and posters() settle the column count first, because the cell
 * sizes computed after it depend on it.
 */
#include "screens/phone_browser/phone_content_metrics.h"

#include <algorithm>

#include "widgets/phone_browser/phone_cells.h"

namespace ombrix {

int PhoneContentMetrics::liveColumns(double width, bool leftNav) {
  if (leftNav) return phone_cells::phonePaneLiveColumns(width);
  if (width >= 1300) return 4;
  if (width >= 900) return 3;
  if (width >= 600) return 2;
  return 1;
}

double PhoneContentMetrics::liveRowHeight(bool grid, double textScale) {
  const auto S = [textScale](double x) { return x * textScale; };
  // At text scale 1 a grid cell comes to 34.8 + 14.4 + 15 + 4 + 22 = 90.2, inside its limits,
  // while the list row's 71.8 is raised to 76.
  if (grid) return std::clamp(2 * 1.2 * S(14.5) + 1.2 * S(12) + 1.2 * S(12.5) + 4 + 22, 84.0, 190.0);
  return std::clamp(2 * 1.2 * S(14.5) + 1.2 * S(12.5) + 22, 76.0, 160.0);
}

PhoneLiveLayout PhoneContentMetrics::live(double width, bool leftNav, double textScale, double bottomInset) {
  PhoneLiveLayout l;
  l.columns = liveColumns(width, leftNav);
  l.rowHeight = liveRowHeight(l.grid(), textScale);
  l.sideMargin = l.grid() ? 12 : 8;
  l.topMargin = leftNav ? 6 : 0;
  l.bottomMargin = bottomInset + 8;
  l.spacing = l.grid() ? 8 : 0;
  return l;
}

int PhoneContentMetrics::posterColumns(double w, double h, bool leftNav) {
  if (leftNav) return phone_cells::phonePanePosterColumns(w);
  if (w < 340) return 2;
  if (w > h) {
    if (w < 500) return 3;
    if (w >= 1000) return 6;
    return 5;
  }
  if (w < 600) return 3;
  if (w < 700) return 4;
  if (w < 1000) return 5;
  return 6;
}

PhonePosterLayout PhoneContentMetrics::posters(double width, double screenHeight, bool leftNav, double textScale,
                                               double bottomInset) {
  PhonePosterLayout l;
  l.columns = posterColumns(width, screenHeight, leftNav);
  // 32 is the two 16 px side margins and 10 the gap, repeating PhonePosterLayout's defaults, so
  // they must change together. A portrait width of 392 gives 3 columns of (392 - 32 - 20) / 3 =
  // 113.3.
  l.cellWidth = std::max(0.0, (width - 32 - (l.columns - 1) * 10) / l.columns);
  // Cells narrower than 165 keep the struct's default text sizes.
  if (l.cellWidth >= 190) {
    l.titleSize = 14;
    l.captionSize = 12.5;
  } else if (l.cellWidth >= 165) {
    l.titleSize = 13.25;
    l.captionSize = 12;
  }
  l.cellHeight = 1.5 * l.cellWidth + 4 + 2 * 1.2 * l.titleSize * textScale + 1.3 * l.captionSize * textScale + 14;
  l.bottomMargin = bottomInset + 12;
  return l;
}

double PhoneContentMetrics::resultRowHeight(double textScale) {
  return std::clamp(2 * 1.2 * 14 * textScale + 2 + 1.5 * 12 * textScale + 18, 92.0, 220.0);
}

}  // namespace ombrix
