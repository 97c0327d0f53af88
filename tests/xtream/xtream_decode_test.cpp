/*
 * Feeds small provider replies, written as JSON text, to the section decoder and checks the
 * channels that come out. The helpers supply a fixed panel address and login, run the decode in
 * memory, and reduce the outcome to a list of names or an error text that one comparison can
 * check. Between them the tests follow a reply through UTF-8 repair, parsing, the search for the
 * item list, the choice of fields and the final order. Title cleaning, archive days, category
 * parsing and date parsing are also called directly. One test goes through a file on disk, because
 * the worker entry point takes its input from a path.
 */
#include "services/xtream/xtream_decode.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "services/xtream/xtream_client.h"

using namespace ombrix;
using platform::OJson;

namespace {

// The base ends in a slash on purpose: the expected URLs below have a single slash after the port,
// so the builder must not double it. Tests that leave out the categories get the decoder's
// behaviour without a category list.
XtreamBuildArgs decodeArgs(const char* kind, QHash<QString, QString> cats = {}, QStringList ordered = {}) {
  XtreamBuildArgs a;
  a.kind = QString::fromLatin1(kind);
  a.categoriesById = std::move(cats);
  a.orderedCategoryIds = std::move(ordered);
  a.base = QStringLiteral("http://panel.test:8080/");
  a.username = QStringLiteral("u");
  a.password = QStringLiteral("p");
  return a;
}

ChannelList decodeText(const std::string& json, const XtreamBuildArgs& args) {
  return xtream_decode::decodeAndBuildSection(json, args);
}

QStringList namesOf(const ChannelList& list) {
  QStringList out;
  for (const Channel& c : list) out << c.name();
  return out;
}

// Returns the exception text, or an empty string when the decode succeeds, so comparing with a
// message fails if nothing was thrown. An exception of another type is not caught here and fails
// the test by itself.
std::string decodeError(const std::string& json, const char* kind = "live") {
  try {
    decodeText(json, decodeArgs(kind));
  } catch (const XtreamFormatError& e) {
    return e.what();
  }
  return {};
}

}  // namespace

// The two removals run in a fixed order, quality tag first. "4k-Top - Film" loses "4k-", then "Top
// - ", leaving "Film". "Top - 4K - Film" does not start with a tag, so just "Top - " goes and the
// 4K stays, because the tag step is already over.
TEST(XtreamTitleCleaning, LeadingQualityTagThenTopPrefixEachOnce) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"HD : Movie Name", "Movie Name"},
      {"Top - 4K - Film", "4K - Film"},   // "top" goes, the tag was not at the start
      {"4k-Top - Film", "Film"},          // tag first, then top
      {"  uhd:  Space  ", "Space"},
      {"FHD- Action", "Action"},
      {"HDX - Keeps", "HDX - Keeps"},     // not a tag
      {"HD Movie", "HD Movie"},           // no separator
      {"Topaz - Gem", "Topaz - Gem"},
      {"hd : hd : Twice", "hd : Twice"},  // one match only
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XtreamClient::cleanContentTitle(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
  }
}

// Panels send the flag and the duration as numbers, booleans or text. The duration is cut down to
// whole days, so "7.9" gives 7, and capped, so 400 gives 365. A flag of 2 does not count as set,
// and a negative, missing, non-numeric or array duration gives 0.
TEST(XtreamArchiveDays, FlagAndDurationRules) {
  const struct {
    const char* item;
    int days;
  } cases[] = {
      {R"({"tv_archive":"TRUE","tv_archive_duration":"7.9"})", 7},
      {R"({"tv_archive":1,"tv_archive_duration":400})", 365},
      {R"({"tv_archive":2,"tv_archive_duration":5})", 0},
      {R"({"tv_archive":true,"tv_archive_duration":" 3 "})", 3},
      {R"({"tv_archive":"1","tv_archive_duration":2.99})", 2},
      {R"({"tv_archive":1.0,"tv_archive_duration":"x"})", 0},
      {R"({"tv_archive":1,"tv_archive_duration":-4})", 0},
      {R"({"tv_archive":"0","tv_archive_duration":7})", 0},
      {R"({"tv_archive":1})", 0},
      {R"({"tv_archive":1,"tv_archive_duration":[7]})", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(XtreamClient::archiveDaysOf(OJson::parse(c.item)), c.days) << c.item;
  }
}

TEST(XtreamDecode, LiveSeparatorRowsGoOtherHashTitlesStay) {
  // "#### SPORTS ####" and a lone "#" are headings that some live lists carry as rows, and they
  // are dropped, while "#1 Sports" is a real title and stays. The movie reply below shows a title
  // with a leading # surviving there.
  const std::string live = R"([{"name":"#### SPORTS ####","stream_id":1},{"name":"#1 Sports","stream_id":2},
                               {"name":"#","stream_id":3},{"name":"News","stream_id":4}])";
  EXPECT_EQ(namesOf(decodeText(live, decodeArgs("live"))), QStringList({"#1 Sports", "News"}));
  const std::string movies = R"([{"name":"# Hashtag","stream_id":5}])";
  EXPECT_EQ(namesOf(decodeText(movies, decodeArgs("movie"))), QStringList({"# Hashtag"}));
}

// Each row exercises one or more choices. A present but empty name drops the row without trying
// the title. D has neither an id nor a URL, and F's id is not plain digits, so both go. H shows
// that a null stream_id or stream_icon counts as absent and the next key is tried.
TEST(XtreamDecode, FieldFallbacksAndBuiltUrls) {
  const std::string json = R"([
    {"name":"A","stream_id":17,"container_extension":"mkv","category_id":" 5 ","cover":"c.png","tvg_id":"a.tv",
     "channel_number":"9"},
    {"name":"","title":"Dropped: empty name does not fall through","stream_id":18},
    {"title":"B","episode_id":"19","url":"  http://cdn.test/b.mp4  "},
    {"title":"C","direct_source":"http://cdn.test/c.m3u8"},
    {"title":"D"},
    {"title":"E","stream_id":"20","direct_source":"file:///etc/passwd","container_extension":""},
    {"title":"F","stream_id":"12/../x"},
    {"title":"G","stream_id":21,"container_extension":"m k"},
    {"title":"H","stream_id":null,"id":22,"stream_icon":null,"image":"i.png"}
  ])";
  // The item says " 5 " and the category name is " Action ", so the "Action" expected below needs
  // both the id and the name to be trimmed.
  const ChannelList list = decodeText(json, decodeArgs("movie", {{"5", " Action "}}));
  ASSERT_EQ(namesOf(list), QStringList({"A", "B", "C", "E", "G", "H"}));
  const Channel& a = list[0];
  EXPECT_EQ(a.id(), "17");
  EXPECT_EQ(a.streamUrl(), "http://panel.test:8080/movie/u/p/17.mkv");
  EXPECT_EQ(a.groupTitle(), QString("Action"));
  EXPECT_EQ(a.logoUrl(), QString("c.png"));
  EXPECT_EQ(a.tvgId(), QString("a.tv"));
  EXPECT_EQ(a.tvgChno(), QString("9"));
  EXPECT_EQ(a.type(), "movie");
  EXPECT_EQ(list[1].id(), "19");
  EXPECT_EQ(list[1].streamUrl(), "http://cdn.test/b.mp4");
  EXPECT_EQ(list[1].groupTitle(), QString("Uncategorized"));
  EXPECT_FALSE(list[1].logoUrl());
  // The number in a made-up id counts kept rows from one, not positions in the reply. C is the
  // fourth element, but the row with the empty name was dropped before it, so it becomes tmp_3.
  EXPECT_EQ(list[2].id(), "tmp_3") << "the third kept item";
  EXPECT_EQ(list[3].streamUrl(), "http://panel.test:8080/movie/u/p/20.mp4") << "file: is no stream; built from the id";
  EXPECT_EQ(list[4].streamUrl(), "http://panel.test:8080/movie/u/p/21.mp4") << "unsafe extension";
  EXPECT_EQ(list[5].id(), "22");
  EXPECT_EQ(list[5].logoUrl(), QString("i.png"));
}

// The check for an empty title comes before the control characters are stripped. This row
// therefore passes with two characters and ends up nameless, unlike a row whose name is "" from
// the start. The doubled backslashes keep the JSON escapes intact, since raw control bytes are not
// allowed inside a JSON string.
TEST(XtreamDecode, TitleOfOnlyDroppedCharactersStaysWithAnEmptyName) {
  const ChannelList list = decodeText("[{\"name\":\"\\u0001\\u0002\",\"stream_id\":1}]", decodeArgs("live"));
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].name(), "");
}

TEST(XtreamDecode, LiveCatchupDaysOnlyWithAnIdFromTheItem) {
  const std::string json = R"([{"name":"A","stream_id":1,"tv_archive":1,"tv_archive_duration":3},
    {"name":"B","direct_source":"http://cdn.test/b.ts","tv_archive":1,"tv_archive_duration":3}])";
  const ChannelList live = decodeText(json, decodeArgs("live"));
  ASSERT_EQ(live.size(), 2);
  EXPECT_EQ(live[0].catchupDays(), 3);
  // B announces the same three days but has just a direct URL, so it carries no id that the panel
  // would know. Its catch-up is therefore 0 even though its flag and duration are valid.
  EXPECT_EQ(live[1].catchupDays(), 0);
  EXPECT_EQ(live[0].streamUrl(), "http://panel.test:8080/live/u/p/1.ts");
  // The same item decoded as a movie has no catch-up, so the archive fields count for live rows
  // alone.
  EXPECT_EQ(decodeText(json, decodeArgs("movie"))[0].catchupDays(), 0);
}

TEST(XtreamDecode, HostileLoginIsEncodedInBuiltUrls) {
  XtreamBuildArgs args = decodeArgs("series");
  // The slash must become %2F, or the username would split into two path segments. In the password
  // the percent sign itself must become %25, or the panel would decode the text after it a second
  // way.
  args.username = QStringLiteral("a b/c");
  args.password = QStringLiteral("p&ss#w+rd %/?x");
  const ChannelList list = decodeText(R"([{"name":"S","series_id":7}])", args);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].streamUrl(), "http://panel.test:8080/series/a%20b%2Fc/p%26ss%23w%2Brd%20%25%2F%3Fx/7.mp4");
}

TEST(XtreamDecode, LiveOrderFollowsTheCategoryListThenReplyOrder) {
  const std::string json = R"([{"name":"a1","stream_id":1,"category_id":"1"},{"name":"b1","stream_id":2,"category_id":"2"},
    {"name":"x","stream_id":3,"category_id":"99"},{"name":"a2","stream_id":4,"category_id":"1"},
    {"name":"b2","stream_id":5,"category_id":"2"},{"name":"n","stream_id":6}])";
  // The list order {"2", "1"} decides, not the reply order or the numeric order: b1 and b2 come
  // first, then a1 and a2, each pair as the reply had it. x, whose category 99 is not listed, and
  // n, which has no category, follow.
  const ChannelList list = decodeText(json, decodeArgs("live", {{"1", "One"}, {"2", "Two"}}, {"2", "1"}));
  EXPECT_EQ(namesOf(list), QStringList({"b1", "b2", "a1", "a2", "x", "n"}));
}

TEST(XtreamDecode, WithoutCategoriesIdsRankNumbersFirstThenText) {
  const std::string json = R"([{"name":"a","stream_id":1,"category_id":"a"},{"name":"ten","stream_id":2,"category_id":"10"},
    {"name":"nine","stream_id":3,"category_id":"9"},{"name":"none","stream_id":4}])";
  // Numeric ids compare as numbers, so 9 comes before 10, where a text comparison would put "10"
  // first. The text id "a" comes after the numbers and the row without a category comes last.
  EXPECT_EQ(namesOf(decodeText(json, decodeArgs("live"))), QStringList({"nine", "ten", "a", "none"}));
}

// Names compare without regard to case, and the date matters just when they are equal. Alpha leads
// beta although it was added earlier (5 against 100), while "same" from 2021 precedes "Same" from
// 2020. The two dates use different notations, so both must parse for this order to hold.
TEST(XtreamDecode, MoviesEndInNameOrderNewestFirstAmongEqualNames) {
  const std::string json = R"([{"name":"beta","stream_id":1,"added":"100"},{"name":"Alpha","stream_id":2,"added":"5"},
    {"name":"Same","stream_id":3,"added":"2020-01-01 10:00:00"},{"name":"same","stream_id":4,"added":"2021-06-01T00:00:00Z"},
    {"name":"Gamma","stream_id":5}])";
  const ChannelList list = decodeText(json, decodeArgs("movie"));
  EXPECT_EQ(namesOf(list), QStringList({"Alpha", "beta", "Gamma", "same", "Same"}));
}

// The names are equal, so the date alone decides. The sort values are 10 and 20 from
// last_modified, and 15 for the third, whose added value wins over its last_modified of 99. Newest
// first that gives ids 2, 3, 1.
TEST(XtreamDecode, SeriesUseLastModifiedWhenAddedIsMissing) {
  const std::string json = R"([{"name":"S","series_id":1,"last_modified":"10"},{"name":"S","series_id":2,"last_modified":"20"},
    {"name":"S","series_id":3,"added":"15","last_modified":"99"}])";
  const ChannelList list = decodeText(json, decodeArgs("series"));
  ASSERT_EQ(list.size(), 3);
  EXPECT_EQ(list[0].id(), "2");
  EXPECT_EQ(list[1].id(), "3");
  EXPECT_EQ(list[2].id(), "1");
}

// An array counts as the item list when its items carry a name key, which is why "first" is passed
// over for "second". Sibling arrays inside an outer array are joined. An empty array is a valid,
// empty section, whereas an object with no array in it is an error, as the next test shows.
TEST(XtreamDecode, ItemListFinderShapes) {
  const struct {
    const char* json;
    QStringList names;
  } cases[] = {
      {R"({"meta":1,"data":{"items":[{"name":"A","stream_id":1}]}})", {"A"}},
      {R"([[{"name":"A","stream_id":1}],[{"name":"B","stream_id":2}]])", {"A", "B"}},
      {R"({"x":[]})", {}},
      {R"([])", {}},
      {R"({"first":[{"title":"only title","stream_id":1}],"second":[{"name":"N","url":"http://cdn.test/n.ts"}]})", {"N"}},
  };
  for (const auto& c : cases) EXPECT_EQ(namesOf(decodeText(c.json, decodeArgs("live"))), c.names) << c.json;
}

TEST(XtreamDecode, FormatErrors) {
  EXPECT_EQ(decodeError("not json"), "Provider reply is not valid JSON");
  EXPECT_EQ(decodeError(""), "Provider reply is not valid JSON");
  EXPECT_EQ(decodeError(R"([{"title":"A","stream_id":1}])"), "Provider reply holds no channel list")
      << "items without a name key are not taken as the list";
  EXPECT_EQ(decodeError("{}"), "Provider reply holds no channel list");
  EXPECT_EQ(decodeError(R"({"a":{}})"), "Provider reply holds no channel list");
  // These 200 nested arrays are well-formed JSON, yet the decoder reports them as invalid, so
  // nesting depth is limited. Raising the limit past 200 would change the expected message here.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  EXPECT_EQ(decodeError(deep), "Provider reply is not valid JSON");
  EXPECT_EQ(CatalogLoadDiagnostics::classify(XtreamFormatError(QStringLiteral("Provider reply is not valid JSON"))).code,
            "T:ps");
}

TEST(XtreamDecode, MalformedUtf8IsRepairedBeforeParsing) {
  // The text starts with a byte order mark, holds a stray FF byte, and ends its second name with a
  // character cut off after two of its three bytes. The repair must not swallow the quote after
  // that cut, or the JSON would break and the second row would be lost. The valid é must come
  // through unchanged.
  std::string json = "\xEF\xBB\xBF[{\"name\":\"Caf\xC3\xA9 \xFF Bar\",\"stream_id\":1},{\"name\":\"\xE2\x82\",\"stream_id\":2}]";
  const ChannelList list = decodeText(json, decodeArgs("live"));
  ASSERT_EQ(list.size(), 2);
  // Dropping the replacement character would leave two spaces in a row, so the single space
  // expected here also shows that whitespace is collapsed.
  EXPECT_EQ(list[0].name(), QString::fromUtf8("Café Bar")) << "U+FFFD is then dropped by the sanitizer";
}

// The worker reads the reply file whole; the section fetch has it unlink the file once read,
// a failed decode included, so its loop never pays for the unlink.
TEST(XtreamDecode, WorkerUnlinksTheReplyOnlyWhenAsked) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const bool unlink : {false, true}) {
    for (const char* body : {R"([{"name":"One","stream_id":1}])", "not json"}) {
      SCOPED_TRACE(std::string(body) + (unlink ? " unlinked" : " kept"));
      XtreamBuildArgs args = decodeArgs("live");
      args.rawPath = dir.filePath(QStringLiteral("reply.json"));
      args.unlinkAfterRead = unlink;
      {
        // The reply is written again in each round, since the previous one may have removed it.
        // The inner scope closes the file, and so flushes it, before the worker opens the same
        // path.
        QFile f(args.rawPath);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(body);
      }
      bool decoded = false;
      try {
        decoded = xtream_decode::decodeAndBuildSectionWorker(args).size() == 1;
      } catch (const XtreamFormatError&) {
      }
      // The body that starts with a bracket is the valid one, so its first character doubles as
      // the expected outcome. For the other body the exception leaves decoded at false.
      EXPECT_EQ(decoded, body[0] == '[');
      EXPECT_EQ(QFile::exists(args.rawPath), !unlink);
    }
  }
}

// A repeated id keeps its first place in the order but takes the later name, so "1" stays in front
// and becomes "World News". The entry with an empty name and the bare string are skipped, and a
// null category_id falls back to id.
TEST(XtreamCategories, IdsAndNamesWithFallbacksFirstPositionLastName) {
  const OJson reply = OJson::parse(R"([{"category_id":"1","category_name":" News "},{"id":2,"name":"Sport"},
    {"category_id":"1","category_name":"World News"},{"category_id":"3","category_name":""},{"category_id":null,"id":"4","category_name":"Kids"},
    "junk"])");
  QHash<QString, QString> byId;
  QStringList order;
  XtreamClient::parseCategories(reply, byId, order);
  EXPECT_EQ(order, QStringList({"1", "2", "4"}));
  EXPECT_EQ(byId.value("1"), "World News");
  EXPECT_EQ(byId.value("2"), "Sport");
  EXPECT_EQ(byId.value("4"), "Kids");
  // The same containers are passed in again and must still hold three entries, so parseCategories
  // adds to what it is given and does not clear it. A caller that wants a fresh list has to pass
  // empty containers.
  XtreamClient::parseCategories(XtreamClient::decodeJson("<html>oops</html>"), byId, order);
  EXPECT_EQ(order.size(), 3) << "a page that is not JSON adds nothing";
}

TEST(XtreamDecode, AddedSortForms) {
  EXPECT_EQ(xtream_decode::parseAddedSort(" 1600000000 "), 1600000000);
  EXPECT_EQ(xtream_decode::parseAddedSort("2021-06-01T00:00:00Z"), 1622505600);
  // This form names no time zone, so the test asks for a positive value and not an exact second.
  // Text that cannot be read gives 0, as the last two checks show.
  EXPECT_GT(xtream_decode::parseAddedSort("2021-06-01 10:00:00"), 0);
  EXPECT_EQ(xtream_decode::parseAddedSort("yesterday"), 0);
  EXPECT_EQ(xtream_decode::parseAddedSort(""), 0);
}
