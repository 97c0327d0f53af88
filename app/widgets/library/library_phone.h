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

}  // namespace ombrix
