/*
 * Builds a dialog route that refuses guarded pops until its age on the monotonic clock exceeds
 * kDialogGuardMs, and helps dialogs recognise and consume back keys. The age is worked out at each
 * query, so no timer is involved.
 */
#include "ui/kit/guarded_dialog_route.h"

#include "platform/clock.h"

namespace ombrix::kit {

// The base reads content.get() before the pointer is moved into _content, because bases are
// initialised before members.
GuardedDialogRoute::GuardedDialogRoute(QString name, QUrl view, std::unique_ptr<QObject> content,
                                       ui::FocusNode* contentNode, QRgb barrierColor)
    : ui::Route(std::move(name), Kind::Dialog, std::move(view), content.get()),
      _content(std::move(content)),
      _barrier(barrierColor),
      _startMs(platform::Clock::monotonicMs()) {
  if (contentNode) contentNode->setParent(&focusScope());
  setPopGuard([this] { return popAllowedNow(); });
}

GuardedDialogRoute::~GuardedDialogRoute() = default;

qint64 GuardedDialogRoute::ageMs() const { return platform::Clock::monotonicMs() - _startMs; }

bool GuardedDialogRoute::popAllowedNow() const { return ageMs() > kDialogGuardMs; }

bool isBackKey(const ui::KeyEvent& event) {
  return event.logical == ui::keys::GoBack || event.logical == ui::keys::Escape;
}

ui::KeyResult swallowBackKeyUp(const ui::KeyEvent& event) {
  return event.isUp() && isBackKey(event) ? ui::KeyResult::Handled : ui::KeyResult::Ignored;
}

}  // namespace ombrix::kit
