// The scanner over whole guides: chunking, the time window, element rules, channel matching
// and the stop rule for over-long elements.
#include "scan_support.h"

#include <gtest/gtest.h>

#include <random>

namespace ombrix {
namespace {

using namespace ombrix::test;

const qint64 H = 3600;

// A small guide that touches most scanner paths.
std::string mixedGuide() {
  std::string body;
  body += "<!-- <programme start=\"x\"> in a comment -->\n";
  body += "<channel id=\"bbc1.uk\"><display-name lang=\"en\">BBC One</display-name>"
          "<display-name>BBC 1 HD</display-name><icon src=\"x.png\"/></channel>\n";
  body += "<channel id=\"other\"><display-name>Other</display-name></channel>\n";
  // Wanted through its name alone: the entity is decoded before matching, so it meets the filter's
  // text with a plain &. Capitals in element and attribute names and the single quotes must make
  // no difference.
  body += "<CHANNEL ID='named.de'><Display-Name>Das &amp; Erste</Display-Name></CHANNEL >\n";
  body += "<channel id=\"empty\"/>\n";
  // Of the programmes for wanted channels from here on, four survive: three of the first channel
  // and one of named.de. The self-closing element has no title, and the one that stopped nine
  // hours ago lies before the two hours the window reaches back.
  body += programme("bbc1.uk", kNowSec - H, kNowSec, "News &amp; Weather", "Daily <b>news</b>");
  body += programme("bbc1.uk", kNowSec, kNowSec + H, "<![CDATA[Film & <i>More</i>]]>");
  body += programme("other", kNowSec, kNowSec + H, "Not wanted");
  body += "<PROGRAMME START=\"" + xmltvTime(kNowSec) + "\" STOP=\"" + xmltvTime(kNowSec + H) +
          "\" CHANNEL=\"named.de\"><TITLE>Tagesschau</TITLE><DESC>\xC3\xA9t\xC3\xA9 \xFF</DESC>"
          "</PROGRAMME  >\n";
  body += "<programme start=\"" + xmltvTime(kNowSec) + "\" stop=\"" + xmltvTime(kNowSec + H) +
          "\" channel=\"bbc1.uk\"/>\n";
  body += programme("bbc1.uk", kNowSec - 10 * H, kNowSec - 9 * H, "Too old");
  body += programme("bbc1.uk", kNowSec + H, kNowSec + 2 * H, "Late show");
  return guide(body);
}

ScanOptions mixedOptions() {
  // m3u_9 is an invented id and Nope names no channel of the guide, so neither may change the
  // result.
  return options(ScanFilter({"bbc1.uk", "m3u_9"}, {"Das & Erste", "Nope"}));
}

TEST(XmltvScanner, SameFileForEveryChunking) {
  const std::string xml = mixedGuide();
  const ScanOptions opt = mixedOptions();
  const ScanResult whole = scanAll(xml, opt, 0, 77);
  ASSERT_EQ(whole.channels, 2);
  ASSERT_EQ(whole.programmes, 4);
  EXPECT_EQ(whole.xmlBytes, qint64(xml.size()));

  // Every split into two calls is tried, from an empty first call to an empty second one, so tags,
  // entities, CDATA marks and multi-byte characters are cut at each of their bytes.
  for (size_t cut = 0; cut <= xml.size(); ++cut) {
    XmltvScanner s(opt);
    s.add(xml.data(), cut);
    s.add(xml.data() + cut, xml.size() - cut);
    // The wire size is stored in the file, so the same 77 must be passed for the bytes to compare
    // equal.
    ASSERT_EQ(s.finish(77).bytes, whole.bytes) << "cut at " << cut;
  }
  for (size_t chunk : {1u, 2u, 3u, 7u, 13u, 64u}) {
    ASSERT_EQ(scanAll(xml, opt, chunk, 77).bytes, whole.bytes) << "chunks of " << chunk;
  }
  // A fixed seed gives the same sizes on each run. They range from 0 to 39 bytes, so empty calls
  // can fall between pieces and must have no effect.
  std::mt19937 rng(7);
  for (int round = 0; round < 50; ++round) {
    XmltvScanner s(opt);
    size_t at = 0;
    while (at < xml.size()) {
      const size_t n = std::min<size_t>(rng() % 40, xml.size() - at);
      s.add(xml.data() + at, n);
      at += n;
    }
    ASSERT_EQ(s.finish(77).bytes, whole.bytes) << "round " << round;
  }
}

TEST(XmltvScanner, MixedGuideContent) {
  const EpgStore st = EpgStore::decode(scanAll(mixedGuide(), mixedOptions(), 0, 77).bytes);
  EXPECT_EQ(st.wireBytes(), 77);
  EXPECT_EQ(st.source(), QStringLiteral("abcdef012345"));
  ASSERT_EQ(st.channels(), 2);
  EXPECT_EQ(st.channelId(0), QStringLiteral("bbc1.uk"));
  EXPECT_EQ(st.channelId(1), QStringLiteral("named.de"));

  const auto bbc = st.scheduleOf(st.resolve(QStringLiteral("bbc1.uk"), {}));
  ASSERT_EQ(bbc.size(), 3);
  EXPECT_EQ(bbc[0].title, QStringLiteral("News & Weather"));
  EXPECT_EQ(bbc[0].description, QStringLiteral("Daily news"));
  EXPECT_EQ(bbc[0].startSec, kNowSec - H);
  EXPECT_EQ(bbc[0].stopSec, kNowSec);
  EXPECT_EQ(bbc[1].title, QStringLiteral("Film & More"));
  EXPECT_EQ(bbc[1].description, std::nullopt);
  EXPECT_EQ(bbc[2].title, QStringLiteral("Late show"));

  const auto de = st.scheduleOf(st.resolve({}, QStringLiteral("Das & Erste")));
  ASSERT_EQ(de.size(), 1);
  EXPECT_EQ(de[0].title, QStringLiteral("Tagesschau"));
  EXPECT_EQ(de[0].description, QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xEF\xBF\xBD"));
}

struct WindowCase {
  const char* what;
  qint64 nowMs;
  qint64 startSec;
  qint64 stopSec;
  bool kept;
};

TEST(XmltvScanner, WindowBoundsBelongToTheWindow) {
  // Two hours back and 36 hours ahead. A programme stays when its stop is not before now - 2 h and
  // its start is not after now + 36 h. The near misses move the clock and not the programme, since
  // guide times have whole seconds: with nowMs + 1, a stop that lay exactly on the low bound is 1
  // ms too old.
  const qint64 before = 7'200'000;
  const qint64 after = 129'600'000;
  const WindowCase cases[] = {
      {"stop on the low bound", kNowMs, kNowSec - 3 * H, kNowSec - 2 * H, true},
      {"stop 1 ms below", kNowMs + 1, kNowSec - 3 * H, kNowSec - 2 * H, false},
      {"start on the high bound", kNowMs, kNowSec + 36 * H, kNowSec + 37 * H, true},
      {"start 1 ms above", kNowMs - 1, kNowSec + 36 * H, kNowSec + 37 * H, false},
      {"running now", kNowMs, kNowSec - H, kNowSec + H, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScanOptions opt = options(ScanFilter({"c"}, {}), c.nowMs);
    ASSERT_EQ(opt.keepBeforeMs, before);
    ASSERT_EQ(opt.keepAfterMs, after);
    const ScanResult r = scanAll(guide(programme("c", c.startSec, c.stopSec, "T")), opt);
    EXPECT_EQ(r.programmes, c.kept ? 1 : 0);
  }
}

struct DropCase {
  const char* what;
  std::string element;
  int kept;
};

TEST(XmltvScanner, ElementRules) {
  const std::string s = xmltvTime(kNowSec), e = xmltvTime(kNowSec + H);
  const std::string attrs = "start=\"" + s + "\" stop=\"" + e + "\"";
  // Both long ids are in the filter below, so the 513-byte one can be dropped for its length
  // alone.
  const std::string id512(512, 'i');
  const std::string id513(513, 'i');
  // Each element runs in a guide of its own. With a repeated attribute the last value counts: x is
  // not wanted, c is. The start 2024 fails because a time needs at least eight digits, and a
  // self-closing title does not block a later one that has text.
  const DropCase cases[] = {
      {"plain", "<programme " + attrs + " channel=\"c\"><title>T</title></programme>", 1},
      {"self-closing", "<programme " + attrs + " channel=\"c\"/>", 0},
      {"no channel", "<programme " + attrs + "><title>T</title></programme>", 0},
      {"empty channel", "<programme " + attrs + " channel=\"\"><title>T</title></programme>", 0},
      {"512-byte id", "<programme " + attrs + " channel=\"" + id512 + "\"><title>T</title></programme>", 1},
      {"513-byte id", "<programme " + attrs + " channel=\"" + id513 + "\"><title>T</title></programme>", 0},
      {"no stop", "<programme start=\"" + s + "\" channel=\"c\"><title>T</title></programme>", 0},
      {"bad start", "<programme start=\"2024\" stop=\"" + e + "\" channel=\"c\"><title>T</title></programme>", 0},
      {"unquoted channel", "<programme " + attrs + " channel=c><title>T</title></programme>", 0},
      {"single quotes, blanks around =", "<programme start = '" + s + "' stop='" + e + "' channel = 'c'><title>T</title></programme>", 1},
      {"repeated attribute", "<programme " + attrs + " channel=\"x\" channel=\"c\"><title>T</title></programme>", 1},
      {"'>' inside a value", "<programme note=\"a>b\" " + attrs + " channel=\"c\"><title>T</title></programme>", 1},
      {"no title", "<programme " + attrs + " channel=\"c\"><desc>D</desc></programme>", 0},
      {"empty title", "<programme " + attrs + " channel=\"c\"><title>  </title></programme>", 0},
      {"markup-only title", "<programme " + attrs + " channel=\"c\"><title><b></b></title></programme>", 0},
      {"self-closing title first", "<programme " + attrs + " channel=\"c\"><title/><title>T</title></programme>", 1},
      {"unclosed title", "<programme " + attrs + " channel=\"c\"><title>T</programme>", 0},
      {"close tag with blanks", "<programme " + attrs + " channel=\"c\"><title>T</title ></programme \n>", 1},
      {"capitals", "<PROGRAMME START=\"" + s + "\" STOP=\"" + e + "\" CHANNEL=\"c\"><TITLE>T</TITLE></PROGRAMME>", 1},
      {"unclosed programme", "<programme " + attrs + " channel=\"c\"><title>T</title>", 0},
      {"name prefix only", "<programmes " + attrs + " channel=\"c\"><title>T</title></programmes>", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScanResult r = scanAll(guide(c.element + "\n"), options(ScanFilter({"c", QString::fromStdString(id512), QString::fromStdString(id513)}, {})));
    EXPECT_EQ(r.programmes, c.kept);
  }
}

TEST(XmltvScanner, FirstTitleAndDescriptionWin) {
  // The description stands before the title, so their order must not matter; the second element of
  // either kind is ignored.
  const std::string xml = guide(
      "<programme start=\"" + xmltvTime(kNowSec) + "\" stop=\"" + xmltvTime(kNowSec + H) +
      "\" channel=\"c\"><desc>D1</desc><title lang=\"de\">T1</title><title>T2</title>"
      "<desc>D2</desc></programme>\n");
  const EpgStore st = scanToStore(xml, options(ScanFilter({"c"}, {})));
  const auto list = st.scheduleOf(0);
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].title, QStringLiteral("T1"));
  EXPECT_EQ(list[0].description, QStringLiteral("D1"));
}

TEST(XmltvScanner, StopsAndStartsAreClamped) {
  // Far past/future values inside a wide window are stored clamped to 32 bits.
  ScanOptions opt = options(ScanFilter({"c"}, {}));
  opt.keepBeforeMs = 4'000'000'000'000;
  opt.keepAfterMs = 400'000'000'000'000;
  const std::string xml = guide(
      "<programme start=\"19600101000000\" stop=\"21100101000000\" channel=\"c\">"
      "<title>T</title></programme>\n");
  const auto list = scanToStore(xml, opt).scheduleOf(0);
  ASSERT_EQ(list.size(), 1);
  // 1960 lies before the epoch and becomes 0; 2110 lies beyond 2^32 - 1 seconds, which is reached
  // in 2106, and becomes that maximum.
  EXPECT_EQ(list[0].startSec, 0);
  EXPECT_EQ(list[0].stopSec, 4'294'967'295LL);
}

TEST(XmltvScanner, ChannelMatchingRules) {
  // Two names with one key: the first channel wins the name. Two ids with one key: the last
  // wins the alias.
  std::string body;
  // This name and the next one reduce to the same key, as the country prefix and the quality word
  // are dropped.
  body += "<channel id=\"a.uk\"><display-name>BBC One HD</display-name></channel>\n";
  body += "<channel id=\"b.uk\"><display-name>uk: bbc one</display-name></channel>\n";
  // The two ids share a key once case and punctuation are gone. The second fits the filter's
  // BbcTwo.TV by that key alone, the first also by its lower-cased form.
  body += "<channel id=\"BBCTwo.tv\"/>\n<channel id=\"bbctwo_tv\"/>\n";
  body += "<channel id=\"declared.only\"><display-name>Ghost</display-name></channel>\n";
  body += "<channel id=\"Three.UK\"></channel>\n";
  // four.uk and FIVE.uk have programmes but no channel element, so they get no alias; the lookups
  // below depend on that.
  for (const char* id : {"a.uk", "b.uk", "BBCTwo.tv", "bbctwo_tv", "Three.UK", "four.uk", "FIVE.uk"})
    body += programme(id, kNowSec, kNowSec + H, id);
  const ScanFilter filter({"BbcTwo.TV", "three.uk", "Four.UK", "five.uk", "Ghost.id"},
                          {"BBC One", "Ghost"});
  const EpgStore st = scanToStore(guide(body), options(filter));
  ASSERT_EQ(st.channels(), 7);

  // An unknown channel resolves to -1, for which channelId gives an empty text, so a miss compares
  // equal to an empty string.
  auto idOf = [&](const char* tvg, const char* name) {
    return st.channelId(st.resolve(QString::fromUtf8(tvg), QString::fromUtf8(name)));
  };
  EXPECT_EQ(idOf("", "BBC One"), "a.uk");
  EXPECT_EQ(idOf("BbcTwo.TV", ""), "bbctwo_tv");
  // Exact and lower-cased ids.
  EXPECT_EQ(idOf("a.uk", ""), "a.uk");
  EXPECT_EQ(idOf("A.UK", ""), "a.uk");
  // The file's id has capitals: found only through the alias of its channel element.
  EXPECT_EQ(idOf("three.uk", ""), "Three.UK");
  EXPECT_EQ(idOf("four.uk", ""), "four.uk");
  // The lookup lower-cases the id asked for, not the ids in the file: Four.UK finds four.uk, but
  // five.uk does not find FIVE.uk.
  EXPECT_EQ(idOf("Four.UK", ""), "four.uk");
  EXPECT_EQ(idOf("five.uk", ""), "");  // no channel element, so no alias
  EXPECT_EQ(st.resolve(QStringLiteral("five.uk"), {}), -1);
  // Invented ids go straight to the name.
  EXPECT_EQ(idOf("m3u_a.uk", "BBC One"), "a.uk");
  EXPECT_EQ(st.resolve(QStringLiteral("m3u_a.uk"), {}), -1);
  EXPECT_EQ(st.resolve(QStringLiteral("nothing"), QStringLiteral("Nothing")), -1);
  // A declared channel without programmes leaves no trace.
  EXPECT_EQ(st.resolve(QStringLiteral("declared.only"), QStringLiteral("Ghost")), -1);
  for (int c = 0; c < st.channels(); ++c) EXPECT_NE(st.channelId(c), "declared.only");
}

TEST(XmltvScanner, ChannelWantedByNameAfterItsFirstProgramme) {
  std::string body;
  // When this programme is read, nothing yet says that late is wanted. The guide is read once from
  // front to back, so it is dropped and not recovered when the channel element arrives.
  body += programme("late", kNowSec - H, kNowSec, "Before the channel element");
  body += "<channel id=\"late\"><display-name>Late TV</display-name></channel>\n";
  body += programme("late", kNowSec, kNowSec + H, "After");
  const EpgStore st = scanToStore(guide(body), options(ScanFilter({}, {"Late TV"})));
  const auto list = st.scheduleOf(st.resolve({}, QStringLiteral("Late TV")));
  ASSERT_EQ(list.size(), 1);
  EXPECT_EQ(list[0].title, QStringLiteral("After"));
}

TEST(XmltvScanner, StopsAfterTooManyOverlongStartTags) {
  const ScanOptions opt = options(ScanFilter({"c"}, {}));
  XmltvScanner s(opt);
  const std::string head = guide(programme("c", kNowSec, kNowSec + H, "Kept"));
  s.add(head.data(), head.size() - 6);  // leave "</tv>\n" out
  std::string junk;
  // Each piece has 17 bytes and no '>', so the scanner gets 10,000 start tags, 170,000 bytes in
  // all, none of which ends.
  for (int i = 0; i < 10000; ++i) junk += "<programme x=\"1\" ";
  s.add(junk.data(), junk.size());
  EXPECT_TRUE(s.stopped());
  const std::string tail = programme("c", kNowSec + H, kNowSec + 2 * H, "Lost") + "</tv>\n";
  s.add(tail.data(), tail.size());
  // The counter goes on after the stop: all three parts count although the tail is no longer
  // scanned.
  EXPECT_EQ(s.bytesFed(), qint64(head.size() - 6 + junk.size() + tail.size()));
  const ScanResult r = s.finish(0);
  // Stopping is not a failure for finish(): what was accepted before the junk is still written.
  EXPECT_EQ(r.programmes, 1);
  EXPECT_EQ(EpgStore::decode(r.bytes).scheduleOf(0).at(0).title, QStringLiteral("Kept"));
}

TEST(XmltvScanner, OverlongTagBelowTheLimitDoesNotStop) {
  // One runaway start tag wastes its window but the scan goes on.
  std::string body = "<programme x=\"" + std::string(70'000, 'a') + "\n";
  // The tag before this programme never closes its quote, so the programme is found only if the
  // scanner gives up on that tag and searches on behind its start.
  body += programme("c", kNowSec, kNowSec + H, "After");
  XmltvScanner s(options(ScanFilter({"c"}, {})));
  const std::string xml = guide(body);
  s.add(xml.data(), xml.size());
  EXPECT_FALSE(s.stopped());
  EXPECT_EQ(s.finish(0).programmes, 1);
}

TEST(XmltvScanner, StateErrors) {
  XmltvScanner s(options(ScanFilter({"c"}, {})));
  s.add("", 0);
  s.finish(0);
  // finish() ends the use of the scanner: both further input and a second finish() throw.
  EXPECT_THROW(s.add("<", 1), XmltvStateError);
  try {
    s.finish(0);
    FAIL();
  } catch (const XmltvStateError& e) {
    EXPECT_STREQ(e.what(), "XmltvScanner.finish called twice");
  }
  try {
    s.add("x", 1);
  } catch (const XmltvStateError& e) {
    EXPECT_STREQ(e.what(), "XmltvScanner.add after finish()");
  }
}

TEST(XmltvScanner, EmptyGuideGivesAnEmptyFile) {
  const ScanResult r = scanAll(guide(""), options(ScanFilter({"c"}, {})));
  EXPECT_EQ(r.channels, 0);
  EXPECT_EQ(r.programmes, 0);
  // A scan without programmes still writes a file that decodes; both time bounds are 0 and, with
  // no channels, index 0 is already out of range.
  const EpgStore st = EpgStore::decode(r.bytes);
  EXPECT_EQ(st.minStartMs(), 0);
  EXPECT_EQ(st.maxStopMs(), 0);
  EXPECT_TRUE(st.scheduleOf(0).isEmpty());
}

}  // namespace
}  // namespace ombrix
