/*
 * Keeps a tree of nodes linked by plain pointers, with one primary focus from which keys travel
 * upwards. Requests, unfocusing and detaching pass the focus on through FocusManager::setPrimary,
 * which updates the memory of the scopes above the new node and then notifies the nodes whose
 * state changed. Each node in the tree is also in the manager's _alive set. Handlers and listeners
 * may change the tree, so the loops that call them run over copies, and those over nodes check
 * that set before touching one.
 */
#include "ui/engine/focus.h"

#include "ui/engine/journey_log.h"

#include <algorithm>

namespace ombrix::ui {

// ---- FocusNode ----

FocusNode::FocusNode(QString debugLabel, bool isScope) : _label(std::move(debugLabel)), _isScope(isScope) {}

FocusNode::~FocusNode() {
  _listeners.clear();  // the owner is going away; it must not hear about it
  setParent(nullptr);
  // Children are not deleted: they become roots of their own detached subtrees. This node has to
  // be out of their _parent first, as they may outlive it.
  for (FocusNode* child : std::vector<FocusNode*>(_children)) {
    child->_parent = nullptr;
    child->setManagerRecursive(nullptr);
  }
  _children.clear();
  if (_manager) _manager->nodeDetached(this);
}

bool FocusNode::isAncestorOf(const FocusNode* node) const {
  for (const FocusNode* p = node ? node->_parent : nullptr; p; p = p->_parent) {
    if (p == this) return true;
  }
  return false;
}

FocusNode* FocusNode::enclosingScope() const {
  for (FocusNode* p = _parent; p; p = p->_parent) {
    if (p->_isScope) return p;
  }
  return nullptr;
}

// Reads the remembered node's parent links, so it has to run before that node is destroyed.
void FocusNode::forgetDescendant(const FocusNode* node) {
  if (_focusedChild && (_focusedChild == node || node->isAncestorOf(_focusedChild))) _focusedChild = nullptr;
}

void FocusNode::setManagerRecursive(FocusManager* manager) {
  // With the same manager nothing is detached, so a move inside one tree keeps the primary focus.
  // Otherwise nodeDetached clears it if this node still holds it.
  if (_manager != manager) {
    if (_manager) _manager->nodeDetached(this);
    if (manager) manager->nodeAttached(this);
    _manager = manager;
  }
  for (FocusNode* child : _children) child->setManagerRecursive(manager);
}

void FocusNode::setParent(FocusNode* parent) {
  // Refusing itself and its own descendants keeps the tree free of cycles, in which the loops over
  // _parent would never end.
  if (parent == _parent || parent == this || (parent && isAncestorOf(parent))) return;
  FocusManager* oldManager = _manager;
  FocusNode* oldParent = _parent;
  const bool hadFocus = hasFocus();
  if (oldParent) {
    // Hand the focus on while the old tree is still whole, so listeners see a valid tree.
    if (hadFocus && oldManager && (!parent || parent->_manager != oldManager)) {
      FocusNode* fallback = oldParent->_isScope ? oldParent : oldParent->enclosingScope();
      oldManager->setPrimary(fallback);
    }
    // setPrimary only rewrites the scopes above the fallback, so the fallback itself may still
    // remember the leaving node. That pointer must go before the node can be deleted.
    for (FocusNode* p = oldParent; p; p = p->_parent) p->forgetDescendant(this);
    auto& siblings = oldParent->_children;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  } else if (hadFocus && oldManager && (!parent || parent->_manager != oldManager)) {
    oldManager->setPrimary(nullptr);
  }
  _parent = parent;
  if (parent) parent->_children.push_back(this);
  setManagerRecursive(parent ? parent->_manager : nullptr);
  if (_manager && _manager == oldManager && hadFocus) {
    // Same tree, new place: the new ancestor scopes remember the focused node.
    FocusNode* primary = _manager->_primary;
    // The forgetting above also cleared scopes common to the old and new place, and setPrimary
    // would return early because the primary focus is unchanged.
    for (FocusNode* p = primary ? primary->_parent : nullptr; p; p = p->_parent) {
      if (p->_isScope) p->_focusedChild = primary;
    }
  }
}

bool FocusNode::requestFocus() {
  if (!_manager || !_canRequestFocus) return false;
  FocusNode* target = this;
  // A remembered node that may no longer take focus is passed over, and the scope takes the focus
  // itself.
  if (_isScope && _focusedChild && isAncestorOf(_focusedChild) && _focusedChild->_canRequestFocus) {
    target = _focusedChild;
  }
  for (FocusNode* cover = target; cover; cover = cover->_parent) {
    if (!cover->_covered) continue;
    // With field F in scope S in covered route R, a request on F makes S and R remember F and
    // leaves scopes above R alone. Once R is uncovered, a request on R lands on F. If the target
    // is the covered node itself, there is nothing to record.
    for (FocusNode* p = target == cover ? nullptr : target->_parent; p; p = p->_parent) {
      if (p->_isScope) p->_focusedChild = target;
      if (p == cover) break;
    }
    return false;
  }
  _manager->setPrimary(target);
  return true;
}

void FocusNode::unfocus() {
  if (!_manager || !hasFocus()) return;
  FocusNode* scope = enclosingScope();
  // Without this the scope would still remember the node, and the next request on the scope would
  // hand the focus straight back.
  for (FocusNode* p = scope; p; p = p->_parent) p->forgetDescendant(this);
  _manager->setPrimary(scope);
}

bool FocusNode::hasPrimaryFocus() const { return _manager && _manager->_primary == this; }

bool FocusNode::hasFocus() const {
  if (!_manager || !_manager->_primary) return false;
  return _manager->_primary == this || isAncestorOf(_manager->_primary);
}

int FocusNode::addListener(std::function<void()> listener) {
  const int id = _nextListenerId++;
  _listeners.emplace_back(id, std::move(listener));
  return id;
}

void FocusNode::removeListener(int id) {
  _listeners.erase(std::remove_if(_listeners.begin(), _listeners.end(), [id](const auto& l) { return l.first == id; }),
                   _listeners.end());
}

void FocusNode::notifyListeners() {
  // A listener may add or remove listeners, or delete this node, while the loop runs. One removed
  // during the round is still called in it.
  const auto copy = _listeners;
  for (const auto& l : copy) {
    if (l.second) l.second();
  }
}

// ---- PressedKeys ----

void PressedKeys::apply(const KeyEvent& event) {
  // Keys without a known position are tracked under a private id per logical key.
  const quint32 id = event.physical != hid::None ? event.physical : (0x80000000u | quint32(event.logical));
  if (event.kind == KeyKind::Up) {
    // A known position is released by position alone, so the entry goes even if the key now
    // produces another logical key than when it was pressed.
    _held.remove(id);
  } else {
    _held.insert(id, event.logical);
  }
}

bool PressedKeys::isLogicalHeld(LogicalKey key) const {
  // Two positions can produce the same logical key; it counts as held until both are up.
  for (auto it = _held.cbegin(); it != _held.cend(); ++it) {
    if (it.value() == key) return true;
  }
  return false;
}

// ---- FocusManager ----

FocusManager::FocusManager(QObject* parent) : QObject(parent) {
  _root.setManagerRecursive(this);
  if (journeyLogEnabled()) journey::attach(*this);
}

FocusManager::~FocusManager() {
  if (journeyLogEnabled()) journey::detach(*this);
  // Nodes may outlive the manager, so they are cut loose without any focus change being announced.
  _primary = nullptr;
  for (FocusNode* child : std::vector<FocusNode*>(_root._children)) {
    child->_parent = nullptr;
    child->setManagerRecursive(nullptr);
  }
  _root._children.clear();
  // _alive is declared after _root and so destroyed before it; the root's destructor must not
  // reach the manager any more.
  _root._manager = nullptr;
}

void FocusManager::nodeDetached(FocusNode* node) {
  _alive.erase(node);
  // No listener or signal fires here, which is why setParent moves the focus away before it
  // detaches a subtree.
  if (_primary == node) _primary = nullptr;
}

void FocusManager::setPrimary(FocusNode* node) {
  if (node == _primary) return;
  if (node && node->_manager != this) return;

  struct Before {
    FocusNode* node;
    bool focus;
    bool primary;
  };
  // Holds the old state of both ancestor chains, shared nodes once. When focus moves from A to its
  // sibling B, both are notified, but their parent is not: it had focus within it before and
  // after.
  std::vector<Before> affected;
  auto collect = [&](FocusNode* start) {
    for (FocusNode* n = start; n; n = n->_parent) {
      if (std::none_of(affected.begin(), affected.end(), [n](const Before& b) { return b.node == n; })) {
        affected.push_back({n, n->hasFocus(), n->hasPrimaryFocus()});
      }
    }
  };
  collect(_primary);
  collect(node);

  _primary = node;
  // Starts above the node, so a scope that takes the focus itself keeps its own memory.
  for (FocusNode* p = node ? node->_parent : nullptr; p; p = p->_parent) {
    if (p->_isScope) p->_focusedChild = node;
  }

  for (const Before& b : affected) {
    if (!isAlive(b.node)) continue;
    // Compares with the state at this moment, since a listener called earlier in the loop may have
    // moved the focus again.
    if (b.node->hasFocus() != b.focus || b.node->hasPrimaryFocus() != b.primary) b.node->notifyListeners();
  }
  if (journeyLogEnabled()) journey::focusChanged(*this);
  emit primaryFocusChanged();
}

int FocusManager::addGlobalKeyHandler(GlobalKeyHandler handler) {
  const int id = _nextHandlerId++;
  _globalHandlers.emplace_back(id, std::move(handler));
  return id;
}

void FocusManager::removeGlobalKeyHandler(int id) {
  _globalHandlers.erase(std::remove_if(_globalHandlers.begin(), _globalHandlers.end(),
                                       [id](const auto& h) { return h.first == id; }),
                        _globalHandlers.end());
}

KeyResult FocusManager::dispatch(const KeyEvent& event) {
  // Comes before the handlers, so they see a pressed key as held and a released one as gone, and a
  // consumed event is still tracked.
  _pressed.apply(event);
  const bool trace = event.isDown() && journeyLogEnabled();
  const auto globals = _globalHandlers;
  for (auto it = globals.rbegin(); it != globals.rend(); ++it) {
    if (it->second && it->second(event)) {
      if (trace) journey::keyDispatched(event, QStringLiteral("global"));
      return KeyResult::Handled;
    }
  }
  // The chain is taken before any handler runs; a handler may remove nodes on the way.
  std::vector<FocusNode*> chain;
  for (FocusNode* n = _primary; n; n = n->_parent) chain.push_back(n);
  for (FocusNode* n : chain) {
    if (!isAlive(n)) continue;
    // A copy, so the running function survives if it replaces its node's handler or deletes the
    // node.
    const FocusNode::KeyHandler handler = n->_keyHandler;
    // The label is read first: the handler may delete its node.
    const QString label = trace ? n->debugLabel() : QString();
    if (handler && handler(*n, event) == KeyResult::Handled) {
      if (trace) journey::keyDispatched(event, label);
      return KeyResult::Handled;
    }
  }
  if (trace) journey::keyDispatched(event, QStringLiteral("nobody"));
  return KeyResult::Ignored;
}

bool FocusManager::primaryFocusInsideEditableText() const {
  for (const FocusNode* n = _primary; n; n = n->_parent) {
    if (n->_editableText) return true;
  }
  return false;
}

bool FocusManager::primaryFocusUnderSubtree(const FocusNode* node) const {
  if (!_primary || !node) return false;
  return _primary == node || node->isAncestorOf(_primary);
}

}  // namespace ombrix::ui
