#pragma once
// Which home layout a window gets, and the scale every design length of the v2 home is
// multiplied by. Sizes are design constants for a 1920×1080 window times `unit`, so a TV
// layout at 1920×1080 is the 1280×720 one scaled up, not the same pixels with more room.
#include <QColor>
#include <QSizeF>
#include <QString>

namespace ombrix {

enum class HomeV2Layout { tv, phone, none };  // none: the classic layout
QString homeV2LayoutName(HomeV2Layout layout);

struct HomeV2 {
  // At least 900×500 and at least 1.4 times as wide as high.
  static bool enabledFor(QSizeF size);
  // tv when enabledFor; else phone when the shorter side is at least 300; else classic.
  static HomeV2Layout layoutFor(QSizeF size);
  static bool anyFor(QSizeF size) { return layoutFor(size) != HomeV2Layout::none; }
  static bool phoneLandscape(QSizeF size) { return size.width() > size.height(); }
};

struct HomeV2Metrics {
  double width = 1920;
  double height = 1080;
  double unit = 1;

  // TV: min(width / 1920, height / 1080); a bad size counts as 1920×1080.
  static HomeV2Metrics of(QSizeF size);
  // Phone: phoneUnitOf(shorter side) × 0.68; a bad size counts as 390×844.
  static HomeV2Metrics phone(QSizeF size);
  static double phoneUnitOf(double shorterSide);
  // A design length k, with a floor for text sizes and thin strokes.
  double px(double k, double floor = 0) const;
};

struct HomeV2Colors {
  static QColor peach(const QColor& c);  // 45 % towards white
  static QColor ring(const QColor& c);   // 30 % towards white (focus borders)
  static QColor tint(const QColor& base, const QColor& overlay, double alpha);
  static QColor warm(const QColor& c, double saturation, double lightness, double alpha = 1.0);
};

}  // namespace ombrix
