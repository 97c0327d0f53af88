/*
 * Picks between scaled and compact sizing for a screen and exports the resulting sizes to the
 * views by name.
 */
#include "widgets/playlists/playlists_style.h"

#include <cmath>

namespace ombrix::widgets {

PlaylistsMetrics PlaylistsMetrics::of(QSizeF size) {
  const double w = std::isfinite(size.width()) && size.width() > 0 ? size.width() : 1920.0;
  const double h = std::isfinite(size.height()) && size.height() > 0 ? size.height() : 1080.0;
  PlaylistsMetrics m;
  m.width = w;
  // Both conditions must hold: 1280×720 is scaled, while 800×600 is too narrow and 1000×1000 too
  // square, so both use the compact sizes.
  m.scaled = w >= 900 && w / h >= 1.3;
  // The tighter side decides: 1024×768 gives min(0.533, 0.711) = 0.533, so titleSize() is
  // max(21.3, 24) = 24. At 3840×2160 the factor 2 is capped at 1.3.
  m.scale = m.scaled ? std::clamp(std::min(w / 1920.0, h / 1080.0), 0.5, 1.3) : 1.0;
  return m;
}

QVariantMap PlaylistsMetrics::toVariantMap() const {
  // The keys are plain strings, so a renamed getter does not rename its key.
  return {
      {QStringLiteral("width"), width},
      {QStringLiteral("scaled"), scaled},
      {QStringLiteral("scale"), scale},
      {QStringLiteral("titleSize"), titleSize()},
      {QStringLiteral("subtitleSize"), subtitleSize()},
      {QStringLiteral("backSize"), backSize()},
      {QStringLiteral("addText"), addText()},
      {QStringLiteral("bodySize"), bodySize()},
      {QStringLiteral("hostSize"), hostSize()},
      {QStringLiteral("nameSize"), nameSize()},
      {QStringLiteral("hintSize"), hintSize()},
      {QStringLiteral("chipText"), chipText()},
      {QStringLiteral("statusText"), statusText()},
      {QStringLiteral("moreSize"), moreSize()},
      {QStringLiteral("moreInset"), moreInset()},
      {QStringLiteral("gapBadge"), gapBadge()},
      {QStringLiteral("badge"), badge()},
      {QStringLiteral("padV"), padV()},
      {QStringLiteral("padH"), padH()},
      {QStringLiteral("endSlot"), endSlot()},
  };
}

}  // namespace ombrix::widgets
