// The continue-watching screen, headless: which stored rows show (finished, kinds, parental
// guard, the removed set), removal with its focus fallback and its message, the options
// dialog, and the OK guards.
#include <QPointer>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <stdexcept>

#include "library_support.h"
#include "screens/library/library_routes.h"
#include "ui/kit/page_transitions.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/library/library_options_dialog.h"

namespace ombrix {
namespace {

using libtest::item;
using libtest::pump;
using libtest::settle;

// Drives a ContinueWatchingScreen through a view harness, with its ports backed by the fixture's
// fields. A test fills the lists and flags, calls `open()`, sends keys through `h`, and then
// checks the screen's state and what the ports recorded, such as `played`, `removedCw` and
// `snacks`. The port lambdas capture the fixture, so a field changed later is seen at the next
// call, for example after a reload. Layout tests build the screen directly from `ports()` and
// never push it on the navigator.
class CwScreenTest : public ::testing::Test {
protected:
  ui::ViewHarness h;
  QList<Channel> cw, live;
  QHash<QString, qint64> pos, dur;
  // `finished` holds id and scope joined, as in "m1_p1"; the two removal lists hold plain ids.
  QStringList finished, removedCw, removedLive, snacks;
  QList<Channel> played;
  bool restricting = false;
  QSet<QString> hiddenIds;
  bool held = false;
  bool failRemoval = false;
  std::optional<LibraryOption> choice;  // none: the real dialog
  bool useRealDialog = false;
  // The route owns the screen after `open()`; the QPointer turns null by itself when the screen is
  // destroyed.
  QPointer<ContinueWatchingScreen> screen;

  void SetUp() override {
    // The activation memory lives outside the fixture, so a key press from an earlier test would
    // otherwise carry over into this one.
    kit::tvResetActivationMemoryForTests();
    h.navigator().show(std::make_unique<ui::Route>(QStringLiteral("base")));
  }

  CwPorts ports() {
    CwPorts p;
    p.l10n = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
    p.scope = [] { return QStringLiteral("_p1"); };
    p.continueWatching = [this] { return cw; };
    p.recentLive = [this] { return live; };
    // A missing id gives nullopt, which is not the same as position 0. The `contains` check comes
    // first because `operator[]` on a non-const QHash would insert an entry.
    p.position = [this](const QString& id) { return pos.contains(id) ? std::optional<qint64>(pos[id]) : std::nullopt; };
    p.duration = [this](const QString& id) { return dur.contains(id) ? std::optional<qint64>(dur[id]) : std::nullopt; };
    p.removeFinished = [this](const QString& id, const QString& scope) { finished << id + scope; };
    p.hidden = [this](const Channel& c) { return hiddenIds.contains(c.id()); };
    p.restricting = [this] { return restricting; };
    p.removeContinue = [this](Channel c) -> platform::Task<void> {
      // Thrown before the id is recorded, so a failed removal leaves `removedCw` empty.
      if (failRemoval) throw std::runtime_error("disk full");
      removedCw << c.id();
      co_return;
    };
    p.removeRecentLive = [this](Channel c) -> platform::Task<void> {
      removedLive << c.id();
      co_return;
    };
    // The channel is taken by value, so the coroutine frame holds its own copy for as long as it
    // runs.
    p.play = [this](Channel c) -> platform::Task<void> {
      played << c;
      co_return;
    };
    p.options = [this](Channel c) -> platform::Task<std::optional<LibraryOption>> {
      // `useRealDialog` alone decides whether a dialog appears. While it is false, `choice` is
      // returned as it stands, and an empty one means that no option was chosen.
      if (!useRealDialog) {
        std::optional<LibraryOption> out = choice;
        co_return out;
      }
      LibraryOptionsConfig config;
      config.removeLabel = QStringLiteral("Remove from Continue Watching");
      auto asking = showLibraryOptions(libtest::dialogHostOf(h), c, config, AppLocalizations::forLanguageCode("en"));
      std::optional<LibraryOption> out = co_await asking;
      co_return out;
    };
    p.snack = [this](const QString& text, const QString&) { snacks << text; };
    p.activationHeld = [this] { return held; };
    p.close = [this] { h.navigator().pop(); };
    return p;
  }

  ContinueWatchingScreen& open() {
    auto owned = std::make_unique<ContinueWatchingScreen>(ports());
    // The pointer is taken before the move, because `owned` is null afterwards.
    screen = owned.get();
    pushContinueScreen({&h.navigator(), &h.focus(), &h.frames()}, std::move(owned));
    return *screen;
  }

  static QStringList ids(const QList<Channel>& list) {
    QStringList out;
    for (const Channel& c : list) out << c.id();
    return out;
  }
};

TEST_F(CwScreenTest, RowsFollowTheFinishedAndKindRules) {
  cw = {item("Long Film", "movie", "u1", "m1"), item("Short Clip", "movie", "u2", "m2"),
        item("Show S01E02", "series", "u3", "e1"), item("Odd", "catchup", "u4", "x1"),
        item("Film Two", "movie", "u5", "m3"), item("Locked", "movie", "u6", "m4"),
        item("Synced", "movie", "u7", "cwx_abc")};
  live = {item("News", "live", "l1", "l1"), item("Jazz FM", "radio", "r1", "r1")};
  // Times are in milliseconds, so `s` turns seconds into them.
  const qint64 s = 1000;
  // m1 has 10 s left of 7200 s, m2 has 1 s left but lasts only 60 s, and m3 stands at 30 of 120 s,
  // a progress of 0.25.
  pos = {{"m1", 7190 * s}, {"m2", 59 * s}, {"m3", 30 * s}};
  dur = {{"m1", 7200 * s}, {"m2", 60 * s}, {"m3", 120 * s}};
  hiddenIds = {"m4"};
  restricting = true;
  ContinueWatchingScreen& screen = open();
  // 2 h with 10 s left is finished and deleted from this scope; exactly 60 s never is.
  EXPECT_EQ(finished, QStringList({"m1_p1"}));
  // m1 is finished, m4 is hidden by the guard, and cwx_abc is held back while `restricting` is on.
  EXPECT_EQ(ids(screen.movies()), QStringList({"m2", "m3"}));
  EXPECT_EQ(ids(screen.series()), QStringList({"e1"}));  // no position: no progress
  EXPECT_FALSE(screen.progressOf("e1"));
  EXPECT_NEAR(*screen.progressOf("m3"), 0.25, 1e-9);
  EXPECT_EQ(ids(screen.live()), QStringList({"l1", "r1"}));
  const QVariantList rows = screen.rows();
  ASSERT_EQ(rows.size(), 3);
  // The first row is m2, m3, so index 1 is m3 with its 25%.
  const QVariantMap movie = rows[0].toMap()["items"].toList()[1].toMap();
  EXPECT_EQ(movie["caption"].toString(), QString::fromUtf8("Movies · 25%"));
  EXPECT_EQ(rows[1].toMap()["items"].toList()[0].toMap()["caption"].toString(), "Series");
  // A focus id is the item's kind and its id joined by "|".
  EXPECT_EQ(screen.focusId(), "movie|m2");
  EXPECT_EQ(screen.hint(), "OK: play   Hold OK: options");

  // Unlocking shows the identity-only entry.
  restricting = false;
  screen.reload();
  h.advance(1);
  // m4 stays out, since `hiddenIds` has not changed; only the restriction was lifted.
  EXPECT_EQ(ids(screen.movies()), QStringList({"m2", "m3", "cwx_abc"}));
}

TEST_F(CwScreenTest, EmptyListsShowOnlyTheEmptyState) {
  ContinueWatchingScreen& screen = open();
  EXPECT_TRUE(screen.rows().isEmpty());
  EXPECT_EQ(screen.hint(), QString());
  EXPECT_EQ(screen.focusId(), "back");
  // It comes in with the short fade and slide, not on an instant route.
  auto* route = qobject_cast<kit::PageRoute*>(h.navigator().currentRoute());
  ASSERT_TRUE(route);
  EXPECT_EQ(route->transition(), kit::PageTransition::tovra);
}

// On a phone the rail grows with the user's text size, whatever size the view reports.
TEST_F(CwScreenTest, PhoneRowsFollowTheUsersTextSize) {
  const auto heightAt = [this](double scale) {
    CwPorts p = ports();
    p.textScale = [scale] { return scale; };
    ContinueWatchingScreen s(std::move(p));
    // The view reports a scale of 1.0 both times, so a difference in height can only come from the
    // `textScale` port.
    s.setLayout(400, 860, 1.0);
    return s.rowHeight();
  };
  EXPECT_GT(heightAt(2.0), heightAt(1.0));
}

TEST_F(CwScreenTest, RemovalFocusFallbackAndMessages) {
  struct Case {
    const char* name;
    QString focusKey;
    // The moves start from the first movie, so {0, 0} reaches m3 and {1} reaches the series row.
    QList<int> moves;  // key presses before: 0 right, 1 down
    const char* next;
    bool fail;
  };
  const Case cases[] = {
      {"middle of three goes right", "movie|m2", {0}, "movie|m3", false},
      {"last of three goes left", "movie|m3", {0, 0}, "movie|m2", false},
      {"only series goes to the next row", "series|e1", {1}, "live|l1", false},
      {"failed removal still hides it", "movie|m1", {}, "movie|m2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Takes the previous case's screen off the navigator, so that each case starts with a fresh
    // one and an empty removed set.
    h.navigator().popUntil(QStringLiteral("base"));
    cw = {item("One", "movie", "u1", "m1"), item("Two", "movie", "u2", "m2"), item("Three", "movie", "u3", "m3"),
          item("Ep", "series", "u4", "e1")};
    live = {item("News", "live", "l1", "l1")};
    removedCw.clear();
    snacks.clear();
    failRemoval = c.fail;
    // The options port answers with this at once, without a dialog.
    choice = LibraryOption::remove;
    ContinueWatchingScreen& screen = open();
    for (int m : c.moves) h.tap(m == 0 ? ui::keys::ArrowRight : ui::keys::ArrowDown);
    ASSERT_EQ(screen.focusId(), c.focusKey);
    h.down(ui::keys::Delete);
    ASSERT_TRUE(pump(h, [&] { return !screen.optionsOpen(); }, 50));
    EXPECT_EQ(screen.focusId(), c.next);
    const QString id = c.focusKey.section('|', 1);
    // The failed case records no id, yet focus has already moved on and the tile is gone; only the
    // message differs.
    EXPECT_EQ(removedCw, c.fail ? QStringList() : QStringList({id}));
    EXPECT_EQ(snacks, QStringList({c.fail ? QString::fromUtf8("Couldn’t remove this title. Try again.")
                                          : QStringLiteral("Removed from Continue Watching")}));
    // A reload before storage caught up keeps it gone.
    screen.load();
    // The ports still return the removed item, because `removeContinue` only records its id, so it
    // is the screen that keeps it hidden. The check for rows also stops the loops below from
    // passing on an empty list.
    EXPECT_FALSE(screen.rows().isEmpty());
    for (const QVariant& row : screen.rows())
      for (const QVariant& t : row.toMap()["items"].toList()) EXPECT_NE(t.toMap()["key"].toString(), c.focusKey);
  }
}

TEST_F(CwScreenTest, RadioRemovedFromTheLiveRowAndLastItemFocusesBack) {
  live = {item("Jazz FM", "radio", "r1", "r1")};
  choice = LibraryOption::remove;
  ContinueWatchingScreen& screen = open();
  // The live row keeps each item's own kind in the key, so a station is "radio" and not "live".
  // Its removal must go through `removeRecentLive`.
  ASSERT_EQ(screen.focusId(), "radio|r1");
  h.down(ui::keys::ContextMenu);
  ASSERT_TRUE(pump(h, [&] { return !screen.optionsOpen(); }, 50));
  EXPECT_EQ(removedLive, QStringList({"r1"}));
  // With no tile left in any row, the back button is the remaining target.
  EXPECT_EQ(screen.focusId(), "back");
}

TEST_F(CwScreenTest, RealDialogPlayAndTheHeldOkGuard) {
  cw = {item("One", "movie", "u1", "m1"), item("Two", "movie", "u2", "m2")};
  useRealDialog = true;
  ContinueWatchingScreen& screen = open();
  h.down(ui::keys::Enter);
  // The repeat makes this a held OK, which opens the options instead of playing.
  h.repeat(ui::keys::Enter);
  auto* dialog = qobject_cast<LibraryOptionsDialog*>(h.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->buttons()[1].toMap()["label"].toString(), "Remove from Continue Watching");
  h.up(ui::keys::Enter);
  h.tap(ui::keys::ArrowUp);
  h.tap(ui::keys::ArrowUp);
  // Play chosen with OK that stays down: the tile it returns to must not play again on release.
  kit::tvResetActivationMemoryForTests();
  // The `activationHeld` port now reports OK as still down while the dialog closes and focus
  // returns to the tile.
  held = true;
  h.down(ui::keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return !screen.optionsOpen(); }, 50));
  EXPECT_EQ(played.size(), 1);
  h.up(ui::keys::Enter);
  held = false;
  EXPECT_EQ(played.size(), 1);
  // Clears the kit's own memory of the last press, so that only the time guard can block the next
  // tap.
  kit::tvResetActivationMemoryForTests();
  h.tap(ui::keys::Enter);
  EXPECT_EQ(played.size(), 1);  // still inside the 2 s guard after the dialog
  // Moves the harness clock past the guard; the same tap now plays.
  h.advance(2000);
  kit::tvResetActivationMemoryForTests();
  h.tap(ui::keys::Enter);
  EXPECT_EQ(played.size(), 2);
}

TEST_F(CwScreenTest, PhoneRowsFollowTheWindowAndTextScale) {
  struct Case {
    const char* name;
    QSizeF window;
    double textScale;
    bool tvDevice;
    bool phone;
    double tileWidth;
    double rowHeight;
  };
  // Phone row: width × 9/16 + 8 + two title lines of 12.5 × 1.2 + 2 + a caption line of
  // 11 × 1.5 + 6, the text sizes scaled.
  const Case cases[] = {
      {"TV window", {1280, 720}, 1.0, false, false, 196, 168},
      {"full HD window", {1920, 1080}, 1.0, false, false, 196, 168},
      {"portrait phone", {400, 860}, 1.0, false, true, 144, 81 + 8 + 30 + 2 + 16.5 + 6},
      {"landscape phone", {860, 420}, 1.0, false, true, 164, 92.25 + 8 + 30 + 2 + 16.5 + 6},
      {"larger text", {400, 860}, 1.2, false, true, 144, 81 + 8 + 36 + 2 + 19.8 + 6},
      {"a TV never gets phone rows", {860, 420}, 1.0, true, false, 196, 168},
  };
  cw = {item("EN | The Long Road (2021)", "movie", "u1", "m1")};
  live = {item("EN | News", "live", "l1", "l1")};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CwPorts p = ports();
    // This port decides the last case: 860 × 420 gives phone rows on a phone and the fixed TV
    // sizes on a TV.
    p.tvDevice = [tv = c.tvDevice] { return tv; };
    ContinueWatchingScreen screen(std::move(p));
    screen.load();
    QSignalSpy changed(&screen, &ContinueWatchingScreen::layoutChanged);
    screen.setLayout(c.window.width(), c.window.height(), c.textScale);
    EXPECT_EQ(screen.phone(), c.phone);
    EXPECT_DOUBLE_EQ(screen.tileWidth(), c.tileWidth);
    // The portrait phone adds up to 143.5 and the larger text to 152.8. The tolerance absorbs
    // rounding in these sums.
    EXPECT_NEAR(screen.rowHeight(), c.rowHeight, 1e-9);
    EXPECT_EQ(screen.sidePadding(), c.phone ? 16 : 24);
    // The same size again changes nothing.
    const int before = int(changed.size());
    screen.setLayout(c.window.width(), c.window.height(), c.textScale);
    EXPECT_EQ(changed.size(), before);
  }
  ContinueWatchingScreen screen(ports());
  screen.load();
  // Films and episodes carry their provider tag for the phone caption; live rows none.
  const QVariantList rows = screen.rows();
  // There is no series, so row 1 is the live row.
  ASSERT_EQ(rows.size(), 2);
  const QVariantMap film = rows[0].toMap()["items"].toList()[0].toMap();
  // "EN | The Long Road (2021)" is split at the bar: the tag goes to its own field and the name
  // keeps the rest.
  EXPECT_EQ(film["tag"].toString(), "EN");
  EXPECT_EQ(film["name"].toString(), "The Long Road (2021)");
  EXPECT_EQ(rows[1].toMap()["items"].toList()[0].toMap()["tag"].toString(), QString());
}

TEST_F(CwScreenTest, OpenedWithOkHeldDoesNotPlayOnRelease) {
  cw = {item("One", "movie", "u1", "m1")};
  // Stands for the OK press that opened the screen and is still down; its release below must not
  // count as a press on the focused tile.
  held = true;
  ContinueWatchingScreen& screen = open();
  held = false;
  h.up(ui::keys::Enter);
  EXPECT_TRUE(played.isEmpty());
  // A fresh press and release after the reset plays as usual, so only the inherited release was
  // ignored.
  kit::tvResetActivationMemoryForTests();
  h.tap(ui::keys::Enter);
  EXPECT_EQ(played.size(), 1);
  EXPECT_EQ(screen.focusId(), "movie|m1");
}

}  // namespace
}  // namespace ombrix
