/*
 * Tests a compact binary index of search keys: writing it, parsing it, keeping it cached,
 * searching it and rebuilding it from a section's data file. A builder takes the keys in ordinal
 * order and joins them with one category per key and the size of the data file. Parsing yields an
 * index only if the count, the data size, the structure and the checksum agree. Searches then
 * return ordinals in ranked tiers, which can be reordered by provider position. The rebuild tests
 * write small store files and compare the result with the builder's own bytes.
 */
#include <gtest/gtest.h>
#include "support/test_helpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <algorithm>

#include "platform/app_dirs.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_format.h"
#include "utils/search_keys.h"

using ombrix::testing::u16;

using namespace ombrix;

namespace {


// The golden file holds these keys and categories; its dataBytes field keeps the low 32 bits
// of a data size above 4 GiB.
const char16_t* const kGoldenKeys[] = {u"star wars", u"the star wars story", u"starwalker",
                                       u"wars", u"", u"\u0627\u062D\u0645\u062F"};
// One entry per golden key, by ordinal; kNoCategory marks a name that no category lists.
const std::vector<std::uint32_t> kGoldenCats = {0, 1, 0, kNoCategory, 1, 2};
// This is 4 GiB plus 1234, so the 32-bit field in the file holds 1234.
constexpr std::uint64_t kGoldenDataBytes = 0x1000004D2ull;

// A file that cannot be opened gives an empty array, which the size check in the golden test then
// reports.
QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The assertions need a function returning void, and a failed one leaves this helper, not the
// calling test. Truncate matters because some tests write the same path repeatedly.
void writeAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  ASSERT_EQ(f.write(bytes), bytes.size());
}

// The builder is told the number of keys up front, and the order of the add calls fixes the
// ordinals that searches return.
NamesIndexBuilder builderOf(const std::vector<QString>& keys) {
  NamesIndexBuilder b(std::uint32_t(keys.size()));
  for (const QString& k : keys) b.add(k);
  return b;
}

// Builds and parses in memory. Without categories each name gets kNoCategory. The 99 stands for a
// data size and only has to be the same when writing and parsing.
NamesIndex indexOf(const std::vector<QString>& keys, std::vector<std::uint32_t> cats = {}) {
  if (cats.empty()) cats.assign(keys.size(), kNoCategory);
  const QByteArray bytes = builderOf(keys).toBytes(cats, 99);
  auto index = NamesIndex::parse(bytes, std::uint32_t(keys.size()), 99);
  EXPECT_TRUE(index.has_value());
  return *index;
}

std::vector<QString> goldenKeys() {
  std::vector<QString> keys;
  for (const char16_t* k : kGoldenKeys) keys.push_back(u16(k));
  return keys;
}

const QString kGoldenPath = QStringLiteral(OMBRIX_TEST_DATA_DIR "/names/golden.names");

TEST(NamesIndexFile, GoldenFileReadsAndIsWrittenByteForByte) {
  const QByteArray golden = readAll(kGoldenPath);
  // 24 bytes of header, 6 name ends and 6 categories of 4 bytes each, and 56 bytes of names: 24 +
  // 24 + 24 + 56 = 128.
  ASSERT_EQ(golden.size(), 128);
  const auto index = NamesIndex::parse(golden, 6, kGoldenDataBytes);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->count(), 6u);
  const std::vector<std::uint32_t> cats(index->catOf().begin(), index->catOf().end());
  EXPECT_EQ(cats, kGoldenCats);
  const auto keys = goldenKeys();
  for (std::uint32_t i = 0; i < 6; ++i) {
    const auto names = index->names();
    // Starts and ends are byte offsets into one shared names area. Each name is stored with a
    // space before it, so even the empty key takes one byte and the ends strictly increase: 10,
    // 30, 41, 46, 47, 56.
    const QByteArray name(reinterpret_cast<const char*>(names.data()) + index->nameStart(i),
                          qsizetype(index->nameEnd(i) - index->nameStart(i)));
    EXPECT_EQ(name, " " + keys[i].toUtf8()) << i;
  }
  EXPECT_EQ(builderOf(keys).toBytes(kGoldenCats, kGoldenDataBytes), golden);
  EXPECT_TRUE(namesIndexIsCurrentSync(kGoldenPath, 6, kGoldenDataBytes));
  EXPECT_TRUE(QCoro::waitFor(namesIndexIsCurrent(kGoldenPath, 6, kGoldenDataBytes)));
  EXPECT_FALSE(QCoro::waitFor(namesIndexIsCurrent(kGoldenPath, 7, kGoldenDataBytes)));
}

TEST(NamesIndexFile, WrittenFileReadsBackAndIsCurrent) {
  QTemporaryDir dir;
  const QString path = dir.filePath("movies.names");
  const auto keys = goldenKeys();
  const NamesIndexBuilder builder = builderOf(keys);
  QString error;
  ASSERT_TRUE(builder.writeToFileSync(path, kGoldenCats, kGoldenDataBytes, &error)) << error.toStdString();
  EXPECT_EQ(readAll(path), readAll(kGoldenPath));
  EXPECT_TRUE(namesIndexIsCurrentSync(path, 6, kGoldenDataBytes));
  EXPECT_TRUE(NamesIndex::readFile(path, 6, kGoldenDataBytes).has_value());
  EXPECT_FALSE(namesIndexIsCurrentSync(dir.filePath("missing.names"), 6, kGoldenDataBytes));

  // A catOf of the wrong length fails before the file is touched.
  const QString other = dir.filePath("series.names");
  // Two categories cannot cover six names, so the call fails and leaves no file behind.
  EXPECT_FALSE(builder.writeToFileSync(other, std::vector<std::uint32_t>{1, 2}, 0, &error));
  EXPECT_EQ(error, "catOf has 2 entries for 6 names");
  EXPECT_FALSE(QFile::exists(other));
}

// A full disk must be reported, not taken for a written index.
// Searches keep the parsed file between queries, and read it again once it is replaced.
TEST(NamesIndexFile, CachedReadFollowsTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath("live.names");
  const std::vector<std::uint32_t> twoCats = {0, 0};
  ASSERT_TRUE(builderOf({"one", "two"}).writeToFileSync(path, twoCats, 5));
  const auto first = NamesIndex::readFileCached(path, 2, 5);
  ASSERT_TRUE(first.has_value());
  const auto again = NamesIndex::readFileCached(path, 2, 5);
  ASSERT_TRUE(again.has_value());
  // The same buffer address shows that the second call handed out the data already parsed.
  EXPECT_EQ(again->names().data(), first->names().data());  // not read again
  // A cached file is still held against the count and data size of the caller, so a stale request
  // gets nothing.
  EXPECT_FALSE(NamesIndex::readFileCached(path, 3, 5).has_value());
  EXPECT_FALSE(NamesIndex::readFileCached(path, 2, 6).has_value());

  // The new file has the same count and data size as the old one, so these two values cannot
  // reveal the change.
  ASSERT_TRUE(builderOf({"three", "four"}).writeToFileSync(path, twoCats, 5));
  const auto replaced = NamesIndex::readFileCached(path, 2, 5);
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(searchNamesTokens(*replaced, {"three"}, {}, false, 10).total, 1);
  EXPECT_EQ(searchNamesTokens(*replaced, {"one"}, {}, false, 10).total, 0);

  NamesIndex::dropCached(path);
  const auto dropped = NamesIndex::readFileCached(path, 2, 5);
  ASSERT_TRUE(dropped.has_value());
  // replaced still holds its buffer, so the new one cannot reuse that address, and a different
  // pointer proves a fresh read.
  EXPECT_NE(dropped->names().data(), replaced->names().data());

  ASSERT_TRUE(QFile::remove(path));
  // The cache must not answer for a file that is gone, although it held the content a moment ago.
  EXPECT_FALSE(NamesIndex::readFileCached(path, 2, 5).has_value());
}

TEST(NamesIndexFile, FailedWriteIsReported) {
  // On Linux this device can be opened, but writes to it fail for lack of space, which makes the
  // failure appear after the open step.
  if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  QString error;
  EXPECT_FALSE(builderOf(goldenKeys()).writeToFileSync("/dev/full", kGoldenCats, kGoldenDataBytes, &error));
  EXPECT_TRUE(error.startsWith("cannot write names file")) << error.toStdString();
}

TEST(NamesIndexFile, EmptySectionGivesAHeaderOnlyFile) {
  NamesIndexBuilder builder(0);
  const QByteArray bytes = builder.toBytes({}, 0);
  // With no names there are no ends, categories or name bytes, so only the 24 header bytes remain.
  EXPECT_EQ(bytes.size(), 24);
  const auto index = NamesIndex::parse(bytes, 0, 0);
  ASSERT_TRUE(index);
  EXPECT_EQ(searchNamesTokens(*index, {"star"}, {}, false, 10), SearchHits::empty());
}

// Every way a names file can disagree with its section is "no index", never an error.
TEST(NamesIndexFile, ForeignOrDamagedFilesAreRejected) {
  const QByteArray golden = readAll(kGoldenPath);
  ASSERT_TRUE(NamesIndex::parse(golden, 6, kGoldenDataBytes));
  // Returns a copy of the golden file with one 32-bit field overwritten, lowest byte first. The
  // offsets used below are 4 for the version, 20 for the checksum, 24 for the six ends and 48 for
  // the six categories.
  auto patched = [&](int offset, std::uint32_t value) {
    QByteArray b = golden;
    for (int k = 0; k < 4; ++k) b[offset + k] = char((value >> (8 * k)) & 0xFF);
    return b;
  };
  QByteArray changedLetter = golden;
  // This is the first byte of the last two-byte letter. Adding one gives another valid letter of
  // the same length, so lengths and offsets still fit.
  changedLetter[changedLetter.size() - 2] = char(changedLetter[changedLetter.size() - 2] + 1);
  struct Case {
    const char* what;
    QByteArray bytes;
    std::uint32_t count;
    std::uint64_t dataBytes;
  };
  // The true ends are 10, 30, 41, 46, 47 and 56. Setting the fifth to 0x2E, which is 46, makes it
  // equal to the fourth, and setting the last to 0x37, which is 55, leaves one name byte
  // uncovered.
  const Case cases[] = {
      {"other count", golden, 5, kGoldenDataBytes},
      {"other data size", golden, 6, kGoldenDataBytes + 1},
      {"truncated by one byte", golden.left(golden.size() - 1), 6, kGoldenDataBytes},
      {"one byte too long", golden + 'x', 6, kGoldenDataBytes},
      {"header only", golden.left(24), 6, kGoldenDataBytes},
      {"shorter than a header", golden.left(23), 6, kGoldenDataBytes},
      {"empty", QByteArray(), 6, kGoldenDataBytes},
      {"other version", patched(4, 1), 6, kGoldenDataBytes},
      {"other magic", QByteArray("XVRN") + golden.mid(4), 6, kGoldenDataBytes},
      {"ends not increasing", patched(24 + 4 * 4, 0x2E), 6, kGoldenDataBytes},
      {"first end zero", patched(24, 0), 6, kGoldenDataBytes},
      {"last end short of namesBytes", patched(24 + 5 * 4, 0x37), 6, kGoldenDataBytes},
      // Damage that keeps the structure: only the checksum tells.
      {"another category", patched(24 + 6 * 4, 1), 6, kGoldenDataBytes},
      {"a changed letter", changedLetter, 6, kGoldenDataBytes},
      {"checksum damaged", patched(20, 0), 6, kGoldenDataBytes},
  };
  QTemporaryDir dir;
  for (const Case& c : cases) {
    EXPECT_FALSE(NamesIndex::parse(c.bytes, c.count, c.dataBytes).has_value()) << c.what;
    const QString path = dir.filePath("case.names");
    writeAll(path, c.bytes);
    EXPECT_FALSE(NamesIndex::readFile(path, c.count, c.dataBytes).has_value()) << c.what;
  }
  // The header test alone does not look at the ends.
  QByteArray header = patched(24, 0);
  writeAll(dir.filePath("h.names"), header);
  // The same bytes are rejected by parse in the table above, so a file reported as current can
  // still fail to load.
  EXPECT_TRUE(namesIndexIsCurrentSync(dir.filePath("h.names"), 6, kGoldenDataBytes));
  writeAll(dir.filePath("v.names"), patched(4, 1));
  EXPECT_FALSE(namesIndexIsCurrentSync(dir.filePath("v.names"), 6, kGoldenDataBytes));
}

TEST(NamesIndexFile, UnalignedBuffersAreCopied) {
  const QByteArray golden = readAll(kGoldenPath);
  QByteArray shifted = "x" + golden;
  // fromRawData does not copy, so shifted has to outlive this view. Starting one byte in puts the
  // 32-bit tables at addresses that do not suit their type.
  const QByteArray unaligned = QByteArray::fromRawData(shifted.constData() + 1, golden.size());
  const auto index = NamesIndex::parse(unaligned, 6, kGoldenDataBytes);
  ASSERT_TRUE(index);
  EXPECT_EQ(index->nameEnd(5), 56u);
  EXPECT_EQ(index->catOf()[3], kNoCategory);
}

TEST(NamesSearch, TiersFollowWordStarts) {
  const NamesIndex index = indexOf({"star wars", "the star wars story", "starwalker", "wars", "war star"});
  const SearchHits hits = searchNamesTokens(index, searchTokens(u"Star wa"), {}, false, 10);
  // Star wars begins with the query and comes first. In ordinals 1 and 4 both tokens start a word,
  // but the name begins with something else. Starwalker has wa only inside a word and comes last,
  // and wars lacks star.
  EXPECT_EQ(hits.ordinals, (std::vector<std::uint32_t>{0, 1, 4, 2}));
  EXPECT_EQ(hits.total, 4);
  EXPECT_EQ(hits.t0, 1);
  EXPECT_EQ(hits.t1, 2);

  const SearchHits capped = searchNamesTokens(index, searchTokens(u"star wa"), {}, false, 1);
  EXPECT_EQ(capped.ordinals, std::vector<std::uint32_t>{0});
  // The limit cuts the returned ordinals, while total still counts every match. The tier count t0
  // follows the returned list, so a limit of 0 below makes it 0.
  EXPECT_EQ(capped.total, 4);

  const SearchHits none = searchNamesTokens(index, searchTokens(u"star wa"), {}, false, 0);
  EXPECT_TRUE(none.ordinals.empty());
  EXPECT_EQ(none.total, 4);
  EXPECT_EQ(none.t0, 0);

  EXPECT_EQ(searchNamesTokens(index, {}, {}, false, 10), SearchHits::empty());
  EXPECT_EQ(searchNamesTokens(index, {"zzz"}, {}, false, 10).total, 0);
}

TEST(NamesSearch, ExcludedCategoriesAndArabicNamesAreNotCounted) {
  const NamesIndex index = indexOf(
      {"news one", "news two", u16(u"news \u0627\u062D\u0645\u062F"), "ar news", "news three"},
      {0, 1, 0, 0, 7});
  // The mask is indexed by category number, and a category past its end counts as not excluded, so
  // ordinal 4 stays. Ordinals 2 and 3 fall to the Arabic test instead, one by its letters and one
  // by its ar tag.
  const std::vector<std::uint8_t> mask = {0, 1};  // category 1 excluded; 7 lies beyond the mask
  const SearchHits hits = searchNamesTokens(index, {"news"}, mask, true, 10);
  EXPECT_EQ(hits.ordinals, (std::vector<std::uint32_t>{0, 4}));
  EXPECT_EQ(hits.cats, (std::vector<std::uint32_t>{0, 7}));
  EXPECT_EQ(hits.total, 2);
  EXPECT_EQ(searchNamesTokens(index, {"news"}, {}, false, 10).total, 5);
}

// Tokens are cut to 64 code points before the search, and the search ends for any token:
// one longer than 65,536 bytes used to loop forever.
TEST(NamesSearch, OverlongTokensAreCutAndTheSearchEnds) {
  const QString longName = QString(200'000, u'a') + QStringLiteral(" b");
  const QString accents = QString(70, QChar(0xE9));  // 70 two-byte code points
  const NamesIndex index = indexOf({longName, "a", accents, "x"});
  struct Case {
    const char* name;
    QString token;
    std::vector<std::uint32_t> hits;
  };
  // The cut counts code points, not bytes or UTF-16 units. 100 accents shrink to 64 and fit into
  // the name with 70. In the last row 63 accents and the pair make exactly 64, so the pair stays
  // and nothing matches; the accents alone would have hit ordinal 2.
  const Case cases[] = {
      {"70,000 bytes, found after the cut", QString(70'000, u'a'), {0}},
      {"70,000 bytes of nothing", QString(70'000, u'z'), {}},
      {"past 64 code points of a name", QString(100, QChar(0xE9)), {2}},
      {"a surrogate pair at the cut", QString(63, QChar(0xE9)) + QString::fromUcs4(U"\U0001F600"), {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SearchHits hits = searchNamesTokens(index, {c.token}, {}, false, 10);
    EXPECT_EQ(hits.ordinals, c.hits);
  }
  // Queries are cut the same way on their way in.
  EXPECT_EQ(searchTokens(QString(70'000, u'a')), QStringList{QString(64, u'a')});
}

// The scan compares 16 positions at a time: needles of every length, placed across block
// edges and at the very end of the area, must find exactly the names a plain search finds.
TEST(NamesSearch, BlockScanFindsWhatAPlainSearchFinds) {
  std::vector<QString> keys;
  // A fixed seed gives the same names on each run, so a failure can be repeated. The generator
  // wraps at 32 bits, and the callers shift away its low bits, which repeat in short cycles.
  std::uint32_t seed = 7;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 400; ++i) {
    QString key;
    const int words = 1 + int(next() >> 16) % 4;
    for (int w = 0; w < words; ++w) {
      if (w) key += u' ';
      const int letters = 1 + int(next() >> 16) % 9;
      // Six letters are few enough for the short queries to occur often and at many different
      // positions.
      for (int c = 0; c < letters; ++c) key += QChar(u'a' + int(next() >> 16) % 6);
    }
    keys.push_back(key);
  }
  keys.push_back(QStringLiteral("zq"));  // the last bytes of the area
  // At 20 letters this name is longer than one block of 16 positions, and its zz is a match that
  // ends with the name.
  keys.push_back(QStringLiteral("abcdefabcdefabcdefzz"));
  const NamesIndex index = indexOf(keys);
  const QStringList queries = {"a",   "f",    "zz",   "zq",        "q",  "ab", "fa",    "cab", "abcd", "eeee",
                               "fed", "a b",  "b ab", "bcdefabcdefabcdef", "abcdefabcdefabcdefzz",
                               "dd ee ff",  "aaaaaaaa"};
  for (const QString& query : queries) {
    SCOPED_TRACE(query.toStdString());
    const QStringList tokens = searchTokens(query);
    std::vector<std::uint32_t> expected;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      // A name matches if it contains each token anywhere, in any order, as the index search
      // demands.
      const bool all = std::all_of(tokens.begin(), tokens.end(), [&](const QString& t) { return keys[i].contains(t); });
      if (all) expected.push_back(std::uint32_t(i));
    }
    // The limit lies above the 402 names, so no match is cut. Hits arrive by tier and are sorted
    // to compare with the plain list, which is in ordinal order.
    SearchHits hits = searchNamesTokens(index, tokens, {}, false, 1000);
    std::sort(hits.ordinals.begin(), hits.ordinals.end());
    EXPECT_EQ(hits.ordinals, expected);
    EXPECT_EQ(hits.total, std::int64_t(expected.size()));
  }
}

TEST(NamesSearch, ProviderOrderSortsWithinEachTier) {
  SearchHits hits;
  hits.ordinals = {5, 2, 9, 4, 1, 8, 3};
  hits.cats = {50, 20, 90, 40, 10, 80, 30};
  hits.total = 12;
  hits.t0 = 2;
  hits.t1 = 3;
  // providerPos covers ordinals 0-7; ordinals 8 and 9 sort by themselves.
  const std::vector<std::uint32_t> providerPos = {0, 6, 7, 0, 3, 1, 2, 2};
  const SearchHits out = reorderHitsByProvider(hits, providerPos);
  EXPECT_EQ(out.ordinals, (std::vector<std::uint32_t>{5, 2, 4, 1, 9, 3, 8}));
  EXPECT_EQ(out.cats, (std::vector<std::uint32_t>{50, 20, 40, 10, 90, 30, 80}));
  EXPECT_EQ(out.total, 12);
  EXPECT_EQ(out.t0, 2);
  EXPECT_EQ(out.t1, 3);

  SearchHits one;
  one.ordinals = {3};
  one.cats = {0};
  EXPECT_EQ(reorderHitsByProvider(one, providerPos), one);
}

// ---- rebuild from the data file ----

QByteArray record(const QStringList& fields) {
  const QByteArray payload = fields.join(QChar(0x1F)).toUtf8();
  QByteArray out;
  const auto len = std::uint32_t(payload.size());
  for (int k = 0; k < 4; ++k) out.append(char((len >> (8 * k)) & 0xFF));
  return out + payload;
}

QByteArray u32(std::uint32_t v) {
  QByteArray out;
  for (int k = 0; k < 4; ++k) out.append(char((v >> (8 * k)) & 0xFF));
  return out;
}

// Writes the category count, then for each category a two-byte name length, the name, the member
// count and the members. Members are record ordinals, and a category's place in the list is its
// number.
QByteArray categoriesFile(const std::vector<std::pair<QString, std::vector<std::uint32_t>>>& cats) {
  QByteArray out = u32(std::uint32_t(cats.size()));
  for (const auto& [name, members] : cats) {
    const QByteArray n = name.toUtf8();
    out.append(char(n.size() & 0xFF));
    out.append(char(n.size() >> 8));
    out.append(n);
    out.append(u32(std::uint32_t(members.size())));
    for (std::uint32_t m : members) out.append(u32(m));
  }
  return out;
}

// Gives each test a movies section with four records and two overlapping categories, but no names
// file. The tests build that file or provoke a refusal, and pass the length of data as the
// expected data size.
class NamesRebuild : public ::testing::Test {
 protected:
  void SetUp() override {
    titles = {u16(u"Amélie"), "The Matrix", u16(u"\u0623\u062D\u0645\u062F"), ""};
    for (int i = 0; i < titles.size(); ++i)
      data += record({QString::number(i), titles[i], "http://127.0.0.1/" + QString::number(i), "", "", "movie"});
    writeAll(path("data"), data);
    writeAll(path("categories"), categoriesFile({{"Drama", {0, 1}}, {"Arabic", {1, 2}}}));
  }
  QString path(const QString& kind) const { return preparedFilePath(dir.path(), "movies", kind); }

  // Store files are only written inside the application's no-backup directory.
  QTemporaryDir dir{platform::AppDirs::noBackup() + "/names-XXXXXX"};
  QStringList titles;
  QByteArray data;
};

TEST_F(NamesRebuild, BuildsTheSameFileAsTheWriter) {
  ASSERT_TRUE(buildNamesIndexFromPrepared(dir.path(), "movies", 4, std::uint64_t(data.size())));
  EXPECT_FALSE(QFile::exists(path("names.bf.part")));
  NamesIndexBuilder expected(4);
  for (const QString& t : titles) expected.add(normalizeSearchKey(t));
  // Record 1 is listed by Drama, number 0, and by Arabic, number 1, so it gets 1. Record 3 is in
  // neither list.
  const std::vector<std::uint32_t> catOf = {0, 1, 1, kNoCategory};  // the last listing category wins
  EXPECT_EQ(readAll(path("names")), expected.toBytes(catOf, std::uint64_t(data.size())));
  const auto index = NamesIndex::readFile(path("names"), 4, std::uint64_t(data.size()));
  ASSERT_TRUE(index);
  EXPECT_EQ(searchNamesTokens(*index, searchTokens(u"amelie"), {}, false, 5).ordinals,
            std::vector<std::uint32_t>{0});
}

TEST_F(NamesRebuild, RefusesADataFileThatDoesNotMatch) {
  const auto size = std::uint64_t(data.size());
  EXPECT_FALSE(buildNamesIndexFromPrepared(dir.path(), "movies", 4, size + 1));
  EXPECT_FALSE(buildNamesIndexFromPrepared(dir.path(), "movies", 5, size));  // fewer records than the meta
  EXPECT_FALSE(buildNamesIndexFromPrepared(dir.path(), "series", 4, size));  // no such section
  // The section has ordinals 0 to 3, so member 9 points at no record and the rebuild has to refuse
  // the whole file.
  writeAll(path("categories"), categoriesFile({{"Drama", {0, 9}}}));       // member beyond the count
  EXPECT_FALSE(buildNamesIndexFromPrepared(dir.path(), "movies", 4, size));
  EXPECT_FALSE(QFile::exists(path("names")));
  EXPECT_FALSE(QFile::exists(path("names.bf.part")));
}

// Profile directories often hold non-ASCII names; the stamps and the rename must find them.
TEST_F(NamesRebuild, WorksInANonAsciiDirectory) {
  const QString sub = dir.filePath(u16(u"Jos\u00E9 \u0645\u0644\u0641 \u76EE\u5F55"));
  ASSERT_TRUE(QDir().mkpath(sub));
  writeAll(preparedFilePath(sub, "movies", "data"), data);
  writeAll(preparedFilePath(sub, "movies", "categories"), readAll(path("categories")));
  ASSERT_TRUE(buildNamesIndexFromPrepared(sub, "movies", 4, std::uint64_t(data.size())));
  EXPECT_FALSE(QFile::exists(preparedFilePath(sub, "movies", "names.bf.part")));
  // The same files outside the application's directory are left alone.
  QTemporaryDir outside;
  writeAll(preparedFilePath(outside.path(), "movies", "data"), data);
  writeAll(preparedFilePath(outside.path(), "movies", "categories"), readAll(path("categories")));
  // The content equals that of the directory above, so the location alone makes the rebuild
  // refuse.
  EXPECT_FALSE(buildNamesIndexFromPrepared(outside.path(), "movies", 4, std::uint64_t(data.size())));
  EXPECT_FALSE(QFile::exists(preparedFilePath(outside.path(), "movies", "names")));
  EXPECT_TRUE(namesIndexIsCurrentSync(preparedFilePath(sub, "movies", "names"), 4, std::uint64_t(data.size())));
}

TEST_F(NamesRebuild, ScanStopsAtACutRecord) {
  // Removing three bytes leaves the last record shorter than its length field promises.
  QByteArray cut = data.left(data.size() - 3);
  writeAll(path("data"), cut);
  std::uint64_t visited = 0;
  const auto n = scanPreparedRecords(path("data"), [&](std::uint32_t, const std::uint8_t*, std::size_t, std::size_t) {
    ++visited;
    return true;
  });
  ASSERT_TRUE(n);
  // A cut record ends the scan without making it fail: the result is the number of whole records.
  // Only a file that cannot be read gives no value.
  EXPECT_EQ(*n, 3u);
  EXPECT_EQ(visited, 3u);
  // The size passed here matches the shortened file, so it is the count, 3 instead of 4, that
  // stops the rebuild.
  EXPECT_FALSE(buildNamesIndexFromPrepared(dir.path(), "movies", 4, std::uint64_t(cut.size())));
  EXPECT_FALSE(scanPreparedRecords(path("missing"), [](auto...) { return true; }));
}

TEST(PreparedScan, RecordsLargerThanTheBufferAreVisited) {
  QTemporaryDir dir;
  // Each letter takes two bytes, so this field alone has 1,400,000. The other fields and
  // separators push the record above that, and the small record behind it shows that the scan
  // finds the next start.
  const QString big(700000, QChar(0x0645));  // 1.4 MB of UTF-8
  QByteArray data = record({"1", big, "u", "", "", "movie"}) + record({"2", "small", "u", "", "", "movie"});
  const QString path = dir.filePath("x.data");
  writeAll(path, data);
  std::vector<std::size_t> lengths;
  const auto n = scanPreparedRecords(path, [&](std::uint32_t, const std::uint8_t*, std::size_t s, std::size_t e) {
    lengths.push_back(e - s);
    return true;
  });
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 2u);
  ASSERT_EQ(lengths.size(), 2u);
  EXPECT_GT(lengths[0], 1400000u);
}

}  // namespace
