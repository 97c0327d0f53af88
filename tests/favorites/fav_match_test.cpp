/*
 * Checks how a saved favourite is matched against candidate channels. Small builders make the
 * favourite and its candidates, one parameterised test feeds each table row to FavMatch::match,
 * and the answer is compared as found, ambiguous or none. Which of the three a row expects follows
 * from the fields it fills, so the layout of the row type and the order of the branches in the
 * test body belong together. Separate tests cover the automatic adoption flag, the title, year and
 * provider helpers, and how a stream URL is classed against the known account lines.
 */
#include <gtest/gtest.h>

#include "qstring_print.h"
#include "services/fav/fav_match_result.h"

using namespace ombrix;

namespace {

// Text is read as UTF-8, which the Arabic titles in the table rely on. The last three arguments
// stay unset unless given, and unset differs from an empty string; a row that needs only a logo
// must still pass std::nullopt for the group and the tvg id before it.
Channel ch(const char* id, const char* name, const char* url, const char* type = "movie",
           std::optional<QString> group = std::nullopt, std::optional<QString> tvg = std::nullopt,
           std::optional<QString> logo = std::nullopt) {
  ChannelFields f;
  f.id = QString::fromUtf8(id);
  f.name = QString::fromUtf8(name);
  f.streamUrl = QString::fromUtf8(url);
  f.type = QString::fromUtf8(type);
  f.groupTitle = group;
  f.tvgId = tvg;
  f.logoUrl = logo;
  return Channel(f);
}

// The default URL has no movie/user/password/number path, so rows that keep it cannot be decided
// by a provider id and have to be settled by title. Rows about provider ids pass their own URL as
// the third argument. Category, logo, tvg and year are left as FavRef sets them.
FavRef fav(const char* name, const char* kind = "movie", const char* url = "http://gone.example/vod/x.mkv") {
  FavRef r;
  r.url = QString::fromUtf8(url);
  r.kind = QString::fromUtf8(kind);
  r.name = QString::fromUtf8(name);
  return r;
}

// Put on both the favourite and the candidate in one row: the equal logo is enough to turn the hit
// on "FR: The Movie", otherwise ambiguous because of its tag, into a found one.
const QString kPoster = QStringLiteral("https://image.tmdb.org/t/p/w500/abcdefghij123.jpg");

// Turns a result into one line for failure output, such as "found 2 rung N" or "ambiguous 9 10
// reasons ...". Enum values are printed as numbers, so compare them with the enum's declaration.
// The last part reads none() without a check and relies on a result being exactly one of the three
// kinds.
std::string describe(const MatchResult& r) {
  if (const auto* f = r.found()) return "found " + f->channel.id().toStdString() + " rung " + std::to_string(int(f->rung));
  if (const auto* a = r.ambiguous()) {
    std::string s = "ambiguous";
    for (const auto& c : a->candidates) s += " " + c.id().toStdString();
    s += " reasons";
    for (auto reason : a->reasons) s += " " + std::to_string(int(reason));
    return s;
  }
  std::string s = "none near";
  for (const auto& c : r.none()->near) s += " " + c.id().toStdString();
  return s;
}

// One row of the table. It is filled by position, so a new field in the middle shifts the values
// of the rows below; add fields at the end, where rows that omit them get an empty value.
struct RungCase {
  const char* what;
  FavRef ref;
  // Input order must not decide the outcome: the extension twins are given as 81, 80 and expected
  // as 80, 81. Candidates with the same URL count as one, so ids 30 and 31 on one URL give 30 by
  // name and not by tie break.
  QList<Channel> candidates;
  // Allows titles with extra words to be offered. "Avatar" is offered "Avatar Remastered" only
  // when this is true; with false the same pair gives none, without even a near candidate.
  bool extend;
  std::optional<QString> remembered;
  // Expected: found id + rung, or ambiguous ids + reasons, or none with near ids.
  const char* foundId;
  // Compared only when foundId is set; in the other rows it is a filler that keeps the positions
  // right. A single remaining candidate reports the rung that found it, while a choice among
  // several equal ones reports tieBreak.
  MatchRung rung;
  QStringList ids;  // ambiguous candidates or near candidates
  // Also selects the expected kind: with no foundId, a non-empty list means ambiguous and an empty
  // one means none. The order counts, as the lists are compared whole.
  QList<AmbiguityReason> reasons;
};

// Shown in test listings and failure messages (instead of the struct's bytes).
void PrintTo(const RungCase& c, std::ostream* os) { *os << c.what; }

// Needs no set-up of its own; it exists to give the rows a parameter type and a suite name.
class FavMatchRungs : public ::testing::TestWithParam<RungCase> {};

// Runs once per row. The trace adds the actual result to each failure below, so a wrong kind of
// result shows what came back instead of only a null pointer.
TEST_P(FavMatchRungs, Result) {
  const RungCase& c = GetParam();
  const MatchResult r = FavMatch::match(c.ref, c.candidates, c.extend, c.remembered);
  SCOPED_TRACE(describe(r));
  // foundId is tested first, so a row that sets it never has its ids or reasons looked at. nullptr
  // is the mark for "not found"; an empty string would still count as an id.
  if (c.foundId) {
    ASSERT_TRUE(r.found());
    EXPECT_EQ(r.found()->channel.id(), QString::fromUtf8(c.foundId));
    EXPECT_EQ(r.found()->rung, c.rung);
  } else if (!c.reasons.isEmpty()) {
    // ASSERT and not EXPECT, because the lines below dereference the pointer and would crash on a
    // result of another kind.
    ASSERT_TRUE(r.ambiguous());
    QStringList ids;
    for (const auto& x : r.ambiguous()->candidates) ids << x.id();
    // Compares order as well as content, since the order of the candidates is part of the result.
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(r.ambiguous()->reasons, c.reasons);
  } else {
    // Near candidates are listed too, so a row with empty ids also proves that nothing was
    // reported as near. "The Movie (2020)" for a favourite from 2019 is near; a series for a movie
    // favourite is not.
    ASSERT_TRUE(r.none());
    QStringList ids;
    for (const auto& x : r.none()->near) ids << x.id();
    EXPECT_EQ(ids, c.ids);
  }
}

// Takes the favourite by value and returns the changed copy, as do the two helpers below, so calls
// can be nested inside a row.
FavRef withCategory(FavRef r, const char* cat) {
  r.category = QString::fromUtf8(cat);
  return r;
}
FavRef withLogo(FavRef r, const QString& logo) {
  r.logo = logo;
  return r;
}
// The table passes "B.TV" here and expects the candidate with "b.tv", so the comparison of tvg ids
// has to ignore case.
FavRef withTvg(FavRef r, const char* tvg) {
  r.tvg = QString::fromUtf8(tvg);
  return r;
}

using AR = AmbiguityReason;
// The last path part, 55, is the id that mirrors share. b.example.com matches on it despite
// another port, user, password and file extension. The same 55 on other.net counts for nothing and
// the title has to decide, and 55 under the title "Cooking Show" is rejected because the number
// was reused.
const char* kXtreamFav = "http://a.example.com/movie/u/p/55.mkv";

// Neighbouring rows often differ in one input, and that difference is the rule. "FR: The Movie" is
// ambiguous for "The Movie", but a category on the favourite makes it found. Live twins with tvg
// ids a.tv and b.tv stay ambiguous, while movie twins a and b are settled by the lower id. Quality
// comes before the id: HD with id 64 beats SD with id 63. Extensions are a last resort: for
// "Avatar (2009)" the near "Avatar (2010)" stops the offer of "Avatar Remastered". When changing a
// row, keep its counterpart in step.
INSTANTIATE_TEST_SUITE_P(
    Cases, FavMatchRungs,
    ::testing::Values(
        RungCase{"provider id across mirrors", fav("The Movie", "movie", kXtreamFav),
                 {ch("1", "Something Else", "http://x.example.com/movie/a/b/9.mkv"),
                  ch("2", "The Movie HD", "http://b.example.com:8080/movie/x/y/55.mp4")},
                 false, std::nullopt, "2", MatchRung::providerId},
        RungCase{"same id, other provider family: by name", fav("The Movie", "movie", kXtreamFav),
                 {ch("3", "The Movie", "http://other.net:8080/movie/x/y/55.mp4")}, false, std::nullopt, "3",
                 MatchRung::name},
        RungCase{"reused stream id with another title", fav("The Movie", "movie", kXtreamFav),
                 {ch("4", "Cooking Show", "http://b.example.com/movie/x/y/55.mp4")}, false, std::nullopt, nullptr,
                 MatchRung::name, {}, {}},
        RungCase{"name rung", fav("The Movie (2019)"), {ch("5", "The Movie 2019", "http://z/5")}, false, std::nullopt,
                 "5", MatchRung::name},
        RungCase{"radio matches live", fav("Jazz FM", "radio"), {ch("6", "Jazz FM", "http://r/6", "live")}, false,
                 std::nullopt, "6", MatchRung::name},
        RungCase{"movie never matches series", fav("The Show", "movie"), {ch("7", "The Show", "http://s/7", "series")},
                 false, std::nullopt, nullptr, MatchRung::name, {}, {}},
        RungCase{"weak tagged hit", fav("The Movie"), {ch("8", "FR: The Movie", "http://z/8")}, false, std::nullopt,
                 nullptr, MatchRung::name, {"8"}, {AR::tag}},
        RungCase{"tagged hit with a category", withCategory(fav("The Movie"), "Films"),
                 {ch("8", "FR: The Movie", "http://z/8")}, false, std::nullopt, "8", MatchRung::name},
        RungCase{"tagged hit with the same poster", withLogo(fav("The Movie"), kPoster),
                 {ch("8", "FR: The Movie", "http://z/8", "movie", std::nullopt, std::nullopt, kPoster)}, false,
                 std::nullopt, "8", MatchRung::name},
        RungCase{"two tags", fav("The Movie"),
                 {ch("9", "FR: The Movie", "http://z/9"), ch("10", "EN: The Movie", "http://z/10")}, false,
                 std::nullopt, nullptr, MatchRung::name, {"9", "10"}, {AR::tag, AR::language}},
        RungCase{"year conflict is near", fav("The Movie (2019)"), {ch("11", "The Movie (2020)", "http://z/11")}, false,
                 std::nullopt, nullptr, MatchRung::name, {"11"}, {}},
        RungCase{"category languages conflict", withCategory(fav("The Movie"), "Movies UK"),
                 {ch("12", "The Movie", "http://z/12", "movie", QStringLiteral("Movies US"))}, false, std::nullopt,
                 nullptr, MatchRung::name, {"12"}, {}},
        RungCase{"tag against category language of one class", withCategory(fav("The Movie"), "Movies UK"),
                 {ch("13", "EN: The Movie", "http://z/13")}, false, std::nullopt, "13", MatchRung::name},
        RungCase{"live twins differ by tvg", withCategory(fav("Sport HD", "live"), "Sports"),
                 {ch("14", "Sport HD", "http://l/14", "live", QStringLiteral("Sports"), QStringLiteral("a.tv")),
                  ch("15", "Sport HD", "http://l/15", "live", QStringLiteral("Sports"), QStringLiteral("b.tv"))},
                 false, std::nullopt, nullptr, MatchRung::name, {"14", "15"}, {AR::tvg}},
        RungCase{"live twins, tvg of the favourite decides", withTvg(withCategory(fav("Sport HD", "live"), "Sports"), "B.TV"),
                 {ch("14", "Sport HD", "http://l/14", "live", QStringLiteral("Sports"), QStringLiteral("a.tv")),
                  ch("15", "Sport HD", "http://l/15", "live", QStringLiteral("Sports"), QStringLiteral("b.tv"))},
                 false, std::nullopt, "15", MatchRung::name},
        RungCase{"movie twins: tie break by id", withCategory(fav("The Movie"), "Films"),
                 {ch("20", "The Movie", "http://m/20", "movie", QStringLiteral("Films"), QStringLiteral("a")),
                  ch("10", "The Movie", "http://m/10", "movie", QStringLiteral("Films"), QStringLiteral("b"))},
                 false, std::nullopt, "10", MatchRung::tieBreak},
        RungCase{"tie break honours the remembered URL", withCategory(fav("The Movie"), "Films"),
                 {ch("20", "The Movie", "http://m/20", "movie", QStringLiteral("Films")),
                  ch("10", "The Movie", "http://m/10", "movie", QStringLiteral("Films"))},
                 false, QStringLiteral("http://m/20"), "20", MatchRung::tieBreak},
        RungCase{"duplicate URLs count once", withCategory(fav("The Movie"), "Films"),
                 {ch("30", "The Movie", "http://m/same", "movie", QStringLiteral("Films")),
                  ch("31", "The Movie", "http://m/same", "movie", QStringLiteral("Films"))},
                 false, std::nullopt, "30", MatchRung::name},
        RungCase{"extension offered", fav("Avatar"), {ch("40", "Avatar Remastered", "http://m/40")}, true, std::nullopt,
                 nullptr, MatchRung::name, {"40"}, {AR::extension}},
        RungCase{"extension with siblings", fav("Avatar"),
                 {ch("40", "Avatar Remastered", "http://m/40"), ch("41", "Avatar Part Two", "http://m/41")}, true,
                 std::nullopt, nullptr, MatchRung::name, {"40", "41"}, {AR::extension, AR::siblings}},
        RungCase{"mixed extra words are ignored", fav("Avatar"), {ch("42", "Avatar Extended Edition", "http://m/42")},
                 true, std::nullopt, nullptr, MatchRung::name, {}, {}},
        RungCase{"sequel alone is no extension", fav("Rocky Balboa"), {ch("43", "Rocky Balboa II", "http://m/43")}, true,
                 std::nullopt, nullptr, MatchRung::name, {}, {}},
        RungCase{"extension only on request", fav("Avatar"), {ch("40", "Avatar Remastered", "http://m/40")}, false,
                 std::nullopt, nullptr, MatchRung::name, {}, {}},
        RungCase{"short stem", fav("Dune"), {ch("44", "Dune Remastered", "http://m/44")}, true, std::nullopt, nullptr,
                 MatchRung::name, {}, {}},
        RungCase{"shorter candidate", fav("Avatar Remastered"), {ch("45", "Avatar", "http://m/45")}, true, std::nullopt,
                 nullptr, MatchRung::name, {"45"}, {AR::extension}},
        RungCase{"empty title key", fav("(2019)"), {ch("46", "(2019)", "http://m/46")}, false, std::nullopt, nullptr,
                 MatchRung::name, {}, {}},
        RungCase{"the smallest logo represents a shared URL", withCategory(fav("The Movie"), "Films"),
                 {ch("61", "The Movie", "http://m/x", "movie", QStringLiteral("Films"), std::nullopt,
                     QStringLiteral("http://z.example/p.png")),
                  ch("62", "The Movie", "http://m/x", "movie", QStringLiteral("Films"), std::nullopt,
                     QStringLiteral("http://a.example/p.png"))},
                 false, std::nullopt, "62", MatchRung::name},
        RungCase{"tie break prefers the better quality over the lower id", withCategory(fav("The Movie 4K"), "Films"),
                 {ch("63", "The Movie SD", "http://m/63", "movie", QStringLiteral("Films")),
                  ch("64", "The Movie HD", "http://m/64", "movie", QStringLiteral("Films"))},
                 false, std::nullopt, "64", MatchRung::tieBreak},
        RungCase{"several provider ids: the best scored one", fav("The Movie", "movie", kXtreamFav),
                 {ch("65", "The Movie HD", "http://b.example.com/movie/x/y/55.mp4"),
                  ch("66", "The Movie", "http://c.example.com/movie/z/w/55.mkv")},
                 false, std::nullopt, "66", MatchRung::providerId},
        RungCase{"several provider ids with a tag are not weak", fav("The Movie", "movie", kXtreamFav),
                 {ch("68", "FR: The Movie", "http://c.example.com/movie/z/w/55.mkv"),
                  ch("67", "FR: The Movie", "http://b.example.com/movie/x/y/55.mp4")},
                 false, std::nullopt, "67", MatchRung::tieBreak},
        RungCase{"twins in different years", withCategory(fav("The Movie"), "Films"),
                 {ch("69", "The Movie (2020)", "http://m/69", "movie", QStringLiteral("Films")),
                  ch("70", "The Movie (2019)", "http://m/70", "movie", QStringLiteral("Films"))},
                 false, std::nullopt, nullptr, MatchRung::name, {"69", "70"}, {AR::year}},
        RungCase{"live twins in different categories", fav("Sport", "live"),
                 {ch("71", "Sport HD", "http://l/71", "live", QStringLiteral("Sports")),
                  ch("72", "Sport HD", "http://l/72", "live", QStringLiteral("News"))},
                 false, std::nullopt, nullptr, MatchRung::name, {"71", "72"}, {AR::category}},
        RungCase{"live twins with one tvg id need no category", fav("Sport", "live"),
                 {ch("71", "Sport HD", "http://l/71", "live", QStringLiteral("Sports"), QStringLiteral("s.tv")),
                  ch("72", "Sport HD", "http://l/72", "live", QStringLiteral("News"), QStringLiteral("S.TV"))},
                 false, std::nullopt, "71", MatchRung::tieBreak},
        RungCase{"the best quality group decides the tvg reason", withCategory(fav("Sport", "live"), "Sports"),
                 {ch("73", "Sport HD", "http://l/73", "live", QStringLiteral("Sports"), QStringLiteral("a.tv")),
                  ch("74", "Sport SD", "http://l/74", "live", QStringLiteral("Sports"), QStringLiteral("b.tv")),
                  ch("75", "Sport HD", "http://l/75", "live", QStringLiteral("Sports"), QStringLiteral("a.tv"))},
                 false, std::nullopt, "73", MatchRung::tieBreak},
        RungCase{"two exact extensions of different titles", fav("Avatar"),
                 {ch("76", "Avatar Remastered", "http://m/76"), ch("77", "Avatar Collection", "http://m/77")}, true,
                 std::nullopt, nullptr, MatchRung::name, {}, {}},
        RungCase{"a near candidate stops the extension", fav("Avatar (2009)"),
                 {ch("78", "Avatar (2010)", "http://m/78"), ch("79", "Avatar Remastered", "http://m/79")}, true,
                 std::nullopt, nullptr, MatchRung::name, {"78"}, {}},
        RungCase{"extension twins are ordered and differ by year", fav("Avatar"),
                 {ch("81", "Avatar Remastered (2010)", "http://m/81"), ch("80", "Avatar Remastered (2009)", "http://m/80")},
                 true, std::nullopt, nullptr, MatchRung::name, {"80", "81"}, {AR::extension, AR::year}},
        RungCase{"the remembered extension comes first", fav("Avatar"),
                 {ch("82", "Avatar Remastered", "http://m/82"), ch("83", "Avatar Remastered", "http://m/83")}, true,
                 QStringLiteral("http://m/83"), nullptr, MatchRung::name, {"83", "82"}, {AR::extension}},
        RungCase{"Arabic extension with siblings", fav("باب الحارة", "series"),
                 {ch("84", "باب الحارة كامل", "http://s/84", "series"),
                  ch("85", "باب الحارة والجزء", "http://s/85", "series")},
                 true, std::nullopt, nullptr, MatchRung::name, {"84", "85"}, {AR::extension, AR::siblings}}));

// An extension comes back as ambiguous even when it may be adopted without asking; the caller has
// to read autoAdopt. The flag needs agreement on both the tag and the year, as the two halves of
// this test show.
TEST(FavMatchExtension, AutoAdoptNeedsProof) {
  FavRef r = fav("FR: Avatar (2009)");
  const auto plain = FavMatch::match(r, {ch("1", "FR: Avatar Remastered (2009)", "http://m/1")}, true);
  ASSERT_TRUE(plain.ambiguous()) << describe(plain);
  EXPECT_TRUE(plain.ambiguous()->isExtensionOffer());
  EXPECT_TRUE(plain.ambiguous()->autoAdopt);  // same year and same tag

  // The FR tag still agrees on both sides, but with no year to compare the offer stays a question
  // for the user.
  const auto noYear = FavMatch::match(fav("FR: Avatar"), {ch("1", "FR: Avatar Remastered", "http://m/1")}, true);
  ASSERT_TRUE(noYear.ambiguous());
  EXPECT_FALSE(noYear.ambiguous()->autoAdopt);
}

// Covers the helpers that decide whether two titles or two hosts may belong together, apart from
// the ranking done by match.
TEST(FavMatchHelpers, TitlesAndKeys) {
  // A missing title cannot contradict anything, so it is compatible with every other one.
  EXPECT_TRUE(FavMatch::titlesCompatible(QString(), QStringLiteral("x")));
  EXPECT_TRUE(FavMatch::titlesCompatible(QStringLiteral("the movie"), QStringLiteral("the movie 2")));
  // "up" begins "up 2" just as "the movie" begins "the movie 2", yet it is refused: a short title
  // is too weak to stand for a longer one.
  EXPECT_FALSE(FavMatch::titlesCompatible(QStringLiteral("up"), QStringLiteral("up 2")));
  EXPECT_FALSE(FavMatch::titlesCompatible(QStringLiteral("heat"), QStringLiteral("cooking")));
  // The tag is recognised with or without its colon, and in the next check the year with or
  // without brackets, so spelling differences between playlists do not split a title.
  EXPECT_TRUE(FavMatch::keysEqual(FavMatch::info(QStringLiteral("FR: Movie")), FavMatch::info(QStringLiteral("FR Movie"))));
  EXPECT_TRUE(FavMatch::keysEqual(FavMatch::info(QStringLiteral("Dune 2021")), FavMatch::info(QStringLiteral("Dune (2021)"))));
  // The same words with different years must not be equal, or a remake would replace the film that
  // was saved.
  EXPECT_FALSE(FavMatch::keysEqual(FavMatch::info(QStringLiteral("Dune 2021")), FavMatch::info(QStringLiteral("Dune (2020)"))));
  FavRef r = fav("Heat");
  // The name "Heat" holds no year, so the value can only come from the field of the favourite.
  r.year = 1995;
  EXPECT_EQ(FavMatch::refInfo(r).year, 1995);
  // An implausible year is treated as missing and not kept, so bad stored data cannot cause a year
  // conflict.
  r.year = 1800;
  EXPECT_EQ(FavMatch::refInfo(r).year, std::nullopt);
  EXPECT_TRUE(FavMatch::sameProvider(QStringLiteral("a.cdn.example.com"), QStringLiteral("example.com")));
  // Names under a shared dynamic DNS domain belong to unrelated owners, so the common ending
  // proves nothing here, unlike the subdomain of example.com above.
  EXPECT_FALSE(FavMatch::sameProvider(QStringLiteral("a.duckdns.org"), QStringLiteral("b.duckdns.org")));
}

// Classes a stream URL by the account in its path: the active line, another known line, a line
// that is gone, a URL without account data, or unknown when there is nothing to compare with.
TEST(FavMatchLines, LineState) {
  // This line has port 8080 and the next has none. The last row of the table still finds user "me"
  // through a URL without a port, so the port plays no part in the comparison.
  const SyncLine active = *SyncLine::tryCreate(QStringLiteral("http://tv.example.com:8080"), QStringLiteral("me"),
                                               QStringLiteral("pw"));
  const SyncLine other = *SyncLine::tryCreate(QStringLiteral("http://tv.example.com"), QStringLiteral("old"),
                                              QStringLiteral("pw"));
  const QList<SyncLine> lines{active, other};
  struct Case {
    const char* url;
    QList<SyncLine> lines;
    std::optional<SyncLine> active;
    FavLine out;
  };
  // Host family, user and password all have to fit: "me" with the right password on elsewhere.net
  // is dead. The same "old" URL is ownOther while its line is listed and dead once the list holds
  // only the active line. With lines but no active one, a match is ownOther; with neither, the
  // answer is unknown and not dead.
  const Case cases[] = {
      {"http://tv.example.com:8080/live/me/pw/1.ts", lines, active, FavLine::ownActive},
      {"http://mirror.example.com/live/me/pw/1.ts", lines, active, FavLine::ownActive},  // same family
      {"http://tv.example.com/movie/old/pw/2.mkv", lines, active, FavLine::ownOther},
      {"http://tv.example.com/movie/gone/pw/2.mkv", lines, active, FavLine::dead},
      {"http://elsewhere.net/movie/me/pw/2.mkv", lines, active, FavLine::dead},
      {"http://tv.example.com/movie/old/pw/2.mkv", {active}, active, FavLine::dead},
      {"http://tv.example.com/playlist.m3u", lines, active, FavLine::opaque},
      {"http://tv.example.com/movie/me/pw/2.mkv", {}, std::nullopt, FavLine::unknown},
      {"http://tv.example.com/movie/me/pw/2.mkv", lines, std::nullopt, FavLine::ownOther},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FavMatch::lineState(QString::fromUtf8(c.url), c.lines, c.active), c.out) << c.url;
}

}  // namespace
