#pragma once
// The focus tree. Screens and components own FocusNodes; the FocusManager owns the root
// scope, knows the one primary focus and dispatches key events: global handlers first,
// then the primary focus and its ancestors until one answers Handled.
// A scope remembers which of its descendants had focus last and gives focus back to it.
#include "ui/engine/key_event.h"

#include <QHash>
#include <QObject>
#include <QString>
#include <functional>
#include <unordered_set>
#include <vector>

namespace ombrix::ui {

class FocusManager;

class FocusNode {
public:
  using KeyHandler = std::function<KeyResult(FocusNode& node, const KeyEvent& event)>;

  explicit FocusNode(QString debugLabel = {}, bool isScope = false);
  virtual ~FocusNode();
  FocusNode(const FocusNode&) = delete;
  FocusNode& operator=(const FocusNode&) = delete;

  const QString& debugLabel() const { return _label; }
  bool isScope() const { return _isScope; }

  void setKeyHandler(KeyHandler handler) { _keyHandler = std::move(handler); }
  const KeyHandler& keyHandler() const { return _keyHandler; }

  // Moves this node (with its subtree) under `parent`; nullptr detaches it. A detached
  // subtree that held the primary focus gives it to the nearest remaining scope.
  void setParent(FocusNode* parent);
  FocusNode* parent() const { return _parent; }
  const std::vector<FocusNode*>& children() const { return _children; }
  FocusManager* manager() const { return _manager; }
  bool isAncestorOf(const FocusNode* node) const;

  // False when the node is not in a manager's tree or may not take focus. On a scope,
  // focus goes to its remembered descendant when there is one.
  bool requestFocus();
  // Gives the primary focus (when within this node) to the enclosing scope.
  void unfocus();
  bool hasFocus() const;         // the primary focus is this node or a descendant
  bool hasPrimaryFocus() const;

  void setCanRequestFocus(bool can) { _canRequestFocus = can; }
  bool canRequestFocus() const { return _canRequestFocus; }
  // A route's scope while another route lies over it: a request inside it is only remembered
  // by the scopes up to here (for when it is uncovered) and answers false; the keys stay with
  // the route on top. A screen finishing a load under a player must not take the remote.
  void setCovered(bool covered) { _covered = covered; }
  bool covered() const { return _covered; }
  // Text fields mark their node so Back and activation rules can leave typing alone.
  void setEditableText(bool editable) { _editableText = editable; }
  bool isEditableText() const { return _editableText; }

  // For scopes: the descendant that had focus last (nullptr when none or gone).
  FocusNode* focusedChild() const { return _focusedChild; }

  // Called when hasFocus() or hasPrimaryFocus() changes.
  int addListener(std::function<void()> listener);
  void removeListener(int id);

private:
  friend class FocusManager;
  void setManagerRecursive(FocusManager* manager);
  void forgetDescendant(const FocusNode* node);
  FocusNode* enclosingScope() const;
  void notifyListeners();

  QString _label;
  bool _isScope;
  bool _canRequestFocus = true;
  bool _covered = false;
  bool _editableText = false;
  KeyHandler _keyHandler;
  FocusNode* _parent = nullptr;
  std::vector<FocusNode*> _children;
  FocusManager* _manager = nullptr;
  FocusNode* _focusedChild = nullptr;
  std::vector<std::pair<int, std::function<void()>>> _listeners;
  int _nextListenerId = 1;
};

// The set of keys held now (physical HID usage -> logical key it produced).
class PressedKeys {
public:
  void apply(const KeyEvent& event);
  void clear() { _held.clear(); }
  bool isPhysicalHeld(quint32 usage) const { return _held.contains(usage); }
  bool isLogicalHeld(LogicalKey key) const;
  const QHash<quint32, LogicalKey>& held() const { return _held; }

private:
  QHash<quint32, LogicalKey> _held;
};

class FocusManager : public QObject {
  Q_OBJECT
public:
  explicit FocusManager(QObject* parent = nullptr);
  ~FocusManager() override;

  FocusNode& rootScope() { return _root; }
  FocusNode* primaryFocus() const { return _primary; }

  // Global handlers see every key event before the focus tree; true consumes it.
  // The one added last is asked first.
  using GlobalKeyHandler = std::function<bool(const KeyEvent& event)>;
  int addGlobalKeyHandler(GlobalKeyHandler handler);
  void removeGlobalKeyHandler(int id);

  KeyResult dispatch(const KeyEvent& event);

  const PressedKeys& pressedKeys() const { return _pressed; }
  // The window lost the keyboard: nothing is held any more.
  void clearPressedKeys() { _pressed.clear(); }

  bool primaryFocusInsideEditableText() const;
  bool primaryFocusUnderSubtree(const FocusNode* node) const;

signals:
  void primaryFocusChanged();

private:
  friend class FocusNode;
  void setPrimary(FocusNode* node);
  void nodeAttached(FocusNode* node) { _alive.insert(node); }
  void nodeDetached(FocusNode* node);
  bool isAlive(const FocusNode* node) const { return _alive.count(const_cast<FocusNode*>(node)) != 0; }

  FocusNode _root{QStringLiteral("root-scope"), true};
  FocusNode* _primary = nullptr;
  std::unordered_set<FocusNode*> _alive;
  std::vector<std::pair<int, GlobalKeyHandler>> _globalHandlers;
  int _nextHandlerId = 1;
  PressedKeys _pressed;
};

}  // namespace ombrix::ui
