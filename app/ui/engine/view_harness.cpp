/*
 * Wires a focus manager, a navigator and a fake clock together for tests. The key helpers build an
 * event and pass it to send(), which dispatches it into the focus tree; a global handler lets the
 * navigator answer keys too.
 */
#include "ui/engine/view_harness.h"

#include <QCoreApplication>

namespace ombrix::ui {

ViewHarness::ViewHarness(qint64 startWallMs)
    : _clock(startWallMs),
      _focus(std::make_unique<FocusManager>()),
      _frames(std::make_unique<FrameScheduler>()),
      _metrics(std::make_unique<WindowMetrics>()) {
  _navigator = std::make_unique<Navigator>(*_focus, _focus->rootScope());
  _backHookId = _focus->addGlobalKeyHandler([this](const KeyEvent& e) { return _navigator->handleGlobalKey(e); });
}

ViewHarness::~ViewHarness() {
  // The handler calls into the navigator, so it is removed before the navigator goes.
  _focus->removeGlobalKeyHandler(_backHookId);
  _navigator.reset();
}

KeyResult ViewHarness::send(const KeyEvent& event) {
  KeyEvent e = event;
  // Zero counts as no time given: with the fake clock at 5000, an event stamped 0 goes out as
  // 5000, one stamped 1200 stays as it is.
  if (e.timestampMs == 0) e.timestampMs = _clock.monotonicMs();
  return _focus->dispatch(e);
}

KeyResult ViewHarness::down(LogicalKey key, QString character) {
  return send(makeKeyEvent(KeyKind::Down, key, hid::None, std::move(character)));
}

KeyResult ViewHarness::repeat(LogicalKey key, QString character) {
  return send(makeKeyEvent(KeyKind::Repeat, key, hid::None, std::move(character)));
}

KeyResult ViewHarness::up(LogicalKey key) { return send(makeKeyEvent(KeyKind::Up, key)); }

KeyResult ViewHarness::tap(LogicalKey key, QString character) {
  const KeyResult r = down(key, std::move(character));
  up(key);
  return r;
}

void ViewHarness::advance(qint64 ms) {
  _clock.advance(ms);
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace ombrix::ui
