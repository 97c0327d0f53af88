#pragma once
// The device tier turned into the poster size class and the decode sizes of posters and
// logos. Computed on each call (cheap); UI thread.
#include <QtGlobal>

namespace ombrix {

// A weak device is a low-tier device that is also short of memory or screen.
enum class PosterSizing { weak, low, mid, high };

class PosterTier {
public:
  static PosterSizing sizing();
  // Physical width of the first view in pixels; 0 without a view.
  static int physicalWidth();
};

enum class PosterFilterQuality { low, medium };

class ImageCacheSizes {
public:
  static int logoMemPx();       // 96 weak, 128 low, 192 mid and high
  static int posterMemWidth();  // 240 weak, 342 low, 400 mid, 480 high
  static PosterFilterQuality posterFilterQuality();  // medium for mid and high

  // The same rules for a given class.
  static int logoMemPxFor(PosterSizing sizing);
  static int posterMemWidthFor(PosterSizing sizing);
  static PosterFilterQuality posterFilterQualityFor(PosterSizing sizing);
};

}  // namespace ombrix
