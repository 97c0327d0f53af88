/*
 * Feeds literal names, URLs and category labels to the title helpers and compares the results with
 * fixed expectations. Most tests loop over a table of inputs and expected parts and stream the
 * input into the assertion, so a failure names the row that broke. The groups run from plain
 * cleaning, through splitting off tags, years, qualifiers and episode markers, to the keys used
 * for matching and the parts put together for display. The helpers are called as free or static
 * functions without set-up; the memo behind DisplayTitle::title is state that outlives a call, and
 * the last test counts its entries.
 */
#include <gtest/gtest.h>

#include "utils/display_title.h"
#include "utils/episode_name.h"
#include "utils/fav_match.h"
#include "utils/text_sanitizer.h"
#include "utils/title_split.h"
#include "widgets/home/home_v2_data.h"

using namespace ombrix;

namespace {

// One input and its expected text, for helpers whose result is a single string. Helpers that
// return several parts get a local Case struct instead.
struct TextCase {
  QString in;
  QString out;
};

// Builds a string from raw UTF-16 units. This is how a lone surrogate such as 0xD800 gets into a
// test input, because decoding UTF-8 would put a replacement character in its place.
QString u16(std::initializer_list<char16_t> units) {
  QString s;
  for (char16_t c : units) s.append(QChar(c));
  return s;
}

}  // namespace

// Control characters are removed, not turned into blanks: "Word\tOther" joins up as "WordOther".
// In "a \t b" the removal leaves two blanks side by side, which then collapse into one. Pipes and
// colons go from the edges, so "|||" ends up empty. A proper surrogate pair, as in the flag,
// survives, while a lone half is dropped.
TEST(TextSanitizer, Cases) {
  const TextCase cases[] = {
      {"| Movie Name |", "Movie Name"},
      {"Word\tOther", "WordOther"},
      {"Two  Spaces", "Two Spaces"},
      {QString::fromUtf8("Amélie Ça"), QString::fromUtf8("Amélie Ça")},
      {"|||", ""},
      {": : Title : :", "Title"},
      {QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 France"), QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7 France")},
      {u16({u'A', 0xD800, u'B'}), "AB"},
      {u16({u'A', 0xDC00, u'B'}), "AB"},
      {QString::fromUtf8("News\u2605 HD"), "News HD"},
      {QString::fromUtf8("\u0642\u0646\u0627\u0629 1"), QString::fromUtf8("\u0642\u0646\u0627\u0629 1")},
      {"", ""},
      {"Line\nBreak", "LineBreak"},
      {"a \t b", "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextSanitizer::clean(c.in), c.out) << c.in.toStdString();
}

TEST(TextSanitizer, CleanAsciiIsReturnedAsTheSameText) {
  const QString name = QStringLiteral("Sky Sports 1 HD");
  const QString out = TextSanitizer::clean(name);
  // Compares buffer addresses, not text: a name that needs no cleaning must come back sharing the
  // input's implicitly shared data, without a copy. A rewrite that builds a new string for such a
  // name would pass the table above and fail here.
  EXPECT_EQ(out.constData(), name.constData());
  const QString edge = QStringLiteral("Title |");
  EXPECT_NE(TextSanitizer::clean(edge).constData(), edge.constData());
}

TEST(HomeV2Titles, CleanTitleAndQualifiers) {
  // The prefix goes when a capital code, with an optional short second part, is followed by a dash
  // that has a blank on both sides. "UK -BBC" lacks the second blank, "uk" is lower case and
  // "ABCDEF" is too long for a second part. "TV" and "AM" have the shape of a code but belong to
  // the title.
  const TextCase clean[] = {{"UK - BBC One", "BBC One"},   {"DE-SKY - Sport 1", "Sport 1"}, {"TV - Guide", "TV - Guide"},
                            {"AM - Radio", "AM - Radio"},   {"UK -BBC", "UK -BBC"},         {"uk - BBC", "uk - BBC"},
                            {"UK-ABCDEF - X", "UK-ABCDEF - X"}};
  for (const auto& c : clean) EXPECT_EQ(title_split::cleanTitle(c.in), c.out) << c.in.toStdString();
  // Known capital codes in brackets are peeled off the end repeatedly, so "Dark (US) (UK)" loses
  // both. "(DE)" alone stays, since removing it would leave no title. Double blanks collapse in "A
  // B (XY)", although its bracket is kept, but "A  B" without a bracket comes back untouched.
  const TextCase quals[] = {{"Dark (DE)", "Dark"}, {"Dark (US) (UK)", "Dark"}, {"Dark (XY)", "Dark (XY)"},
                            {"Dark (de)", "Dark (de)"}, {"(DE)", "(DE)"},    {"A  B (XY)", "A B (XY)"},
                            {"A  B", "A  B"}};
  for (const auto& c : quals) EXPECT_EQ(title_split::stripQualifier(c.in), c.out) << c.in.toStdString();
  // The result is what follows the last episode marker: "Show S1E2 x S1E3: End" gives "End". A
  // marker with nothing behind it gives an empty string, whereas a name without a marker comes
  // back whole and cleaned. "S01E12345" has too many digits to count as a marker.
  const TextCase eps[] = {{"Show S01E05 - Pilot", "Pilot"},
                          {QString::fromUtf8("Show S1 E2 \u00B7 Part"), "Part"},
                          {"Show S1E2 x S1E3: End", "End"},
                          {"Show S01E05", ""},
                          {"| Plain  Name", "Plain Name"},
                          {"S01E12345", "S01E12345"}};
  for (const auto& c : eps) EXPECT_EQ(title_split::ownEpisodeTitle(c.in), c.out) << c.in.toStdString();
  // A year is removed when it is bracketed, stands at the end after a blank and leaves a title in
  // front of it. 1899 is too early to be taken for a year.
  const TextCase years[] = {{"Movie (2019)", "Movie"}, {"Movie [2019]", "Movie"}, {"Movie (1899)", "Movie (1899)"},
                            {"Movie(2019)", "Movie(2019)"}, {"(2019)", "(2019)"}, {"A (2019)", "A (2019)"},
                            {QString::fromUtf8("Él (2001)"), QString::fromUtf8("Él")}};
  for (const auto& c : years) EXPECT_EQ(stripHomeYear(c.in), c.out) << c.in.toStdString();
}

TEST(TitleSplit, ProviderTags) {
  // An absent tag is nullopt, not an empty string, so the comparison tells the two apart.
  struct Case {
    QString in, title;
    std::optional<QString> tag;
  };
  // Pipe segments add up to one tag, rejoined with "| ", up to six of them: the seventh, "OP|",
  // stays in the title. A dash segment after a pipe may join too, so "UK| 4K - Movie Name" gives
  // "UK| 4K", though "4K - Movie" alone is left whole and "ABC" stays with its title. One letter
  // or fifteen are no tag. "NL| |" would leave no title, so nothing is split.
  const Case cases[] = {
      {"UK| SPORTS | Sky Sports 1", "Sky Sports 1", QStringLiteral("UK| SPORTS")},
      {"UK | Title", "Title", QStringLiteral("UK")},
      {"UK|Title", "Title", QStringLiteral("UK")},
      {"UK - BBC One", "BBC One", QStringLiteral("UK")},
      {"DE-AT - ORF 1", "ORF 1", QStringLiteral("DE-AT")},
      {"TV - Show", "TV - Show", std::nullopt},
      {"4K - Movie", "4K - Movie", std::nullopt},
      {"UK| 4K - Movie Name", "Movie Name", QStringLiteral("UK| 4K")},
      {"UK| ABC - News", "ABC - News", QStringLiteral("UK")},
      {"X| Title", "X| Title", std::nullopt},
      {"VERYLONGTAGNAME| Title", "VERYLONGTAGNAME| Title", std::nullopt},
      {"AB| CD| EF| GH| IJ| MN| OP| Title", "OP| Title", QStringLiteral("AB| CD| EF| GH| IJ| MN")},
      {"NL| |", "NL| |", std::nullopt},
  };
  for (const auto& c : cases) {
    const TagSplit s = title_split::splitProviderTag(c.in);
    EXPECT_EQ(s.title, c.title) << c.in.toStdString();
    EXPECT_EQ(s.tag, c.tag) << c.in.toStdString();
  }
}

TEST(TitleSplit, PhoneTitlesAndRows) {
  using P = PhoneTitleParts;
  const QString none;
  // The expected parts stand in the order title, tag, year, qualifier.
  EXPECT_EQ(title_split::splitPhoneTitle("EN| Movie (2019) (FR)"), (P{"Movie", "EN", "2019", "FR"}));
  // A single qualifier is taken from the end, so "(FR)" stays in the title here; stripQualifier
  // would go on peeling.
  EXPECT_EQ(title_split::splitPhoneTitle("Movie (FR) (US)"), (P{"Movie (FR)", std::nullopt, std::nullopt, "US"}));
  EXPECT_EQ(title_split::splitPhoneTitle("Movie (2019) (FR)"), (P{"Movie", std::nullopt, "2019", "FR"}));
  // Year and qualifier are found in either order, with the same result as the line before.
  EXPECT_EQ(title_split::splitPhoneTitle("Movie (FR) (2019)"), (P{"Movie", std::nullopt, "2019", "FR"}));
  EXPECT_EQ(title_split::splitPhoneTitle("Movie - 2019"), (P{"Movie", std::nullopt, "2019", std::nullopt}));
  EXPECT_EQ(title_split::splitPhoneTitle("Movie [2019]"), (P{"Movie", std::nullopt, "2019", std::nullopt}));
  // A year that is the entire name is the title, bracketed or bare, so no part may be taken from
  // it.
  EXPECT_EQ(title_split::splitPhoneTitle("(2019)"), (P{"(2019)", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(title_split::splitPhoneTitle("1917"), (P{"1917", std::nullopt, std::nullopt, std::nullopt}));
  EXPECT_EQ(title_split::splitPhoneTitle("Movie (ZZ)").qualifier, std::nullopt);
  EXPECT_EQ(title_split::splitPhoneTitle("(FR)").qualifier, std::nullopt);
  // The tag is split off when the second string opens with the same tag. The separator may differ:
  // "UK |" there confirms "UK|" here. With "Sports" or nullopt nothing confirms it, and the name
  // stays whole.
  EXPECT_EQ(title_split::splitLiveTitle("UK| Sky Sports 1", QStringLiteral("UK | Sports")).tag, QStringLiteral("UK"));
  EXPECT_EQ(title_split::splitLiveTitle("UK| Sky Sports 1", QStringLiteral("Sports")),
            (TagSplit{"UK| Sky Sports 1", std::nullopt}));
  EXPECT_EQ(title_split::splitLiveTitle("UK| Sky Sports 1", std::nullopt).tag, std::nullopt);
  // The tag needs the same confirmation as in splitLiveTitle, but the year does not: it is taken
  // in both calls, even where "EN|" stays in the title.
  EXPECT_EQ(title_split::splitTitleForRow("EN| Movie (2019)", QStringLiteral("EN - Movies")),
            (P{"Movie", "EN", "2019", std::nullopt}));
  EXPECT_EQ(title_split::splitTitleForRow("EN| Movie (2019)", QStringLiteral("Movies")),
            (P{"EN| Movie", std::nullopt, "2019", std::nullopt}));
}

TEST(FavMatchInfo, Titles) {
  // A bracketed year goes to year and leaves the key. A bare one at the end goes to trailingYear
  // and stays in the key, since it may belong to the name: "Dune 2021" keeps the key "dune 2021".
  struct Case {
    QString in, key, tag, quality, qualifier;
    std::optional<int> year;
    QString trailingYear;
  };
  // Quality is recorded from the front of a name: "[HD] The Movie" gives "hd", while a closing
  // "[HD]" is just dropped. "AR-HD |" splits into tag and quality, but in "Fr-Hd |" the mixed-case
  // "Fr" is no tag and stays in the key. A word such as "Movies" before a pipe is no tag either.
  // Keys are lower case, with "+" spelt out and a blank put before a digit that follows a letter,
  // as in "avatar 2".
  const Case cases[] = {
      {"FR: The Movie (2019) [HD]", "the movie", "fr", "", "", 2019, ""},
      {"[HD] The Movie", "the movie", "", "hd", "", std::nullopt, ""},
      {"[NEW] The Movie", "the movie", "", "", "", std::nullopt, ""},
      {"[Kids] The Movie", "the movie", "kids", "", "", std::nullopt, ""},
      {"|AR| Movie", "movie", "ar", "", "", std::nullopt, ""},
      {"AR | Movie", "movie", "ar", "", "", std::nullopt, ""},
      {"Movies | Action", "movies action", "", "", "", std::nullopt, ""},
      {"AR-HD | Movie", "movie", "ar", "hd", "", std::nullopt, ""},
      {"Fr-Hd | Movie", "fr movie", "", "hd", "", std::nullopt, ""},
      {"The Movie (English)", "the movie", "en", "", "", std::nullopt, ""},
      {"The Movie (Director's Cut)", "the movie", "", "", "directors cut", std::nullopt, ""},
      {"The Movie (FR HD)", "the movie", "", "", "fr", std::nullopt, ""},
      {"The Movie 60 fps", "the movie", "", "", "", std::nullopt, ""},
      {"Avatar2", "avatar 2", "", "", "", std::nullopt, ""},
      {"Dune 2021", "dune 2021", "", "", "", std::nullopt, "2021"},
      {"Disney+ Series", "disney plus series", "", "", "", std::nullopt, ""},
      {"(2019)", "", "", "", "", 2019, ""},
      {"AR-EG: News", "news", "ar eg", "", "", std::nullopt, ""},
      // Blanks beyond ASCII: no-break, narrow no-break, ideographic and other Unicode spaces.
      {QStringLiteral("FR\u00A0-\u00A0The Movie"), "the movie", "fr", "", "", std::nullopt, ""},
      {QStringLiteral("FR\u202F:\u2003The Movie"), "the movie", "fr", "", "", std::nullopt, ""},
      {QStringLiteral("\u00A0[HD]\u3000The Movie"), "the movie", "", "hd", "", std::nullopt, ""},
      {QStringLiteral("AR\u00A0|\u00A0Movie"), "movie", "ar", "", "", std::nullopt, ""},
      {QStringLiteral("The Movie (\u00A02019\u00A0)"), "the movie", "", "", "", 2019, ""},
      {QStringLiteral("The Movie [\u20092019\u2009]"), "the movie", "", "", "", 2019, ""},
  };
  for (const auto& c : cases) {
    const TitleInfo t = FavMatch::info(c.in);
    EXPECT_EQ(t.key, c.key) << c.in.toStdString();
    EXPECT_EQ(t.tag, c.tag) << c.in.toStdString();
    EXPECT_EQ(t.quality, c.quality) << c.in.toStdString();
    EXPECT_EQ(t.qualifier, c.qualifier) << c.in.toStdString();
    EXPECT_EQ(t.year, c.year) << c.in.toStdString();
    EXPECT_EQ(t.trailingYear, c.trailingYear) << c.in.toStdString();
  }
  // A name with nothing to match on gives the default value in every field, not a key made of
  // punctuation or of the word for the list itself.
  EXPECT_EQ(FavMatch::info("?"), TitleInfo{});
  EXPECT_EQ(FavMatch::info(" Favorites "), TitleInfo{});
}

TEST(FavMatchOther, UrlsHostsAndCategories) {
  const auto live = FavMatch::parse("http://host:8080/live/u/p/123.ts");
  ASSERT_TRUE(live);
  // The port and the path segment "p" are not among the parts, and the extension keeps its dot.
  EXPECT_EQ(*live, (FavUrlParts{"host", QStringLiteral("live"), "u", "123", ".ts"}));
  const auto bare = FavMatch::parse("http://host/u/p/123");
  ASSERT_TRUE(bare);
  // Without a kind segment the kind is nullopt, while a missing extension is an empty string.
  EXPECT_EQ(bare->kind, std::nullopt);
  EXPECT_EQ(bare->ext, "");
  // Three segments are enough for the bare form above, but "movie" is read as a kind and not as
  // the first of them, which leaves one too few.
  EXPECT_FALSE(FavMatch::parse("http://host/movie/p/123.mkv"));

  // The family is the registrable part of a host: two labels, or three under "co.uk". Numeric
  // addresses and a host with a port stay as they are. Under duckdns.org the whole host is kept,
  // since different people's hosts share that ending.
  const TextCase fam[] = {{"10.0.0.1", "10.0.0.1"},       {"host:8080", "host:8080"},
                          {"a.b", "a.b"},                 {"x.y.example.com", "example.com"},
                          {"x.example.co.uk", "example.co.uk"}, {"x.example.de", "example.de"},
                          {"tv.myhost.duckdns.org", "tv.myhost.duckdns.org"}};
  for (const auto& c : fam) EXPECT_EQ(FavMatch::family(c.in), c.out) << c.in.toStdString();

  // A code at the end has to be in capitals: "Movies UK" gives "uk", but "Movies Uk" gives
  // nothing. Language names and three-letter codes map to the two-letter form, and Arabic script
  // alone is enough for "ar".
  const TextCase lang[] = {{"FR | Films", "fr"},  {"Arabic Movies", "ar"}, {"Movies UK", "uk"},
                           {"Movies Uk", ""},     {"GER Kino", "de"},
                           {QString::fromUtf8("\u0623\u0641\u0644\u0627\u0645"), "ar"}};
  for (const auto& c : lang) EXPECT_EQ(FavMatch::categoryLang(c.in), c.out) << c.in.toStdString();
  // The count and "VIP" say nothing about the content, so they are dropped. A label without
  // content gives an empty key.
  EXPECT_EQ(FavMatch::categoryKey(QStringLiteral("VIP Movies (120)")), "movies");
  EXPECT_EQ(FavMatch::categoryKey(QStringLiteral("Uncategorized")), "");
  // "uk" falls into the same class as English, while "fr" is a class of its own.
  EXPECT_EQ(FavMatch::langClass("uk"), "en");
  EXPECT_EQ(FavMatch::langClass("fr"), "fr");
  // The key is the file name without its extension. The host matters as well: the same path shape
  // on another host gives nullopt.
  EXPECT_EQ(FavMatch::logoKey(QStringLiteral("https://image.tmdb.org/t/p/w500/abcDEF12345_x.jpg")),
            QStringLiteral("abcDEF12345_x"));
  EXPECT_EQ(FavMatch::logoKey(QStringLiteral("https://example.com/t/p/w500/abcDEF12345.jpg")), std::nullopt);
}

TEST(CwIdentityParse, Episodes) {
  struct Case {
    QString in;
    std::optional<ParsedEpisode> out;
  };
  // A marker needs capitals and a name before it, otherwise there is no result at all. "E?" is
  // still a marker: the season is known and the episode is nullopt. A dash between name and marker
  // belongs to neither, so "Show - S1 E12" gives "Show".
  const Case cases[] = {
      {"Show S01E02 - Pilot", ParsedEpisode{"Show", 1, 2, "Pilot"}},
      {"Show - S1 E12", ParsedEpisode{"Show", 1, 12, ""}},
      {"Show S2 E? Finale", ParsedEpisode{"Show", 2, std::nullopt, "Finale"}},
      {"show s01e02", std::nullopt},
      {"S01E02", std::nullopt},
      {"Just A Movie", std::nullopt},
      {"  ", std::nullopt},
      // No-break and wide spaces separate like any other blank; a line end ends the name.
      {QString::fromUtf8("Show\u00A0S01E02"), ParsedEpisode{"Show", 1, 2, ""}},
      {QString::fromUtf8("Show S01E02\u00A0-\u00A0Pilot"), ParsedEpisode{"Show", 1, 2, "Pilot"}},
      {QString::fromUtf8("Show\u3000S2 E?\u00A0Finale"), ParsedEpisode{"Show", 2, std::nullopt, "Finale"}},
      {"Show\rPart S01E02", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parseEpisodeName(c.in), c.out) << c.in.toStdString();
}

TEST(DisplayTitle, PartsByKind) {
  const DisplayParts ep = DisplayTitle::of("EN| Breaking Bad S01E02 - Cat in the Bag", "series");
  EXPECT_EQ(ep.title, "Breaking Bad");
  // The default label writes the numbers without padding, so "S01E02" reads "S1 E2".
  EXPECT_EQ(ep.episodeLabel, QStringLiteral("S1 E2"));
  EXPECT_EQ(ep.episodeTitle, QStringLiteral("Cat in the Bag"));
  EXPECT_EQ(ep.tag, QStringLiteral("EN"));
  EXPECT_EQ(ep.line(), QString::fromUtf8("Breaking Bad \u00B7 S1 E2 \u00B7 Cat in the Bag"));

  const DisplayParts movie = DisplayTitle::of("The Matrix (1999) [FHD]", "movie");
  EXPECT_EQ(movie.title, "The Matrix");
  EXPECT_EQ(movie.year, QStringLiteral("1999"));
  EXPECT_EQ(movie.lineWithYear(), "The Matrix (1999)");
  // The quality mark must be gone from each part, not merely from the title; absent parts count as
  // empty text.
  for (const auto& part : {movie.title, movie.year.value_or(""), movie.qualifier.value_or(""), movie.tag.value_or("")})
    EXPECT_FALSE(part.contains("FHD"));

  EXPECT_EQ(DisplayTitle::of("EN: Dune", "movie").title, "Dune");
  EXPECT_EQ(DisplayTitle::of("EN: Dune", "movie").tag, QStringLiteral("EN"));
  // "XY" is not a known code, so the colon is taken as part of the title, unlike "EN:" above.
  EXPECT_EQ(DisplayTitle::of("XY: Dune", "movie").title, "XY: Dune");
  // For the kind "live" the name is shown as it came, tag included.
  EXPECT_EQ(DisplayTitle::of("UK| Sky Sports 1", "live").title, "UK| Sky Sports 1");
  // An episode title that merely repeats the series title is dropped, or the line would show the
  // same word twice.
  EXPECT_EQ(DisplayTitle::of("Dark S01E01 - Dark", "series").episodeTitle, std::nullopt);
  // When a name has no letters or digits, the trimmed input is used rather than an empty title.
  EXPECT_EQ(DisplayTitle::of("  *** !!! ", "movie").title, "*** !!!");
  EXPECT_EQ(DisplayTitle::of("Show S3 E? Finale", "episode").episodeLabel, QStringLiteral("S3"));

  // The series name passed in lets "Dark - The Origin" be split although it has no episode marker.
  // Without numbers there is no label.
  const DisplayParts withSeries = DisplayTitle::of("Dark - The Origin", "episode", QStringLiteral("Dark"));
  EXPECT_EQ(withSeries.title, "Dark");
  EXPECT_EQ(withSeries.episodeTitle, QStringLiteral("The Origin"));
  EXPECT_EQ(withSeries.episodeLabel, std::nullopt);

  // A label function passed in replaces the default format and receives the parsed numbers, here 2
  // and 3.
  const auto label = [](int s, int e) { return QStringLiteral("Staffel %1 Folge %2").arg(s).arg(e); };
  EXPECT_EQ(DisplayTitle::of("Dark S02E03", "series", std::nullopt, label).episodeLabel, QStringLiteral("Staffel 2 Folge 3"));
}

TEST(DisplayTitle, MemoIsDroppedWhenFull) {
  // The number in each name makes the 256 entries distinct, which fills the memo exactly to its
  // limit.
  for (int i = 0; i < 256; ++i) DisplayTitle::title(QStringLiteral("Movie %1 (2001)").arg(i), "movie");
  EXPECT_EQ(DisplayTitle::memoSizeForTests(), 256);
  EXPECT_EQ(DisplayTitle::title("EN: Fresh Title (2020)", "movie"), "Fresh Title");
  // The entry after the limit empties the memo and is then stored, so the size is 1. Dropping a
  // single old entry would leave 256.
  EXPECT_EQ(DisplayTitle::memoSizeForTests(), 1);
  EXPECT_EQ(DisplayTitle::title("EN: Fresh Title (2020)", "movie"), "Fresh Title");
  // The same name under another kind has another title, so the kind has to be part of the memo's
  // key; otherwise this call would return "Fresh Title".
  EXPECT_EQ(DisplayTitle::title("EN: Fresh Title (2020)", "live"), "EN: Fresh Title (2020)");
}
