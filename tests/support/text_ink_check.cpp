#include "text_ink_check.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QJSValue>
#include <QGlyphRun>
#include <QPainterPath>
#include <QQuickWindow>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "support/overlap_check.h"

namespace ombrix::render_check {
namespace {

struct Placed {
  QQuickItem* item;
  QRectF box;     // the item on the window
  QRectF region;  // where its letters are looked for
  double em;      // the font's size on the window
  int order;      // paint order
  QRect ink;      // its letters on the window (empty: none drawn)
};

// A box drawn without see-through: what is under it does not show.
struct Opaque {
  QQuickItem* item;
  QRectF rect;
  int order;
};

// How far around its box a text's letters are looked for, in its font's size: enough for
// letters that hang well below the line or climb above it.
constexpr double kReachV = 0.9;
constexpr double kReachH = 0.5;
// A text is centred across when its letters' middle is within this part of its font's size of
// the control's middle, and up and down when its line's middle is within kLineSlack of it;
// never asked closer than kMinSlackPx (pixels are whole, lines are placed on them).
constexpr double kCentreSlack = 0.2;
constexpr double kLineSlack = 0.12;
constexpr double kMinSlackPx = 3.0;
// A text's box this close to its control's middle was put there by the layout.
constexpr double kMiddlePx = 2.0;
// A control at most this many times its text's size high holds one line: pills, chips,
// buttons, rows, fields.
constexpr double kLineControlEms = 3.2;

QRectF sceneBox(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

bool iconFont(const QFont& font) {
  const QString family = font.family();
  return family.contains(QLatin1String("Icons")) || family.contains(QLatin1String("Symbols Nerd"));
}

double fontPx(const QFont& font) {
  if (font.pixelSize() > 0) return font.pixelSize();
  return font.pointSizeF() * 96.0 / 72.0;
}

// A rectangle that shows: a fill, a border or a gradient one can see.
bool drawsBox(QQuickItem* item) {
  if (QString::fromLatin1(item->metaObject()->className()).endsWith(QLatin1String("KitGradientRect"))) return true;
  if (!item->inherits("QQuickRectangle")) return false;
  if (hasGradient(item) || item->property("color").value<QColor>().alphaF() >= 0.04) return true;
  const QObject* border = item->property("border").value<QObject*>();
  return border && border->property("width").toDouble() >= 0.5 &&
         border->property("color").value<QColor>().alphaF() >= 0.04;
}

// Takes taps: a mouse area filling it, or a tap handler of its own.
bool takesTaps(QQuickItem* item) {
  const QRectF own = sceneBox(item);
  for (QQuickItem* c : item->childItems())
    if (c->inherits("QQuickMouseArea") && c->isEnabled() && c->isVisible() && sceneBox(c).toRect() == own.toRect())
      return true;
  for (QObject* c : item->children())
    if (c->inherits("QQuickTapHandler") && c->property("enabled").toBool()) return true;
  return false;
}

QString nameOf(QQuickItem* item) {
  QString name = item->objectName();
  if (name.isEmpty()) {
    name = QString::fromLatin1(item->metaObject()->className());
    const qsizetype cut = name.indexOf(QLatin1String("_QML"));
    if (cut > 0) name.truncate(cut);
  }
  if (item->property("text").isValid()) name += QStringLiteral(" '%1'").arg(item->property("text").toString().left(24));
  return name;
}

QString rectText(const QRectF& r) {
  return QStringLiteral("%1,%2 %3×%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

// The texts and the opaque boxes, in the order they are painted.
class InkScene {
public:
  std::vector<Placed> texts;
  std::vector<Opaque> opaque;

  void visit(QQuickItem* item) {
    if (!item->isVisible() || item->opacity() <= 0.01 || keptAside(item)) return;
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(), [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (QQuickItem* c : children)
      if (c->z() < 0) visit(c);
    self(item);
    for (QQuickItem* c : children)
      if (c->z() >= 0) visit(c);
  }

private:
  int _order = 0;

  void self(QQuickItem* item) {
    ++_order;
    if (item->inherits("QQuickRectangle") && effectiveOpacity(item) >= 0.95 &&
        (hasGradient(item) || item->property("color").value<QColor>().alphaF() >= 0.95)) {
      opaque.push_back({item, visibleRect(item, sceneBox(item)), _order});
      return;
    }
    if (!item->inherits("QQuickText") && !item->inherits("QQuickTextInput")) return;
    // Subtitle cues sit over the picture, not in a control, drawn with outline copies of
    // themselves whose pixels would count as their letters.
    for (QQuickItem* p = item; p; p = p->parentItem())
      if (p->objectName().contains(QLatin1String("subtitle"), Qt::CaseInsensitive) ||
          QLatin1String(p->metaObject()->className()).contains(QLatin1String("Subtitle")))
        return;
    const QFont font = item->property("font").value<QFont>();
    if (item->property("text").toString().trimmed().isEmpty() || iconFont(font) || effectiveOpacity(item) < 0.3 ||
        item->height() <= 0)
      return;
    const QRectF box = sceneBox(item);
    const double em = fontPx(font) * box.height() / item->height();
    const QRectF region = box.united(item->mapRectToScene(item->boundingRect()))
                              .adjusted(-kReachH * em, -kReachV * em, kReachH * em, kReachV * em);
    // A text its clip cuts shows only part of its letters.
    const QRectF seen = visibleRect(item, region);
    if (em > 0 && seen.contains(box.adjusted(0.5, 0.5, -0.5, -0.5))) texts.push_back({item, box, seen, em, _order, {}});
  }
};

int difference(QRgb a, QRgb b) {
  return std::max({std::abs(qRed(a) - qRed(b)), std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
}

// Each text's letters: the pixels that change when the texts are not drawn, each given to
// the text whose box is nearest (inside it first, then the nearer middle).
void measure(std::vector<Placed>& texts, const QImage& with, const QImage& without) {
  const int w = with.width();
  const int h = with.height();
  std::vector<int> owner(size_t(w) * h, -1);
  std::vector<double> score(size_t(w) * h, std::numeric_limits<double>::max());
  for (size_t i = 0; i < texts.size(); ++i) {
    const QRect r = texts[i].region.toAlignedRect() & QRect(0, 0, w, h);
    const QRectF& box = texts[i].box;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QPointF p(x + 0.5, y + 0.5);
        const double dx = std::max({box.left() - p.x(), 0.0, p.x() - box.right()});
        const double dy = std::max({box.top() - p.y(), 0.0, p.y() - box.bottom()});
        const double s = std::hypot(dx, dy) * 1000 + std::abs(p.y() - box.center().y());
        const size_t k = size_t(y) * w + x;
        if (s < score[k]) {
          score[k] = s;
          owner[k] = int(i);
        }
      }
    }
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    Placed& t = texts[i];
    const QRect r = t.region.toAlignedRect() & QRect(0, 0, w, h);
    QRectF cursor;
    if (t.item->inherits("QQuickTextInput") && t.item->property("cursorVisible").toBool())
      cursor = t.item->mapRectToScene(t.item->property("cursorRectangle").toRectF()).adjusted(-1, -1, 1, 1);
    int strongest = 0;
    std::vector<std::pair<QPoint, int>> changed;
    for (int y = r.top(); y <= r.bottom(); ++y) {
      const QRgb* a = reinterpret_cast<const QRgb*>(with.constScanLine(y));
      const QRgb* b = reinterpret_cast<const QRgb*>(without.constScanLine(y));
      for (int x = r.left(); x <= r.right(); ++x) {
        if (owner[size_t(y) * w + x] != int(i) || cursor.contains(QPointF(x + 0.5, y + 0.5))) continue;
        const int d = difference(a[x], b[x]);
        if (d < 16) continue;
        strongest = std::max(strongest, d);
        changed.push_back({QPoint(x, y), d});
      }
    }
    // Faint edge pixels of the letters' smoothing do not count.
    const int floor = std::max(16, int(strongest * 0.35));
    int count = 0;
    QRect ink;
    for (const auto& [p, d] : changed) {
      if (d < floor) continue;
      ++count;
      ink |= QRect(p, QSize(1, 1));
    }
    if (count >= 4) t.ink = ink;
  }
}

bool noLetterOrDigit(QQuickItem* item) {
  const QString text = item->property("text").toString();
  return std::none_of(text.begin(), text.end(), [](QChar c) { return c.isLetterOrNumber(); });
}

// Symbol and arrow characters alone (▶, ❚❚, ←, 🔊), with spaces and joiners: drawn shapes with
// no line of letters to sit on. A '.' or '@' key is a character on a line.
bool symbolsOnly(QQuickItem* item) {
  bool symbol = false;
  for (const char32_t c : item->property("text").toString().toUcs4()) {
    const QChar::Category k = QChar::category(c);
    if (k == QChar::Symbol_Other || k == QChar::Symbol_Math)
      symbol = true;
    else if (k != QChar::Separator_Space && k != QChar::Mark_NonSpacing && k != QChar::Mark_Enclosing &&
             k != QChar::Other_Format)
      return false;
  }
  return symbol;
}

// How far below the middle of its line a text's letters are drawn by its font (above: less
// than 0), in the item's units: a 'q' or a word with descenders hangs lower than capitals, an
// Arabic word lower than a Latin one. The line is Qt's for that font, the fonts it falls back to
// included: its middle is what a layout centres.
double lettersBelowLineMiddle(QQuickItem* item) {
  QTextLayout layout(item->property("text").toString(), item->property("font").value<QFont>());
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return 0;
  QRectF letters;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    const QRawFont font = run.rawFont();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> at = run.positions();
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
      const QRectF glyph = font.pathForGlyph(glyphs[i]).boundingRect();
      if (!glyph.isEmpty()) letters |= glyph.translated(at[i]);
    }
  }
  return letters.isEmpty() ? 0 : letters.center().y() - (line.y() + line.height() / 2);
}

// The item around the text that draws a box (for `boxOnly`) or that draws one or takes
// taps, and holds the text's middle.
QQuickItem* controlOf(const Placed& t, bool boxOnly) {
  for (QQuickItem* p = t.item->parentItem(); p && p->parentItem(); p = p->parentItem()) {
    if (!sceneBox(p).contains(t.box.center())) continue;
    if (drawsBox(p) && effectiveOpacity(p) >= 0.05) return p;
    if (!boxOnly && takesTaps(p)) return p;
  }
  return nullptr;
}

}  // namespace

QStringList misplacedTexts(QQuickItem* root, bool symbols) {
  QStringList faults;
  QQuickWindow* window = root ? root->window() : nullptr;
  if (!window) return faults;
  InkScene found;
  found.visit(root);
  std::vector<Placed>& texts = found.texts;
  if (!symbols)
    std::erase_if(texts, [](const Placed& t) { return noLetterOrDigit(t.item); });
  // A text partly under a box drawn after it (a sheet over the page) shows only part of its
  // letters: it is not measured.
  std::erase_if(texts, [&](const Placed& t) {
    return std::any_of(found.opaque.begin(), found.opaque.end(), [&](const Opaque& o) {
      const QRectF both = o.rect & t.box;
      return o.order > t.order && !o.item->isAncestorOf(t.item) && both.width() > 1 && both.height() > 1;
    });
  });
  if (texts.empty()) return faults;

  const QImage with = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
  // Hidden by their own setter: a behaviour on opacity does not animate it and a binding stays.
  std::vector<qreal> opacities;
  for (const Placed& t : texts) {
    opacities.push_back(t.item->opacity());
    t.item->setOpacity(0);
  }
  const QImage without = window->grabWindow().convertToFormat(QImage::Format_ARGB32);
  for (size_t i = 0; i < texts.size(); ++i) texts[i].item->setOpacity(opacities[i]);
  if (with.size() != without.size() || with.isNull()) return {QStringLiteral("the window could not be drawn")};
  measure(texts, with, without);

  for (const Placed& t : texts) {
    if (t.ink.isEmpty()) continue;
    const QRectF ink(t.ink);
    const QString name = nameOf(t.item);
    if (QQuickItem* box = controlOf(t, true)) {
      const QRectF edge = visibleRect(box, sceneBox(box)).adjusted(-0.5, -0.5, 0.5, 0.5);
      if (!edge.contains(ink))
        faults << QStringLiteral("%1: letters (%2) leave %3 (%4)").arg(name, rectText(ink), nameOf(box), rectText(sceneBox(box)));
    }
    QQuickItem* control = controlOf(t, false);
    if (!control) continue;
    const QRectF c = sceneBox(control);
    const double slack = std::max(kMinSlackPx, kCentreSlack * t.em);
    const double lineSlack = std::max(kMinSlackPx, kLineSlack * t.em);
    // The control's other texts: one line when each shares the text's row.
    bool oneRow = t.item->property("lineCount").isValid() ? t.item->property("lineCount").toInt() == 1 : true;
    bool alone = true;
    for (const Placed& u : texts) {
      if (u.item == t.item || !control->isAncestorOf(u.item) || u.ink.isEmpty()) continue;
      alone = false;
      if (u.box.bottom() <= t.box.top() || u.box.top() >= t.box.bottom()) oneRow = false;
    }
    // Placed at the control's middle by its layout, or the line of a control hardly taller
    // than it (a pill, a row, a field): its letters are to be at the middle.
    const bool middleV = std::abs(t.box.center().y() - c.center().y()) <= kMiddlePx || c.height() <= kLineControlEms * t.em;
    if (oneRow && middleV) {
      // Where its line is, found from its letters: a text centred by the font that draws it has
      // its line's middle at the control's. Symbols alone have no line to sit on (a symbol font
      // floats each shape anywhere in its line): their drawn shape is at the control's middle.
      const double scale = t.box.height() / t.item->height();
      const double below = symbolsOnly(t.item) ? 0.0 : lettersBelowLineMiddle(t.item) * scale;
      const double off = ink.center().y() - below - c.center().y();
      if (std::abs(off) > lineSlack)
        faults << QStringLiteral("%1: letters (%2) sit %3 px %4 the middle of %5 (%6)")
                      .arg(name, rectText(ink))
                      .arg(std::abs(off), 0, 'f', 1)
                      .arg(off > 0 ? QStringLiteral("below") : QStringLiteral("above"), nameOf(control), rectText(c));
    }
    // Its letters span its box (the box is as wide as they are) or are centred in it.
    const double filled = t.item->property("contentWidth").toDouble() + t.item->property("leftPadding").toDouble() +
                          t.item->property("rightPadding").toDouble();
    const bool centredText = t.item->property("horizontalAlignment").toInt() == Qt::AlignHCenter ||
                             filled >= t.item->width() - 1;
    const bool middleH = std::abs(t.box.center().x() - c.center().x()) <= kMiddlePx;
    if (alone && centredText && middleH) {
      const double off = ink.center().x() - c.center().x();
      if (std::abs(off) > slack)
        faults << QStringLiteral("%1: letters (%2) sit %3 px %4 of the middle of %5 (%6)")
                      .arg(name, rectText(ink))
                      .arg(std::abs(off), 0, 'f', 1)
                      .arg(off > 0 ? QStringLiteral("right") : QStringLiteral("left"), nameOf(control), rectText(c));
    }
  }
  return faults;
}

}  // namespace ombrix::render_check
