// The browser's remote per zone: tables of key sequences and the zone, cursors and intents
// they end in; category stepping with its delayed commit; the poster grid's edges; Back,
// the top bar and the search fields; and rows rebuilt by cursor moves.
#include "browser_test_support.h"
#include "platform/async_event.h"
#include "screens/browser/browser_search_hooks.h"
#include "widgets/browser/browser_row_models.h"
#include "widgets/loading/section_loading_panel.h"

#include <QSignalSpy>

namespace ombrix {
namespace {

namespace keys = ui::keys;
using browser_test::liveData;
using browser_test::ScreenRig;

enum class K { up, down, left, right, ok, back, menu };

void press(ScreenRig& rig, K k) {
  switch (k) {
    case K::up: rig.h.tap(keys::ArrowUp); break;
    case K::down: rig.h.tap(keys::ArrowDown); break;
    case K::left: rig.h.tap(keys::ArrowLeft); break;
    case K::right: rig.h.tap(keys::ArrowRight); break;
    case K::ok:
      rig.h.tap(keys::Enter);
      rig.h.advance(200);  // the next OK counts again
      break;
    case K::back:
      rig.h.tap(keys::Escape);
      rig.h.advance(200);
      break;
    case K::menu: rig.h.tap(keys::ContextMenu); break;
  }
  rig.frames(1);
}

struct Expect {
  const char* zone;
  int catCursor;
  int catIndex;
  int chCursor;
};

class BrowserLiveKeysTest : public ::testing::Test {
protected:
  void SetUp() override {
    // One view harness at a time: its fake clock drives the timers.
    rig.reset();
    rig = std::make_unique<ScreenRig>(liveData({{"News", 3}, {"Sports", 2}, {"Kids", 4}}));
    rig->open(ContentSection::live);
    ASSERT_EQ(rig->screen->viewName(), "layout");
  }
  void check(const Expect& e, const std::string& label) {
    BrowserScreenState& s = *rig->screen;
    EXPECT_EQ(s.zoneName().toStdString(), e.zone) << label;
    EXPECT_EQ(s._catCursor, e.catCursor) << label;
    EXPECT_EQ(s._catIndex, e.catIndex) << label;
    EXPECT_EQ(s._chCursor, e.chCursor) << label;
  }
  std::unique_ptr<ScreenRig> rig;
};

TEST_F(BrowserLiveKeysTest, KeySequencesPerZone) {
  struct Case {
    const char* name;
    std::vector<K> keys;
    Expect want;
  };
  const Case cases[] = {
      {"down steps, committed after the pause", {K::down}, {"cat", 1, 1, 0}},
      {"no wrap at the last category", {K::down, K::down, K::down, K::down}, {"cat", 2, 2, 0}},
      {"left in categories does nothing", {K::left}, {"cat", 0, 0, 0}},
      {"right enters the rows", {K::down, K::right}, {"ch", 1, 1, 0}},
      {"OK enters the rows", {K::down, K::down, K::ok}, {"ch", 2, 2, 0}},
      {"rows move and stop at the last", {K::right, K::down, K::down, K::down, K::down}, {"ch", 0, 0, 2}},
      {"left returns to categories", {K::right, K::down, K::left}, {"cat", 0, 0, 1}},
      {"right from rows is the preview", {K::right, K::right}, {"preview", 0, 0, 0}},
      {"left from the preview is the rows", {K::right, K::down, K::right, K::left}, {"ch", 0, 0, 1}},
  };
  for (const Case& c : cases) {
    SetUp();
    for (K k : c.keys) press(*rig, k);
    rig->h.advance(200);
    rig->frames();
    check(c.want, c.name);
  }
}

TEST_F(BrowserLiveKeysTest, SteppingQuicklyCommitsOnceAfterThePause) {
  rig.reset();
  rig = std::make_unique<ScreenRig>(liveData({{"A", 1}, {"B", 1}, {"C", 1}, {"D", 1}, {"E", 1}, {"F", 1},
                                              {"G", 1}, {"H", 1}, {"I", 1}, {"J", 1}, {"K", 1}}));
  rig->open(ContentSection::live);
  const int runs = rig->screen->recomputes();
  for (int i = 0; i < 10; ++i) {
    rig->h.tap(keys::ArrowDown);
    rig->h.advance(100);
  }
  EXPECT_EQ(rig->screen->_catCursor, 10);
  EXPECT_EQ(rig->screen->_catIndex, 0);
  EXPECT_EQ(rig->screen->recomputes(), runs);
  rig->h.advance(120);
  EXPECT_EQ(rig->screen->_catIndex, 10);
  EXPECT_EQ(rig->screen->recomputes(), runs + 1);
  EXPECT_EQ(rig->screen->_channels->first().name(), "K 1");
}

TEST_F(BrowserLiveKeysTest, UpAtTheTopGoesToTheSearchFieldAndTheTopBarReturnsThere) {
  press(*rig, K::up);
  EXPECT_TRUE(rig->screen->catSearchField().hasFocus());
  EXPECT_EQ(rig->screen->zoneName(), "cat");
  // Right from the category field is the channel field; up from there is the top bar.
  rig->screen->_onSearchExit(BrowserNode::catSearch, kit::TvSearchExit::right);
  EXPECT_TRUE(rig->screen->chSearchField().hasFocus());
  EXPECT_EQ(rig->screen->zoneName(), "ch");
  rig->screen->_onSearchExit(BrowserNode::chSearch, kit::TvSearchExit::up);
  EXPECT_EQ(rig->screen->zoneName(), "top");
  EXPECT_TRUE(rig->screen->hasFocus());
  press(*rig, K::left);
  EXPECT_EQ(rig->screen->zoneName(), "top");
  press(*rig, K::down);
  EXPECT_TRUE(rig->screen->chSearchField().hasFocus());
  EXPECT_EQ(rig->screen->zoneName(), "ch");
}

TEST_F(BrowserLiveKeysTest, BackActsOnceAndTheTopBarClosesOnce) {
  QSignalSpy pops(rig->screen.get(), &BrowserScreenState::popRequested);
  // Two Backs within 180 ms act once.
  rig->h.tap(keys::Escape);
  rig->h.advance(100);
  rig->h.tap(keys::Escape);
  EXPECT_EQ(pops.count(), 1);
  EXPECT_EQ(rig->h.navigator().depth(), 1);

  SetUp();
  QSignalSpy pops2(rig->screen.get(), &BrowserScreenState::popRequested);
  // A held Back does not repeat; a Back right after a search field was left by Back does nothing.
  rig->screen->_onSearchExit(BrowserNode::chSearch, kit::TvSearchExit::back);
  rig->h.tap(keys::Escape);
  EXPECT_EQ(pops2.count(), 0);
  rig->h.advance(400);
  rig->h.down(keys::Escape);
  rig->h.repeat(keys::Escape);
  rig->h.repeat(keys::Escape);
  rig->h.up(keys::Escape);
  EXPECT_EQ(pops2.count(), 1);

  SetUp();
  QSignalSpy pops3(rig->screen.get(), &BrowserScreenState::popRequested);
  rig->screen->_goToNode(BrowserNode::top);
  rig->h.tap(keys::Enter);
  rig->h.advance(150);
  rig->h.tap(keys::Enter);
  EXPECT_EQ(pops3.count(), 1);
}

// OK on the category already shown starts it afresh: first row, scrolled to the top, and
// live-search hits that the OK cleared are replaced by the category's rows.
TEST_F(BrowserLiveKeysTest, OkOnTheCategoryAlreadyShownStartsItAfresh) {
  for (const bool searching : {false, true}) {
    SCOPED_TRACE(searching ? "with search hits" : "rows");
    rig.reset();
    rig = std::make_unique<ScreenRig>(liveData({{"News", 3}, {"Sports", 2}, {"Kids", 4}}));
    if (searching) BrowserHookFactories::search() = rig->savedSearch;  // the real search part
    rig->open(ContentSection::live);
    BrowserScreenState& s = *rig->screen;
    press(*rig, K::right);
    if (searching) {
      s.chSearchField().fieldEdited(QStringLiteral("Sports"));
      ASSERT_TRUE(browser_test::pumpUntil([&] { return s._liveResults.has_value(); }, &rig->h));
      ASSERT_EQ(s._channels->first().name(), "Sports 1");
    }
    press(*rig, K::down);
    s._chOffset = 62;
    press(*rig, K::left);
    ASSERT_EQ(s.zoneName(), "cat");
    ASSERT_EQ(s._catCursor, 0);
    press(*rig, K::ok);
    rig->frames();
    EXPECT_EQ(s.zoneName(), "ch");
    EXPECT_EQ(s._chCursor, 0);
    EXPECT_EQ(s._chOffset, 0);
    EXPECT_FALSE(s._liveResults.has_value());
    EXPECT_TRUE(s.chSearchText().text().isEmpty());
    ASSERT_EQ(s._channels->size(), 3);
    EXPECT_EQ(s._channels->first().name(), "News 1");
  }
}

TEST_F(BrowserLiveKeysTest, OkOnARowPlaysItAndEmptyRowsHint) {
  press(*rig, K::right);
  press(*rig, K::down);
  press(*rig, K::ok);
  ASSERT_TRUE(browser_test::pumpUntil([&] { return !rig->played.isEmpty(); }, &rig->h));
  EXPECT_EQ(rig->played.first().name(), "News 2");
}

// A busy UI thread handed the OK that entered the channels and the next OK over 50 ms apart,
// though they were pressed 400 ms apart: the second one plays the focused channel, once.
TEST_F(BrowserLiveKeysTest, AnOkPressedApartPlaysThoughBothWereHandledTogether) {
  const qint64 pressedAt = rig->h.clock().monotonicMs();
  const auto ok = [&](ui::KeyKind kind, qint64 at) {
    ui::KeyEvent e = ui::makeKeyEvent(kind, keys::Enter);
    e.timestampMs = at;
    rig->h.send(e);
  };
  ok(ui::KeyKind::Down, pressedAt);
  ok(ui::KeyKind::Up, pressedAt + 40);
  rig->frames();
  ASSERT_EQ(rig->screen->zoneName(), "ch");
  rig->h.advance(50);
  ok(ui::KeyKind::Down, pressedAt + 400);
  ok(ui::KeyKind::Up, pressedAt + 440);
  ASSERT_TRUE(browser_test::pumpUntil([&] { return !rig->played.isEmpty(); }, &rig->h));
  rig->frames();
  ASSERT_EQ(rig->played.size(), 1);
  EXPECT_EQ(rig->played.first().name(), "News 1");
}

TEST_F(BrowserLiveKeysTest, CursorMovesRebuildOnlyTheTwoRowsInvolved) {
  press(*rig, K::right);
  BrowserItemModel& rows = rig->screen->itemModel();
  QSignalSpy resets(&rows, &QAbstractItemModel::modelReset);
  QSignalSpy changed(&rows, &QAbstractItemModel::dataChanged);
  const int before = rows.cursorRebuilds();
  press(*rig, K::down);
  EXPECT_EQ(rows.cursorRebuilds() - before, 2);
  EXPECT_EQ(resets.count(), 0);
  ASSERT_EQ(changed.count(), 2);
  for (const QList<QVariant>& args : changed) {
    EXPECT_EQ(args.at(0).toModelIndex().row(), args.at(1).toModelIndex().row());  // one row each
  }
  BrowserCategoryModel& cats = rig->screen->categoryModel();
  const int catBefore = cats.cursorRebuilds();
  press(*rig, K::left);
  press(*rig, K::down);
  EXPECT_EQ(cats.cursorRebuilds() - catBefore, 2);
}

TEST_F(BrowserLiveKeysTest, TheSectionPickerSwitchesAndRefusesAnEmptyLive) {
  press(*rig, K::menu);
  EXPECT_TRUE(rig->screen->pickerOpen());
  EXPECT_EQ(rig->screen->pickerCursor(), 0);
  // The loader's live count is 0 here: Live TV keeps the picker open.
  QSignalSpy snacks(rig->screen.get(), &BrowserScreenState::snackShown);
  press(*rig, K::ok);
  EXPECT_TRUE(rig->screen->pickerOpen());
  ASSERT_EQ(snacks.count(), 1);
  EXPECT_EQ(snacks.first().first().toString(), "emptyLibraryHint");
  press(*rig, K::right);
  press(*rig, K::right);
  press(*rig, K::right);
  press(*rig, K::right);
  EXPECT_EQ(rig->screen->pickerCursor(), 3);
  press(*rig, K::ok);
  EXPECT_FALSE(rig->screen->pickerOpen());
  EXPECT_EQ(rig->screen->sectionName(), "radios");
  EXPECT_EQ(rig->screen->zoneName(), "cat");
  // Radios with live channels but no stations: empty panels, nothing requested.
  EXPECT_EQ(rig->screen->viewName(), "layout");
  EXPECT_TRUE(rig->screen->_requested.isEmpty());
}

// ---- a section that loads while the browser is open ----

platform::Task<CatalogBackend::Section> heldFetch(AsyncEventPtr release, CatalogBackend::Progress progress) {
  progress(4 << 20, 10 << 20);
  auto released = release->wait();
  co_await released;
  co_return CatalogBackend::Section{};
}

platform::Task<CatalogBackend::Section> failingFetch() {
  co_await yieldToLoop();
  throw std::runtime_error("provider unreachable");
}

// The loading panel had the focus while the section loaded (and, after a failure, its Retry);
// once the rows are there the remote drives the rows, and OK plays instead of leaving.
TEST(BrowserSectionLoad, AfterTheSectionLoadsTheRemoteDrivesTheRowsNotThePanel) {
  for (const bool failFirst : {false, true}) {
    SCOPED_TRACE(failFirst ? "after Retry" : "first load");
    ScreenRig rig(std::make_shared<PlaylistData>());
    auto release = std::make_shared<AsyncEvent>();
    auto calls = std::make_shared<int>(0);
    rig.loader = browser_test::makeLoader(rig.store.path(), [=](CatalogBackend& backend) {
      AuthStatus auth;
      auth.playlistType = QStringLiteral("xtream");
      auth.xtreamUrl = QStringLiteral("http://127.0.0.1:9");
      auth.xtreamUsername = QStringLiteral("u");
      auth.xtreamPassword = QStringLiteral("p");
      backend.lastAuth = [auth] { return std::optional<AuthStatus>(auth); };
      backend.fetchSection = [=](XtreamCredentials, QString, bool, CatalogBackend::Progress progress,
                                 CatalogBackend::StageFn, platform::CancelToken) {
        return failFirst && (*calls)++ == 0 ? failingFetch() : heldFetch(release, std::move(progress));
      };
    });
    QCoro::waitFor(rig.loader->refreshStatuses());
    rig.open(ContentSection::live);
    BrowserScreenState& s = *rig.screen;
    if (failFirst) {
      ASSERT_TRUE(browser_test::pumpUntil([&] { return s.panelModel().canRetry(); }, &rig.h));
      ASSERT_EQ(s.panelModel().focusId(), "retry");
      press(rig, K::ok);
    }
    ASSERT_TRUE(browser_test::pumpUntil([&] { return s.viewName() == "preparing"; }, &rig.h));
    EXPECT_EQ(s.panelModel().focusId(), "back");
    // The section arrives.
    rig.data = liveData({{"News", 3}, {"Sports", 2}});
    release->set();
    s.onAppStateChanged();
    ASSERT_TRUE(browser_test::pumpUntil([&] { return s.viewName() == "layout" && !rig.loader->runningSection(); },
                                        &rig.h));
    EXPECT_EQ(rig.h.focus().primaryFocus(), &s.focusNode());
    EXPECT_EQ(s.panelModel().focusId(), "");
    press(rig, K::right);
    EXPECT_EQ(s.zoneName(), "ch");
    press(rig, K::ok);
    ASSERT_TRUE(browser_test::pumpUntil([&] { return !rig.played.isEmpty(); }, &rig.h));
    EXPECT_EQ(rig.played.first().name(), "News 1");
    EXPECT_EQ(rig.h.navigator().routeNames().size(), 2);
  }
}

// ---- movies: the poster grid ----

class BrowserGridTest : public ::testing::Test {
protected:
  void openMovies(int perCategory) {
    rig.reset();
    rig = std::make_unique<ScreenRig>();
    browser_test::writeMovies(rig->store.path(), {QStringLiteral("Action"), QStringLiteral("Drama")}, perCategory);
    QCoro::waitFor(rig->loader->refreshStatuses());
    rig->open(ContentSection::movies);
    ASSERT_TRUE(browser_test::pumpUntil([&] { return rig->screen->_ready && !rig->screen->_dbBusy; }, &rig->h));
    rig->screen->setChannelPanelWidth(510);  // three columns
    ASSERT_EQ(rig->screen->_gridCols, 3);
    press(*rig, K::right);
    ASSERT_EQ(rig->screen->zoneName(), "ch");
  }
  std::unique_ptr<ScreenRig> rig;
};

TEST_F(BrowserGridTest, SevenPostersInThreeColumns) {
  openMovies(7);
  EXPECT_EQ(rig->screen->_dbCount, 7);
  struct Case {
    int from;
    K key;
    const char* zone;
    int to;
  };
  const Case cases[] = {
      {4, K::down, "ch", 4},  // no move onto the shorter last row
      {1, K::down, "ch", 4},  {6, K::right, "ch", 6}, {5, K::right, "ch", 5},
      {3, K::left, "cat", 3}, {4, K::left, "ch", 3},  {4, K::up, "ch", 1},
  };
  for (const Case& c : cases) {
    rig->screen->_setZone(BrowserZone::ch);
    rig->screen->_setChCursor(c.from);
    press(*rig, c.key);
    EXPECT_EQ(rig->screen->zoneName().toStdString(), c.zone) << c.from;
    EXPECT_EQ(rig->screen->_chCursor, c.to) << c.from;
  }
  // Up in the first row is the search field.
  rig->screen->_setZone(BrowserZone::ch);
  rig->screen->_setChCursor(2);
  press(*rig, K::up);
  EXPECT_TRUE(rig->screen->chSearchField().hasFocus());
}

TEST_F(BrowserGridTest, OkPlaysOnReleaseAndAHoldOpensTheOptionsInstead) {
  openMovies(7);
  rig->screen->_setChCursor(1);
  rig->h.down(keys::Enter);
  EXPECT_TRUE(rig->played.isEmpty());
  rig->h.up(keys::Enter);
  ASSERT_TRUE(browser_test::pumpUntil([&] { return rig->played.size() == 1; }, &rig->h));
  EXPECT_EQ(rig->played.first().type(), "movie");
  rig->h.advance(300);
  // Held: the first repeat opens the options (here: the favourite toggles), the release plays nothing.
  rig->h.down(keys::Enter);
  rig->h.repeat(keys::Enter);
  rig->h.repeat(keys::Enter);
  rig->h.up(keys::Enter);
  rig->frames();
  QCoreApplication::processEvents();
  EXPECT_EQ(rig->played.size(), 1);
  EXPECT_EQ(rig->favorites.size(), 1);
}

// The movies section with the real master search part showing the five hits for "star
// voyage", the channels zone focused.
// (browser_test::storeStarVoyages() comes before the rig.)
void showMasterHits(ScreenRig& rig) {
  BrowserHookFactories::search() = rig.savedSearch;
  browser_test::writeMovies(rig.store.path(), {QStringLiteral("Action")}, 4);
  QCoro::waitFor(rig.loader->refreshStatuses());
  rig.open(ContentSection::movies);
  BrowserScreenState& s = *rig.screen;
  ASSERT_TRUE(browser_test::pumpUntil([&] { return s._ready && !s._dbBusy; }, &rig.h));
  s.chSearchField().fieldEdited(QStringLiteral("star voyage"));
  auto* part = qobject_cast<BrowserSearchPart*>(s.masterObject());
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(browser_test::pumpUntil([&] { return part->rows().size() == 5; }, &rig.h));
  s._setZone(BrowserZone::ch);
  s.requestFocus();
}

// A busy UI thread handed two Backs pressed 400 ms apart over 50 ms apart: the first clears
// the search results, the second still leaves the browser.
TEST(BrowserMasterKeys, BackPressedApartActsTwiceThoughBothWereHandledTogether) {
  browser_test::storeStarVoyages();
  ScreenRig rig;
  showMasterHits(rig);
  if (::testing::Test::HasFatalFailure()) return;
  BrowserScreenState& s = *rig.screen;
  rig.h.advance(1000);
  QSignalSpy pops(rig.screen.get(), &BrowserScreenState::popRequested);
  const qint64 pressedAt = rig.h.clock().monotonicMs();
  const auto back = [&](ui::KeyKind kind, qint64 at) {
    ui::KeyEvent e = ui::makeKeyEvent(kind, keys::Escape);
    e.timestampMs = at;
    rig.h.send(e);
  };
  back(ui::KeyKind::Down, pressedAt);
  back(ui::KeyKind::Up, pressedAt + 40);
  EXPECT_EQ(s.body(), "grid");
  EXPECT_EQ(pops.count(), 0);
  rig.h.advance(50);
  back(ui::KeyKind::Down, pressedAt + 400);
  back(ui::KeyKind::Up, pressedAt + 440);
  EXPECT_EQ(pops.count(), 1);
}

// A movie hit of master search takes OK like a poster: a tap plays on release, a hold opens
// the options (here: the favourite toggles) and plays nothing.
TEST(BrowserMasterKeys, OkOnAMovieHitPlaysOnReleaseAndAHoldOpensTheOptions) {
  browser_test::storeStarVoyages();
  ScreenRig rig;
  showMasterHits(rig);
  if (::testing::Test::HasFatalFailure()) return;
  BrowserScreenState& s = *rig.screen;
  press(rig, K::down);
  ASSERT_EQ(s._masterCursor, 1);
  // Held.
  rig.h.down(keys::Enter);
  rig.h.repeat(keys::Enter);
  rig.h.repeat(keys::Enter);
  rig.h.up(keys::Enter);
  rig.frames();
  QCoreApplication::processEvents();
  EXPECT_TRUE(rig.played.isEmpty());
  EXPECT_EQ(rig.favorites.size(), 1);
  rig.h.advance(300);
  // Tapped.
  rig.h.down(keys::Enter);
  EXPECT_TRUE(rig.played.isEmpty());
  rig.h.up(keys::Enter);
  ASSERT_TRUE(browser_test::pumpUntil([&] { return rig.played.size() == 1; }, &rig.h));
  EXPECT_EQ(rig.played.first().name(), "Star Voyage 1");
}

}  // namespace
}  // namespace ombrix
