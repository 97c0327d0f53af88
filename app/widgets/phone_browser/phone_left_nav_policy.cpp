/*
 * Turns an arrow key into a focus move among laid-out nodes and bends that move to the columns of
 * the panel layout. The policy first tries its direct jumps; then standardMove picks a target from
 * the remembered path or by geometry, and the virtual requestFocusCallback lets the policy accept,
 * redirect or veto it. The facts that callback needs are set by inDirection just before
 * standardMove and cleared after it, so outside a move the callback acts like the plain one.
 */
#include "widgets/phone_browser/phone_left_nav_policy.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "widgets/phone_browser/phone_tap.h"

namespace ombrix {

namespace {

PhoneTraversalDirection phoneNavOpposite(PhoneTraversalDirection d) {
  switch (d) {
    case PhoneTraversalDirection::up: return PhoneTraversalDirection::down;
    case PhoneTraversalDirection::down: return PhoneTraversalDirection::up;
    case PhoneTraversalDirection::left: return PhoneTraversalDirection::right;
    case PhoneTraversalDirection::right: return PhoneTraversalDirection::left;
  }
  return d;
}

bool phoneNavVertical(PhoneTraversalDirection d) {
  return d == PhoneTraversalDirection::up || d == PhoneTraversalDirection::down;
}

// The result is the key of the path memory. A node that is itself a scope answers for itself, and
// nodes under no scope share the null key.
const ui::FocusNode* phoneNavScopeOf(const ui::FocusNode* node) {
  if (!node) return nullptr;
  if (node->isScope()) return node;
  const ui::FocusNode* n = node->parent();
  while (n && !n->isScope()) n = n->parent();
  return n;
}

// Clears the per-move facts however the move ends.
struct PhoneNavFactsReset {
  std::function<void()> clear;
  ~PhoneNavFactsReset() { clear(); }
};

}  // namespace

std::optional<PhoneTraversalDirection> phoneTraversalDirectionOf(ui::LogicalKey key) {
  switch (key) {
    case ui::keys::ArrowUp: return PhoneTraversalDirection::up;
    case ui::keys::ArrowDown: return PhoneTraversalDirection::down;
    case ui::keys::ArrowLeft: return PhoneTraversalDirection::left;
    case ui::keys::ArrowRight: return PhoneTraversalDirection::right;
    default: return std::nullopt;
  }
}

// ---- the taps of a group ----

std::vector<ui::FocusNode*> PhoneGroupSpace::focusables() const {
  // A tap without a scene rectangle is left out, since geometry cannot place it. The order is that
  // of the focus tree.
  std::vector<ui::FocusNode*> out;
  for (PhoneTap* tap : _root.taps())
    if (tap->node().canRequestFocus() && tap->sceneRect()) out.push_back(&tap->node());
  return out;
}

std::optional<QRectF> PhoneGroupSpace::rectOf(const ui::FocusNode* node) const {
  const PhoneTap* tap = PhoneTap::of(node);
  return tap ? tap->sceneRect() : std::nullopt;
}

// ---- standard directional move ----

bool PhoneDirectionalTraversal::inDirection(ui::FocusNode* current, PhoneTraversalDirection direction) {
  return standardMove(current, direction);
}

void PhoneDirectionalTraversal::requestFocusCallback(ui::FocusNode* node) {
  if (node) node->requestFocus();
}

void PhoneDirectionalTraversal::forget(const ui::FocusNode* node) { _memory.erase(phoneNavScopeOf(node)); }

// Moving right from A to B and C, then left twice, goes back to B and A even if another node lies
// nearer. Each step returned over is removed, so a further left is searched by geometry.
bool PhoneDirectionalTraversal::standardMove(ui::FocusNode* current, PhoneTraversalDirection direction) {
  if (!current) return false;
  const ui::FocusNode* scope = phoneNavScopeOf(current);
  auto& steps = _memory[scope];
  // The opposite of the last move returns to where it came from, while that node is there;
  // a focus that moved by other means since then makes the memory stale.
  if (!steps.empty() && steps.back().to != current) steps.clear();
  if (!steps.empty()) {
    // A copy, because pop_back() destroys the stored step that is still read below.
    const Step last = steps.back();
    if (last.direction == phoneNavOpposite(direction)) {
      steps.pop_back();
      // The remembered pointer is only compared with the current nodes before it is used, as its
      // node may have been deleted or hidden since.
      const auto nodes = _space.focusables();
      if (std::find(nodes.begin(), nodes.end(), last.from) != nodes.end()) {
        requestFocusCallback(last.from);
        return true;
      }
    } else if (last.direction != direction) {
      steps.clear();
    }
  }
  ui::FocusNode* target = nearest(current, direction);
  if (!target) return false;
  // Recorded before the callback, so that a forget() in there removes this step too. Recorded
  // afterwards, a redirected move would leave a step to a node that never got the focus.
  _memory[scope].push_back({direction, current, target});
  requestFocusCallback(target);
  return true;
}

// Candidates that overlap the current node across the direction win over closer ones that do not.
// From a node at x 0–100, y 0–40, Down picks one at x 0–100, y 200–240 over one at x 110–200, y
// 50–90, though the latter's centre is nearer (about 116 against 200). Without an overlapping
// candidate the nearest centre is taken.
ui::FocusNode* PhoneDirectionalTraversal::nearest(const ui::FocusNode* current, PhoneTraversalDirection d) const {
  const auto from = _space.rectOf(current);
  if (!from) return nullptr;
  const QPointF c0 = from->center();
  const bool vertical = phoneNavVertical(d);
  ui::FocusNode* bestBand = nullptr;
  double bestBandMain = std::numeric_limits<double>::max(), bestBandCross = 0;
  ui::FocusNode* bestAny = nullptr;
  double bestAnyDist = std::numeric_limits<double>::max();
  for (ui::FocusNode* node : _space.focusables()) {
    if (node == current || !mayLandOn(current, node, d)) continue;
    const auto r = _space.rectOf(node);
    if (!r) continue;
    const QPointF c = r->center();
    bool beyond = false;
    double main = 0;
    switch (d) {
      // A candidate's centre lies beyond the current node's edge in the direction.
      case PhoneTraversalDirection::up: beyond = c.y() <= from->top() + 0.5; main = from->top() - r->bottom(); break;
      case PhoneTraversalDirection::down: beyond = c.y() >= from->bottom() - 0.5; main = r->top() - from->bottom(); break;
      case PhoneTraversalDirection::left: beyond = c.x() <= from->left() + 0.5; main = from->left() - r->right(); break;
      case PhoneTraversalDirection::right: beyond = c.x() >= from->right() - 0.5; main = r->left() - from->right(); break;
    }
    if (!beyond) continue;
    // Overlapping rectangles give a negative gap; raised to 0 they tie, and the cross distance
    // decides.
    main = std::max(main, 0.0);
    const bool inBand = vertical ? (r->right() > from->left() + 0.5 && r->left() < from->right() - 0.5)
                                 : (r->bottom() > from->top() + 0.5 && r->top() < from->bottom() - 0.5);
    const double cross = vertical ? std::abs(c.x() - c0.x()) : std::abs(c.y() - c0.y());
    if (inBand && (main < bestBandMain - 0.5 || (std::abs(main - bestBandMain) <= 0.5 && cross < bestBandCross))) {
      bestBand = node;
      bestBandMain = main;
      bestBandCross = cross;
    }
    const double dist = std::hypot(c.x() - c0.x(), c.y() - c0.y());
    if (dist < bestAnyDist) {
      bestAny = node;
      bestAnyDist = dist;
    }
  }
  return bestBand ? bestBand : bestAny;
}

std::vector<ui::FocusNode*> PhoneDirectionalTraversal::sortDescendants(std::vector<ui::FocusNode*> nodes,
                                                                       const ui::FocusNode*, bool rtl) const {
  std::stable_sort(nodes.begin(), nodes.end(), [&](ui::FocusNode* a, ui::FocusNode* b) {
    const auto ra = _space.rectOf(a), rb = _space.rectOf(b);
    if (!ra || !rb) return ra.has_value() && !rb.has_value();
    // Tops up to 4 apart count as the same row: 100 and 103 are ordered sideways, 100 and 106 by
    // height.
    if (std::abs(ra->top() - rb->top()) > 4) return ra->top() < rb->top();
    return rtl ? ra->right() > rb->right() : ra->left() < rb->left();
  });
  return nodes;
}

// ---- the panel layout's policy ----

PhoneLeftNavPolicy::PhoneLeftNavPolicy(const PhoneTraversalSpace& space, PhoneLeftNavInputs inputs)
    : PhoneDirectionalTraversal(space), _in(std::move(inputs)) {}

int PhoneLeftNavPolicy::columnOf(const ui::FocusNode* node) const {
  if (_in.isInPanel && _in.isInPanel(node)) return 1;
  if (_in.isInPane && _in.isInPane(node)) return 2;
  if (_in.isInRail && _in.isInRail(node)) return 3;
  return 0;
}

// Leading means the rail is on the side where reading starts: left in left-to-right, right in
// right-to-left. Moves treat such a rail as the panel's neighbour and a trailing one as the
// pane's. False without a rail.
bool PhoneLeftNavPolicy::railLeading() const {
  const auto r = _in.railDirection ? _in.railDirection() : std::nullopt;
  if (!r) return false;
  const bool rtl = _in.isRtl && _in.isRtl();
  return *r == (rtl ? PhoneTraversalDirection::right : PhoneTraversalDirection::left);
}

void PhoneLeftNavPolicy::clearFacts() {
  _backFromPane = false;
  _verticalColumn = 0;
  _vetoed = false;
  _upInPanel = false;
  _railPresent = false;
  _fromRail = false;
  _towardTrailingRail = false;
}

// Direct jumps come first; one whose callback is unset or returns false falls through to the
// standard move. Each successful jump forgets the path, because the stale check in standardMove
// cannot notice a focus that left and later came back to the same node.
bool PhoneLeftNavPolicy::inDirection(ui::FocusNode* current, PhoneTraversalDirection direction) {
  const auto call = [](const std::function<bool()>& f) { return f && f(); };
  const auto test = [current](const std::function<bool(const ui::FocusNode*)>& f) { return f && f(current); };
  const auto r = _in.railDirection ? _in.railDirection() : std::nullopt;
  const bool rtl = call(_in.isRtl);
  const PhoneTraversalDirection forward = rtl ? PhoneTraversalDirection::left : PhoneTraversalDirection::right;
  const PhoneTraversalDirection backward = phoneNavOpposite(forward);
  const bool inRail = r && test(_in.isInRail);
  const bool towardRail = r && direction == *r;
  const bool leading = railLeading();

  if (inRail) {
    if (towardRail) return true;  // nothing lies beyond the rail's edge
    if (direction == phoneNavOpposite(*r) && call(leading ? _in.focusSelectedRow : _in.focusFirstInList)) {
      forget(current);
      return true;
    }
  } else if (r && towardRail && leading && test(_in.isInPanel)) {
    if (call(_in.focusRail)) {
      forget(current);
      return true;
    }
  }
  // The back button is exempt, so a forward move from it is decided by geometry.
  if (direction == forward && test(_in.isInPanel) && !test(_in.isBackNode) && call(_in.focusFirstInList)) {
    forget(current);
    return true;
  }

  _backFromPane = direction == backward && test(_in.isInPane);
  _verticalColumn = phoneNavVertical(direction) ? columnOf(current) : 0;
  _upInPanel = direction == PhoneTraversalDirection::up && test(_in.isInPanel);
  _railPresent = r.has_value();
  _fromRail = inRail;
  _towardTrailingRail = r && !leading && towardRail && test(_in.isInPane);
  _vetoed = false;
  PhoneNavFactsReset reset{[this] { clearFacts(); }};
  const bool moved = standardMove(current, direction);
  if (_vetoed) {
    // standardMove may already have recorded the refused target, so the path is dropped. Answering
    // true makes the group report the key as handled.
    forget(current);
    return true;  // the focus stays
  }
  return moved;
}

void PhoneLeftNavPolicy::requestFocusCallback(ui::FocusNode* node) {
  const auto call = [](const std::function<bool()>& f) { return f && f(); };
  const auto test = [node](const std::function<bool(const ui::FocusNode*)>& f) { return f && f(node); };
  // This test comes first, so a vertical move that would change column is refused before any
  // redirect is tried. Column 0 sets no such limit.
  if (_verticalColumn != 0 && columnOf(node) != _verticalColumn) {
    _vetoed = true;  // up and down never leave the panel, the pane or the rail
    return;
  }
  // A rail button picked by geometry from outside the rail is not focused directly: focusRail
  // chooses the button, a backward move from the pane goes to the selected row instead, and other
  // moves are refused.
  if (_railPresent && !_fromRail && test(_in.isInRail)) {
    if (_towardTrailingRail && call(_in.focusRail)) {
      forget(node);
    } else if (_backFromPane && call(_in.focusSelectedRow)) {
      forget(node);
    } else {
      _vetoed = true;
    }
    return;
  }
  if (_upInPanel && test(_in.isBackNode) && call(_in.focusSheet)) {
    forget(node);
    return;
  }
  // Geometry may pick whichever row lies beside the list item, so the selected row replaces it. If
  // focusSelectedRow fails, the picked node still gets the focus.
  if (_backFromPane && test(_in.isInPanel) && !test(_in.isSelectedRowNode) && call(_in.focusSelectedRow)) {
    forget(node);
    return;
  }
  PhoneDirectionalTraversal::requestFocusCallback(node);
}

std::vector<ui::FocusNode*> PhoneLeftNavPolicy::sortDescendants(std::vector<ui::FocusNode*> nodes,
                                                                const ui::FocusNode* current, bool rtl) const {
  nodes = PhoneDirectionalTraversal::sortDescendants(std::move(nodes), current, rtl);
  std::vector<ui::FocusNode*> rail, other;
  // With a, r1, b, r2 in reading order, where r1 and r2 are in the rail, the result is a, r1, r2,
  // b.
  for (ui::FocusNode* n : nodes) (_in.isInRail && _in.isInRail(n) ? rail : other).push_back(n);
  if (rail.empty() || other.empty()) return nodes;
  std::vector<ui::FocusNode*> out;
  out.reserve(nodes.size());
  out.push_back(other.front());
  out.insert(out.end(), rail.begin(), rail.end());
  out.insert(out.end(), other.begin() + 1, other.end());
  return out;
}

}  // namespace ombrix
