/*
 * Draws a focus ring, a blurred box shadow and a gradient box as Qt Quick painted items, and holds
 * the mask blur the shadow needs. Setters skip an unchanged value and otherwise emit changed,
 * which the constructors connect to update(), so a new value leads to a repaint. Ring and shadow
 * keep a margin inside their item for what reaches beyond the box.
 */
#include "ui/kit/kit_painters.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace ombrix::kit {
namespace {

// Replaces the colour's own alpha instead of scaling it.
QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(std::clamp(alpha, 0.0, 1.0));
  return c;
}

// The radius is limited to half the shorter side and to no less than 0, so callers can subtract a
// border from it unchecked.
QPainterPath roundedPath(const QRectF& r, double radius) {
  QPainterPath p;
  const double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
  p.addRoundedRect(r, rad, rad);
  return p;
}

// Blur radius as a standard deviation, the way design tools mean it.
double sigmaOfBlur(double blur) { return blur > 0 ? blur * 0.57735 + 0.5 : 0; }

// One box pass along rows (step 1) or columns (step = bytes per line), zero outside.
void boxBlurLine(const uchar* in, uchar* out, int count, qsizetype step, int r) {
  const double scale = 1.0 / (2 * r + 1);
  int acc = 0;
  for (int x = 0; x <= r && x < count; ++x) acc += in[x * step];
  for (int x = 0; x < count; ++x) {
    out[x * step] = uchar(std::lround(acc * scale));
    const int add = x + r + 1;
    const int sub = x - r;
    if (add < count) acc += in[add * step];
    if (sub >= 0) acc -= in[sub * step];
  }
}

void boxBlurPass(QImage& mask, QImage& tmp, int r) {
  const int w = mask.width();
  const int h = mask.height();
  for (int y = 0; y < h; ++y) boxBlurLine(mask.constScanLine(y), tmp.scanLine(y), w, 1, r);
  // One stride serves both images, so they must share size and format; as blurAlphaMask makes tmp
  // in Alpha8, the mask has to be Alpha8 too.
  const qsizetype stride = mask.bytesPerLine();
  for (int x = 0; x < w; ++x) boxBlurLine(tmp.constBits() + x, mask.bits() + x, h, stride, r);
}

}  // namespace

void blurAlphaMask(QImage& mask, double sigma) {
  if (sigma <= 0 || mask.isNull()) return;
  // Three box passes approximate a Gaussian; box widths after Kovesi.
  const int passes = 3;
  // Widths must be odd so that each box has a centre pixel; the first m passes use wl, the others
  // wl + 2. For sigma 4 the ideal width 8.06 is floored to 8 and lowered to 7, and m is 1.5
  // rounded to 2, which gives widths 7, 7, 9 and radii 3, 3, 4.
  const double ideal = std::sqrt(12 * sigma * sigma / passes + 1);
  int wl = int(std::floor(ideal));
  if (wl % 2 == 0) --wl;
  const int wu = wl + 2;
  const int m = int(std::lround((12 * sigma * sigma - passes * wl * wl - 4 * passes * wl - 3 * passes) / (-4 * wl - 4)));
  QImage tmp(mask.size(), QImage::Format_Alpha8);
  for (int i = 0; i < passes; ++i) {
    const int r = ((i < m ? wl : wu) - 1) / 2;
    if (r > 0) boxBlurPass(mask, tmp, r);
  }
}

// ---- Focus ring ----

TovraFocusRingPainter::TovraFocusRingPainter(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &TovraFocusRingPainter::changed, this, [this] { update(); });
}

void TovraFocusRingPainter::paintRing(QPainter& p, const QRectF& frame, double t, const QColor& color, double radius,
                                      double ringWidth, bool glow) {
  p.setRenderHint(QPainter::Antialiasing, true);
  // A hairline just inside the edge, focused or not.
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor::fromRgba(0xFF261D33), 1));
  // A stroke is centred on its path, so the half-pixel inset keeps this 1 wide line within the
  // frame.
  p.drawPath(roundedPath(frame.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
  if (t <= 0) return;

  // Under the odd-even rule the two nested outlines fill just the band between them, leaving the
  // inside clear.
  QPainterPath ring = roundedPath(frame, radius);
  ring.addPath(roundedPath(frame.adjusted(ringWidth, ringWidth, -ringWidth, -ringWidth), std::max(0.0, radius - ringWidth)));
  ring.setFillRule(Qt::OddEvenFill);
  QLinearGradient gradient(frame.topLeft(), frame.bottomRight());
  gradient.setColorAt(0, withAlpha(color, t));
  gradient.setColorAt(1, withAlpha(color, 0.6 * t));
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawPath(ring);

  // The two strokes, each 3 wide, cover 0 to 3 and 3 to 6 outside the frame, so the glow fades in
  // two steps without overlapping.
  if (glow) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(withAlpha(color, 0.22 * t), 3));
    p.drawPath(roundedPath(frame.adjusted(-1.5, -1.5, 1.5, 1.5), radius + 1.5));
    p.setPen(QPen(withAlpha(color, 0.1 * t), 3));
    p.drawPath(roundedPath(frame.adjusted(-4.5, -4.5, 4.5, 4.5), radius + 4.5));
  }
}

void TovraFocusRingPainter::paint(QPainter* painter) {
  const QRectF frame(kOverflow, kOverflow, width() - 2 * kOverflow, height() - 2 * kOverflow);
  if (frame.width() <= 0 || frame.height() <= 0) return;
  paintRing(*painter, frame, _t, _color, _radius, _ringWidth, _glow);
}

void TovraFocusRingPainter::setT(double t) {
  if (t == _t) return;
  _t = t;
  emit changed();
}
void TovraFocusRingPainter::setColor(const QColor& c) {
  if (c == _color) return;
  _color = c;
  emit changed();
}
void TovraFocusRingPainter::setRadius(double r) {
  if (r == _radius) return;
  _radius = r;
  emit changed();
}
void TovraFocusRingPainter::setRingWidth(double w) {
  if (w == _ringWidth) return;
  _ringWidth = w;
  emit changed();
}
void TovraFocusRingPainter::setGlow(bool on) {
  if (on == _glow) return;
  _glow = on;
  emit changed();
}

// ---- Box shadow ----

KitBoxShadow::KitBoxShadow(QQuickItem* parent) : QQuickPaintedItem(parent) {
  connect(this, &KitBoxShadow::changed, this, [this] { update(); });
}

// Three standard deviations hold nearly all of a Gaussian's falloff, so the shadow fades out
// before the item's edge. For blur 18 and spread 1, sigma is 10.89 and the result is ceil(33.68) +
// 1 = 35.
double KitBoxShadow::overflow() const { return std::ceil(_spread + 3 * sigmaOfBlur(_blur)) + 1; }

void KitBoxShadow::paint(QPainter* painter) {
  const double o = overflow();
  const QSize size(int(std::ceil(width())), int(std::ceil(height())));
  if (size.isEmpty() || width() <= 2 * o || height() <= 2 * o) return;
  const QString key = QStringLiteral("%1x%2/%3/%4/%5").arg(size.width()).arg(size.height()).arg(_radius).arg(_blur).arg(_spread);
  // The blur is the costly part, so the mask is cached by size and shape; a change of colour alone
  // just tints it again.
  if (key != _maskKey) {
    QImage mask(size, QImage::Format_Alpha8);
    mask.fill(0);
    QPainter mp(&mask);
    mp.setRenderHint(QPainter::Antialiasing, true);
    mp.setPen(Qt::NoPen);
    mp.setBrush(Qt::black);
    // Taking the overflow off each side gives the box that casts the shadow; the spread then
    // widens it and its corner radius by the same amount.
    const QRectF box(o - _spread, o - _spread, width() - 2 * o + 2 * _spread, height() - 2 * o + 2 * _spread);
    mp.drawPath(roundedPath(box, _radius + _spread));
    mp.end();
    blurAlphaMask(mask, sigmaOfBlur(_blur));
    _mask = mask;
    _maskKey = key;
  }
  QImage tinted(size, QImage::Format_ARGB32_Premultiplied);
  tinted.fill(_color);
  QPainter tp(&tinted);
  // DestinationIn multiplies the colour fill by the mask's alpha, so the colour's own alpha still
  // sets the shadow's strength.
  tp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
  tp.drawImage(0, 0, _mask);
  tp.end();
  painter->drawImage(0, 0, tinted);
}

void KitBoxShadow::setColor(const QColor& c) {
  if (c == _color) return;
  _color = c;
  emit changed();
}
void KitBoxShadow::setRadius(double r) {
  if (r == _radius) return;
  _radius = r;
  emit changed();
}
// Blur also feeds overflow: with the item's size unchanged, a larger blur makes paint draw a
// smaller box.
void KitBoxShadow::setBlur(double b) {
  if (b == _blur) return;
  _blur = b;
  emit changed();
}
void KitBoxShadow::setSpread(double s) {
  if (s == _spread) return;
  _spread = s;
  emit changed();
}

// ---- Gradient box ----

KitGradientRect::KitGradientRect(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  connect(this, &KitGradientRect::changed, this, [this] { update(); });
}

void KitGradientRect::paint(QPainter* painter) {
  const QRectF box(0, 0, width(), height());
  if (box.isEmpty()) return;
  painter->setRenderHint(QPainter::Antialiasing, true);
  QGradientStops stops;
  const int n = int(_colors.size());
  for (int i = 0; i < n; ++i) {
    // Colours are spaced evenly, so three land at 0, 0.5 and 1. A single one would divide by zero
    // here; it goes to 0 and is repeated at 1 below.
    stops.append({n == 1 ? 0.0 : double(i) / (n - 1), _colors.at(i).value<QColor>()});
  }
  if (n == 1) stops.append({1.0, _colors.at(0).value<QColor>()});
  const double bw = _borderWidth;
  // The border is stroked along this same path, so an inset of half its width puts its outer edge
  // on the item's edge.
  const QRectF fillBox = box.adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2);
  const QPainterPath path = roundedPath(fillBox, _radius - bw / 2);
  if (n > 0) {
    if (_radial) {
      const QPointF centre(box.left() + _cx * box.width(), box.top() + _cy * box.height());
      // The centre is a fraction of each side but the radius one of the shorter side, so the
      // gradient stays circular in an oblong box.
      QRadialGradient g(centre, _rr * std::min(box.width(), box.height()));
      g.setStops(stops);
      painter->fillPath(path, g);
    } else {
      QLinearGradient g(box.topLeft(), box.bottomRight());
      g.setStops(stops);
      painter->fillPath(path, g);
    }
  }
  if (bw > 0 && _borderColor.alpha() > 0) {
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(_borderColor, bw));
    painter->drawPath(path);
  }
}

void KitGradientRect::setColors(const QVariantList& c) {
  if (c == _colors) return;
  _colors = c;
  emit changed();
}
void KitGradientRect::setRadius(double r) {
  if (r == _radius) return;
  _radius = r;
  emit changed();
}
void KitGradientRect::setRadial(bool on) {
  if (on == _radial) return;
  _radial = on;
  emit changed();
}
void KitGradientRect::setCenterX(double v) {
  if (v == _cx) return;
  _cx = v;
  emit changed();
}
void KitGradientRect::setCenterY(double v) {
  if (v == _cy) return;
  _cy = v;
  emit changed();
}
void KitGradientRect::setRadialRadius(double v) {
  if (v == _rr) return;
  _rr = v;
  emit changed();
}
void KitGradientRect::setBorderWidth(double w) {
  if (w == _borderWidth) return;
  _borderWidth = w;
  emit changed();
}
void KitGradientRect::setBorderColor(const QColor& c) {
  if (c == _borderColor) return;
  _borderColor = c;
  emit changed();
}

}  // namespace ombrix::kit
