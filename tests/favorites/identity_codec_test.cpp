/*
 * Checks the codec that packs a title's identity into a short text token and carries it in the
 * fragment of a logo URL. The tests follow the data: text is cleaned, fields are checked, the
 * identity is encoded as JSON in URL-safe base64, attached to a logo, split off again and decoded.
 * Several tests depend on that round trip, using encode to make tokens and decode to see which
 * fields survived. The last ones cover the sources of an identity, namely episode names and whole
 * channels.
 */
#include "services/fav/identity_codec.h"

#include <gtest/gtest.h>

#include "models/channel.h"
#include "qstring_print.h"

using namespace ombrix;

namespace {

// Repeats a whole string and not a single QChar, because the emoji used below takes two UTF-16
// units.
QString repeat(const QString& unit, int n) {
  QString s;
  for (int i = 0; i < n; ++i) s += unit;
  return s;
}

// Counts characters the way the length limits do. QString::size() counts UTF-16 units and would
// report 64 for 32 emoji.
qsizetype codePoints(const QString& s) { return s.toUcs4().size(); }

// One code point, but two UTF-16 units and four UTF-8 bytes, so it shows whether a limit counts
// characters, units or bytes.
const QString kEmoji = QString::fromUcs4(U"\U0001F600", 1);

TEST(IdentityCodecCleanText, Cases) {
  struct Case {
    QString in;
    int max;
    std::optional<QString> out;
  };
  // White space, including the no-break space, shrinks to one blank, while invisible and control
  // characters vanish without leaving a gap. A URL or a user:password@host token rejects the whole
  // text instead of being cut out, so no part of it is stored. The input of 4097 characters is
  // refused, not shortened to 80.
  const Case cases[] = {
      {QStringLiteral("Action"), 80, QStringLiteral("Action")},
      {QStringLiteral("  Action\tMovies  "), 80, QStringLiteral("Action Movies")},
      {QStringLiteral("A \u00A0  \t B"), 80, QStringLiteral("A B")},
      {QStringLiteral("\u200E\u202B\u2066\uFEFF"), 80, std::nullopt},  // only direction marks
      {QStringLiteral("\x01\x02\x7f"), 80, std::nullopt},
      {QStringLiteral("Ac\u200Bt\uFFFDion\u0085"), 80, QStringLiteral("Action")},
      {QStringLiteral("A") + QChar(0xD800) + QStringLiteral("B"), 80, QStringLiteral("AB")},  // lone surrogate
      {QStringLiteral("http://evil.example/x"), 80, std::nullopt},
      {QStringLiteral("see user:secret@host.example now"), 80, std::nullopt},
      {QStringLiteral("Time: 10:30 @ home"), 80, QStringLiteral("Time: 10:30 @ home")},  // not one token
      {QStringLiteral("a:b@"), 80, QStringLiteral("a:b@")},
      {QStringLiteral("Abcdef"), 3, QStringLiteral("Abc")},
      {QStringLiteral("Ab cdef"), 3, QStringLiteral("Ab")},  // cut, then trimmed
      {repeat(kEmoji, 5), 2, repeat(kEmoji, 2)},              // counts code points
      {QString(), 80, std::nullopt},
      {repeat(QStringLiteral("a"), 4097), 80, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(IdentityCodec::cleanText(c.in, c.max), c.out) << c.in.toStdString();
  // A missing text is accepted as input and stays missing, so callers need no check of their own.
  EXPECT_EQ(IdentityCodec::cleanText(std::nullopt, 80), std::nullopt);
}

TEST(IdentityCodecCleanText, ManyColonsWithoutAnAtSignAreNoCredential) {
  // A backtracking "\S+:\S+@\S+" would be quadratic here (its speed is in bench_favorites).
  const QString nasty = repeat(QStringLiteral("a:"), 2000);
  // The text has 4000 characters, below the 4097 refused above and below the limit of 4096 passed
  // here, so only the credential check could reject it.
  EXPECT_TRUE(IdentityCodec::cleanText(nasty, 4096).has_value());
}

// Token shape is URL-safe base64 without padding, 6 to 320 characters long. A length of 4n+1 is
// impossible in base64, since the single left-over character holds only 6 bits, less than a byte;
// hence 9 is refused.
TEST(IdentityCodecShape, TokensAndIds) {
  EXPECT_FALSE(IdentityCodec::isToken(QStringLiteral("abcde")));
  EXPECT_FALSE(IdentityCodec::isToken(repeat(QStringLiteral("a"), 321)));
  EXPECT_FALSE(IdentityCodec::isToken(repeat(QStringLiteral("a"), 9)));  // 9 % 4 == 1
  EXPECT_FALSE(IdentityCodec::isToken(QStringLiteral("abcd+fgh")));
  EXPECT_FALSE(IdentityCodec::isToken(QStringLiteral("abcd/fgh")));
  EXPECT_FALSE(IdentityCodec::isToken(QStringLiteral("abcdef==")));
  EXPECT_FALSE(IdentityCodec::isToken(std::nullopt));
  EXPECT_TRUE(IdentityCodec::isToken(QStringLiteral("ab-d_f")));
  EXPECT_TRUE(IdentityCodec::isToken(repeat(QStringLiteral("a"), 320)));

  // Ids may contain a colon and have at most 40 characters. A tvg id may not contain one, as the
  // bbc:one check shows.
  EXPECT_TRUE(IdentityCodec::isId(QStringLiteral("a:b.c-d_9")));
  EXPECT_FALSE(IdentityCodec::isId(repeat(QStringLiteral("a"), 41)));
  EXPECT_FALSE(IdentityCodec::isId(QStringLiteral("a b")));
  EXPECT_TRUE(IdentityCodec::isTvg(QStringLiteral("bbc.one-hd")));
  EXPECT_FALSE(IdentityCodec::isTvg(QStringLiteral("bbc:one")));
  EXPECT_FALSE(IdentityCodec::isTvg(std::nullopt));
}

// {"y":2001} is 10 bytes, which base64 writes as 16 characters with two "=" at the end; without
// them 14 remain. The test puts the padding back before decoding by hand. An identity with no
// fields gives no token at all.
TEST(IdentityCodecToken, YearOnlyIsFourteenCharacters) {
  TitleIdentity id;
  id.y = 2001;
  const auto token = IdentityCodec::encode(id);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 14);
  EXPECT_EQ(QByteArray::fromBase64(token->toLatin1() + "==", QByteArray::Base64UrlEncoding), "{\"y\":2001}");
  EXPECT_EQ(IdentityCodec::decode(token), id);
  EXPECT_EQ(IdentityCodec::encode(TitleIdentity{}), std::nullopt);
}

TEST(IdentityCodecToken, RoundTripOfEveryField) {
  // Filled by position in the order c, y, i, g, t, sn, si, s, e. Season 0 and episode 9999 are the
  // ends of the range, and 0 must survive as a value and not be taken for a missing field.
  TitleIdentity id{QStringLiteral("Films \u00E9t\u00E9 \u0639\u0631\u0628\u064A"),
                   1999,
                   QStringLiteral("vod:123"),
                   QStringLiteral("bbc.one"),
                   603,
                   QStringLiteral("The Show"),
                   QStringLiteral("s-77"),
                   0,
                   9999};
  const auto token = IdentityCodec::encode(id);
  ASSERT_TRUE(token);
  EXPECT_EQ(IdentityCodec::decode(token), id);
  // Non-ASCII text is written as is, not escaped.
  const QByteArray json = QByteArray::fromBase64(token->toLatin1(), QByteArray::Base64UrlEncoding);
  // The expected bytes also fix c as the first key. The \xA9 escape ends before the "t" because t
  // is no hex digit; a letter from a to f there would be read as part of it.
  EXPECT_TRUE(json.startsWith("{\"c\":\"Films \xC3\xA9t\xC3\xA9 ")) << json.constData();
  EXPECT_FALSE(json.contains("\\u"));
}

TEST(TitleIdentityText, MissingFieldsReadNull) {
  TitleIdentity id;
  id.c = QStringLiteral("Films");
  id.y = 2001;
  EXPECT_EQ(id.toString(), QStringLiteral("TitleIdentity(c=Films y=2001 i=null g=null t=null sn=null si=null s=null e=null)"));
  // Zero is printed as 0, so a season 0 can be told from an unset season in failure output.
  id.s = 0;
  id.sn = QStringLiteral("Show");
  EXPECT_EQ(id.toString(), QStringLiteral("TitleIdentity(c=Films y=2001 i=null g=null t=null sn=Show si=null s=0 e=null)"));
}

// A bad field is dropped on its own and does not spoil the rest: the URL as category, the year
// 1899, the id with a blank, t of 0 and season 10000 all go, and episode 5 is still encoded.
TEST(IdentityCodecToken, InvalidFieldsAreLeftOut) {
  TitleIdentity id;
  id.c = QStringLiteral("http://x.example/");
  id.y = 1899;
  id.i = QStringLiteral("has space");
  id.t = 0;
  id.s = 10000;
  id.e = 5;
  const auto token = IdentityCodec::encode(id);
  ASSERT_TRUE(token);
  TitleIdentity only;
  only.e = 5;
  EXPECT_EQ(IdentityCodec::decode(token), only);
}

// A token of 320 characters holds 240 bytes of JSON. When that is exceeded, encode first cuts
// category and series name to 32 characters, then drops the category, then the series name. The
// plain row needs 176 bytes and fits whole. Two names of 32 emoji still need 272 bytes, so the
// category goes and 137 are left.
TEST(IdentityCodecToken, ShrinkLevels) {
  const QString ascii80 = repeat(QStringLiteral("c"), 80);
  const QString emoji80 = repeat(kEmoji, 80);  // 320 UTF-8 bytes
  struct Case {
    const char* what;
    TitleIdentity in;
    int cLen;   // -1: no category in the token
    int snLen;  // -1: no series name
  };
  TitleIdentity l0;
  l0.c = ascii80;
  l0.sn = ascii80;
  TitleIdentity l1;
  l1.c = emoji80;
  l1.sn = QStringLiteral("Show");
  TitleIdentity l2;
  l2.c = emoji80;
  l2.sn = emoji80;
  // The three ids add so much that even a series name of 32 emoji no longer fits: 299 bytes with
  // it, 163 without.
  TitleIdentity l3 = l2;
  l3.i = repeat(QStringLiteral("i"), 40);
  l3.g = repeat(QStringLiteral("g"), 60);
  l3.si = repeat(QStringLiteral("s"), 40);
  const Case cases[] = {
      {"fits whole", l0, 80, 80},
      {"both cut to 32", l1, 32, 4},
      {"category dropped", l2, -1, 32},
      {"series name dropped", l3, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto token = IdentityCodec::encode(c.in);
    ASSERT_TRUE(token);
    EXPECT_LE(token->size(), 320);
    const auto back = IdentityCodec::decode(token);
    ASSERT_TRUE(back);
    // -1 stands for an absent field, which keeps "dropped" apart from an empty text.
    EXPECT_EQ(back->c ? int(codePoints(*back->c)) : -1, c.cLen);
    EXPECT_EQ(back->sn ? int(codePoints(*back->sn)) : -1, c.snLen);
  }
  // Only the two names are ever shortened or dropped; the ids stay whole, since a cut id would
  // identify something else.
  EXPECT_EQ(IdentityCodec::decode(IdentityCodec::encode(l3))->si, l3.si);

  // A smaller budget walks the same levels; nothing fits gives none.
  TitleIdentity catOnly;
  catOnly.c = ascii80;
  // Cut to 32 letters the JSON is 40 bytes, or 54 characters, and fits the budget of 60. Uncut it
  // would need 118.
  const auto small = IdentityCodec::encode(catOnly, 60);
  ASSERT_TRUE(small);
  EXPECT_LE(small->size(), 60);
  EXPECT_EQ(IdentityCodec::decode(small)->c, repeat(QStringLiteral("c"), 32));
  EXPECT_EQ(IdentityCodec::decode(IdentityCodec::encode(l0, 60))->c, std::nullopt);  // level 2
  // Even without both names the ids need 218 characters, so no level fits in 100.
  EXPECT_EQ(IdentityCodec::encode(l3, 100), std::nullopt);
}

TEST(IdentityCodecToken, DecodeRejectsBadInput) {
  // Builds tokens without the encoder, so that JSON the encoder would never write can reach
  // decode.
  const auto tok = [](const QByteArray& json) {
    return QString::fromLatin1(json.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
  };
  EXPECT_EQ(IdentityCodec::decode(tok("[1,2,3]")), std::nullopt);
  EXPECT_EQ(IdentityCodec::decode(tok("{\"y\":2001")), std::nullopt);
  EXPECT_EQ(IdentityCodec::decode(tok("{\"c\":\"\xC3\x28\"}")), std::nullopt);  // bad UTF-8
  // 2001.0 is not taken as a whole number and the unknown key is ignored, so no field is left and
  // the result is none, not an empty identity.
  EXPECT_EQ(IdentityCodec::decode(tok("{\"y\":2001.0,\"zz\":1}")), std::nullopt);
  EXPECT_EQ(IdentityCodec::decode(tok("{\"y\":\"2001\"}")), std::nullopt);
  EXPECT_EQ(IdentityCodec::decode(tok("\xEF\xBB\xBF{\"y\":2001}")), std::nullopt);  // byte-order mark
  EXPECT_TRUE(IdentityCodec::decode(tok(" {\"y\":2001} ")));                        // JSON white space is fine
  // The 243 bytes become 324 characters, over the token limit of 320.
  EXPECT_EQ(IdentityCodec::decode(tok(QByteArray(241, ' ') + "{}")), std::nullopt);
  TitleIdentity some;
  some.t = 7;
  // Decoding checks each field again: the year and the g with a blank are dropped, the unknown key
  // is skipped and t remains.
  EXPECT_EQ(IdentityCodec::decode(tok("{\"y\":1800,\"t\":7,\"g\":\"a b\",\"other\":true}")), some);
}

TEST(IdentityCodecCarrier, Attach) {
  TitleIdentity id;
  id.c = repeat(QStringLiteral("c"), 80);
  const QString token = *IdentityCodec::encode(id);
  const QString logo = QStringLiteral("http://img.example/l.png");
  const QString sentinel = IdentityCodec::sentinelUrl();
  struct Case {
    const char* what;
    std::optional<QString> logo;
    std::optional<QString> token;
    int max;
    std::optional<QString> out;
  };
  // The marker "#tvr1=" takes 6 characters of the budget. With 11 to spare only 5 are left, less
  // than the shortest token, so the logo comes back unchanged. An old fragment is replaced only
  // when a token is really attached; with a bad token it stays. Without a logo the sentinel URL
  // serves as the carrier.
  const Case cases[] = {
      {"plain", logo, token, 2048, logo + "#tvr1=" + token},
      {"old fragment replaced", logo + "#frag", token, 2048, logo + "#tvr1=" + token},
      {"no logo", std::nullopt, token, 2048, sentinel + "#tvr1=" + token},
      {"empty base", QStringLiteral("#x"), token, 2048, sentinel + "#tvr1=" + token},
      {"bad token", logo + "#frag", QStringLiteral("abc+def"), 2048, logo + "#frag"},
      {"no token", logo, std::nullopt, 2048, logo},
      {"budget below six", logo, token, int(logo.size()) + 11, logo},
  };
  for (const Case& c : cases) EXPECT_EQ(IdentityCodec::attach(c.logo, c.token, c.max), c.out) << c.what;

  // Too long: re-encoded at a shrink level that fits.
  const int max = int(logo.size()) + 6 + 60;
  // The full token has 118 characters and only 60 are free, so attach has to decode and shrink it,
  // which leaves 54. The checks below make sure that it did not simply give up and return the bare
  // logo.
  const auto shrunk = IdentityCodec::attach(logo, token, max);
  ASSERT_TRUE(shrunk);
  EXPECT_NE(*shrunk, logo);
  EXPECT_LE(shrunk->size(), max);
  const auto [base, tok] = IdentityCodec::split(shrunk);
  EXPECT_EQ(base, logo);
  EXPECT_EQ(IdentityCodec::decode(tok)->c, repeat(QStringLiteral("c"), 32));
}

TEST(IdentityCodecCarrier, Split) {
  TitleIdentity id;
  id.y = 2001;
  const QString token = *IdentityCodec::encode(id);
  const QString logo = QStringLiteral("http://img.example/l.png");
  const QString sentinel = IdentityCodec::sentinelUrl();
  using R = std::pair<std::optional<QString>, std::optional<QString>>;
  struct Case {
    std::optional<QString> in;
    R out;
  };
  // The marker may also arrive percent-encoded as %23. In "ab+c" the plus is outside the token
  // alphabet, so the text is no marker and stays in the logo; "abcde" has the right characters but
  // a wrong length, so it is cut off without giving a token. Version 2 is also removed but not
  // read, while 01 equals 1. The sentinel is turned back into "no logo".
  const Case cases[] = {
      {logo + "#tvr1=" + token, {logo, token}},
      {"  " + logo + "%23tvr1=" + token + " ", {logo, token}},
      {logo + "#tvr2=" + token, {logo, std::nullopt}},
      {logo + "#tvr01=" + token, {logo, token}},
      {sentinel + "#tvr1=" + token, {std::nullopt, token}},
      {QStringLiteral("ftp://img.example/l.png#tvr1=") + token, {QStringLiteral("ftp://img.example/l.png"), std::nullopt}},
      {logo + "#tvr1=AAAAAA%23tvr1=" + token, {logo + "#tvr1=AAAAAA", token}},  // later marker wins
      {logo + "%23tvr1=AAAAAA#tvr1=" + token, {logo + "%23tvr1=AAAAAA", token}},
      {logo + "#tvr1=ab+c", {logo + "#tvr1=ab+c", std::nullopt}},
      {logo + "#tvr1=abcde", {logo, std::nullopt}},  // not a token shape
      {"#tvr1=" + token, {std::nullopt, token}},
      {logo, {logo, std::nullopt}},
      {sentinel, {std::nullopt, std::nullopt}},
      {QStringLiteral("HTTPS://NO-LOGO.OMBRIX.INVALID:443/x"), {std::nullopt, std::nullopt}},
      {QStringLiteral("   "), {std::nullopt, std::nullopt}},
      {std::nullopt, {std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) EXPECT_EQ(IdentityCodec::split(c.in), c.out) << c.in.value_or("<none>").toStdString();

  const QString huge = logo + "?" + repeat(QStringLiteral("q"), 2376) + "#tvr1=" + token;
  // At 2421 characters the input is too long to be searched and is returned whole, although it
  // ends in a valid marker.
  EXPECT_EQ(IdentityCodec::split(huge), R(huge, std::nullopt));
  // The host must match to its end, or a longer domain that merely starts with the sentinel's name
  // would count as "no logo". After the slash the rest is free, but a line break right behind the
  // host is not.
  EXPECT_FALSE(IdentityCodec::isSentinel(QStringLiteral("https://no-logo.ombrix.invalid.example.com/")));
  EXPECT_TRUE(IdentityCodec::isSentinel(sentinel));
  EXPECT_TRUE(IdentityCodec::isSentinel(sentinel + "x\ny"));  // anything after "/"
  EXPECT_FALSE(IdentityCodec::isSentinel(QStringLiteral("https://no-logo.ombrix.invalid\n")));
  EXPECT_FALSE(IdentityCodec::isSentinel(QStringLiteral("ftp://no-logo.ombrix.invalid/")));
}

TEST(IdentityCodecEpisodeName, Cases) {
  struct Case {
    QString in;
    std::optional<QString> series;
    int season = 0;
    int episode = 0;
  };
  // Two shapes are accepted: "S01 E02" with a blank between, or a dash with blanks on both sides
  // before the season, where "S01E02" may be joined. That is why "Show S01E02" and "Show -S01E02"
  // fail. Numbers have at most four digits and the letters must be capitals. A colon after the
  // name is removed, and a name that is only a colon gives nothing.
  const Case cases[] = {
      {QStringLiteral("Show S01 E02"), QStringLiteral("Show"), 1, 2},
      {QStringLiteral("Show - S01E02"), QStringLiteral("Show"), 1, 2},
      {QStringLiteral("The Show \u2013 S1E12 Pilot"), QStringLiteral("The Show"), 1, 12},
      {QStringLiteral("Show: S2 E3"), QStringLiteral("Show"), 2, 3},
      {QStringLiteral("A - B S01 E02"), QStringLiteral("A - B"), 1, 2},
      {QStringLiteral("Show S1234 E9999"), QStringLiteral("Show"), 1234, 9999},
      {QStringLiteral("Show S01E02"), std::nullopt},
      {QStringLiteral("Show S12345 E01"), std::nullopt},
      {QStringLiteral("Show S01 E12345"), std::nullopt},
      {QStringLiteral("show s01 e02"), std::nullopt},
      {QStringLiteral(": S01 E02"), std::nullopt},
      {QStringLiteral("Show -S01E02"), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = IdentityCodec::fromEpisodeName(c.in);
    // Both sides must agree before the result is read. Rows without a series expect no match, and
    // their zeros for season and episode are never compared.
    ASSERT_EQ(r.has_value(), c.series.has_value()) << c.in.toStdString();
    if (!r) continue;
    EXPECT_EQ(r->series, *c.series);
    EXPECT_EQ(r->season, c.season);
    EXPECT_EQ(r->episode, c.episode);
  }
}

TEST(IdentityCodecEpisodeName, LongBlankRunsAreNoEpisode) {
  // Quadratic matching would not finish here (its speed is in bench_favorites).
  const QString nasty = QStringLiteral("x") + QString(200000, u' ') + QStringLiteral("-") + QString(200000, u' ');
  EXPECT_FALSE(IdentityCodec::fromEpisodeName(nasty));
}

// A null group becomes an unset optional, which lets a row describe a channel without any
// category.
Channel codecItem(const char* type, const char* name, const char* group, const char* url, const char* id = "1",
             std::optional<QString> tvg = std::nullopt) {
  ChannelFields f;
  f.type = QString::fromUtf8(type);
  f.name = QString::fromUtf8(name);
  f.groupTitle = group ? std::optional<QString>(QString::fromUtf8(group)) : std::nullopt;
  f.streamUrl = QString::fromUtf8(url);
  f.id = QString::fromUtf8(id);
  f.tvgId = tvg;
  return Channel(f);
}

TEST(TitleIdentityOfChannel, Cases) {
  const char* xtream = "http://p.example:8080/series/u/p/77.mkv";
  struct Case {
    const char* what;
    Channel ch;
    std::optional<TitleIdentity> out;
  };
  // The channel id is missing here on purpose: "a b" contains a blank and is not a valid id.
  TitleIdentity live;
  live.c = QStringLiteral("News");
  live.g = QStringLiteral("bbc.one");
  TitleIdentity movie;
  movie.y = 2019;
  TitleIdentity opaqueMovie;
  opaqueMovie.c = QStringLiteral("Films");
  opaqueMovie.i = QStringLiteral("m-5");
  TitleIdentity ep;
  ep.c = QStringLiteral("Drama");
  ep.sn = QStringLiteral("Show");
  ep.s = 1;
  ep.e = 2;
  TitleIdentity legacy;
  legacy.sn = QStringLiteral("Show");
  legacy.s = 1;
  legacy.e = 2;
  // The channel id is stored only when the URL has no movie/user/password/number path, as with
  // m-5; otherwise it is left out. "Uncategorized" is not kept as a category, and a tvg id counts
  // only for live channels. In the legacy row the group repeats the series name and is dropped,
  // while "Drama" is kept. A channel that yields no field gives none.
  const Case cases[] = {
      {"live tvg trimmed", codecItem("live", "BBC One", "News", "http://x.example/live.m3u8", "a b", QStringLiteral("  bbc.one ")), live},
      {"uncategorized movie", codecItem("movie", "Movie (2019)", "Uncategorized", "http://p.example/movie/u/p/5.mp4"), movie},
      {"non-xtream id", codecItem("movie", "Movie", "Films", "http://cdn.example/vod/file.mp4", "m-5"), opaqueMovie},
      {"spaced episode", codecItem("series", "Show S01 E02", "Drama", xtream), ep},
      {"dashed episode", codecItem("series", "Show - S01E02", "Drama", xtream), ep},
      {"legacy episode shape", codecItem("series", "Show S01 E02", "Show", xtream, "ep_77"), legacy},
      {"nothing", codecItem("movie", "Movie", nullptr, "http://p.example/movie/u/p/5.mp4"), std::nullopt},
      {"movie tvg ignored", codecItem("movie", "Movie", nullptr, "http://p.example/movie/u/p/5.mp4", "1", QStringLiteral("x")),
       std::nullopt},
  };
  // The failure text computes the identity a second time and uses an empty one when there is none,
  // so printing never dereferences a missing value.
  for (const Case& c : cases)
    EXPECT_EQ(TitleIdentityOf::fromChannel(c.ch), c.out)
        << c.what << ": " << TitleIdentityOf::fromChannel(c.ch).value_or(TitleIdentity{}).toString().toStdString();
}

}  // namespace
