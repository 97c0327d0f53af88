/*
 * Tests the focus tree: where focus goes, which nodes a key visits, and who hears of a change. The
 * fixture builds one small tree under the manager's root scope, and the tests move focus in it and
 * dispatch keys. A key goes to the global handlers first, then from the focused node up through
 * its ancestors until one handles it. Detaching or destroying nodes is part of the tests, even in
 * the middle of a key's walk.
 */
#include "ui/engine/focus.h"

#include <gtest/gtest.h>

using namespace ombrix::ui;

namespace {

// root scope > screen(scope) > list > row ; screen > field
struct Tree : ::testing::Test {
  // Declared first and so destroyed last: the nodes below leave the tree while their manager still
  // exists.
  FocusManager fm;
  // The second argument makes the node a scope, which remembers the descendant that last had
  // focus.
  FocusNode screen{"screen", true};
  FocusNode list{"list"};
  FocusNode row{"row"};
  FocusNode field{"field"};
  std::vector<QString> seen;

  void SetUp() override {
    screen.setParent(&fm.rootScope());
    list.setParent(&screen);
    row.setParent(&list);
    field.setParent(&screen);
  }
  // Makes a handler that writes down its name for each key it is asked about, handled or not, so
  // seen shows the path of the walk. The name is captured by value because the handler runs long
  // after this call returns.
  FocusNode::KeyHandler recorder(const QString& name, LogicalKey handles) {
    return [this, name, handles](FocusNode&, const KeyEvent& e) {
      seen.push_back(name);
      return e.logical == handles ? KeyResult::Handled : KeyResult::Ignored;
    };
  }
  KeyResult press(LogicalKey k) { return fm.dispatch(makeKeyEvent(KeyKind::Down, k)); }
};

}  // namespace

TEST_F(Tree, KeyBubblesFromPrimaryFocusUntilHandled) {
  row.setKeyHandler(recorder("row", keys::Enter));
  list.setKeyHandler(recorder("list", keys::ArrowDown));
  screen.setKeyHandler(recorder("screen", keys::GoBack));
  ASSERT_TRUE(row.requestFocus());

  EXPECT_EQ(press(keys::Enter), KeyResult::Handled);
  EXPECT_EQ(seen, (std::vector<QString>{"row"}));
  seen.clear();
  EXPECT_EQ(press(keys::GoBack), KeyResult::Handled);
  // The key passes row and list, which ignore it, before the screen takes it.
  EXPECT_EQ(seen, (std::vector<QString>{"row", "list", "screen"}));
  seen.clear();
  EXPECT_EQ(press(keys::ArrowLeft), KeyResult::Ignored);
  // Nobody handles this key, so each of the three was asked once.
  EXPECT_EQ(seen.size(), 3u);
}

TEST_F(Tree, GlobalHandlersSeeKeysFirstAndCanConsume) {
  row.setKeyHandler(recorder("row", keys::Enter));
  row.requestFocus();
  int globalCalls = 0;
  const int id = fm.addGlobalKeyHandler([&](const KeyEvent& e) {
    ++globalCalls;
    return e.logical == keys::Escape;
  });
  EXPECT_EQ(press(keys::Escape), KeyResult::Handled);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(press(keys::Enter), KeyResult::Handled);
  // The handler saw Enter as well as Escape. It returned false for Enter, so the key went on to
  // the row.
  EXPECT_EQ(globalCalls, 2);
  fm.removeGlobalKeyHandler(id);
  EXPECT_EQ(press(keys::Escape), KeyResult::Ignored);
  EXPECT_EQ(globalCalls, 2);
}

TEST_F(Tree, HandlerRemovingItsAncestorsStopsTheWalkSafely) {
  auto doomed = std::make_unique<FocusNode>("doomed");
  doomed->setParent(&row);
  doomed->requestFocus();
  // The 0 stands for a key that is not pressed here, so this recorder notes the visit and ignores
  // the key.
  screen.setKeyHandler(recorder("screen", 0));
  // Detaching the list takes the row and the doomed node along while the walk is still among them.
  // The walk must not rely on parent links read afterwards, since the list no longer leads to the
  // screen.
  row.setKeyHandler([&](FocusNode&, const KeyEvent&) {
    list.setParent(nullptr);  // the screen closes the list under the walk
    return KeyResult::Ignored;
  });
  doomed->setKeyHandler([&](FocusNode&, const KeyEvent&) { return KeyResult::Ignored; });
  EXPECT_EQ(press(keys::Enter), KeyResult::Ignored);
  // The screen is still asked: it stayed in the tree.
  EXPECT_EQ(seen, (std::vector<QString>{"screen"}));
}

TEST_F(Tree, ScopeGivesFocusBackToItsLastFocusedDescendant) {
  row.requestFocus();
  field.requestFocus();
  FocusNode other("other", true);
  other.setParent(&fm.rootScope());
  other.requestFocus();
  EXPECT_FALSE(screen.hasFocus());
  // The field had focus after the row, so the scope passes focus on to the field and does not keep
  // it.
  screen.requestFocus();
  EXPECT_TRUE(field.hasPrimaryFocus());
  EXPECT_TRUE(screen.hasFocus());
  EXPECT_FALSE(screen.hasPrimaryFocus());
}

TEST_F(Tree, RemovingTheFocusedSubtreeMovesFocusToTheEnclosingScope) {
  row.requestFocus();
  list.setParent(nullptr);
  EXPECT_EQ(fm.primaryFocus(), &screen);
  EXPECT_FALSE(row.hasFocus());
  // The scope no longer remembers the removed row.
  EXPECT_EQ(screen.focusedChild(), nullptr);
  {
    // A focused node that is destroyed has the same effect as one that is detached: focus returns
    // to the enclosing scope.
    FocusNode temp("temp");
    temp.setParent(&screen);
    temp.requestFocus();
  }
  EXPECT_EQ(fm.primaryFocus(), &screen);
}

TEST_F(Tree, UnfocusGoesToEnclosingScope) {
  row.requestFocus();
  row.unfocus();
  EXPECT_EQ(fm.primaryFocus(), &screen);
  field.setCanRequestFocus(false);
  EXPECT_FALSE(field.requestFocus());
  FocusNode detached("detached");
  // This node has no parent and therefore no manager that could give it focus.
  EXPECT_FALSE(detached.requestFocus());
}

TEST_F(Tree, ListenersHearFocusGainAndLoss) {
  int rowCalls = 0, listCalls = 0, screenCalls = 0;
  row.addListener([&] { ++rowCalls; });
  list.addListener([&] { ++listCalls; });
  const int screenId = screen.addListener([&] { ++screenCalls; });
  row.requestFocus();
  // One focus request tells the row and its ancestors once each, because having focus includes
  // having it further down.
  EXPECT_EQ(rowCalls, 1);
  EXPECT_EQ(listCalls, 1);
  EXPECT_EQ(screenCalls, 1);
  field.requestFocus();  // screen keeps focus: no change for it
  EXPECT_EQ(rowCalls, 2);
  EXPECT_EQ(listCalls, 2);
  EXPECT_EQ(screenCalls, 1);
  // From here the count must stay at 1, whatever focus does next.
  screen.removeListener(screenId);
  fm.rootScope().requestFocus();
  EXPECT_EQ(screenCalls, 1);
}

TEST_F(Tree, EditableTextAndSubtreeQueries) {
  FocusNode caret("caret");
  caret.setParent(&field);
  field.setEditableText(true);
  caret.requestFocus();
  // Only the parent field is marked editable, so the query has to look up through the ancestors of
  // the focused node.
  EXPECT_TRUE(fm.primaryFocusInsideEditableText());
  EXPECT_TRUE(fm.primaryFocusUnderSubtree(&screen));
  EXPECT_FALSE(fm.primaryFocusUnderSubtree(&list));
  row.requestFocus();
  EXPECT_FALSE(fm.primaryFocusInsideEditableText());
}

TEST_F(Tree, PressedKeysFollowDownAndUp) {
  fm.dispatch(makeKeyEvent(KeyKind::Down, keys::Select, hid::Enter));
  EXPECT_TRUE(fm.pressedKeys().isPhysicalHeld(hid::Enter));
  EXPECT_TRUE(fm.pressedKeys().isLogicalHeld(keys::Select));
  // A repeat neither adds a second press nor ends the first, so a single Up is enough to empty the
  // set.
  fm.dispatch(makeKeyEvent(KeyKind::Repeat, keys::Select, hid::Enter));
  EXPECT_TRUE(fm.pressedKeys().isPhysicalHeld(hid::Enter));
  fm.dispatch(makeKeyEvent(KeyKind::Up, keys::Select, hid::Enter));
  EXPECT_TRUE(fm.pressedKeys().held().isEmpty());
}
