#pragma once
// The remote's key vocabulary, shared by every screen and kit component. One pattern holds
// throughout: act on key-down, swallow the matching key-up, ignore key-repeats of the
// activation keys, and never let the key-up of the press that opened a screen or dialog act
// inside it. A remote's OK and a keyboard's Enter are interchangeable.
#include "ui/engine/key_event.h"

#include <QObject>
#include <QtGlobal>
#include <functional>

namespace ombrix::ui {
class FocusManager;
class FocusNode;
class FrameScheduler;
}  // namespace ombrix::ui

namespace ombrix::kit {

// Select, Enter, Numpad Enter, Space, game-pad A, game-pad Select, Accept.
bool tvRemoteActivate(ui::LogicalKey key);
// Enter, Keypad Enter and Select by position: they count whatever the layout makes of them.
bool tvIsActivationPhysical(quint32 usage);
// The OK test of one event: an activation logical key or an activation position. Looks at
// neither the event's kind nor the activation memory.
bool tvIsActivateKey(const ui::KeyEvent& event);
// The Enter kind (logical Enter or Numpad Enter, physical Enter or Keypad Enter) and the
// Select kind (logical Select, game-pad A or Select, Accept, physical Select).
bool tvIsEnterKind(const ui::KeyEvent& event);
bool tvIsSelectKind(const ui::KeyEvent& event);

// True when the event is an activation press that counts: a key-down or key-up of an OK
// key, unless the same logical key was accepted at most 139 ms before. Key-downs and
// key-ups share one process-wide memory, so the key-up of a quick press does not count
// again, and a burst of one key counts once per 140 ms from the last accepted event.
// Time is the events' own input time when both have one (a busy UI thread that handles two
// presses at once still sees them apart), else the monotonic clock hook; changes of the wall
// clock never matter.
bool tvRemoteActivateEvent(const ui::KeyEvent& event);
inline constexpr qint64 kActivationDebounceMs = 140;
// Forgets the last accepted activation (test isolation only; the program never resets it).
void tvResetActivationMemoryForTests();

// Context Menu and F10.
bool tvRemoteContextMenu(ui::LogicalKey key);

bool tvPrimaryFocusInsideEditableText(const ui::FocusManager& focus);
// The primary focus is the node or one of its descendants; false when nothing has focus.
bool tvPrimaryFocusUnderSubtree(const ui::FocusManager& focus, const ui::FocusNode* node);

// At the end of the next frame (without asking for one) gives focus back to `node`, unless
// `owner` (whose life bounds the node's) is gone or the node left the focus tree, the user
// is typing in a text field, or the focus already lies within the node. Screens that
// handle keys in one screen-level node call it after every key action that may have moved
// focus (a selection, a scroll, a return from playback). `stillWanted`, when given, is asked
// at the end of the frame too: a screen that opened another with the key answers false once
// it is no longer on top, so the new screen keeps its focus.
void tvReclaimFocusUnlessTyping(ui::FrameScheduler& frames, QObject* owner, ui::FocusNode& node,
                                std::function<bool()> stillWanted = {});

}  // namespace ombrix::kit
