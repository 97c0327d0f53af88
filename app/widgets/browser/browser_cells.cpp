/*
 * Works out what a browser row or poster cell shows from a name, an available width or a channel.
 * The functions keep no state, and a blank logo URL gives an empty image source.
 */
#include "widgets/browser/browser_cells.h"

#include "services/images/poster_urls.h"
#include "ui/images/cached_image_provider.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

QString browserBadgeOf(const QString& name) {
  // The first match wins, so "4K FHD" gives "4K". The space in " HD" keeps "UHD" from counting as
  // HD.
  const QString up = name.toUpper();
  if (up.contains(QLatin1String("4K")) || up.contains(QLatin1String("2160"))) return QStringLiteral("4K");
  if (up.contains(QLatin1String("FHD")) || up.contains(QLatin1String("1080"))) return QStringLiteral("FHD");
  if (up.contains(QLatin1String(" HD"))) return QStringLiteral("HD");
  if (up.contains(QLatin1String("RAW"))) return QStringLiteral("RAW");
  return {};
}

QString browserInitialOf(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return QStringLiteral("?");
  // A surrogate pair is one character.
  const int len = t.at(0).isHighSurrogate() && t.size() > 1 ? 2 : 1;
  return t.left(len).toUpper();
}

BrowserGridMetrics browserGridFor(double width) {
  // For width 1000: 5 columns, six gaps of 12 leave 928, so cells are 185.6 wide and rows about
  // 321.3 apart. The lower bound of 1.0 keeps tiny widths from giving a negative cell.
  BrowserGridMetrics m;
  m.columns = std::clamp(int(std::floor(width / 168.0)), 2, 8);
  m.cellWidth = std::max(1.0, (width - (m.columns + 1) * 12.0) / m.columns);
  m.rowExtent = m.cellWidth / 0.6 + 12.0;
  return m;
}

QString browserLogoSource(const Channel& item) {
  const QString url = item.logoUrl().value_or(QString()).trimmed();
  if (url.isEmpty()) return {};
  return ui::CachedImageProvider::sourceFor(QStringLiteral("logo"), url);
}

QString browserPosterSource(const Channel& item) {
  const QString url = item.logoUrl().value_or(QString()).trimmed();
  if (url.isEmpty()) return {};
  const QString tiered = images::tieredPosterUrl(url);
  const QString kind = item.type() == QLatin1String("series") ? QStringLiteral("series") : QStringLiteral("movie");
  // The untouched URL goes along when the rewriting changed it.
  return ui::CachedImageProvider::sourceFor(kind, tiered, tiered == url ? QString() : url);
}

}  // namespace ombrix
