#pragma once
// Key events as screens see them: kind, logical key (what the key means after the
// layout), physical key (where it sits, as a USB HID usage), modifiers and the typed
// character. Handlers answer Handled (the event stops) or Ignored (it bubbles on).
#include <QString>
#include <QtGlobal>
#include <Qt>

class QKeyEvent;

namespace ombrix::ui {

enum class KeyKind { Down, Repeat, Up };
enum class KeyResult { Handled, Ignored };

// Logical keys are Qt::Key values; keys Qt has no name for get ids above Qt's range.
using LogicalKey = int;

namespace keys {
inline constexpr LogicalKey Enter = Qt::Key_Return;
inline constexpr LogicalKey NumpadEnter = Qt::Key_Enter;
inline constexpr LogicalKey Select = Qt::Key_Select;
inline constexpr LogicalKey Space = Qt::Key_Space;
inline constexpr LogicalKey Escape = Qt::Key_Escape;
inline constexpr LogicalKey GoBack = Qt::Key_Back;
inline constexpr LogicalKey Backspace = Qt::Key_Backspace;
inline constexpr LogicalKey Delete = Qt::Key_Delete;
inline constexpr LogicalKey ContextMenu = Qt::Key_Menu;
inline constexpr LogicalKey F10 = Qt::Key_F10;
inline constexpr LogicalKey ArrowLeft = Qt::Key_Left;
inline constexpr LogicalKey ArrowRight = Qt::Key_Right;
inline constexpr LogicalKey ArrowUp = Qt::Key_Up;
inline constexpr LogicalKey ArrowDown = Qt::Key_Down;
inline constexpr LogicalKey MediaPlayPause = Qt::Key_MediaTogglePlayPause;
inline constexpr LogicalKey MediaPlay = Qt::Key_MediaPlay;
inline constexpr LogicalKey MediaPause = Qt::Key_MediaPause;
inline constexpr LogicalKey MediaStop = Qt::Key_MediaStop;
inline constexpr LogicalKey MediaTrackNext = Qt::Key_MediaNext;
inline constexpr LogicalKey MediaTrackPrevious = Qt::Key_MediaPrevious;
inline constexpr LogicalKey MediaFastForward = Qt::Key_AudioForward;
inline constexpr LogicalKey MediaRewind = Qt::Key_AudioRewind;
inline constexpr LogicalKey ChannelUp = Qt::Key_ChannelUp;
inline constexpr LogicalKey ChannelDown = Qt::Key_ChannelDown;
// Beyond Qt::Key's range (which ends below 0x02000000).
inline constexpr LogicalKey GameButtonA = 0x02000001;
inline constexpr LogicalKey GameButtonSelect = 0x02000002;
inline constexpr LogicalKey Accept = 0x02000003;
}  // namespace keys

// USB HID usages (page << 16 | id) of the keys the kit names.
namespace hid {
inline constexpr quint32 None = 0;
inline constexpr quint32 KeyA = 0x70004;
inline constexpr quint32 Digit1 = 0x7001e;
inline constexpr quint32 Digit0 = 0x70027;
inline constexpr quint32 Enter = 0x70028;
inline constexpr quint32 Escape = 0x70029;
inline constexpr quint32 Backspace = 0x7002a;
inline constexpr quint32 Tab = 0x7002b;
inline constexpr quint32 Space = 0x7002c;
inline constexpr quint32 F1 = 0x7003a;
inline constexpr quint32 Delete = 0x7004c;
inline constexpr quint32 ArrowRight = 0x7004f;
inline constexpr quint32 ArrowLeft = 0x70050;
inline constexpr quint32 ArrowDown = 0x70051;
inline constexpr quint32 ArrowUp = 0x70052;
inline constexpr quint32 NumpadEnter = 0x70058;
inline constexpr quint32 ContextMenu = 0x70065;
inline constexpr quint32 Select = 0x70077;
inline constexpr quint32 AudioVolumeMute = 0x7007f;
inline constexpr quint32 AudioVolumeUp = 0x70080;
inline constexpr quint32 AudioVolumeDown = 0x70081;
inline constexpr quint32 MediaPlay = 0xc00b0;
inline constexpr quint32 MediaPause = 0xc00b1;
inline constexpr quint32 MediaRecord = 0xc00b2;
inline constexpr quint32 MediaFastForward = 0xc00b3;
inline constexpr quint32 MediaRewind = 0xc00b4;
inline constexpr quint32 MediaTrackNext = 0xc00b5;
inline constexpr quint32 MediaTrackPrevious = 0xc00b6;
inline constexpr quint32 MediaStop = 0xc00b7;
inline constexpr quint32 MediaPlayPause = 0xc00cd;
inline constexpr quint32 BrowserBack = 0xc0224;
}  // namespace hid

struct KeyEvent {
  KeyKind kind = KeyKind::Down;
  LogicalKey logical = 0;
  quint32 physical = hid::None;
  Qt::KeyboardModifiers modifiers = Qt::NoModifier;
  QString character;  // for typing keys; empty otherwise
  qint64 timestampMs = 0;

  bool isDown() const { return kind == KeyKind::Down; }
  bool isRepeat() const { return kind == KeyKind::Repeat; }
  bool isUp() const { return kind == KeyKind::Up; }
};

// Physical key from native scan codes. Linux (xcb, and the offscreen platform): the X
// keycode, which is the evdev code + 8. Windows: the set-1 scan code with 0x100 (or the
// 0xE000 prefix) for extended keys.
quint32 hidUsageFromEvdev(quint32 evdevCode);
quint32 hidUsageFromXkbKeycode(quint32 keycode);
quint32 hidUsageFromWindowsScanCode(quint32 scanCode);
// When no native code is known (synthetic events): the key's usual position.
quint32 hidUsageFromQtKey(int qtKey);

// Builds our event from Qt's. While a key is held X11 sends release+press pairs marked
// auto-repeat; the press becomes Repeat and the release must be dropped by the caller.
bool isSyntheticRepeatRelease(const QKeyEvent& event);
KeyEvent keyEventFromQt(const QKeyEvent& event, bool windowsScanCodes = false);

// Synthetic events for tests and harnesses.
KeyEvent makeKeyEvent(KeyKind kind, LogicalKey logical, quint32 physical = hid::None, QString character = {},
                      Qt::KeyboardModifiers modifiers = Qt::NoModifier);

QString keyKindName(KeyKind kind);

}  // namespace ombrix::ui
