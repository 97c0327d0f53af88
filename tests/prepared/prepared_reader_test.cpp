// The prepared store reader: opening checks against damaged files, record reads in spans,
// the category views in three orders with hide and Arabic-first flags, and closing.
#include <gtest/gtest.h>

#include <QCoroTask>

#include <functional>

#include "prepared_test_support.h"
#include "platform/json.h"
#include "services/prepared/prepared_store_reader.h"

using namespace ombrix;
using namespace ombrix::prepared_test;

namespace {

// Builds small stores on disk with writeSection, opens them through PreparedStoreReader and checks
// what the reader refuses, reads and orders. The damage tests overwrite one file at a time and
// expect open() to answer an empty pointer, while the view tests hand the reader one byte per
// record through flagsOf and compare whole lists of ordinals. An ordinal is a record's position in
// the section, counted from 0, so the expected lists can be worked out from the records a test
// writes. The asynchronous reads and closes are run to their end with QCoro::waitFor, except where
// a test needs them to overlap.
PreparedFlags flagsOf(std::size_t n, std::initializer_list<std::uint32_t> marked) {
  auto f = std::make_shared<std::vector<std::uint8_t>>(n, 0);
  for (std::uint32_t m : marked) (*f)[m] = 1;
  return f;
}

// Walks display positions 0 to visibleCount - 1, so one comparison checks the count and the order
// together: a count that is too high shows up as an extra entry, one that is too low as a missing
// title.
std::vector<qint64> view(PreparedStoreReader& r, qint64 c, PreparedOrder o) {
  std::vector<qint64> out;
  for (qint64 i = 0; i < r.visibleCount(c); ++i) out.push_back(r.categoryOrdinalAt(c, i, o));
  return out;
}

// Lowest byte first, the layout of the numbers patched into the store files: 12 becomes 0C 00 00
// 00.
QByteArray u32(std::uint32_t v) {
  return QByteArray(1, char(v & 0xFF)) + char((v >> 8) & 0xFF) + char((v >> 16) & 0xFF) + char(v >> 24);
}

// Twelve titles: category "Ten" lists 0..9 (provider order reversed), "Two" lists 10 and 11.
class ReaderTest : public ::testing::Test {
 protected:
  // The two-digit padding makes title order equal ordinal order ("Title 02" before "Title 10"), so
  // A to Z views are plain ascending ordinals. It also keeps a text such as "Title 03" unique in
  // the data file, which the damage tests rely on when they replace it.
  void SetUp() override {
    std::vector<PreparedRecord> records;
    for (int i = 0; i < 12; ++i) records.push_back(rec(QString::number(i), QStringLiteral("Title %1").arg(i, 2, 10, QChar(u'0'))));
    meta = writeSection(store.path(), "movies", records, {cat("Ten", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}), cat("Two", {10, 11})});
  }
  // Opens the files afresh on every call, so a test sees whatever it has just written to them.
  std::shared_ptr<PreparedStoreReader> open() { return PreparedStoreReader::open(store.path(), "movies"); }

  StoreDir store;
  PreparedMeta meta;
};

// Every case must fail because of its own damage alone, so the four files are read once while good
// and written back after each case.
TEST_F(ReaderTest, DamagedFilesAreRefused) {
  const QString metaPath = store.file("movies", "meta");
  const QByteArray metaBytes = readBytes(metaPath);
  const QByteArray index = readBytes(store.file("movies", "index"));
  const QByteArray categories = readBytes(store.file("movies", "categories"));
  const QByteArray data = readBytes(store.file("movies", "data"));
  // Takes the bytes by value and returns the patched copy, leaving the saved good bytes untouched.
  // Index entries are 8 bytes wide, lowest byte first, so entry 3 starts at byte 24.
  auto patchU64 = [](QByteArray b, int at, std::uint64_t v) {
    for (int k = 0; k < 8; ++k) b[at + k] = char((v >> (8 * k)) & 0xFF);
    return b;
  };
  struct Case {
    const char* what;
    std::function<void()> damage;
  };
  // Some positions are worked out from the fixture. Writing 2 into index entry 3 puts it below
  // entry 2, and entry 11 set to the data size is refused although it is only equal to it. In the
  // categories file, 4 + 2 + 3 skips two leading numbers and the letters of "Ten" to reach its
  // member count. The last 8 bytes are members 10 and 11 of "Two", so 12 there is one past the
  // highest ordinal.
  const std::vector<Case> cases = {
      {"meta of another section", [&] { writeBytes(metaPath, QByteArray(metaBytes).replace("\"movies\"", "\"series\"")); }},
      {"meta version 2", [&] { writeBytes(metaPath, QByteArray(metaBytes).replace("\"v\":1", "\"v\":2")); }},
      {"meta not JSON", [&] { writeBytes(metaPath, "{\"v\":1,"); }},
      {"meta count past the index", [&] { writeBytes(metaPath, QByteArray(metaBytes).replace("\"count\":12", "\"count\":13")); }},
      {"meta count negative", [&] { writeBytes(metaPath, QByteArray(metaBytes).replace("\"count\":12", "\"count\":-1")); }},
      {"index one byte short", [&] { writeBytes(store.file("movies", "index"), index.left(index.size() - 1)); }},
      {"offsets out of order", [&] { writeBytes(store.file("movies", "index"), patchU64(index, 8 * 3, 2)); }},
      {"first offset not zero", [&] { writeBytes(store.file("movies", "index"), patchU64(index, 0, 4)); }},
      {"last offset past the data", [&] { writeBytes(store.file("movies", "index"), patchU64(index, 8 * 11, std::uint64_t(data.size()))); }},
      {"offset beyond 4 GiB", [&] { writeBytes(store.file("movies", "index"), patchU64(index, 8 * 11, 1ull << 40)); }},
      {"categories of another length", [&] { writeBytes(store.file("movies", "categories"), categories + "x"); }},
      {"category ordinal equal to the count",
       [&] { writeBytes(store.file("movies", "categories"), QByteArray(categories).replace(categories.size() - 4, 4, u32(12))); }},
      {"category member count past the end",
       [&] { writeBytes(store.file("movies", "categories"), QByteArray(categories).replace(4 + 2 + 3, 4, u32(1000))); }},
      {"members out of order",
       [&] { writeBytes(store.file("movies", "categories"), QByteArray(categories).replace(categories.size() - 8, 8, u32(11) + u32(10))); }},
      {"data of another length", [&] { writeBytes(store.file("movies", "data"), data + "x"); }},
      {"short data file", [&] { writeBytes(store.file("movies", "data"), data.left(10)); }},
      {"missing data file", [&] { QFile::remove(store.file("movies", "data")); }},
  };
  // The closing ASSERT proves the restore worked; without it, damage left over from one case could
  // make the later ones pass for the wrong reason.
  for (const Case& c : cases) {
    c.damage();
    EXPECT_FALSE(open()) << c.what;
    writeBytes(metaPath, metaBytes);
    writeBytes(store.file("movies", "index"), index);
    writeBytes(store.file("movies", "categories"), categories);
    writeBytes(store.file("movies", "data"), data);
    ASSERT_TRUE(open()) << c.what;
  }
  // readMetaOnly has to notice the wrong section name itself, without the checks of a full open,
  // and on good bytes it must give back exactly what the writer returned.
  writeBytes(metaPath, QByteArray(metaBytes).replace("\"movies\"", "\"series\""));
  EXPECT_FALSE(PreparedStoreReader::readMetaOnly(store.path(), "movies"));
  writeBytes(metaPath, metaBytes);
  EXPECT_EQ(PreparedStoreReader::readMetaOnly(store.path(), "movies"), meta);
}

// Damage that keeps every size: the meta's checksums (or, for stores written before them,
// the records' own structure) refuse it, so the store is rebuilt instead of showing blank or
// misplaced titles.
TEST_F(ReaderTest, DamagedContentsOfTheRightSizeAreRefused) {
  const QString metaPath = store.file("movies", "meta");
  const QByteArray metaBytes = readBytes(metaPath);
  // Without the three checksums in the meta, the first half of each case below would not be
  // testing them.
  ASSERT_TRUE(meta.dataCrc && meta.categoriesCrc && meta.provCrc);
  auto json = platform::parseJson(metaBytes);  // as written before checksums were kept
  ASSERT_TRUE(json);
  for (const char* key : {"dataCrc", "categoriesCrc", "provCrc"}) json->erase(key);
  const QByteArray oldMeta = QByteArray::fromStdString(platform::dumpJson(*json));
  // Guards the erase above: if a key were renamed, erase would silently remove nothing and the
  // supposedly old meta would still carry a checksum.
  ASSERT_FALSE(oldMeta.contains("Crc")) << oldMeta.constData();
  const QByteArray data = readBytes(store.file("movies", "data"));
  const QByteArray categories = readBytes(store.file("movies", "categories"));
  const QByteArray prov = readBytes(store.file("movies", "prov"));
  // A fixed seed and wrapping 32-bit arithmetic give the same bytes on every run, so a failure can
  // be repeated.
  const auto random = [](qsizetype n) {
    QByteArray out(n, '\0');
    quint32 x = 7;
    for (char& c : out) c = char((x = x * 1103515245u + 12345u) >> 16);
    return out;
  };
  // Replaces every occurrence, in a copy. Both texts must have the same length, because these
  // cases are about damage that a size check cannot see.
  const auto changed = [](QByteArray b, const QByteArray& from, const QByteArray& to) { return b.replace(from, to); };
  struct Case {
    const char* what;
    const char* kind;
    QByteArray bytes;
    // What open() should do once the meta has no checksums: true where the records' own structure
    // gives the damage away.
    bool refusedWithoutChecksums;
  };
  // The first three break the separators between fields, which can be noticed without a checksum.
  // The last three leave well-formed files with wrong contents, so only a checksum tells them
  // apart. The prov case exchanges the two 4-byte entries that follow the 4-byte head.
  const Case cases[] = {
      {"random data", "data", random(data.size()), true},
      {"zeroed data", "data", QByteArray(data.size(), '\0'), true},
      {"a record's separator overwritten", "data", changed(data, QByteArray("Title 03\x1f"), QByteArray("Title 03x")), true},
      {"a title's letter changed", "data", changed(data, "Title 04", "Title 0X"), false},
      {"a category name's letter changed", "categories", changed(categories, "Ten", "Tan"), false},
      {"two provider positions swapped", "prov", prov.left(4) + prov.mid(8, 4) + prov.mid(4, 4) + prov.mid(12), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = store.file("movies", c.kind);
    const QByteArray good = readBytes(path);
    // Same size and different bytes: a replacement text that was not found, or one of another
    // length, stops the test here instead of giving a misleading result.
    ASSERT_EQ(c.bytes.size(), good.size());
    ASSERT_NE(c.bytes, good);
    writeBytes(path, c.bytes);
    EXPECT_FALSE(open());
    // The damaged file stays in place while only the meta changes, so the two results differ by
    // nothing but the checksums.
    writeBytes(metaPath, oldMeta);
    if (c.refusedWithoutChecksums) {
      EXPECT_FALSE(open());
    }
    else EXPECT_TRUE(open());
    // The good bytes go back before the good meta, so that the old meta is also tried against an
    // undamaged store.
    writeBytes(path, good);
    ASSERT_TRUE(open());  // a store without checksums still opens
    writeBytes(metaPath, metaBytes);
    ASSERT_TRUE(open());
  }
}

TEST_F(ReaderTest, ACutProviderOrderIsADamagedStore) {
  const QByteArray prov = readBytes(store.file("movies", "prov"));
  auto r = open();
  ASSERT_TRUE(r && r->providerOrder());
  // The provider order is 11, 10, ... 0, so category "Ten" shows 9 first and 0 last.
  EXPECT_EQ(view(*r, 0, PreparedOrder::provider), (std::vector<qint64>{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  EXPECT_EQ(r->categoryDisplayIndexOf(0, 9, PreparedOrder::provider), 0);

  // One u32 short, or emptied: the meta vouches for another size, so the store is damaged and
  // is prepared again rather than shown without its order.
  for (const QByteArray& damaged : {prov.left(prov.size() - 4), QByteArray()}) {
    writeBytes(store.file("movies", "prov"), damaged);
    EXPECT_FALSE(open()) << damaged.size();
  }
  // Two titles of a category in decreasing provider position.
  QByteArray swapped = prov;
  // The category lists start after the 4-byte head and twelve 4-byte entries, at byte 52. The
  // first list begins 9, 8; ordinal 9 has provider position 2 and ordinal 8 has position 3, so
  // writing 8, 9 makes the positions fall from 3 to 2.
  const int listAt = 4 + 4 * 12;
  swapped.replace(listAt, 8, u32(8) + u32(9));
  // Decoding directly tests the order rule by itself, since open() would already refuse these
  // bytes by their checksum. The undamaged bytes are decoded next to show that the arguments are
  // right.
  EXPECT_FALSE(PreparedStoreReader::decodeProviderOrder(swapped, r->categories(), 12));
  EXPECT_TRUE(PreparedStoreReader::decodeProviderOrder(prov, r->categories(), 12));
}

// -1 and 12 lie outside ordinals 0 to 11 and are dropped without failing the read, which leaves
// three records from five requests. The repeated 5 is answered twice.
TEST_F(ReaderTest, ReadsInRequestOrderWithRepeats) {
  auto r = open();
  const QList<PreparedRecord> got = QCoro::waitFor(r->readOrdinals({5, 3, 5, -1, 12}));
  ASSERT_EQ(got.size(), 3);
  EXPECT_EQ(got[0].id, "5");
  EXPECT_EQ(got[1].id, "3");
  EXPECT_EQ(got[2].id, "5");
  EXPECT_EQ(r->lastReadSpans(), 1);  // neighbours coalesce into one span
  EXPECT_TRUE(QCoro::waitFor(r->readOrdinals({}, [] { return true; })).isEmpty());
  // A callback that returns true empties the answer even though ordinal 1 exists.
  EXPECT_TRUE(QCoro::waitFor(r->readOrdinals({1}, [] { return true; })).isEmpty());
  QCoro::waitFor(r->close());
}

TEST(PreparedReader, FarApartRecordsAreReadInManySpans) {
  StoreDir store;
  std::vector<PreparedRecord> records;
  const QString padding(70000, QChar(u'p'));  // each record about 70 KB: a skipped one exceeds the 64 KiB gap
  for (int i = 0; i < 30; ++i) records.push_back(rec(QString::number(i), QStringLiteral("N%1 ").arg(i) + padding));
  writeSection(store.path(), "movies", records);
  auto r = PreparedStoreReader::open(store.path(), "movies");
  ASSERT_TRUE(r);
  std::vector<qint64> wanted;
  // Asked for from the highest ordinal down, so the checks on front and back also show that the
  // answer follows the request and not the file.
  for (int i = 28; i >= 0; i -= 2) wanted.push_back(i);  // 15 spans: the blocking path with yields
  const auto got = QCoro::waitFor(r->readOrdinals(wanted));
  EXPECT_EQ(r->lastReadSpans(), 15);
  ASSERT_EQ(got.size(), 15);
  EXPECT_EQ(got.front().id, "28");
  EXPECT_EQ(got.back().id, "0");

  // Closed while a long read yields and another waits behind it: both answer empty, and
  // close returns once they are done.
  auto yielding = r->readOrdinals(wanted);
  // QCoro tasks start running when they are called, so both reads are under way before close() is
  // called. Waiting for either one first would remove the overlap under test.
  auto queued = r->readOrdinals({1});
  auto closing = r->close();
  // The reader counts as closed as soon as close() has been called, before its task is awaited.
  EXPECT_TRUE(r->isClosed());
  QCoro::waitFor(std::move(closing));
  EXPECT_TRUE(QCoro::waitFor(std::move(yielding)).isEmpty());
  EXPECT_TRUE(QCoro::waitFor(std::move(queued)).isEmpty());
  EXPECT_TRUE(QCoro::waitFor(r->readOrdinals({4})).isEmpty());
  QCoro::waitFor(r->close());  // a second close does nothing
}

TEST(PreparedReader, DecodeRecordNeedsSixFields) {
  // Passes the length explicitly, so the decoder is given the exact end of the record and not a
  // terminating zero.
  auto decode = [](const QByteArray& b) {
    return PreparedStoreReader::decodeRecord(reinterpret_cast<const std::uint8_t*>(b.constData()), std::size_t(b.size()));
  };
  // Four separators make only five fields, one too few.
  EXPECT_FALSE(decode("1\x1Fn\x1Fu\x1F\x1F"));
  // The seventh field is ignored. The literal is split before "extra" because \x would otherwise
  // take the "e" as another hex digit.
  const auto extra = decode("1\x1Fn\x1Fu\x1F\x1F\x1Fmovie\x1F" "extra");
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->type, "movie");
  // 0xFF is never valid UTF-8. It becomes the replacement character and the record is kept, with
  // the fields after it still in their places.
  const auto bad = decode("1\x1F\xFF\x1Fu\x1Fl\x1F" "c\x1Fmovie");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->name, QString(QChar(0xFFFD)));
  EXPECT_EQ(bad->logo, "l");
}

TEST_F(ReaderTest, HideFlagsShortenTheViews) {
  auto r = open();
  r->setHideFlags(flagsOf(12, {2, 7}));
  // Ten members less the hidden 2 and 7. Category 1 has no hidden title and keeps both, and
  // category 5 does not exist, which counts as empty.
  EXPECT_EQ(r->visibleCount(0), 8);
  EXPECT_EQ(r->visibleCount(1), 2);
  EXPECT_EQ(r->visibleCount(5), 0);
  EXPECT_EQ(view(*r, 0, PreparedOrder::az), (std::vector<qint64>{0, 1, 3, 4, 5, 6, 8, 9}));
  EXPECT_EQ(view(*r, 0, PreparedOrder::za), (std::vector<qint64>{9, 8, 6, 5, 4, 3, 1, 0}));
  // With eight titles visible the last index is 7, so 8 is past the end and gives -1.
  EXPECT_EQ(r->categoryOrdinalAt(0, 8, PreparedOrder::az), -1);
  EXPECT_EQ(r->categoryDisplayIndexOf(0, 7, PreparedOrder::az), -1);  // hidden
  // Display positions count visible titles only: 0, 1, 3, 4, 5 and 6 come before ordinal 8, which
  // puts it at 6.
  EXPECT_EQ(r->categoryDisplayIndexOf(0, 8, PreparedOrder::az), 6);
  EXPECT_EQ(r->categoryDisplayIndexOf(1, 8, PreparedOrder::az), -1);  // not a member
  // Wrong length: ignored.
  r->setHideFlags(flagsOf(11, {0}));
  // Flags for 11 records do not fit 12, and the earlier valid flags are gone too, so titles 2 and
  // 7 are visible again.
  EXPECT_FALSE(r->hideFlags());
  EXPECT_EQ(r->visibleCount(0), 10);
}

TEST(PreparedReader, ArabicFirstOrdersFlaggedTitlesFirst) {
  StoreDir store;
  std::vector<PreparedRecord> records;
  for (int i = 0; i < 10; ++i) records.push_back(rec(QString::number(i), QStringLiteral("T%1").arg(i)));
  writeSection(store.path(), "movies", records, {cat("C", {3, 7, 8, 9}), cat("Rest", {0, 1, 2, 4, 5, 6})});
  auto r = PreparedStoreReader::open(store.path(), "movies");
  r->setArabicFlags(flagsOf(10, {7, 9}));
  EXPECT_EQ(view(*r, 0, PreparedOrder::az), (std::vector<qint64>{7, 9, 3, 8}));
  // Z to A reverses inside the flagged and unflagged groups and keeps the flagged group in front;
  // reversing the whole list would give 8, 3, 9, 7.
  EXPECT_EQ(view(*r, 0, PreparedOrder::za), (std::vector<qint64>{9, 7, 8, 3}));
  EXPECT_EQ(r->categoryDisplayIndexOf(0, 3, PreparedOrder::az), 2);
  EXPECT_EQ(r->visibleCount(0), 4);  // the order changes, the count does not
  // With hide flags as well, hidden titles drop out of the Arabic-first list.
  r->setHideFlags(flagsOf(10, {9}));
  EXPECT_EQ(view(*r, 0, PreparedOrder::az), (std::vector<qint64>{7, 3, 8}));
  r->setHideFlags(nullptr);
  // When all members are flagged, or none as further down, there is nothing to move and the plain
  // order must come out.
  r->setArabicFlags(flagsOf(10, {3, 7, 8, 9}));
  EXPECT_EQ(view(*r, 0, PreparedOrder::az), (std::vector<qint64>{3, 7, 8, 9}));
  r->setArabicFlags(flagsOf(10, {}));
  EXPECT_EQ(view(*r, 0, PreparedOrder::za), (std::vector<qint64>{9, 8, 7, 3}));
}

TEST(PreparedReader, PartitionCacheKeepsEightListsOrTheOrdinalBudget) {
  StoreDir store;
  std::vector<PreparedRecord> records;
  std::vector<PreparedCategory> categories;
  for (std::uint32_t c = 0; c < 12; ++c) {
    categories.push_back(cat(QStringLiteral("C%1").arg(c), {}));
    for (int k = 0; k < 3; ++k) {
      // Must come before the push_back below: the size at this moment is the ordinal the new
      // record is about to get.
      categories.back().ordinals.push_back(std::uint32_t(records.size()));
      records.push_back(rec(QString::number(records.size()), "x"));
    }
  }
  writeSection(store.path(), "movies", records, categories);
  auto r = PreparedStoreReader::open(store.path(), "movies");
  // Hides the first of the three titles in every category, so each view differs from its stored
  // list and leaves two ordinals.
  r->setHideFlags(flagsOf(records.size(), {0, 3, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33}));
  // Called only to fill the cache; the ordinals returned do not matter here.
  for (int c = 0; c < 12; ++c) r->categoryOrdinalAt(c, 0, PreparedOrder::az);
  EXPECT_EQ(r->partitionCacheEntries(), 8);
  // Eight lists of two ordinals are left from the twelve that were asked for.
  EXPECT_EQ(r->cachedOrdinals(), 16u);
  r->setArabicFlags(flagsOf(records.size(), {1}));
  // Lists built under the old flags would show the wrong order, so changing the flags empties the
  // cache.
  EXPECT_EQ(r->partitionCacheEntries(), 0);
}

}  // namespace
