/*
 * Answers from window size, home layout, section and side insets whether the phone browser applies
 * and how its landscape form is arranged, keeping no state between calls.
 */
#include "screens/phone_browser/phone_browser_rules.h"

#include <algorithm>

namespace ombrix {

bool PhoneBrowser::enabledFor(QSizeF size, ContentSection section) {
  return enabledForLayout(HomeV2::layoutFor(size), section);
}

bool PhoneBrowser::enabledForLayout(HomeV2Layout layout, ContentSection section) {
  return section != ContentSection::radios && layout == HomeV2Layout::phone;
}

bool PhoneBrowser::leftNavFor(QSizeF size) { return size.width() > size.height() && size.width() >= 640; }

double PhoneBrowser::leftNavPanelWidth(double width) { return std::clamp(0.28 * width, 220.0, 320.0); }

std::optional<NotchRailSide> PhoneBrowser::notchRailFor(QSizeF size, QMarginsF insets, bool rtl) {
  if (!leftNavFor(size) || size.height() < 300) return std::nullopt;
  const NotchRailSide preferred = rtl ? NotchRailSide::right : NotchRailSide::left;
  const NotchRailSide other = rtl ? NotchRailSide::left : NotchRailSide::right;
  const auto insetOf = [&](NotchRailSide side) { return side == NotchRailSide::left ? insets.left() : insets.right(); };
  // With insets of 44 left and 0 right, a left-to-right window gets the left rail here; a
  // right-to-left one fails this test and gets it from the next.
  if (insetOf(preferred) >= 40) return preferred;
  if (insetOf(other) >= 40) return other;
  return std::nullopt;
}

}  // namespace ombrix
