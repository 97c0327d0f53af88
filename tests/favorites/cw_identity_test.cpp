/*
 * Checks how a channel or a synced row becomes a title identity, and when two identities count as
 * the same title. The name and type yield the kind and a base key, the stream URL yields host,
 * stream id and extension, and optional extras fill in what the name lacks. The same-title checks
 * start from those keys and let a shared poster decide when just one side carries a language tag.
 * The JSON and wire tests cover how the extras are read, cleaned and written, since identities of
 * synced rows are built from them.
 */
#include "services/cw/cw_identity.h"

#include <QCryptographicHash>
#include <gtest/gtest.h>

#include "models/channel.h"
#include "qstring_print.h"
#include "services/fav/identity_codec.h"

using namespace ombrix;
using platform::OJson;

namespace {

// The default URL has the kind/user/password/file shape, so host, stream id 91 and extension mkv
// can be read from it. Tests that compare titles pass their own URLs or posters.
Channel item(const char* type, const char* name, const char* url = "http://p.example:8080/series/u/p/91.mkv",
             std::optional<QString> logo = std::nullopt, std::optional<QString> group = std::nullopt) {
  ChannelFields f;
  f.id = QStringLiteral("1");
  f.type = QString::fromUtf8(type);
  f.name = QString::fromUtf8(name);
  f.streamUrl = QString::fromUtf8(url);
  f.logoUrl = logo;
  f.groupTitle = group;
  return Channel(f);
}

TEST(CwIdentityKeys, Cases) {
  struct Case {
    const char* type;
    const char* name;
    std::optional<CwExtras> extras;
    CwKind kind;
    const char* baseKey;
    std::optional<int> year;
  };
  CwExtras year2019;
  year2019.year = 2019;
  // A year in the name enters the base key, while a year from the extras only fills the year
  // field: "Movie" with 2019 keeps the key "m|movie|". An episode without a readable number is
  // keyed by its title, as in "tpilot". A series name without an upper-case S and E marker becomes
  // opaque, with digits split from letters. The type is matched regardless of case, and the FR tag
  // stays out of the base key.
  const Case cases[] = {
      {"series", "Show S01E02 - Pilot", std::nullopt, CwKind::episode, "e|show|1|2", std::nullopt},
      {"series", "Show S01E? Pilot", std::nullopt, CwKind::episode, "e|show|1|tpilot", std::nullopt},
      {"series", "Show - Pilot", std::nullopt, CwKind::opaque, "o|show pilot", std::nullopt},
      {"series", "show s01e02", std::nullopt, CwKind::opaque, "o|show s 01 e 02", std::nullopt},
      {"movie", "Movie (2019)", std::nullopt, CwKind::movie, "m|movie|2019", 2019},
      {"movie", "Movie", year2019, CwKind::movie, "m|movie|", 2019},
      {"Movie", "FR: Movie", std::nullopt, CwKind::movie, "m|movie|", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto id = CwIdentity::fromChannel(item(c.type, c.name), c.extras);
    // Stops the test here on an empty identity, because the lines below dereference it.
    ASSERT_TRUE(id) << c.name;
    EXPECT_EQ(id->kind, c.kind) << c.name;
    EXPECT_EQ(id->baseKey(), QString::fromUtf8(c.baseKey)) << c.name;
    EXPECT_EQ(id->year, c.year) << c.name;
  }
  // The name is split around the marker, so the series name and the episode title come back
  // separately, without the dash between them.
  const auto ep = CwIdentity::fromChannel(item("series", "Show S01E02 - Pilot"));
  EXPECT_EQ(ep->name, QStringLiteral("Show"));
  EXPECT_EQ(ep->episodeTitle, QStringLiteral("Pilot"));
  EXPECT_EQ(ep->host, QStringLiteral("p.example"));
  EXPECT_EQ(ep->streamId, QStringLiteral("91"));
  EXPECT_EQ(ep->ext, QStringLiteral("mkv"));
  // Live and radio channels get no identity at all, so callers must expect an empty result.
  EXPECT_FALSE(CwIdentity::fromChannel(item("live", "News")));
  EXPECT_FALSE(CwIdentity::fromChannel(item("radio", "Jazz")));
}

TEST(CwIdentityKeys, CwxIdFollowsTagAndQualifier) {
  const auto plain = CwIdentity::fromChannel(item("movie", "Movie (2019)"));
  const auto tagged = CwIdentity::fromChannel(item("movie", "FR: Movie (2019)"));
  const auto cut = CwIdentity::fromChannel(item("movie", "Movie (2019) (Director's Cut)"));
  ASSERT_TRUE(plain && tagged && cut);
  EXPECT_EQ(plain->ik(), QStringLiteral("m|movie|2019||"));
  EXPECT_EQ(cut->ik(), QStringLiteral("m|movie|2019||directors cut"));
  // SHA-1 of "m|movie|2019||", first 12 hex digits.
  EXPECT_EQ(plain->cwxId(), QStringLiteral("cwx_") + QString::fromLatin1(
                                QCryptographicHash::hash("m|movie|2019||", QCryptographicHash::Sha1).toHex().left(12)));
  // The prefix has 4 characters and the hash part 12, which makes 16 whatever the length of the
  // title.
  for (const auto& id : {plain, tagged, cut}) EXPECT_EQ(id->cwxId().size(), 16);
  // The id is finer than the base key: a language tag or a cut gives another id, although the tag
  // is not part of the base key.
  EXPECT_NE(plain->cwxId(), tagged->cwxId());
  EXPECT_NE(plain->cwxId(), cut->cwxId());
  // Outer blanks, host, stream id and extension have no say in the id, so the same film from
  // another provider keeps it.
  EXPECT_EQ(plain->cwxId(), CwIdentity::fromChannel(item("movie", " Movie (2019) ", "http://other/movie/a/b/1.mp4"))->cwxId());
}

TEST(CwIdentitySame, MatcherAndPosters) {
  // The same poster is given to identities from different hosts, so it is the only evidence they
  // share beyond the title.
  const QString poster = QStringLiteral("https://image.tmdb.org/t/p/w185/posterkey0001.jpg");
  const auto fr = CwIdentity::fromChannel(item("movie", "FR: Movie", "http://a/movie/u/p/1.mkv", poster));
  const auto bare = CwIdentity::fromChannel(item("movie", "Movie", "http://b/movie/u/p/2.mkv"));
  const auto barePoster = CwIdentity::fromChannel(item("movie", "Movie", "http://b/movie/u/p/2.mkv", poster));
  ASSERT_TRUE(fr && bare && barePoster);
  EXPECT_FALSE(CwIdentity::same(*fr, *bare));       // one tag missing, no poster proof
  EXPECT_TRUE(CwIdentity::same(*fr, *barePoster));  // the poster proves it
  // With no tag on either side there is nothing to prove, so the missing poster does no harm.
  EXPECT_TRUE(CwIdentity::same(*bare, *bare));
  // The other way round the tagged side is a weak hit that only the rebuilt poster URL confirms.
  EXPECT_TRUE(CwIdentity::same(*barePoster, *fr));
  // Swapping the arguments does not help when one side has no poster.
  EXPECT_FALSE(CwIdentity::same(*bare, *fr));

  const auto y2019 = CwIdentity::fromChannel(item("movie", "Heat (2019)"));
  const auto noYear = CwIdentity::fromChannel(item("movie", "Heat"));
  EXPECT_FALSE(CwIdentity::same(*y2019, *noYear));  // base keys differ
  // The looser alias check accepts what the strict one refused just above: a year that is known on
  // one side only.
  EXPECT_TRUE(CwIdentity::sameForAlias(*y2019, *noYear));

  const auto ep = CwIdentity::fromChannel(item("series", "FR: Show S01E02"));
  ASSERT_TRUE(ep);
  // The tag is part of the comparison: equal tags match without a poster, while the next line
  // drops the tag on the series side and fails for want of proof.
  EXPECT_TRUE(CwIdentity::isEpisodeOf(*ep, QStringLiteral("FR: Show"), std::nullopt));
  EXPECT_FALSE(CwIdentity::isEpisodeOf(*ep, QStringLiteral("Show"), std::nullopt));
  EXPECT_FALSE(CwIdentity::isEpisodeOf(*ep, QStringLiteral("FR: Other"), std::nullopt));
  EXPECT_FALSE(CwIdentity::isEpisodeOf(*fr, QStringLiteral("FR: Movie"), std::nullopt));  // not an episode

  // One side tagged: the series logo and the episode's poster must agree.
  const auto plainEp = CwIdentity::fromChannel(item("series", "Show S01E02", "http://a/series/u/p/3.mkv", poster));
  ASSERT_TRUE(plainEp);
  EXPECT_TRUE(CwIdentity::isEpisodeOf(*plainEp, QStringLiteral("FR: Show"), poster));
  EXPECT_FALSE(CwIdentity::isEpisodeOf(*plainEp, QStringLiteral("FR: Show"), std::nullopt));
  // Two posters are not enough by themselves; their image keys have to be equal.
  EXPECT_FALSE(CwIdentity::isEpisodeOf(*plainEp, QStringLiteral("FR: Show"),
                                       QStringLiteral("https://image.tmdb.org/t/p/w185/otherposter01.jpg")));

  // Alias rows forgive a year on one side only, never two different years.
  const auto y2020 = CwIdentity::fromChannel(item("movie", "Heat (2020)"));
  ASSERT_TRUE(y2020);
  EXPECT_FALSE(CwIdentity::sameForAlias(*y2019, *y2020));
  EXPECT_TRUE(CwIdentity::sameForAlias(*noYear, *y2019));
  EXPECT_FALSE(CwIdentity::sameForAlias(*bare, *fr));  // the matcher still has the last word
}

TEST(CwExtrasJson, FromJson) {
  struct Case {
    const char* json;
    std::optional<CwExtras> out;
  };
  CwExtras host;
  host.host = QStringLiteral("host.example");
  CwExtras year;
  year.year = 2019;
  CwExtras all{QStringLiteral("Films"), QStringLiteral("h.example"), QStringLiteral("77"), QStringLiteral("mkv"),
               2001, 1, 2, QStringLiteral("Show")};
  // Version 2 is refused outright, while a missing version is accepted. Bad fields are dropped one
  // by one: a season of 2.5, an episode of -1 and a category that looks like a URL vanish, and the
  // year 2019 survives. If nothing usable is left, as with the year 1850 row or a bare version,
  // the result is empty instead of a blank object. A year may also come as a string or as 2019.0.
  const Case cases[] = {
      {R"({"v":2,"y":2019})", std::nullopt},
      {R"({"v":1})", std::nullopt},
      {R"([1])", std::nullopt},
      {R"({"h":"Host.Example"})", host},
      {R"({"y":"2019"})", year},
      {R"({"y":2019.0})", year},
      {R"({"v":1,"y":1850,"x":".mkv","h":"bad host","i":"a b"})", std::nullopt},
      {R"({"y":2019,"s":2.5,"e":-1,"c":"http://x/y"})", year},
      {R"({"v":1,"c":"Films","h":"h.example","i":"77","x":"mkv","y":2001,"s":1,"e":2,"sn":"Show"})", all},
  };
  for (const Case& c : cases) EXPECT_EQ(CwExtras::fromJson(OJson::parse(c.json)), c.out) << c.json;
  // Writing adds the version and keeps a fixed key order, so the text equals the last row of the
  // table.
  EXPECT_EQ(platform::dumpJson(all.toJson()),
            R"({"v":1,"c":"Films","h":"h.example","i":"77","x":"mkv","y":2001,"s":1,"e":2,"sn":"Show"})");
}

TEST(CwExtrasJson, FromWireAndIdentityOfSyncedRows) {
  TitleIdentity id;
  id.c = QStringLiteral("Drama");
  id.y = 2005;
  id.sn = QStringLiteral("Show");
  id.s = 3;
  id.e = 4;
  id.i = QStringLiteral("prov-9");
  // A URL of the kind/user/password/file shape is the better source: its stream id 123 wins over
  // prov-9 from the identity.
  const auto fromXtream = CwExtras::fromWire(QStringLiteral("http://H.example:8080/series/u/p/123.mkv"), id);
  ASSERT_TRUE(fromXtream);
  EXPECT_EQ(fromXtream->streamId, QStringLiteral("123"));
  EXPECT_EQ(fromXtream->host, QStringLiteral("h.example"));
  EXPECT_EQ(fromXtream->ext, QStringLiteral("mkv"));
  EXPECT_EQ(fromXtream->category, QStringLiteral("Drama"));
  EXPECT_EQ(fromXtream->season, 3);
  // This URL has no account path, so the stream id falls back to the identity, and no host is
  // taken from the URL.
  const auto fromOpaque = CwExtras::fromWire(QStringLiteral("http://cdn.example/file.mkv"), id);
  EXPECT_EQ(fromOpaque->streamId, QStringLiteral("prov-9"));
  EXPECT_EQ(fromOpaque->host, std::nullopt);
  // With neither a usable URL nor an identity there are no extras.
  EXPECT_EQ(CwExtras::fromWire(QStringLiteral("http://cdn.example/file.mkv"), std::nullopt), std::nullopt);

  // Season, episode and series name are read from the title; the identity adds what the title does
  // not say.
  const auto wire = CwIdentity::fromWire(QStringLiteral("Show S03E04 - Finale"), std::nullopt,
                                         QStringLiteral("http://cdn.example/file.mkv"), QStringLiteral("series"), id);
  ASSERT_TRUE(wire);
  EXPECT_EQ(wire->baseKey(), QStringLiteral("e|show|3|4"));
  EXPECT_EQ(wire->year, 2005);  // from the extras
  EXPECT_EQ(wire->category, QStringLiteral("Drama"));
  EXPECT_EQ(wire->streamId, QStringLiteral("prov-9"));
}

}  // namespace
