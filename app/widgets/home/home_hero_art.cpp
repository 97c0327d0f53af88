/*
 * Paints six scenes from code and serves them to QML as images. A request passes from
 * requestImage() to paintHomeBackdrop(), which scales the painter and calls one scene function.
 * The scenes share the small helpers for sky, glow, stars and ridges, and paint from back to
 * front, so the order of the calls decides what covers what. Each scene takes its variation from
 * one seeded generator, so adding, removing or reordering a random draw changes everything drawn
 * after it.
 */
#include "widgets/home/home_hero_art.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QQmlEngine>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <algorithm>
#include <cmath>

namespace ombrix {

namespace {

// Every scene is drawn on a 1600×900 canvas and scaled to the asked width.
constexpr double kW = 1600, kH = 900;

// The gradient ends at kH * horizon and its last colour continues below. With 0.75 it ends at y =
// 675, and the middle colour sits at about 371.
void sky(QPainter& p, QColor top, QColor mid, QColor bottom, double horizon = 1.0) {
  QLinearGradient g(0, 0, 0, kH * horizon);
  g.setColorAt(0, top);
  g.setColorAt(0.55, mid);
  g.setColorAt(1, bottom);
  p.fillRect(QRectF(0, 0, kW, kH), g);
}

void glow(QPainter& p, QPointF at, double r, QColor c) {
  QRadialGradient g(at, r);
  g.setColorAt(0, c);
  // The edge keeps the same red, green and blue with zero alpha, so the glow fades out without
  // darkening towards black.
  QColor edge = c;
  edge.setAlpha(0);
  g.setColorAt(1, edge);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawEllipse(at, r, r);
}

void stars(QPainter& p, QRandomGenerator& rng, int n, double maxY) {
  p.setPen(Qt::NoPen);
  for (int i = 0; i < n; ++i) {
    const double x = rng.bounded(kW), y = rng.bounded(maxY);
    // Alpha runs from 60 to 219, and the radius below from 0.6 to just under 2.
    const int a = 60 + rng.bounded(160);
    p.setBrush(QColor(255, 255, 255, a));
    const double r = 0.6 + rng.bounded(1.4);
    p.drawEllipse(QPointF(x, y), r, r);
  }
}

// A ridge line across the canvas: base height, roughness, filled below.
void ridge(QPainter& p, QRandomGenerator& rng, double base, double amp, int peaks, QColor fill) {
  QPainterPath path(QPointF(0, kH));
  path.lineTo(0, base);
  // Each turn adds a peak half a step before x and a valley at x. With 5 peaks the step is 320:
  // the first peak lies off the canvas at -160, the last at 1440, and the final valley meets the
  // right edge.
  const double step = kW / peaks;
  for (int i = 0; i <= peaks; ++i) {
    const double x = i * step;
    // Peaks rise at least 0.35 of amp and valleys less than 0.3, so a valley never stands above a
    // peak. For amp 330 that is 115.5 or more against under 99.
    const double y = base - amp * (0.35 + rng.bounded(0.65));
    path.lineTo(x - step / 2, y);
    path.lineTo(x, base - amp * rng.bounded(0.3));
  }
  path.lineTo(kW, kH);
  path.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawPath(path);
}

void city(QPainter& p, QRandomGenerator& rng) {
  sky(p, QColor(0x1B, 0x10, 0x3A), QColor(0x6A, 0x2C, 0x6E), QColor(0xF0, 0x8A, 0x4B), 0.75);
  p.fillRect(QRectF(0, kH * 0.75, kW, kH * 0.25), QColor(0x14, 0x0C, 0x22));
  glow(p, QPointF(kW * 0.62, kH * 0.66), 260, QColor(255, 190, 120, 150));
  stars(p, rng, 70, kH * 0.35);
  for (int layer = 0; layer < 3; ++layer) {
    // Lightness grows 18, 27, 36 while the darkening factor grows 1.0, 1.3, 1.6, which keeps the
    // three rows close in tone.
    const QColor body = QColor::fromHsl(270, 60, 18 + layer * 9).darker(100 + layer * 30);
    double x = -20;
    while (x < kW) {
      const double w = 50 + rng.bounded(90.0);
      const double h = (layer == 2 ? 180 : 260) + rng.bounded(layer == 0 ? 360.0 : 260.0);
      // Nearer rows start lower, so the ones behind stay visible: tops lie between 82 and 442 for
      // layer 0, and between 342 and 602 for layer 2. The extra 200 carries every building past
      // the bottom of the canvas.
      const QRectF b(x, kH * 0.78 - h + layer * 40, w, h + 200);
      p.setPen(Qt::NoPen);
      p.setBrush(body);
      p.drawRect(b);
      if (layer > 0) {
        for (double wy = b.top() + 14; wy < kH * 0.78; wy += 22) {
          for (double wx = b.left() + 8; wx < b.right() - 10; wx += 16) {
            // Four windows in ten are lit. Only a lit one draws a second random number, for its
            // alpha.
            if (rng.bounded(10) < 4) p.fillRect(QRectF(wx, wy, 7, 10), QColor(255, 214, 150, 110 + rng.bounded(120)));
          }
        }
      }
      x += w + rng.bounded(14.0);
    }
  }
}

void mountains(QPainter& p, QRandomGenerator& rng) {
  sky(p, QColor(0x0E, 0x1A, 0x3C), QColor(0x3A, 0x4E, 0x8C), QColor(0xC9, 0x9A, 0xB8), 0.8);
  stars(p, rng, 120, kH * 0.4);
  glow(p, QPointF(kW * 0.3, kH * 0.28), 90, QColor(255, 250, 235, 230));
  glow(p, QPointF(kW * 0.3, kH * 0.28), 260, QColor(200, 210, 255, 70));
  // From far to near the ridges sit lower, rise less, have more peaks and get darker; each covers
  // the foot of the one before.
  ridge(p, rng, kH * 0.62, 330, 5, QColor(0x5A, 0x5F, 0x9A));
  ridge(p, rng, kH * 0.72, 250, 7, QColor(0x38, 0x3B, 0x6E));
  ridge(p, rng, kH * 0.82, 180, 9, QColor(0x22, 0x22, 0x46));
  ridge(p, rng, kH * 0.92, 90, 14, QColor(0x12, 0x10, 0x26));
}

void stadium(QPainter& p, QRandomGenerator& rng) {
  sky(p, QColor(0x05, 0x08, 0x18), QColor(0x10, 0x1C, 0x3A), QColor(0x1E, 0x2A, 0x4A), 0.55);
  for (double x : {kW * 0.12, kW * 0.38, kW * 0.62, kW * 0.88}) {
    glow(p, QPointF(x, kH * 0.12), 240, QColor(230, 240, 255, 120));
    p.fillRect(QRectF(x - 40, kH * 0.1, 80, 24), QColor(250, 252, 255));
    p.fillRect(QRectF(x - 4, kH * 0.12, 8, kH * 0.3), QColor(0x30, 0x34, 0x48));
  }
  // Stands.
  QPainterPath stands(QPointF(0, kH * 0.55));
  stands.quadTo(kW / 2, kH * 0.30, kW, kH * 0.55);
  stands.lineTo(kW, kH * 0.7);
  stands.lineTo(0, kH * 0.7);
  stands.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x2A, 0x22, 0x3E));
  p.drawPath(stands);
  for (int i = 0; i < 900; ++i) {
    // The crowd's dots fall between y = 378 and 612.
    const double x = rng.bounded(kW), y = kH * 0.42 + rng.bounded(kH * 0.26);
    p.setBrush(QColor::fromHsl(rng.bounded(360), 120, 120, 130));
    p.drawEllipse(QPointF(x, y), 2.2, 2.2);
  }
  // Pitch.
  QLinearGradient g(0, kH * 0.66, 0, kH);
  g.setColorAt(0, QColor(0x2E, 0x8A, 0x4A));
  g.setColorAt(1, QColor(0x14, 0x4A, 0x26));
  // The pitch has to follow the stands and the crowd: it starts at y = 594 and covers the stands'
  // lower edge at 630 and the lowest dots.
  p.setBrush(g);
  p.drawRect(QRectF(0, kH * 0.66, kW, kH * 0.34));
  // Eight faint stripes, each 100 wide and starting every 200, leave plain grass between them.
  for (int i = 0; i < 8; ++i)
    p.fillRect(QRectF(i * kW / 8, kH * 0.66, kW / 16, kH * 0.34), QColor(255, 255, 255, 14));
  p.setPen(QPen(QColor(255, 255, 255, 150), 4));
  p.setBrush(Qt::NoBrush);
  p.drawLine(QPointF(kW / 2, kH * 0.66), QPointF(kW / 2, kH));
  p.drawEllipse(QPointF(kW / 2, kH * 0.82), 150, 60);
}

void lighthouse(QPainter& p, QRandomGenerator& rng) {
  sky(p, QColor(0x0A, 0x16, 0x30), QColor(0x2A, 0x4C, 0x7A), QColor(0xE8, 0xA8, 0x78), 0.62);
  stars(p, rng, 60, kH * 0.3);
  // Sea.
  QLinearGradient sea(0, kH * 0.62, 0, kH);
  sea.setColorAt(0, QColor(0x2C, 0x4A, 0x6E));
  sea.setColorAt(1, QColor(0x08, 0x12, 0x22));
  p.fillRect(QRectF(0, kH * 0.62, kW, kH * 0.38), sea);
  for (int i = 0; i < 60; ++i) {
    const double y = kH * 0.64 + rng.bounded(kH * 0.34);
    p.fillRect(QRectF(rng.bounded(kW), y, 40 + rng.bounded(120.0), 2), QColor(255, 220, 180, 40));
  }
  // Cliff and tower.
  QPainterPath cliff(QPointF(kW * 0.55, kH));
  cliff.lineTo(kW * 0.6, kH * 0.7);
  cliff.lineTo(kW * 0.7, kH * 0.62);
  cliff.lineTo(kW * 0.86, kH * 0.6);
  cliff.lineTo(kW, kH * 0.66);
  cliff.lineTo(kW, kH);
  cliff.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0x14, 0x12, 0x1C));
  p.drawPath(cliff);
  QPolygonF beam;
  beam << QPointF(kW * 0.77, kH * 0.3) << QPointF(0, kH * 0.12) << QPointF(0, kH * 0.36);
  // The gradient runs right to left, from the lamp at x = 1232 to nothing at the left edge.
  QLinearGradient bg(kW * 0.77, 0, 0, 0);
  bg.setColorAt(0, QColor(255, 240, 190, 150));
  bg.setColorAt(1, QColor(255, 240, 190, 0));
  p.setBrush(bg);
  p.drawPolygon(beam);
  QPolygonF tower;
  tower << QPointF(kW * 0.755, kH * 0.61) << QPointF(kW * 0.762, kH * 0.33) << QPointF(kW * 0.778, kH * 0.33)
        << QPointF(kW * 0.785, kH * 0.61);
  p.setBrush(QColor(0xE8, 0xE2, 0xDA));
  p.drawPolygon(tower);
  for (int i = 0; i < 3; ++i)
    p.fillRect(QRectF(kW * 0.757, kH * (0.38 + i * 0.08), kW * 0.026, kH * 0.03), QColor(0xC0, 0x38, 0x38));
  // Drawn last so that the lamp's light covers the beam's tip and the top of the tower.
  glow(p, QPointF(kW * 0.77, kH * 0.3), 70, QColor(255, 240, 190, 255));
}

void cinema(QPainter& p, QRandomGenerator& rng) {
  p.fillRect(QRectF(0, 0, kW, kH), QColor(0x12, 0x06, 0x0C));
  // Screen.
  const QRectF screen(kW * 0.22, kH * 0.12, kW * 0.56, kH * 0.42);
  // Painted before the screen, so only the part beyond its edges remains, as a halo.
  glow(p, screen.center(), 700, QColor(120, 170, 255, 90));
  QLinearGradient sg(screen.topLeft(), screen.bottomRight());
  sg.setColorAt(0, QColor(0x9C, 0xC8, 0xFF));
  sg.setColorAt(1, QColor(0x5A, 0x6E, 0xD8));
  p.fillRect(screen, sg);
  // Curtains.
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < 9; ++i) {
      // Folds are laid from each outer edge inwards, 41.6 wide. Nine reach x = 374.4 on the left,
      // past the screen's edge at 352, so the curtains must be painted after the screen to overlap
      // it.
      const double x = side == 0 ? i * kW * 0.026 : kW - (i + 1) * kW * 0.026;
      QLinearGradient cg(x, 0, x + kW * 0.026, 0);
      cg.setColorAt(0, QColor(0x5E, 0x08, 0x18));
      cg.setColorAt(0.5, QColor(0xB0, 0x1A, 0x30));
      cg.setColorAt(1, QColor(0x5E, 0x08, 0x18));
      p.fillRect(QRectF(x, 0, kW * 0.026, kH * 0.8), cg);
    }
  }
  p.fillRect(QRectF(0, 0, kW, kH * 0.06), QColor(0x7A, 0x0E, 0x20));
  // Seats.
  p.setPen(Qt::NoPen);
  for (int row = 0; row < 6; ++row) {
    const double y = kH * 0.62 + row * kH * 0.065;
    // Seats grow from radius 24 to 44 towards the viewer. The 2.3 step leaves a gap of 0.3 radius
    // between neighbours, and the last row runs off the canvas.
    const double r = 24 + row * 4;
    for (double x = r; x < kW; x += r * 2.3) {
      p.setBrush(QColor(0x24 + row * 4, 0x0A, 0x14 + rng.bounded(6)));
      p.drawRoundedRect(QRectF(x - r, y, r * 2, r * 1.6), r * 0.5, r * 0.5);
    }
  }
}

void forest(QPainter& p, QRandomGenerator& rng) {
  sky(p, QColor(0x0C, 0x20, 0x24), QColor(0x2E, 0x5A, 0x58), QColor(0xB8, 0xC8, 0x9A), 0.7);
  glow(p, QPointF(kW * 0.7, kH * 0.35), 320, QColor(255, 240, 200, 120));
  const QColor layers[4] = {QColor(0x4A, 0x6E, 0x64), QColor(0x2E, 0x4E, 0x46), QColor(0x1A, 0x32, 0x2E),
                            QColor(0x0C, 0x1A, 0x18)};
  for (int l = 0; l < 4; ++l) {
    // The ground lines fall at y = 558, 648, 738 and 828, with taller, wider and darker trees on
    // each nearer one.
    const double base = kH * (0.62 + l * 0.1);
    p.setPen(Qt::NoPen);
    p.setBrush(layers[l]);
    p.drawRect(QRectF(0, base, kW, kH - base));
    double x = -30;
    while (x < kW + 30) {
      const double h = 120 + l * 50 + rng.bounded(140.0);
      const double w = 40 + l * 12 + rng.bounded(30.0);
      QPolygonF tree;
      // The trees' feet reach 4 below the ground line, so no seam shows.
      tree << QPointF(x, base - h) << QPointF(x - w, base + 4) << QPointF(x + w, base + 4);
      p.drawPolygon(tree);
      x += w * (0.8 + rng.bounded(0.8));
    }
    // Mist between layers.
    QLinearGradient mist(0, base - 40, 0, base + 60);
    mist.setColorAt(0, QColor(220, 235, 220, 0));
    // The nearest layer gets zero alpha at both ends, so no mist lies over it.
    mist.setColorAt(1, QColor(220, 235, 220, l < 3 ? 40 : 0));
    p.fillRect(QRectF(0, base - 40, kW, 100), mist);
  }
}

}  // namespace

QImage paintHomeBackdrop(int index, int width) {
  width = std::clamp(width, 16, 4096);
  // Rounding can bend the ratio slightly: 1366 wide gives 768.375, so 768. The painter is
  // therefore scaled separately in x and y, and the scene still fills the image exactly.
  const int height = std::max(9, int(std::lround(width * kH / kW)));
  QImage image(width, height, QImage::Format_RGB32);
  image.fill(QColor(0x0B, 0x08, 0x12));
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(width / kW, height / kH);
  // The seed depends on the index alone, so a backdrop looks the same on each request and at every
  // width.
  QRandomGenerator rng(quint32(0x0B12 + index * 7919));
  // Adding 6 before the second remainder brings negative indexes into range: -1 becomes 5, the
  // forest.
  switch (((index % 6) + 6) % 6) {
    case 0: city(p, rng); break;
    case 1: mountains(p, rng); break;
    case 2: stadium(p, rng); break;
    case 3: lighthouse(p, rng); break;
    case 4: cinema(p, rng); break;
    default: forest(p, rng); break;
  }
  // Painting ends before the image is returned, so it is not handed on with a painter still
  // active.
  p.end();
  return image;
}

// The flag makes QML load these images asynchronously even where the Image element does not ask
// for it.
HomeHeroImageProvider::HomeHeroImageProvider()
    : QQuickImageProvider(QQuickImageProvider::Image, QQuickImageProvider::ForceAsynchronousImageLoading) {}

QImage HomeHeroImageProvider::requestImage(const QString& id, QSize* size, const QSize& requestedSize) {
  bool ok = false;
  // Text after a question mark is dropped, so "3?x" gives 3. For an id that is no number, toInt()
  // returns 0, and ok keeps that from showing backdrop 0.
  const int index = id.section(QLatin1Char('?'), 0, 0).toInt(&ok);
  // Only the requested width counts; the height follows from it.
  const int width = requestedSize.width() > 0 ? requestedSize.width() : 1280;
  QImage image = ok && index >= 0 && index < 6 ? paintHomeBackdrop(index, width) : QImage();
  // Reports the size really painted, after clamping; a refused id gives a null image and an empty
  // size.
  if (size) *size = image.size();
  return image;
}

void HomeHeroImageProvider::install(QQmlEngine* engine) {
  if (!engine || engine->imageProvider(QString::fromLatin1(kProviderId))) return;
  // The engine takes ownership of the provider.
  engine->addImageProvider(QString::fromLatin1(kProviderId), new HomeHeroImageProvider());
}

}  // namespace ombrix
