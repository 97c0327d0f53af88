#include "overlap_check.h"

#include <QColor>
#include <QFont>
#include <QJSValue>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ombrix::render_check {
namespace {

struct Element {
  QQuickItem* item;   // what is drawn or takes the pointer
  QQuickItem* owner;  // the item it belongs to (a mouse area filling its parent: the parent)
  QRectF rect;        // on the window, clipped
  int order;          // paint order
  bool text;
  QRectF letters;     // a text's letters on the window, unclipped
};

struct Cover {
  QQuickItem* item;
  QRectF rect;
  double alpha;
  int order;
};

// Drawn over another item on purpose wherever they are: the first over the second only.
const QList<Allowance> kByDesign = {
    {QStringLiteral("searchInput"), QStringLiteral("searchHint")},  // the hint, in its empty input
    {QStringLiteral("posterHeart"), QStringLiteral("posterTouch")},  // the favourite toggle, in a poster's corner
    {QStringLiteral("home-playlist-chip-count"), QStringLiteral("home-playlist-chip-icon")},  // the count badge
    {QStringLiteral("homeV2.play.*"), QStringLiteral("homeNoArtInitial")},  // the focused tile's play badge, on its art
    {QStringLiteral("playlist-more-*"), QStringLiteral("playlist-card-*")},  // a playlist's more button, in its card's end
    {QStringLiteral("playlists-web-open"), QStringLiteral("playlists-web")},  // the open mark, in its card's end
};

// How far a text's outline or soft shadow, drawn as copies of the text, reaches from it.
constexpr double kOutlinePx = 4.0;

bool named(QQuickItem* item, const QString& pattern) {
  const bool prefix = pattern.endsWith(QLatin1Char('*'));
  const QString stem = prefix ? pattern.chopped(1) : pattern;
  for (QQuickItem* p = item; p; p = p->parentItem()) {
    const QString name = p->objectName();
    if (!name.isEmpty() && (prefix ? name.startsWith(stem) : name == stem)) return true;
  }
  return false;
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

// `second`, drawn after `first`, stands over it by one of the allowances.
bool allowed(const Element& first, const Element& second, const QList<Allowance>& allowances) {
  return std::any_of(allowances.begin(), allowances.end(), [&](const Allowance& a) {
    return named(second.item, a.over) && named(first.item, a.under);
  });
}

// A mouse area over what its own parent drew before it (a tile's art and letters, under the
// area that takes the tile's taps): the control's face, not something else under it.
bool overItsFace(const Element& first, const Element& second) {
  QQuickItem* parent = second.item->parentItem();
  return !second.text && first.text && second.item->inherits("QQuickMouseArea") && parent &&
         parent->isAncestorOf(first.item);
}

bool sameText(const Element& a, const Element& b) {
  return a.text && b.text && a.item->property("text").toString() == b.item->property("text").toString() &&
         a.item->property("font").value<QFont>() == b.item->property("font").value<QFont>() &&
         std::abs(a.letters.width() - b.letters.width()) < 0.5 && std::abs(a.letters.height() - b.letters.height()) < 0.5;
}

bool within(const Element& a, const Element& b, double reach) {
  const QPointF d = a.letters.topLeft() - b.letters.topLeft();
  return std::hypot(d.x(), d.y()) <= reach + 1e-6;
}

// The texts drawn as copies of a later one (its face) for its outline or shadow: the same
// string in the same font and size, within the outline's reach of the face. They are part of
// the face, which answers for them; copies further off, or of another string, are texts.
std::vector<bool> outlineCopies(const std::vector<const Element*>& shown) {
  std::vector<bool> copy(shown.size(), false);
  for (size_t i = shown.size(); i-- > 0;) {
    if (!shown[i]->text) continue;
    for (size_t j = i + 1; j < shown.size() && !copy[i]; ++j)
      copy[i] = !copy[j] && shown[j]->order > shown[i]->order && sameText(*shown[i], *shown[j]) &&
                within(*shown[i], *shown[j], kOutlinePx);
  }
  return copy;
}

class Collector {
public:
  std::vector<Element> elements;
  std::vector<Cover> covers;
  double area = 0;

  void visit(QQuickItem* item) {
    if (!item->isVisible() || item->opacity() <= 0.01 || keptAside(item)) return;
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
    const QRectF scene = item->mapRectToScene(local);
    const QRectF rect = visibleRect(item, scene);
    if (rect.width() < 1 || rect.height() < 1) return;
    elements.push_back({item, owner, rect, _order, text, scene});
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
      const QRectF rect = visibleRect(item, item->mapRectToScene(own));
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

// A list keeps some delegates it made (ahead of a scroll, then not needed) aside: they stay
// visible items but are not drawn, often where a shown one is. The list answers only for
// the ones it shows.
bool keptAside(QQuickItem* item) {
  QQuickItem* content = item->parentItem();
  QQuickItem* view = content ? content->parentItem() : nullptr;
  if (!view || !view->inherits("QQuickItemView") || view->property("contentItem").value<QQuickItem*>() != content)
    return false;
  for (const char* part : {"headerItem", "footerItem", "highlightItem"})
    if (view->property(part).value<QQuickItem*>() == item) return false;
  QQmlContext* context = qmlContext(item);
  const QVariant index = context ? context->contextProperty(QStringLiteral("index")) : QVariant();
  if (!index.isValid()) return false;
  QQuickItem* shown = nullptr;
  QMetaObject::invokeMethod(view, "itemAtIndex", Q_RETURN_ARG(QQuickItem*, shown), Q_ARG(int, index.toInt()));
  return shown != item;
}

// The part of `rect` (on the window) that the item's clipping ancestors and the window leave.
// A list's viewport counts as a clip: delegates kept beyond it are not drawn.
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

QRectF visibleRect(QQuickItem* item, QRectF rect) {
  for (QQuickItem* p = item; p; p = p->parentItem()) {
    if (p->clip() || p->inherits("QQuickFlickable"))
      rect &= p->mapRectToScene(QRectF(0, 0, p->width(), p->height()));
  }
  if (QQuickWindow* w = item->window()) rect &= QRectF(0, 0, w->width(), w->height());
  return rect;
}

QStringList overlaps(QQuickItem* root, const QList<Allowance>& allowances) {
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

  const std::vector<bool> copy = outlineCopies(shown);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (copy[i]) continue;
    for (size_t j = i + 1; j < shown.size(); ++j) {
      if (copy[j]) continue;
      const Element& a = *shown[i];
      const Element& b = *shown[j];
      const QRectF both = a.rect & b.rect;
      if (both.width() <= 2 || both.height() <= 2) continue;
      if (a.owner == b.owner || a.owner->isAncestorOf(b.owner) || b.owner->isAncestorOf(a.owner)) continue;
      const Element& first = a.order < b.order ? a : b;
      const Element& second = a.order < b.order ? b : a;
      // A backdrop between them (or the second is the backdrop, taking the taps beside its
      // dialog): the first is dimmed under what stands over it.
      const bool underBackdrop = std::any_of(c.covers.begin(), c.covers.end(), [&](const Cover& cover) {
        return cover.order > first.order && cover.order <= second.order && !cover.item->isAncestorOf(first.item) &&
               cover.rect.contains(both);
      });
      if (underBackdrop || overItsFace(first, second)) continue;
      if (allowed(first, second, allowances) || allowed(first, second, kByDesign)) continue;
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
