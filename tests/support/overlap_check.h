#pragma once
// Finds controls and texts of a drawn view that stand over each other: a button over a chip,
// two texts across each other. Texts count by the rectangle their letters take, controls
// (mouse areas, tap handlers) by their item. A text or control inside another (a label in its
// button, a heart in its card) is by design; so is anything dimmed under a backdrop that
// covers most of the view (a dialog over its screen). Copies a text is drawn again as, a few
// pixels off, for its outline or shadow (the same string in the same font and size, within
// the outline's reach of the text drawn over them) are that text's, which answers for them.
// Parts clipped away or off the window do not count, nor delegates a list keeps aside
// without drawing them.
#include <QList>
#include <QQuickItem>
#include <QStringList>

namespace ombrix::render_check {

// An item drawn over another on purpose: `over` (a badge, a heart, a button on a card) may
// stand over `under`, and only over it. Each names an item by its objectName, or one of its
// ancestors'; a trailing '*' matches names that start so ("playlist-more-*").
struct Allowance {
  QString over;
  QString under;
};

// One line per pair, "first / second (x,y w×h)"; pairs in `allowed` (and the few drawn so
// wherever they are, listed in the check) are left out.
QStringList overlaps(QQuickItem* root, const QList<Allowance>& allowed = {});

// Shared with the other render checks. A delegate a list made but keeps aside, not drawn.
bool keptAside(QQuickItem* item);
// The part of `rect` (on the window) that the item's clipping ancestors, list viewports
// included, and the window leave.
QRectF visibleRect(QQuickItem* item, QRectF rect);
// A rectangle's gradient is set.
bool hasGradient(QQuickItem* rectangle);
// The item's opacity times its ancestors'.
double effectiveOpacity(QQuickItem* item);

}  // namespace ombrix::render_check
