#include "overlap_check.h"

#include <QColor>
#include <QJSValue>
#include <QQuickWindow>

#include <algorithm>
#include <vector>

namespace ombrix::render_check {
namespace {

struct Element {
  QQuickItem* item;   // what is drawn or takes the pointer
  QQuickItem* owner;  // the item it belongs to (a mouse area filling its parent: the parent)
  QRectF rect;        // on the window, clipped
  int order;          // paint order
  bool text;
};

struct Cover {
  QQuickItem* item;
  QRectF rect;
  double alpha;
  int order;
};

// Over something else by design wherever they are drawn.
const QStringList kByDesign = {
    QStringLiteral("searchHint"),  // a text field's hint, in its empty input
    QStringLiteral("posterHeart"),  // the favourite toggle, in a poster's top end corner
};

bool hasGradient(QQuickItem* rectangle) {
  const QVariant g = rectangle->property("gradient");
  if (g.metaType() == QMetaType::fromType<QJSValue>()) {
    const QJSValue v = g.value<QJSValue>();
    return !v.isUndefined() && !v.isNull();
  }
  return g.isValid() && !g.isNull();
}

double effectiveOpacity(QQuickItem* item) {
  double opacity = 1;
  for (QQuickItem* p = item; p; p = p->parentItem()) opacity *= p->opacity();
  return opacity;
}

// The part of `rect` (on the window) that the item's clipping ancestors and the window leave.
// A list's viewport counts as a clip: delegates kept beyond it are not drawn.
QRectF clipped(QQuickItem* item, QRectF rect) {
  for (QQuickItem* p = item; p; p = p->parentItem()) {
    if (p->clip() || p->inherits("QQuickFlickable"))
      rect &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
  }
  if (QQuickWindow* w = item->window()) rect &= QRectF(0, 0, w->width(), w->height());
  return rect;
}

QString describe(const Element& e) {
  QString name = e.item->objectName();
  if (name.isEmpty() && e.owner != e.item) name = e.owner->objectName();
  if (name.isEmpty()) {
    name = QString::fromLatin1(e.item->metaObject()->className());
    const qsizetype cut = name.indexOf(QLatin1String("_QML"));
    if (cut > 0) name.truncate(cut);
  }
  if (e.text) name += QStringLiteral(" '%1'").arg(e.item->property("text").toString().left(24));
  return name;
}

bool allowedItem(QQuickItem* item, const QStringList& allowed) {
  for (QQuickItem* p = item; p; p = p->parentItem())
    if (!p->objectName().isEmpty() && allowed.contains(p->objectName())) return true;
  return false;
}

class Collector {
public:
  std::vector<Element> elements;
  std::vector<Cover> covers;
  double area = 0;

  void visit(QQuickItem* item) {
    if (!item->isVisible() || item->opacity() <= 0.01) return;
    QList<QQuickItem*> children = item->childItems();
    std::stable_sort(children.begin(), children.end(),
                     [](QQuickItem* a, QQuickItem* b) { return a->z() < b->z(); });
    for (QQuickItem* c : children)
      if (c->z() < 0) visit(c);
    self(item);
    for (QQuickItem* c : children)
      if (c->z() >= 0) visit(c);
  }

private:
  int _order = 0;

  void add(QQuickItem* item, QQuickItem* owner, const QRectF& local, bool text) {
    const QRectF rect = clipped(item, item->mapRectToScene(local));
    if (rect.width() < 1 || rect.height() < 1) return;
    elements.push_back({item, owner, rect, _order, text});
  }

  void self(QQuickItem* item) {
    ++_order;
    const double opacity = effectiveOpacity(item);
    if (opacity < 0.1) return;
    const QRectF own(0, 0, item->width(), item->height());
    if (item->inherits("QQuickText") || item->inherits("QQuickTextInput")) {
      if (!item->property("text").toString().trimmed().isEmpty()) {
        QRectF letters = item->boundingRect();
        if (item->clip()) letters &= own;
        add(item, item, letters, true);
      }
    } else if (item->inherits("QQuickMouseArea")) {
      if (item->isEnabled()) {
        QQuickItem* parent = item->parentItem();
        const bool fills = parent && item->mapRectToScene(own).toRect() ==
                                         parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height())).toRect();
        add(item, fills ? parent : item, own, false);
      }
    } else if (item->inherits("QQuickRectangle") && !hasGradient(item)) {
      const double alpha = item->property("color").value<QColor>().alphaF() * opacity;
      const QRectF rect = clipped(item, item->mapRectToScene(own));
      if (alpha >= 0.5 && rect.width() * rect.height() >= area / 2) covers.push_back({item, rect, alpha, _order});
    }
    for (QObject* child : item->children()) {
      if (child->inherits("QQuickTapHandler") && child->property("enabled").toBool()) {
        add(item, item, own, false);
        break;
      }
    }
  }
};

}  // namespace

QStringList overlaps(QQuickItem* root, const QStringList& allowed) {
  QStringList faults;
  if (!root) return faults;
  Collector c;
  c.area = root->width() * root->height();
  if (QQuickWindow* w = root->window()) c.area = std::min(c.area, double(w->width()) * w->height());
  c.visit(root);

  // Hidden: under an opaque backdrop drawn after it.
  const auto hidden = [&](const Element& e) {
    for (const Cover& cover : c.covers)
      if (cover.order > e.order && cover.alpha >= 0.95 && !cover.item->isAncestorOf(e.item) && cover.rect.contains(e.rect))
        return true;
    return false;
  };
  std::vector<const Element*> shown;
  for (const Element& e : c.elements)
    if (!hidden(e)) shown.push_back(&e);

  for (size_t i = 0; i < shown.size(); ++i) {
    for (size_t j = i + 1; j < shown.size(); ++j) {
      const Element& a = *shown[i];
      const Element& b = *shown[j];
      const QRectF both = a.rect & b.rect;
      if (both.width() <= 2 || both.height() <= 2) continue;
      if (a.owner == b.owner || a.owner->isAncestorOf(b.owner) || b.owner->isAncestorOf(a.owner)) continue;
      const Element& first = a.order < b.order ? a : b;
      const Element& second = a.order < b.order ? b : a;
      // A backdrop between them: the first is dimmed under what stands over it.
      const bool underBackdrop = std::any_of(c.covers.begin(), c.covers.end(), [&](const Cover& cover) {
        return cover.order > first.order && cover.order < second.order && !cover.item->isAncestorOf(first.item) &&
               cover.rect.contains(both);
      });
      if (underBackdrop) continue;
      if (allowedItem(a.item, allowed) || allowedItem(b.item, allowed) || allowedItem(a.item, kByDesign) ||
          allowedItem(b.item, kByDesign))
        continue;
      faults << QStringLiteral("%1 / %2 (%3,%4 %5×%6)")
                    .arg(describe(first), describe(second))
                    .arg(both.x())
                    .arg(both.y())
                    .arg(both.width())
                    .arg(both.height());
    }
  }
  return faults;
}

}  // namespace ombrix::render_check
