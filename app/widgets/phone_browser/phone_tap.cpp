/*
 * Turns pointer and key input into taps, long presses and focus moves. Each PhoneTap and
 * PhoneFocusGroup owns a focus node, and two registries lead from a node back to its owner, which
 * lets the traversal work on nodes alone. Arrow keys that a tap ignores are answered by a group,
 * the outermost of those sharing a traversal, which moves the focus. PhoneInputMode follows key
 * and pointer events, and its keyboard state decides whether a focused tap shows its ring.
 */
#include "widgets/phone_browser/phone_tap.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickItem>
#include <unordered_map>

#include "ui/kit/tv_remote_keys.h"
#include "widgets/phone_browser/phone_left_nav_policy.h"

namespace ombrix {

namespace {

// Which tap or group owns a node; everything here lives on the UI thread.
std::unordered_map<const ui::FocusNode*, PhoneTap*>& phoneTapRegistry() {
  static std::unordered_map<const ui::FocusNode*, PhoneTap*> map;
  return map;
}
std::unordered_map<const ui::FocusNode*, PhoneFocusGroup*>& phoneGroupRegistry() {
  static std::unordered_map<const ui::FocusNode*, PhoneFocusGroup*> map;
  return map;
}

// None for an item that is outside a window, hidden or without area; PhoneGroupSpace drops such
// taps from the candidates.
std::optional<QRectF> phoneSceneRectOf(const QQuickItem* item) {
  if (!item || !item->window() || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
    return std::nullopt;
  return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

// Depth first, a tap before the taps below it. Nodes without a tap are walked through, so the taps
// of nested groups are included.
void phoneCollectTaps(const ui::FocusNode& node, std::vector<PhoneTap*>& out) {
  for (const ui::FocusNode* child : node.children()) {
    if (PhoneTap* tap = PhoneTap::of(child)) out.push_back(tap);
    phoneCollectTaps(*child, out);
  }
}

}  // namespace

// ---- input mode ----

PhoneInputMode& PhoneInputMode::instance() {
  static PhoneInputMode* mode = new PhoneInputMode();  // lives as long as the process
  return *mode;
}

void PhoneInputMode::installFilter() {
  // Without an application object _installed stays false, so a later call can still install the
  // filter.
  if (_installed || !QCoreApplication::instance()) return;
  _installed = true;
  QCoreApplication::instance()->installEventFilter(this);
}

bool PhoneInputMode::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress: noteKey(); break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin: notePointer(); break;
    default: break;
  }
  // The filter only watches: the base returns false, so the event goes on to its receiver.
  return QObject::eventFilter(watched, event);
}

void PhoneInputMode::set(bool keyboard) {
  if (keyboard == _keyboard) return;
  _keyboard = keyboard;
  emit keyboardChanged(keyboard);
}

// ---- tap ----

PhoneTap::PhoneTap(QObject* parent) : QObject(parent), _node(QStringLiteral("phone.tap")) {
  phoneTapRegistry()[&_node] = this;
  _node.setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& event) { return onKey(event); });
  _node.addListener([this] { sync(); });
  _modeConnection = connect(&PhoneInputMode::instance(), &PhoneInputMode::keyboardChanged, this, [this] { sync(); });
}

PhoneTap::~PhoneTap() {
  // The connection and the timer end first, so that neither calls into a tap being torn down. The
  // registry entry goes before the node leaves the tree, so of() no longer finds this tap by then.
  disconnect(_modeConnection);
  _longTimer.reset();
  phoneTapRegistry().erase(&_node);
  _node.setParent(nullptr);
}

PhoneTap* PhoneTap::of(const ui::FocusNode* node) {
  const auto& map = phoneTapRegistry();
  const auto it = map.find(node);
  return it == map.end() ? nullptr : it->second;
}

void PhoneTap::setKey(const QString& key) {
  if (key == _key) return;
  _key = key;
  emit keyChanged();
}

void PhoneTap::setGroup(PhoneFocusGroup* group) {
  if (group == _group) return;
  _group = group;
  _node.setParent(group ? &group->node() : nullptr);
  emit groupChanged();
  // The new parent may bring the focus manager that a pending autofocus waits for.
  maybeAutofocus();
}

void PhoneTap::attachTo(ui::FocusNode& parent) {
  _group = nullptr;
  _node.setParent(&parent);
  maybeAutofocus();
}

QQuickItem* PhoneTap::item() const { return _item.data(); }

void PhoneTap::setItem(QQuickItem* item) {
  if (item == _item) return;
  _item = item;
  emit itemChanged();
}

void PhoneTap::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  emit labelChanged();
}

void PhoneTap::setSelected(bool selected) {
  if (selected == _selected) return;
  _selected = selected;
  emit selectedChanged();
}

void PhoneTap::setAutofocus(bool autofocus) {
  if (autofocus == _autofocus) return;
  _autofocus = autofocus;
  emit autofocusChanged();
  maybeAutofocus();
}

void PhoneTap::setLongPressEnabled(bool enabled) {
  if (enabled == _longPressEnabled) return;
  _longPressEnabled = enabled;
  // A hold in progress then ends as an ordinary tap on release.
  if (!enabled && _longTimer) _longTimer->stop();
  emit longPressEnabledChanged();
}

// Until the node has a manager the request stays pending, and setGroup, attachTo and setAutofocus
// try again. Once asked it is spent, even if the focus was not granted.
void PhoneTap::maybeAutofocus() {
  // Asks once, when first shown under a focus tree.
  if (!_autofocus || _autofocusDone || !_node.manager()) return;
  _autofocusDone = true;
  _node.requestFocus();
}

std::optional<QRectF> PhoneTap::sceneRect() const { return phoneSceneRectOf(_item.data()); }

bool PhoneTap::requestFocus() { return _node.requestFocus(); }

// The timer is made at the first press that needs it and then reused. When it fires it ends the
// press, so the pointerUp that follows finds _pressed false and emits no tap.
void PhoneTap::pointerDown() {
  _longFired = false;
  setPressed(true);
  if (_longPressEnabled) {
    if (!_longTimer) {
      _longTimer = std::make_unique<platform::Timer>([this] {
        if (!_pressed) return;
        _longFired = true;
        setPressed(false);
        emit longPressed();
      });
    }
    _longTimer->start(kLongPressMs);
  }
  emit tapDown();
}

void PhoneTap::pointerUp() {
  if (_longTimer) _longTimer->stop();
  // Read before the resets below. The signal goes out last, so its handler finds the press already
  // over.
  const bool tap = _pressed && !_longFired;
  setPressed(false);
  _longFired = false;
  if (tap) emit tapped();
}

void PhoneTap::pointerCancel() {
  if (_longTimer) _longTimer->stop();
  _longFired = false;
  setPressed(false);
}

void PhoneTap::setPressed(bool pressed) {
  if (pressed == _pressed) return;
  _pressed = pressed;
  emit pressedChanged();
}

// An activate key acts as a tap and the menu key as a long press, both on the key's down. Repeats
// are taken without effect, so holding a key acts once.
ui::KeyResult PhoneTap::onKey(const ui::KeyEvent& event) {
  const bool activate = kit::tvIsActivateKey(event);
  const bool menu = kit::tvRemoteContextMenu(event.logical);
  if (!activate && !menu) return ui::KeyResult::Ignored;
  if (event.isRepeat()) return ui::KeyResult::Handled;
  if (event.isUp()) {
    // Only the up of a press that acted here is ours; an up from elsewhere bubbles.
    if (!_swallowUp) return ui::KeyResult::Ignored;
    _swallowUp = false;
    return ui::KeyResult::Handled;
  }
  if (menu && !_longPressEnabled) return ui::KeyResult::Ignored;
  _swallowUp = true;
  PhoneInputMode::instance().noteKey();
  if (menu) emit longPressed();
  else emit tapped();
  return ui::KeyResult::Handled;
}

// Focus and ring are separate: a tap focused outside keyboard mode has the focus but no ring.
// Switching to keyboard mode later turns the ring on without a reveal, as revealRequested goes out
// only when the focus arrives in that mode.
void PhoneTap::sync() {
  const bool has = _node.hasFocus();
  const bool ring = has && PhoneInputMode::instance().keyboard();
  if (has != _hadFocus) {
    _hadFocus = has;
    emit hasFocusChanged();
    if (has && PhoneInputMode::instance().keyboard()) emit revealRequested();
  }
  if (ring != _focused) {
    _focused = ring;
    emit focusedChanged(ring);
  }
}

// ---- group ----

PhoneFocusGroup::PhoneFocusGroup(QObject* parent) : QObject(parent), _node(QStringLiteral("phone.group")) {
  phoneGroupRegistry()[&_node] = this;
  _node.setCanRequestFocus(false);
  _node.setKeyHandler([this](ui::FocusNode&, const ui::KeyEvent& event) { return onKey(event); });
}

PhoneFocusGroup::~PhoneFocusGroup() {
  phoneGroupRegistry().erase(&_node);
  _node.setParent(nullptr);
}

PhoneFocusGroup* PhoneFocusGroup::of(const ui::FocusNode* node) {
  const auto& map = phoneGroupRegistry();
  const auto it = map.find(node);
  return it == map.end() ? nullptr : it->second;
}

void PhoneFocusGroup::setLabel(const QString& label) {
  if (label == _label) return;
  _label = label;
  emit labelChanged();
}

void PhoneFocusGroup::setParentGroup(PhoneFocusGroup* group) {
  if (group == _parentGroup) return;
  _parentGroup = group;
  _node.setParent(group ? &group->node() : nullptr);
  // Taking over the parent's traversal makes onKey leave the arrow keys to the parent. A traversal
  // set earlier is kept.
  if (group && !_traversal) _traversal = group->traversal();
  emit parentGroupChanged();
}

void PhoneFocusGroup::attachTo(ui::FocusNode& parent) {
  _parentGroup = nullptr;
  _node.setParent(&parent);
}

QQuickItem* PhoneFocusGroup::item() const { return _item.data(); }

void PhoneFocusGroup::setItem(QQuickItem* item) {
  if (item == _item) return;
  _item = item;
  emit itemChanged();
}

std::optional<QRectF> PhoneFocusGroup::sceneRect() const { return phoneSceneRectOf(_item.data()); }

std::vector<PhoneTap*> PhoneFocusGroup::taps() const {
  std::vector<PhoneTap*> out;
  phoneCollectTaps(_node, out);
  return out;
}

bool PhoneFocusGroup::contains(const ui::FocusNode* node) const { return node && _node.isAncestorOf(node); }

// Key repeats are let through, so a held arrow keeps moving the focus.
ui::KeyResult PhoneFocusGroup::onKey(const ui::KeyEvent& event) {
  if (!_traversal || event.isUp()) return ui::KeyResult::Ignored;
  // Nested groups share one traversal; the outermost of them answers, once.
  if (_parentGroup && _parentGroup->traversal() == _traversal) return ui::KeyResult::Ignored;
  const auto dir = phoneTraversalDirectionOf(event.logical);
  if (!dir) return ui::KeyResult::Ignored;
  ui::FocusNode* current = _node.manager() ? _node.manager()->primaryFocus() : nullptr;
  if (!current || !contains(current)) return ui::KeyResult::Ignored;
  PhoneInputMode::instance().noteKey();
  // A move that finds no target returns Ignored, so that a node further up can still use the key.
  return _traversal->inDirection(current, *dir) ? ui::KeyResult::Handled : ui::KeyResult::Ignored;
}

}  // namespace ombrix
