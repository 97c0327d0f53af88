#pragma once
// D-pad traversal of the phone browser. PhoneDirectionalTraversal is the standard
// directional move: the nearest focusable node in a direction (preferring nodes that share
// the current node's band), with a per-scope memory of the path so that the opposite move
// returns the same way. PhoneLeftNavPolicy is the panel layout's policy over it: Right from
// the panel lands on the first visible item of the list, Left from the list on the selected
// row, up and down never leave the panel, the pane or the notch rail, and the rail is
// entered only on the current section's button.
#include <QRectF>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ui/engine/focus.h"

namespace ombrix {

class PhoneFocusGroup;

enum class PhoneTraversalDirection { up, down, left, right };

// Arrow keys as screen directions (not mirrored); none for other keys.
std::optional<PhoneTraversalDirection> phoneTraversalDirectionOf(ui::LogicalKey key);

// Where the focusable nodes are.
class PhoneTraversalSpace {
public:
  virtual ~PhoneTraversalSpace() = default;
  // Nodes that may take the focus now, in traversal order.
  virtual std::vector<ui::FocusNode*> focusables() const = 0;
  virtual std::optional<QRectF> rectOf(const ui::FocusNode* node) const = 0;
};

// The taps under a group that have a laid-out item.
class PhoneGroupSpace final : public PhoneTraversalSpace {
public:
  explicit PhoneGroupSpace(PhoneFocusGroup& root) : _root(root) {}
  std::vector<ui::FocusNode*> focusables() const override;
  std::optional<QRectF> rectOf(const ui::FocusNode* node) const override;

private:
  PhoneFocusGroup& _root;
};

class PhoneDirectionalTraversal {
public:
  explicit PhoneDirectionalTraversal(const PhoneTraversalSpace& space) : _space(space) {}
  virtual ~PhoneDirectionalTraversal() = default;

  // True when the move was handled.
  virtual bool inDirection(ui::FocusNode* current, PhoneTraversalDirection direction);
  // Focuses the node the move chose.
  virtual void requestFocusCallback(ui::FocusNode* node);
  // Tab order: reading order (top to bottom, then start to end).
  virtual std::vector<ui::FocusNode*> sortDescendants(std::vector<ui::FocusNode*> nodes, const ui::FocusNode* current,
                                                      bool rtl = false) const;
  // Drops the path memory of the node's focus scope.
  void forget(const ui::FocusNode* node);

protected:
  // The standard move: memory first, then the nearest node in the direction.
  bool standardMove(ui::FocusNode* current, PhoneTraversalDirection direction);
  const PhoneTraversalSpace& space() const { return _space; }
  // Whether a move from `current` may land on `node` (all nodes by default).
  virtual bool mayLandOn(const ui::FocusNode* current, const ui::FocusNode* node, PhoneTraversalDirection direction) const {
    (void)current, (void)node, (void)direction;
    return true;
  }

private:
  struct Step {
    PhoneTraversalDirection direction;
    ui::FocusNode* from;
    ui::FocusNode* to;
  };
  ui::FocusNode* nearest(const ui::FocusNode* current, PhoneTraversalDirection direction) const;

  const PhoneTraversalSpace& _space;
  std::unordered_map<const ui::FocusNode*, std::vector<Step>> _memory;
};

struct PhoneLeftNavInputs {
  std::function<bool()> focusFirstInList;
  std::function<bool()> focusRail;
  std::function<bool()> focusSelectedRow;
  std::function<bool()> focusSheet;
  std::function<bool(const ui::FocusNode*)> isInPane;
  std::function<bool(const ui::FocusNode*)> isInPanel;
  std::function<bool(const ui::FocusNode*)> isInRail;
  std::function<bool()> isRtl;
  // Left for a rail on the left edge, right for one on the right edge, none without a rail.
  std::function<std::optional<PhoneTraversalDirection>()> railDirection;
  // The panel's selected row and its back button.
  std::function<bool(const ui::FocusNode*)> isSelectedRowNode;
  std::function<bool(const ui::FocusNode*)> isBackNode;
};

class PhoneLeftNavPolicy : public PhoneDirectionalTraversal {
public:
  PhoneLeftNavPolicy(const PhoneTraversalSpace& space, PhoneLeftNavInputs inputs);

  bool inDirection(ui::FocusNode* current, PhoneTraversalDirection direction) override;
  void requestFocusCallback(ui::FocusNode* node) override;
  // Reading order with the rail's nodes moved just after the first other node.
  std::vector<ui::FocusNode*> sortDescendants(std::vector<ui::FocusNode*> nodes, const ui::FocusNode* current,
                                              bool rtl = false) const override;

private:
  // 1 panel, 2 pane, 3 rail, 0 elsewhere.
  int columnOf(const ui::FocusNode* node) const;
  bool railLeading() const;
  void clearFacts();

  PhoneLeftNavInputs _in;
  // Facts of the move in progress, cleared after it.
  bool _backFromPane = false;
  int _verticalColumn = 0;
  bool _vetoed = false;
  bool _upInPanel = false;
  bool _railPresent = false;
  bool _fromRail = false;
  bool _towardTrailingRail = false;
};

}  // namespace ombrix
