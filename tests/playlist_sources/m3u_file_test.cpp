// The streamed file parser reads the same playlist as the in-memory one, across block
// boundaries, with malformed UTF-8 and with lines too long to keep.
#include "services/m3u/m3u_parser.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "sources_helpers.h"

using namespace ombrix;
using test::describeGroups;
using test::describeItems;
using test::writeBytes;

namespace {

// Small blocks, so that a small file crosses many block boundaries.
constexpr qsizetype kBlock = 4096;

QByteArray entry(int i, const char* eol) {
  return "#EXTINF:-1 tvg-id=\"id" + QByteArray::number(i) + "\" tvg-name=\"Имя " + QByteArray::number(i) +
         " 🎬\" group-title=\"G" + QByteArray::number(i % 7) + "\",T" + eol + "http://h/" + QByteArray::number(i) +
         ".ts" + eol;
}

class M3uFileTest : public ::testing::Test {
protected:
  QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
  QTemporaryDir dir;
};

}  // namespace

TEST_F(M3uFileTest, StreamedFileReadsLikeTheTextAcrossBlockBoundaries) {
  QByteArray text = "\xEF\xBB\xBF#EXTM3U url-tvg=\"http://g/e.xml\"\n";
  int i = 0;
  // Up to the first block's end, then a CR LF split by it.
  while (text.size() < kBlock - 200) text += entry(i++, "\n");
  text += "#EXTINF:-1,Split\nhttp://h/split.ts";
  text += QByteArray(kBlock - 1 - text.size(), ' ');
  text += "\r\n";
  ASSERT_EQ(text.at(kBlock - 1), '\r');
  // Then more blocks with every line ending.
  const char* endings[] = {"\n", "\r\n", "\r"};
  while (text.size() < 12 * kBlock) text += entry(i, endings[i % 3]), ++i;
  text += "#EXTINF:-1 tvg-name=\"" + QByteArray(3 * kBlock, 'w') + "\",L\nhttp://h/wide.ts\n";  // longer than a block
  text += "#EXTINF:-1,Last\nhttp://h/last.ts";  // no final line end
  ASSERT_TRUE(writeBytes(path("big.m3u"), text));

  const PlaylistData fromFile = M3uParser::parseFile(path("big.m3u"), {}, kBlock);
  const PlaylistData fromText = M3uParser::parse(QString::fromUtf8(text));
  EXPECT_EQ(fromFile.liveCount(), i + 3);
  EXPECT_EQ(describeItems(fromFile), describeItems(fromText));
  EXPECT_EQ(describeGroups(fromFile), describeGroups(fromText));
  EXPECT_EQ(fromFile.metadata, fromText.metadata);
  EXPECT_EQ(fromFile.liveTv.last().name(), "Last");
}

TEST_F(M3uFileTest, MalformedUtf8IsReplaced) {
  ASSERT_TRUE(writeBytes(path("bad.m3u"), "#EXTINF:-1 group-title=\"G\xFF\",Caf\xC3 \xE2\x82 ok\nhttp://h/1.ts\n"
                                          "#EXTINF:-1,Fine\nhttp://h/2.ts\n"));
  const PlaylistData d = M3uParser::parseFile(path("bad.m3u"), {});
  ASSERT_EQ(d.liveCount(), 2);
  EXPECT_EQ(d.liveTv[0].name(), QString::fromUtf8("Caf\uFFFD \uFFFD ok"));
  EXPECT_EQ(d.liveTv[0].groupTitle(), QString::fromUtf8("G\uFFFD"));
  EXPECT_EQ(d.liveTv[1].name(), "Fine");
}

TEST_F(M3uFileTest, AnOverlongLineIsSkippedWhole) {
  QByteArray text = "#EXTINF:-1,A\nhttp://h/a.ts\n#EXTINF:-1,";
  text += QByteArray(5 * kBlock, 'x');
  text += "\n#EXTINF:-1,B\nhttp://h/b.ts\n";
  ASSERT_TRUE(writeBytes(path("long.m3u"), text));
  const PlaylistData d = M3uParser::parseFile(path("long.m3u"), {}, kBlock, 2 * kBlock);
  EXPECT_EQ(describeItems(d), QStringList({"live|m3u_1|A|http://h/a.ts|-|Uncategorized|-|-|-",
                                           "live|m3u_2|B|http://h/b.ts|-|Uncategorized|-|-|-"}));
}

TEST_F(M3uFileTest, WorkerResolvesLinksAndRecategorises) {
  ASSERT_TRUE(writeBytes(path("w.m3u"), "#EXTINF:-1 group-title=\"VOD\",B Film\nb.mp4\n"
                                        "#EXTINF:-1 group-title=\"VOD\",a film\n/root/a.mp4\n"));
  const PlaylistData d = M3uParser::parseFileWorker(path("w.m3u"), QStringLiteral("http://host:81/p/"));
  EXPECT_EQ(describeItems(d), QStringList({"movie|m3u_2|a film|http://host:81/root/a.mp4|-|VOD|-|-|-",
                                           "movie|m3u_1|B Film|http://host:81/p/b.mp4|-|VOD|-|-|-"}));
  EXPECT_EQ(d.metadata.value("recategorized", false), true);
  EXPECT_THROW(M3uParser::parseFile(path("missing.m3u"), {}), std::runtime_error);
}

TEST_F(M3uFileTest, PiecesReadSideBySideJoinAsOneRead) {
  // Entries numbered from their place (no id, no name, bare links), groups met again in later
  // pieces, dropped entries and logos, separators, a second header, an entry whose link comes
  // on its own line, every line ending: read in one piece and in many, the same playlist.
  QByteArray text = "#EXTM3U x-tvg-url=\"http://g/first.xml\"\n";
  const char* endings[] = {"\n", "\r\n", "\r"};
  for (int i = 0; text.size() < 60 * 1024; ++i) {
    const char* eol = endings[i % 3];
    const QByteArray n = QByteArray::number(i);
    switch (i % 9) {
      case 0: text += "#EXTINF:-1 group-title=\"G" + QByteArray::number(i % 5) + "\",\n" + "rel/" + n + ".ts" + eol; break;
      case 1: text += "http://h/bare" + n + ".ts" + eol; break;
      case 2: text += "#EXTINF:-1 tvg-id=\"t" + n + "\" group-title=\"Movies " + QByteArray::number(i % 4) + "\",M" + n + eol + "http://h/m" + n + ".mp4" + eol; break;
      case 3: text += "#EXTINF:-1 tvg-logo=\"ftp://x/l.png\",Series S01E" + n + eol + ((i / 9) % 2 ? "ftp://h/dropped" : "http://h/s") + n + eol; break;
      case 4: text += "#EXTINF:-1,#### Separator ####" + QByteArray(eol) + "http://h/sep" + n + eol; break;
      case 5: text += "#EXTM3U url-tvg=\"http://g/later.xml\"" + QByteArray(eol); break;
      case 6: text += "#EXTINF:-1 group-title=\"Radio FM\",R" + n + ",http://h/r" + n + ".mp3" + eol; break;
      case 7: text += "#EXTINF:-1 tvg-name=\"Имя " + n + "\" tvg-logo=\"/logo/" + n + ".png\",T" + eol + "#EXTVLCOPT:x" + eol + "http://h/" + n + ".ts" + eol; break;
      default: text += "#EXTINF:-1 group-title=\"G" + QByteArray::number(i % 5) + "\"," + eol + "##" + eol + "http://h/n" + n + ".ts" + eol; break;
    }
  }
  ASSERT_TRUE(writeBytes(path("pieces.m3u"), text));
  const QString base = QStringLiteral("http://host/p/");
  const PlaylistData whole = M3uParser::parseFile(path("pieces.m3u"), base, kBlock, M3uParser::kMaxLineBytes, 0);
  ASSERT_GT(whole.liveCount(), 400);
  ASSERT_GT(whole.movieCount(), 0);
  for (const size_t piece : {size_t(1024), size_t(3001), size_t(16 * 1024), size_t(1 << 20)}) {
    SCOPED_TRACE(piece);
    const PlaylistData d = M3uParser::parseFile(path("pieces.m3u"), base, kBlock, M3uParser::kMaxLineBytes, piece);
    EXPECT_EQ(describeItems(d), describeItems(whole));
    EXPECT_EQ(describeGroups(d), describeGroups(whole));
    EXPECT_EQ(d.metadata, whole.metadata);
  }
  EXPECT_EQ(whole.metadata.value("epgUrl", ""), "http://g/first.xml");
}
