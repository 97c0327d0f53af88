#include "services/m3u/m3u_parser.h"

#include <gtest/gtest.h>

#include "services/m3u/m3u_text.h"
#include "sources_helpers.h"

using namespace ombrix;
using test::describeGroups;
using test::describeItems;

namespace {

PlaylistData parseUtf8(const char* text) { return M3uParser::parse(QString::fromUtf8(text)); }

PlaylistData parseWithBase(const char* text, const QString& base) {
  M3uAccumulator acc(base);
  acc.addText(text);
  return acc.finish();
}

struct EntryCase {
  const char* what;
  const char* text;
  const char* items;  // describeItems joined by "\n"; "" for none
};

const EntryCase kEntryCases[] = {
    {"attributes, logo and group",
     "#EXTINF:-1 tvg-id=\"a.uk\" tvg-name=\"Name A\" tvg-logo=\"http://l/a.png\" group-title=\"News\",Title A\n"
     "http://h/a.ts",
     "live|a.uk|Name A|http://h/a.ts|http://l/a.png|News|a.uk|-|-"},
    {"attributes in any order, spaces around =",
     "#EXTINF:-1 group-title = \"News\"  tvg-name= \" X \" tvg-id =\"i\",T\nhttp://h/x.ts",
     "live|i|X|http://h/x.ts|-|News|i|-|-"},
    {"empty tvg-id stays the id",
     "#EXTINF:-1 tvg-id=\"\" tvg-name=\"E\",E\nhttp://h/e.ts",
     "live||E|http://h/e.ts|-|Uncategorized||-|-"},
    {"title only", "#EXTINF:-1,Title only\nhttp://h/t.ts", "live|m3u_1|Title only|http://h/t.ts|-|Uncategorized|-|-|-"},
    {"no name at all", "#EXTINF:-1 group-title=\"News\",\nhttp://h/n.ts", "live|m3u_1|Channel 1|http://h/n.ts|-|News|-|-|-"},
    {"blank tvg-name falls back to the title",
     "#EXTINF:-1 tvg-name=\"  \",  The Title  \nhttp://h/t.ts",
     "live|m3u_1|The Title|http://h/t.ts|-|Uncategorized|-|-|-"},
    {"comma inside a quoted name: the logo link is no stream link",
     "#EXTINF:-1 tvg-name=\"Doe, John\" tvg-logo=\"http://l/d.jpg\" group-title=\"Films\",Doe, John (1999)\n"
     "http://h/d.mkv",
     "movie|m3u_1|Doe, John|http://h/d.mkv|http://l/d.jpg|Films|-|-|-"},
    {"comma inside a quoted group: the title follows the closing quote",
     "#EXTINF:-1 group-title=\"News, Sport\",CNN\nhttp://h/cnn.ts", "live|m3u_1|CNN|http://h/cnn.ts|-|News, Sport|-|-|-"},
    {"unbalanced quotes: the first comma",
     "#EXTINF:-1 tvg-id=\"x,Open\nhttp://h/o.ts", "live|m3u_1|Open|http://h/o.ts|-|Uncategorized|-|-|-"},
    {"commas in the title",
     "#EXTINF:-1 group-title=\"Films\",Doe, John (1999)\nhttp://h/d.mkv",
     "movie|m3u_1|Doe, John (1999)|http://h/d.mkv|-|Films|-|-|-"},
    {"single quotes override double quotes",
     "#EXTINF:-1 tvg-name=\"A\" tvg-name='B',T\nhttp://h/b.ts", "live|m3u_1|B|http://h/b.ts|-|Uncategorized|-|-|-"},
    {"unquoted values only fill absent keys",
     "#EXTINF:-1 tvg-id=abc tvg-chno=7 tvg-name=\"Q\" tvg-name=Other,T\nhttp://h/q.ts",
     "live|abc|Q|http://h/q.ts|-|Uncategorized|abc|7|-"},
    {"camel-case aliases",
     "#EXTINF:-1 tvgName=\"Alias\" tvgLogo=\"http://l/x.png\" groupTitle=\"Sport\" tvgId=\"z\" tvgChno=\"5\",T\n"
     "http://h/z.ts",
     "live|z|Alias|http://h/z.ts|http://l/x.png|Sport|z|5|-"},
    {"the dashed name wins over its alias",
     "#EXTINF:-1 tvgName=\"Alias\" tvg-name=\"Dashed\",T\nhttp://h/z.ts",
     "live|m3u_1|Dashed|http://h/z.ts|-|Uncategorized|-|-|-"},
    {"programme id from its three spellings",
     "#EXTINF:-1 tvg-program=\"\" tvgProgram=\" p7 \",T\nhttp://h/p.ts",
     "live|m3u_1|T|http://h/p.ts|-|Uncategorized|-|-|p7"},
    {"title text that reads like an attribute is one",
     "#EXTINF:-1,Say group-title=\"Kids\"\nhttp://h/k.ts", "live|m3u_1|Say group-title=\"Kids\"|http://h/k.ts|-|Kids|-|-|-"},
    {"#EXTVLCOPT and #EXTGRP between description and link",
     "#EXTINF:-1,Title\n#EXTVLCOPT:http-user-agent=X\n#EXTGRP:News\nhttp://h/v.ts",
     "live|m3u_1|Title|http://h/v.ts|-|Uncategorized|-|-|-"},
    {"two descriptions in a row: only the second",
     "#EXTINF:-1,First\n#EXTINF:-1,Second\nhttp://h/2.ts", "live|m3u_1|Second|http://h/2.ts|-|Uncategorized|-|-|-"},
    {"the link inside the title; the next line is a bare entry",
     "#EXTINF:-1,Film A http://host/a.mp4\nhttp://host/b.ts",
     "live|m3u_2|Channel 2|http://host/b.ts|-|Uncategorized|-|-|-\n"
     "movie|m3u_1|Film A http://host/a.mp4|http://host/a.mp4|-|Uncategorized|-|-|-"},
    {"a bare rtmp line", "rtmp://host/live", "live|m3u_1|Channel 1|rtmp://host/live|-|Uncategorized|-|-|-"},
    {"the TLS forms of RTMP and RTSP, SRT and MMS links",
     "rtmps://h/a\nrtsps://h/b\n#EXTINF:-1,S\nsrt://h:9000?streamid=x\nmms://h/d\n#EXTINF:-1,Film mmsh://h/e.wmv\nx",
     "live|m3u_1|Channel 1|rtmps://h/a|-|Uncategorized|-|-|-\n"
     "live|m3u_2|Channel 2|rtsps://h/b|-|Uncategorized|-|-|-\n"
     "live|m3u_3|S|srt://h:9000?streamid=x|-|Uncategorized|-|-|-\n"
     "live|m3u_4|Channel 4|mms://h/d|-|Uncategorized|-|-|-\n"
     "movie|m3u_5|Film mmsh://h/e.wmv|mmsh://h/e.wmv|-|Uncategorized|-|-|-"},
    {"a bare line without a scheme is ignored", "host/live.ts", ""},
    {"a description left pending at the end", "#EXTINF:-1,Never\n#EXTVLCOPT:x=y\n", ""},
    {"comments and blank lines", "## comment\n\n   \n#EXTINF:-1,C\n## more\nhttp://h/c.ts",
     "live|m3u_1|C|http://h/c.ts|-|Uncategorized|-|-|-"},
};

}  // namespace

TEST(M3uParser, EntryLines) {
  for (const EntryCase& c : kEntryCases) {
    const PlaylistData d = parseUtf8(c.text);
    const QString expected = QString::fromUtf8(c.items);
    EXPECT_EQ(describeItems(d).join(u'\n'), expected) << c.what;
  }
}

TEST(M3uParser, KindRules) {
  struct Row {
    const char* line;
    const char* url;
    const char* type;
  };
  const Row rows[] = {
      {"#EXTINF:-1 group-title=\"Radio FM\",Jazz", "http://h/1", "radio"},
      {"#EXTINF:-1,Jazz Radio", "http://h/1", "live"},  // no radio test without a group
      {"#EXTINF:-1,Plain", "http://h/1.MKV", "movie"},
      {"#EXTINF:-1,Plain", "http://h/1.Avi", "movie"},
      {"#EXTINF:-1 group-title=\"News\",Plain", "http://h/1.mkv", "live"},  // the group decides
      {"#EXTINF:-1 group-title=\"VOD | Action\",A", "http://h/1", "movie"},
      {"#EXTINF:-1 group-title=\"Top Films\",A", "http://h/1", "movie"},
      {"#EXTINF:-1 group-title=\"SERIES | Drama\",A", "http://h/1", "series"},
      {"#EXTINF:-1 group-title=\"Show S01\",A", "http://h/1", "series"},
      {"#EXTINF:-1 group-title=\"Movie Radio\",A", "http://h/1", "movie"},  // first hit wins
      {"#EXTINF:-1,Best Movie Ever", "http://h/1", "movie"},
      {"#EXTINF:-1,Show S01 E05", "http://h/1", "series"},
      {"#EXTINF:-1,The Episode", "http://h/1", "series"},
  };
  for (const Row& r : rows) {
    const PlaylistData d = parseUtf8((std::string(r.line) + "\n" + r.url).c_str());
    const QStringList items = describeItems(d);
    ASSERT_EQ(items.size(), 1) << r.line;
    EXPECT_TRUE(items[0].startsWith(QString::fromUtf8(r.type) + u'|')) << r.line << " -> " << items[0].toStdString();
  }
  // The same rows one after another in one playlist, and again in reverse: each keeps its kind
  // whatever group came before it.
  for (const bool reversed : {false, true}) {
    std::string text;
    QStringList expected;
    for (size_t k = 0; k < std::size(rows); ++k) {
      const Row& r = rows[reversed ? std::size(rows) - 1 - k : k];
      const std::string id = "k" + std::to_string(k);
      text += "#EXTINF:-1 tvg-id=\"" + id + "\"" + std::string(r.line).substr(10) + "\n" + r.url + "\n";
      expected << QString::fromUtf8(r.type) + u'|' + QString::fromStdString(id);
    }
    QStringList got;
    for (const QString& item : describeItems(parseUtf8(text.c_str()))) got << item.section(u'|', 0, 1);
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected) << (reversed ? "reversed" : "in order");
  }
}

TEST(M3uParser, SeparatorRowsUseNoNumber) {
  const PlaylistData d = parseUtf8(
      "#EXTINF:-1 group-title=\"Sport\",#### SPORTS ####\nhttp://h/sep.ts\n"
      "#EXTINF:-1 group-title=\"Sport\",# NEWS\nhttp://h/sep2.ts\n"
      "#EXTINF:-1 group-title=\"Sport\",Arena 1\nhttp://h/1.ts\n"
      "#EXTINF:-1 group-title=\"Movies\",#### SPORTS ####\nhttp://h/m.mp4\n"
      "#EXTINF:-1 group-title=\"Sport\",#1 Hits\nhttp://h/hits.ts\n");
  EXPECT_EQ(describeItems(d), QStringList({
                                  "live|m3u_1|Arena 1|http://h/1.ts|-|Sport|-|-|-",
                                  "live|m3u_3|#1 Hits|http://h/hits.ts|-|Sport|-|-|-",
                                  "movie|m3u_2|#### SPORTS ####|http://h/m.mp4|-|Movies|-|-|-",
                              }));
}

TEST(M3uParser, HeaderGuideAddress) {
  struct Row {
    const char* text;
    const char* epg;  // nullptr: none
  };
  const Row rows[] = {
      {"#EXTM3U url-tvg=\"http://g/epg.xml\"\n", "http://g/epg.xml"},
      {"#EXTM3U X-TVG-URL = \" https://g/a.xml.gz \"\n", "https://g/a.xml.gz"},
      {"#EXTM3U x-tvg-url=\"ftp://g/epg.xml\"\n", nullptr},
      {"#EXTM3U url-tvg=\"HTTP://g/epg.xml\"\n", nullptr},  // the scheme test is case-sensitive
      {"#EXTM3U url-tvg=\"http://a/1.xml,http://b/2.xml\"\n", "http://a/1.xml,http://b/2.xml"},
      {"#EXTM3U\n#EXTM3U url-tvg=\"http://late/epg.xml\"\n", nullptr},  // only the first header counts
      {"#EXTM3U url-tvg=\"\" x-tvg-url=\"http://second/epg.xml\"\n", "http://second/epg.xml"},
  };
  for (const Row& r : rows) {
    const PlaylistData d = parseUtf8(r.text);
    EXPECT_EQ(d.metadata.value("source", ""), "m3u") << r.text;
    if (r.epg) {
      EXPECT_EQ(d.metadata.value("epgUrl", ""), r.epg) << r.text;
    } else {
      EXPECT_FALSE(d.metadata.contains("epgUrl")) << r.text;
    }
  }
}

TEST(M3uParser, LinksWithOtherSchemesAreDroppedAndCounted) {
  const PlaylistData d = parseUtf8(
      "#EXTINF:-1,File\nfile:///etc/passwd\n"
      "#EXTINF:-1,Data\ndata:text/plain,hello\n"
      "#EXTINF:-1,Script\njavascript:alert(1)\n"
      "#EXTINF:-1,Relative\nstream/1.ts\n"
      "#EXTINF:-1 tvg-logo=\"file:///home/u/.ssh/id_rsa\",Logo\nhttp://h/ok.ts\n"
      "#EXTINF:-1 tvg-logo=\"data:image/png;base64;AAAA\",Logo2\nudp://@239.0.0.1:1234\n"
      "#EXTINF:-1,Rtp\nrtp://239.0.0.2:5004\n"
      "#EXTINF:-1,Rtsp\nRTSP://cam/stream\n");
  EXPECT_EQ(describeItems(d), QStringList({
                                  "live|m3u_1|Logo|http://h/ok.ts|-|Uncategorized|-|-|-",
                                  "live|m3u_2|Logo2|udp://@239.0.0.1:1234|-|Uncategorized|-|-|-",
                                  "live|m3u_3|Rtp|rtp://239.0.0.2:5004|-|Uncategorized|-|-|-",
                                  "live|m3u_4|Rtsp|RTSP://cam/stream|-|Uncategorized|-|-|-",
                              }));
  EXPECT_EQ(d.metadata.value("droppedEntries", 0), 4);
  EXPECT_EQ(d.metadata.value("droppedLogos", 0), 2);
}

TEST(M3uParser, RelativeLinksResolveAgainstThePlaylistDirectory) {
  const QString base = M3uParser::baseUrl(QStringLiteral("http://host/p/list.m3u?token=1"));
  ASSERT_EQ(base, "http://host/p/");
  const PlaylistData d = parseWithBase(
      "#EXTINF:-1 tvg-logo=\"img/1.png\",Rel\nstream/1.ts\n"
      "#EXTINF:-1 tvg-logo=\"/logos/2.png\",Root\n/live/2.ts\n"
      "#EXTINF:-1,Net\n//cdn.example/3.ts\n"
      "#EXTINF:-1,Abs\nhttps://other/4.ts\n",
      base);
  EXPECT_EQ(describeItems(d), QStringList({
                                  "live|m3u_1|Rel|http://host/p/stream/1.ts|http://host/p/img/1.png|Uncategorized|-|-|-",
                                  "live|m3u_2|Root|http://host/live/2.ts|http://host/logos/2.png|Uncategorized|-|-|-",
                                  "live|m3u_3|Net|http://cdn.example/3.ts|-|Uncategorized|-|-|-",
                                  "live|m3u_4|Abs|https://other/4.ts|-|Uncategorized|-|-|-",
                              }));
}

TEST(M3uParser, BaseUrlOfAPlaylistAddress) {
  EXPECT_EQ(M3uParser::baseUrl("http://host:8080/a/b/list.m3u?x=1"), "http://host:8080/a/b/");
  EXPECT_EQ(M3uParser::baseUrl("http://host"), "http://host/");
  EXPECT_EQ(M3uParser::baseUrl("HTTPS://Host:443/list.m3u"), "https://host/");
  EXPECT_EQ(M3uParser::baseUrl("http://user:secret@host/x/list.m3u"), "http://host/x/");
  EXPECT_EQ(M3uParser::baseUrl("host/list.m3u"), "");
}

TEST(M3uParser, LineEndingsByteOrderMarkAndUnicodeSpace) {
  const char* lf = "#EXTM3U url-tvg=\"http://g/e.xml\"\n#EXTINF:-1 group-title=\"News\",Α Name\nhttp://h/1.ts\n"
                   "#EXTINF:-1,Two\nhttp://h/2.ts\n";
  const PlaylistData reference = parseUtf8(lf);
  ASSERT_EQ(reference.liveCount(), 2);
  std::string text(lf);
  for (const char* eol : {"\r\n", "\r"}) {
    std::string other;
    for (char ch : text) other += ch == '\n' ? std::string(eol) : std::string(1, ch);
    const PlaylistData d = parseUtf8(("\xEF\xBB\xBF" + other).c_str());
    EXPECT_EQ(describeItems(d), describeItems(reference)) << (eol[1] ? "CRLF" : "CR");
    EXPECT_EQ(d.metadata, reference.metadata);
  }
  // No-break and ideographic spaces around a line are trimmed like ASCII ones.
  const PlaylistData spaced = parseUtf8("\xC2\xA0#EXTINF:-1,Spaced\xE3\x80\x80\n\t http://h/s.ts\xC2\xA0\n");
  EXPECT_EQ(describeItems(spaced), QStringList({"live|m3u_1|Spaced|http://h/s.ts|-|Uncategorized|-|-|-"}));
}

TEST(M3uParser, GroupsInOrderOfFirstAppearanceWithAllKinds) {
  const PlaylistData d = parseUtf8(
      "#EXTINF:-1 tvg-id=\"1\" group-title=\"News\",A\nhttp://h/1.ts\n"
      "#EXTINF:-1 tvg-id=\"2\" group-title=\"Films\",B\nhttp://h/2.mp4\n"
      "#EXTINF:-1 tvg-id=\"3\" group-title=\"News\",C\nhttp://h/3.ts\n"
      "http://h/bare.ts\n"
      "#EXTINF:-1 tvg-id=\"5\" group-title=\"  \",E\nhttp://h/5.ts\n");
  EXPECT_EQ(describeGroups(d), QStringList({"News: 1, 3", "Films: 2", "Uncategorized: m3u_4, 5"}));
  EXPECT_EQ(d.name, "M3U");
  EXPECT_EQ(d.liveCount(), 4);
  EXPECT_EQ(d.movieCount(), 1);
}

TEST(M3uText, AttributeScanFollowsTheThreePasses) {
  using m3u::Attr;
  const auto a = m3u::parseExtInfAttributes(
      R"(#EXTINF:-1 tvg-name="x tvg-logo=inner" tvg-id = 'q' tvg-chno=12,Title tvgId=late)");
  EXPECT_EQ(a[Attr::tvgName].value_or("?"), "x tvg-logo=inner");
  EXPECT_EQ(a[Attr::tvgLogo].value_or("?"), "inner");  // the unquoted pass also reads inside values
  EXPECT_EQ(a[Attr::tvgId].value_or("?"), "q");
  EXPECT_EQ(a[Attr::tvgChno].value_or("?"), "12");
  EXPECT_EQ(a[Attr::tvgIdAlias].value_or("?"), "late");
  EXPECT_FALSE(a[Attr::groupTitle]);
  const auto unterminated = m3u::parseExtInfAttributes(R"(#EXTINF:-1 tvg-name="open group-title="G",T)");
  EXPECT_EQ(unterminated[Attr::tvgName].value_or("?"), "open group-title=");
  EXPECT_FALSE(unterminated[Attr::groupTitle]);
}
