// The library rules as tables: arrangement (kind groups, collation, recent rank, ties),
// counts, sections, the resolution limit, unavailable reasons, bare series, metrics per screen
// class, the grid geometry (offsets, scroll targets, D-pad moves), the header moves and the
// art URLs.
#include <gtest/gtest.h>

#include "library_support.h"
#include "services/fav/library_art.h"
#include "services/fav/library_policy.h"
#include "services/images/poster_urls.h"
#include "widgets/library/library_phone.h"

namespace ombrix {
namespace {

using libtest::item;

// Reduces a list to its stream URLs in list order, duplicates included, so an expected arrangement
// can be written as short keys and compared in one step.
QStringList urls(const QList<Channel>& list) {
  QStringList out;
  for (const Channel& c : list) out << c.streamUrl();
  return out;
}

TEST(ArrangeLibraryTest, GroupsFiltersAndSorts) {
  const QList<Channel> items = {
      item("Zeta Movie", "movie", "m1"), item("beta news", "live", "l1"), item("Alpha Show", "series", "s1"),
      item("Alpha Radio", "radio", "r1"), item("alpha film", "movie", "m2"), item("Old Match", "catchup", "c1"),
      item("Channel 10", "live", "l10"), item("Channel 9", "live", "l9"),
  };
  // Ranks are looked up by stream URL, and the higher number comes first: in the live group r1 (7)
  // precedes l10 (4) and l1 (2). c1 and l9 are left out on purpose to cover items without a rank.
  const QHash<QString, int> rank = {{"m1", 5}, {"l1", 2}, {"s1", 1}, {"r1", 7}, {"m2", 3}, {"l10", 4}};
  struct Case {
    const char* name;
    LibrarySort sort;
    LibraryTab tab;
    QStringList expected;
  };
  // Kind groups outrank the sort key: live, then movies, then series. So m1 with rank 5 still
  // follows the unranked c1 and l9, and za reverses names inside a group only. Radio and catch-up
  // items belong to the live group, which is why r1 and c1 pass the live tab.
  const Case cases[] = {
      // Unranked items (c1, l9) come after every ranked one, in input order.
      {"recent all", LibrarySort::recent, LibraryTab::all, {"r1", "l10", "l1", "c1", "l9", "m1", "m2", "s1"}},
      // Digits compare by value (9 before 10); case does not matter.
      {"az all", LibrarySort::az, LibraryTab::all, {"r1", "l1", "l9", "l10", "c1", "m2", "m1", "s1"}},
      {"za live", LibrarySort::za, LibraryTab::live, {"c1", "l10", "l9", "l1", "r1"}},
      {"recent movies", LibrarySort::recent, LibraryTab::movies, {"m1", "m2"}},
      {"az series", LibrarySort::az, LibraryTab::series, {"s1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(urls(arrangeLibrary(items, rank, c.sort, c.tab)), c.expected);
  }
}

// Descending order has to be a stable sort with the comparison turned round. Sorting ascending and
// then reversing the list would give c, b, a for the equal titles and fail here.
TEST(ArrangeLibraryTest, EqualKeysKeepInputOrderInBothDirections) {
  // The same title twice (different URLs) and an Arabic title with its article.
  const QList<Channel> items = {item("Same", "live", "a"), item("same", "live", "b"), item("Same", "live", "c"),
                                item(QString::fromUtf8("الجزيرة"), "live", "ar"), item(QString::fromUtf8("جزيرة"), "live", "ar2")};
  for (const LibrarySort sort : {LibrarySort::az, LibrarySort::za}) {
    const QStringList out = urls(arrangeLibrary(items, {}, sort, LibraryTab::all));
    EXPECT_LT(out.indexOf("a"), out.indexOf("b"));
    EXPECT_LT(out.indexOf("b"), out.indexOf("c"));
    // The article is dropped for sorting, so both Arabic names share a key and stay in order.
    EXPECT_EQ(out.indexOf("ar2"), out.indexOf("ar") + 1);
  }
  // Equal ranks fall back to input order too.
  const QHash<QString, int> rank = {{"a", 1}, {"b", 1}, {"c", 1}};
  // The first three items leave the Arabic pair out, so the rank map covers the whole input and
  // the tie is the only thing that decides the order.
  EXPECT_EQ(urls(arrangeLibrary(items.mid(0, 3), rank, LibrarySort::recent, LibraryTab::all)), QStringList({"a", "b", "c"}));
}

TEST(LibraryCountsTest, CountsByKind) {
  // Every tab has to answer 0 for an empty library, so a caller can read a count without first
  // checking that the tab has an entry.
  const LibraryCounts empty = libraryCounts({});
  for (LibraryTab t : {LibraryTab::all, LibraryTab::live, LibraryTab::movies, LibraryTab::series}) EXPECT_EQ(empty.value(t), 0);
  // Radio and catch-up count as live: 1 + 1 + 1 = 3. With one movie and two series that adds up to
  // the 6 of the all tab, so no item is missed or counted twice.
  const LibraryCounts c = libraryCounts({item("a", "live", "1"), item("b", "radio", "2"), item("c", "catchup", "3"),
                                         item("d", "movie", "4"), item("e", "series", "5"), item("f", "series", "6")});
  EXPECT_EQ(c.value(LibraryTab::all), 6);
  EXPECT_EQ(c.value(LibraryTab::live), 3);
  EXPECT_EQ(c.value(LibraryTab::movies), 1);
  EXPECT_EQ(c.value(LibraryTab::series), 2);
}

TEST(LibrarySectionsTest, CutsRunsOfKinds) {
  const QList<Channel> arranged = {item("a", "live", "1"), item("b", "radio", "2"), item("c", "movie", "3"),
                                   item("d", "series", "4")};
  // A section is its tab, its first index and its length. The live and radio items are neighbours
  // of the same group and merge into one run of two, so movies start at index 2 and series at 3.
  EXPECT_EQ(librarySectionsOf(arranged, LibraryTab::all),
            (QList<LibrarySection>{{LibraryTab::live, 0, 2}, {LibraryTab::movies, 2, 1}, {LibraryTab::series, 3, 1}}));
  // Indices refer to the list that is passed in: the movie was item 2 of the full list but starts
  // at 0 in this one-item slice.
  EXPECT_EQ(librarySectionsOf(arranged.mid(2, 1), LibraryTab::movies), (QList<LibrarySection>{{LibraryTab::movies, 0, 1}}));
  EXPECT_TRUE(librarySectionsOf({}, LibraryTab::all).isEmpty());
}

TEST(LibraryRulesTest, LimitReasonsAndBareSeries) {
  // The limit is held between 200 and 1000: 0 and 199 are raised to 200, 500 passes unchanged and
  // 5000 is cut to 1000.
  const std::pair<int, int> limits[] = {{0, 200}, {199, 200}, {500, 500}, {1000, 1000}, {5000, 1000}};
  for (const auto& [in, out] : limits) EXPECT_EQ(libraryFavoritesLimit(in), out) << in;

  struct Reason {
    const char* id;
    std::optional<FavUnavailableReason> reason;
  };
  // The reason is read from the id prefix alone. The v and s markers are the special cases;
  // anything else after "unavail:" means absent, even nothing at all, and an id without the prefix
  // is an available item.
  const Reason reasons[] = {{"unavail:v:x", FavUnavailableReason::otherVersion},
                            {"unavail:s:x", FavUnavailableReason::similar},
                            {"unavail:x", FavUnavailableReason::absent},
                            {"unavail:", FavUnavailableReason::absent},
                            {"123", std::nullopt}};
  for (const Reason& r : reasons) {
    const Channel c = item("n", "live", "u", r.id);
    EXPECT_EQ(favoriteUnavailableReason(c), r.reason) << r.id;
    // Both functions must agree on each id: an item is unavailable exactly when a reason can be
    // given for it.
    EXPECT_EQ(isUnavailableFavorite(c), r.reason.has_value()) << r.id;
  }

  struct Bare {
    const char* id;
    const char* type;
    bool bare;
  };
  // A series item is bare unless its id looks like an episode: "ep_" or a lower-case s, digits and
  // "_e" at the start. The match is case-sensitive, so "S1_e2" is bare, while "s12_e" counts as an
  // episode without a number after the e. A movie is never bare, whatever its id.
  const Bare bare[] = {{"ep_12", "series", false}, {"s1_e2", "series", false}, {"S1_e2", "series", true},
                       {"4711", "series", true},   {"4711", "movie", false},   {"s12_e", "series", false}};
  for (const Bare& b : bare) EXPECT_EQ(libraryIsBareSeries(item("n", b.type, "u", b.id)), b.bare) << b.id << b.type;
}

TEST(LibraryMetricsTest, ScreenClasses) {
  // The side padding is 3% of the width, 57.6 on each side. Eight columns have seven gaps of 16,
  // so a tile is (1920 - 115.2 - 112) / 8 = 211.6 wide; the poster is 1.5 times that high and the
  // live tile 0.8 times.
  const LibraryMetrics tv = LibraryMetrics::resolve(true, {1920, 1080});
  EXPECT_NEAR(tv.sidePadding, 57.6, 1e-9);
  EXPECT_EQ(tv.gap, 16);
  EXPECT_EQ(tv.headerHeight, 72);
  EXPECT_TRUE(tv.showTitle);
  EXPECT_EQ(tv.columns, 8);
  EXPECT_NEAR(tv.tileWidth, 211.6, 1e-9);
  EXPECT_NEAR(tv.posterHeight, 317.4, 1e-9);
  EXPECT_NEAR(tv.liveTileHeight, 169.28, 1e-9);
  EXPECT_EQ(tv.ringWidth, 3);
  EXPECT_EQ(tv.focusLift, 4);
  EXPECT_EQ(tv.focusScale, 1.05);

  struct Case {
    double w;
    int columns;
    double tileWidth, header;
    bool twoRow, title, compact;
  };
  // The widths take off 64 of padding and gaps of 12, as in (1280 - 64 - 72) / 7 = 163.43. The
  // title does not simply vanish as the window narrows: it is gone at 1100, where the header has
  // one row, and back at 900, where it has two.
  const Case cases[] = {
      {1280, 7, 163.43, 64, false, true, false},
      {1100, 6, (1100 - 64 - 60) / 6.0, 64, false, false, false},
      {900, 5, (900 - 64 - 48) / 5.0, 104, true, true, false},
      {502, 3, 150, 100, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.w);
    const LibraryMetrics m = LibraryMetrics::resolve(false, {c.w, 720});
    EXPECT_EQ(m.columns, c.columns);
    EXPECT_NEAR(m.tileWidth, c.tileWidth, 0.01);
    EXPECT_EQ(m.headerHeight, c.header);
    EXPECT_EQ(m.twoRowHeader, c.twoRow);
    EXPECT_EQ(m.showTitle, c.title);
    EXPECT_EQ(m.compact, c.compact);
  }
  const LibraryMetrics compact = LibraryMetrics::resolve(false, {502, 720});
  EXPECT_EQ(compact.sectionHeaderHeight, 36);
  // Compact screens show focus without moving the tile: a lift of 0 and a scale of 1 leave its
  // geometry as it is.
  EXPECT_EQ(compact.focusLift, 0);
  EXPECT_EQ(compact.focusScale, 1);
}

TEST(LibraryMetricsTest, PhoneVariant) {
  const LibraryMetrics portrait = PhoneLibrary::metrics({360, 780}, 1.0, {360, 780});
  EXPECT_TRUE(portrait.phone);
  EXPECT_EQ(portrait.columns, 3);
  // 32 is the padding of both sides together and 20 the two gaps between three columns.
  EXPECT_NEAR(portrait.tileWidth, (360 - 32 - 20) / 3.0, 1e-9);
  EXPECT_EQ(portrait.posterMetaSize, 11.5);
  EXPECT_EQ(portrait.posterTitleSize, 12.5);
  EXPECT_EQ(portrait.liveColumns, 1);
  EXPECT_NEAR(portrait.liveTileHeight, 73.2, 1e-9);

  const LibraryMetrics landscape = PhoneLibrary::metrics({820, 400}, 1.0, {820, 400});
  EXPECT_EQ(landscape.columns, 5);
  EXPECT_EQ(landscape.liveColumns, 2);
  EXPECT_FALSE(landscape.twoRowHeader);
  EXPECT_EQ(landscape.headerHeight, 56);
  // Only the second argument differs from the landscape call above: the same window needs a second
  // header row once the scale grows from 1.0 to 1.2.
  EXPECT_TRUE(PhoneLibrary::metrics({820, 400}, 1.2, {820, 400}).twoRowHeader);
  EXPECT_EQ(PhoneLibrary::metrics({340, 700}, 1.0, {340, 700}).columns, 3);
  // The live tile grows with the scale but stays between 72 and 170, so extreme scales of 5.0 and
  // 0.2 land exactly on the two bounds.
  EXPECT_EQ(PhoneLibrary::metrics({360, 780}, 5.0, {360, 780}).liveTileHeight, 170);
  EXPECT_EQ(PhoneLibrary::metrics({360, 780}, 0.2, {360, 780}).liveTileHeight, 72);
  // The size alone does not decide: the 360 by 780 window measured as a phone above is refused
  // when the flag is true.
  EXPECT_FALSE(PhoneLibrary::enabledFor({360, 780}, true));
}

TEST(LibraryLayoutTest, CompactGroupedGeometry) {
  // 4 live items and 2 movies on a 502-wide compact screen: 3 columns of 150.
  const LibraryMetrics m = LibraryMetrics::resolve(false, {502, 720});
  const LibraryLayout layout(m, true, {{LibraryTab::live, 0, 4}, {LibraryTab::movies, 4, 2}});
  ASSERT_EQ(layout.offsets().size(), 2);
  // Four live items in three columns need two rows, so the movies' offset lies 304 below the live
  // one instead of a single row.
  EXPECT_DOUBLE_EQ(layout.offsets()[0], 52);
  EXPECT_DOUBLE_EQ(layout.offsets()[1], 356);
  EXPECT_DOUBLE_EQ(layout.contentHeight(), 605);
  EXPECT_EQ(layout.itemCount(), 6);
  EXPECT_DOUBLE_EQ(layout.scrollTarget(4, 0, 400), 248.5);
  // The first tile goes to 0 and not to its own offset of 52, so returning to the top also
  // uncovers what stands above the first row.
  EXPECT_DOUBLE_EQ(layout.scrollTarget(0, 300, 400), 0);
  EXPECT_DOUBLE_EQ(layout.scrollTarget(0, 0, 400), 0);

  struct Move {
    int from;
    LibraryDir dir;
    bool rtl;
    std::optional<int> to;
  };
  // The rows are 0 1 2, then 3 alone, then the movies 4 5. A move into a shorter row lands on its
  // last tile, so both 1 down and 5 up reach 3. Sideways moves stop at the row's end (3 right
  // stays 3, not 4) and down stops on the last row. Only up from the first row has no target,
  // which lets a caller tell leaving the grid from staying put.
  const Move moves[] = {
      {4, LibraryDir::up, false, 3},    {5, LibraryDir::up, false, 3},     {1, LibraryDir::down, false, 3},
      {3, LibraryDir::down, false, 4},  {0, LibraryDir::up, false, std::nullopt},
      {2, LibraryDir::up, false, std::nullopt}, {0, LibraryDir::left, false, 0}, {3, LibraryDir::right, false, 3},
      {1, LibraryDir::right, true, 0},  {1, LibraryDir::right, false, 2},  {5, LibraryDir::down, false, 5},
  };
  for (const Move& mv : moves) EXPECT_EQ(layout.move(mv.from, mv.dir, mv.rtl), mv.to) << mv.from << int(mv.dir) << mv.rtl;
  const LibraryLayout none(m, true, {});
  // With no tiles there is nothing to stay on, so even down gives no target, unlike down from the
  // last row above.
  EXPECT_EQ(none.move(0, LibraryDir::down, false), std::nullopt);
  EXPECT_EQ(none.itemCount(), 0);
}

TEST(LibraryHeaderMoveTest, OneAndTwoRows) {
  struct Case {
    int focus;
    LibraryDir dir;
    bool twoRow, rtl;
    std::optional<int> to;
  };
  const LibraryTab tab = LibraryTab::movies;
  // A target of -1 means leaving the header downwards; no value means the move has no target. In
  // two rows, 0 and 5 share the upper row and 1 to 4 the lower one. Going down from the upper row
  // lands on 3, the slot of the selected movies tab, and going up leads to 0 from 1 and 2 but to 5
  // from 3 and 4.
  const Case cases[] = {
      {0, LibraryDir::right, false, false, 1}, {5, LibraryDir::right, false, false, std::nullopt},
      {0, LibraryDir::left, false, false, std::nullopt}, {3, LibraryDir::down, false, false, -1},
      {0, LibraryDir::down, false, false, -1}, {2, LibraryDir::up, false, false, std::nullopt},
      {1, LibraryDir::right, false, true, 0},
      {0, LibraryDir::right, true, false, 5},  {5, LibraryDir::left, true, false, 0},
      {4, LibraryDir::right, true, false, std::nullopt}, {0, LibraryDir::down, true, false, 3},
      {5, LibraryDir::down, true, false, 3},   {2, LibraryDir::down, true, false, -1},
      {1, LibraryDir::up, true, false, 0},     {2, LibraryDir::up, true, false, 0},
      {3, LibraryDir::up, true, false, 5},     {4, LibraryDir::up, true, false, 5},
      {0, LibraryDir::up, true, false, std::nullopt}, {5, LibraryDir::up, true, false, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(libraryHeaderMove(c.focus, c.dir, true, c.rtl, tab, c.twoRow), c.to)
        << c.focus << " dir " << int(c.dir) << " two " << c.twoRow << " rtl " << c.rtl;
  // With the third argument false no direction has a target, not even down, which gives -1 from
  // the same focus when it is true.
  for (LibraryDir d : {LibraryDir::up, LibraryDir::down, LibraryDir::left, LibraryDir::right})
    EXPECT_EQ(libraryHeaderMove(0, d, false, false, tab, false), std::nullopt);
}

TEST(LibraryArtTest, PostersRewriteChannelsStayAsStored) {
  // Pins the host whose posters may be rewritten, so the expectations do not depend on what was
  // configured before.
  images::setPosterImageHostForTests(QStringLiteral("image.tmdb.org"));
  const Channel live = item("News", "live", "l", {}, QStringLiteral(" http://logo.example/a.png "));
  // The spaces around the address must survive for a channel; the movie below gets the same kind
  // of padding and is trimmed before its rewrite.
  EXPECT_EQ(channelArtUrl(live), QStringLiteral(" http://logo.example/a.png "));
  EXPECT_FALSE(channelArtHeaders(live));
  EXPECT_FALSE(channelThumbHeaders(live));

  const QString poster = QStringLiteral("https://image.tmdb.org/t/p/original/abc.jpg");
  const Channel movie = item("Film", "movie", "m", {}, QStringLiteral("  ") + poster + QStringLiteral(" "));
  EXPECT_EQ(channelArtUrl(movie), images::tieredPosterUrl(poster));
  const auto headers = channelArtHeaders(movie);
  // The header carries the trimmed original address and is required only if the rewrite really
  // changed it.
  if (images::tieredPosterUrl(poster) != poster) {
    ASSERT_TRUE(headers);
    EXPECT_EQ(headers->value(QString::fromLatin1(images::kPosterOriginalHeader)), poster);
  }
  // Unchanged by the rewrite, or empty: no header.
  const Channel plain = item("Film", "movie", "m", {}, QStringLiteral(" http://provider.example/p.jpg"));
  // Trimming applies to posters on other hosts too, but trimming alone does not count as a rewrite
  // and adds no header.
  EXPECT_EQ(channelArtUrl(plain), QStringLiteral("http://provider.example/p.jpg"));
  EXPECT_FALSE(channelArtHeaders(plain));
  EXPECT_FALSE(channelArtHeaders(item("Film", "series", "s")));
  EXPECT_EQ(channelArtUrl(item("Film", "series", "s")), QString());
  // The host setting outlives this test, so it is cleared for the tests that run after it in the
  // same process.
  images::setPosterImageHostForTests({});
}

}  // namespace
}  // namespace ombrix
