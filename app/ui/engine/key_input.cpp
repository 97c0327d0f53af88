#include "ui/engine/key_input.h"

#include <QGuiApplication>
#include <QKeyEvent>

#include <utility>

namespace ombrix::ui {

KeyInput::KeyInput(FocusManager& focus, QObject* parent)
    : KeyInput(focus, QGuiApplication::platformName() == QLatin1String("xcb"), parent) {}

KeyInput::KeyInput(FocusManager& focus, bool pairReleases, QObject* parent)
    : QObject(parent),
      _focus(&focus),
      _windowsScanCodes(QGuiApplication::platformName() == QLatin1String("windows")),
      _pairReleases(pairReleases) {
  _pendingTimer.setSingleShot(true);
  _pendingTimer.setInterval(kPairWaitMs);
  connect(&_pendingTimer, &QTimer::timeout, this, &KeyInput::flushPendingRelease);
}

void KeyInput::watch(QObject* window) {
  if (window) window->installEventFilter(this);
}

bool KeyInput::isHeld(const KeyEvent& event) const {
  const PressedKeys& pressed = _focus->pressedKeys();
  return event.physical != hid::None ? pressed.isPhysicalHeld(event.physical) : pressed.isLogicalHeld(event.logical);
}

bool KeyInput::dispatch(const KeyEvent& event) {
  return _focus && _focus->dispatch(event) == KeyResult::Handled;
}

void KeyInput::flushPendingRelease() {
  _pendingTimer.stop();
  if (!_pending) return;
  const KeyEvent up = *_pending;
  _pending.reset();
  dispatch(up);
}

bool KeyInput::deliver(const QKeyEvent& event) {
  if (!_focus) return false;
  // The release half of a pair Qt recognised; its press comes marked as a repeat.
  if (isSyntheticRepeatRelease(event)) {
    _markedRelease = keyEventFromQt(event, _windowsScanCodes);
    return true;
  }
  KeyEvent e = keyEventFromQt(event, _windowsScanCodes);
  const std::optional<KeyEvent> marked = std::exchange(_markedRelease, std::nullopt);
  if (_pairReleases && e.kind == KeyKind::Repeat) {
    // Qt keeps its repeat mark until the key's next release: after a release that went to
    // another window, the next press of the key still carries it.
    const bool paired = marked && marked->logical == e.logical && marked->physical == e.physical &&
                        marked->timestampMs == e.timestampMs;
    if (!paired) e.kind = KeyKind::Down;
  }
  if (_pending) {
    const bool pair = e.kind != KeyKind::Up && e.logical == _pending->logical && e.physical == _pending->physical &&
                      qAbs(e.timestampMs - _pending->timestampMs) <= kPairSkewMs;
    if (pair) {
      _pendingTimer.stop();
      _pending.reset();
      e.kind = KeyKind::Repeat;
    } else {
      flushPendingRelease();
      if (!_focus) return false;
    }
  }
  // Paired releases leave no press of a held key but a lost release's: that press is new.
  if (e.kind == KeyKind::Down && !_pairReleases && isHeld(e)) e.kind = KeyKind::Repeat;
  if (e.kind == KeyKind::Up && _pairReleases) {
    _pending = e;
    _pendingTimer.start();
    return true;
  }
  return dispatch(e);
}

bool KeyInput::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return deliver(*static_cast<QKeyEvent*>(event));
    case QEvent::FocusOut:
      // Key-ups go to whichever window has the keyboard; held keys can't be trusted now.
      flushPendingRelease();
      _markedRelease.reset();
      if (_focus) _focus->clearPressedKeys();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ombrix::ui
