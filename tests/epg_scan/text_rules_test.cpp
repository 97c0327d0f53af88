// Time values, text cleaning, normKey and isRealTvgId.
#include "services/epg/xmltv_scanner.h"

#include <gtest/gtest.h>

#include <string>

namespace ombrix {
namespace {

constexpr int64_t kJan1 = 1'704'067'200;  // 2024-01-01 00:00:00 UTC

struct TimeCase {
  const char* value;
  bool ok;
  int64_t seconds;
};

TEST(XmltvTime, ParsesTable) {
  // Seconds are the written local time minus the offset: midnight at +0100 is 23:00 UTC of the day
  // before, hence kJan1 - 3600. Fields out of range are carried over instead of rejected. For 29
  // February, 31 days of January and 28 of February give the 59 full days.
  const TimeCase cases[] = {
      {"20240101000000", true, kJan1},
      {"20240101000000 +0100", true, kJan1 - 3600},
      {"20240101000000+0100", true, kJan1 - 3600},
      {"20240101000000 -0500", true, kJan1 + 5 * 3600},
      {"20240101000000 +01:30", true, kJan1 - 5400},
      {"20240101000000 +0130", true, kJan1 - 5400},
      {"20240101000000 +01", true, kJan1},           // no minutes: UTC
      {"20240101000000 +0", true, kJan1},            // sign too close to the end
      {"20240101000000 +01 -0200", true, kJan1 + 7200},  // first complete offset wins
      {"20240101000000 +x -0200", true, kJan1 + 7200},
      {"2024010112", true, kJan1 + 12 * 3600},       // ten digits: whole hours
      {"202401011", true, kJan1 + 10 * 3600},        // nine: the ninth is the tens of the hour
      {"20240101", true, kJan1},
      {"2024010", false, 0},                         // seven digits
      {"", false, 0},
      {"x20240101000000", false, 0},
      {"2024010100000099", true, kJan1},             // digits past the fourteenth ignored
      {"20241301000000", true, 1'735'689'600},       // month 13: January of the next year
      {"20240001000000", true, kJan1 - 31 * 86400},  // month 0: December before
      {"20240100000000", true, kJan1 - 86400},       // day 0
      {"20240101250000", true, kJan1 + 25 * 3600},   // hour 25 adds up
      {"20240229123456", true, kJan1 + 59 * 86400 + 12 * 3600 + 34 * 60 + 56},
      {"19700101000000", true, 0},
      {"19691231235959", true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // A nonzero start value shows that a successful parse really writes its result, also for the
    // row whose expected result is 0.
    int64_t out = 12345;
    EXPECT_EQ(xmltv_detail::parseSeconds(c.value, &out), c.ok);
    if (c.ok) {
      EXPECT_EQ(out, c.seconds);
    }
  }
}

// The defaults are a limit of 400 bytes and, with -1, none on characters; rows that test the
// character limit name both.
struct CleanCase {
  std::string in;
  std::string out;
  int byteLimit = 400;
  int charLimit = -1;
};

std::string clean(const std::string& in, int byteLimit, int charLimit) {
  std::string dst(size_t(byteLimit) + 8, '\0');
  const int n = xmltv_detail::cleanText(in.data(), in.size(), dst.data(), byteLimit, charLimit);
  dst.resize(size_t(n));
  return dst;
}

std::string rep(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(XmltvText, CleansTable) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The limits do not split a character: 201 two-byte letters need 402 bytes and give 200. A blank
  // is written only together with the character after it: with 3 bytes, ab leaves one byte free
  // but the blank and c need two, so the result is ab. In the row cut at 160 characters, 53 times
  // three makes 159 and one more a fills it. Each byte of the malformed sequences listed becomes
  // its own U+FFFD.
  const CleanCase cases[] = {
      {"  Tom &amp;   Jerry  ", "Tom & Jerry"},
      {"<![CDATA[News & <b>Weather</b>]]>", "News & Weather"},
      {"Before <![CDATA[a &amp; b]]> after", "Before a & b after"},
      {"<![CDATA[unclosed", "<![CDATA[unclosed"},
      {"&nbsp;x", "&nbsp;x"},
      {"&#x41;&#66;&#X43;", "ABC"},
      {"a&#0;b&#xD800;c&#x110000;d&#999999999;e", "abcde"},
      {"&#9999999999;", "&#9999999999;"},
      {"&amp", "&amp"},
      {"&#;&#x;&#12a;&AMP;", "&#;&#x;&#12a;&AMP;"},
      {"&lt;b&gt; &quot;q&quot; &apos;", "<b> \"q\" '"},
      {"&verylongname;", "&verylongname;"},   // ';' too far away
      {"a<br/>b", "ab"},
      {"a <> b", "a <> b"},
      {"a < b < c", "a < b < c"},
      {"x < y > z", "x z"},
      {"<b></b>", ""},
      {"&#10;a&#10;\t\r\nb&#10;", "a b"},
      {"a\xC2\xA0\xE3\x80\x80" "b\xEF\xBB\xBF", "a b"},
      {"\xC2\x85" "a", "a"},
      {"a\xC2\x85", "a"},
      {"a \xC2\x85", "a"},
      {"a\xC2\x85" "b", "a\xC2\x85" "b"},
      {"\x01x", "\x01x"},
      {"\xFF", fffd},
      {"a\xC3", "a" + fffd},                     // sequence cut by the end
      {"\xE0\x80\x80", fffd + fffd + fffd},      // overlong
      {"\xED\xA0\x80", fffd + fffd + fffd},      // surrogate
      {"\xF4\x90\x80\x80", rep(fffd, 4)},        // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {rep("a", 500), rep("a", 400)},
      {rep("\xC3\xA9", 200), rep("\xC3\xA9", 200)},
      {rep("\xC3\xA9", 201), rep("\xC3\xA9", 200)},
      {rep("\xF0\x9F\x98\x80", 101), rep("\xF0\x9F\x98\x80", 100)},
      {"ab cd", "ab", 3},
      {"ab cd", "ab c", 4},                        // the pending space does not fit
      {rep("b", 200), rep("b", 160), 640, 160},
      {rep("ab ", 100), rep("ab ", 53) + "a", 640, 160},  // spaces count as characters
      {rep("\xC3\xA9", 200), rep("\xC3\xA9", 160), 640, 160},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 60));
    EXPECT_EQ(clean(c.in, c.byteLimit, c.charLimit), c.out);
  }
}

TEST(XmltvText, NormKeyTable) {
  // A leading country prefix of two or three letters is dropped when a separator follows, also
  // with a quality word between them. Quality words go as well, so HD alone leaves an empty key.
  // After lower-casing, what is not an ASCII letter or digit is left out, which is why accented
  // letters vanish from the key.
  const std::pair<const char*, const char*> cases[] = {
      {"UK: BBC One HD", "bbcone"},
      {"uk hd | bbc", "bbc"},
      {"de | Das Erste", "daserste"},
      {"ABCD: x", "abcdx"},
      {"uk1: x", "uk1x"},
      {"HD", ""},
      {"Sky_Sports", "skysports"},
      {"T\xC3\xA9l\xC3\xA9 5", "tl5"},
      {"", ""},
      {"   ", ""},
      {"FR - TF1 FHD", "tf1"},
      {"usa: CNN", "cnn"},
      {"espn: x", "espnx"},             // four letters are no prefix
      {"hd: x", "x"},                   // a quality word is no prefix
      {"uk_x: y", "ukxy"},
      {"UK HDTV: x", "ukhdtvx"},        // not a quality word, so no prefix skip
      {"bbc.one.uk", "bbconeuk"},
      {"BBC One 4K HEVC x265", "bbcone"},
      {"\xE2\x84\xAA" "anal 5", "kanal5"},  // KELVIN SIGN lower-cases to k
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    // The UTF-8 and the QString version are held to the same table, so a rule changed in one alone
    // shows up here.
    EXPECT_EQ(normKeyUtf8(in), out);
    EXPECT_EQ(normKey(QString::fromUtf8(in)), QString::fromUtf8(out));
  }
}

TEST(XmltvText, RealTvgIds) {
  EXPECT_TRUE(isRealTvgId(u"bbc1.uk"));
  // The prefix test is case-sensitive: lower-case m3u_ and tmp_ mark invented ids, while the same
  // prefixes in capitals count as real.
  EXPECT_TRUE(isRealTvgId(u"M3U_12"));
  EXPECT_TRUE(isRealTvgId(u"TMP_12"));
  EXPECT_FALSE(isRealTvgId(u"m3u_12"));
  EXPECT_FALSE(isRealTvgId(u"tmp_12"));
  EXPECT_FALSE(isRealTvgId(u""));
  EXPECT_FALSE(isRealTvgId(QString()));
  EXPECT_TRUE(isRealTvgIdUtf8("x"));
  EXPECT_FALSE(isRealTvgIdUtf8("m3u_x"));
}

TEST(ScanFilterTest, EmptyWhenNothingUsable) {
  EXPECT_TRUE(ScanFilter().isEmpty());
  // Ids with an invented prefix and empty texts leave nothing to look for, so a filter made of
  // these alone counts as empty.
  EXPECT_TRUE(ScanFilter({"m3u_1", "", "tmp_2"}, {"", ""}).isEmpty());
  EXPECT_FALSE(ScanFilter({"bbc1.uk"}, {}).isEmpty());
  EXPECT_FALSE(ScanFilter({}, {"BBC One"}).isEmpty());

  const ScanFilter f({"BBC1.uk", "m3u_7", ""}, {"UK: BBC One", "HD", ""});
  const auto& sets = f.prepared();
  // Just one of the three ids survives, kept as written, lower-cased and reduced to its key. Of
  // the names, HD is a quality word whose key is empty, so it adds nothing.
  EXPECT_EQ(sets.exactIds, (std::unordered_set<std::string>{"BBC1.uk"}));
  EXPECT_EQ(sets.lowerIds, (std::unordered_set<std::string>{"bbc1.uk"}));
  EXPECT_EQ(sets.normIds, (std::unordered_set<std::string>{"bbc1uk"}));
  EXPECT_EQ(sets.normNames, (std::unordered_set<std::string>{"bbcone"}));
  EXPECT_EQ(&f.prepared(), &ScanFilter(f).prepared());  // copies share one preparation
}

}  // namespace
}  // namespace ombrix
