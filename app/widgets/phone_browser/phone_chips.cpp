/*
 * Works out sizes, colours, scroll targets and filter results for the chip row and the category
 * sheet as plain values; scrolling and drawing are left to the caller.
 */
#include "widgets/phone_browser/phone_chips.h"

#include <algorithm>

#include "utils/search_keys.h"

namespace ombrix::phone_chips {

double phoneChipRowHeight(double textScale) { return std::clamp(13 * textScale * 1.3 + 22, 44.0, 64.0); }

double sheetItemExtent(double textScale) { return std::clamp(14 * textScale * 1.25 * 2 + 20, 56.0, 120.0); }

kit::TvSearchStyle phoneSearchStyle(QColor accent) {
  kit::TvSearchStyle s;
  s.fill = qRgba(255, 255, 255, 18);    // 7 %
  s.border = qRgba(255, 255, 255, 31);  // 12 %
  s.focus = accent.rgba();
  s.text = 0xFFFFFFFF;
  s.hint = 0xFFB3A9C4;
  s.prefixIcon = 0xFFB3A9C4;
  s.clearIcon = 0xFFB3A9C4;
  s.fontSize = 15;
  s.fontWeight = 500;
  s.radius = 22;
  s.insetH = 4;
  s.insetV = 10;
  s.iconSize = 20;
  s.iconBox = 40;
  s.height = 44;
  return s;
}

std::optional<double> chipRevealOffset(double offset, double edgeA, double edgeB, double minOffset, double maxOffset) {
  const double lo = std::min(edgeA, edgeB);
  const double hi = std::max(edgeA, edgeB);
  // Half a pixel of slack keeps rounding from causing a jump. With edges 40 and 150, offset 100
  // stays, 200 moves to 150 and 10 moves to 40.
  if (offset >= lo - 0.5 && offset <= hi + 0.5) return std::nullopt;
  const double target = offset < lo ? lo : hi;
  // std::clamp needs a low bound not above the high one, so a maximum below the minimum is raised
  // to it.
  return std::clamp(target, minOffset, std::max(minOffset, maxOffset));
}

PhoneSheetFilter::PhoneSheetFilter(const QStringList& names) {
  _keys.reserve(names.size());
  for (const QString& n : names) _keys << normalizeSearchKey(n);
}

std::optional<std::vector<int>> PhoneSheetFilter::matches(const QString& text) const {
  // Folded like the names in the constructor; otherwise equal texts could fail to match.
  const QString key = normalizeSearchKey(text.trimmed());
  if (key.isEmpty()) return std::nullopt;
  std::vector<int> out;
  for (int i = 0; i < _keys.size(); ++i)
    if (_keys.at(i).contains(key)) out.push_back(i);
  return out;
}

}  // namespace ombrix::phone_chips
