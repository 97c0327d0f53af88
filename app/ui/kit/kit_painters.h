#pragma once
// The kit's custom-painted primitives, for what Qt Quick's rectangles cannot draw: the
// animated focus ring, soft box shadows and diagonal or radial gradient boxes. They only
// paint what their properties say; QML places, composes and animates them.
#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>
#include <QVariantList>

namespace ombrix::kit {

// The focus frame's ring at progress t (0 to 1): always a hairline just inside the edge;
// for t > 0 a ring of `ringWidth` filled with a diagonal gradient of the colour (alpha t to
// 0.6·t), and with glow two faint outer strokes (alpha 0.22·t and 0.1·t). The item extends
// `overflow` beyond the frame on every side for the glow.
class TovraFocusRingPainter : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(double t READ t WRITE setT NOTIFY changed)
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(double ringWidth READ ringWidth WRITE setRingWidth NOTIFY changed)
  Q_PROPERTY(bool glow READ glow WRITE setGlow NOTIFY changed)
  Q_PROPERTY(double overflow READ overflow CONSTANT)

public:
  static constexpr double kOverflow = 8;

  explicit TovraFocusRingPainter(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  // The paint itself, on a frame rectangle (tests paint into an image).
  static void paintRing(QPainter& painter, const QRectF& frame, double t, const QColor& color, double radius,
                        double ringWidth, bool glow);

  double t() const { return _t; }
  void setT(double t);
  QColor color() const { return _color; }
  void setColor(const QColor& c);
  double radius() const { return _radius; }
  void setRadius(double r);
  double ringWidth() const { return _ringWidth; }
  void setRingWidth(double w);
  bool glow() const { return _glow; }
  void setGlow(bool on);
  double overflow() const { return kOverflow; }

signals:
  void changed();

private:
  double _t = 0;
  QColor _color = QColor::fromRgba(0xFFA855F7);
  double _radius = 12;
  double _ringWidth = 2;
  bool _glow = false;
};

// A blurred shadow of a rounded rectangle (blur as a blur radius, spread grows the shape).
// The item covers the box plus `overflow` on every side; the blurred mask is cached, so
// animating the item's opacity or scale repaints nothing.
class KitBoxShadow : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(double blur READ blur WRITE setBlur NOTIFY changed)
  Q_PROPERTY(double spread READ spread WRITE setSpread NOTIFY changed)
  Q_PROPERTY(double overflow READ overflow NOTIFY changed)

public:
  explicit KitBoxShadow(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QColor color() const { return _color; }
  void setColor(const QColor& c);
  double radius() const { return _radius; }
  void setRadius(double r);
  double blur() const { return _blur; }
  void setBlur(double b);
  double spread() const { return _spread; }
  void setSpread(double s);
  double overflow() const;

signals:
  void changed();

private:
  QColor _color = Qt::black;
  double _radius = 0;
  double _blur = 0;
  double _spread = 0;
  QImage _mask;
  QString _maskKey;
};

// A rounded box filled with a gradient: linear from the top-left to the bottom-right corner
// through `colors` (evenly spaced), or radial around (centerX, centerY) (fractions of the
// box) with a radius that is a fraction of the box's shorter side. An optional border.
class KitGradientRect : public QQuickPaintedItem {
  Q_OBJECT
  Q_PROPERTY(QVariantList colors READ colors WRITE setColors NOTIFY changed)
  Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY changed)
  Q_PROPERTY(bool radial READ radial WRITE setRadial NOTIFY changed)
  Q_PROPERTY(double centerX READ centerX WRITE setCenterX NOTIFY changed)
  Q_PROPERTY(double centerY READ centerY WRITE setCenterY NOTIFY changed)
  Q_PROPERTY(double radialRadius READ radialRadius WRITE setRadialRadius NOTIFY changed)
  Q_PROPERTY(double borderWidth READ borderWidth WRITE setBorderWidth NOTIFY changed)
  Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY changed)

public:
  explicit KitGradientRect(QQuickItem* parent = nullptr);
  void paint(QPainter* painter) override;

  QVariantList colors() const { return _colors; }
  void setColors(const QVariantList& c);
  double radius() const { return _radius; }
  void setRadius(double r);
  bool radial() const { return _radial; }
  void setRadial(bool on);
  double centerX() const { return _cx; }
  void setCenterX(double v);
  double centerY() const { return _cy; }
  void setCenterY(double v);
  double radialRadius() const { return _rr; }
  void setRadialRadius(double v);
  double borderWidth() const { return _borderWidth; }
  void setBorderWidth(double w);
  QColor borderColor() const { return _borderColor; }
  void setBorderColor(const QColor& c);

signals:
  void changed();

private:
  QVariantList _colors;
  double _radius = 0;
  bool _radial = false;
  double _cx = 0.5;
  double _cy = 0.5;
  double _rr = 0.5;
  double _borderWidth = 0;
  QColor _borderColor = Qt::transparent;
};

// A Gaussian-like blur of an alpha mask (three box passes), in place.
void blurAlphaMask(QImage& mask, double sigma);

}  // namespace ombrix::kit
