/*
 * Checks both layers of CacheService: typed entries in memory and text replies kept as JSON files
 * in the documents directory. The fixture points AppDirs at a temporary root, and a FakeClock
 * drives the lifetimes, so expiry is reached by advancing time, not by waiting. readDisk() and
 * writeDisk() block on the service's coroutines, while writeRaw() goes past the service to plant
 * files that setDisk() would not produce.
 */
#include "services/backend/cache_service.h"

#include "platform/app_dirs.h"
#include "platform/fake_clock.h"
#include "platform/json.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ombrix;
using namespace std::chrono_literals;
using platform::FakeClock;

namespace {

class CacheServiceTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(root.isValid());
    platform::AppDirs::setRootForTests(root.path());
  }
  // The root is shared by the whole process, so it is put back before the temporary directory
  // disappears.
  void TearDown() override { platform::AppDirs::setRootForTests({}); }

  std::optional<QString> readDisk(const QString& key) { return QCoro::waitFor(cache.getDisk(key)); }
  void writeDisk(const QString& key, const QString& data) { QCoro::waitFor(cache.setDisk(key, data)); }
  QString docs() const { return platform::AppDirs::documents(); }
  void writeRaw(const QString& name, const QByteArray& bytes) {
    QFile f(QDir(docs()).filePath(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }

  QTemporaryDir root;
  // Declared ahead of cache, so the fake time is in place before the cache is built and outlasts
  // it.
  FakeClock clock;
  CacheService cache;
};

TEST_F(CacheServiceTest, MemoryEntryLivesForItsLifetimeAndExpiredReadDropsIt) {
  cache.setMemory<QString>("k", "v", 3600s);
  clock.advance(3599'000);
  EXPECT_EQ(cache.getMemory<QString>("k"), QString("v"));
  clock.advance(2'000);
  EXPECT_FALSE(cache.getMemory<QString>("k"));
  // The expired read removed the entry: going back in time does not bring it back.
  clock.setWallMs(clock.nowMs() - 10'000);
  // The clock now stands at 3591 seconds after the write, inside the 3600 second lifetime, so an
  // entry that was merely hidden would show up again.
  EXPECT_FALSE(cache.getMemory<QString>("k"));

  cache.setMemory<int>("n", 7, 10s);
  EXPECT_FALSE(cache.getMemory<QString>("n")) << "another type is a miss";
  // The read with the wrong type must not drop the entry; it is still there for the right one.
  EXPECT_EQ(cache.getMemory<int>("n"), 7);
  cache.invalidate("n");
  EXPECT_FALSE(cache.getMemory<int>("n"));
}

TEST_F(CacheServiceTest, LifetimeNearTheIntegerLimitSaturatesInsteadOfExpiringAtOnce) {
  cache.setMemory<int>("forever", 1, std::chrono::milliseconds::max());
  // Added to the current time this would pass the largest 64-bit value and wrap to a negative
  // expiry, which reads as long past.
  cache.setMemory<int>("almost", 2, std::chrono::milliseconds(std::numeric_limits<qint64>::max() - 5));
  clock.advance(10LL * 365 * 24 * 3600 * 1000);
  EXPECT_EQ(cache.getMemory<int>("forever"), 1);
  EXPECT_EQ(cache.getMemory<int>("almost"), 2);
  // A negative lifetime is already over, however large.
  cache.setMemory<int>("past", 3, std::chrono::milliseconds::min());
  EXPECT_FALSE(cache.getMemory<int>("past"));

  // The sum is clamped at either end of the range: 1000 plus the maximum stays at the maximum, and
  // -1000 plus the minimum stays at the minimum. Ordinary values are simply added.
  EXPECT_EQ(CacheService::expiryAfter(1000, std::numeric_limits<qint64>::max()), std::numeric_limits<qint64>::max());
  EXPECT_EQ(CacheService::expiryAfter(-1000, std::numeric_limits<qint64>::min()), std::numeric_limits<qint64>::min());
  EXPECT_EQ(CacheService::expiryAfter(1000, 500), 1500);
  EXPECT_EQ(CacheService::expiryAfter(1000, -500), 500);
}

TEST_F(CacheServiceTest, DiskReplyLivesOneHourAndExpiredFileIsDeletedByTheRead) {
  writeDisk("xtream_a", "[1,2]");
  const QString path = CacheService::diskFile("xtream_a");
  ASSERT_TRUE(QFile::exists(path));
  const auto doc = platform::parseJson([&] {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
  }());
  ASSERT_TRUE(doc && doc->is_object());
  // OJson keeps the order of insertion, so this fixes "expires" as the first field written to the
  // file.
  EXPECT_EQ(doc->begin().key(), "expires");
  EXPECT_EQ((*doc)["data"], "[1,2]");
  EXPECT_EQ(CacheService::parseExpiry(QString::fromStdString((*doc)["expires"].get<std::string>())),
            clock.nowMs() + 3600'000);

  clock.advance(3599'000);
  EXPECT_EQ(readDisk("xtream_a"), QString("[1,2]"));
  clock.advance(2'000);
  EXPECT_FALSE(readDisk("xtream_a"));
  // 3601 seconds have passed. The read that reports the miss also removes the file, with no
  // separate sweep.
  EXPECT_FALSE(QFile::exists(path));
}

TEST_F(CacheServiceTest, KeysThatDifferOnlyInPunctuationKeepTheirOwnFiles) {
  writeDisk("xtream_http://h_u_a.b_get_live_categories_{}", "dot");
  writeDisk("xtream_http://h_u_a-b_get_live_categories_{}", "dash");
  EXPECT_EQ(readDisk("xtream_http://h_u_a.b_get_live_categories_{}"), QString("dot"));
  EXPECT_EQ(readDisk("xtream_http://h_u_a-b_get_live_categories_{}"), QString("dash"));
  const QString name = CacheService::diskFileName("a.b");
  EXPECT_TRUE(name.startsWith("tvr_cache_"));
  EXPECT_TRUE(name.endsWith(".json"));
  // "tvr_cache_" takes 10 characters and ".json" takes 5, which leaves 64 for the part derived
  // from the key.
  EXPECT_EQ(name.size(), 10 + 64 + 5);
  EXPECT_NE(name, CacheService::diskFileName("a-b"));
  // Replacing punctuation with an underscore would give "a.b", "a-b" and "a_b" one common file,
  // and they would overwrite each other.
  EXPECT_NE(name, CacheService::diskFileName("a_b"));
}

TEST_F(CacheServiceTest, SizeCapIsTwoMebiCharacters) {
  const QString exact(CacheService::kMaxDiskChars, QLatin1Char('x'));
  writeDisk("exact", exact);
  EXPECT_EQ(readDisk("exact").value_or(QString()).size(), CacheService::kMaxDiskChars);
  // The cap itself is still allowed; one character more and nothing is written, so the later read
  // is an ordinary miss.
  writeDisk("over", exact + QLatin1Char('y'));
  EXPECT_FALSE(QFile::exists(CacheService::diskFile("over")));
  EXPECT_FALSE(readDisk("over"));
}

TEST_F(CacheServiceTest, NonAsciiTextRoundTrips) {
  // The quotes have to be escaped inside the file's own JSON, and the emoji takes two QChars, so
  // cutting or converting per character would damage it.
  const QString text = QString::fromUtf8("{\"name\":\"قناة – Ünïcode 📺\"}");
  writeDisk("u", text);
  EXPECT_EQ(readDisk("u"), text);
}

TEST_F(CacheServiceTest, DamagedFilesAreMissesAndStayUntilSweptOrRewritten) {
  struct Case {
    const char* key;
    // Each content breaks at a different point: syntax, missing expiry, unreadable expiry, wrong
    // type of data. The last one expires in 2999, so its age cannot be the cause of the miss.
    QByteArray content;
  } cases[] = {
      {"bad-json", "{not json"},
      {"no-expires", R"({"data":"x"})"},
      {"bad-expires", R"({"expires":"tomorrow","data":"x"})"},
      {"data-not-text", R"({"expires":"2999-01-01T00:00:00.000000","data":5})"},
  };
  for (const Case& c : cases) {
    writeRaw(CacheService::diskFileName(c.key), c.content);
    EXPECT_FALSE(readDisk(c.key)) << c.key;
    // Unlike an expired file, a damaged one is left in place by the read.
    EXPECT_TRUE(QFile::exists(CacheService::diskFile(c.key))) << c.key;
  }
  writeDisk("bad-json", "fresh");
  EXPECT_EQ(readDisk("bad-json"), QString("fresh"));
}

TEST_F(CacheServiceTest, ExpiryTextIsLocalIsoWithMicroseconds) {
  const QString text = CacheService::formatExpiry(clock.nowMs() + 123);
  EXPECT_TRUE(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}$)").match(text).hasMatch()) << text.toStdString();
  EXPECT_EQ(CacheService::parseExpiry(text), clock.nowMs() + 123);
  EXPECT_TRUE(CacheService::parseExpiry("2026-12-13T13:45:07.123456"));
  EXPECT_TRUE(CacheService::parseExpiry("2026-12-13T13:45:07"));
  // The whole text has to match; a valid beginning followed by other characters is refused, not
  // cut short.
  EXPECT_FALSE(CacheService::parseExpiry("2026-12-13T13:45:07Zjunk"));
  EXPECT_FALSE(CacheService::parseExpiry(""));
}

TEST_F(CacheServiceTest, InvalidateAllSweepsOnlyCacheFilesAndEmptiesMemory) {
  writeDisk("a", "1");
  writeDisk("b", "2");
  // This name has the cache prefix without the suffix, and the next has the suffix without the
  // prefix. Both must survive, so a file goes only if the two match.
  writeRaw("tvr_cache_x.txt", "keep");
  writeRaw("other.json", "keep");
  cache.setMemory<int>("m", 1, 60s);
  QCoro::waitFor(cache.invalidateAll());
  EXPECT_FALSE(cache.getMemory<int>("m"));
  EXPECT_FALSE(QFile::exists(CacheService::diskFile("a")));
  EXPECT_FALSE(QFile::exists(CacheService::diskFile("b")));
  EXPECT_TRUE(QFile::exists(QDir(docs()).filePath("tvr_cache_x.txt")));
  EXPECT_TRUE(QFile::exists(QDir(docs()).filePath("other.json")));
}

}  // namespace

namespace {

TEST_F(CacheServiceTest, OnlySuccessfulRepliesAreStored) {
  // Only 200 to 299 counts as success. The neighbours 199 and 301 are refused, and so is 0, which
  // is no HTTP status.
  const struct {
    int status;
    bool stored;
  } cases[] = {{200, true}, {204, true}, {299, true}, {0, false}, {199, false}, {301, false},
               {404, false}, {500, false}, {503, false}};
  for (const auto& c : cases) {
    // A key for each status, so a body stored by an earlier case cannot be mistaken for the result
    // of a later one.
    const QString key = QStringLiteral("reply_%1").arg(c.status);
    QCoro::waitFor(cache.setDiskReply(key, c.status, "body"));
    EXPECT_EQ(readDisk(key).has_value(), c.stored) << c.status;
  }
}

}  // namespace
