#pragma once
// Finds controls and texts of a drawn view that stand over each other: a button over a chip,
// two texts across each other. Texts count by the rectangle their letters take, controls
// (mouse areas, tap handlers) by their item. A text or control inside another (a label in its
// button, a heart in its card) is by design; so is anything dimmed under a backdrop that
// covers most of the view (a dialog over its screen). Parts clipped away or off the window
// do not count.
#include <QQuickItem>
#include <QStringList>

namespace ombrix::render_check {

// One line per pair, "first / second (x,y w×h)". Items named in `allowed` (their objectName,
// or one of their ancestors') may stand over others.
QStringList overlaps(QQuickItem* root, const QStringList& allowed = {});

}  // namespace ombrix::render_check
