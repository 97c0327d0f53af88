// My Library's view model, headless: following the favourites (drop at once, refresh later,
// the quiet rule, the follow-up after a slow resolution), the options dialog's actions with
// the real dialog, removal focus, the held-OK guard, header moves, and the unavailable-
// favourite flow with similar-title offers.
#include <QPointer>
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "library_support.h"
#include "screens/library/library_routes.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/library/library_options_dialog.h"

namespace ombrix {
namespace {

using libtest::item;
using libtest::pump;
using libtest::settle;

// The fields play the application's state and the ports read them through this at call time, so a
// test changes behaviour by assigning a field, even after the screen is open. Changing favs alone
// tells the screen nothing; a test must then call onApp() itself, while the toggling and adopting
// ports do so on their own.
class LibraryScreenTest : public ::testing::Test {
protected:
  ui::ViewHarness h;
  QStringList favs;                 // the application's favourites, oldest first
  QList<Channel> catalog;           // what a resolution finds
  QList<Channel> unavailable;       // what a resolution lists as unavailable
  std::shared_ptr<libtest::Gate> resolveGate;  // when set, resolutions wait for it
  QList<bool> resolves;             // matchNames of each resolution
  QList<Channel> played;
  QStringList snacks;
  bool held = false;
  bool useRealDialog = true;
  std::optional<LibraryOption> fakeChoice;
  // Similar-title ports.
  std::optional<Channel> remembered;
  // Scripted answers, used up from the front, one for each call. An empty list gives a default
  // state, which holds no offer and no adoption.
  QList<SimilarOfferState> derivations;
  QList<std::optional<Channel>> adoptions;
  QStringList confirms;
  QList<bool> confirmAnswers;
  bool pinAllows = true;
  // Turns null when the navigator destroys the screen, which is why the ports test it before they
  // call into it.
  QPointer<LibraryScreen> screen;

  void SetUp() override {
    // Also called inside tests before an Enter that has to count as a fresh press rather than as
    // part of an earlier one.
    kit::tvResetActivationMemoryForTests();
    // The bottom route gives closeScreens() a target to pop to and leaves something on the stack
    // when the library closes itself.
    h.navigator().show(std::make_unique<ui::Route>(QStringLiteral("base")));
  }
  void closeScreens() {
    h.navigator().popUntil(QStringLiteral("base"));
    // Popped objects may be waiting for deleteLater(). Delivering those events by hand destroys
    // them now, so a loop over cases does not open the next screen beside the old one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  // Without withApp the favourites, resolution and similar-title ports stay unassigned, which is
  // the screen's mode without application state. The remaining ports are set either way.
  LibraryPorts ports(bool withApp = true) {
    LibraryPorts p;
    p.l10n = [] { return AppLocalizations::forLanguageCode(QStringLiteral("en")); };
    p.rtl = [] { return false; };
    p.tvDevice = [] { return false; };
    if (withApp) {
      p.favorites = [this] { return favs; };
      p.hiddenDuplicates = [] { return 0; };
      p.resolve = [this](int, bool matchNames) -> platform::Task<LibraryFavorites> {
        // Recorded before the wait, so the size of resolves counts resolutions started, not
        // finished. Tests that need the result also wait for refreshing() to turn false.
        resolves << matchNames;
        // The local copy shares ownership, so the gate outlives the wait even if a test resets or
        // replaces resolveGate meanwhile.
        auto gate = resolveGate;
        if (gate) {
          auto waiting = gate->wait();
          co_await waiting;
        }
        // Built after the gate opens, so the answer reflects favs and catalog at that moment. If
        // l1 is swapped for lx during the wait, l1 is not in found.
        LibraryFavorites out;
        for (const Channel& c : catalog)
          if (favs.contains(c.streamUrl())) out.found << c;
        out.unavailable = unavailable;
        co_return out;
      };
      p.isFavorite = [this](const Channel& c) { return favs.contains(c.streamUrl()); };
      p.toggleFavorite = [this](Channel c) -> platform::Task<void> {
        if (favs.contains(c.streamUrl())) favs.removeAll(c.streamUrl());
        else favs << c.streamUrl();
        // Runs inside the toggle, before its task completes, so the screen gets onApp() while its
        // own removal may still be awaiting this port.
        if (screen) screen->onApp();  // the application state notifies at once
        co_return;
      };
      p.similarOfferFor = [this](const QString&) { return remembered; };
      p.rederiveSimilarOffer = [this](QString url) -> platform::Task<SimilarOfferState> {
        SimilarOfferState s = derivations.isEmpty() ? SimilarOfferState{} : derivations.takeFirst();
        if (s.adopted) {  // an exact match is linked before the answer
          // Replacing in place keeps the favourite's age and so its place in the newest-first
          // order. The url must be in favs, because replace() needs a valid index.
          favs.replace(favs.indexOf(url), s.adopted->streamUrl());
          if (screen) screen->onApp();
        }
        co_return s;
      };
      p.adoptSimilar = [this](QString url, Channel) -> platform::Task<std::optional<Channel>> {
        // An empty optional means the adoption failed; favs then stays as it was and the screen is
        // not notified.
        std::optional<Channel> out = adoptions.isEmpty() ? std::nullopt : adoptions.takeFirst();
        if (out) {
          // A title that is already a favourite must not appear twice, so only the old entry goes:
          // {new-url, old-url} becomes {new-url}. Otherwise the new URL takes the old one's place:
          // {l1, m1, old-url} becomes {l1, m1, new-url}.
          if (favs.contains(out->streamUrl())) favs.removeAll(url);
          else favs.replace(favs.indexOf(url), out->streamUrl());
          if (screen) screen->onApp();
        }
        co_return out;
      };
    }
    p.ensureAllowed = [this](std::optional<QString>, QString) -> platform::Task<bool> {
      const bool allowed = pinAllows;
      co_return allowed;
    };
    p.play = [this](Channel c) -> platform::Task<void> {
      played << c;
      co_return;
    };
    // Series share the log of play, so played shows that something was started but not through
    // which of the two ports.
    p.openSeries = p.play;
    p.options = [this](Channel c) -> platform::Task<std::optional<LibraryOption>> {
      // The scripted choice answers without pushing a route, so tests about what follows a removal
      // need no keys inside a dialog.
      if (!useRealDialog) {
        std::optional<LibraryOption> choice = fakeChoice;
        co_return choice;
      }
      auto asking = showLibraryOptions(libtest::dialogHostOf(h), c, {}, AppLocalizations::forLanguageCode("en"));
      std::optional<LibraryOption> out = co_await asking;
      co_return out;
    };
    p.confirm = [this](QString title, QString body) -> platform::Task<bool> {
      confirms << title + QStringLiteral(" | ") + body;
      // An unscripted question is answered no, so an unexpected one cannot lead to an adoption,
      // yet it still shows up in confirms.
      const bool yes = confirmAnswers.isEmpty() ? false : confirmAnswers.takeFirst();
      co_return yes;
    };
    p.snack = [this](const QString& text, const QString&, int) { snacks << text; };
    p.activationHeld = [this] { return held; };
    // Pops whatever route is on top, and reports false when the screen is already gone.
    p.close = [this] {
      if (!screen) return false;
      return h.navigator().pop();
    };
    return p;
  }

  LibraryScreen& open(QList<Channel> items, bool withApp = true, QSizeF size = {1280, 720}) {
    auto owned = std::make_unique<LibraryScreen>(ports(withApp), std::move(items));
    // The raw pointer is taken before ownership moves to the route, so ports called while the
    // route is being pushed already find the screen.
    screen = owned.get();
    pushLibraryScreen({&h.navigator(), &h.focus(), &h.frames()}, std::move(owned));
    screen->setLayout(size.width(), size.height(), size.width(), size.height());
    // The tile viewport is 120 less than the height, 600 at the default 720.
    screen->setViewport(size.height() - 120);
    return *screen;
  }

  // Reads what the current tab and sort show, in display order, not the full list of favourites.
  QStringList shownUrls() const {
    QStringList out;
    for (const Channel& c : screen->items()) out << c.streamUrl();
    return out;
  }

  // Null when the top route has another view model, so the tests also use it to ask whether the
  // dialog is open.
  LibraryOptionsDialog* dialog() { return qobject_cast<LibraryOptionsDialog*>(h.navigator().currentRoute()->viewModel()); }
};

// Three live channels, two movies, one series; favourites added in that order.
QList<Channel> sample() {
  // Added to favs in this order, the newest-first sort reverses each kind on its own: l3, l2, l1,
  // then m2, m1, then s1.
  return {item("Alpha TV", "live", "l1"), item("Beta TV", "live", "l2"), item("Gamma TV", "live", "l3"),
          item("First Film", "movie", "m1"), item("Second Film", "movie", "m2"), item("A Show", "series", "s1")};
}

TEST_F(LibraryScreenTest, FollowsTheFavouritesAndTheQuietRule) {
  catalog = sample();
  for (const Channel& c : catalog) favs << c.streamUrl();
  // l4 and l5 can be resolved but are not favourites yet, so they stay off the screen until favs
  // gains them.
  catalog << item("Delta TV", "live", "l4") << item("Epsilon TV", "live", "l5");
  LibraryScreen& s = open(sample());
  EXPECT_EQ(shownUrls(), QStringList({"l3", "l2", "l1", "m2", "m1", "s1"}));  // newest first per kind

  // A favourite removed elsewhere goes at once; the focus stays on the item it was on.
  h.tap(ui::keys::ArrowRight);
  ASSERT_EQ(s.focusIndex(), 1);  // l2
  favs.removeAll("l3");
  s.onApp();
  EXPECT_EQ(shownUrls(), QStringList({"l2", "l1", "m2", "m1", "s1"}));
  // l2 slid from index 1 to 0 when l3 went, and the index followed the item.
  EXPECT_EQ(s.focusIndex(), 0);
  EXPECT_FALSE(s.refreshPending());  // nothing added
  // A notification that leaves the set as it was does nothing.
  s.onApp();
  EXPECT_FALSE(s.refreshPending());

  // An added favourite is resolved 700 ms later and placed by the sort.
  favs << "l4";
  s.onApp();
  EXPECT_TRUE(s.refreshPending());
  // Stopping 1 ms short of the delay and then adding it pins the 700 ms from both sides.
  h.advance(699);
  EXPECT_TRUE(resolves.isEmpty());
  h.advance(1);
  ASSERT_TRUE(pump(h, [&] { return !s.refreshing() && shownUrls().contains("l4"); }, 50));
  EXPECT_EQ(shownUrls().first(), "l4");
  EXPECT_EQ(resolves, QList<bool>({true}));
  EXPECT_FALSE(s.quiet());

  // A slow resolution (over 1.5 s) opens the quiet window and arms one follow-up, without names.
  resolveGate = std::make_shared<libtest::Gate>();
  favs << "l5";
  s.onApp();
  h.advance(700);
  settle();
  ASSERT_TRUE(s.refreshing());
  // Quiet rule, during the refresh: a change that adds no more than it removes starts nothing.
  favs.replace(favs.indexOf("l1"), "lx");
  // One URL came and one went, so the net gain is zero. l1 has to leave the list, but no second
  // refresh may be queued behind the running one.
  s.onApp();
  // The gate is still shut, so these 1600 ms count towards the resolution and take it past the 1.5
  // s limit.
  h.advance(1600);
  resolveGate->open();
  ASSERT_TRUE(pump(h, [&] { return !s.refreshing(); }, 50));
  EXPECT_TRUE(s.quiet());
  EXPECT_TRUE(shownUrls().contains("l5"));
  EXPECT_FALSE(shownUrls().contains("l1"));
  resolveGate.reset();
  // And within 3.5 s of the slow one as well.
  favs.replace(favs.indexOf("lx"), "ly");
  s.onApp();
  EXPECT_FALSE(s.refreshPending());
  // Runs out the quiet window and lets the armed follow-up start. It is the third resolution,
  // after those for l4 and l5; neither swap added one.
  h.advance(3500);
  ASSERT_TRUE(pump(h, [&] { return resolves.size() == 3 && !s.refreshing(); }, 50));
  EXPECT_EQ(resolves, QList<bool>({true, true, false}));  // the follow-up, without name matching
  EXPECT_FALSE(s.quiet());
  // Outside the quiet window the same kind of change that loses an unavailable item refreshes.
  h.advance(10000);
  // Taken after the long wait, so the check below counts only the refresh caused by the change
  // that follows.
  const int before = resolves.size();
  favs.removeAll("ly");
  favs << "lz";
  s.onApp();
  EXPECT_TRUE(s.refreshPending());
  h.advance(700);
  ASSERT_TRUE(pump(h, [&] { return resolves.size() == before + 1 && !s.refreshing(); }, 50));
}

TEST_F(LibraryScreenTest, RefreshWaitsWhileTheOptionsDialogIsOpen) {
  catalog = sample();
  for (const Channel& c : catalog) favs << c.streamUrl();
  LibraryScreen& s = open(sample());
  h.down(ui::keys::Delete);
  ASSERT_TRUE(dialog());
  catalog << item("New TV", "live", "n1");
  favs << "n1";
  s.onApp();
  // With the change at 0, the refresh falls due at 700 ms, finds the dialog open and moves to 2700
  // ms. It is still open then, so the next try is about 4700 ms, after Escape.
  h.advance(700);
  EXPECT_TRUE(resolves.isEmpty());
  EXPECT_TRUE(s.refreshPending());  // postponed by 2 s
  h.advance(2000);
  EXPECT_TRUE(resolves.isEmpty());
  h.tap(ui::keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return !s.optionsOpen(); }, 50));
  h.advance(2000);
  ASSERT_TRUE(pump(h, [&] { return shownUrls().contains("n1"); }, 50));
}

TEST_F(LibraryScreenTest, OptionsDialogActions) {
  struct Case {
    const char* name;
    // The buttons run play, remove, cancel from the top and the focus starts on cancel, so one
    // step up is remove and two are play.
    int ups;  // from Cancel
    bool removed, playedIt;
  };
  const Case cases[] = {{"cancel", 0, false, false}, {"remove", 1, true, false}, {"play", 2, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's screen must be gone before the fields its ports read are refilled.
    closeScreens();
    catalog = sample();
    favs.clear();
    for (const Channel& ch : catalog) favs << ch.streamUrl();
    played.clear();
    snacks.clear();
    kit::tvResetActivationMemoryForTests();
    LibraryScreen& s = open(sample());
    // Holding OK on a tile: the first repeat opens the options, the release does not play.
    h.down(ui::keys::Enter);
    h.repeat(ui::keys::Enter);
    // A further repeat arrives with the dialog already open and must not press its focused button.
    h.repeat(ui::keys::Enter);
    ASSERT_TRUE(dialog());
    EXPECT_EQ(dialog()->buttonIds(), QStringList({"library-opt-play", "library-opt-remove", "library-opt-cancel"}));
    EXPECT_EQ(dialog()->focusId(), "library-opt-cancel");
    h.up(ui::keys::Enter);
    // The release belongs to the press that began on the tile, so it must not activate Cancel,
    // which holds the focus by now.
    EXPECT_TRUE(dialog());
    for (int i = 0; i < c.ups; ++i) h.tap(ui::keys::ArrowUp);
    kit::tvResetActivationMemoryForTests();
    h.tap(ui::keys::Enter);
    ASSERT_TRUE(pump(h, [&] { return !s.optionsOpen() && !s.playing(); }, 50));
    EXPECT_EQ(played.size(), c.playedIt ? 1 : 0);
    // l3 is the newest live channel, hence the tile at index 0 that the held OK acted on.
    EXPECT_EQ(favs.contains("l3"), !c.removed);
    EXPECT_EQ(shownUrls().contains("l3"), !c.removed);
    EXPECT_EQ(snacks, c.removed ? QStringList({"Removed from favorites"}) : QStringList());
    if (c.removed) {
      EXPECT_EQ(s.focusIndex(), 0);  // the next item slid into its place
    }
  }
}

TEST_F(LibraryScreenTest, BackInTheDialogClosesItAndItsKeyUpStaysThere) {
  catalog = sample();
  for (const Channel& c : catalog) favs << c.streamUrl();
  LibraryScreen& s = open(sample());
  const int depth = h.navigator().depth();
  h.down(ui::keys::ContextMenu);
  ASSERT_EQ(h.navigator().depth(), depth + 1);
  h.advance(500);  // past the dialog route's guard
  h.down(ui::keys::GoBack);
  ASSERT_TRUE(pump(h, [&] { return !s.optionsOpen(); }, 50));
  // The key-down closed the dialog, so this key-up arrives with the library on top. Treating it as
  // a new Back would close the library as well.
  h.up(ui::keys::GoBack);
  EXPECT_EQ(h.navigator().depth(), depth);  // the library is still there
  EXPECT_EQ(favs.size(), 6);
}

TEST_F(LibraryScreenTest, RemovalMovesTheFocus) {
  catalog = sample();
  for (const Channel& c : catalog) favs << c.streamUrl();
  useRealDialog = false;
  fakeChoice = LibraryOption::remove;
  LibraryScreen& s = open(sample());
  // Movies tab: remove both; the focus ends on the Movies segment over "No favorite movies yet".
  s.tapTab(int(LibraryTab::movies));
  // Choosing a tab leaves the focus off the tiles; Down enters the first one, m2.
  h.tap(ui::keys::ArrowDown);
  ASSERT_EQ(s.focusIndex(), 0);
  h.down(ui::keys::Delete);
  ASSERT_TRUE(pump(h, [&] { return !s.optionsOpen(); }, 50));
  // m1 slid into the place of m2, so the same index now names the remaining movie and the second
  // Delete removes it.
  EXPECT_EQ(s.focusIndex(), 0);
  h.down(ui::keys::Delete);
  ASSERT_TRUE(pump(h, [&] { return !s.optionsOpen(); }, 50));
  EXPECT_EQ(s.focusIndex(), -1);
  // Header index 0 is Back and the tab segments follow, which explains the + 1. A tab that runs
  // empty while others have items keeps the focus on its own segment.
  EXPECT_EQ(s.headerFocus(), int(LibraryTab::movies) + 1);
  EXPECT_EQ(s.emptyView().value("title").toString(), "No favorite movies yet");
  EXPECT_EQ(snacks.size(), 2);
}

// On a phone the tiles follow the user's text size, whatever size the view reports.
TEST_F(LibraryScreenTest, PhoneTilesFollowTheUsersTextSize) {
  // The screen is built directly, without a route, and the view's own scale stays at 1.0 in
  // setLayout(), so only the textScale port can change the result. Missing metrics give 0, which
  // fails the first expectation.
  const auto captionAt = [this](double scale) {
    LibraryPorts p = ports(false);
    p.textScale = [scale] { return scale; };
    LibraryScreen s(std::move(p), {item("Film", "movie", "m1")});
    s.setLayout(400, 800, 400, 860, 1.0);
    return s.metrics() ? s.metrics()->posterCaptionHeight : 0.0;
  };
  EXPECT_GT(captionAt(1.0), 0);
  EXPECT_GT(captionAt(2.0), captionAt(1.0));
}

TEST_F(LibraryScreenTest, OnlyItemRemovedFocusesBackAndOkCloses) {
  catalog = {item("Only", "live", "o1")};
  favs = {"o1"};
  useRealDialog = false;
  fakeChoice = LibraryOption::remove;
  LibraryScreen& s = open(catalog);
  const int depth = h.navigator().depth();
  h.down(ui::keys::F10);
  ASSERT_TRUE(pump(h, [&] { return !s.optionsOpen(); }, 50));
  // With nothing left in any tab the focus goes to Back, not to a segment as it does when only one
  // tab runs empty.
  EXPECT_EQ(s.headerFocus(), 0);
  EXPECT_EQ(s.emptyView().value("title").toString(), "Your library is empty");
  kit::tvResetActivationMemoryForTests();
  h.tap(ui::keys::Enter);
  // depth was read with the library open, so one less means that OK on Back went through the close
  // port and popped it.
  EXPECT_EQ(h.navigator().depth(), depth - 1);
}

TEST_F(LibraryScreenTest, OkHeldWhenOpenedNeitherPlaysNorOpensOptions) {
  catalog = sample();
  for (const Channel& c : catalog) favs << c.streamUrl();
  held = true;
  LibraryScreen& s = open(sample());
  // Cleared straight after opening: the screen has to remember that OK was down when it appeared
  // and ignore the repeats and the release that end that press.
  held = false;
  h.repeat(ui::keys::Enter);
  h.repeat(ui::keys::Enter);
  h.up(ui::keys::Enter);
  settle();
  EXPECT_FALSE(s.optionsOpen());
  EXPECT_TRUE(played.isEmpty());
  kit::tvResetActivationMemoryForTests();
  h.tap(ui::keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return played.size() == 1; }, 50));
  EXPECT_EQ(played.first().streamUrl(), "l3");
}

TEST_F(LibraryScreenTest, HeaderMovesTabsAndSort) {
  catalog = sample();
  for (const Channel& c : catalog) favs << c.streamUrl();
  LibraryScreen& s = open(sample());
  // Header positions here are Back at 0, the tab segments from 1 with Movies at 3, and the sort
  // button at 5.
  h.tap(ui::keys::ArrowUp);  // first row -> the current tab's segment
  EXPECT_EQ(s.headerFocus(), 1);
  h.tap(ui::keys::ArrowRight);
  h.tap(ui::keys::ArrowRight);  // Movies
  h.tap(ui::keys::ArrowDown);  // selects it and focuses its first tile
  EXPECT_EQ(s.tab(), LibraryTab::movies);
  EXPECT_EQ(s.focusIndex(), 0);
  EXPECT_EQ(shownUrls(), QStringList({"m2", "m1"}));
  // Moves to index 1, m1, which is the tile the end of the test expects to be remembered.
  h.tap(ui::keys::ArrowRight);
  h.tap(ui::keys::ArrowUp);
  h.tap(ui::keys::ArrowUp);  // one-row header: from the segment there is nothing above
  EXPECT_EQ(s.headerFocus(), 3);
  for (int i = 0; i < 2; ++i) h.tap(ui::keys::ArrowRight);
  EXPECT_EQ(s.headerFocus(), 5);
  // The sort starts at recent, so three presses go once round the cycle and leave the list in its
  // first order for the final check.
  const LibrarySort order[] = {LibrarySort::az, LibrarySort::za, LibrarySort::recent};
  for (const LibrarySort expected : order) {
    kit::tvResetActivationMemoryForTests();
    h.tap(ui::keys::Enter);
    EXPECT_EQ(s.sort(), expected);
    EXPECT_EQ(s.scrollY(), 0);
  }
  h.tap(ui::keys::ArrowLeft);
  h.tap(ui::keys::ArrowLeft);
  h.tap(ui::keys::ArrowDown);  // back to Movies: the remembered tile
  EXPECT_EQ(s.focusIndex(), 1);
}

TEST_F(LibraryScreenTest, NothingResolvedShowsTheCaption) {
  favs = {"x1", "x2", "x3"};
  LibraryScreen& s = open({});
  // The three counts favs, not items, so favourites that could not be resolved are still reported
  // to the user.
  EXPECT_EQ(s.emptyView().value("title").toString(), "Showing 0 of 3 favorites");
  EXPECT_EQ(s.emptyView().value("body").toString(), "Open Movies or Series once so this title can be found.");
  EXPECT_EQ(s.footer().value("caption").toString(), QString());
  EXPECT_EQ(s.headerFocus(), 0);
  // Without the application state: no caption, the given order kept.
  closeScreens();
  LibraryScreen& bare = open({item("B", "live", "b"), item("A", "live", "a")}, false);
  // Ages come from favs, so without that port there is nothing to sort by and b stays ahead of a.
  EXPECT_EQ(shownUrls(), QStringList({"b", "a"}));
  EXPECT_FALSE(bare.caption());
}

// ---- unavailable favourites and similar titles ---------------------------------------------

Channel unavailableItem(const char* prefix, const char* url) {
  // The ending after the prefix lets the flow test check that the rest of the id survives when a
  // tile changes from one unavailable prefix to another.
  return item("Old Film (2019)", "movie", url, QString::fromLatin1(prefix) + "tok123");
}

TEST_F(LibraryScreenTest, SimilarTitleFlow) {
  const Channel offer = item("Old Film", "movie", "new-url");
  struct Case {
    const char* name;
    const char* prefix;
    bool remembered;
    QList<SimilarOfferState> derivations;
    QList<bool> answers;
    QList<std::optional<Channel>> adoptions;
    bool pin;
    // Expected:
    int confirms;
    const char* tileUrl;    // the URL at the old tile's place
    const char* tileIdPrefix;
    QStringList snacks;
  };
  // Each of these states sets a single outcome: a title to ask about, one already linked, another
  // version only, or no answer yet.
  SimilarOfferState offered;
  offered.offer = offer;
  SimilarOfferState exact;
  exact.adopted = offer;
  SimilarOfferState other;
  other.otherVersion = true;
  SimilarOfferState undecided;
  undecided.undecided = true;
  const QString gone = QString::fromUtf8("This saved title is not in this playlist, so it can’t play here.");
  const QString otherMsg = QStringLiteral("Only another version of this title is in this playlist.");
  const QString failMsg = QString::fromUtf8("Couldn’t check this title right now. Try again.");
  // A remembered offer is asked about without deriving first; with unavail:s: and none remembered,
  // a derivation decides. In the last case the first yes meets a failed adoption, the derivation
  // offers again, the second yes fails too, and the result is two questions and the absent
  // message. An exact match changes the tile without a question, and a refused PIN stops the flow
  // before any question.
  const Case cases[] = {
      {"absent", "unavail:", false, {}, {}, {}, true, 0, "old-url", "unavail:", {gone}},
      {"other version", "unavail:v:", false, {}, {}, {}, true, 0, "old-url", "unavail:v:", {otherMsg}},
      {"remembered, use it", "unavail:s:", true, {}, {true}, {offer}, true, 1, "new-url", "new-url", {}},
      {"remembered, cancel", "unavail:s:", true, {}, {false}, {}, true, 1, "old-url", "unavail:s:", {}},
      {"pin refused", "unavail:s:", true, {}, {true}, {offer}, false, 0, "old-url", "unavail:s:", {}},
      {"derived exact match", "unavail:s:", false, {exact}, {}, {}, true, 0, "new-url", "new-url", {}},
      {"derived offer", "unavail:s:", false, {offered}, {true}, {offer}, true, 1, "new-url", "new-url", {}},
      {"derived nothing", "unavail:s:", false, {other}, {}, {}, true, 0, "old-url", "unavail:v:", {otherMsg}},
      {"undecided", "unavail:s:", false, {undecided}, {}, {}, true, 0, "old-url", "unavail:s:", {failMsg}},
      {"adopt fails twice", "unavail:s:", true, {offered}, {true, true}, {std::nullopt, std::nullopt}, true, 2,
       "old-url", "unavail:s:", {gone}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closeScreens();
    kit::tvResetActivationMemoryForTests();
    favs = {"l1", "m1", "old-url"};
    catalog = {item("Alpha TV", "live", "l1"), item("Zed Film", "movie", "m1"), offer};
    remembered = c.remembered ? std::optional<Channel>(offer) : std::nullopt;
    // The ports take answers out of these copies, so the table itself stays unchanged.
    derivations = c.derivations;
    confirmAnswers = c.answers;
    adoptions = c.adoptions;
    pinAllows = c.pin;
    confirms.clear();
    snacks.clear();
    played.clear();
    LibraryScreen& s = open({catalog[0], catalog[1], unavailableItem(c.prefix, "old-url")});
    // Movies: old-url is newer than m1, so it is the first movie (index 1).
    ASSERT_EQ(shownUrls(), QStringList({"l1", "old-url", "m1"}));
    // Index 1 counts across the tab that shows all kinds: l1 comes first, then old-url.
    s.tapTile(1);
    ASSERT_TRUE(pump(h, [&] { return !s.playing(); }, 50));
    EXPECT_TRUE(played.isEmpty());
    EXPECT_EQ(confirms.size(), c.confirms);
    if (c.confirms > 0) {
      EXPECT_EQ(confirms.first(), QStringLiteral("Use this title? | This saved title looks like \"Old Film\" in this "
                                                 "playlist. Use it instead?"));
    }
    // Whatever the outcome, the tile is kept, relabelled or replaced in place, and no case adds or
    // drops one.
    ASSERT_EQ(s.items().size(), 3);
    EXPECT_EQ(s.items()[1].streamUrl(), QString::fromLatin1(c.tileUrl));
    EXPECT_TRUE(s.items()[1].id().startsWith(QString::fromLatin1(c.tileIdPrefix))) << s.items()[1].id().toStdString();
    // Only a tile that is still unavailable keeps the ending; an adopted one carries the id of the
    // real title.
    if (QString::fromLatin1(c.tileIdPrefix).startsWith("unavail")) {
      EXPECT_TRUE(s.items()[1].id().endsWith("tok123"));
    }
    EXPECT_EQ(s.focusIndex(), 1);
    EXPECT_EQ(snacks, c.snacks);
  }
}

TEST_F(LibraryScreenTest, AdoptedTitleAlreadyListedDropsTheUnavailableTile) {
  const Channel offer = item("Old Film", "movie", "new-url");
  // The offered title is already a favourite, so the adoption port removes old-url instead of
  // replacing it. old-url is the newer entry and therefore starts at index 0.
  favs = {"new-url", "old-url"};
  catalog = {offer};
  remembered = offer;
  confirmAnswers = {true};
  adoptions = {offer};
  LibraryScreen& s = open({offer, unavailableItem("unavail:s:", "old-url")});
  ASSERT_EQ(shownUrls(), QStringList({"old-url", "new-url"}));
  s.tapTile(0);
  ASSERT_TRUE(pump(h, [&] { return !s.playing(); }, 50));
  EXPECT_EQ(shownUrls(), QStringList({"new-url"}));
  // The tapped tile vanished, so the focus rests on new-url, which slid from index 1 to 0.
  EXPECT_EQ(s.focusIndex(), 0);
}

}  // namespace
}  // namespace ombrix
