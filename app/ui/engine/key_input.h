#pragma once
// Turns the window's Qt key events into our KeyEvents and dispatches them through the
// focus tree before Qt Quick sees them. A Handled event stops here; an Ignored one goes on
// to the focused Qt Quick item (a text field edits with it).
#include "ui/engine/focus.h"

#include <QObject>
#include <QPointer>

namespace ombrix::ui {

class KeyInput : public QObject {
  Q_OBJECT
public:
  explicit KeyInput(FocusManager& focus, QObject* parent = nullptr);

  // Watches this window's events (the filter may watch several).
  void watch(QObject* window);

  // True when the event was consumed.
  bool deliver(const QKeyEvent& event);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  QPointer<FocusManager> _focus;
  bool _windowsScanCodes;
};

}  // namespace ombrix::ui
