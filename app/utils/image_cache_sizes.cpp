/*
 * Places the device in one of four poster size classes and looks up decode sizes and filter
 * quality from that class. The functions without an argument ask PosterTier::sizing() afresh and
 * pass the result to their For counterparts, which depend on nothing but the class given.
 */
#include "utils/image_cache_sizes.h"

#include "utils/device_performance.h"

#include <cmath>

namespace ombrix {

// Zero stands for unknown: no view, or a width that is NaN, infinite or not positive. A fraction
// is cut off.
int PosterTier::physicalWidth() {
  const auto view = DevicePerformance::firstView();
  if (!view || !std::isfinite(view->physicalWidth) || view->physicalWidth <= 0) return 0;
  return int(view->physicalWidth);
}

PosterSizing PosterTier::sizing() {
  switch (DevicePerformance::tier()) {
    case DeviceTier::mid: return PosterSizing::mid;
    case DeviceTier::high: return PosterSizing::high;
    case DeviceTier::low: break;
  }
  // Memory and width matter only on the low tier, and a value of 0 means unknown and never makes a
  // device weak. With 2048 MB, a width of 1280 gives weak and 1920 gives low.
  const int mem = DevicePerformance::totalMemMb();
  if (mem > 0 && mem <= 1536) return PosterSizing::weak;
  const int width = physicalWidth();
  if (width > 0 && width < 1700) return PosterSizing::weak;
  return PosterSizing::low;
}

int ImageCacheSizes::logoMemPxFor(PosterSizing sizing) {
  switch (sizing) {
    case PosterSizing::weak: return 96;
    case PosterSizing::low: return 128;
    case PosterSizing::mid:
    case PosterSizing::high: return 192;
  }
  return 192;
}

int ImageCacheSizes::posterMemWidthFor(PosterSizing sizing) {
  switch (sizing) {
    case PosterSizing::weak: return 240;
    case PosterSizing::low: return 342;
    case PosterSizing::mid: return 400;
    case PosterSizing::high: return 480;
  }
  return 400;
}

PosterFilterQuality ImageCacheSizes::posterFilterQualityFor(PosterSizing sizing) {
  return sizing == PosterSizing::mid || sizing == PosterSizing::high ? PosterFilterQuality::medium
                                                                      : PosterFilterQuality::low;
}

int ImageCacheSizes::logoMemPx() { return logoMemPxFor(PosterTier::sizing()); }
int ImageCacheSizes::posterMemWidth() { return posterMemWidthFor(PosterTier::sizing()); }
PosterFilterQuality ImageCacheSizes::posterFilterQuality() { return posterFilterQualityFor(PosterTier::sizing()); }

}  // namespace ombrix
