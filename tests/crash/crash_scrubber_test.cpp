// The crash text scrubber: each rule with a case it must change and one it must leave, the
// order of the rules, the two rule sets and the caps.
#include "services/crash/crash_scrubber.h"

#include <gtest/gtest.h>
#include <stdexcept>

namespace ombrix {
namespace {

// Runs fixed inputs through the scrubber's entry points and compares the whole output, so a rule
// that takes too much fails just like one that takes too little. Most tests are tables of rows
// like this one, where the first field only labels a failure and one input is checked against both
// rule sets. Messages, log lines and breadcrumbs get the full set and stacks a reduced one. Rule
// tables pass a limit of 1000 to keep the length caps out of the way, and the caps have a test of
// their own.
struct ScrubCase {
  const char* rule;
  const char* in;
  const char* message;  // scrubText, full set
  const char* stack;    // scrubStackText, reduced set
};

// The literals hold non-ASCII characters in UTF-8. Read as Latin-1, one "ñ" would become two
// characters.
QString u8(const char* s) { return QString::fromUtf8(s); }

TEST(CrashScrubber, RulesOneByOne) {
  // Most rules have a near miss beside them. Twelve hex characters need both a digit and a letter
  // to count as a device address. A run of 25 characters with a digit is a token, 29 letters are
  // not, and 40 letters are again.
  const ScrubCase cases[] = {
      {"jwt", "auth eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln", "auth <token>", "auth <token>"},
      {"jwt too short", "eyJabc.defgh", "eyJabc.defgh", "eyJabc.defgh"},
      {"url", "open http://cdn.example.com/a.m3u8 now", "open <url> now", "open <url> now"},
      {"file url", "read FILE:///data/x.db", "read <path>", "read <path>"},
      {"bare scheme separator", "got \"://x\"", "got \"<url>x\"", "got \"<url>x\""},
      {"url needs a scheme", "ratio a:/b", "ratio a:/b", "ratio a:/b"},
      {"credentials at a host", "login bob:s3cret@10.1.1.1:8080 failed", "login <url> failed", "login <url> failed"},
      {"colon without at", "ratio 16:9", "ratio 16:9", "ratio 16:9"},
      {"email", "mail bob.smith+tv@mail.example.org", "mail <email>", "mail <email>"},
      {"email needs a dot", "me@localhost", "me@localhost", "me@localhost"},
      {"bearer", "Authorization: Bearer abc.DEF-123/=", "Authorization: Bearer <token>", "Authorization: Bearer <token>"},
      {"basic, case kept", "BASIC dXNlcjpwYXNz", "BASIC <token>", "BASIC <token>"},
      {"bearer alone", "no bearer", "no bearer", "no bearer"},
      {"query", "GET a?id=5&x=1 done", "GET a?<query> done", "GET a?<query> done"},
      {"question", "what? yes=1", "what? yes=1", "what? yes=1"},
      {"secret key-value", "password=hunter2&x=1", "password=<token>&x=1", "password=<token>&x=1"},
      {"quoted json secret", R"({"Password": "abc", "n": 1})", R"({"Password": "<token>", "n": 1})",
       R"({"Password": "<token>", "n": 1})"},
      {"api key header", "apikey: k-123", "apikey: <token>", "apikey: <token>"},
      {"api_key", "API_KEY=abc", "API_KEY=<token>", "API_KEY=<token>"},
      {"word that starts like a key", "macro=1 passes: 3 tokens=5", "macro=1 passes: 3 tokens=5", "macro=1 passes: 3 tokens=5"},
      {"php endpoint", "called player_api.php&action=x", "called <url>", "called <url>"},
      {"php needs a word end", "see get.phpx", "see get.phpx", "see get.phpx"},
      {"xtream path", "GET /live/bob/pw/123.ts", "GET /<stream>", "GET /<stream>"},
      {"xtream path needs three parts", "GET /live/news", "GET /live/news", "GET /live/news"},
      {"absolute path", "at /home/alice/.config/x.json:12", "at <path>:12", "at <path>:12"},
      {"path inside a word", "x/home/y", "x/home/y", "x/home/y"},
      {"device identifier", "device OB:12:34:56:78:9A", "device <mac>", "device OB:12:34:56:78:9A"},
      {"plain mac", "hw 00:1a:2B:3c:4d:5e", "hw <mac>", "hw <ip>"},
      {"hyphen mac", "hw 00-1a-2b-3c-4d-5e", "hw <mac>", "hw 00-1a-2b-3c-4d-5e"},
      {"12 hex digits", "id 0a1b2c3d4e5f", "id <mac>", "id 0a1b2c3d4e5f"},
      {"12 digits only", "id 123456789012", "id 123456789012", "id 123456789012"},
      {"12 letters only", "id abcdefabcdef", "id abcdefabcdef", "id abcdefabcdef"},
      {"ipv4 with port", "connect 192.168.1.20:8080 failed", "connect <ip> failed", "connect <ip> failed"},
      {"three numbers", "v=1.0.0", "v=1.0.0", "v=1.0.0"},
      {"ipv6 compressed", "via fe80::1%eth0", "via <ip>%eth0", "via <ip>%eth0"},
      {"clock time", "at 12:34:56", "at 12:34:56", "at 12:34:56"},
      {"pairing code after", "code: AB12CD", "code: <code>", "code: AB12CD"},
      {"lower-case word after code", "code: abcdef", "code: abcdef", "code: abcdef"},
      {"pairing code before", "7QK2ZX pairing", "<code> pairing", "7QK2ZX pairing"},
      {"lower-case word before pair", "abcdef pair", "abcdef pair", "abcdef pair"},
      {"host", "resolving cdn.provider.iptv:8000/x failed", "resolving <host> failed",
       "resolving cdn.provider.iptv:8000/x failed"},
      {"unknown ending", "open notes.txt", "open notes.txt", "open notes.txt"},
      {"long token with a digit", "key ABCDEFGHIJKLMNOPQRSTUVWX1", "key <token>", "key ABCDEFGHIJKLMNOPQRSTUVWX1"},
      {"long identifier", "in thisIsAVeryLongIdentifierName", "in thisIsAVeryLongIdentifierName",
       "in thisIsAVeryLongIdentifierName"},
      {"forty letters", "x abcdefghijabcdefghijabcdefghijabcdefghij", "x <token>",
       "x abcdefghijabcdefghijabcdefghijabcdefghij"},
  };
  for (const ScrubCase& c : cases) {
    EXPECT_EQ(scrubText(u8(c.in), 1000), u8(c.message)) << c.rule;
    // The reduced set leaves device addresses, pairing codes, hosts and long tokens alone, so
    // those rows differ. The colon-separated address still changes in a stack, to <ip>, because
    // the address rule takes it when no earlier rule has.
    EXPECT_EQ(scrubStackText(u8(c.in)), u8(c.stack)) << c.rule;
  }
}

TEST(CrashScrubber, EarlierRulesWin) {
  // Each input fits more than one rule, and the output shows which came first.
  // "mac=OB:12:34:56:78:9A" gives mac=<token>, not <mac>, because the key-value rule runs before
  // the device rule. In the last row user is not a secret key, so bob stays, and the quotes around
  // t are kept.
  const std::pair<const char*, const char*> cases[] = {
      // The provider link goes whole before the path and host rules could see its parts.
      {"http://bob:pw@line.example.tv:8080/live/bob/pw/1.ts", "<url>"},
      {"/movie/bob/pw/77.mkv?token=abc", "/<stream>"},
      {"bob@provider.example.com", "<email>"},
      {"Bearer 0123456789abcdef0123456789abcdef", "Bearer <token>"},
      {"/a?password=x", "/a?<query>"},
      {"mac=OB:12:34:56:78:9A", "mac=<token>"},
      {"xmltv.php?username=bob&password=pw", "<url>"},
      {"user=bob pass: pw token='t'", "user=bob pass: <token> token='<token>'"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(scrubText(u8(in), 1000), u8(out)) << in;
}

TEST(CrashScrubber, AsciiWordSemanticsAndUnicodeSpaces) {
  // A non-ASCII letter is no word character: the boundary before the hex run exists.
  EXPECT_EQ(scrubText(u8("ñ0a1b2c3d4e5f")), u8("ñ<mac>"));
  // Accented letters on their own set off no rule and come out unchanged.
  EXPECT_EQ(scrubText(u8("naïve café")), u8("naïve café"));
  // No-break and ideographic spaces end a link and fold like blanks.
  EXPECT_EQ(scrubText(u8("see\u00A0http://x.example.com/a\u3000now")), u8("see <url> now"));
}

// Long input is cut before the rules run. In the 2990-blank case the first 3000 characters end
// right after "x password", so "=secret" is gone before any rule could see it, and folding then
// removes the blanks.
TEST(CrashScrubber, FoldingAndCaps) {
  EXPECT_EQ(scrubText(u8("\t line one\n\nline  two \r\n")), u8("line one line two"));
  QString plain;
  while (plain.size() < 500) plain += QStringLiteral("ab cd ");
  // 500 characters end in "ab", not in a blank, so folding changes nothing and the cut below is
  // due to the cap alone.
  plain.truncate(500);
  const QString cut = scrubText(plain);
  EXPECT_EQ(cut.size(), 300);
  // The ellipsis counts towards the limit: 299 characters and the mark make 300. A limit of 1
  // leaves only the mark and 0 leaves nothing, while a text of exactly the limit is not cut.
  EXPECT_EQ(cut, plain.left(299) + u8("…"));
  EXPECT_EQ(scrubText(plain, 1), u8("…"));
  EXPECT_EQ(scrubText(plain, 0), QString());
  EXPECT_EQ(scrubText(u8("short"), 5), u8("short"));
  EXPECT_EQ(scrubBreadcrumb(plain).size(), 120);
  // Only the first 3000 characters are looked at; stacks keep 20000 and are not folded.
  EXPECT_EQ(scrubText(QString(2990, ' ') + QStringLiteral("x password=secret"), 5000), u8("x password"));
  const QString stack = QStringLiteral("#0  f\n").repeated(5000);
  // 5000 lines of 6 characters make 30,000. The cut at 20,000 adds no ellipsis, and the double
  // blanks and line breaks stay.
  EXPECT_EQ(scrubStackText(stack), stack.left(20000));
  EXPECT_EQ(crash_scrubber_detail::cap(u8("abc"), 2), u8("a…"));
}

TEST(CrashScrubber, TypeNames) {
  EXPECT_EQ(scrubTypeName(u8("Map<String, int?>")), u8("Map<String, int?>"));
  // A name with no usable character left falls back to Error, so the type is not empty.
  EXPECT_EQ(scrubTypeName(u8("!!!")), u8("Error"));
  EXPECT_EQ(scrubTypeName(u8("std::runtime_error")), u8("stdruntime_error"));
  EXPECT_EQ(scrubTypeName(QString(80, 'E')).size(), 60);
  // Given the exception itself, the name comes without its namespace. Given as a string, only the
  // colons go, and "std" stays attached.
  EXPECT_EQ(scrubTypeName(std::runtime_error("x")), u8("runtime_error"));
  EXPECT_EQ(scrubText(std::runtime_error("bad pwd=1")), u8("bad pwd=<token>"));
}

TEST(CrashScrubber, TheProgramsOwnResourceNamesStay) {
  // A resource name ending in .qml stays whole, though the path or long-token rules could take
  // parts of it. The shape alone is not enough: a directory that looks like a token, or one under
  // /home, is still scrubbed, and so is a scheme that merely ends in qrc. In the last row U+FDD0
  // becomes U+FFFD, so input can't bring the scrubber's own mark with it.
  const ScrubCase cases[] = {
      {"a QML warning", "qrc:/widgets/playlists/qml/PlaylistStatusLine.qml:23:5: QML Rectangle: Possible anchor loop",
       "qrc:/widgets/playlists/qml/PlaylistStatusLine.qml:23:5: QML Rectangle: Possible anchor loop",
       "qrc:/widgets/playlists/qml/PlaylistStatusLine.qml:23:5: QML Rectangle: Possible anchor loop"},
      {"a resource path with digits", "open :/screens/native_player/qml/Media3VodScreen.qml failed",
       "open :/screens/native_player/qml/Media3VodScreen.qml failed",
       "open :/screens/native_player/qml/Media3VodScreen.qml failed"},
      {"the shape of one, but no file of its own", "qrc:/ABCDEFGHIJKLMNOPQRSTUVWX1/a.qml :/home/alice/x.qml",
       "qrc:<token>.qml :<path>", "qrc:/ABCDEFGHIJKLMNOPQRSTUVWX1/a.qml :<path>"},
      {"three slashes", "qrc:///ui/kit/qml/AppClockText.qml:9", "qrc:///ui/kit/qml/AppClockText.qml:9",
       "qrc:///ui/kit/qml/AppClockText.qml:9"},
      {"secrets beside it still go", "qrc:/x/View.qml:3: TypeError: password=abc at http://h.example.com/a",
       "qrc:/x/View.qml:3: TypeError: password=<token> at <url>", "qrc:/x/View.qml:3: TypeError: password=<token> at <url>"},
      {"a token after it", "qrc:/a.qml key ABCDEFGHIJKLMNOPQRSTUVWX1", "qrc:/a.qml key <token>",
       "qrc:/a.qml key ABCDEFGHIJKLMNOPQRSTUVWX1"},
      {"a scheme of another name", "xqrc:/home/alice/a.json", "xqrc:<path>", "xqrc:<path>"},
      {"the mark itself in the input", "a\uFDD0\uE000b", "a\uFFFD\uE000b", "a\uFFFD\uE000b"},
  };
  for (const ScrubCase& c : cases) {
    EXPECT_EQ(scrubText(u8(c.in), 1000), u8(c.message)) << c.rule;
    EXPECT_EQ(scrubStackText(u8(c.in)), u8(c.stack)) << c.rule;
    // Log lines are held to the message column, so they get the full set.
    EXPECT_EQ(scrubLogLine(u8(c.in)), u8(c.message)) << c.rule;
  }
}

TEST(CrashScrubber, LogLinesCannotForgeLines) {
  // The line break folds to a blank, so the second tag stays inside the first line and can't pass
  // for an entry of its own.
  EXPECT_EQ(scrubLogLine(u8("[Net] GET http://h.example.com/x\n[Auth] fake line")),
            u8("[Net] GET <url> [Auth] fake line"));
  // The leading tag survives and only the value after the key is replaced.
  EXPECT_EQ(scrubLogLine(u8("[A] token=abc")), u8("[A] token=<token>"));
}

}  // namespace
}  // namespace ombrix
