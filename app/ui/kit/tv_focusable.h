#pragma once
// The focusable wrapper every focus-taking kit component is built on: one focus node, a
// `focused` flag for the view, and an ordered list of key handlers on that node (the first
// Handled answer stops the event; Ignored events bubble to the ancestors). Behaviours stack
// by adding handlers: RepeatInertFocus puts its repeat filter first, a card adds its
// activation after it.
//
// The owner attaches node() under its screen's focus scope; the view binds to `focused`
// and never decides focus itself.
#include "ui/engine/focus.h"

#include <QObject>
#include <functional>
#include <vector>

namespace ombrix::kit {

class TvFocusable : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool focused READ focused NOTIFY focusedChanged)
  Q_PROPERTY(QString debugLabel READ debugLabel CONSTANT)

public:
  explicit TvFocusable(const QString& debugLabel, QObject* parent = nullptr);
  ~TvFocusable() override;

  ui::FocusNode& node() { return _node; }
  const ui::FocusNode& node() const { return _node; }
  QString debugLabel() const { return _node.debugLabel(); }

  // The primary focus is this node or lies inside it.
  bool focused() const { return _focused; }
  Q_INVOKABLE bool requestFocus() { return _node.requestFocus(); }
  // Puts the node under `scope` (the screen's focus scope); with autofocus it takes focus.
  void attachTo(ui::FocusNode& scope, bool autofocus = false);

  using KeyHandler = std::function<ui::KeyResult(const ui::KeyEvent& event)>;
  void addKeyHandler(KeyHandler handler);

signals:
  void focusedChanged(bool focused);

private:
  ui::KeyResult dispatch(const ui::KeyEvent& event);
  void syncFocus();

  ui::FocusNode _node;
  std::vector<KeyHandler> _handlers;
  bool _focused = false;
};

}  // namespace ombrix::kit
