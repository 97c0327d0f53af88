#pragma once
// Rules of the category chip row and the all-categories sheet: their heights from the text
// scale, the scroll that keeps the selected chip in view, the sheet's filter and the style
// of both phone search fields.
#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "ui/kit/tv_search_field.h"

namespace ombrix::phone_chips {

// clamp(13 × scale × 1.3 + 22, 44, 64); the page's chip header uses the same height.
double phoneChipRowHeight(double textScale);
// clamp(14 × scale × 1.25 × 2 + 20, 56, 120).
double sheetItemExtent(double textScale);
// Fill 7 % white, idle border 12 % white, the accent for focus, muted hint and icons.
kit::TvSearchStyle phoneSearchStyle(QColor accent);

// Keeping the selected chip in view. `lo` and `hi` are the offsets that show the chip at one
// edge and the other (in either order); the answer is the offset to jump to, or none when
// the chip is already whole in view. Offsets are clamped to [minOffset, maxOffset].
std::optional<double> chipRevealOffset(double offset, double edgeA, double edgeB, double minOffset, double maxOffset);

// The sheet's filter: each name is folded once; a query keeps the indices whose key holds
// the folded query, in order. None while the folded query is empty (everything shows).
class PhoneSheetFilter {
public:
  explicit PhoneSheetFilter(const QStringList& names);
  std::optional<std::vector<int>> matches(const QString& text) const;

private:
  QStringList _keys;
};

}  // namespace ombrix::phone_chips
