/*
 * Checks how a loaded playlist is refiled into its live, movie, series and radio lists, and how
 * its texts are cleaned and its lists sorted. The tests build small playlists, pass them through
 * recategorizeAndSortPlaylist and look at the lists that come out. For M3U playlists an item's own
 * type decides, and link, group and name are consulted only for an unfamiliar type; for Xtream
 * playlists the list an item came in decides. The last test calls the word rules directly, without
 * a playlist.
 */
#include "services/catalog/catalog_recategorize.h"

#include <gtest/gtest.h>

#include "sources_helpers.h"
#include "utils/channel_sort.h"
#include "utils/text_sanitizer.h"

using namespace ombrix;
using test::describeItems;

namespace {

// The name doubles as the id. Cleaning may change the name, but the id stays, so an item can still
// be found in the result.
Channel recatItem(const char* name, const char* url, const char* type, std::optional<const char*> group = std::nullopt) {
  ChannelFields f;
  f.id = QString::fromUtf8(name);
  f.name = QString::fromUtf8(name);
  f.streamUrl = QString::fromUtf8(url);
  if (group) f.groupTitle = QString::fromUtf8(*group);
  f.type = QString::fromUtf8(type);
  return Channel(f);
}

// The list an item of another type lands in.
QString listOf(const PlaylistData& d, const Channel& probe) {
  // The search goes by id because a refiled item may be a new object with another type and name.
  // The answer joins list and type, as in "movies/movie", so an item that was moved without its
  // type being updated is noticed.
  const std::pair<const ChannelList*, const char*> lists[] = {
      {&d.liveTv, "live"}, {&d.movies, "movies"}, {&d.series, "series"}, {&d.radios, "radios"}};
  for (const auto& [list, name] : lists)
    for (const Channel& c : *list)
      if (c.id() == probe.id()) return QString::fromLatin1(name) + u'/' + c.type();
  return QStringLiteral("none");
}

}  // namespace

TEST(Recategorize, ItemsOfOtherTypesAreFiledByLinkGroupAndName) {
  struct Row {
    const char* name;
    const char* url;
    const char* group;  // nullptr: absent
    const char* lands;
  };
  // Close pairs mark the limits of the rules. "1x05" is an episode but "123x05" is not, and "4K
  // 2021" contains a year while "1080p" does not. The file extension counts in capitals too, and
  // an item without any hint lands in live.
  const Row rows[] = {
      {"Item", "http://h/movie/u/p/1.mp4", nullptr, "movies/movie"},
      {"Show s02e05", "http://h/x", nullptr, "series/series"},
      {"Show 1x05", "http://h/x", nullptr, "series/series"},
      {"Show 123x05", "http://h/x", nullptr, "live/live"},
      {"Talk Ep 12", "http://h/x", nullptr, "series/series"},
      {"Deep Episode7", "http://h/x", nullptr, "series/series"},
      {"Jazz FM", "http://h/x", nullptr, "radios/radio"},
      {"Radio Nova", "http://h/x", nullptr, "radios/radio"},
      {"Film (1999)", "http://h/x", nullptr, "movies/movie"},
      {"Film 4K 2021", "http://h/x", nullptr, "movies/movie"},
      {"News 1080p", "http://h/x", nullptr, "live/live"},
      {"Plain", "http://h/series/u/p/1", nullptr, "series/series"},
      {"Plain", "http://h/live/u/p/1", nullptr, "live/live"},
      {"Plain", "http://h/x.M4V", nullptr, "movies/movie"},
      {"Plain", "http://h/x", "Top Podcast", "radios/radio"},
      {"Plain", "http://h/x", "Sitcom Night", "series/series"},
      {"Plain", "http://h/x", "Kinder Filme", "movies/movie"},
      {"Plain", "http://h/x", "News", "live/live"},
  };
  for (const Row& r : rows) {
    PlaylistData d;
    // "catchup" is none of the four known types, which is what sends the item through the link,
    // group and name rules. The null pointer is turned into an empty optional, since otherwise the
    // item would get an empty group instead of none.
    const Channel c = recatItem(r.name, r.url, "catchup", r.group ? std::optional(r.group) : std::nullopt);
    d.liveTv = {c};
    EXPECT_EQ(listOf(recategorizeAndSortPlaylist(d), c), r.lands) << r.name << " " << r.url;
  }
}

TEST(Recategorize, TheFourTypesKeepTheirListAndTextsAreCleaned) {
  PlaylistData d;
  d.name = "M3U";
  d.metadata = {{"source", "m3u"}, {"epgUrl", "http://g"}};
  // The link looks like a movie, yet the item must stay live, because its type is already one of
  // the four.
  const Channel live = recatItem("|  News  HD  |", "http://h/movie/1.mp4", "live", "⚽ Sport |");
  const Channel kept = recatItem("Clean", "http://h/1.ts", "live", "Group");
  const Channel noGroup = recatItem("Radio One", "http://h/r", "radio");
  d.movies = {live, kept};  // lists are refiled by type, not by where they were
  d.radios = {noGroup};
  d.categories.append("Group", kept);
  const PlaylistData out = recategorizeAndSortPlaylist(d);
  // Bars that belong to the id are written as "\|" to set them apart from the field separators,
  // and are turned back into plain bars before comparing. The id keeps its bars and double spaces;
  // only name and group are cleaned.
  EXPECT_EQ(describeItems(out), QStringList({"live|\\|  News  HD  \\||News HD|http://h/movie/1.mp4|-|Sport|-|-|-",
                                             "live|Clean|Clean|http://h/1.ts|-|Group|-|-|-",
                                             "radio|Radio One|Radio One|http://h/r|-||-|-|-"})
                                    .replaceInStrings("\\|", "|"));
  EXPECT_EQ(out.liveTv[1], kept);        // nothing to change: the same item
  EXPECT_NE(out.liveTv[0], live);        // cleaned: a new item
  EXPECT_EQ(out.radios[0].groupTitle(), QString(""));  // absent group becomes empty text
  EXPECT_EQ(out.categories.value("Group").first(), kept);
  EXPECT_EQ(out.name, "M3U");
  // The existing metadata is kept and the flag is added to it.
  EXPECT_EQ(out.metadata, platform::OJson({{"source", "m3u"}, {"epgUrl", "http://g"}, {"recategorized", true}}));
}

TEST(Recategorize, XtreamKeepsItsListsAndAbsentGroups) {
  PlaylistData d;
  // The capital letter is deliberate input: the source has to be recognised regardless of case.
  d.metadata = {{"source", "Xtream"}};
  // Type, link and year would each allow another reading, but the item stays in live and has its
  // type set to "live". The series item below likewise loses its wrong type.
  d.liveTv = {recatItem("Movie Channel (2020)", "http://h/movie/1.mp4", "catchup")};
  d.series = {recatItem("| B |", "http://h/1", "live", "  Drama  ")};
  d.movies = {recatItem("z", "http://h/2", "movie"), recatItem("Ä", "http://h/3", "movie"), recatItem("a", "http://h/4", "movie")};
  const PlaylistData out = recategorizeAndSortPlaylist(d);
  ASSERT_EQ(out.liveCount(), 1);
  EXPECT_EQ(out.liveTv[0].type(), "live");
  EXPECT_EQ(out.liveTv[0].groupTitle(), std::nullopt);
  ASSERT_EQ(out.seriesCount(), 1);
  EXPECT_EQ(out.series[0].name(), "B");
  EXPECT_EQ(out.series[0].groupTitle(), QString("Drama"));
  EXPECT_EQ(out.series[0].type(), "series");
  QStringList names;
  for (const Channel& c : out.movies) names << c.name();
  EXPECT_EQ(names, QStringList({"a", "z", "Ä"}));  // code-unit order of the lower-cased names
}

TEST(Recategorize, VodListsAreSortedByCleanedLowerCaseName) {
  PlaylistData d;
  d.metadata = {{"source", "m3u"}};
  // "| Alpha" and "alpha" share one sort key once cleaned and lower-cased, so this list also
  // checks that equal names keep the order they came in.
  const char* names[] = {"zeta", "| Alpha", "beta", "Омега", "alpha", "Ábc", "10 Days", "🎬 Film", "Zulu 2"};
  for (const char* n : names) d.movies << recatItem(n, "http://h/m.mp4", "movie");
  d.series = {recatItem("Only", "http://h/s", "series")};
  const PlaylistData out = recategorizeAndSortPlaylist(d);
  QStringList sorted;
  for (const Channel& c : out.movies) sorted << c.name();
  // The reference order: the old key (cleaned, lower-cased QString) compared by code units.
  QStringList reference;
  for (const char* n : names) reference << TextSanitizer::clean(QString::fromUtf8(n));
  // The sort must be stable, or the two equal keys could come out in either order and the
  // comparison would mean nothing.
  std::stable_sort(reference.begin(), reference.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  EXPECT_EQ(sorted, reference);
  EXPECT_EQ(sorted.first(), "10 Days");
  EXPECT_EQ(out.series[0].name(), "Only");
}

// Big movie and series lists sort side by side; each comes out in the same order as alone.
TEST(Recategorize, BigVodListsSortTheSameSideBySide) {
  PlaylistData d;
  d.metadata = {{"source", "m3u"}};
  for (int i = 0; i < 12'000; ++i) {
    // 7919 shares no factor with 12000, so every number from 0 to 11999 appears exactly once, in
    // scattered order: i = 1 gives "Film 7919".
    const QByteArray movie = "Film " + QByteArray::number((i * 7919) % 12'000);
    // Numbers repeat after 11000 steps and the letter with them, so the last 1000 episodes
    // duplicate the first 1000 names. The largest product, 11999 * 104729, is about 1.26 billion
    // and still fits an int.
    const QByteArray episode = (i % 2 ? "b" : "A") + QByteArray::number((i * 104729) % 11'000);
    d.movies << recatItem(movie.constData(), "http://h/m.mp4", "movie");
    d.series << recatItem(episode.constData(), "http://h/s", "series");
  }
  const auto namesOf = [](const ChannelList& list) {
    QStringList out;
    for (const Channel& c : list) out << c.name();
    return out;
  };
  const PlaylistData out = recategorizeAndSortPlaylist(d);
  for (const auto& [given, sorted] : {std::pair{&d.movies, &out.movies}, std::pair{&d.series, &out.series}}) {
    // The sort works in place, so it gets a copy of the unsorted input.
    ChannelList alone = *given;
    sortChannelsDisplayNameAz(alone);
    EXPECT_EQ(namesOf(*sorted), namesOf(alone));
  }
  EXPECT_EQ(out.movies.first().name(), "Film 0");
  EXPECT_EQ(out.series.first().name(), "A0");
}

TEST(Recategorize, WordTests) {
  EXPECT_TRUE(recatIsRadio("", "radio caroline"));
  EXPECT_TRUE(recatIsRadio("", "big am"));
  // The letters must stand as a word of their own: "big am" passes, "amfm" does not.
  EXPECT_FALSE(recatIsRadio("", "amfm"));
  EXPECT_TRUE(recatIsRadio("uk fm", ""));
  EXPECT_TRUE(recatLooksLikeSeries("", "the wire season 2"));
  EXPECT_TRUE(recatLooksLikeSeries("", "x s1e1"));
  // One or two season digits are accepted, three are not.
  EXPECT_FALSE(recatLooksLikeSeries("", "x s123e1"));
  EXPECT_FALSE(recatLooksLikeSeries("", "epic 12"));
  // The two bytes are a no-break space in UTF-8, which must separate words like a normal one. The
  // literal is split because "12" would otherwise be read as part of the hex escape.
  EXPECT_TRUE(recatLooksLikeSeries("", "ep\xC2\xA0" "12"));
  // 1998 is the year that decides here; 2160p alone does not count as one, and neither does 1899
  // in brackets.
  EXPECT_TRUE(recatLooksLikeMovie("", "x 2160p 1998"));
  EXPECT_FALSE(recatLooksLikeMovie("", "x 2160p"));
  EXPECT_FALSE(recatLooksLikeMovie("", "x (1899)"));
  EXPECT_TRUE(recatLooksLikeMovie("hollywood hits", "x"));
}
