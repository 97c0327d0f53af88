// The fuzz targets' seed corpora (tests/fuzz/corpus/<target>/) replayed through the same entry
// points the libFuzzer programs call, with every prefix and a flipped byte at every position of
// each seed; an entry point aborts the program on a broken invariant. Each corpus must still
// hold an input its parser accepts, so the fuzzers keep starting from the real format.
//
// OMBRIX_FUZZ_WRITE_SEEDS=<dir> writes the generated seeds there (after a format change).
#include "channels/standard_codec.h"
#include "epg_scan/scan_support.h"
#include "fuzz/fuzz_drivers.h"
#include "platform/log.h"
#include "services/epg/epg_store.h"
#include "services/m3u/m3u_parser.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_format.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/xtream/xtream_client.h"
#include "services/xtream/xtream_decode.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ombrix {
namespace {

using Driver = int (*)(const uint8_t*, size_t);

// Ties a corpus directory to the driver that replays it. The name is also the part before the
// slash in the generated seeds' names, so a rename has to reach both places and the directory
// itself.
struct FuzzTarget {
  const char* name;
  Driver driver;
  // Whether the parser behind the driver accepts these bytes (nullptr: no format to check).
  std::function<bool(const QByteArray&)> accepts;
};

bool guideAccepted(const QByteArray& bytes) { return EpgStore::tryDecode(bytes).has_value(); }

// NamesIndex::parse takes two numbers besides the bytes. They are read from the input's own
// header, at offsets 8 and 12, so a seed can be judged without knowing what it was built from.
bool namesAccepted(const QByteArray& bytes) {
  // Has to come before the reads below, which check no bounds and reach up to byte 15.
  if (bytes.size() < qsizetype(names_index::kHeaderBytes)) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
  // Least significant byte first: 01 02 00 00 gives 513. Each byte is widened to uint32_t before
  // the shift, so a top byte of 0x80 or more never shifts into the sign bit of an int.
  const auto u32 = [p](int at) { return uint32_t(p[at]) | uint32_t(p[at + 1]) << 8 | uint32_t(p[at + 2]) << 16 | uint32_t(p[at + 3]) << 24; };
  return NamesIndex::parse(bytes, u32(8), u32(12)).has_value();
}

// The m3u_playlist seeds carry one extra byte before the text, which mid(1) drops; for empty input
// it yields an empty playlist. At least one entry of some kind must come out, so a bare header
// does not count.
bool playlistAccepted(const QByteArray& bytes) {
  const PlaylistData d = M3uParser::parse(QString::fromUtf8(bytes.mid(1)));
  return d.liveCount() + d.movieCount() + d.seriesCount() + d.radioCount() > 0;
}

// Skips the leading byte and decodes the rest as a live section whatever that byte says, so the
// live seed is the one whose content matches these arguments.
bool xtreamAccepted(const QByteArray& bytes) {
  if (bytes.isEmpty()) return false;
  XtreamBuildArgs args;
  args.kind = QStringLiteral("live");
  args.base = QStringLiteral("http://h.tv");
  // Only a format error counts as a refusal. Another exception leaves this function and fails the
  // running test.
  try {
    return !xtream_decode::decodeAndBuildSection(bytes.mid(1).toStdString(), args).isEmpty();
  } catch (const XtreamFormatError&) {
    return false;
  }
}

// Either decoder is enough, because the corpus mixes whole method calls with bare encoded values.
bool codecAccepted(const QByteArray& bytes) {
  return channels::StandardMessageCodec::decode(bytes).has_value() ||
         channels::StandardMethodCodec::decodeMethodCall(bytes).has_value();
}

// Built on the first call and kept until the program ends, so the reference stays valid. A new row
// needs a corpus directory of the same name with at least two files, or the replay test fails.
const std::vector<FuzzTarget>& fuzzTargets() {
  static const std::vector<FuzzTarget> targets{
      {"xmltv_scanner", fuzz::xmltvChunking, nullptr},
      {"guide_file", fuzz::guideFile, guideAccepted},
      {"names_index", fuzz::namesIndex, namesAccepted},
      {"method_codec", fuzz::methodCodec, codecAccepted},
      {"json_depth", fuzz::jsonDepth, nullptr},
      {"redactor", fuzz::redactor, nullptr},
      {"m3u_playlist", fuzz::m3uPlaylist, playlistAccepted},
      {"xtream_decode", fuzz::xtreamDecode, xtreamAccepted},
      {"xtream_merge", fuzz::xtreamMerge, nullptr},
      {"prepared_store", fuzz::preparedStore, nullptr},
  };
  return targets;
}

// The path is joined by literal concatenation at compile time, so OMBRIX_SOURCE_DIR must expand to
// a string literal.
QString corpusDir(const char* target) {
  return QStringLiteral(OMBRIX_SOURCE_DIR "/tests/fuzz/corpus/") + QString::fromLatin1(target);
}

// An empty QByteArray still returns a non-null pointer, so the zero-length prefix reaches the
// driver as a valid address with size 0.
int feedBytes(Driver driver, const QByteArray& bytes) {
  return driver(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
}

TEST(FuzzCorpus, EverySeedPrefixAndFlippedByteHoldsTheInvariants) {
  for (const FuzzTarget& target : fuzzTargets()) {
    // Together with the trace of the file name below, this makes a failed check name both the
    // target and the seed.
    SCOPED_TRACE(target.name);
    const QDir dir(corpusDir(target.name));
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // A missing directory lists no files, and without this check its target would pass with
    // nothing replayed. EXPECT lets the remaining targets still run.
    EXPECT_GE(files.size(), 2) << "the corpus of " << target.name << " is missing";
    bool anyAccepted = false;
    for (const QString& file : files) {
      SCOPED_TRACE(file.toStdString());
      QFile f(dir.filePath(file));
      ASSERT_TRUE(f.open(QIODevice::ReadOnly));
      const QByteArray seed = f.readAll();
      ASSERT_EQ(feedBytes(target.driver, seed), 0);
      // One accepted seed is enough, since a corpus may also hold inputs without content, such as
      // m3u_playlist/header_only.
      if (target.accepts && target.accepts(seed)) anyAccepted = true;
      // Runs from the empty prefix to one byte short of the seed, which was fed whole above.
      // left(n) is a separate copy, so a parser that reads too far does not find the rest of the
      // seed there. With the flips, a seed of N bytes costs 2N + 1 driver calls, 281 for the 140
      // bytes of json_depth/deep, so seeds should stay small.
      for (qsizetype n = 0; n < seed.size(); ++n) ASSERT_EQ(feedBytes(target.driver, seed.left(n)), 0);
      for (qsizetype at = 0; at < seed.size(); ++at) {
        // A fresh copy for each position, so exactly one byte differs from the seed.
        QByteArray flipped = seed;
        // The mask is not zero, so the byte always changes, and its top bit turns ASCII into a
        // non-ASCII byte: '[' (0x5B) becomes 0xFE.
        flipped[at] = char(flipped[at] ^ 0xA5);
        ASSERT_EQ(feedBytes(target.driver, flipped), 0);
      }
    }
    if (target.accepts) {
      EXPECT_TRUE(anyAccepted) << "no seed of " << target.name << " is a valid input";
    }
  }
}

// Lines a single pass of the redactor left for a second pass to change: redacting twice
// must equal redacting once, and no secret may survive either.
TEST(FuzzCorpus, RedactingTwiceEqualsRedactingOnce) {
  // Each line puts a control character or a line separator inside or right after a value to be
  // hidden, where a pattern that stops at such a character could leave a tail behind.
  const char* lines[] = {
      "password=a\nb",
      "GET /live/u/p/1.ts?token=x\ty",
      "{\"token\":\"a\nb\"} apikey: k\rX-Other: 1",
      "http://u:p@h.tv/u/p/12.ts&password=\u2028pw",
  };
  for (const char* line : lines) {
    const QString once = platform::redact(QString::fromUtf8(line));
    EXPECT_EQ(platform::redact(once), once) << line;
    // These fragments come from the values in the last and the first line. The word password does
    // not contain "pw", so the key itself may stay in the output.
    EXPECT_FALSE(once.contains(QLatin1String("pw")) || once.contains(QLatin1String("=a"))) << once.toStdString();
    EXPECT_EQ(fuzz::redactor(reinterpret_cast<const uint8_t*>(line), std::strlen(line)), 0);
  }
}

// ---- the generated seeds ----

using Seeds = std::vector<std::pair<std::string, QByteArray>>;

// Writes the seed as four bytes, least significant first, ahead of the XML: 7 becomes 07 00 00 00.
QByteArray withChunkSeed(uint32_t seed, const std::string& xml) {
  QByteArray out;
  for (int i = 0; i < 4; ++i) out.append(char(seed >> (8 * i)));
  out.append(xml.data(), qsizetype(xml.size()));
  return out;
}

// The result ends up in files compared byte for byte, so every time hangs on kNowSec, which must
// be a constant and not the real clock. The texts cover entities, inner markup, CDATA, raw UTF-8
// and a numeric reference.
std::string seedGuide() {
  using namespace ombrix::test;
  std::string body = "<channel id=\"one\"><display-name>Channel One</display-name></channel>\n"
                     "<channel id=\"b.uk\"><display-name lang=\"en\">News HD</display-name></channel>\n";
  body += programme("one", kNowSec, kNowSec + 1800, "Morning &amp; more", "About <b>it</b>");
  body += programme("one", kNowSec + 1800, kNowSec + 3600, "<![CDATA[Late & live]]>");
  body += programme("b.uk", kNowSec - 600, kNowSec + 600, "\xc3\xa9t\xc3\xa9 &#233;", "Desc");
  return guide(body);
}

// A prepared store in the prepared_store driver's layout: flags, the categories and
// provider-order files, then the data file (the driver derives the index).
QByteArray preparedSeed(uint8_t flags, const std::vector<PreparedRecord>& records,
                        const std::vector<PreparedCategory>& categories, const std::vector<std::uint32_t>& providerOrder) {
  // Prefixes the bytes with their length in two bytes, low byte first: 300 bytes get 2C 01. A
  // chunk must therefore stay below 65536 bytes.
  const auto chunk = [](const QByteArray& bytes) {
    QByteArray out;
    out.append(char(bytes.size() & 0xFF)).append(char(bytes.size() >> 8)).append(bytes);
    return out;
  };
  QByteArray data;
  for (const PreparedRecord& r : records) {
    // Missing logos and categories become empty strings, so a record always has six fields and the
    // later ones keep their places. Converting to UTF-8 before taking the size matters: the name
    // of record 2 below has three characters but five bytes.
    const QByteArray payload = (QStringList{r.id, r.name, r.url, r.logo.value_or(QString()), r.category.value_or(QString()), r.type})
                                   .join(QChar(0x1F)).toUtf8();
    for (int b = 0; b < 4; ++b) data.append(char(uint32_t(payload.size()) >> (8 * b)));
    data.append(payload);
  }
  // Stays empty when no order per category can be built; its chunk is then just two zero bytes,
  // and the data still follows in its usual place.
  QByteArray prov;
  if (const auto perCategory = buildCategoryProviderOrder(providerOrder, categories)) {
    prov = encodeProviderOrder(providerOrder, *perCategory);
  }
  // Only the data goes in without a total length, so it has to come last and run to the end of the
  // input.
  QByteArray out(1, char(flags));
  out.append(chunk(encodeCategoriesBytes(categories))).append(chunk(prov)).append(data);
  return out;
}

Seeds generatedSeeds() {
  using namespace ombrix::test;
  using channels::MethodCall;
  using channels::MethodResult;
  using channels::StandardMessageCodec;
  using channels::StandardMethodCodec;
  Seeds seeds;
  seeds.emplace_back("xmltv_scanner/guide", withChunkSeed(7, seedGuide()));
  // The XML equals that of the seed above; only the four leading bytes differ.
  seeds.emplace_back("xmltv_scanner/guide_long_titles", withChunkSeed(3, seedGuide()));
  // Ends inside the text of desc with every outer element still open, and pairs a full start time
  // with a zone against a stop time of only ten digits.
  seeds.emplace_back("xmltv_scanner/unclosed",
                     withChunkSeed(1, "<tv><programme start=\"20240101120000 +0100\" stop=\"2024010113\" "
                                      "channel=\"a\"><title>t</title><desc>d"));

  // These bytes are the scanner's own output, so a change in what it writes makes this seed stale
  // as well as a change of the file format.
  const ScanResult scanned =
      scanAll(seedGuide(), options(ScanFilter({QStringLiteral("one"), QStringLiteral("b.uk")}, {QStringLiteral("News HD")})));
  seeds.emplace_back("guide_file/two_channels", scanned.bytes);
  const ScanResult empty = scanAll(guide(""), options(ScanFilter({QStringLiteral("one")}, {})));
  seeds.emplace_back("guide_file/empty", empty.bytes);

  NamesIndexBuilder names(4);
  for (const char* key : {"news hd", "sport 1", "\xc3\xa9t\xc3\xa9 a", "a"}) names.add(QString::fromUtf8(key));
  // One number for each of the four keys, in the order they were added; the first and the last
  // share 0.
  const std::vector<std::uint32_t> catOf{0, 1, 2, 0};
  seeds.emplace_back("names_index/four", names.toBytes(catOf, 1234));
  seeds.emplace_back("names_index/none", NamesIndexBuilder(0).toBytes({}, 0));

  seeds.emplace_back("method_codec/call_no_arguments",
                     StandardMethodCodec::encodeMethodCall(MethodCall{QStringLiteral("getStableDeviceId"), {}}));
  // Covers the value types in one nested map. The byte array needs its explicit size because its
  // first byte is zero, which would otherwise end it at once. 1 << 40 does not fit 32 bits and so
  // needs the wide integer form. QVariantMap iterates in key order, so the order written here does
  // not matter.
  const QVariantMap arguments{
      {QStringLiteral("list"), QVariantList{1, 2.5, QStringLiteral("s"), QByteArray("\x00\x01", 2), true, QVariant()}},
      {QStringLiteral("big"), qlonglong(1) << 40}};
  seeds.emplace_back("method_codec/call_nested",
                     StandardMethodCodec::encodeMethodCall(MethodCall{QStringLiteral("play"), arguments}));
  seeds.emplace_back("method_codec/reply_success", StandardMethodCodec::encodeResult(MethodResult::success(arguments)));
  seeds.emplace_back("method_codec/reply_error",
                     StandardMethodCodec::encodeResult(MethodResult::error(QStringLiteral("timeout"), QStringLiteral("late"), 7)));
  // Typed lists, which our encoder never writes: a list of int32 [1, 2] (already aligned at 4)
  // and float64 [0.5] (two bytes of padding up to 8).
  seeds.emplace_back("method_codec/typed_lists",
                     QByteArray("\x0c\x02" "\x09\x02" "\x01\x00\x00\x00" "\x02\x00\x00\x00"
                                "\x0b\x01\x00\x00" "\x00\x00\x00\x00\x00\x00\xe0\x3f", 24));
  seeds.emplace_back("method_codec/value_map", StandardMessageCodec::encode(arguments));

  seeds.emplace_back("json_depth/object", "{\"a\":[1,2,{\"b\":null}],\"c\":\"\\u00e9\",\"d\":-1.5e3}");
  // 70 arrays inside one another, all closed, so nothing but the depth is unusual.
  seeds.emplace_back("json_depth/deep", QByteArray(70, '[') + QByteArray(70, ']'));

  // After the extra byte come a byte order mark and all three line endings (CRLF, LF and a lone
  // CR). The entries vary in address too: relative, absolute, one on the same line as its title,
  // and several schemes.
  seeds.emplace_back("m3u_playlist/mixed",
                     QByteArray(1, '\x05') +
                         "\xef\xbb\xbf#EXTM3U url-tvg=\"http://epg.example.tv/g.xml.gz\"\r\n"
                         "#EXTINF:-1 tvg-id=\"one.uk\" tvg-chno=\"1\" tvg-logo=\"logos/one.png\" group-title=\"News\",One HD\r\n"
                         "live/one.m3u8\r\n"
                         "#EXTINF:-1 group-title=\"VOD | Films\",Heat (1995)\n#EXTVLCOPT:http-user-agent=x\n"
                         "http://h.example.tv/movie/u/p/10.mkv\n"
                         "#EXTINF:-1 group-title=\"Series\",Show S01 E02\rhttp://h.example.tv/series/u/p/11.mp4\r"
                         "#EXTINF:-1 radio=\"true\" group-title=\"Radio\",Jazz FM,rtsp://r.example.tv/jazz\n"
                         "## a comment\n#EXTINF:0,Bare\nudp://239.0.0.1:1234\nftp://no.example.tv/x\n"
                         "#EXTINF:-1 group-title=\"\xc3\xa9t\xc3\xa9\",\xc3\xa9 \"q\" ,x\n/abs/path.ts\n");
  seeds.emplace_back("m3u_playlist/header_only", QByteArray(1, '\x00') + "#EXTM3U\n");
  // The zero byte is built as its own QByteArray because a C string starting with it would be
  // appended as empty. Ids appear both as numbers and as strings, and the list ends with entries
  // lacking a name or an id and with items that are no objects.
  seeds.emplace_back("xtream_decode/live",
                     QByteArray(1, '\x00') +
                         "[{\"num\":1,\"name\":\"One HD\",\"stream_id\":101,\"stream_icon\":\"http://i.tv/1.png\","
                         "\"epg_channel_id\":\"one.uk\",\"category_id\":\"1\",\"tv_archive\":1,\"tv_archive_duration\":\"7\"},"
                         "{\"name\":\"#### SPORT ####\",\"stream_id\":102,\"category_id\":\"2\"},"
                         "{\"name\":\"Sport 2\",\"stream_id\":\"103\",\"category_id\":2,\"direct_source\":\"http://d.tv/s2.ts\"},"
                         "{\"name\":\"\",\"stream_id\":104},{\"title\":\"No id\"},7,null]");
  // The list sits two objects deep, and added comes once as digits and once as a written date.
  seeds.emplace_back("xtream_decode/movies",
                     QByteArray(1, '\x01') +
                         "{\"data\":{\"items\":[{\"name\":\"Zed\",\"stream_id\":5,\"container_extension\":\"mkv\","
                         "\"added\":\"1700000000\",\"category_id\":\"7\"},{\"name\":\"alpha\",\"stream_id\":6,"
                         "\"added\":\"2023-01-02 10:00:00\",\"container_extension\":\"\"}]}}");
  // An object with numbered keys in place of an array; one series_id is not a number.
  seeds.emplace_back("xtream_decode/series",
                     QByteArray(1, '\x02') +
                         "{\"1\":{\"name\":\"Show\",\"series_id\":9,\"cover\":\"http://i.tv/c.jpg\",\"last_modified\":\"17\"},"
                         "\"2\":{\"name\":\"Other \\u00e9\",\"series_id\":\"x\"}}");
  // 0x1E stands between four parts, the third of them empty. Id 2 is a string in the first part
  // and a number in the second, so the overlap crosses types.
  seeds.emplace_back("xtream_merge/overlap",
                     QByteArray("[{\"stream_id\":1,\"name\":\"A\"},{\"stream_id\":\"2\",\"name\":\"B\"}]\x1e"
                                "{\"items\":[{\"stream_id\":2,\"name\":\"B again\"},{\"id\":\"x\",\"name\":\"C\"},"
                                "{\"name\":\"no key\"}]}\x1e\x1e[{\"series_id\":1,\"name\":\"D\"},3]"));
  // An empty list, an object cut off after its key, and an id holding 0xFF, which is never valid
  // UTF-8.
  seeds.emplace_back("xtream_merge/empty_and_bad", QByteArray("[]\x1e{\"a\":\x1e[{\"id\":\"\xff\",\"name\":\"E\"}]"));
  {
    const std::vector<PreparedRecord> records{
        {QStringLiteral("1"), QStringLiteral("Alpha"), QStringLiteral("http://h.tv/movie/u/p/1.mp4"),
         QStringLiteral("http://i.tv/1.jpg"), QStringLiteral("Films"), QStringLiteral("movie")},
        {QStringLiteral("2"), QStringLiteral("\u00c9t\u00e9"), QStringLiteral("http://h.tv/movie/u/p/2.mkv"), std::nullopt,
         QStringLiteral("Films"), QStringLiteral("movie")},
        {QStringLiteral("3"), QStringLiteral("Zulu"), QStringLiteral("http://h.tv/series/u/p/3"), std::nullopt, std::nullopt,
         QStringLiteral("series")}};
    // The numbers are positions in records, as are those of the provider order below, so inserting
    // or moving a record means renumbering both.
    const std::vector<PreparedCategory> categories{{QStringLiteral("Films"), {0, 1}}, {QStringLiteral("Other"), {2}}};
    // Flags 6 and 2 differ in the bit of value 4, which is set only for the seed that has a
    // provider order.
    seeds.emplace_back("prepared_store/three_with_order", preparedSeed(6, records, categories, {2, 0, 1}));
    seeds.emplace_back("prepared_store/three_az", preparedSeed(2, records, categories, {}));
    seeds.emplace_back("prepared_store/empty", preparedSeed(2, {}, {}, {}));
  }
  // Has credentials in the user part, the path and the query, once more percent-encoded, with line
  // breaks and control characters among them.
  seeds.emplace_back("redactor/urls",
                     "GET http://bob:pw@line.example.tv:8080/live/bob/pw/1.ts?username=bob&password=p\nw\r\n"
                     "[Auth] apikey: KEY\tx GET /u/p/12.ts http%3A%2F%2Fu%3Ap%40h.tv%2Fu%2Fp%2F12.m3u8&token=t\x7f");
  // Adds an escaped quote inside a value, a numeric token, JSON nested in a JSON string, and
  // U+2028 ahead of the last pair.
  seeds.emplace_back("redactor/json_headers",
                     "{\"password\":\"p\\\"w\",\"token\":12,\"body\":\"{\\\"api_key\\\":\\\"k\\\"}\"} "
                     "Authorization: Bearer abc.def\nCookie: s=1; user=bob\xe2\x80\xa8pass=x");
  return seeds;
}

// The checked-in seeds are these bytes; regenerating after a format change keeps them valid.
TEST(FuzzCorpus, GeneratedSeedsAreCheckedIn) {
  // An unset and an empty variable look the same here, and both mean compare. To refresh the
  // checked-in files it must name the corpus directory itself, since the target's directory is
  // appended.
  const QByteArray writeTo = qgetenv("OMBRIX_FUZZ_WRITE_SEEDS");
  for (const auto& [name, bytes] : generatedSeeds()) {
    SCOPED_TRACE(name);
    if (!writeTo.isEmpty()) {
      const QString path = QString::fromLocal8Bit(writeTo) + QLatin1Char('/') + QString::fromStdString(name);
      // Creates the target's directory and also succeeds when it already exists.
      ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
      QFile out(path);
      ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      ASSERT_EQ(out.write(bytes), bytes.size());
      // Skips the comparison, so a writing run proves nothing about the checked-in files; run
      // again without the variable for that. Leaving the scope also closes the file and flushes
      // it.
      continue;
    }
    QFile in(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/fuzz/corpus/") + QString::fromStdString(name));
    // A missing file ends the test at once, while a stale one below is only recorded, so one run
    // lists every stale seed.
    ASSERT_TRUE(in.open(QIODevice::ReadOnly)) << "missing seed; write them with OMBRIX_FUZZ_WRITE_SEEDS";
    EXPECT_EQ(in.readAll(), bytes) << "stale seed; rewrite them with OMBRIX_FUZZ_WRITE_SEEDS";
  }
}

}  // namespace
}  // namespace ombrix
