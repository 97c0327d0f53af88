/*
 * Checks how native key codes, Qt key values and whole Qt key events become HID usages and the
 * engine's own key events. Two tables of code and expected usage drive the scan code tests, and a
 * failing row prints its name. The last test builds Qt events by hand and reads back kind, logical
 * key, physical position, text and modifiers, so no window or real keyboard is needed.
 */
#include "ui/engine/key_event.h"

#include <QKeyEvent>
#include <gtest/gtest.h>

using namespace ombrix::ui;

namespace {

struct NativeCase {
  const char* name;
  quint32 code;
  // HID usage with the page in the high 16 bits: 0x70028 is usage 0x28 on the keyboard page 0x07,
  // 0xc00cd is on the consumer page 0x0c. Zero means the code must map to nothing, as for X
  // keycode 3, which is below the offset of 8.
  quint32 usage;
};

// X keycodes as xcb delivers them (evdev + 8).
const NativeCase kXkb[] = {
    {"Enter", 36, 0x70028},         {"NumpadEnter", 104, 0x70058}, {"Escape", 9, 0x70029},
    {"Backspace", 22, 0x7002a},     {"Space", 65, 0x7002c},         {"Up", 111, 0x70052},
    {"Down", 116, 0x70051},         {"Left", 113, 0x70050},         {"Right", 114, 0x7004f},
    {"A", 38, 0x70004},             {"Z", 52, 0x7001d},             {"Q", 24, 0x70014},
    {"Digit1", 10, 0x7001e},        {"Digit0", 19, 0x70027},        {"Numpad5", 84, 0x7005d},
    {"F10", 76, 0x70043},           {"Delete", 119, 0x7004c},       {"ContextMenu", 135, 0x70065},
    {"PlayPause", 172, 0xc00cd},    {"Stop", 174, 0xc00b7},         {"Next", 171, 0xc00b5},
    {"Previous", 173, 0xc00b6},     {"Mute", 121, 0x7007f},         {"VolumeUp", 123, 0x70080},
    {"BrowserBack", 166, 0xc0224},  {"Unknown", 255, 0},            {"BelowRange", 3, 0},
};

// Extended keys must be accepted both as 0x100 plus the code and with an 0xe0 prefix byte: 0x11c
// and 0xe01c are both keypad Enter. Without the mark the code is another key: 0x148 is Up, 0x48 is
// Numpad8.
const NativeCase kWindows[] = {
    {"Enter", 0x1c, 0x70028},   {"NumpadEnterExt", 0x11c, 0x70058}, {"NumpadEnterPrefix", 0xe01c, 0x70058},
    {"Escape", 0x01, 0x70029},  {"Up", 0x148, 0x70052},             {"Numpad8", 0x48, 0x70060},
    {"A", 0x1e, 0x70004},       {"Space", 0x39, 0x7002c},           {"PlayPause", 0x122, 0xc00cd},
};

}  // namespace

TEST(HidMapping, XkbKeycodes) {
  for (const auto& c : kXkb) EXPECT_EQ(hidUsageFromXkbKeycode(c.code), c.usage) << c.name;
}

TEST(HidMapping, WindowsScanCodes) {
  for (const auto& c : kWindows) EXPECT_EQ(hidUsageFromWindowsScanCode(c.code), c.usage) << c.name;
}

TEST(HidMapping, RemoteSelectFromEvdevAndQtKey) {
  // As an X keycode this would be 353 + 8 = 361, above the limit of 255.
  EXPECT_EQ(hidUsageFromEvdev(353), hid::Select);  // KEY_SELECT, beyond X's keycode range
  EXPECT_EQ(hidUsageFromQtKey(Qt::Key_Select), hid::Select);
  // Qt calls the keypad key Key_Enter and the main one Key_Return, so the two must not be swapped.
  EXPECT_EQ(hidUsageFromQtKey(Qt::Key_Enter), hid::NumpadEnter);
  EXPECT_EQ(hidUsageFromQtKey(Qt::Key_Return), hid::Enter);
  EXPECT_EQ(hidUsageFromQtKey(Qt::Key_M), 0x70010u);
}

TEST(KeyEventFromQt, KindsPhysicalAndCharacter) {
  // A layout that gives another logical key keeps the Enter position.
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Select, Qt::NoModifier, 36, 0, 0, QString());
  KeyEvent e = keyEventFromQt(down);
  EXPECT_EQ(e.kind, KeyKind::Down);
  EXPECT_EQ(e.logical, keys::Select);
  EXPECT_EQ(e.physical, hid::Enter);

  QKeyEvent repeat(QEvent::KeyPress, Qt::Key_A, Qt::ShiftModifier, 38, 0, 0, QStringLiteral("A"), true);
  e = keyEventFromQt(repeat);
  // The auto-repeat flag alone turns this press into a Repeat; its text is still delivered.
  EXPECT_EQ(e.kind, KeyKind::Repeat);
  EXPECT_EQ(e.character, QStringLiteral("A"));
  EXPECT_EQ(e.modifiers, Qt::ShiftModifier);

  QKeyEvent up(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"));
  e = keyEventFromQt(up);
  EXPECT_EQ(e.kind, KeyKind::Up);
  // The release carries the text "a", but only presses may type, or each letter would count twice.
  EXPECT_TRUE(e.character.isEmpty());
  EXPECT_FALSE(isSyntheticRepeatRelease(up));
  QKeyEvent repeatUp(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, 38, 0, 0, QStringLiteral("a"), true);
  EXPECT_TRUE(isSyntheticRepeatRelease(repeatUp));

  // Control characters are not typed text; keypad Enter keeps its own position.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Enter, Qt::KeypadModifier, 104, 0, 0, QStringLiteral("\r"));
  e = keyEventFromQt(enter);
  EXPECT_TRUE(e.character.isEmpty());
  EXPECT_EQ(e.physical, hid::NumpadEnter);
  // Qt's keypad flag is dropped; the physical position already tells the two Enter keys apart.
  EXPECT_EQ(e.modifiers, Qt::NoModifier);

  // Synthetic events without a scan code fall back to the key's usual position.
  QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  EXPECT_EQ(keyEventFromQt(synthetic).physical, hid::Escape);
  QKeyEvent win(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier, 0x148, 0, 0);
  // 0x148 is the extended Up of kWindows, not an X keycode like those above, hence the extra
  // argument.
  EXPECT_EQ(keyEventFromQt(win, true).physical, hid::ArrowUp);
}
