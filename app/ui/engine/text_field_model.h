#pragma once
// The C++ side of a QML text field (ui/engine/qml/TextFieldBridge.qml). The owner switches
// it into and out of editing; while editing its focus node is the primary focus and is
// marked as editable text, and key events reach the owner's interceptor before the
// field's own editing keys. What the interceptor ignores goes on to the field.
#include "ui/engine/view_model.h"

#include <QString>
#include <functional>

namespace ombrix::ui {

class TextFieldModel : public ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString text READ text WRITE setText NOTIFY textChanged)
  Q_PROPERTY(bool editing READ editing NOTIFY editingChanged)

public:
  explicit TextFieldModel(QString focusLabel = QStringLiteral("text-field"), QObject* parent = nullptr);

  QString text() const { return _text; }
  void setText(const QString& text);
  bool editing() const { return _editing; }

  // Starts editing and takes the focus; false when the node can't take focus.
  Q_INVOKABLE bool beginEditing();
  Q_INVOKABLE void endEditing();

  using Interceptor = std::function<KeyResult(const KeyEvent& event)>;
  void setKeyInterceptor(Interceptor interceptor) { _interceptor = std::move(interceptor); }

  KeyResult handleKey(const KeyEvent& event) override;

signals:
  void textChanged();
  void editingChanged();

private:
  QString _text;
  bool _editing = false;
  Interceptor _interceptor;
};

}  // namespace ombrix::ui
