// Qt key events in, our key kinds out: a held key is one Down, Repeats and one Up whatever
// shape the platform's repeat takes (X11 pairs Qt marks, pairs it leaves unmarked, presses
// without releases), taps stay taps, and a key whose release never came is pressed afresh.
#include "ui/engine/key_input.h"
#include "ui/kit/tv_remote_keys.h"

#include <QKeyEvent>
#include <QTest>
#include <gtest/gtest.h>

using namespace ombrix::ui;

namespace {

// One Qt event: press or release, key, X keycode, timestamp (ms), marked auto-repeat.
struct QtKey {
  bool press;
  int key;
  quint32 code;
  ulong at;
  bool autoRepeat = false;
};

constexpr quint32 kEnterCode = 36;
constexpr quint32 kDownCode = 116;

QtKey P(ulong at, bool ar = false, int key = Qt::Key_Return, quint32 code = kEnterCode) {
  return {true, key, code, at, ar};
}
QtKey R(ulong at, bool ar = false, int key = Qt::Key_Return, quint32 code = kEnterCode) {
  return {false, key, code, at, ar};
}

struct Case {
  const char* name;
  bool pairReleases;
  std::vector<QtKey> in;
  std::vector<QString> want;  // "down Enter", "repeat Enter", "up Enter", ...
};

QString describe(const KeyEvent& e) {
  return keyKindName(e.kind) + (e.logical == Qt::Key_Return ? QStringLiteral(" Enter") : QStringLiteral(" Down"));
}

}  // namespace

TEST(KeyInput, HeldKeysAreOneGestureAndTapsStayTaps) {
  const Case cases[] = {
      {"X11 hold, some pairs unmarked",
       true,
       {P(0), R(660), P(660), R(700, true), P(700, true), R(740), P(740), R(780), P(781), R(1500)},
       {"down Enter", "repeat Enter", "repeat Enter", "repeat Enter", "repeat Enter", "up Enter"}},
      {"X11 quick taps",
       true,
       {P(0), R(90), P(160), R(240)},
       {"down Enter", "up Enter", "down Enter", "up Enter"}},
      {"X11 release then another key at once",
       true,
       {P(0), R(90), P(90, false, Qt::Key_Down, kDownCode), R(150, false, Qt::Key_Down, kDownCode)},
       {"down Enter", "up Enter", "down Down", "up Down"}},
      {"presses without releases",
       false,
       {P(0), P(500), P(530), R(600)},
       {"down Enter", "repeat Enter", "repeat Enter", "up Enter"}},
      {"marked repeats, releases not held back",
       false,
       {P(0), R(500, true), P(500, true), R(600)},
       {"down Enter", "repeat Enter", "up Enter"}},
      // The key's release went to another window: Qt still marks the next press a repeat.
      {"X11 release lost while repeating",
       true,
       {P(0), R(660, true), P(660, true), P(5000, true), R(5100)},
       {"down Enter", "repeat Enter", "down Enter", "up Enter"}},
      {"X11 release lost before any repeat",
       true,
       {P(0), P(3000), R(3100)},
       {"down Enter", "down Enter", "up Enter"}},
  };
  for (const Case& c : cases) {
    FocusManager fm;
    FocusNode node{"node"};
    node.setParent(&fm.rootScope());
    std::vector<QString> seen;
    node.setKeyHandler([&seen](FocusNode&, const KeyEvent& e) {
      seen.push_back(describe(e));
      return KeyResult::Handled;
    });
    ASSERT_TRUE(node.requestFocus());
    KeyInput input(fm, c.pairReleases);
    for (const QtKey& k : c.in) {
      QKeyEvent e(k.press ? QEvent::KeyPress : QEvent::KeyRelease, k.key, Qt::NoModifier, k.code, 0, 0, QString(),
                  k.autoRepeat);
      e.setTimestamp(k.at);
      EXPECT_TRUE(input.deliver(e)) << c.name;
    }
    // The last release waits for a press that never comes, then goes out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return seen.size() >= c.want.size() && !input.hasPendingRelease(); }, 5000))
        << c.name;
    EXPECT_EQ(seen, c.want) << c.name;
    EXPECT_FALSE(fm.pressedKeys().isLogicalHeld(Qt::Key_Return)) << c.name;
  }
}

TEST(KeyInput, WindowFocusLossSendsAHeldBackRelease) {
  FocusManager fm;
  FocusNode node{"node"};
  node.setParent(&fm.rootScope());
  int ups = 0;
  node.setKeyHandler([&ups](FocusNode&, const KeyEvent& e) {
    if (e.isUp()) ++ups;
    return KeyResult::Handled;
  });
  ASSERT_TRUE(node.requestFocus());
  KeyInput input(fm, true);
  QObject window;
  input.watch(&window);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, kEnterCode, 0, 0);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, kEnterCode, 0, 0);
  up.setTimestamp(100);
  QCoreApplication::sendEvent(&window, &down);
  QCoreApplication::sendEvent(&window, &up);
  EXPECT_EQ(ups, 0);
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(&window, &out);
  EXPECT_EQ(ups, 1);
  EXPECT_FALSE(input.hasPendingRelease());
}

// OK held until it repeats, then the window loses the keyboard and the release goes elsewhere:
// the next OK is a press that activates, not a repeat the kit swallows.
TEST(KeyInput, OkAfterAReleaseLostToAnotherWindowActivates) {
  ombrix::kit::tvResetActivationMemoryForTests();
  FocusManager fm;
  FocusNode node{"node"};
  node.setParent(&fm.rootScope());
  int activations = 0;
  node.setKeyHandler([&activations](FocusNode&, const KeyEvent& e) {
    if (ombrix::kit::tvRemoteActivateEvent(e)) ++activations;
    return KeyResult::Handled;
  });
  ASSERT_TRUE(node.requestFocus());
  KeyInput input(fm, true);
  QObject window;
  input.watch(&window);
  const auto send = [&window](const QtKey& k) {
    QKeyEvent e(k.press ? QEvent::KeyPress : QEvent::KeyRelease, k.key, Qt::NoModifier, k.code, 0, 0, QString(),
                k.autoRepeat);
    e.setTimestamp(k.at);
    QCoreApplication::sendEvent(&window, &e);
  };
  for (const QtKey& k : {P(1000), R(1660, true), P(1660, true), R(1700, true), P(1700, true)}) send(k);
  EXPECT_EQ(activations, 1);
  QFocusEvent out(QEvent::FocusOut);
  QCoreApplication::sendEvent(&window, &out);
  EXPECT_FALSE(fm.pressedKeys().isLogicalHeld(Qt::Key_Return));
  // Back in the window, OK again; Qt carries its repeat mark over to this press.
  send(P(9000, true));
  EXPECT_EQ(activations, 2);
  send(R(9100));
  EXPECT_TRUE(QTest::qWaitFor([&] { return !input.hasPendingRelease(); }, 5000));
  EXPECT_FALSE(fm.pressedKeys().isLogicalHeld(Qt::Key_Return));
}
