// The phone browser page headless: the screen per load state, the layout switches as the
// window turns, the compact bar, Back with and without a query, list jumps on a new view,
// the section switch guard and the launcher's refusal paths.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QSignalSpy>

#include "phone_test_support.h"
#include "screens/phone_browser/phone_browser_page.h"
#include "screens/phone_browser/phone_play.h"
#include "ui/engine/navigator.h"
#include "ui/engine/view_harness.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/phone_browser/phone_browser_qml.h"

namespace ombrix {
namespace {

using phone_test::FakeBackend;
using phone_test::pump;
using phone_test::pumpUntil;

// A running page over a FakeBackend and a headless harness. The ports capture this, so the rig has
// to stay at one address for as long as the page lives. The page is the last member and so is
// destroyed first, while the harness it points into and the fields its ports read still exist.
struct PageRig {
  explicit PageRig(ContentSection section = ContentSection::live, std::function<void(FakeBackend&)> setup = {}) {
    registerPhoneBrowserQmlTypes();
    // The route has to be on the navigator before the page's focus node is hung under
    // currentRoute() below.
    h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
    auto b = std::make_unique<FakeBackend>();
    backend = b.get();
    backend->names = {QStringLiteral("News"), QStringLiteral("Sport")};
    backend->listings.insert(PhoneCat::all(), std::make_shared<PhoneListListing>(phone_test::items(40)));
    // Runs after the defaults and before the backend moves into the page, so a test can replace
    // names, state or listings and the first load already sees them.
    if (setup) setup(*backend);
    PhonePagePorts ports;
    ports.safeInsets = [this](QSizeF) { return insets; };
    ports.textScale = [] { return 1.0; };
    ports.rtl = [] { return false; };
    // Records the target first and then waits, so a test can see the call while the switch is
    // still open. The local copy of the gate keeps the event alive across the suspension. Without
    // a gate the switch ends at once.
    ports.switchSection = [this](PhoneRailTarget t) -> platform::Task<void> {
      switches.append(t);
      auto gate = switchGate;
      if (gate) {
        auto waiting = gate->wait();
        co_await waiting;
      }
    };
    page = std::make_unique<PhoneBrowserPage>(section, false, std::move(b), ports,
                                              PhonePageDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                                              AppLocalizations::forLanguageCode(QStringLiteral("en")));
    // The page's node joins the route's focus scope before focus is asked for, so that keys tapped
    // through the harness can reach the page.
    page->focusNode().setParent(&h.navigator().currentRoute()->focusScope());
    page->requestFocus();
    page->start();
    frames();
  }
  // Alternates a frame with a few passes of the event loop, because a result that arrives in the
  // loop may need the next frame to show, and that frame may start more work.
  void frames(int n = 3) {
    for (int i = 0; i < n; ++i) {
      h.endFrame();
      pump(3);
    }
  }

  ui::ViewHarness h;
  // Not owned: the page holds the backend, so this pointer is good for as long as page is.
  FakeBackend* backend = nullptr;
  // Read through the port at every call, so a test can change it on a running page.
  QMarginsF insets;
  QList<PhoneRailTarget> switches;
  std::shared_ptr<AsyncEvent> switchGate;
  std::unique_ptr<PhoneBrowserPage> page;
};

TEST(PhonePageTest, EachLoadStateHasItsScreen) {
  struct Case {
    PhoneSectionState state;
    ContentSection section;
    QStringList names;
    const char* view;
  };
  // A ready state alone does not decide the screen. With no category names movies shows the empty
  // section while live still browses, and a single name is enough for series to browse.
  const Case cases[] = {
      {PhoneSectionState::idle(), ContentSection::live, {}, "idle"},
      {PhoneSectionState::checking(), ContentSection::movies, {}, "loading"},
      {PhoneSectionState::failed(), ContentSection::movies, {}, "failed"},
      {{PhoneLoadKind::busy, std::nullopt, ContentSection::live}, ContentSection::movies, {}, "busy"},
      {PhoneSectionState::empty(), ContentSection::live, {}, "emptySection"},
      {PhoneSectionState::ready(), ContentSection::movies, {}, "emptySection"},
      {PhoneSectionState::ready(), ContentSection::live, {}, "browse"},
      {PhoneSectionState::ready(), ContentSection::series, {QStringLiteral("Drama")}, "browse"},
  };
  for (const Case& c : cases) {
    PageRig rig(c.section, [&](FakeBackend& b) {
      b.state = c.state;
      // The load request is answered with false and stateAfterRequest stays unset, so the backend
      // keeps reporting the row's state however often it is asked.
      b.requestAnswer = false;
      b.names = c.names;
    });
    // Rows that are not ready pass at once. A ready row waits for the names, since the choice
    // between the empty section and browsing depends on them.
    ASSERT_TRUE(pumpUntil([&] { return c.state.kind != PhoneLoadKind::ready || rig.page->controller().namesLoaded; }));
    EXPECT_EQ(rig.page->viewName(), QString::fromLatin1(c.view)) << c.view;
  }
  // The busy screen names the running section and the page's own.
  PageRig busy(ContentSection::movies, [](FakeBackend& b) {
    // The third field is the running section. It becomes "Live TV" in the text, while "Movies"
    // comes from the page's own section.
    b.state = {PhoneLoadKind::busy, std::nullopt, ContentSection::live};
  });
  EXPECT_EQ(busy.page->message().value("text").toString(),
            QStringLiteral("Live TV is still preparing.\nMovies stays paused until it finishes — come back after, or wait here."));
  EXPECT_FALSE(busy.page->message().contains("actionLabel"));
  // The empty section offers Refresh, which forces a load.
  PageRig empty(ContentSection::live, [](FakeBackend& b) { b.state = PhoneSectionState::empty(); });
  EXPECT_EQ(empty.page->message().value("actionLabel").toString(), QStringLiteral("Refresh"));
  empty.page->tapMessageAction();
  // Comparing the whole list also shows that the page made no request of its own on finding the
  // section empty: the forced one from the tap is the single entry.
  EXPECT_EQ(empty.backend->requests, QList<bool>{true});
}

// The failed screen's line follows the failure: a full disk names the full storage, any other
// failure reads as the provider out of reach.
TEST(PhonePageTest, TheFailedScreenNamesAFullStorage) {
  const AppLocalizations en = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  for (const char* key : {"prefsDiskFull", ""}) {
    PageRig rig(ContentSection::movies, [&](FakeBackend& b) {
      b.state = PhoneSectionState::failed(QString::fromLatin1(key));
      b.requestAnswer = false;
    });
    ASSERT_EQ(rig.page->viewName(), "failed");
    const auto* panel = qobject_cast<SectionLoadingPanelModel*>(rig.page->loadingPanelObject());
    ASSERT_TRUE(panel);
    EXPECT_TRUE(panel->failed());
    // *key is zero for a key without characters, which selects the provider line. A named failure
    // is looked up in the translations under its own key.
    const QString expected = *key ? en._s(QString::fromLatin1(key)) : en.providerUnreachable();
    EXPECT_TRUE(panel->failureLine().startsWith(expected)) << panel->failureLine().toStdString();
  }
}

TEST(PhonePageTest, LayoutFollowsTheWindow) {
  PageRig rig;
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded; }));
  struct Case {
    QSizeF size;
    bool leftNav;
    bool searchInBar;
    bool chips;
  };
  // Width alone does not choose the layout: 1000 wide gets the left panel at 800 high but not at
  // 1200 high. The search field sits in the bar in both landscape sizes and moves to the header in
  // portrait.
  const Case cases[] = {
      {{1000, 800}, true, true, false},
      {{1000, 1200}, false, false, true},
      {{600, 400}, false, true, true},
  };
  for (const Case& c : cases) {
    rig.page->setWindowSize(c.size.width(), c.size.height());
    EXPECT_EQ(rig.page->leftNav(), c.leftNav) << c.size.width();
    EXPECT_EQ(rig.page->searchInBar(), c.searchInBar) << c.size.width();
    const QVariantMap lay = rig.page->layoutMap();
    EXPECT_EQ(lay.value("chipsInHeader").toBool(), c.chips) << c.size.width();
    const double chip = c.chips ? lay.value("chipHeight").toDouble() : 0.0;
    // The header holds what the bar and the panel do not: 52 for the search field plus the chip
    // row. So 1000x800 gives 0, 600x400 gives the chip height and 1000x1200 gives 52 plus the chip
    // height.
    EXPECT_DOUBLE_EQ(rig.page->headerExtent(), (c.searchInBar ? 0 : 52) + chip) << c.size.width();
    EXPECT_EQ(rig.page->bar().value("backAllowed").toBool(), !c.leftNav);
  }
  // The panel layout asks for the counts once.
  rig.page->setWindowSize(1000, 800);
  rig.frames();
  // The first table row already showed the panel, so coming back to it must not ask again. With a
  // second call the count would be 2, the equality would not hold and the wait would end false
  // after 20 s.
  ASSERT_TRUE(pumpUntil([&] { return rig.backend->countsCalls == 1; }));
  // A deep start inset in landscape brings the rail.
  rig.insets = QMarginsF(44, 0, 0, 0);
  rig.page->setWindowSize(900, 400);
  // The rtl port answers false, so the start side is the left one, where the 44 inset was put.
  EXPECT_EQ(rig.page->railSide(), NotchRailSide::left);
  EXPECT_EQ(rig.page->layoutMap().value("railWidth").toDouble(), 48.0);
}

TEST(PhonePageTest, CompactBarFollowsScrollRuns) {
  PageRig rig;
  rig.page->setWindowSize(600, 400);  // search field in the bar
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded; }));
  const double header = rig.page->headerExtent();
  ASSERT_GT(header, 0);
  // The steps to 10 and 30 below are meant to stay inside the header, which needs a header taller
  // than 30.
  ASSERT_GT(header, 30);
  rig.page->scrolled(10);
  rig.page->scrolled(30);  // a long run that ends inside the header changes nothing
  EXPECT_FALSE(rig.page->compactBar());
  rig.page->scrolled(header + 1);
  EXPECT_TRUE(rig.page->compactBar());
  EXPECT_FALSE(rig.page->bar().value("searchEmbedded").toBool());
  // Runs add up over calls in one direction. With a header of 50 the offsets go 51, 31, 30: the
  // first step is an upward run of 20 and keeps the compact bar, the next single pixel makes it 21
  // and brings the full bar back.
  rig.page->scrolled(header - 19);  // an upward run of exactly 20 changes nothing
  EXPECT_TRUE(rig.page->compactBar());
  rig.page->scrolled(header - 20);
  EXPECT_FALSE(rig.page->compactBar());
  rig.page->scrolled(header + 200);
  EXPECT_TRUE(rig.page->compactBar());
  rig.page->scrolled(0);
  EXPECT_FALSE(rig.page->compactBar());
  // While a query is typed the bar stays full.
  rig.page->controller().setQuery(QStringLiteral("x"));
  // Both steps run downward past the header, which would compact the bar if no query were set.
  rig.page->scrolled(header + 100);
  rig.page->scrolled(header + 300);
  EXPECT_FALSE(rig.page->compactBar());
}

TEST(PhonePageTest, BackClearsAQueryFirstThenLeaves) {
  PageRig rig;
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded; }));
  QSignalSpy pops(rig.page.get(), &PhoneBrowserPage::popRequested);
  // Edits through the field, as typing does, so that the field's text and the controller's query
  // are both set. Back has to clear the two together, or the field would show words that no longer
  // filter anything.
  rig.page->searchField().fieldEdited(QStringLiteral("news"));
  EXPECT_EQ(rig.page->controller().query, QStringLiteral("news"));
  rig.h.tap(ui::keys::GoBack);
  EXPECT_TRUE(rig.page->controller().query.isEmpty());
  EXPECT_TRUE(rig.page->searchText().text().isEmpty());
  EXPECT_EQ(pops.count(), 0);
  // With the query gone the same key asks to leave. The page just emits popRequested, and nothing
  // in this test acts on it.
  rig.h.tap(ui::keys::GoBack);
  EXPECT_EQ(pops.count(), 1);
}

TEST(PhonePageTest, ANewViewJumpsTheListToTheTopOnlyWhenItChanges) {
  PageRig rig;
  // Waiting for the listing as well as the names, and then running frames, lets jumps that belong
  // to the start happen before the spy is attached.
  ASSERT_TRUE(pumpUntil([&] { return rig.page->controller().namesLoaded && !rig.page->controller().loading; }));
  rig.frames();
  QSignalSpy jumps(rig.page.get(), &PhoneBrowserPage::scrollToTop);
  rig.backend->notifyChanged();  // nothing the view key holds changed
  rig.frames();
  EXPECT_EQ(jumps.count(), 0);
  // The index is looked up by category at the moment of the tap, because the order of the chips
  // depends on the selection.
  rig.page->tapChip(int(rig.page->controller().chips().indexOf(PhoneCat::category(QStringLiteral("Sport")))));
  rig.frames();
  EXPECT_EQ(jumps.count(), 1);
  EXPECT_EQ(rig.page->chipSelectedIndex(), 0);  // the selected category leads the chips
  // A chip tap while a query filters also clears the field's text.
  rig.page->searchField().fieldEdited(QStringLiteral("sp"));
  // Looked up afresh: the tap on Sport moved it to the front, so an index taken before that could
  // now name another chip.
  rig.page->tapChip(int(rig.page->controller().chips().indexOf(PhoneCat::category(QStringLiteral("News")))));
  EXPECT_TRUE(rig.page->searchText().text().isEmpty());
}

TEST(PhonePageTest, SectionSwitchIgnoresTheCurrentSectionAndASecondTap) {
  PageRig rig(ContentSection::movies);
  // Holds the first switch open. Without it the port's task would finish at once and the second
  // tap could meet a page that is no longer switching.
  rig.switchGate = std::make_shared<AsyncEvent>();
  rig.page->tapRail(QStringLiteral("movies"));
  EXPECT_TRUE(rig.switches.isEmpty());
  rig.page->tapRail(QStringLiteral("live"));
  rig.page->tapRail(QStringLiteral("series"));
  // One entry covers both guards: movies is the page's own section and did not reach the port, and
  // series was dropped while live was still waiting.
  EXPECT_EQ(rig.switches, QList<PhoneRailTarget>{PhoneRailTarget::live});
  EXPECT_TRUE(rig.page->switching());
  // The switching flag drops when the port's task ends, so the gate has to be set before waiting
  // for it.
  rig.switchGate->set();
  ASSERT_TRUE(pumpUntil([&] { return !rig.page->switching(); }));
}

// Launcher ports that record what they were asked to do. They capture this, so the rig has to
// outlive the play task. The tests ensure that by running each task to its end with waitFor.
struct PlayRig {
  PhonePlayPorts ports() {
    PhonePlayPorts p;
    p.ensureAllowed = [this](std::optional<QString>, QString) -> platform::Task<bool> {
      ++asks;
      const bool ok = allow;
      co_return ok;
    };
    p.shown = [this] { return shown; };
    // Key and duration are joined into one string, so "streamUnavailable2000" checks the message
    // and its 2000 ms together.
    p.snack = [this](const QString& key, const QString&, int ms) { snacks.append(key + QString::number(ms)); };
    p.adoptByIdentity = [this](Channel c) -> platform::Task<void> {
      adopted.append(c.name());
      co_return;
    };
    p.openPlayer = [this](Channel c, QList<Channel> zap, int index) -> platform::Task<void> {
      played.append(c.name());
      zapSize = int(zap.size());
      zapIndex = index;
      co_return;
    };
    p.openSeries = [this](Channel c) -> platform::Task<void> {
      series.append(c.name());
      co_return;
    };
    return p;
  }
  bool allow = true;
  bool shown = true;
  int asks = 0;
  QStringList snacks, adopted, played, series;
  // -1 means the player was not opened, which a size of 0 for an empty zap list could not tell
  // apart.
  int zapSize = -1, zapIndex = -1;
};

Channel playable(const QString& name, const QString& type, const QString& url) {
  ChannelFields f;
  f.id = name;
  f.name = name;
  f.streamUrl = url;
  f.type = type;
  return Channel(f);
}

TEST(PhonePlayTest, LaunchesStopWhereTheyMust) {
  const QString good = QStringLiteral("http://127.0.0.1:9/live/u/p/1.ts");
  struct Case {
    const char* name;
    Channel item;
    bool allow;
    bool shown;
    PhonePlayOutcome outcome;
    bool snack;
  };
  // Each failing row trips one guard. The refused row still counts as shown and the gone row is
  // still allowed, so neither outcome can come from the other check.
  const Case cases[] = {
      {"refused", playable("A", "live", good), false, true, PhonePlayOutcome::refused, false},
      {"gone", playable("A", "live", good), true, false, PhonePlayOutcome::gone, false},
      {"shortUrl", playable("A", "live", QStringLiteral("rtsp://x")), true, true, PhonePlayOutcome::invalidUrl, true},
      {"emptyUrl", playable("A", "live", QString()), true, true, PhonePlayOutcome::invalidUrl, true},
      {"played", playable("A", "live", good), true, true, PhonePlayOutcome::played, false},
  };
  for (const Case& c : cases) {
    PlayRig rig;
    rig.allow = c.allow;
    rig.shown = c.shown;
    // waitFor runs an event loop until the coroutine has ended, so the records below are final.
    const PhonePlayOutcome out = QCoro::waitFor(PhonePlay::play(rig.ports(), c.item, {c.item, c.item}, 1));
    EXPECT_EQ(out, c.outcome) << c.name;
    EXPECT_EQ(!rig.snacks.isEmpty(), c.snack) << c.name;
    // Only a bad address is reported to the user. A refusal and a page that has gone stay silent.
    if (c.snack) {
      EXPECT_EQ(rig.snacks.first(), QStringLiteral("streamUnavailable2000"));
    }
    EXPECT_EQ(rig.played.size(), c.outcome == PhonePlayOutcome::played ? 1 : 0) << c.name;
  }
  PlayRig zap;
  // The zap list and the index of the played channel have to reach the player unchanged: two
  // channels, with L at place 1. A live channel is not adopted.
  QCoro::waitFor(PhonePlay::play(zap.ports(), playable("L", "live", good), {playable("K", "live", good), playable("L", "live", good)}, 1));
  EXPECT_EQ(zap.zapSize, 2);
  EXPECT_EQ(zap.zapIndex, 1);
  EXPECT_TRUE(zap.adopted.isEmpty());
  PlayRig movie;
  // A movie is passed to adoptByIdentity as well as to the player, and needs no zap list.
  QCoro::waitFor(PhonePlay::play(movie.ports(), playable("M", "movie", QStringLiteral("http://127.0.0.1:9/movie/u/p/1.mp4"))));
  EXPECT_EQ(movie.adopted, QStringList{"M"});
  EXPECT_EQ(movie.played, QStringList{"M"});
  // A series never reaches the player; a refused PIN opens nothing.
  PlayRig series;
  EXPECT_EQ(QCoro::waitFor(PhonePlay::openSeries(series.ports(), playable("S", "series", good))), PhonePlayOutcome::series);
  EXPECT_EQ(series.series, QStringList{"S"});
  EXPECT_TRUE(series.played.isEmpty());
  // The same rig is used again, so the list still holding just "S" shows that S2 stopped at the
  // refusal.
  series.allow = false;
  EXPECT_EQ(QCoro::waitFor(PhonePlay::openSeries(series.ports(), playable("S2", "series", good))), PhonePlayOutcome::refused);
  EXPECT_EQ(series.series, QStringList{"S"});
}

}  // namespace
}  // namespace ombrix
