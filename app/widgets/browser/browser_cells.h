#pragma once
// Pure rules of the browser's rows and poster cells: the quality badge, the fallback letter
// and the poster grid's metrics.
#include <QString>

#include "models/channel.h"

namespace ombrix {

// Quality badge of a title ("4K", "FHD", "HD", "RAW" or empty).
QString browserBadgeOf(const QString& name);
// The letter a logo or poster shows without a picture: the first character of the trimmed
// text, upper-cased, "?" when blank.
QString browserInitialOf(const QString& text);

// Poster grid metrics for an available width: columns (2..8) and the exact row pitch.
struct BrowserGridMetrics {
  int columns = 2;
  double cellWidth = 0;
  double rowExtent = 1;
};
BrowserGridMetrics browserGridFor(double width);

// Image sources ("image://cached/...", "" without a URL): a channel's logo from the logo
// cache; a title's poster, rewritten to the device's width, from the movie or series cache.
QString browserLogoSource(const Channel& item);
QString browserPosterSource(const Channel& item);

}  // namespace ombrix
