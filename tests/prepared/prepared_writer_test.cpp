// The prepared store's files and writer: golden bytes of every format, the record encoder's
// edge cases, the meta's reading rules, the provider-order checks, moves and ownership.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QCoroTask>

#include "platform/json.h"
#include "prepared_test_support.h"
#include "services/prepared/names_index.h"
#include "services/prepared/prepared_store_reader.h"
#include "utils/search_keys.h"
#include "support/test_helpers.h"

using namespace ombrix;
using namespace ombrix::prepared_test;
using ombrix::testing::u16;

namespace {

const QString kGoldenDir = QStringLiteral(OMBRIX_TEST_DATA_DIR "/prepared");
const char* const kKinds[] = {"data", "index", "categories", "names", "prov", "meta"};

// Three titles that touch every encoding rule: a U+001F and a two-byte letter, an absent
// logo and category, a surrogate pair and a lone surrogate.
std::vector<PreparedRecord> goldenRecords() {
  return {rec("1", "Alpha", QStringLiteral("Drama"), QStringLiteral("http://h/a.jpg")),
          rec("2", u16(u"B\u00E9\u001Fta"), std::nullopt, std::nullopt),
          rec("3", u16(u"Gamma \U0001F600 \xD800x"), QStringLiteral("Kids"), QStringLiteral("http://h/c.jpg"))};
}

// The CRC-32 the meta keeps of a file, computed by zlib itself.
quint32 zlibCrc(const QByteArray& bytes) {
  return quint32(crc32(0, reinterpret_cast<const Bytef*>(bytes.constData()), uInt(bytes.size())));
}

PreparedMeta writeGolden(const QString& dir) {
  platform::FakeClock clock(1'700'000'000'123);
  PreparedStoreWriter::Input in;
  in.dir = dir;
  in.section = "movies";
  in.records = goldenRecords();
  in.categories = {cat("Drama", {0}), cat("Kids", {1, 2})};
  in.providerOrder = {2, 0, 1};
  in.sourceBytes = 1234;
  in.elapsedMs = 56;
  return PreparedStoreWriter::writeAll(in);
}

TEST(PreparedWriter, FilesMatchTheGoldenBytes) {
  StoreDir store;
  const PreparedMeta meta = writeGolden(store.path());
  if (qEnvironmentVariableIsSet("OMBRIX_UPDATE_GOLDEN")) {
    QDir().mkpath(kGoldenDir);
    for (const char* kind : kKinds)
      writeBytes(kGoldenDir + "/movies." + kind, readBytes(store.file("movies", kind)));
  }
  for (const char* kind : kKinds)
    EXPECT_EQ(readBytes(store.file("movies", kind)), readBytes(kGoldenDir + "/movies." + kind)) << kind;

  // A few fields checked by hand, so the golden files cannot drift unnoticed.
  const QByteArray data = readBytes(store.file("movies", "data"));
  const QByteArray first = QByteArray("1\x1F" "Alpha\x1Fhttp://127.0.0.1/movie/u/p/1.mp4\x1Fhttp://h/a.jpg\x1F" "Drama\x1Fmovie");
  ASSERT_GE(data.size(), 4 + first.size());
  EXPECT_EQ(readLeU32(reinterpret_cast<const std::uint8_t*>(data.constData())), std::uint32_t(first.size()));
  EXPECT_EQ(data.mid(4, first.size()), first);
  EXPECT_TRUE(data.contains(QByteArray("B\xC3\xA9 ta\x1F")));              // U+001F became a space
  EXPECT_TRUE(data.contains(QByteArray("\x1F\x1Fmovie")));                 // absent logo and category
  EXPECT_TRUE(data.contains(QByteArray("\xF0\x9F\x98\x80 \xEF\xBF\xBDx"))); // pair and lone surrogate
  const QByteArray index = readBytes(store.file("movies", "index"));
  ASSERT_EQ(index.size(), 24);
  EXPECT_EQ(index.left(8), QByteArray(8, '\0'));
  EXPECT_EQ(readLeU32(reinterpret_cast<const std::uint8_t*>(index.constData()) + 8), std::uint32_t(4 + first.size()));
  EXPECT_EQ(readBytes(store.file("movies", "categories")),
            QByteArray("\x02\0\0\0\x05\0Drama\x01\0\0\0\0\0\0\0\x04\0Kids\x02\0\0\0\x01\0\0\0\x02\0\0\0", 37));
  // Provider order: count, positions by ordinal, then each category by provider position.
  EXPECT_EQ(readBytes(store.file("movies", "prov")),
            QByteArray("\x03\0\0\0\x02\0\0\0\0\0\0\0\x01\0\0\0\0\0\0\0\x01\0\0\0\x02\0\0\0", 28));
  EXPECT_EQ(meta.hash, QStringLiteral("3:") + QString::number(data.size(), 16));
  EXPECT_EQ(readBytes(store.file("movies", "meta")),
            QByteArray("{\"v\":1,\"section\":\"movies\",\"count\":3,\"categoryCount\":2,\"hash\":\"") + meta.hash.toUtf8() +
                "\",\"preparedAtMs\":1700000000123,\"sourceBytes\":1234,\"prepareElapsedMs\":56,\"dataBytes\":" +
                QByteArray::number(data.size()) + ",\"categoriesBytes\":37,\"provBytes\":28,\"dataCrc\":" +
                QByteArray::number(zlibCrc(data)) + ",\"categoriesCrc\":" +
                QByteArray::number(zlibCrc(readBytes(store.file("movies", "categories")))) + ",\"provCrc\":" +
                QByteArray::number(zlibCrc(readBytes(store.file("movies", "prov")))) + "}");
  EXPECT_TRUE(namesIndexIsCurrentSync(store.file("movies", "names"), 3, std::uint64_t(data.size())));
}

// The preparer hands the writer records it encoded as it read them, in provider order with
// an A to Z order beside them: the files are byte for byte those of the same titles as records.
TEST(PreparedWriter, EncodedRecordsWriteTheGoldenBytes) {
  const std::vector<PreparedRecord> records = goldenRecords();
  const std::vector<std::uint32_t> provider = {2, 0, 1};  // ordinal -> stored position
  std::vector<std::vector<std::uint8_t>> bytes(records.size());
  std::vector<QString> keys(records.size());
  PreparedStoreWriter::Input in;
  in.encoded.resize(records.size());
  for (std::size_t ordinal = 0; ordinal < records.size(); ++ordinal) {
    const std::uint32_t at = provider[ordinal];
    const PreparedRecord& r = records[ordinal];
    bytes[at].resize(PreparedRecordEncoder::worstCase(r));
    const std::size_t n = PreparedRecordEncoder::encodeRecord(r, bytes[at].data());
    EXPECT_EQ(PreparedRecordEncoder::encodedSize(bytes[at].data()), n);
    keys[at] = normalizeSearchKeyFast(r.name);
    in.encoded[at] = {bytes[at].data(), QStringView(keys[at])};
    in.order.push_back(at);
  }
  platform::FakeClock clock(1'700'000'000'123);
  StoreDir store;
  in.dir = store.path();
  in.section = "movies";
  in.categories = {cat("Drama", {0}), cat("Kids", {1, 2})};
  in.providerOrder = {2, 0, 1};
  in.sourceBytes = 1234;
  in.elapsedMs = 56;
  PreparedStoreWriter::writeAll(in);
  for (const char* kind : kKinds)
    EXPECT_EQ(readBytes(store.file("movies", kind)), readBytes(kGoldenDir + "/movies." + kind)) << kind;
}

TEST(PreparedWriter, RecordsReadBackWithSixFields) {
  StoreDir store;
  writeGolden(store.path());
  auto reader = PreparedStoreReader::open(store.path(), "movies");
  ASSERT_TRUE(reader);
  const QList<PreparedRecord> back = QCoro::waitFor(reader->readOrdinals({0, 1, 2}));
  ASSERT_EQ(back.size(), 3);
  EXPECT_EQ(back[0], goldenRecords()[0]);
  EXPECT_EQ(back[1].name, u16(u"B\u00E9 ta"));
  EXPECT_FALSE(back[1].logo);
  EXPECT_FALSE(back[1].category);
  EXPECT_EQ(back[2].name, u16(u"Gamma \U0001F600 \uFFFDx"));
  QCoro::waitFor(reader->close());
}

TEST(PreparedWriter, CategoryNamesAreCutAtACharacterBoundary) {
  const QString twoByte(300, QChar(0x00E9));  // 600 bytes of UTF-8
  const QString exact(512, QChar(u'a'));
  const QByteArray bytes = encodeCategoriesBytes({cat(twoByte, {}), cat(exact, {}), cat(u16(u"a\u001Fb"), {})});
  const auto parsed = parseCategoriesBytes(bytes, 0, 3);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)[0].name, QString(256, QChar(0x00E9)));
  EXPECT_EQ((*parsed)[1].name, exact);
  EXPECT_EQ((*parsed)[2].name, "a b");
  // A cut in the middle of a three-byte letter steps back to its start.
  const QString threeByte = QString(u'x') + QString(200, QChar(0x20AC));  // 1 + 600 bytes
  const auto cut = parseCategoriesBytes(encodeCategoriesBytes({cat(threeByte, {})}), 0, 1);
  ASSERT_TRUE(cut);
  EXPECT_EQ((*cut)[0].name, QString(u'x') + QString(170, QChar(0x20AC)));
}

TEST(PreparedWriter, ProviderOrderThatDoesNotFitWritesNoProvFile) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> order;
    std::vector<PreparedCategory> categories;
  };
  const std::vector<Case> cases = {
      {"shorter than the records", {0, 1}, {cat("A", {0, 1, 2})}},
      {"a repeated value", {0, 1, 1}, {cat("A", {0, 1, 2})}},
      {"a value out of range", {0, 1, 3}, {cat("A", {0, 1, 2})}},
      {"a record in two categories", {0, 1, 2}, {cat("A", {0, 1}), cat("B", {1, 2})}},
  };
  for (const Case& c : cases) {
    StoreDir store;
    PreparedStoreWriter::Input in;
    in.dir = store.path();
    in.section = "series";
    in.records = {rec("1", "a"), rec("2", "b"), rec("3", "c")};
    in.categories = c.categories;
    in.providerOrder = c.order;
    const PreparedMeta meta = PreparedStoreWriter::writeAll(in);
    EXPECT_EQ(meta.provBytes, 0) << c.what;
    EXPECT_FALSE(QFile::exists(store.file("series", "prov"))) << c.what;
    EXPECT_FALSE(readBytes(store.file("series", "meta")).contains("provBytes")) << c.what;
  }
}

TEST(PreparedWriter, MetaReadsBackByItsRules) {
  struct Case {
    const char* json;
    bool valid;
    QString hash;
    qint64 provBytes;
  };
  const char* base = R"("v":1,"section":"movies","count":12,"categoryCount":2,"dataBytes":99,"categoriesBytes":20)";
  auto with = [&](const char* extra) { return QByteArray("{") + base + extra + "}"; };
  const std::vector<std::pair<QByteArray, Case>> cases = {
      {with(""), {"no hash", true, "", 0}},
      {with(R"(,"hash":null,"preparedAtMs":null)"), {"nulls", true, "", 0}},
      {with(R"(,"hash":"12:63","provBytes":40)"), {"full", true, "12:63", 40}},
      {with(R"(,"provBytes":"40")"), {"prov as text", true, "", 0}},
      {with(R"(,"hash":12)"), {"hash as number", false, "", 0}},
      {with(R"(,"sourceBytes":"1")"), {"source bytes as text", false, "", 0}},
      {QByteArray(R"({"v":1,"section":"movies","count":12.0,"categoryCount":2,"dataBytes":99,"categoriesBytes":20})"),
       {"count as a real", false, "", 0}},
      {QByteArray(R"({"v":1,"section":"movies","categoryCount":2,"dataBytes":99,"categoriesBytes":20})"),
       {"count missing", false, "", 0}},
      {QByteArray("[1]"), {"not an object", false, "", 0}},
  };
  for (const auto& [json, c] : cases) {
    const auto parsed = platform::parseJson(json);
    ASSERT_TRUE(parsed) << c.json;
    const auto meta = PreparedMeta::fromJson(*parsed);
    EXPECT_EQ(meta.has_value(), c.valid) << c.json;
    if (!meta) continue;
    EXPECT_EQ(meta->hash, c.hash) << c.json;
    EXPECT_EQ(meta->provBytes, c.provBytes) << c.json;
    EXPECT_EQ(meta->count, 12);
  }
  EXPECT_EQ(PreparedMeta::hashOf(2, 63), "2:3f");
  EXPECT_EQ(PreparedMeta::hashOf(0, 0), "0:0");
}

TEST(PreparedWriter, EmptySectionAndEncoderBuffer) {
  StoreDir store;
  const PreparedMeta meta = writeSection(store.path(), "movies", {});
  EXPECT_EQ(meta.hash, "0:0");
  EXPECT_EQ(readBytes(store.file("movies", "names")).size(), 24);
  EXPECT_TRUE(PreparedStoreReader::open(store.path(), "movies"));

  // A record larger than the buffer replaces it with one of twice its worst case.
  QByteArray sunk;
  PreparedRecordEncoder encoder([&](const std::uint8_t* b, std::size_t n) { sunk.append(reinterpret_cast<const char*>(b), qsizetype(n)); },
                                64);
  const std::size_t small = encoder.add(rec("1", "x"));
  const std::size_t big = encoder.add(rec("2", QString(100, QChar(u'y'))));
  EXPECT_GT(encoder.bufferSize(), 300u);
  encoder.flush();
  EXPECT_EQ(std::size_t(sunk.size()), small + big);
}

TEST(PreparedWriter, NoPartFileRemainsAndMetaMovesLast) {
  StoreDir store;
  writeSection(store.path(), "movies", {rec("1", "a", "A"), rec("2", "b", "A")});
  const QStringList left = QDir(store.path()).entryList(QDir::Files);
  for (const QString& f : left) EXPECT_FALSE(f.endsWith(".part")) << f.toStdString();
  // A second write replaces the set; an old names index or provider order never survives.
  writeBytes(store.file("movies", "prov"), "stale");
  PreparedStoreWriter::Input in;
  in.dir = store.path();
  in.section = "movies";
  in.records = {rec("9", "z")};
  in.categories = {cat("Z", {0})};
  const PreparedMeta meta = PreparedStoreWriter::writeAll(in);  // no provider order this time
  EXPECT_FALSE(QFile::exists(store.file("movies", "prov")));
  auto reader = PreparedStoreReader::open(store.path(), "movies");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->meta(), meta);
}

// The old meta goes before the first move: a write that stops between moves leaves no set a
// reader would accept, never the old meta over new data.
TEST(PreparedWriter, AFailedMoveNeverPairsTheOldMetaWithNewData) {
  StoreDir store;
  writeSection(store.path(), "movies", {rec("1", "old", "A")});
  QFile::remove(store.file("movies", "categories"));
  ASSERT_TRUE(QDir().mkpath(store.file("movies", "categories") + "/blocker"));  // the third move fails
  PreparedStoreWriter::Input in;
  in.dir = store.path();
  in.section = "movies";
  in.records = {rec("2", "new one", "B"), rec("3", "new two", "B")};
  in.categories = {cat("B", {0, 1})};
  EXPECT_THROW(PreparedStoreWriter::writeAll(in), std::runtime_error);
  EXPECT_FALSE(QFile::exists(store.file("movies", "meta")));
  EXPECT_FALSE(PreparedStoreReader::readMetaOnly(store.path(), "movies"));
  EXPECT_FALSE(PreparedStoreReader::open(store.path(), "movies"));
  QDir(store.file("movies", "categories")).removeRecursively();
}

TEST(PreparedWriter, StaleLeaseNeverMovesFilesIntoPlace) {
  StoreDir store;
  const PreparedMeta first = writeSection(store.path(), "movies", {rec("1", "old", "A")});
  PreparedWriteLease lease = PreparedWriteLease::acquire(store.path(), "movies");
  EXPECT_TRUE(lease.isCurrent());
  PreparedWriteLease::revoke(store.path(), "movies");  // a playlist switch took the section over
  EXPECT_FALSE(lease.isCurrent());
  PreparedStoreWriter::Input in;
  in.dir = store.path();
  in.section = "movies";
  in.records = {rec("2", "new", "B")};
  in.categories = {cat("B", {0})};
  in.lease = lease;
  EXPECT_THROW(PreparedStoreWriter::writeAll(in), PreparedWriteSuperseded);
  auto reader = PreparedStoreReader::open(store.path(), "movies");
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->meta(), first);
  for (const QString& f : QDir(store.path()).entryList(QDir::Files)) EXPECT_FALSE(f.endsWith(".part"));

  // A newer lease makes the older one stale too; the newer one writes.
  PreparedWriteLease older = PreparedWriteLease::acquire(store.path(), "movies");
  in.lease = PreparedWriteLease::acquire(store.path(), "movies");
  EXPECT_FALSE(older.isCurrent());
  EXPECT_EQ(PreparedStoreWriter::writeAll(in).count, 1);
}

TEST(PreparedWriter, OnlyInsideTheNoBackupDirectory) {
  QTemporaryDir outside;
  PreparedStoreWriter::Input in;
  in.dir = outside.path();
  in.section = "movies";
  in.records = {rec("1", "a")};
  EXPECT_THROW(PreparedStoreWriter::writeAll(in), std::runtime_error);
  EXPECT_TRUE(QDir(outside.path()).entryList(QDir::Files).isEmpty());
  StoreDir store;
  in.dir = store.path() + "/../../..";  // climbs out of the no-backup directory
  EXPECT_FALSE(isPreparedStoreLocation(in.dir + "/x", "movies"));
  EXPECT_FALSE(isPreparedStoreLocation(store.path(), "../movies"));
  EXPECT_FALSE(isPreparedStoreLocation(store.path(), "Movies"));
  EXPECT_TRUE(isPreparedStoreLocation(store.path(), "series"));
  // A link inside the directory that points outside is refused as well.
  const QString link = QFileInfo(store.path()).path() + "/link";
  ASSERT_TRUE(QFile::link(outside.path(), link));
  EXPECT_FALSE(isPreparedStoreLocation(link + "/prepared", "movies"));
}

TEST(PreparedWriter, DeletingSectionsSyncAndAsync) {
  StoreDir store;
  writeSection(store.path(), "movies", {rec("1", "a", "A")});
  writeSection(store.path(), "series", {rec("1", "a", "A", std::nullopt, "series")});
  writeBytes(store.file("movies", "names.bf.part"), "x");
  PreparedStoreWriter::deleteSection(store.path(), "movies");
  EXPECT_TRUE(QDir(store.path()).entryList({"movies.*"}, QDir::Files).isEmpty());
  QCoro::waitFor(PreparedStoreWriter::deleteSectionAsync(store.path(), "series"));
  EXPECT_TRUE(QDir(store.path()).entryList(QDir::Files).isEmpty());
  // Nothing to delete is no failure.
  PreparedStoreWriter::deleteSection(store.path(), "series");
  QCoro::waitFor(PreparedStoreWriter::deleteSectionAsync(store.path(), "series"));
}

// A reader that looked while a commit was moving files in found the set inconsistent; by the
// time it asks for the deletion the commit has finished, and the fresh store must stay.
TEST(PreparedWriter, OnlyAStoreStillInconsistentIsDeleted) {
  StoreDir store;
  writeSection(store.path(), "movies", {rec("1", "a", "A")});
  EXPECT_FALSE(QCoro::waitFor(PreparedStoreWriter::deleteSectionIfInconsistent(store.path(), "movies")));
  EXPECT_TRUE(PreparedStoreReader::open(store.path(), "movies"));
  // Meta over a missing data file: really inconsistent.
  ASSERT_TRUE(QFile::remove(store.file("movies", "data")));
  EXPECT_TRUE(QCoro::waitFor(PreparedStoreWriter::deleteSectionIfInconsistent(store.path(), "movies")));
  EXPECT_TRUE(QDir(store.path()).entryList({"movies.*"}, QDir::Files).isEmpty());
  // Nothing there: nothing to delete.
  EXPECT_FALSE(QCoro::waitFor(PreparedStoreWriter::deleteSectionIfInconsistent(store.path(), "movies")));
}

}  // namespace
