#pragma once
// The base of every screen's and component's view model: state lives here as properties,
// focus as a node in the focus tree and keys in handleKey. The QML view binds to the
// properties, lays out, draws and animates; raw input reaches handleKey through the
// focus tree.
#include "ui/engine/focus.h"

#include <QObject>

namespace ombrix::ui {

class ViewModel : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool hasFocus READ hasFocus NOTIFY focusChanged)

public:
  explicit ViewModel(QString focusLabel = {}, QObject* parent = nullptr, bool isScope = false);
  ~ViewModel() override;

  FocusNode& focusNode() { return _node; }
  bool hasFocus() const { return _node.hasFocus(); }
  Q_INVOKABLE bool requestFocus() { return _node.requestFocus(); }

  virtual KeyResult handleKey(const KeyEvent& event);

signals:
  void focusChanged();

private:
  FocusNode _node;
};

}  // namespace ombrix::ui
