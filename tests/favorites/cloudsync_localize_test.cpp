/*
 * Exercises the URL handling of cloud sync from three sides. A stream URL is reduced to a
 * signature that no longer depends on account or spelling, a line (base URL, username, password)
 * is built from typed fields or from an M3U link, and a URL carrying another account is rewritten
 * to one of the user's own lines. The rewrite uses the other pieces: it finds a line by host, then
 * puts that line's base URL and credentials into the path. An empty optional means that no line
 * could be built or that no rewrite is called for.
 */
#include <gtest/gtest.h>

#include "qstring_print.h"
#include "services/cloudsync/cloudsync_key.h"
#include "services/cloudsync/cloudsync_localize.h"

using namespace ombrix;

namespace {

// The result of tryCreate is dereferenced unchecked, so the arguments must form a valid line: an
// http or https base with a host, and a username that is not blank.
SyncLine line(const char* base, const char* user, const char* pass = "pw") {
  return *SyncLine::tryCreate(QString::fromUtf8(base), QString::fromUtf8(user), QString::fromUtf8(pass));
}

TEST(SyncKeySignature, SameStreamSpelledDifferently) {
  struct Case {
    const char* a;
    const char* b;
    const char* sig;
  };
  // Spellings a and b must both reduce to sig. In the first row the scheme, the login before the
  // host, the letter case, port 80, the credentials in the path and the extension all drop out,
  // leaving host, kind and stream id. Port 443 is dropped even under http, and a missing scheme is
  // accepted. For get.php the account parameters go and the rest are sorted, so the order in the
  // link does not matter.
  const Case cases[] = {
      {"http://u:p@HOST.example:80/live/user/pass/123.ts", "https://host.example/live/123", "host.example|live|123"},
      {"http://host.example:443/movie/u/p/9.mkv", "host.example/movie/x/y/9", "host.example|movie|9"},
      {"http://host.example/get.php?username=a&password=b&type=m3u&output=ts",
       "HTTPS://host.example/get.php?output=ts&type=m3u&token=zz", "host.example/get.php?output=ts&type=m3u"},
      {"http://host.example/get.php?username=a&password=b", "http://host.example/get.php?user=c&&pwd=d",
       "host.example/get.php"},
      {"http://host.example/path/file.m3u8#frag", "http://host.example/path/file.m3u8", "host.example/path/file.m3u8"},
      {"http://host.example?x=1", "http://host.example/?x=1", "host.example/?x=1"},
  };
  for (const Case& c : cases) {
    // Both sides are held to the written signature and not to each other, so a change that shifts
    // both the same way still fails.
    EXPECT_EQ(SyncKey::signature(QString::fromUtf8(c.a)), QString::fromUtf8(c.sig)) << c.a;
    EXPECT_EQ(SyncKey::signature(QString::fromUtf8(c.b)), QString::fromUtf8(c.sig)) << c.b;
  }
  // A port other than 80 or 443 stays in the signature, so stream 1 on port 8080 differs from
  // stream 1 on the default port.
  EXPECT_EQ(SyncKey::signature(QStringLiteral("http://host.example:8080/live/u/p/1.ts")),
            QStringLiteral("host.example:8080|live|1"));
}

TEST(SyncKeyInferKind, Cases) {
  // The kind comes from the path whatever its letter case; the radio path, which names neither
  // series nor movie, falls back to live.
  EXPECT_EQ(SyncKey::inferKind(QStringLiteral("http://h/SERIES/u/p/1.mkv")), QStringLiteral("series"));
  EXPECT_EQ(SyncKey::inferKind(QStringLiteral("http://h/movie/u/p/1.mkv")), QStringLiteral("movie"));
  EXPECT_EQ(SyncKey::inferKind(QStringLiteral("http://h/radio/stream.mp3")), QStringLiteral("live"));
}

TEST(SyncLineCreate, Cases) {
  // Outer blanks and trailing slashes go. The base URL keeps the host's letter case while the
  // authority is lowered, so hosts have to be compared through the authority.
  const auto ok = SyncLine::tryCreate(QStringLiteral(" http://Host.example:8080/// "), QStringLiteral(" u "),
                                      QStringLiteral("p"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->baseUrl(), QStringLiteral("http://Host.example:8080"));
  EXPECT_EQ(ok->username(), QStringLiteral("u"));
  EXPECT_EQ(ok->authority(), QStringLiteral("host.example:8080"));
  // One missing or bad part is enough to get no line: a scheme other than http or https, a
  // username that is empty once trimmed, no password, or no host.
  EXPECT_FALSE(SyncLine::tryCreate(QStringLiteral("ftp://h.example"), QStringLiteral("u"), QStringLiteral("p")));
  EXPECT_FALSE(SyncLine::tryCreate(QStringLiteral("http://h.example"), QStringLiteral(" "), QStringLiteral("p")));
  EXPECT_FALSE(SyncLine::tryCreate(QStringLiteral("http://h.example"), QStringLiteral("u"), std::nullopt));
  EXPECT_FALSE(SyncLine::tryCreate(QStringLiteral("http://"), QStringLiteral("u"), QStringLiteral("p")));

  // The path and query are cut from the base URL and the parameters are percent-decoded, so
  // al%20ice becomes "al ice".
  const auto m3u = SyncLine::fromM3uUrl(
      QStringLiteral("http://h.example:8080/get.php?username=al%20ice&password=s3&type=m3u_plus"));
  ASSERT_TRUE(m3u);
  EXPECT_EQ(m3u->baseUrl(), QStringLiteral("http://h.example:8080"));
  EXPECT_EQ(m3u->username(), QStringLiteral("al ice"));
  EXPECT_EQ(m3u->password(), QStringLiteral("s3"));
  // A default port is left out of the base URL, unlike 8080 above.
  EXPECT_EQ(SyncLine::fromM3uUrl(QStringLiteral("https://h.example:443/get.php?username=a&password=b"))->baseUrl(),
            QStringLiteral("https://h.example"));
  EXPECT_FALSE(SyncLine::fromM3uUrl(QStringLiteral("http://h.example/get.php?username=a")));
  EXPECT_FALSE(SyncLine::fromM3uUrl(std::nullopt));
}

TEST(SyncLocalizeAuthority, Cases) {
  // The authority ends at the first slash, question mark or hash, and loses the login, the letter
  // case and ports 80 and 443.
  EXPECT_EQ(SyncLocalize::authorityOf(QStringLiteral(" HTTP://u:p@Host.Example:80/x")), QStringLiteral("host.example"));
  EXPECT_EQ(SyncLocalize::authorityOf(QStringLiteral("https://host.example:443?x")), QStringLiteral("host.example"));
  EXPECT_EQ(SyncLocalize::authorityOf(QStringLiteral("http://host.example:8080#f")), QStringLiteral("host.example:8080"));
  EXPECT_EQ(SyncLocalize::hostPart(QStringLiteral("host.example:8080")), QStringLiteral("host.example"));
  // A bracketed IPv6 address keeps its port, and a text with nothing before the colon comes back
  // unchanged.
  EXPECT_EQ(SyncLocalize::hostPart(QStringLiteral("[::1]:8080")), QStringLiteral("[::1]:8080"));
  EXPECT_EQ(SyncLocalize::hostPart(QStringLiteral(":8080")), QStringLiteral(":8080"));
}

TEST(SyncLocalizeRewrite, Cases) {
  // The first two lines share a host but differ in scheme, port and account, so a result shows
  // which one was chosen. The third is on another host and must not be picked for
  // provider.example.
  const SyncLine mine = line("http://provider.example:2095", "me", "mypw");
  const SyncLine second = line("https://provider.example", "me2", "pw2");
  const SyncLine elsewhere = line("http://other.example", "x", "y");
  struct Case {
    const char* what;
    const char* url;
    QList<SyncLine> lines;
    std::optional<SyncLine> active;
    std::optional<QString> out;
  };
  // An empty out means the URL is left alone. A match needs the host only: the 8080 URL takes
  // scheme, port, username and password from the 2095 line and keeps the kind and file name. The
  // same username counts as the user's own line even with another password. With a kind word in
  // front, two segments are too few, so "movie" is not mistaken for a username. The active line
  // wins if its host matches; otherwise the first matching line in list order does.
  const Case cases[] = {
      {"other account, other port", "http://PROVIDER.example:8080/movie/them/theirpw/55.mkv", {mine}, std::nullopt,
       QStringLiteral("http://provider.example:2095/movie/me/mypw/55.mkv")},
      {"already own line", "http://provider.example:8080/movie/me/otherpw/55.mkv", {mine}, std::nullopt, std::nullopt},
      {"bare form", "http://provider.example/them/theirpw/77.ts", {mine}, std::nullopt,
       QStringLiteral("http://provider.example:2095/me/mypw/77.ts")},
      {"kind with two segments", "http://provider.example/movie/them/55.mkv", {mine}, std::nullopt, std::nullopt},
      {"active wins", "http://provider.example/live/them/pw/1", {mine, second}, second,
       QStringLiteral("https://provider.example/live/me2/pw2/1")},
      {"first candidate", "http://provider.example/live/them/pw/1", {mine, second}, elsewhere,
       QStringLiteral("http://provider.example:2095/live/me/mypw/1")},
      {"443 equals no port", "https://provider.example:443/series/them/pw/3.mp4", {second}, std::nullopt,
       QStringLiteral("https://provider.example/series/me2/pw2/3.mp4")},
      {"no line on host", "http://nowhere.example/movie/a/b/1.mkv", {mine, elsewhere}, std::nullopt, std::nullopt},
      {"no lines", "http://provider.example/movie/a/b/1.mkv", {}, std::nullopt, std::nullopt},
      {"not xtream", "http://provider.example/playlist.m3u8", {mine}, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SyncLocalize::localize(QString::fromUtf8(c.url), c.lines, c.active), c.out) << c.what;

  const SyncLine v6 = line("http://[::1]:8080", "me");
  EXPECT_EQ(SyncLocalize::localize(QStringLiteral("http://[::1]:8080/live/them/pw/1.ts"), {v6}, std::nullopt),
            QStringLiteral("http://[::1]:8080/live/me/pw/1.ts"));
  // Since an IPv6 address keeps its port when hosts are compared, a line on 8080 does not serve a
  // URL on 9090.
  EXPECT_EQ(SyncLocalize::localize(QStringLiteral("http://[::1]:9090/live/them/pw/1.ts"), {v6}, std::nullopt),
            std::nullopt);
}

}  // namespace
