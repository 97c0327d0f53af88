/*
 * Translates keys into USB HID usages and builds KeyEvents from Qt's. Two static tables map Linux
 * evdev codes and Windows set-1 scan codes to usages, with one lookup for both; a third path
 * derives a usage from the Qt key alone. keyEventFromQt tries the native scan code first and falls
 * back to the Qt key when that gives hid::None. The functions keep no state between events, so
 * pairing a held key's releases and presses is left to the caller.
 */
#include "ui/engine/key_event.h"

#include <QKeyEvent>
#include <array>

namespace ombrix::ui {
namespace {

// Places an id on HID page 7, the keyboard page: kb(0x29) is 0x70029, the same value as
// hid::Escape. The id must fit in the low 16 bits, or the OR would alter the page.
constexpr quint32 kb(quint32 id) { return 0x70000 | id; }

// evdev code -> HID usage, for the keys a keyboard or remote sends.
struct EvdevEntry {
  quint16 code;
  quint32 usage;
};

// Usages written out in full lie on other pages than the keyboard's, so kb must not wrap them.
// Codes are unique, but two may share a usage: 128 and 166 both give 0xc00b7, hid::MediaStop.
constexpr EvdevEntry kEvdev[] = {
    {1, kb(0x29)},   {2, kb(0x1e)},   {3, kb(0x1f)},   {4, kb(0x20)},   {5, kb(0x21)},   {6, kb(0x22)},
    {7, kb(0x23)},   {8, kb(0x24)},   {9, kb(0x25)},   {10, kb(0x26)},  {11, kb(0x27)},  {12, kb(0x2d)},
    {13, kb(0x2e)},  {14, kb(0x2a)},  {15, kb(0x2b)},  {16, kb(0x14)},  {17, kb(0x1a)},  {18, kb(0x08)},
    {19, kb(0x15)},  {20, kb(0x17)},  {21, kb(0x1c)},  {22, kb(0x18)},  {23, kb(0x0c)},  {24, kb(0x12)},
    {25, kb(0x13)},  {26, kb(0x2f)},  {27, kb(0x30)},  {28, kb(0x28)},  {29, kb(0xe0)},  {30, kb(0x04)},
    {31, kb(0x16)},  {32, kb(0x07)},  {33, kb(0x09)},  {34, kb(0x0a)},  {35, kb(0x0b)},  {36, kb(0x0d)},
    {37, kb(0x0e)},  {38, kb(0x0f)},  {39, kb(0x33)},  {40, kb(0x34)},  {41, kb(0x35)},  {42, kb(0xe1)},
    {43, kb(0x31)},  {44, kb(0x1d)},  {45, kb(0x1b)},  {46, kb(0x06)},  {47, kb(0x19)},  {48, kb(0x05)},
    {49, kb(0x11)},  {50, kb(0x10)},  {51, kb(0x36)},  {52, kb(0x37)},  {53, kb(0x38)},  {54, kb(0xe5)},
    {55, kb(0x55)},  {56, kb(0xe2)},  {57, kb(0x2c)},  {58, kb(0x39)},  {59, kb(0x3a)},  {60, kb(0x3b)},
    {61, kb(0x3c)},  {62, kb(0x3d)},  {63, kb(0x3e)},  {64, kb(0x3f)},  {65, kb(0x40)},  {66, kb(0x41)},
    {67, kb(0x42)},  {68, kb(0x43)},  {69, kb(0x53)},  {70, kb(0x47)},  {71, kb(0x5f)},  {72, kb(0x60)},
    {73, kb(0x61)},  {74, kb(0x56)},  {75, kb(0x5c)},  {76, kb(0x5d)},  {77, kb(0x5e)},  {78, kb(0x57)},
    {79, kb(0x59)},  {80, kb(0x5a)},  {81, kb(0x5b)},  {82, kb(0x62)},  {83, kb(0x63)},  {87, kb(0x44)},
    {88, kb(0x45)},  {96, kb(0x58)},  {97, kb(0xe4)},  {98, kb(0x54)},  {99, kb(0x46)},  {100, kb(0xe6)},
    {102, kb(0x4a)}, {103, kb(0x52)}, {104, kb(0x4b)}, {105, kb(0x50)}, {106, kb(0x4f)}, {107, kb(0x4d)},
    {108, kb(0x51)}, {109, kb(0x4e)}, {110, kb(0x49)}, {111, kb(0x4c)}, {113, kb(0x7f)}, {114, kb(0x81)},
    {115, kb(0x80)}, {116, kb(0x66)}, {117, kb(0x67)}, {119, kb(0x48)}, {125, kb(0xe3)}, {126, kb(0xe7)},
    {127, kb(0x65)}, {128, 0xc00b7},  {136, kb(0x7e)},  {138, kb(0x75)},  {139, kb(0x76)}, {142, 0x10082},
    {158, 0xc0224},  {159, 0xc0225},  {163, 0xc00b5},  {164, 0xc00cd},  {165, 0xc00b6}, {166, 0xc00b7},
    {167, 0xc00b2},  {168, 0xc00b4},  {172, 0xc0223},  {173, 0xc0227},  {200, 0xc00b0}, {201, 0xc00b1},
    {207, 0xc00b0},  {208, 0xc00b3},  {217, 0xc0221},  {352, kb(0x77)}, {353, kb(0x77)}, {402, 0xc009c},
    {403, 0xc009d},
};

// Windows set-1 scan codes (0x100 marks an extended key).
struct ScanEntry {
  quint16 code;
  quint32 usage;
};

// The extended bit separates keys that share a low byte: 0x1c gives 0x70028, hid::Enter, while
// 0x11c gives 0x70058, hid::NumpadEnter. An extended code without an entry does not fall back to
// its plain twin.
constexpr ScanEntry kWindows[] = {
    {0x01, kb(0x29)},  {0x02, kb(0x1e)},  {0x03, kb(0x1f)},  {0x04, kb(0x20)},  {0x05, kb(0x21)},
    {0x06, kb(0x22)},  {0x07, kb(0x23)},  {0x08, kb(0x24)},  {0x09, kb(0x25)},  {0x0a, kb(0x26)},
    {0x0b, kb(0x27)},  {0x0c, kb(0x2d)},  {0x0d, kb(0x2e)},  {0x0e, kb(0x2a)},  {0x0f, kb(0x2b)},
    {0x10, kb(0x14)},  {0x11, kb(0x1a)},  {0x12, kb(0x08)},  {0x13, kb(0x15)},  {0x14, kb(0x17)},
    {0x15, kb(0x1c)},  {0x16, kb(0x18)},  {0x17, kb(0x0c)},  {0x18, kb(0x12)},  {0x19, kb(0x13)},
    {0x1a, kb(0x2f)},  {0x1b, kb(0x30)},  {0x1c, kb(0x28)},  {0x1d, kb(0xe0)},  {0x1e, kb(0x04)},
    {0x1f, kb(0x16)},  {0x20, kb(0x07)},  {0x21, kb(0x09)},  {0x22, kb(0x0a)},  {0x23, kb(0x0b)},
    {0x24, kb(0x0d)},  {0x25, kb(0x0e)},  {0x26, kb(0x0f)},  {0x27, kb(0x33)},  {0x28, kb(0x34)},
    {0x29, kb(0x35)},  {0x2a, kb(0xe1)},  {0x2b, kb(0x31)},  {0x2c, kb(0x1d)},  {0x2d, kb(0x1b)},
    {0x2e, kb(0x06)},  {0x2f, kb(0x19)},  {0x30, kb(0x05)},  {0x31, kb(0x11)},  {0x32, kb(0x10)},
    {0x33, kb(0x36)},  {0x34, kb(0x37)},  {0x35, kb(0x38)},  {0x36, kb(0xe5)},  {0x37, kb(0x55)},
    {0x38, kb(0xe2)},  {0x39, kb(0x2c)},  {0x3a, kb(0x39)},  {0x3b, kb(0x3a)},  {0x3c, kb(0x3b)},
    {0x3d, kb(0x3c)},  {0x3e, kb(0x3d)},  {0x3f, kb(0x3e)},  {0x40, kb(0x3f)},  {0x41, kb(0x40)},
    {0x42, kb(0x41)},  {0x43, kb(0x42)},  {0x44, kb(0x43)},  {0x45, kb(0x53)},  {0x46, kb(0x47)},
    {0x47, kb(0x5f)},  {0x48, kb(0x60)},  {0x49, kb(0x61)},  {0x4a, kb(0x56)},  {0x4b, kb(0x5c)},
    {0x4c, kb(0x5d)},  {0x4d, kb(0x5e)},  {0x4e, kb(0x57)},  {0x4f, kb(0x59)},  {0x50, kb(0x5a)},
    {0x51, kb(0x5b)},  {0x52, kb(0x62)},  {0x53, kb(0x63)},  {0x57, kb(0x44)},  {0x58, kb(0x45)},
    {0x110, 0xc00b6},  {0x119, 0xc00b5},  {0x11c, kb(0x58)}, {0x11d, kb(0xe4)}, {0x120, kb(0x7f)},
    {0x122, 0xc00cd},  {0x124, 0xc00b7},  {0x12e, kb(0x81)}, {0x130, kb(0x80)}, {0x132, 0xc0223},
    {0x135, kb(0x54)}, {0x137, kb(0x46)}, {0x138, kb(0xe6)}, {0x145, kb(0x53)}, {0x147, kb(0x4a)},
    {0x148, kb(0x52)}, {0x149, kb(0x4b)}, {0x14b, kb(0x50)}, {0x14d, kb(0x4f)}, {0x14f, kb(0x4d)},
    {0x150, kb(0x51)}, {0x151, kb(0x4e)}, {0x152, kb(0x49)}, {0x153, kb(0x4c)}, {0x15b, kb(0xe3)},
    {0x15c, kb(0xe7)}, {0x15d, kb(0x65)}, {0x165, 0xc0221},  {0x16a, 0xc0224},
};

// N is deduced from the array, so a table can grow without a count to update. The scan returns the
// first match, so a second entry for the same code would never be reached.
template <typename Entry, size_t N>
quint32 lookup(const Entry (&table)[N], quint32 code) {
  for (const Entry& e : table) {
    if (e.code == code) return e.usage;
  }
  return hid::None;
}

}  // namespace

quint32 hidUsageFromEvdev(quint32 evdevCode) { return lookup(kEvdev, evdevCode); }

// Keycode 9 becomes evdev 1 and gives 0x70029, hid::Escape. Below 8 the unsigned subtraction would
// wrap to a huge number, so those return None first.
quint32 hidUsageFromXkbKeycode(quint32 keycode) {
  return keycode < 8 ? hid::None : hidUsageFromEvdev(keycode - 8);
}

quint32 hidUsageFromWindowsScanCode(quint32 scanCode) {
  // Brings the 0xE000 form to the table's 0x100 form: 0xe01c becomes 0x11c. A code already in the
  // 0x100 form passes unchanged.
  if ((scanCode & 0xff00) == 0xe000) scanCode = 0x100 | (scanCode & 0xff);
  return lookup(kWindows, scanCode & 0x1ff);
}

// A Qt key says what the layout made of the press, not where the key sits, so the result is a
// position on a US keyboard; native codes are therefore tried first. The kit's own ids above Qt's
// range, such as keys::GameButtonA, give None.
quint32 hidUsageFromQtKey(int qtKey) {
  // Letters run in step in Qt and HID: Key_C is Key_A + 2 and gives 0x70006, the usage evdev code
  // 46 has above.
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return kb(0x04 + (qtKey - Qt::Key_A));
  if (qtKey >= Qt::Key_1 && qtKey <= Qt::Key_9) return kb(0x1e + (qtKey - Qt::Key_1));
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F12) return kb(0x3a + (qtKey - Qt::Key_F1));
  switch (qtKey) {
    // Zero stands apart because Qt puts Key_0 before Key_1, while HID puts it after 9, at 0x27.
    case Qt::Key_0: return hid::Digit0;
    case Qt::Key_Return: return hid::Enter;
    case Qt::Key_Enter: return hid::NumpadEnter;
    case Qt::Key_Select: return hid::Select;
    case Qt::Key_Escape: return hid::Escape;
    case Qt::Key_Backspace: return hid::Backspace;
    case Qt::Key_Tab: return hid::Tab;
    case Qt::Key_Space: return hid::Space;
    case Qt::Key_Delete: return hid::Delete;
    case Qt::Key_Left: return hid::ArrowLeft;
    case Qt::Key_Right: return hid::ArrowRight;
    case Qt::Key_Up: return hid::ArrowUp;
    case Qt::Key_Down: return hid::ArrowDown;
    case Qt::Key_Home: return kb(0x4a);
    case Qt::Key_End: return kb(0x4d);
    case Qt::Key_PageUp: return kb(0x4b);
    case Qt::Key_PageDown: return kb(0x4e);
    case Qt::Key_Menu: return hid::ContextMenu;
    case Qt::Key_Back: return hid::BrowserBack;
    case Qt::Key_VolumeMute: return hid::AudioVolumeMute;
    case Qt::Key_VolumeUp: return hid::AudioVolumeUp;
    case Qt::Key_VolumeDown: return hid::AudioVolumeDown;
    case Qt::Key_MediaTogglePlayPause: return hid::MediaPlayPause;
    case Qt::Key_MediaPlay: return hid::MediaPlay;
    case Qt::Key_MediaPause: return hid::MediaPause;
    case Qt::Key_MediaStop: return hid::MediaStop;
    case Qt::Key_MediaNext: return hid::MediaTrackNext;
    case Qt::Key_MediaPrevious: return hid::MediaTrackPrevious;
    case Qt::Key_AudioForward: return hid::MediaFastForward;
    case Qt::Key_AudioRewind: return hid::MediaRewind;
    case Qt::Key_MediaRecord: return hid::MediaRecord;
    case Qt::Key_ChannelUp: return 0xc009c;
    case Qt::Key_ChannelDown: return 0xc009d;
    default: return hid::None;
  }
}

bool isSyntheticRepeatRelease(const QKeyEvent& event) {
  return event.type() == QEvent::KeyRelease && event.isAutoRepeat();
}

// windowsScanCodes must match the platform that made the event, since the same number means
// different keys: 0x1e is A in the Windows table, but as an X keycode it is evdev 22, which is U.
KeyEvent keyEventFromQt(const QKeyEvent& event, bool windowsScanCodes) {
  KeyEvent out;
  // The repeat mark is not looked at here, so the release half of a marked repeat pair comes out
  // as a plain Up; callers must test isSyntheticRepeatRelease to tell it from a real one.
  if (event.type() == QEvent::KeyRelease) {
    out.kind = KeyKind::Up;
  } else {
    out.kind = event.isAutoRepeat() ? KeyKind::Repeat : KeyKind::Down;
  }
  out.logical = event.key();
  const quint32 scan = event.nativeScanCode();
  out.physical = scan == 0 ? hid::None
                           : (windowsScanCodes ? hidUsageFromWindowsScanCode(scan) : hidUsageFromXkbKeycode(scan));
  // Covers both a missing scan code and one the tables do not list.
  if (out.physical == hid::None) out.physical = hidUsageFromQtKey(event.key());
  // Without the keypad flag, a handler that compares modifiers treats a keypad key like its twin
  // on the main block.
  out.modifiers = event.modifiers() & ~Qt::KeypadModifier;
  // Qt gives control characters as text for Enter, Tab and Escape; only printable text counts.
  const QString text = event.text();
  if (!text.isEmpty() && out.kind != KeyKind::Up && text.at(0).isPrint()) out.character = text;
  out.timestampMs = qint64(event.timestamp());
  return out;
}

// A physical key left out is filled in from the logical one: Key_F3 gives 0x7003c. timestampMs
// stays 0.
KeyEvent makeKeyEvent(KeyKind kind, LogicalKey logical, quint32 physical, QString character,
                      Qt::KeyboardModifiers modifiers) {
  KeyEvent e;
  e.kind = kind;
  e.logical = logical;
  e.physical = physical == hid::None ? hidUsageFromQtKey(logical) : physical;
  e.character = std::move(character);
  e.modifiers = modifiers;
  return e;
}

QString keyKindName(KeyKind kind) {
  switch (kind) {
    case KeyKind::Down: return QStringLiteral("down");
    case KeyKind::Repeat: return QStringLiteral("repeat");
    case KeyKind::Up: return QStringLiteral("up");
  }
  return {};
}

}  // namespace ombrix::ui
