#pragma once
// Rules of the category panel of the landscape layout: the row height from the text scale,
// the selection bar, the scroll that centres the selected row, and the search for the first
// visible item of a list (where Right from the panel lands).
#include <QRectF>
#include <optional>
#include <vector>

namespace ombrix::phone_category_panel {

// clamp(13.5 × scale × 1.25 × 2 + 18, 52, 104): two lines of 13.5 px text.
double phonePanelRowExtent(double textScale);
// The selection bar's height in a row: max(rowExtent − 26, 16).
double selectionBarHeight(double rowExtent);
// Top padding of the row list; row i starts at i × rowExtent + this.
inline constexpr double kListTopPadding = 4;

// The offset that centres row `index` when it is not whole in view (offset, viewport
// height); none when it is.
std::optional<double> revealOffset(int index, double rowExtent, double offset, double viewport, double minOffset,
                                   double maxOffset);

// Index of the top-most, then start-most rectangle whose centre lies inside `area` (tops
// within 4 px count as one line); -1 when none.
int firstFocusInside(const std::vector<QRectF>& rects, const QRectF& area, bool rtl);

}  // namespace ombrix::phone_category_panel
