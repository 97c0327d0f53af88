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

// A catalogue parked for a playlist reloading from a changed address: the playlists' list no
// longer names its owner but keeps it for that playlist, and a quit or a kill at any point of
// a park or a restore (slot, "incoming" or "tmp" left behind) still gives it back whole.
TEST_F(CatalogStashTest, AKeptCatalogueOutlivesTheOrphanRuleAndACutShortMove) {
  const QString stashDir = dir.path() + "/stash";
  struct Case {
    const char* name;
    const char* leftIn;  // where a quit or a kill left the parked catalogue
  };
  const Case cases[] = {{"parked", "slot"}, {"restore cut short", "incoming"}, {"park cut short", "tmp"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(stashDir).removeRecursively();
    CatalogStash stash = make();
    fill("A");
    QCoro::waitFor(stash.swapOut(QString("A"), "A2", QString("p1")));
    ASSERT_EQ(CatalogStash::readMarker(slot())->keptFor, QString("p1"));
    EXPECT_EQ(liveName(), "");
    // The snapshot has p1 under its new identity only.
    EXPECT_FALSE(stash.dropUnless({"A2"}, {"p1"}));
    EXPECT_TRUE(QFileInfo::exists(slot()));
    if (QString(c.leftIn) != "slot") {
      ASSERT_TRUE(QDir().rename(slot(), stashDir + "/" + c.leftIn));
    }
    EXPECT_FALSE(stash.keptFor("p2"));
    ASSERT_TRUE(stash.keptFor("p1"));
    EXPECT_EQ(stash.keptFor("p1")->owner, "A");
    const StashRestoreResult back = QCoro::waitFor(stash.restoreKept("p1"));
    EXPECT_TRUE(back.restored);
    EXPECT_EQ(liveName(), "A");
    EXPECT_EQ(readStashTestFile(preparedFile("movies.meta")), "A-meta");
    EXPECT_FALSE(stash.keptFor("p1"));
  }
  // Once the new source has loaded the kept catalogue goes; one kept for another playlist,
  // or not kept at all, is left to the other rules.
  CatalogStash stash = make();
  QCoro::waitFor(stash.swapOut(QString("A"), "A2", QString("p1")));
  EXPECT_FALSE(stash.dropKept("p2"));
  EXPECT_TRUE(stash.dropKept("p1"));
  EXPECT_FALSE(QFileInfo::exists(slot()));
  fill("A");
  QCoro::waitFor(stash.swapOut(QString("A"), "B"));
  EXPECT_FALSE(CatalogStash::readMarker(slot())->keptFor);
  EXPECT_FALSE(stash.dropKept("p1"));
  EXPECT_TRUE(stash.dropUnless({"B"}, {"p1"}));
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
