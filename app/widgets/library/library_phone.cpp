/*
 * Picks the touch layout for windows off the television, then derives columns, font sizes and
 * heights in one pass, since the tile width decides the font size and that in turn the caption
 * block's height.
 */
#include "widgets/library/library_phone.h"

#include <algorithm>

#include "widgets/home/home_v2_config.h"

namespace ombrix {

bool PhoneLibrary::enabledFor(QSizeF screen, bool tvDevice) {
  return !tvDevice && HomeV2::layoutFor(screen) == HomeV2Layout::phone;
}

LibraryMetrics PhoneLibrary::metrics(QSizeF available, double textScale, QSizeF screen) {
  const double W = available.width();
  const double H = available.height();
  const auto s = [textScale](double x) { return x * textScale; };
  const bool landscape = W > screen.height();
  int P;
  if (W < 340) P = 2;
  else if (landscape) P = W < 500 ? 3 : (W < 1000 ? 5 : 6);
  else P = W < 600 ? 3 : (W < 700 ? 4 : (W < 1000 ? 5 : 6));
  const int L = W >= 1300 ? 4 : (W >= 900 ? 3 : (W >= 600 ? 2 : 1));
  // Poster width once 32 and the gaps of 10 are taken off: 400 wide in portrait gives 3 columns
  // and (400 - 32 - 20) / 3 = 116, below both font steps.
  const double C = (W - 32 - (P - 1) * 10) / P;
  double caption = 11.5, title = 12.5;
  if (C >= 190) caption = 12.5, title = 14.0;
  else if (C >= 165) caption = 12.0, title = 13.25;
  const double captionBlock = s(title) * 1.2 * 2 + 6 + s(caption) * 1.3 + 6;
  const double liveHeight = std::clamp(s(14.5) * 1.2 * 2 + s(12) * 1.2 + 24, 72.0, 170.0);
  const bool oneRow = landscape && H < 500 && W >= 780 && s(14) <= 14 * 1.15;
  return LibraryMetrics::resolvePhone(L, P, oneRow, available, caption, liveHeight, captionBlock, title);
}

// A tile 160 wide at scale 1 gives 90 + 8 + 30 + 2 + 16.5 + 6 = 152.5.
double phoneCwRailHeight(double tileWidth, double textScale) {
  const auto s = [textScale](double x) { return x * textScale; };
  return tileWidth * 9 / 16 + 8 + 2 * 1.2 * s(12.5) + 2 + 1.5 * s(11) + 6;
}

}  // namespace ombrix
