#include "ui/kit/tv_remote_keys.h"

#include "platform/clock.h"
#include "ui/engine/focus.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/journey_log.h"

#include <QPointer>
#include <optional>

namespace ombrix::kit {
namespace {

struct ActivationMemory {
  std::optional<ui::LogicalKey> key;
  qint64 atMs = 0;     // monotonic, when it was handled
  qint64 eventMs = 0;  // the event's own time (0: it had none)
};

// UI thread only, like every key event.
ActivationMemory& activationMemory() {
  static ActivationMemory memory;
  return memory;
}

}  // namespace

bool tvRemoteActivate(ui::LogicalKey key) {
  switch (key) {
    case ui::keys::Select:
    case ui::keys::Enter:
    case ui::keys::NumpadEnter:
    case ui::keys::Space:
    case ui::keys::GameButtonA:
    case ui::keys::GameButtonSelect:
    case ui::keys::Accept:
      return true;
    default:
      return false;
  }
}

bool tvIsActivationPhysical(quint32 usage) {
  return usage == ui::hid::Enter || usage == ui::hid::NumpadEnter || usage == ui::hid::Select;
}

bool tvIsActivateKey(const ui::KeyEvent& event) {
  return tvRemoteActivate(event.logical) || tvIsActivationPhysical(event.physical);
}

bool tvIsEnterKind(const ui::KeyEvent& event) {
  return event.logical == ui::keys::Enter || event.logical == ui::keys::NumpadEnter ||
         event.physical == ui::hid::Enter || event.physical == ui::hid::NumpadEnter;
}

bool tvIsSelectKind(const ui::KeyEvent& event) {
  return event.logical == ui::keys::Select || event.logical == ui::keys::GameButtonA ||
         event.logical == ui::keys::GameButtonSelect || event.logical == ui::keys::Accept ||
         event.physical == ui::hid::Select;
}

bool tvRemoteActivateEvent(const ui::KeyEvent& event) {
  if (event.isRepeat()) return false;
  if (!tvIsActivateKey(event)) return false;
  // Monotonic: a wall clock set back would otherwise hold OK dead until it caught up.
  const qint64 now = platform::Clock::monotonicMs();
  ActivationMemory& memory = activationMemory();
  // The window is measured between the presses themselves where both events carry the
  // input's time: a UI thread that was busy hands presses made 400 ms apart over in one
  // burst, and the second must still count. Without times (or a clock that went back), the
  // time they were handled.
  const bool eventTimes = event.timestampMs > 0 && memory.eventMs > 0 && event.timestampMs >= memory.eventMs;
  const qint64 since = eventTimes ? event.timestampMs - memory.eventMs : now - memory.atMs;
  // A rejected event leaves the memory alone, so the window runs from the last accepted one.
  if (memory.key == event.logical && since < kActivationDebounceMs) {
    if (event.isDown() && ui::journeyLogEnabled())
      ui::journey::keyDropped(event, QStringLiteral("OK debounce: %1 ms after the last accepted (handled %2 ms after it)")
                                         .arg(since)
                                         .arg(now - memory.atMs));
    return false;
  }
  memory.key = event.logical;
  memory.atMs = now;
  memory.eventMs = event.timestampMs;
  return true;
}

void tvResetActivationMemoryForTests() { activationMemory() = {}; }

bool tvRemoteContextMenu(ui::LogicalKey key) { return key == ui::keys::ContextMenu || key == ui::keys::F10; }

bool tvPrimaryFocusInsideEditableText(const ui::FocusManager& focus) {
  return focus.primaryFocusInsideEditableText();
}

bool tvPrimaryFocusUnderSubtree(const ui::FocusManager& focus, const ui::FocusNode* node) {
  return focus.primaryFocusUnderSubtree(node);
}

void tvReclaimFocusUnlessTyping(ui::FrameScheduler& frames, QObject* owner, ui::FocusNode& node,
                                std::function<bool()> stillWanted) {
  QPointer<QObject> alive(owner);
  ui::FocusNode* target = &node;
  frames.addPostFrameCallback([alive, target, wanted = std::move(stillWanted)](qint64) {
    if (!alive) return;
    if (wanted && !wanted()) return;
    ui::FocusManager* focus = target->manager();
    if (!focus) return;
    if (focus->primaryFocusInsideEditableText()) return;
    if (focus->primaryFocusUnderSubtree(target)) return;
    target->requestFocus();
  });
}

}  // namespace ombrix::kit
