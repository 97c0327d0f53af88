// The phone browser's services backend over real stores: a prepared movie section written to
// disk, live lists of the test's own, favourites and history through its ports, the guard of
// the running program. Also the layout switches.
#include <gtest/gtest.h>

#include <QCoro/QCoroTask>

#include "browser/browser_test_support.h"
#include "phone_test_support.h"
#include "platform/preferences.h"
#include "screens/browser/browser_index_cache.h"
#include "screens/phone_browser/phone_browser_backend.h"
#include "screens/phone_browser/phone_browser_rules.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "support/full_disk.h"
#include "support/task_outcome.h"

namespace ombrix {
namespace {

using phone_test::item;

// Every port handed to the backend is a lambda that reads these fields when it is called, so a
// test can fill favourites, history or catalogue before or after make(). The lambdas hold the
// rig's address, so a rig has to stay where it was built while its backend lives.
struct BackendRig {
  // A null playlist stands for a live catalogue that has not arrived; the tests of prepared
  // movies, progress and load states run that way.
  explicit BackendRig(PlaylistDataPtr d = nullptr, ChannelSortMode mode = ChannelSortMode::providerDefault)
      : data(std::move(d)) {
    // The in-memory preferences go in before the mode is set, so the sort order a test asks for is
    // written there. The mode is set after the reset, so the reset cannot undo it.
    ContentOrderPref::setStoreForTests(std::make_shared<platform::MemoryPreferences>());
    ContentOrderPref::resetForTests();
    ContentOrderPref::set(mode);
    // This cache is reached through static calls and belongs to no rig, so it is emptied here to
    // keep one test's index out of the next.
    BrowserIndexCache::resetForTests();
    loader = browser_test::makeLoader(store.path());
    prepared = std::make_unique<PreparedCatalogService>(store.path());
  }
  // The backend goes first, while the loader, the prepared store and the fields its ports read
  // still exist. Only then is the sort preference reset and the test's preferences store taken
  // out.
  ~BackendRig() {
    backend.reset();
    ContentOrderPref::resetForTests();
    ContentOrderPref::setStoreForTests(nullptr);
  }
  // The backend gets plain pointers to the loader and the prepared store, so a test that wants
  // another loader must put it in before calling this. A second call destroys the earlier backend,
  // and references to it dangle.
  ServicesPhoneBrowserBackend& make() {
    PhoneBackendServices s;
    s.loader = loader.get();
    s.prepared = prepared.get();
    s.playlistData = [this] { return data; };
    s.isFavourite = [this](const Channel& c) { return favourites.contains(c.streamUrl()); };
    // The number passed in is ignored and the whole list comes back, all sections mixed, so
    // picking the section and the order is left to the backend. A coroutine lambda finds its
    // captures in the closure and not in the coroutine's frame, so the stored function has to
    // outlive the task.
    s.resolveFavourites = [this](int) -> platform::Task<ChannelList> {
      ChannelList out = favouriteItems;
      co_return out;
    };
    // Matches come back in catalogue order, not in the order of the URLs, and a URL without a
    // match is left out. The backend therefore has to restore the order itself. The list is taken
    // by value, so the coroutine has its own copy while it runs.
    s.resolveByUrls = [this](QStringList urls, int) -> platform::Task<ChannelList> {
      ChannelList out;
      for (const Channel& c : catalogue)
        if (urls.contains(c.streamUrl())) out.append(c);
      co_return out;
    };
    s.continueWatching = [this] { return history; };
    s.recentLive = [this] { return liveHistory; };
    // An id without an entry gives an empty optional, the same answer as an entry stored without a
    // value.
    s.vodPosition = [this](const QString& id) { return positions.value(id); };
    s.vodDuration = [this](const QString& id) { return durations.value(id); };
    backend = std::make_unique<ServicesPhoneBrowserBackend>(s);
    return *backend;
  }
  ChannelList read(PhoneListing& listing) {
    return QCoro::waitFor(listing.read(0, listing.total() + 10));
  }
  QStringList namesOf(const ChannelList& list) {
    QStringList out;
    for (const Channel& c : list) out.append(c.name());
    return out;
  }

  // Members are destroyed in reverse order, so the directory outlives the loader and the prepared
  // store that were opened on its path.
  browser_test::StoreDir store;
  PlaylistDataPtr data;
  std::unique_ptr<CatalogSectionLoader> loader;
  std::unique_ptr<PreparedCatalogService> prepared;
  std::unique_ptr<ServicesPhoneBrowserBackend> backend;
  QSet<QString> favourites;
  // Oldest first: the favourites listing is expected to show the last entry at the top.
  ChannelList favouriteItems;
  ChannelList catalogue;
  QList<Channel> history;
  QList<Channel> liveHistory;
  QHash<QString, std::optional<qint64>> positions;
  QHash<QString, std::optional<qint64>> durations;
};

TEST(PhoneBackendTest, BigLiveListsKeepProviderOrderUnderAllWhileCategoriesSort) {
  auto d = std::make_shared<PlaylistData>();
  // Names run against the ids: id 0 is "Ch 05001" and id 5000 is "Ch 00001". The padding to five
  // digits makes text order equal number order, so a sorted list and the provider's list start at
  // opposite ends.
  for (int i = 0; i < 5001; ++i)
    d->liveTv.append(item(QString::number(i), QStringLiteral("Ch %1").arg(5001 - i, 5, 10, QLatin1Char('0')),
                          i < 3 ? QStringLiteral("Small") : QStringLiteral("Big")));
  BackendRig rig(d, ChannelSortMode::az);
  auto& b = rig.make();
  const PhoneListingPtr all = QCoro::waitFor(b.listing(ContentSection::live, PhoneCat::all()));
  ASSERT_EQ(all->total(), 5001);
  // Sorted A to Z, the first would be id 5000. Id 0 shows that the provider's order was kept
  // despite the az mode.
  EXPECT_EQ(all->items()->first().id(), QStringLiteral("0"));
  // The three channels arrive as 05001, 05000, 04999 and must come out reversed, so the sort still
  // applies within a category of a big list.
  const PhoneListingPtr small = QCoro::waitFor(b.listing(ContentSection::live, PhoneCat::category(QStringLiteral("Small"))));
  EXPECT_EQ(rig.namesOf(*small->items()), (QStringList{"Ch 04999", "Ch 05000", "Ch 05001"}));
  EXPECT_EQ(QCoro::waitFor(b.categoryNames(ContentSection::live)), (QStringList{"Big", "Small"}));
  EXPECT_EQ(b.stateOf(ContentSection::live, false).kind, PhoneLoadKind::ready);
}

TEST(PhoneBackendTest, SmallLiveListsSortTheAllSelectorToo) {
  auto d = std::make_shared<PlaylistData>();
  for (const char* n : {"b", "c", "a"}) d->liveTv.append(item(QString::fromLatin1(n), QString::fromLatin1(n), std::nullopt));
  BackendRig rig(d, ChannelSortMode::za);
  auto& b = rig.make();
  const PhoneListingPtr all = QCoro::waitFor(b.listing(ContentSection::live, PhoneCat::all()));
  EXPECT_EQ(rig.namesOf(*all->items()), (QStringList{"c", "b", "a"}));
  // Blank group titles count as "Uncategorized".
  EXPECT_EQ(QCoro::waitFor(b.categoryNames(ContentSection::live)), QStringList{"Uncategorized"});
  const PhoneListingPtr page = QCoro::waitFor(b.listing(ContentSection::live, PhoneCat::category("Uncategorized")));
  // The arguments are offset and count. Of three items, offset 1 leaves two although five are
  // asked for, and offset 3 is the end and gives an empty page, not an error.
  EXPECT_EQ(QCoro::waitFor(page->read(1, 5)).size(), 2);
  EXPECT_TRUE(QCoro::waitFor(page->read(3, 5)).isEmpty());
}

TEST(PhoneBackendTest, FavouritesAndRecentAreResolvedPerSection) {
  BackendRig rig(std::make_shared<PlaylistData>());
  for (int i = 0; i < 300; ++i) rig.favouriteItems.append(item(QStringLiteral("l%1").arg(i), QStringLiteral("Live %1").arg(i), std::nullopt));
  rig.favouriteItems.append(item("m1", "Movie One", QStringLiteral("Drama"), "movie"));
  rig.favouriteItems.append(item("m2", "Movie Two", QStringLiteral("Drama"), "movie"));
  rig.favouriteItems.append(item("s1", "Show", QStringLiteral("Drama"), "series"));
  auto& b = rig.make();
  const PhoneListingPtr movies = QCoro::waitFor(b.listing(ContentSection::movies, PhoneCat::favourites()));
  // Many live favourites never crowd the movies out; newest (last) first.
  EXPECT_EQ(rig.namesOf(*movies->items()), (QStringList{"Movie Two", "Movie One"}));
  const PhoneListingPtr series = QCoro::waitFor(b.listing(ContentSection::series, PhoneCat::favourites()));
  EXPECT_EQ(rig.namesOf(*series->items()), QStringList{"Show"});
  // A section without data still gives a listing with a total of 0, never a null pointer.
  EXPECT_EQ(QCoro::waitFor(b.listing(ContentSection::movies, PhoneCat::all()))->total(), 0);

  const Channel a = item("a", "A", std::nullopt, "movie"), gone = item("g", "Gone", std::nullopt, "movie"),
                c = item("c", "C", std::nullopt, "movie");
  // The catalogue holds C before A while the history has A first, so the expected A, C shows that
  // the order comes from the history. "Gone" is in the history but not in the catalogue and drops
  // out.
  rig.catalogue = {c, a};
  rig.history = {a, gone, c, item("x", "Live", std::nullopt, "live")};
  const PhoneListingPtr recent = QCoro::waitFor(b.listing(ContentSection::movies, PhoneCat::recent()));
  EXPECT_EQ(rig.namesOf(*recent->items()), (QStringList{"A", "C"}));
}

TEST(PhoneBackendTest, ProgressKeepsOnlyPartlyWatchedMovies) {
  BackendRig rig;
  struct Case {
    const char* id;
    std::optional<qint64> pos, dur;
    std::optional<double> expected;
  };
  // Only 50000 of 100000 gives a bar, at 0.5. A position of 500 is barely started and 95000 is as
  // good as finished. 300 of 900 is a third of the way and still gives none, so the fraction alone
  // does not decide.
  const Case cases[] = {{"half", 50000, 100000, 0.5},  {"start", 500, 100000, std::nullopt},
                        {"end", 95000, 100000, std::nullopt}, {"short", 300, 900, std::nullopt},
                        {"nopos", std::nullopt, 100000, std::nullopt}};
  for (const Case& c : cases) {
    rig.history.append(item(c.id, c.id, std::nullopt, "movie"));
    rig.positions.insert(c.id, c.pos);
    rig.durations.insert(c.id, c.dur);
  }
  auto& b = rig.make();
  const PhoneProgress p = QCoro::waitFor(b.progress(ContentSection::movies));
  // Absence is checked with contains(), because value() would return 0 for a missing id and hide
  // the difference from a bar at zero.
  for (const Case& c : cases) {
    if (c.expected) {
      EXPECT_DOUBLE_EQ(p.value(c.id), *c.expected) << c.id;
    }
    else EXPECT_FALSE(p.contains(c.id)) << c.id;
  }
  EXPECT_TRUE(QCoro::waitFor(b.progress(ContentSection::series)).isEmpty());
}

TEST(PhoneBackendTest, PreparedMoviesGiveNamesCountsAndPagedListings) {
  BackendRig rig;
  browser_test::writeMovies(rig.store.path(), {QStringLiteral("Drama"), QStringLiteral("Comedy")}, 130);
  // The files were written after the loader was built, so it has to look at the disk again before
  // the section can read as ready.
  QCoro::waitFor(rig.loader->refreshStatuses(false));
  auto& b = rig.make();
  ASSERT_EQ(b.stateOf(ContentSection::movies, false).kind, PhoneLoadKind::ready);
  EXPECT_EQ(QCoro::waitFor(b.categoryNames(ContentSection::movies)), (QStringList{"Drama", "Comedy"}));
  const QHash<PhoneCat, int> counts = QCoro::waitFor(b.categoryCounts(ContentSection::movies));
  EXPECT_EQ(counts.value(PhoneCat::category("Comedy")), 130);
  const PhoneListingPtr drama = QCoro::waitFor(b.listing(ContentSection::movies, PhoneCat::category("Drama")));
  EXPECT_EQ(drama->total(), 130);
  // A prepared listing has no list in memory and gives null here, unlike the live listings, so
  // callers must go through read().
  EXPECT_EQ(drama->items(), nullptr);
  // Offset 120 of 130 leaves 10 items although 60 are asked for: the last page is cut short, not
  // padded.
  const ChannelList page = QCoro::waitFor(drama->read(120, 60));
  ASSERT_EQ(page.size(), 10);
  EXPECT_EQ(page.first().type(), QStringLiteral("movie"));
  EXPECT_EQ(page.first().groupTitle(), QStringLiteral("Drama"));
  EXPECT_EQ(QCoro::waitFor(b.listing(ContentSection::movies, PhoneCat::category("Nope")))->total(), 0);
}

TEST(PhoneBackendTest, MoviesRequestedWithoutDataReadCheckingUntilTheLoadEnded) {
  BackendRig rig;
  auto& b = rig.make();
  // The second argument tells whether the section was asked for. The same missing data reads idle
  // when it was not and checking when it was.
  EXPECT_EQ(b.stateOf(ContentSection::movies, false).kind, PhoneLoadKind::idle);
  EXPECT_EQ(b.stateOf(ContentSection::movies, true).kind, PhoneLoadKind::checking);
  // The end of a load is noted per section: movies turn from checking to empty, while series,
  // asked for in the same way, go on checking.
  b.noteLoadEnded(int(ContentSection::movies), true);
  EXPECT_EQ(b.stateOf(ContentSection::movies, true).kind, PhoneLoadKind::empty);
  EXPECT_EQ(b.stateOf(ContentSection::series, true).kind, PhoneLoadKind::checking);
  // Live without a catalogue, asked for: checking.
  EXPECT_EQ(b.stateOf(ContentSection::live, true).kind, PhoneLoadKind::checking);
  EXPECT_EQ(b.stateOf(ContentSection::live, false).kind, PhoneLoadKind::idle);
}

// The co_return is never reached, but it makes this a coroutine. The exception is then kept in the
// task and thrown at whoever awaits it; in a plain function it would escape from the call itself.
platform::Task<PreparedMeta> refusedPreparation(QString, QString) {
  throw std::runtime_error("HTTP 503 for get_vod_streams");
  co_return PreparedMeta{};
}

// A section whose preparation a full disk stopped (the store's volume is a filled tmpfs)
// fails with the words of a full storage; another failure keeps the words of its own class.
TEST(PhoneBackendTest, AFullDiskFailsTheSectionWithTheStorageWords) {
  for (const bool full : {true, false}) {
    SCOPED_TRACE(full ? "full" : "refused");
    BackendRig rig;
    // Declared after the rig, so the small volume is released before the rig removes the directory
    // it is mounted on. Both passes use the same volume, and only the filling differs.
    test::FullDisk disk(512 * 1024, rig.store.path());
    if (!disk.ok()) GTEST_SKIP() << "needs root to mount a small volume";
    if (full) {
      ASSERT_TRUE(disk.fill());
    }
    // The rig's first loader is replaced once the volume is in place and before make(), which
    // passes the loader's address on.
    rig.loader = browser_test::makeLoader(rig.store.path(), [&](CatalogBackend& b) {
      browser_test::preparedAccount(b, rig.store.path(), rig.prepared.get(),
                                    full ? browser_test::PrepareInto(browser_test::writtenTitles)
                                         : browser_test::PrepareInto(refusedPreparation));
    });
    auto& b = rig.make();
    // The request only starts the load. The state is read after the loader has no running section
    // left, since before that it would not show the failure yet.
    ASSERT_TRUE(b.requestLoad(ContentSection::series));
    ASSERT_TRUE(phone_test::pumpUntil([&] { return !rig.loader->runningSection(); }));
    const PhoneSectionState state = b.stateOf(ContentSection::series, true);
    EXPECT_EQ(state.kind, PhoneLoadKind::failed);
    ASSERT_TRUE(state.panel);
    // The provider answered 503: a reply, not a connection that failed.
    EXPECT_EQ(state.panel->failureKey, full ? "prefsDiskFull" : "errProviderReply");
  }
}

// The guard and the parental service are single instances for the whole program, so a PIN or
// locked group left behind would hide channels in later tests. TearDown takes both away again.
class PhoneBackendGuardTest : public ::testing::Test {
protected:
  void SetUp() override {
    ParentalGuard::instance().init();
    QCoro::waitFor(ParentalService::instance().setPin(QStringLiteral("1234")));
    ParentalService::instance().setLockedGroups({QStringLiteral("Locked")});
    // A fatal failure in SetUp keeps the test body from running, so no test here can pass merely
    // because the lock was not on.
    ASSERT_TRUE(ParentalGuard::instance().restricting());
  }
  void TearDown() override {
    ParentalService::instance().setLockedGroups({});
    QCoro::waitFor(ParentalService::instance().removePin());
  }
};

TEST_F(PhoneBackendGuardTest, LiveCountsCountBlockedChannelsButLeaveOutTheAllSelector) {
  auto d = std::make_shared<PlaylistData>();
  for (int i = 0; i < 3; ++i) d->liveTv.append(item(QStringLiteral("l%1").arg(i), QStringLiteral("L %1").arg(i), QStringLiteral("Locked")));
  d->liveTv.append(item("n", "News 1", QStringLiteral("News")));
  BackendRig rig(d);
  auto& b = rig.make();
  const QHash<PhoneCat, int> counts = QCoro::waitFor(b.categoryCounts(ContentSection::live));
  // The categories count 3 locked channels and 1 open one, but All lists just "News 1". A total of
  // 4 would not match that list, so no count is given for All.
  EXPECT_FALSE(counts.contains(PhoneCat::all()));
  EXPECT_EQ(counts.value(PhoneCat::category("Locked")), 3);
  EXPECT_EQ(counts.value(PhoneCat::category("News")), 1);
  // The second request for the same lists must be answered from the first result: the build
  // counter stays at 1.
  QCoro::waitFor(b.categoryCounts(ContentSection::live));
  EXPECT_EQ(b.liveCountBuilds(), 1);
  const PhoneListingPtr all = QCoro::waitFor(b.listing(ContentSection::live, PhoneCat::all()));
  EXPECT_EQ(rig.namesOf(*all->items()), QStringList{"News 1"});
}

TEST_F(PhoneBackendGuardTest, FavouritesOfALockedCategoryStayOut) {
  BackendRig rig;
  rig.favouriteItems = {item("m1", "Open", QStringLiteral("Drama"), "movie"), item("m2", "Shut", QStringLiteral("Locked"), "movie")};
  auto& b = rig.make();
  const PhoneListingPtr movies = QCoro::waitFor(b.listing(ContentSection::movies, PhoneCat::favourites()));
  EXPECT_EQ(rig.namesOf(*movies->items()), QStringList{"Open"});
}

TEST_F(PhoneBackendGuardTest, MasterSearchCountLeavesOutLockedHits) {
  BackendRig rig;
  browser_test::writeMovies(rig.store.path(), {QStringLiteral("Drama"), QStringLiteral("Locked")}, 10);
  QCoro::waitFor(rig.loader->refreshStatuses(false));
  // The prepared store answers, and it always reports its total.
  ASSERT_TRUE(rig.loader->usePreparedFor(CatalogSection::movies));
  auto& b = rig.make();
  // The same fetch is called before and after the category names are loaded. The lock works
  // differently in the two cases, but hits and total have to agree.
  auto fetch = b.masterFetch(ContentSection::movies);
  ASSERT_TRUE(fetch);
  EXPECT_FALSE(b.masterFetch(ContentSection::live));
  // Before the names are known nothing is excluded up front: the lock drops the hits it hides.
  const std::optional<MasterPageResult> page = QCoro::waitFor((*fetch)(QStringLiteral("title"), 0, 60, {}));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->hits.size(), 10);
  for (const MasterHit& h : page->hits) EXPECT_EQ(h.category, QStringLiteral("Drama"));
  // Ten titles were written per category, 20 in all. The total has to fall to 10 along with the
  // hits, or the count would give away that locked titles matched.
  EXPECT_EQ(page->total, 10);
  // With the names known the locked category is left out of the search itself.
  QCoro::waitFor(b.categoryNames(ContentSection::movies));
  const std::optional<MasterPageResult> again = QCoro::waitFor((*fetch)(QStringLiteral("title"), 0, 60, {}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hits.size(), 10);
  EXPECT_EQ(again->total, 10);
}

TEST(PhoneBrowserRulesTest, SwitchesFollowTheWindow) {
  EXPECT_TRUE(PhoneBrowser::enabledFor({1000, 800}, ContentSection::live));
  EXPECT_FALSE(PhoneBrowser::enabledFor({1280, 820}, ContentSection::movies));
  EXPECT_FALSE(PhoneBrowser::enabledFor({400, 800}, ContentSection::radios));
  EXPECT_TRUE(PhoneBrowser::enabledFor({400, 800}, ContentSection::series));
  EXPECT_FALSE(PhoneBrowser::enabledForLayout(HomeV2Layout::phone, ContentSection::radios));

  EXPECT_FALSE(PhoneBrowser::leftNavFor({400, 800}));
  // The left navigation starts at a width of exactly 640; 639 is still without it.
  EXPECT_FALSE(PhoneBrowser::leftNavFor({639, 400}));
  EXPECT_TRUE(PhoneBrowser::leftNavFor({640, 400}));
  EXPECT_DOUBLE_EQ(PhoneBrowser::leftNavPanelWidth(640), 220);
  EXPECT_DOUBLE_EQ(PhoneBrowser::leftNavPanelWidth(1000), 280);
  EXPECT_DOUBLE_EQ(PhoneBrowser::leftNavPanelWidth(1300), 320);

  struct Case {
    QSizeF size;
    QMarginsF insets;
    bool rtl;
    std::optional<NotchRailSide> side;
  };
  // Insets are left, top, right, bottom. No rail appears in portrait, at a height of 299 or with
  // insets of 39. An inset on one side alone puts the rail there in either direction. With 44 on
  // both sides the reading direction decides: left normally, right when mirrored.
  const Case cases[] = {
      {{400, 800}, {44, 0, 44, 0}, false, std::nullopt},
      {{800, 299}, {44, 0, 44, 0}, false, std::nullopt},
      {{800, 360}, {0, 0, 44, 0}, false, NotchRailSide::right},
      {{800, 360}, {44, 0, 44, 0}, false, NotchRailSide::left},
      {{800, 360}, {44, 0, 44, 0}, true, NotchRailSide::right},
      {{800, 360}, {44, 0, 0, 0}, true, NotchRailSide::left},
      {{800, 360}, {39, 0, 39, 0}, false, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(PhoneBrowser::notchRailFor(c.size, c.insets, c.rtl), c.side) << c.size.width();
}

}  // namespace
}  // namespace ombrix
