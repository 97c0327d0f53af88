#include "ui/engine/key_input.h"

#include <QGuiApplication>
#include <QKeyEvent>

namespace ombrix::ui {

KeyInput::KeyInput(FocusManager& focus, QObject* parent)
    : QObject(parent), _focus(&focus), _windowsScanCodes(QGuiApplication::platformName() == QLatin1String("windows")) {}

void KeyInput::watch(QObject* window) {
  if (window) window->installEventFilter(this);
}

bool KeyInput::deliver(const QKeyEvent& event) {
  if (!_focus) return false;
  // X11 reports a held key as release+press pairs; the press is our repeat, the release
  // is noise.
  if (isSyntheticRepeatRelease(event)) return true;
  return _focus->dispatch(keyEventFromQt(event, _windowsScanCodes)) == KeyResult::Handled;
}

bool KeyInput::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      return deliver(*static_cast<QKeyEvent*>(event));
    case QEvent::FocusOut:
      // Key-ups go to whichever window has the keyboard; held keys can't be trusted now.
      if (_focus) _focus->clearPressedKeys();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace ombrix::ui
