#include "ui/engine/navigator.h"
#include "ui/engine/view_harness.h"

#include <QCoreApplication>
#include <gtest/gtest.h>
#include <optional>

using namespace ombrix::ui;

namespace {

QCoro::Task<> awaitInto(QCoro::Task<QVariant> task, std::optional<QVariant>* out) { *out = co_await task; }

struct NameLog : NavigatorObserver {
  QStringList log;
  void didPush(Route* r, Route* prev) override { log << "push " + r->name() + " over " + (prev ? prev->name() : "-"); }
  void didPop(Route* r, Route* next) override { log << "pop " + r->name() + " to " + (next ? next->name() : "-"); }
};

struct NavigatorTest : ::testing::Test {
  ViewHarness h;
  Navigator& nav = h.navigator();

  Route* push(const QString& name, Route::Kind kind = Route::Kind::Page, std::optional<QVariant>* result = nullptr) {
    auto route = std::make_unique<Route>(name, kind);
    Route* raw = route.get();
    auto task = nav.push(std::move(route));
    if (result) awaitInto(std::move(task), result);
    return raw;
  }
};

}  // namespace

TEST_F(NavigatorTest, PushAndPopCompleteTheAwaitedResult) {
  push("home");
  std::optional<QVariant> result;
  push("details", Route::Kind::Page, &result);
  EXPECT_EQ(nav.routeNames(), (QStringList{"home", "details"}));
  EXPECT_FALSE(result.has_value());
  ASSERT_TRUE(nav.pop(QVariant(42)));
  // The pusher resumes on a later turn, never inside the pop.
  EXPECT_FALSE(result.has_value());
  QCoreApplication::processEvents();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->toInt(), 42);
  EXPECT_EQ(nav.currentRoute()->name(), "home");
  // The first route stays.
  EXPECT_FALSE(nav.pop());
  EXPECT_EQ(nav.depth(), 1);
}

TEST_F(NavigatorTest, ARouteOverTheRootViewClosesToIt) {
  // A full-screen route opened from the idle root view leaves the stack empty when it goes.
  std::optional<QVariant> result;
  Route* player = push("player", Route::Kind::Page, &result);
  player->setClosesToRoot(true);
  push("dialog", Route::Kind::Dialog);
  ASSERT_TRUE(nav.pop());
  ASSERT_TRUE(nav.canPop());
  ASSERT_TRUE(nav.pop(QVariant(7)));
  EXPECT_EQ(nav.depth(), 0);
  EXPECT_EQ(nav.currentRoute(), nullptr);
  EXPECT_FALSE(nav.pop());
  QCoreApplication::processEvents();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->toInt(), 7);
  // Only that route: a plain first route still stays.
  push("home");
  EXPECT_FALSE(nav.canPop());
  EXPECT_FALSE(nav.maybePop());
}

TEST_F(NavigatorTest, ObserversSeeRouteNamesAndTransitions) {
  NameLog log;
  nav.addObserver(&log);
  QStringList transitions;
  nav.setTransitionHook([&](Navigator::Transition kind, Route* entering, Route* leaving) {
    transitions << QString("%1:%2<-%3")
                       .arg(kind == Navigator::Transition::Push ? "push" : "pop",
                            entering ? entering->name() : "-", leaving ? leaving->name() : "-");
  });
  push("home");
  push("browser");
  push("player");
  nav.popUntil("home");
  EXPECT_EQ(log.log, (QStringList{"push home over -", "push browser over home", "push player over browser",
                                  "pop player to browser", "pop browser to home"}));
  EXPECT_EQ(transitions.last(), "pop:home<-browser");
  nav.removeObserver(&log);
}

TEST_F(NavigatorTest, FocusReturnsToTheRouteBelowAndItsLastNode) {
  Route* home = push("home");
  FocusNode tile("tile");
  tile.setParent(&home->focusScope());
  tile.requestFocus();
  Route* dialog = push("confirm", Route::Kind::Dialog);
  EXPECT_TRUE(dialog->focusScope().hasPrimaryFocus());
  EXPECT_FALSE(tile.hasFocus());
  EXPECT_TRUE(dialog->isCurrent());
  EXPECT_FALSE(home->isCurrent());
  nav.pop();
  EXPECT_TRUE(tile.hasPrimaryFocus());
  EXPECT_TRUE(home->isCurrent());
}

TEST_F(NavigatorTest, OnlyTheTopmostRoutesBackHandlerAnswers) {
  Route* home = push("home");
  Route* browser = push("browser");
  int homeCalls = 0;
  home->setBackHandler([&](const KeyEvent&) { ++homeCalls; return true; });
  browser->setBackHandler(standardBackHandler(*browser, h.focus()));
  Route* dialog = push("dialog", Route::Kind::Dialog);

  // A dialog without a back handler above the browser: Back is left to it.
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Ignored);
  EXPECT_EQ(nav.depth(), 3);
  dialog->setBackHandler(standardBackHandler(*dialog, h.focus()));
  EXPECT_EQ(h.down(keys::Escape), KeyResult::Handled);
  EXPECT_EQ(nav.routeNames(), (QStringList{"home", "browser"}));
  // Its key-up is swallowed by the browser's handler now on top; repeats pass on.
  EXPECT_EQ(h.up(keys::Escape), KeyResult::Handled);
  EXPECT_EQ(h.repeat(keys::GoBack), KeyResult::Ignored);
  EXPECT_EQ(h.down(keys::ArrowUp), KeyResult::Ignored);
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Handled);
  EXPECT_EQ(nav.routeNames(), (QStringList{"home"}));
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Handled);
  EXPECT_EQ(homeCalls, 1);
}

TEST_F(NavigatorTest, BackLeavesTypingAloneAndRespectsThePopGuard) {
  push("home");
  Route* search = push("search");
  search->setBackHandler(standardBackHandler(*search, h.focus()));
  FocusNode field("field");
  field.setEditableText(true);
  field.setParent(&search->focusScope());
  field.requestFocus();
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Ignored);
  EXPECT_EQ(nav.depth(), 2);

  field.unfocus();
  bool allow = false;
  search->setPopGuard([&] { return allow; });
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Handled);
  EXPECT_EQ(nav.depth(), 2);
  allow = true;
  EXPECT_EQ(h.down(keys::GoBack), KeyResult::Handled);
  EXPECT_EQ(nav.depth(), 1);
}

TEST_F(NavigatorTest, NestedNavigatorsTopmostRouteAndRoot) {
  Route* shell = push("shell");
  Navigator inner(h.focus(), shell->focusScope(), shell);
  auto t = inner.push(std::make_unique<Route>("tab-live"));
  EXPECT_EQ(inner.root(), &nav);
  EXPECT_EQ(nav.topmostRoute()->name(), "tab-live");
  EXPECT_TRUE(inner.currentRoute()->isCurrent());
  push("dialog", Route::Kind::Dialog);
  EXPECT_EQ(nav.topmostRoute()->name(), "dialog");
  EXPECT_FALSE(inner.currentRoute()->isCurrent());
}

// A screen that asks for focus after it was covered (a load ending under the player, a frame
// callback) keeps its place for later but leaves the keys with the route on top, also when the
// covered screen is a navigator nested in the route below.
TEST_F(NavigatorTest, ACoveredRouteRemembersAFocusRequestButKeepsNoKeys) {
  Route* series = push("series");
  FocusNode header("header"), episodes("episodes");
  header.setParent(&series->focusScope());
  episodes.setParent(&series->focusScope());
  ASSERT_TRUE(header.requestFocus());
  Navigator inner(h.focus(), series->focusScope(), series);
  auto tab = inner.push(std::make_unique<Route>("tab"));
  FocusNode tabList("tab-list");
  tabList.setParent(&inner.currentRoute()->focusScope());
  ASSERT_TRUE(tabList.requestFocus());

  Route* player = push("player");
  FocusNode controls("controls");
  controls.setParent(&player->focusScope());
  ASSERT_TRUE(controls.requestFocus());
  EXPECT_FALSE(episodes.requestFocus());
  EXPECT_FALSE(tabList.requestFocus());
  EXPECT_FALSE(series->focusScope().requestFocus());
  EXPECT_EQ(h.focus().primaryFocus(), &controls);

  // Back to the series: the focus lands where it last asked to be.
  episodes.requestFocus();
  ASSERT_TRUE(nav.pop());
  EXPECT_EQ(h.focus().primaryFocus(), &episodes);
  EXPECT_TRUE(tabList.requestFocus());
  controls.setParent(nullptr);
}

TEST_F(NavigatorTest, PoppedRouteIsDeletedLater) {
  push("home");
  QPointer<Route> gone = push("gone");
  nav.pop();
  EXPECT_FALSE(gone.isNull());  // views may still animate it out
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(gone.isNull());
}

// A view animating a popped route out holds it, however late the animation ends; a view that
// still holds it when the navigator goes does not leak it.
TEST_F(NavigatorTest, APoppedRouteStaysWhileAViewHoldsIt) {
  push("home");
  QPointer<Route> leaving = push("leaving");
  leaving->holdView();
  nav.pop();
  for (int i = 0; i < 3; ++i) QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(leaving.isNull());
  leaving->releaseView();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(leaving.isNull());

  auto owned = std::make_unique<Navigator>(h.focus(), h.focus().rootScope());
  auto held = std::make_unique<Route>("held");
  QPointer<Route> stuck = held.get();
  auto task = owned->push(std::move(held));
  stuck->holdView();
  owned->pop();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  ASSERT_FALSE(stuck.isNull());
  owned.reset();
  EXPECT_TRUE(stuck.isNull());
}
