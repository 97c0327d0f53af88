/*
 * Chooses the home layout from the window size and derives the sizes and colours it draws with.
 * The TV test comes first, and what fails it falls to the phone layout or to none. A metrics
 * object carries one unit, by which px() scales every length.
 */
#include "widgets/home/home_v2_config.h"

#include <algorithm>
#include <cmath>

namespace ombrix {

QString homeV2LayoutName(HomeV2Layout layout) {
  switch (layout) {
    case HomeV2Layout::tv: return QStringLiteral("tv");
    case HomeV2Layout::phone: return QStringLiteral("phone");
    case HomeV2Layout::none: break;
  }
  return QStringLiteral("classic");
}

bool HomeV2::enabledFor(QSizeF size) {
  // 1280 by 720 has a ratio of 1.78 and passes; 1024 by 768 has 1.33 and goes on to the phone
  // test.
  const double w = size.width(), h = size.height();
  // Comparisons with NaN are false, so a bad size never qualifies.
  return w >= 900 && h >= 500 && h > 0 && w / h >= 1.4;
}

HomeV2Layout HomeV2::layoutFor(QSizeF size) {
  if (enabledFor(size)) return HomeV2Layout::tv;
  const double shorter = size.width() < size.height() ? size.width() : size.height();
  return shorter >= 300 ? HomeV2Layout::phone : HomeV2Layout::none;
}

namespace {
// Replaces NaN, infinity, zero and negatives, so the unit stays finite and above zero.
double orDefault(double v, double fallback) { return std::isfinite(v) && v > 0 ? v : fallback; }

// Alpha is blended too: peach() lifts an alpha of 0.5 to 0.725.
QColor mix(const QColor& a, const QColor& b, double t) {
  auto lerp = [t](double x, double y) { return x + (y - x) * t; };
  return QColor::fromRgbF(float(lerp(a.redF(), b.redF())), float(lerp(a.greenF(), b.greenF())),
                          float(lerp(a.blueF(), b.blueF())), float(lerp(a.alphaF(), b.alphaF())));
}
}  // namespace

HomeV2Metrics HomeV2Metrics::of(QSizeF size) {
  HomeV2Metrics m;
  m.width = orDefault(size.width(), 1920);
  m.height = orDefault(size.height(), 1080);
  // The tighter side decides, so a design of 1920 by 1080 still fits: 1280 by 1080 gives 0.667.
  m.unit = std::min(m.width / 1920, m.height / 1080);
  return m;
}

double HomeV2Metrics::phoneUnitOf(double shorterSide) { return std::clamp(shorterSide / 390, 0.9, 1.35); }

HomeV2Metrics HomeV2Metrics::phone(QSizeF size) {
  HomeV2Metrics m;
  m.width = orDefault(size.width(), 390);
  m.height = orDefault(size.height(), 844);
  // Using the shorter side keeps the unit unchanged on rotation; 390 by 844 gives 0.68.
  m.unit = phoneUnitOf(std::min(m.width, m.height)) * 0.68;
  return m;
}

// The floor is not scaled: 40 at unit 0.5 with floor 24 gives 24.
double HomeV2Metrics::px(double k, double floor) const { return std::max(k * unit, floor); }

QColor HomeV2Colors::peach(const QColor& c) { return mix(c, QColor(255, 255, 255, 255), 0.45); }
QColor HomeV2Colors::ring(const QColor& c) { return mix(c, QColor(255, 255, 255, 255), 0.30); }

// Lays overlay over base with the given alpha; the overlay's own alpha is ignored. On an opaque
// base, 0.25 gives a quarter overlay and three quarters base.
QColor HomeV2Colors::tint(const QColor& base, const QColor& overlay, double alpha) {
  const double a = std::clamp(alpha, 0.0, 1.0);
  const double ba = base.alphaF();
  const double outA = a + ba * (1 - a);
  // Both fully transparent: returning here avoids dividing by zero below.
  if (outA <= 0) return QColor(0, 0, 0, 0);
  auto ch = [&](double o, double b) { return (o * a + b * ba * (1 - a)) / outA; };
  return QColor::fromRgbF(float(ch(overlay.redF(), base.redF())), float(ch(overlay.greenF(), base.greenF())),
                          float(ch(overlay.blueF(), base.blueF())), float(outA));
}

// Keeps only the hue of c; its saturation, lightness and alpha are replaced.
QColor HomeV2Colors::warm(const QColor& c, double saturation, double lightness, double alpha) {
  float h = 0, s = 0, l = 0, a = 0;
  c.getHslF(&h, &s, &l, &a);
  if (h < 0) h = 0;  // a grey has no hue: the red family
  return QColor::fromHslF(h, float(std::clamp(saturation, 0.0, 1.0)), float(std::clamp(lightness, 0.0, 1.0)),
                          float(std::clamp(alpha, 0.0, 1.0)));
}

}  // namespace ombrix
