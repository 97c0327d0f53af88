#pragma once
// Press feedback of every touchable element of the phone browser. A PhoneTap gives one
// element the same behaviour under touch, mouse, keyboard and remote: a tap or OK/Enter runs
// `tapped`, a press held for kLongPressMs (or the context-menu key) runs `longPressed`, a
// pointer going down runs `tapDown`; the element takes the focus through the D-pad, and its
// ring (`focused`) shows only while it has the focus and the last input was a key, never
// through touch alone.
//
// The QML side (qml/PhoneTapArea.qml) forwards the pointer of its whole rectangle and draws
// the ring; timing runs on platform::Timer, so a FakeClock drives it in tests. Taps live in
// PhoneFocusGroups, which put their nodes into the screen's focus tree and hand arrow keys
// to a traversal (phone_left_nav_policy.h).
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "platform/timer.h"
#include "ui/engine/focus.h"

class QQuickItem;

namespace ombrix {

class PhoneDirectionalTraversal;
class PhoneFocusGroup;

// The focus highlight mode: the kind of the last input. Keys switch it to keyboard, a mouse
// press or touch to touch. An application-wide event filter feeds it in the running program;
// tests and the key dispatch can note inputs directly.
class PhoneInputMode : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool keyboard READ keyboard NOTIFY keyboardChanged)
public:
  static PhoneInputMode& instance();
  bool keyboard() const { return _keyboard; }
  void noteKey() { set(true); }
  void notePointer() { set(false); }
  // Installs the event filter on the application (idempotent).
  void installFilter();

signals:
  void keyboardChanged(bool keyboard);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  PhoneInputMode() = default;
  void set(bool keyboard);
  // A desktop starts with keyboard highlighting, as the remote and keyboard are the norm.
  bool _keyboard = true;
  bool _installed = false;
};

class PhoneTap : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString key READ key WRITE setKey NOTIFY keyChanged)
  Q_PROPERTY(ombrix::PhoneFocusGroup* group READ group WRITE setGroup NOTIFY groupChanged)
  Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)
  Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
  Q_PROPERTY(bool selected READ selected WRITE setSelected NOTIFY selectedChanged)
  Q_PROPERTY(bool autofocus READ autofocus WRITE setAutofocus NOTIFY autofocusChanged)
  Q_PROPERTY(bool longPressEnabled READ longPressEnabled WRITE setLongPressEnabled NOTIFY longPressEnabledChanged)
  Q_PROPERTY(bool focused READ focused NOTIFY focusedChanged)
  Q_PROPERTY(bool hasFocus READ hasFocus NOTIFY hasFocusChanged)
  Q_PROPERTY(bool pressed READ pressed NOTIFY pressedChanged)

public:
  static constexpr int kLongPressMs = 500;

  explicit PhoneTap(QObject* parent = nullptr);
  ~PhoneTap() override;

  QString key() const { return _key; }
  void setKey(const QString& key);
  PhoneFocusGroup* group() const { return _group; }
  void setGroup(PhoneFocusGroup* group);
  QQuickItem* item() const;
  void setItem(QQuickItem* item);
  QString label() const { return _label; }
  void setLabel(const QString& label);
  bool selected() const { return _selected; }
  void setSelected(bool selected);
  bool autofocus() const { return _autofocus; }
  void setAutofocus(bool autofocus);
  bool longPressEnabled() const { return _longPressEnabled; }
  void setLongPressEnabled(bool enabled);

  bool focused() const { return _focused; }
  bool hasFocus() const { return _node.hasFocus(); }
  bool pressed() const { return _pressed; }

  ui::FocusNode& node() { return _node; }
  const ui::FocusNode& node() const { return _node; }
  // The element's rectangle in scene coordinates; none while it has no laid-out item.
  std::optional<QRectF> sceneRect() const;
  // The tap whose node this is (nodes of taps only).
  static PhoneTap* of(const ui::FocusNode* node);

  // Pointer input from the view, for the element's whole rectangle.
  Q_INVOKABLE void pointerDown();
  Q_INVOKABLE void pointerUp();
  Q_INVOKABLE void pointerCancel();
  Q_INVOKABLE bool requestFocus();
  // Attaches the node under a plain focus node (taps outside any group).
  void attachTo(ui::FocusNode& parent);

signals:
  void tapped();
  void longPressed();
  void tapDown();
  // The focus moved here by a key: the view scrolls the element into view.
  void revealRequested();
  void keyChanged();
  void groupChanged();
  void itemChanged();
  void labelChanged();
  void selectedChanged();
  void autofocusChanged();
  void longPressEnabledChanged();
  void focusedChanged(bool focused);
  void hasFocusChanged();
  void pressedChanged();

private:
  ui::KeyResult onKey(const ui::KeyEvent& event);
  void sync();
  void setPressed(bool pressed);
  void maybeAutofocus();

  QString _key;
  QPointer<PhoneFocusGroup> _group;
  QPointer<QQuickItem> _item;
  QString _label;
  bool _selected = false;
  bool _autofocus = false;
  bool _autofocusDone = false;
  bool _longPressEnabled = false;
  bool _focused = false;
  bool _hadFocus = false;
  bool _pressed = false;
  bool _longFired = false;
  bool _swallowUp = false;
  std::unique_ptr<platform::Timer> _longTimer;
  QMetaObject::Connection _modeConnection;
  ui::FocusNode _node;
};

// A group of taps ("phone.panel", "phone.pane", "phone.list", "phone.rail" …): a focus node
// that takes no focus itself, under which its taps and child groups hang, so a traversal can
// tell where a node lies. A group with a traversal hands arrow keys to it.
class PhoneFocusGroup : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY labelChanged)
  Q_PROPERTY(ombrix::PhoneFocusGroup* parentGroup READ parentGroup WRITE setParentGroup NOTIFY parentGroupChanged)
  Q_PROPERTY(QQuickItem* item READ item WRITE setItem NOTIFY itemChanged)

public:
  explicit PhoneFocusGroup(QObject* parent = nullptr);
  ~PhoneFocusGroup() override;

  QString label() const { return _label; }
  void setLabel(const QString& label);
  PhoneFocusGroup* parentGroup() const { return _parentGroup; }
  void setParentGroup(PhoneFocusGroup* group);
  QQuickItem* item() const;
  void setItem(QQuickItem* item);
  std::optional<QRectF> sceneRect() const;

  ui::FocusNode& node() { return _node; }
  // Puts the group under a screen's focus node (the outermost group).
  void attachTo(ui::FocusNode& parent);
  void setTraversal(PhoneDirectionalTraversal* traversal) { _traversal = traversal; }
  PhoneDirectionalTraversal* traversal() const { return _traversal; }

  // The taps under this group (and its child groups) in focus-tree order.
  std::vector<PhoneTap*> taps() const;
  // The group whose node this is.
  static PhoneFocusGroup* of(const ui::FocusNode* node);
  // True when `node` lies under this group's node.
  bool contains(const ui::FocusNode* node) const;

signals:
  void labelChanged();
  void parentGroupChanged();
  void itemChanged();

private:
  ui::KeyResult onKey(const ui::KeyEvent& event);

  QString _label;
  QPointer<PhoneFocusGroup> _parentGroup;
  QPointer<QQuickItem> _item;
  PhoneDirectionalTraversal* _traversal = nullptr;
  ui::FocusNode _node;
};

}  // namespace ombrix
