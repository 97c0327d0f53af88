// The phone browser controller over a backend of the test's own: its state table, the names
// and the selection fix-up, listings and their page cache, the live filter, the master search
// threshold, counts under the parental lock and the order of overlapping results.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>
#include <QSignalSpy>

#include "phone_test_support.h"
#include "platform/fake_clock.h"
#include "screens/phone_browser/phone_browser_controller.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"

namespace ombrix {
namespace {

using phone_test::FakeBackend;
using phone_test::PagedListing;
using phone_test::pump;
using phone_test::pumpUntil;

// Drives a PhoneBrowserController against a FakeBackend: a test sets the backend's answers first,
// calls start(), and then reads the controller's public state and the calls the backend recorded.
// Names, listings and pages arrive asynchronously, so checks on them come after pump() or
// pumpUntil(). Where the order of results matters, an AsyncEvent gate holds one answer back until
// the test has taken its next step. Signal spies count the notifications a view would receive. The
// parental tests at the end share a fixture that sets a PIN and a locked group in process-wide
// services and takes both away again.
struct StateCase {
  const char* name;
  PhoneSectionState first;
  bool requestAnswer;
  // Handed to the backend as the state to report once a load was requested. Only the row whose
  // request is accepted from idle sets it.
  std::optional<PhoneSectionState> afterRequest;
  PhoneLoadKind shown;
  // The exact number of load requests expected: 1 for the two idle rows, 0 for the rows where the
  // section already has another state.
  int requests;
  // Checked from both sides, as a names call on the backend and as the controller's own flag, so a
  // load that starts but never finishes fails the row too.
  bool namesLoad;
};

class PhoneControllerStateTest : public ::testing::TestWithParam<StateCase> {};

TEST_P(PhoneControllerStateTest, StartFollowsTheSectionState) {
  const StateCase& c = GetParam();
  FakeBackend backend;
  backend.state = c.first;
  backend.requestAnswer = c.requestAnswer;
  backend.stateAfterRequest = c.afterRequest;
  backend.names = {QStringLiteral("News")};
  PhoneBrowserController controller(backend, ContentSection::live, 60);
  // Attached before start(), so a notification sent during the call itself is counted as well.
  QSignalSpy changed(&controller, &PhoneBrowserController::changed);
  controller.start();
  pump();
  EXPECT_EQ(controller.state.kind, c.shown);
  EXPECT_EQ(int(backend.requests.size()), c.requests);
  EXPECT_EQ(backend.namesCalls > 0, c.namesLoad);
  EXPECT_EQ(controller.namesLoaded, c.namesLoad);
  // A refused request leaves the section idle, so no notification is demanded there. The other
  // rows need at least one; there is no upper limit, because a ready section goes on to load its
  // names.
  if (c.shown != PhoneLoadKind::idle) {
    EXPECT_GE(changed.count(), 1);
  }
}

// The last argument turns the name of a row into part of the test's name, which gtest accepts only
// if it is unique and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, PhoneControllerStateTest,
    ::testing::Values(
        StateCase{"IdleRequestsOnceAndReadsAgain", PhoneSectionState::idle(), true, PhoneSectionState::checking(),
                  PhoneLoadKind::checking, 1, false},
        StateCase{"IdleRefusedStaysIdle", PhoneSectionState::idle(), false, std::nullopt, PhoneLoadKind::idle, 1, false},
        StateCase{"BusyAsksNothing", {PhoneLoadKind::busy, std::nullopt, ContentSection::movies}, true, std::nullopt,
                  PhoneLoadKind::busy, 0, false},
        StateCase{"FailedAsksNothing", PhoneSectionState::failed(), true, std::nullopt, PhoneLoadKind::failed, 0, false},
        StateCase{"ReadyLoadsNames", PhoneSectionState::ready(), true, std::nullopt, PhoneLoadKind::ready, 0, true},
        StateCase{"EmptyShowsEmpty", PhoneSectionState::empty(), true, std::nullopt, PhoneLoadKind::empty, 0, false}),
    [](const ::testing::TestParamInfo<StateCase>& info) { return std::string(info.param.name); });

TEST(PhoneControllerTest, RetryForcesALoadAndReloadsNamesWhenReady) {
  FakeBackend backend;
  backend.state = PhoneSectionState::failed();
  PhoneBrowserController controller(backend, ContentSection::movies, 60);
  controller.start();
  pump();
  ASSERT_EQ(controller.state.kind, PhoneLoadKind::failed);
  backend.state = PhoneSectionState::checking();
  controller.retry();
  // Comparing the whole list proves two things: the retry asked with the flag true, and start()
  // had asked for nothing while the section was failed.
  ASSERT_EQ(backend.requests, QList<bool>{true});
  EXPECT_EQ(controller.state.kind, PhoneLoadKind::checking);
  backend.state = PhoneSectionState::ready();
  backend.names = {QStringLiteral("Drama")};
  // Changing the backend's field tells the controller nothing by itself; this notification makes
  // it read the state again and, now that it is ready, load the names.
  backend.notifyChanged();
  ASSERT_TRUE(pumpUntil([&] { return controller.namesLoaded; }));
  // The test never selects anything: a movies section moves to its first category when the names
  // arrive.
  EXPECT_EQ(controller.selected, PhoneCat::category(QStringLiteral("Drama")));
}

TEST(PhoneControllerTest, ProgressOfAPreparingLoadNotifiesAndTheTotalAlone) {
  FakeBackend backend;
  backend.state = {PhoneLoadKind::preparing, LoadingPanelData{QStringLiteral("downloading"), 10, 100, std::nullopt},
                   std::nullopt};
  PhoneBrowserController controller(backend, ContentSection::live, 60);
  controller.start();
  // Attached after start(), so the counts below cover just the two notifications sent by hand. No
  // pump stands between them and the checks, so the controller has to signal within the call.
  QSignalSpy changed(&controller, &PhoneBrowserController::changed);
  backend.state.panel->total = 200;  // the total alone changes nothing shown
  backend.notifyChanged();
  EXPECT_EQ(changed.count(), 0);
  backend.state.panel->received = 20;
  backend.notifyChanged();
  EXPECT_EQ(changed.count(), 1);
}

// The rule behind the table: a selection the section does not offer is replaced, one it does offer
// stays. Live falls back to all; movies and series fall back to the first category, or to
// favourites when there are no names. Recent is kept even though no name matches it.
TEST(PhoneControllerTest, SelectionIsFixedOnceNamesArrive) {
  struct Case {
    ContentSection section;
    QStringList names;
    PhoneCat before;
    PhoneCat after;
  };
  const QString a = QStringLiteral("Action"), b = QStringLiteral("Comedy");
  const Case cases[] = {
      {ContentSection::movies, {a, b}, PhoneCat::all(), PhoneCat::category(a)},
      {ContentSection::movies, {}, PhoneCat::all(), PhoneCat::favourites()},
      {ContentSection::series, {a}, PhoneCat::recent(), PhoneCat::recent()},
      {ContentSection::movies, {a, b}, PhoneCat::category(QStringLiteral("Gone")), PhoneCat::category(a)},
      {ContentSection::live, {a}, PhoneCat::category(QStringLiteral("Gone")), PhoneCat::all()},
      {ContentSection::live, {a, b}, PhoneCat::category(b), PhoneCat::category(b)},
  };
  for (const Case& c : cases) {
    FakeBackend backend;
    backend.names = c.names;
    PhoneBrowserController controller(backend, c.section, 60);
    // Set before start(), so the fix-up meets it when the names arrive.
    controller.selected = c.before;
    controller.start();
    // Both conditions are needed, since the names can be in while the listing of the corrected
    // selection is still loading.
    ASSERT_TRUE(pumpUntil([&] { return controller.namesLoaded && !controller.loading; }));
    EXPECT_EQ(controller.selected, c.after) << int(c.section) << " " << c.before.name.toStdString();
  }
}

TEST(PhoneControllerTest, PanelAndChipsFollowTheSection) {
  FakeBackend backend;
  for (int i = 0; i < 20; ++i) backend.names.append(QStringLiteral("Cat %1").arg(i));
  PhoneBrowserController live(backend, ContentSection::live, 60);
  live.start();
  ASSERT_TRUE(pumpUntil([&] { return live.namesLoaded; }));
  // Three fixed entries and the 20 names.
  ASSERT_EQ(live.panelCats.size(), 23);
  EXPECT_EQ(live.panelCats.at(0), PhoneCat::all());
  EXPECT_EQ(live.panelCats.at(2), PhoneCat::recent());
  live.select(PhoneCat::category(QStringLiteral("Cat 5")));
  const QList<PhoneCat> chips = live.chips();
  EXPECT_EQ(chips.first(), PhoneCat::category(QStringLiteral("Cat 5")));
  // The selected category leads, then come the three fixed entries and 16 names. With Cat 5 moved
  // to the front, 19 other names remain, so three of them are left out of the row.
  EXPECT_EQ(chips.size(), 1 + 3 + 16);
  // The leading chip must not appear a second time at its usual place.
  EXPECT_FALSE(chips.mid(1).contains(PhoneCat::category(QStringLiteral("Cat 5"))));

  // Outside live the panel starts with favourites and goes straight on to the categories; all and
  // recent are not among its first entries or in the chips.
  PhoneBrowserController series(backend, ContentSection::series, 60);
  series.start();
  ASSERT_TRUE(pumpUntil([&] { return series.namesLoaded; }));
  EXPECT_EQ(series.panelCats.at(0), PhoneCat::favourites());
  EXPECT_EQ(series.panelCats.at(1), PhoneCat::category(QStringLiteral("Cat 0")));
  EXPECT_FALSE(series.chips().contains(PhoneCat::recent()));
  EXPECT_FALSE(series.chips().contains(PhoneCat::all()));
}

TEST(PhoneControllerTest, FailuresFallBackToEmptyResults) {
  FakeBackend backend;
  backend.failNames = true;
  PhoneBrowserController controller(backend, ContentSection::live, 60);
  controller.start();
  // A failed names load still has to end with namesLoaded set, otherwise this wait would run out.
  ASSERT_TRUE(pumpUntil([&] { return controller.namesLoaded && !controller.loading; }));
  EXPECT_TRUE(controller.names.isEmpty());
  EXPECT_EQ(controller.count(), 0);
  // The count of 0 must come from a listing that exists and is empty, not from a missing one.
  ASSERT_TRUE(controller.listing);
}

TEST(PhoneControllerTest, PagedListingReadsEachPageOnceAndKeepsFourteen) {
  FakeBackend backend;
  backend.names = {QStringLiteral("Drama")};
  // 1200 rows, which is 20 pages of 60. With hold set, a read stays open until the test sets its
  // gate.
  auto paged = std::make_shared<PagedListing>(60 * 20, /*hold=*/true);
  backend.listings.insert(PhoneCat::category(QStringLiteral("Drama")), paged);
  PhoneBrowserController controller(backend, ContentSection::movies, 60);
  controller.start();
  ASSERT_TRUE(pumpUntil([&] { return controller.listing && !controller.loading; }));
  EXPECT_EQ(controller.count(), 1200);
  // A paged listing has no complete list in memory, so callers must be ready for null here and go
  // through itemAt().
  EXPECT_EQ(controller.memoryList(), nullptr);

  // Past the end: none, and nothing read.
  EXPECT_FALSE(controller.itemAt(1200));
  EXPECT_TRUE(paged->reads.isEmpty());
  // An uncached page is read once however often it is asked for.
  for (int i = 0; i < 5; ++i) EXPECT_FALSE(controller.itemAt(61));
  // Row 61 lies on page 1, which starts at offset 60. Five requests while that read is open still
  // give a single read.
  ASSERT_EQ(paged->reads, QList<int>{60});
  QSignalSpy revisions(&controller, &PhoneBrowserController::listingRevisionChanged);
  paged->gates.at(0)->set();
  ASSERT_TRUE(pumpUntil([&] { return controller.cachedPages().count(1) == 1; }));
  EXPECT_GE(revisions.count(), 1);
  ASSERT_TRUE(controller.itemAt(61));
  EXPECT_EQ(controller.itemAt(61)->name(), QStringLiteral("Row 61"));

  // Fifteen pages read: the one farthest from the last asked for goes.
  for (int p = 2; p <= 15; ++p) {
    controller.itemAt(p * 60);
    // The last gate belongs to the read that itemAt() has just started. Waiting for each page
    // before asking for the next keeps the order of arrival fixed.
    paged->gates.last()->set();
    ASSERT_TRUE(pumpUntil([&] { return controller.cachedPages().count(p) == 1; }));
  }
  // Page 1 and pages 2 to 15 make fifteen reads. When page 15 arrives, page 1 is 14 pages away and
  // page 2 only 13, so page 1 is dropped.
  EXPECT_EQ(int(controller.cachedPages().size()), 14);
  EXPECT_EQ(controller.cachedPages().count(1), 0u);
  EXPECT_EQ(controller.cachedPages().count(15), 1u);
}

TEST(PhoneControllerTest, AFailedPageReadIsAskedForAgain) {
  FakeBackend backend;
  backend.names = {QStringLiteral("Drama")};
  auto paged = std::make_shared<PagedListing>(200);
  // Applies to one read; the second attempt below succeeds.
  paged->failNext = true;
  backend.listings.insert(PhoneCat::category(QStringLiteral("Drama")), paged);
  PhoneBrowserController controller(backend, ContentSection::movies, 60);
  controller.start();
  ASSERT_TRUE(pumpUntil([&] { return controller.listing && !controller.loading; }));
  EXPECT_FALSE(controller.itemAt(0));
  // A failed page has to leave the in-flight set. If it stayed there, later requests would be
  // taken for repeats of an open read and the page would never load.
  ASSERT_TRUE(pumpUntil([&] { return controller.pagesInFlight().isEmpty(); }));
  EXPECT_TRUE(controller.cachedPages().empty());
  EXPECT_FALSE(controller.itemAt(0));
  ASSERT_TRUE(pumpUntil([&] { return controller.itemAt(0).has_value(); }));
  // The wait above calls itemAt() over and over, yet there are exactly two reads: the failed one
  // and one retry.
  EXPECT_EQ(paged->reads, (QList<int>{0, 0}));
}

TEST(PhoneControllerTest, ALateListingOfAnotherCategoryIsDropped) {
  FakeBackend backend;
  backend.names = {QStringLiteral("A"), QStringLiteral("B")};
  const PhoneCat a = PhoneCat::category(QStringLiteral("A")), b = PhoneCat::category(QStringLiteral("B"));
  backend.listings.insert(a, std::make_shared<PhoneListListing>(phone_test::items(3, QStringLiteral("A"))));
  backend.listings.insert(b, std::make_shared<PhoneListListing>(phone_test::items(5, QStringLiteral("B"))));
  auto gate = std::make_shared<AsyncEvent>();
  // Only A is held back, so B, selected later, is answered first. The sizes 3 and 5 tell which
  // listing is shown.
  backend.listingGates.insert(a, gate);
  PhoneBrowserController controller(backend, ContentSection::live, 60);
  controller.start();
  ASSERT_TRUE(pumpUntil([&] { return controller.namesLoaded; }));
  controller.select(a);
  controller.select(b);
  ASSERT_TRUE(pumpUntil([&] { return !controller.loading; }));
  EXPECT_EQ(controller.count(), 5);
  gate->set();
  // A plain pump, because nothing is expected to change: A's rows arrive now and must not replace
  // those of B.
  pump();
  EXPECT_EQ(controller.count(), 5);
  EXPECT_EQ(controller.selected, b);
}

TEST(PhoneControllerTest, LiveFilterWaitsForAPauseAndClearingRestoresAtOnce) {
  // Never passed to the controller, yet its filter delay follows this clock. Being declared first,
  // it is also destroyed last, after the controller.
  platform::FakeClock clock;
  FakeBackend backend;
  ChannelList list;
  for (const char* n : {"abc one", "ab two", "xyz"}) list.append(phone_test::item(QString::fromLatin1(n), QString::fromLatin1(n), std::nullopt));
  backend.listings.insert(PhoneCat::all(), std::make_shared<PhoneListListing>(list));
  PhoneBrowserController controller(backend, ContentSection::live, 60);
  controller.start();
  ASSERT_TRUE(pumpUntil([&] { return controller.namesLoaded && !controller.loading && controller.listing; }));
  ASSERT_EQ(controller.count(), 3);
  QSignalSpy revisions(&controller, &PhoneBrowserController::listingRevisionChanged);
  controller.setQuery(QStringLiteral("a"));
  clock.advance(100);
  controller.setQuery(QStringLiteral("ab"));
  clock.advance(100);
  controller.setQuery(QStringLiteral("ABC"));
  EXPECT_EQ(controller.count(), 3);
  EXPECT_EQ(revisions.count(), 0);
  // Every edit restarts a wait of 200. The edits come at 0, 100 and 200, so the filter is due at
  // 400; this step stops at 399.
  clock.advance(199);
  EXPECT_EQ(revisions.count(), 0);
  clock.advance(1);
  // Three edits give one new revision, for the last text alone.
  EXPECT_EQ(revisions.count(), 1);
  // "ABC" finds "abc one" whatever the case; "ab two" matched the earlier text but not this one.
  EXPECT_EQ(controller.count(), 1);
  ASSERT_NE(controller.memoryList(), nullptr);
  EXPECT_EQ(controller.memoryList()->first().name(), QStringLiteral("abc one"));
  EXPECT_TRUE(controller.searchActive());
  EXPECT_EQ(controller.countFor(PhoneCat::all()), std::nullopt);  // no count while a query filters
  controller.setQuery(QString());
  // The clock has not moved since the query was cleared, so the full list is back without any
  // delay.
  EXPECT_EQ(controller.count(), 3);
  EXPECT_EQ(revisions.count(), 2);
  EXPECT_FALSE(controller.filterPending());
}

TEST(PhoneControllerTest, MasterSearchStartsAtTwoCharactersAndSearchPreparesOnce) {
  FakeBackend backend;
  backend.names = {QStringLiteral("Drama")};
  PhoneBrowserController controller(backend, ContentSection::movies, 60);
  controller.start();
  controller.setQuery(QStringLiteral("a"));
  EXPECT_TRUE(controller.searchActive());
  EXPECT_FALSE(controller.masterActive());
  controller.setQuery(QStringLiteral("ab"));
  EXPECT_TRUE(controller.masterActive());
  controller.onSearchFocus();
  controller.onSearchFocus();
  pump();
  // Two focus events lead to one preparation.
  EXPECT_EQ(backend.prepareCalls, 1);

  PhoneBrowserController live(backend, ContentSection::live, 60);
  // Three characters are past the threshold, but a live section filters its own listing instead of
  // starting a master search.
  live.setQuery(QStringLiteral("abc"));
  EXPECT_FALSE(live.masterActive());
  live.onSearchFocus();
  pump();
  // The backend is shared with the movies controller, so an unchanged count shows that focusing
  // the live search prepares nothing.
  EXPECT_EQ(backend.prepareCalls, 1);
}

TEST(PhoneControllerTest, GoingToTheSelectedCategoryClearsTheQuery) {
  FakeBackend backend;
  backend.names = {QStringLiteral("Drama"), QStringLiteral("Crime")};
  PhoneBrowserController controller(backend, ContentSection::movies, 60);
  controller.start();
  ASSERT_TRUE(pumpUntil([&] { return controller.listing && !controller.loading; }));
  // Drama, the first name, is already selected and open here. The number is kept to show that
  // returning to it opens no listing again.
  const int opened = int(backend.listingCalls.size());
  controller.setQuery(QStringLiteral("heat"));
  ASSERT_TRUE(controller.masterActive());
  controller.goToCategory(QStringLiteral("Drama"));
  EXPECT_TRUE(controller.query.isEmpty());
  EXPECT_FALSE(controller.masterActive());
  EXPECT_EQ(int(backend.listingCalls.size()), opened);  // the listing is kept
  controller.setQuery(QStringLiteral("heat"));
  controller.goToCategory(QStringLiteral("Crime"));
  EXPECT_TRUE(controller.query.isEmpty());
  EXPECT_EQ(controller.selected, PhoneCat::category(QStringLiteral("Crime")));
}

TEST(PhoneControllerTest, FavouriteToggleRaisesOnlyTheFavouritesRevision) {
  FakeBackend backend;
  PhoneBrowserController controller(backend, ContentSection::live, 60);
  const Channel c = phone_test::item(QStringLiteral("1"), QStringLiteral("One"), std::nullopt);
  QSignalSpy favs(&controller, &PhoneBrowserController::favouritesRevisionChanged);
  QCoro::waitFor(controller.toggleFavourite(c));
  EXPECT_TRUE(controller.isFavourite(c));
  // The signal and the counter must move together, once for one toggle. No start() is needed for
  // favourites.
  EXPECT_EQ(favs.count(), 1);
  EXPECT_EQ(controller.favouritesRevision, 1);
}

TEST(PhoneControllerTest, ResultsAfterDisposeAreDropped) {
  FakeBackend backend;
  backend.names = {QStringLiteral("A")};
  auto gate = std::make_shared<AsyncEvent>();
  // Live begins on all, so this gate leaves the first listing pending while the names load
  // normally.
  backend.listingGates.insert(PhoneCat::all(), gate);
  auto controller = std::make_unique<PhoneBrowserController>(backend, ContentSection::live, 60);
  controller->start();
  ASSERT_TRUE(pumpUntil([&] { return controller->namesLoaded; }));
  ASSERT_TRUE(controller->loading);
  QSignalSpy changed(controller.get(), &PhoneBrowserController::changed);
  // Disposed while the listing is still open, so that its result, released next, reaches a
  // controller that must ignore it.
  controller->dispose();
  gate->set();
  pump();
  EXPECT_EQ(changed.count(), 0);
  EXPECT_FALSE(controller->listing);
  // The pump after this lets any work still queued run once the object is gone.
  controller.reset();
  pump();
}

// Puts the parental lock in force for a test. The guard and the service are singletons that
// outlive it, so TearDown() removes the locked group and the PIN; otherwise the tests that follow
// would run restricted.
class PhoneControllerGuardTest : public ::testing::Test {
protected:
  void SetUp() override {
    ParentalGuard::instance().init();
    QCoro::waitFor(ParentalService::instance().setPin(QStringLiteral("1234")));
    ParentalService::instance().setLockedGroups({QStringLiteral("Adults")});
    // Stops a test whose lock did not take effect, as its checks would mean nothing. gtest skips
    // the body after a fatal failure here but still runs TearDown().
    ASSERT_TRUE(ParentalGuard::instance().restricting());
  }
  void TearDown() override {
    ParentalService::instance().setLockedGroups({});
    QCoro::waitFor(ParentalService::instance().removePin());
  }
};

TEST_F(PhoneControllerGuardTest, ALockedCategoryShowsTheLockWithoutAskingTheBackend) {
  FakeBackend backend;
  // The locked name comes first on purpose: simply taking the first category would select it.
  backend.names = {QStringLiteral("Adults"), QStringLiteral("Drama")};
  PhoneBrowserController controller(backend, ContentSection::movies, 60);
  controller.start();
  ASSERT_TRUE(pumpUntil([&] { return controller.listing && !controller.loading; }));
  // The first unblocked category is chosen.
  EXPECT_EQ(controller.selected, PhoneCat::category(QStringLiteral("Drama")));
  const int calls = int(backend.listingCalls.size());
  controller.select(PhoneCat::category(QStringLiteral("Adults")));
  // Checked without a pump: the lock has to show as soon as select() returns, with no rows and no
  // new listing call.
  EXPECT_TRUE(controller.categoryLocked);
  EXPECT_EQ(controller.count(), 0);
  EXPECT_FALSE(controller.itemAt(0));
  EXPECT_EQ(int(backend.listingCalls.size()), calls);
}

TEST_F(PhoneControllerGuardTest, LiveCountsAreWithheldWhileTheLockRestricts) {
  FakeBackend backend;
  backend.names = {QStringLiteral("News"), QStringLiteral("Sport")};
  backend.counts = {{PhoneCat::category(QStringLiteral("News")), 4}, {PhoneCat::category(QStringLiteral("Sport")), 9}};
  // Three rows against a stored count of 4, so the check below can tell the listing's size from
  // the backend's number.
  backend.listings.insert(PhoneCat::category(QStringLiteral("News")),
                          std::make_shared<PhoneListListing>(phone_test::items(3)));
  PhoneBrowserController controller(backend, ContentSection::live, 60);
  controller.start();
  controller.ensureCounts();
  ASSERT_TRUE(pumpUntil([&] { return backend.countsCalls == 1 && !controller.counts.isEmpty(); }));
  controller.select(PhoneCat::category(QStringLiteral("News")));
  ASSERT_TRUE(pumpUntil([&] { return !controller.loading; }));
  // The count of 9 has been loaded, but live does not give it out while the lock restricts.
  EXPECT_EQ(controller.countFor(PhoneCat::category(QStringLiteral("Sport"))), std::nullopt);
  // The selected category shows what it lists now.
  EXPECT_EQ(controller.countFor(PhoneCat::category(QStringLiteral("News"))), 3);

  PhoneBrowserController movies(backend, ContentSection::movies, 60);
  movies.start();
  movies.ensureCounts();
  ASSERT_TRUE(pumpUntil([&] { return !movies.counts.isEmpty(); }));
  // The same lock and the same counts: movies still shows the backend's number, so withholding
  // depends on the section.
  EXPECT_EQ(movies.countFor(PhoneCat::category(QStringLiteral("Sport"))), 9);
}

}  // namespace
}  // namespace ombrix
