#pragma once
// The touch variant of My Library and of the continue-watching rows on phone-sized windows:
// when it applies, and its metrics (column counts from the width, heights from the user's
// text scale, font sizes unscaled because the text is drawn with the scale).
#include <QSizeF>

#include "services/fav/library_policy.h"

namespace ombrix {

struct PhoneLibrary {
  static bool enabledFor(QSizeF screen, bool tvDevice);
  static LibraryMetrics metrics(QSizeF available, double textScale, QSizeF screen);
};

// Height of a continue-watching row on phones for tiles of this width: the 16:9 card, 8 of
// space, two title lines (12.5 at line height 1.2), 2, the caption line (11 at 1.5) and 6.
double phoneCwRailHeight(double tileWidth, double textScale);

}  // namespace ombrix
