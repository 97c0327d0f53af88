/*
 * Postpones an action until the activation keys are up by polling the held keys after each frame,
 * not by listening for key events. With nothing held the action runs inside the call itself;
 * otherwise one shared ReleaseWait is handed from callback to callback.
 */
#include "ui/kit/tv_key_release.h"

#include "ui/engine/focus.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/kit/tv_remote_keys.h"

#include <QPointer>
#include <memory>

namespace ombrix::kit {
namespace {

struct ReleaseWait {
  QPointer<ui::FrameScheduler> frames;
  QPointer<ui::FocusManager> focus;
  std::function<void()> action;
  std::function<bool()> isMounted;
  qint64 startUs = -1;
};

void checkReleaseAfterFrame(std::shared_ptr<ReleaseWait> wait, qint64 frameTimeUs) {
  // An empty isMounted counts as unmounted and drops the action. The immediate path never asks it.
  if (!wait->isMounted || !wait->isMounted()) return;
  // Time counts from the first callback, not from the call: with a start of 5,000,000, a check at
  // 5,990,000 can wait again and one at 6,000,000 runs the action.
  if (wait->startUs < 0) wait->startUs = frameTimeUs;
  const bool held = wait->focus && tvActivationKeyHeld(wait->focus->pressedKeys());
  if (held && frameTimeUs - wait->startUs < kKeyReleaseWaitUs && wait->frames) {
    wait->frames->addPostFrameCallback([wait](qint64 t) { checkReleaseAfterFrame(wait, t); });
    wait->frames->scheduleFrame();
    return;
  }
  if (wait->action) wait->action();
}

}  // namespace

bool tvActivationKeyHeld(const ui::PressedKeys& pressed) {
  const auto& held = pressed.held();
  for (auto it = held.cbegin(); it != held.cend(); ++it) {
    if (tvRemoteActivate(it.value()) || tvIsActivationPhysical(it.key())) return true;
  }
  return false;
}

void tvRunWhenActivationKeysUp(ui::FrameScheduler& frames, ui::FocusManager& focus, std::function<void()> action,
                               std::function<bool()> isMounted) {
  if (!tvActivationKeyHeld(focus.pressedKeys())) {
    if (action) action();
    return;
  }
  auto wait = std::make_shared<ReleaseWait>();
  wait->frames = &frames;
  wait->focus = &focus;
  wait->action = std::move(action);
  wait->isMounted = std::move(isMounted);
  frames.addPostFrameCallback([wait](qint64 t) { checkReleaseAfterFrame(wait, t); });
  frames.scheduleFrame();
}

}  // namespace ombrix::kit
