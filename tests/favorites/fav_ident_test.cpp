/*
 * Covers the compact identity kept for a favourite: kind, name, logo, category, tvg id, tmdb id,
 * year and flags. It can be read from a JSON tuple, built from a channel with optional extras, or
 * filled from a synced reference and its token. Cleaning rules decide which values are kept on the
 * way in. The merge tests then fix which source wins when two of them know the same field, which
 * differs from one method to the next.
 */
#include "services/fav/fav_ident.h"

#include <gtest/gtest.h>

#include "models/channel.h"
#include "qstring_print.h"
#include "services/fav/identity_codec.h"

using namespace ombrix;
using platform::OJson;

namespace {

TEST(FavIdentTuple, Reading) {
  struct Case {
    const char* json;
    std::optional<FavIdent> out;
  };
  FavIdent minimal;
  minimal.kind = QStringLiteral("movie");
  minimal.name = QStringLiteral("Heat");
  FavIdent full{QStringLiteral("live"), QStringLiteral("BBC One"), QStringLiteral("https://img.example/b.png"),
                QStringLiteral("News"), QStringLiteral("bbc.one"), QStringLiteral("007"), 1999, 5};
  // Starts out equal to minimal, because the rows that use it have their bad optional values
  // cleared and keep just kind and name.
  FavIdent cleaned = minimal;
  // A missing name, an unknown or non-string kind, or something other than an array rejects the
  // tuple. Bad optional fields only fall back to their defaults: the years 1899 and 2101 are out
  // of range, 2000.0 is not taken as an integer, and the flags 8, -1 and "3" become 0 while 5 is
  // kept.
  const Case cases[] = {
      {R"(["movie"])", std::nullopt},
      {R"(["catchup","x"])", std::nullopt},
      {R"([3,"x"])", std::nullopt},
      {R"({"kind":"movie"})", std::nullopt},
      {R"(["movie","Heat"])", minimal},
      {R"(["movie"," Heat ",null,"",""])", minimal},
      {R"(["live","BBC One","https://img.example/b.png","News","bbc.one","007",1999,5])", full},
      {R"(["movie","Heat","ftp://x/y","uncategorized","bad tvg","0",1899,8])", cleaned},
      {R"(["movie","Heat",null,"","","1234567890",2101,-1])", cleaned},
      {R"(["movie","Heat",null,"","","",2000.0,"3"])", cleaned},
  };
  for (const Case& c : cases) EXPECT_EQ(FavIdent::fromTuple(OJson::parse(c.json)), c.out) << c.json;
  EXPECT_EQ(FavIdent::fromTuple(full.toTuple()), full);
  // Empty fields are written as placeholders, because the reader tells the fields apart by
  // position alone.
  EXPECT_EQ(platform::dumpJson(minimal.toTuple()), R"(["movie","Heat",null,"","","",null,0])");
}

TEST(FavIdentClean, Fields) {
  // A tmdb id must consist of digits, must not be zero and must be shorter than ten digits. It
  // stays text, so the leading zeros of 0042 survive.
  EXPECT_EQ(FavIdent::cleanTmdb(QStringLiteral("0")), QString());
  EXPECT_EQ(FavIdent::cleanTmdb(QStringLiteral("1234567890")), QString());
  EXPECT_EQ(FavIdent::cleanTmdb(QStringLiteral(" 0042 ")), QStringLiteral("0042"));
  EXPECT_EQ(FavIdent::cleanTmdb(QStringLiteral("12a")), QString());
  // 199 letters, a blank and more text: the shortened name must not end in that blank.
  const QString longName = QString(199, u'a') + QStringLiteral(" bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb");
  EXPECT_EQ(FavIdent::cleanName(longName), QString(199, u'a'));
  EXPECT_EQ(FavIdent::cleanLogo(QStringLiteral("http://x/") + QString(192, u'a')), std::nullopt);  // 201 chars
  // The scheme is recognised in any letter case, but the address is kept as written apart from the
  // outer blanks.
  EXPECT_EQ(FavIdent::cleanLogo(QStringLiteral(" HTTPS://x/l.png ")), QStringLiteral("HTTPS://x/l.png"));
  EXPECT_EQ(FavIdent::cleanLogo(QStringLiteral("data:image/png")), std::nullopt);
  // The placeholder group counts as no category, whatever its letter case.
  EXPECT_EQ(FavIdent::cleanCategory(QStringLiteral(" UnCategorized ")), QString());
  // A run of blanks and tabs inside the name shrinks to a single blank.
  EXPECT_EQ(FavIdent::cleanCategory(QStringLiteral("Films\t FR")), QStringLiteral("Films FR"));
  EXPECT_EQ(FavIdent::cleanTvg(QStringLiteral(" a.b ")), QStringLiteral("a.b"));
}

// Group and logo are the same for each item, so the tests vary only type, name, URL and tvg id.
Channel favItem(const char* type, const char* name, const char* url, std::optional<QString> tvg = std::nullopt) {
  ChannelFields f;
  f.type = QString::fromUtf8(type);
  f.name = QString::fromUtf8(name);
  f.streamUrl = QString::fromUtf8(url);
  f.groupTitle = QStringLiteral("Films");
  f.logoUrl = QStringLiteral("http://img.example/p.jpg");
  f.tvgId = tvg;
  return Channel(f);
}

TEST(FavIdentFromChannel, ExtrasAndKinds) {
  const Channel matrix = favItem("movie", "The Matrix (1998)", "http://p.example/movie/u/p/1.mkv", QStringLiteral("tvg"));
  // The year 1999 from the extras beats the 1998 in the name. Further down, 1850 is out of range
  // and the year from the name is used again.
  const auto withExtras = FavIdent::fromChannel(matrix, FavExtras{1999, QStringLiteral("603")});
  ASSERT_TRUE(withExtras);
  EXPECT_EQ(withExtras->year, 1999);
  EXPECT_EQ(withExtras->tmdb, QStringLiteral("603"));
  EXPECT_EQ(withExtras->tvg, QString());  // a movie never keeps a tvg id
  // Without a flags argument the identity is marked as added here; the series item below passes 2
  // and keeps exactly that.
  EXPECT_EQ(withExtras->flags, fav_flags::kAddedHere);
  EXPECT_EQ(withExtras->category, QStringLiteral("Films"));
  EXPECT_EQ(FavIdent::fromChannel(matrix, FavExtras{1850, std::nullopt})->year, 1998);

  const auto live = FavIdent::fromChannel(favItem("catchup", "News", "http://p.example/series/u/p/2.ts", QStringLiteral("n.1")),
                                          std::nullopt, 2);
  ASSERT_TRUE(live);
  EXPECT_EQ(live->kind, QStringLiteral("series"));  // inferred from the URL
  EXPECT_EQ(live->flags, 2);
  EXPECT_EQ(FavIdent::fromChannel(favItem("radio", "R", "http://r.example/s.mp3", QStringLiteral("r.1")))->tvg,
            QStringLiteral("r.1"));
  // A URL of blanks only gives no identity, even though type and name are fine.
  EXPECT_EQ(FavIdent::fromChannel(favItem("movie", "X", "  ")), std::nullopt);
}

TEST(FavIdentMerge, UpdatedWithAndToIdentity) {
  FavIdent old{QStringLiteral("movie"), QStringLiteral("Old"), QStringLiteral("http://l/1"), QStringLiteral("A"),
               QString(), QStringLiteral("5"), 2000, 1};
  FavIdent newer{QStringLiteral("movie"), QString(), std::nullopt, QStringLiteral("B"), QString(), QString(), std::nullopt, 2};
  // Empty fields of the newer identity leave the old values alone, and the flags are joined bit by
  // bit: 1 and 2 give 3.
  const FavIdent merged = old.updatedWith(newer);
  EXPECT_EQ(merged.name, QStringLiteral("Old"));
  EXPECT_EQ(merged.logo, QStringLiteral("http://l/1"));
  EXPECT_EQ(merged.category, QStringLiteral("B"));
  EXPECT_EQ(merged.tmdb, QStringLiteral("5"));
  EXPECT_EQ(merged.year, 2000);
  EXPECT_EQ(merged.flags, 3);

  FavIdent onlyTmdb;
  onlyTmdb.kind = QStringLiteral("movie");
  onlyTmdb.name = QStringLiteral("N");
  onlyTmdb.tmdb = QStringLiteral("12");
  TitleIdentity t12;
  t12.t = 12;
  // The tmdb text "12" becomes a number, and the name alone adds nothing to the result.
  EXPECT_EQ(onlyTmdb.toIdentity(std::nullopt), t12);
  FavIdent bare;
  bare.kind = QStringLiteral("movie");
  // With no base and nothing but a kind to tell, the result is empty, not a blank identity.
  EXPECT_EQ(bare.toIdentity(std::nullopt), std::nullopt);
  TitleIdentity base;
  base.sn = QStringLiteral("S");
  base.c = QStringLiteral("base cat");
  base.t = 99;
  // The identity's own value replaces the 99 of the base, and what it does not know is taken from
  // the base.
  const auto over = onlyTmdb.toIdentity(base);
  EXPECT_EQ(over->t, 12);
  EXPECT_EQ(over->c, QStringLiteral("base cat"));
  EXPECT_EQ(over->sn, QStringLiteral("S"));
}

TEST(FavIdentMerge, FromReferencesAndTokens) {
  TitleIdentity id;
  id.c = QStringLiteral("Token Cat");
  id.g = QStringLiteral("tok.g");
  id.t = 77;
  id.y = 2010;
  // The reference and its token disagree on the category on purpose, so the checks below show
  // which one wins in each method.
  FavRef ref;
  ref.url = QStringLiteral("http://p/movie/u/p/1.mkv");
  ref.kind = QStringLiteral("movie");
  ref.name = QStringLiteral(" Wire Name ");
  ref.logo = QStringLiteral("http://img/l.png");
  ref.category = QStringLiteral("Ref Cat");
  ref.token = IdentityCodec::encode(id);

  FavIdent blank;
  blank.kind = QStringLiteral("movie");
  const FavIdent m = blank.mergeWire(ref);
  EXPECT_EQ(m.name, QStringLiteral("Wire Name"));
  EXPECT_EQ(m.logo, QStringLiteral("http://img/l.png"));
  EXPECT_EQ(m.category, QStringLiteral("Token Cat"));  // the token comes before the reference fields
  EXPECT_EQ(m.tvg, QString());                          // not for movies
  EXPECT_EQ(m.tmdb, QStringLiteral("77"));
  EXPECT_EQ(m.year, 2010);

  // Precedence is the other way round here: the token only fills gaps, so the category of the
  // reference stays.
  const FavRef completed = FavIdent::withIdentity(ref);
  EXPECT_EQ(completed.category, QStringLiteral("Ref Cat"));
  EXPECT_EQ(completed.tvg, QStringLiteral("tok.g"));  // any kind here
  EXPECT_EQ(completed.tmdb, QStringLiteral("77"));
  EXPECT_EQ(completed.year, 2010);
  FavRef noToken = ref;
  noToken.token.reset();
  // With no token to read, the reference comes back unchanged.
  EXPECT_EQ(FavIdent::withIdentity(noToken), noToken);
}

}  // namespace
