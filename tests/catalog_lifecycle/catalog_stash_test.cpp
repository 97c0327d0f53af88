// The one-slot catalogue stash over a real catalog.db and real files: park and restore by
// rename, the age limit, the size cap, marker validation, dropUnless and failed moves.
#include <QDir>
#include <QFile>
#include <gtest/gtest.h>

#include "catalog_lifecycle/lifecycle_support.h"
#include "services/catalog/catalog_stash.h"

namespace ombrix::lifecycle_test {
namespace {

void writeStashTestFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

QByteArray readStashTestFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class CatalogStashTest : public LifecycleFixture {
protected:
  CatalogStashTest() {
    ports = CatalogStashPorts::production(db, prepared);
    ports.noBackupDir = [this] { return dir.path(); };
    ports.now = [this] { return now; };
  }
  CatalogStash make(qint64 maxBytes = CatalogStash::kMaxBytes) { return CatalogStash(ports, CatalogStash::kMaxAgeMs, maxBytes); }
  QString preparedFile(const char* name) const { return QDir(prepared.dirPath()).filePath(QString::fromLatin1(name)); }
  // Catalogue of one owner: one live row named after it and two prepared files.
  void fill(const QString& owner) {
    QCoro::waitFor(db.replaceSection("live", ChannelList{Channel(ChannelFields{"1", owner, "http://x/" + owner})}));
    writeStashTestFile(preparedFile("movies.data"), owner.toUtf8() + "-data");
    writeStashTestFile(preparedFile("movies.meta"), owner.toUtf8() + "-meta");
    writeStashTestFile(preparedFile("movies.data.part"), "in progress");
  }
  QString liveName() {
    const ChannelList live = QCoro::waitFor(db.readSection("live"));
    return live.isEmpty() ? QString() : live[0].name();
  }
  QString slot() const { return dir.path() + "/stash/slot"; }

  CatalogStashPorts ports;
  qint64 now = QDateTime::currentMSecsSinceEpoch();
};

TEST_F(CatalogStashTest, SwitchAwayAndBackRestoresTheParkedCatalogue) {
  CatalogStash stash = make();
  fill("A");
  now = QFileInfo(db.filePath()).lastModified().toMSecsSinceEpoch() + 1000;
  StashSwapResult out = QCoro::waitFor(stash.swapOut(QString("A"), "B"));
  EXPECT_FALSE(out.incomingSetAside);
  EXPECT_TRUE(QFileInfo::exists(slot() + "/catalog.db"));
  EXPECT_EQ(readStashTestFile(slot() + "/prepared/movies.meta"), "A-meta");
  EXPECT_FALSE(QFileInfo::exists(slot() + "/prepared/movies.data.part"));
  EXPECT_TRUE(QFileInfo::exists(preparedFile("movies.data.part")));  // a write in progress stays
  EXPECT_FALSE(QFileInfo::exists(preparedFile("movies.data")));
  EXPECT_EQ(CatalogStash::readMarker(slot())->owner, "A");
  EXPECT_EQ(liveName(), "");  // B starts on an empty catalogue

  fill("B");
  out = QCoro::waitFor(stash.swapOut(QString("B"), "A"));
  EXPECT_TRUE(out.incomingSetAside);
  EXPECT_EQ(CatalogStash::readMarker(slot())->owner, "B");
  const StashRestoreResult restored = QCoro::waitFor(stash.restoreIncoming());
  EXPECT_TRUE(restored.restored);
  ASSERT_TRUE(restored.catalogMs);
  EXPECT_EQ(liveName(), "A");
  EXPECT_EQ(readStashTestFile(preparedFile("movies.data")), "A-data");
  EXPECT_EQ(readStashTestFile(preparedFile("movies.meta")), "A-meta");
  EXPECT_FALSE(QFileInfo::exists(dir.path() + "/stash/incoming"));

  // A → C discards B's parked catalogue and parks A's.
  out = QCoro::waitFor(stash.swapOut(QString("A"), "C"));
  EXPECT_FALSE(out.incomingSetAside);
  EXPECT_EQ(CatalogStash::readMarker(slot())->owner, "A");
}

TEST_F(CatalogStashTest, AParkedCatalogue24HoursOldIsDiscarded) {
  CatalogStash stash = make();
  fill("A");
  QCoro::waitFor(stash.swapOut(QString("A"), "B"));
  const qint64 catalogMs = CatalogStash::readMarker(slot())->catalogMs;
  now = catalogMs + CatalogStash::kMaxAgeMs;
  const StashSwapResult out = QCoro::waitFor(stash.swapOut(std::nullopt, "A"));
  EXPECT_FALSE(out.incomingSetAside);
  EXPECT_FALSE(QFileInfo::exists(slot()));
}

TEST_F(CatalogStashTest, SizeCapAndNoOutgoingOwner) {
  fill("A");
  const qint64 total = QFileInfo(db.filePath()).size() + QByteArray("A-data").size() + QByteArray("A-meta").size();
  CatalogStash tooSmall = make(total - 1);
  QCoro::waitFor(tooSmall.swapOut(QString("A"), "B"));
  EXPECT_FALSE(QFileInfo::exists(slot()));
  EXPECT_EQ(liveName(), "A");
  CatalogStash exact = make(total);
  // The same owner on both sides parks nothing.
  QCoro::waitFor(exact.swapOut(QString("A"), "A"));
  EXPECT_FALSE(QFileInfo::exists(slot()));
  QCoro::waitFor(exact.swapOut(QString("A"), "B"));
  EXPECT_TRUE(QFileInfo::exists(slot() + "/catalog.db"));
}

TEST_F(CatalogStashTest, OnlyValidMarkersCount) {
  struct Case {
    const char* json;
    bool valid;
  };
  const std::vector<Case> cases = {
      {R"({"v":1,"owner":"A","catalogMs":5})", true},
      {R"({"v":2,"owner":"A","catalogMs":5})", false},
      {R"({"v":1,"owner":"","catalogMs":5})", false},
      {R"({"v":1,"owner":"A","catalogMs":"5"})", false},
      {R"([1])", false},
      {R"(not json)", false},
  };
  for (const Case& c : cases) {
    writeStashTestFile(slot() + "/stash.json", c.json);
    EXPECT_EQ(CatalogStash::readMarker(slot()).has_value(), c.valid) << c.json;
  }
  CatalogStash stash = make();
  writeStashTestFile(slot() + "/stash.json", R"({"v":1,"owner":"A","catalogMs":5})");
  EXPECT_FALSE(stash.dropUnless({"A", "B"}));
  EXPECT_TRUE(QFileInfo::exists(slot()));
  EXPECT_TRUE(stash.dropUnless({"B"}));
  EXPECT_FALSE(QFileInfo::exists(slot()));
  EXPECT_FALSE(stash.dropUnless({"B"}));
}

TEST_F(CatalogStashTest, AFailedPreparedMoveRemovesThatSectionOnly) {
  CatalogStash stash = make();
  fill("A");
  writeStashTestFile(preparedFile("series.data"), "A-sdata");
  writeStashTestFile(preparedFile("series.meta"), "A-smeta");
  QCoro::waitFor(stash.swapOut(QString("A"), "B"));
  QCoro::waitFor(stash.swapOut(QString("B"), "A"));
  // A directory where movies.meta must go makes that rename fail.
  QDir().mkpath(preparedFile("movies.meta") + "/blocker/x");
  writeStashTestFile(preparedFile("movies.data"), "B-data");
  const StashRestoreResult restored = QCoro::waitFor(stash.restoreIncoming());
  EXPECT_TRUE(restored.restored);
  EXPECT_FALSE(QFileInfo::exists(preparedFile("movies.data")));
  EXPECT_EQ(readStashTestFile(preparedFile("series.meta")), "A-smeta");
  EXPECT_EQ(liveName(), "A");
}

TEST_F(CatalogStashTest, LinksAreNeverFollowed) {
  CatalogStash stash = make();
  QTemporaryDir outside;
  writeStashTestFile(outside.path() + "/movies.data", "outside");
  QDir().mkpath(prepared.dirPath());
  ASSERT_TRUE(QFile::link(outside.path() + "/movies.data", preparedFile("movies.data")));
  fill("A");
  QFile::remove(preparedFile("movies.data"));
  ASSERT_TRUE(QFile::link(outside.path() + "/movies.data", preparedFile("movies.data")));
  QCoro::waitFor(stash.swapOut(QString("A"), "B"));
  EXPECT_FALSE(QFileInfo::exists(slot() + "/prepared/movies.data"));
  // The stash directory replaced by a link: deleting the stash removes the link only.
  stash.deleteAll();
  QDir().mkpath(outside.path() + "/stash/slot");
  writeStashTestFile(outside.path() + "/stash/slot/keep", "x");
  ASSERT_TRUE(QFile::link(outside.path() + "/stash", dir.path() + "/stash"));
  stash.deleteAll();
  EXPECT_TRUE(QFileInfo::exists(outside.path() + "/stash/slot/keep"));
  EXPECT_FALSE(QFileInfo(dir.path() + "/stash").isSymLink());
}

}  // namespace
}  // namespace ombrix::lifecycle_test
