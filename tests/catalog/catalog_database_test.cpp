// The catalog database on a real SQLite file in a temp dir: writes and the hash skip,
// recovery, paged reads, views, search pages, URL lookups, clearing and file moves.
#include "services/catalog/catalog_database.h"

#include <QCoreApplication>
#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <tuple>

#include <string>

#include "platform/sqlite_worker.h"

using namespace ombrix;
using platform::OJson;

namespace {

// Optional arguments left out stay disengaged in the fields, while passing QString() gives an
// engaged but empty text. Tests use both forms, because the database is expected to treat them
// alike.
Channel item(const QString& id, const QString& name, const QString& url, std::optional<QString> group = std::nullopt,
             std::optional<QString> logo = std::nullopt, std::optional<QString> tvgId = std::nullopt) {
  ChannelFields f;
  f.id = id;
  f.name = name;
  f.streamUrl = url;
  f.groupTitle = std::move(group);
  f.logoUrl = std::move(logo);
  f.tvgId = std::move(tvgId);
  return Channel(std::move(f));
}

// Ids, URLs and groups depend only on the index, so two sections filled from this helper share
// their URLs and differ by the name prefix. With groups = 7, item 10 lands in "G3" (10 % 7);
// groups must not be zero.
ChannelList numbered(int n, const QString& prefix = QStringLiteral("Item"), int groups = 1) {
  ChannelList out;
  for (int i = 0; i < n; ++i) {
    out.append(item(QString::number(i), prefix + QStringLiteral(" %1").arg(i), QStringLiteral("http://s/%1").arg(i),
                    QStringLiteral("G%1").arg(i % groups)));
  }
  return out;
}

QStringList names(const ChannelList& list) {
  QStringList out;
  for (const Channel& c : list) out << c.name();
  return out;
}

// Named coroutines that turn a failure into a value (waitFor must not see an exception).
QCoro::Task<std::string> failureOf(QCoro::Task<void> task) {
  // The message is copied into the returned string while the exception is still alive. An empty
  // result therefore means success, and a failure is never empty because of the "error: " prefix.
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    co_return std::string("error: ") + e.what();
  }
  co_return std::string();
}

// Runs an event loop until the task is done, so other pending coroutines also make progress during
// the call. The task is moved in, so a stored task can be waited for only once.
template <class T>
T wait(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// The change check's digest as first defined: FNV-1a over each text's UTF-16 units. Stored
// digests were made this way, so it must not change.
QString referenceHash(const ChannelList& items, bool includeTvgId) {
  // With no items nothing is folded and this start value comes out unchanged, which is why an
  // empty section hashes to "0:811c9dc5".
  quint32 state = 0x811C9DC5u;
  auto fold = [&](const std::optional<QString>& v) {
    if (v) {
      // A whole 16-bit unit is folded in one step, not its two bytes, and the unsigned 32-bit
      // product wraps by design. A character outside the basic plane takes two steps, one for each
      // surrogate.
      for (QChar c : *v) state = (state ^ c.unicode()) * 16777619u;
    }
    // The separator is folded even for a missing value. It keeps the texts "ab", "c" apart from
    // "a", "bc", and makes a missing text equal to an empty one.
    state = (state ^ 0x7Cu) * 16777619u;
  };
  // Order is part of the digest: logo comes before group here, and items follow the list order, so
  // reordering a section changes its hash.
  for (const Channel& c : items) {
    fold(c.id());
    fold(c.name());
    fold(c.streamUrl());
    fold(c.logoUrl());
    fold(c.groupTitle());
    // Leaving the id out also leaves out its separator, so the two modes give different digests
    // even for items that have no EPG id.
    if (includeTvgId) fold(c.tvgId());
  }
  // The count is decimal and the state is lower-case hex without padding. The count in front also
  // separates lists of different length whose states happen to collide.
  return QString::number(items.size()) + QLatin1Char(':') + QString::number(state, 16);
}

class CatalogDbTest : public ::testing::Test {
protected:
  // Each test gets its own directory and object. Constructing the object must not create the
  // tables yet: some tests below put their own file at its path before the first call.
  void SetUp() override {
    ASSERT_TRUE(_dir.isValid());
    _db = std::make_unique<CatalogDatabase>(_dir.path());
  }
  void TearDown() override { _db.reset(); }

  // Runs SQL on the file through a second connection (changes made "by other means").
  platform::SqlRows external(const QString& sql) {
    // The connection lives only for this call, so it holds no lock on the file afterwards. It sees
    // committed data only, so writes must have been waited for before their effect is checked
    // here.
    platform::SqliteWorker w;
    platform::SqliteOpenOptions o;
    o.wal = false;
    w.openSync(_db->filePath(), o);
    // All rows are fetched before the connection closes, so the result stays usable. An UPDATE or
    // DELETE goes the same way and its rows are ignored.
    auto rows = w.querySync(sql);
    w.closeSync();
    return rows;
  }

  // Returns only after the write has finished, so a following read or external query sees it.
  void write(const QString& section, const ChannelList& items) { wait(_db->replaceSection(section, items)); }

  QTemporaryDir _dir;
  std::unique_ptr<CatalogDatabase> _db;
};

TEST(CatalogDbHash, KnownValuesAndNullEqualsEmpty) {
  EXPECT_EQ(CatalogDatabase::sectionHash({}, false), "0:811c9dc5");
  ChannelFields f;
  f.id = "1";
  f.name = "A";
  const ChannelList one{Channel(f)};
  // Without the flag the EPG id is not folded at all; the next check folds its separator as well,
  // hence another digest for the same item.
  EXPECT_EQ(CatalogDatabase::sectionHash(one, false), "1:4af31f33");
  EXPECT_EQ(CatalogDatabase::sectionHash(one, true), "1:4bba495d");
  // These three fields go from missing to engaged but empty. The digest must stay 1:4bba495d, or a
  // source that switches between the two forms would force a rewrite of unchanged content.
  f.logoUrl = QString();
  f.groupTitle = QString();
  f.tvgId = QString();
  EXPECT_EQ(CatalogDatabase::sectionHash(ChannelList{Channel(f)}, true), "1:4bba495d");
}

TEST(CatalogDbHash, NonAsciiTextsFoldAsTheirUtf16Units) {
  const ChannelList items{
      item("1", QString::fromUtf8("\xD8\xA3\xD9\x81\xD9\x84\xD8\xA7\xD9\x85 HD"), "http://s/1", QStringLiteral("VOD | \u0410"),
           QStringLiteral("http://l/\u00e9.png"), QStringLiteral("a.\u00e9")),
      item("2", QString::fromUtf8("Smile \xF0\x9F\x98\x80 \xF0\x9F\x87\xBA\xF0\x9F\x87\xB8"), "http://s/2"),
      item(QStringLiteral("\u00e9"), QString(), QString(), QString(), QString(), QStringLiteral("\u00e9")),
  };
  // Compares against the independent reference above, in both modes, because a hash that folded
  // UTF-8 bytes would still pass for plain ASCII texts.
  for (const bool tvg : {false, true}) EXPECT_EQ(CatalogDatabase::sectionHash(items, tvg), referenceHash(items, tvg));
}

TEST_F(CatalogDbTest, EmptySectionWritesOnceThenSkips) {
  // The first call writes although there are no rows before or after: no sync state is stored yet,
  // so there is nothing to compare with. The second call finds count 0 and the same digest, and
  // skips.
  EXPECT_TRUE(wait(_db->replaceSectionIfChanged("movies", {})));
  auto state = wait(_db->getSyncState("movies"));
  ASSERT_TRUE(state);
  EXPECT_EQ(state->count, 0);
  EXPECT_EQ(state->contentHash, "0:811c9dc5");
  EXPECT_FALSE(wait(_db->replaceSectionIfChanged("movies", {})));
}

TEST_F(CatalogDbTest, WriteSkipByHashAndReplace) {
  const ChannelList first = numbered(300);
  EXPECT_TRUE(wait(_db->replaceSectionIfChanged("live", first)));
  EXPECT_EQ(wait(_db->sectionCount("live")), 300);
  const auto before = wait(_db->getSyncState("live"));
  ASSERT_TRUE(before);

  // Same content (other objects): no write, the sync time is refreshed.
  external("UPDATE sync_state SET last_sync_ms = 5");
  EXPECT_FALSE(wait(_db->replaceSectionIfChanged("live", numbered(300))));
  const auto touched = wait(_db->getSyncState("live"));
  EXPECT_GT(touched->lastSyncMs, 5);
  EXPECT_EQ(touched->contentHash, before->contentHash);

  // Changed content replaces the whole section.
  ChannelList changed = numbered(10, "Other");
  // 300 rows shrink to 10, so the exact count below proves that old rows beyond the new length
  // were removed and not just overwritten.
  EXPECT_TRUE(wait(_db->replaceSectionIfChanged("live", changed)));
  EXPECT_EQ(wait(_db->sectionCount("live")), 10);
  EXPECT_EQ(names(wait(_db->readSection("live"))), names(changed));

  // Rows removed by other means: the stored count differs, so it is written again.
  external("DELETE FROM channels WHERE section = 'live' AND ord > 4");
  EXPECT_TRUE(wait(_db->replaceSectionIfChanged("live", changed)));
  EXPECT_EQ(wait(_db->sectionCount("live")), 10);

  // Other sections are untouched by a section write.
  write("movies", numbered(3, "Movie"));
  EXPECT_EQ(wait(_db->sectionCount("live")), 10);
  EXPECT_FALSE(wait(_db->isEmpty()));
}

TEST_F(CatalogDbTest, ColumnLimitsLogosAndTvgId) {
  // One character over the 2048 limit, so that an off-by-one in the cut shows up.
  const QString longText(2049, QChar('x'));
  ChannelList live{item("1", longText, "u1", "G", QStringLiteral("data:image/png;base64,AAA"), QStringLiteral("epg.1")),
                   item("2", "B", "u2", "G", longText, QStringLiteral("epg.2")),
                   item("3", "C", "u3", "G", QStringLiteral("http://logo/3.png"))};
  write("live", live);
  // The item has an EPG id, but the column is expected to be NULL for movies; the live rows above
  // keep theirs.
  write("movies", ChannelList{item("m", "M", "mu", "G", std::nullopt, QStringLiteral("epg.m"))});
  const auto rows = external("SELECT length(name), logo_url, tvg_id FROM channels WHERE section='live' ORDER BY ord");
  ASSERT_EQ(rows.size(), 3u);
  // SQLite's length() counts characters of a text, which equals the limit here because the name is
  // plain ASCII.
  EXPECT_EQ(rows[0][0].toLongLong(), 2048);
  // An inline data: image is not stored, whatever its length; this one is short and still becomes
  // NULL.
  EXPECT_TRUE(rows[0][1].isNull());
  EXPECT_TRUE(rows[1][1].isNull());  // too long: dropped, not cut
  EXPECT_EQ(rows[2][1].toString(), "http://logo/3.png");
  EXPECT_EQ(rows[0][2].toString(), "epg.1");
  EXPECT_TRUE(external("SELECT tvg_id FROM channels WHERE section='movies'")[0][0].isNull());

  const ChannelList back = wait(_db->readSection("live"));
  ASSERT_EQ(back.size(), 3);
  EXPECT_EQ(back[0].tvgId(), QStringLiteral("epg.1"));
  EXPECT_FALSE(back[0].logoUrl());
  // Pages carry no EPG id.
  EXPECT_FALSE(wait(_db->sectionPage("live", std::nullopt, false, false, 10, 0))[0].tvgId());
}

// Rows are bound from the items' UTF-8: what is stored must be what binding each text as a
// QString cut to its column's limit stored, for cut multi-byte texts, split surrogate pairs,
// long logos and empty texts alike.
TEST_F(CatalogDbTest, StoredTextsMatchTheirQStringForms) {
  const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
  struct Case {
    QString name;
    std::optional<QString> logo;
  };
  // The limit counts UTF-16 units. 1025 emoji are 2050 units and are cut to 1024 whole pairs; "a"
  // plus 1024 emoji is 2049 units, so the cut at 2048 falls inside the last pair and leaves half
  // of it.
  const std::vector<Case> cases{
      {QString(2049, QChar(0x00E9)), QString(1500, QChar(0x00E9))},   // cut; a 3000-byte logo is kept
      {emoji.repeated(1025), QString(2049, QChar(0x00E9))},            // cut between pairs; logo dropped
      {QStringLiteral("a") + emoji.repeated(1024), QStringLiteral("http://l/\u0627")},  // cut inside a pair
      {QString::fromUtf8("\xEF\xBB\xBF" "BOM first"), QString()},     // a leading BOM; empty logo
      {QStringLiteral("\u0623\u0641\u0644\u0627\u0645 \u2014 Movies"), std::nullopt},
  };
  ChannelList live;
  for (size_t i = 0; i < cases.size(); ++i)
    live.append(item(QString::number(i), cases[i].name, QStringLiteral("http://s/%1").arg(i), QString(), cases[i].logo));
  live.append(item(QString(), QString(), QString()));  // every text empty
  write("live", live);
  // Comparing hex() output checks the stored bytes themselves, so a lost byte order mark or a
  // differently replaced half pair cannot hide behind text decoding.
  const auto rows = external("SELECT hex(name), hex(logo_url), id IS NULL, stream_url IS NULL, group_title IS NULL, "
                             "url_key IS NULL FROM channels WHERE section='live' ORDER BY ord");
  ASSERT_EQ(rows.size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    // The cut is made on the QString first and the conversion comes second. Doing it the other way
    // round would count bytes and give another result for multi-byte texts.
    EXPECT_EQ(rows[i][0].toString(), QString::fromLatin1(cases[i].name.left(2048).toUtf8().toHex().toUpper()));
    const std::optional<QString>& logo = cases[i].logo;
    // A logo is kept whole or not at all. 1500 two-byte characters are 3000 bytes but only 1500
    // units, so that one stays, while 2049 units are dropped.
    const bool kept = logo && !logo->isEmpty() && logo->size() <= 2048;
    // SQLite's hex(NULL) is an empty string, so a dropped logo compares equal to QString().
    EXPECT_EQ(rows[i][1].toString(), kept ? QString::fromLatin1(logo->toUtf8().toHex().toUpper()) : QString());
    EXPECT_EQ(rows[i][4].toLongLong(), 1);  // an empty group is NULL
    EXPECT_EQ(rows[i][5].toLongLong(), 0);
  }
  const auto& empty = rows.back();
  EXPECT_EQ(empty[2].toLongLong(), 1);
  EXPECT_EQ(empty[3].toLongLong(), 1);
  EXPECT_EQ(empty[5].toLongLong(), 1);  // no URL, no key
  // The empty URL must find nothing even though a row without a URL exists. The other lookup
  // returns the name cut inside a pair, so the expected value goes through the same UTF-8 round
  // trip.
  EXPECT_EQ(names(wait(_db->channelsByStreamUrls({"http://s/2", ""}))),
            QStringList{QString::fromUtf8(cases[2].name.left(2048).toUtf8())});
}

TEST_F(CatalogDbTest, MetadataRoundTripAndCap) {
  OJson meta = {{"source", "m3u"}, {"count", 3}};
  wait(_db->setMetadata(meta));
  EXPECT_EQ(wait(_db->readMetadata()), meta);

  // Both category entries are expected to go when the object is too large, even though
  // seriesCategories holds a single character; other keys survive.
  OJson big = {{"keep", "yes"}, {"vodCategories", std::string(300000, 'v')}, {"seriesCategories", "s"}};
  wait(_db->setMetadata(big));
  EXPECT_EQ(wait(_db->readMetadata()), (OJson{{"keep", "yes"}}));

  // Here the bulk sits in a key that is not given up, so dropping categories cannot help. The
  // result is an empty object, never a truncated JSON text.
  OJson huge = {{"keep", std::string(300000, 'k')}};
  wait(_db->setMetadata(huge));
  EXPECT_EQ(wait(_db->readMetadata()), OJson::object());

  wait(_db->setMeta("catchup_archive_v1", "archive"));
  EXPECT_EQ(wait(_db->getMeta("catchup_archive_v1")), QStringLiteral("archive"));
  EXPECT_FALSE(wait(_db->getMeta("missing")));
  // Writes straight to the key that readMetadata() reads. Valid JSON of the wrong kind has to read
  // as an empty object, not fail.
  wait(_db->setMeta("metadata", "[1,2]"));  // not an object
  EXPECT_EQ(wait(_db->readMetadata()), OJson::object());
}

TEST_F(CatalogDbTest, CorruptFileIsRecreated) {
  {
    // The inner scope closes the file before the database touches it. This works only because the
    // object has not opened its file yet.
    QFile f(_db->filePath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // These bytes lack the header that every SQLite file starts with, so SQLite will not accept
    // the file as a database.
    f.write(QByteArray(8192, 'Z'));
  }
  // A leftover journal beside the main file would be taken for that of the new file, so recovery
  // has to cope with it as well.
  QFile::copy(_db->filePath(), _db->filePath() + "-journal");
  // The first call opens the file, which triggers the recovery; the caller sees just an empty
  // database, no error.
  EXPECT_TRUE(wait(_db->isEmpty()));
  write("live", numbered(5));
  EXPECT_EQ(wait(_db->sectionCount("live")), 5);
  EXPECT_TRUE(_db->tvgIdColumnPresent());
  // The recreated file carries version 1, the same number that the older layout in the next test
  // has.
  EXPECT_EQ(external("PRAGMA user_version")[0][0].toLongLong(), 1);
}

TEST_F(CatalogDbTest, OldFileWithoutTvgIdGetsTheColumn) {
  {
    // Builds the older layout by hand before the database object first opens the file: channels
    // has neither tvg_id nor url_key.
    platform::SqliteWorker w;
    platform::SqliteOpenOptions o;
    o.wal = false;
    w.openSync(_db->filePath(), o);
    w.execSync(
        "CREATE TABLE channels(section TEXT NOT NULL, ord INTEGER NOT NULL, id TEXT, name TEXT, stream_url TEXT, "
        "logo_url TEXT, group_title TEXT, type TEXT)");
    w.execSync("CREATE INDEX idx_channels_section_group ON channels(section, group_title)");
    w.execSync("CREATE TABLE meta(k TEXT PRIMARY KEY, v TEXT)");
    w.execSync("CREATE TABLE sync_state(section TEXT PRIMARY KEY, last_sync_ms INTEGER, content_hash TEXT, count INTEGER)");
    w.execSync("INSERT INTO channels VALUES('live', 0, '1', 'Old', 'u', NULL, NULL, 'live')");
    // The same version number as a current file, so the version cannot reveal the missing columns;
    // they have to be detected from the table itself.
    w.execSync("PRAGMA user_version = 1");
    w.closeSync();
  }
  // This first read opens the file and so brings the layout up to date; the column checks below
  // are meaningful only after it.
  EXPECT_EQ(names(wait(_db->readSection("live"))), QStringList{"Old"});
  EXPECT_TRUE(_db->tvgIdColumnPresent());
  // The URL lookup's key is added and filled in for the rows already there.
  EXPECT_TRUE(_db->urlKeyColumnPresent());
  EXPECT_EQ(names(wait(_db->channelsByStreamUrls({"u"}))), QStringList{"Old"});
  EXPECT_TRUE(external("SELECT 1 FROM channels WHERE url_key IS NULL").empty());
  const auto idx = external("SELECT name FROM sqlite_master WHERE type='index' AND name='idx_channels_url_key'");
  EXPECT_EQ(idx.size(), 1u);
  EXPECT_TRUE(external("SELECT name FROM sqlite_master WHERE name='idx_channels_stream_url'").empty());
  // The unused (section, group_title) index is dropped.
  EXPECT_TRUE(external("SELECT name FROM sqlite_master WHERE name='idx_channels_section_group'").empty());
}

// URL lookups go through the integer key's index, find rows of every section, take the first
// stored row of a repeated URL, and skip rows that only share the key.
TEST_F(CatalogDbTest, LargeSectionWriteKeepsTheUrlIndex) {
  write("live", ChannelList{item("l", "Live copy", "http://s/7"), item("x", "Only live", "http://live/x")});
  // URLs out of order, as a sorted catalogue gives them: the write builds the index again.
  ChannelList big;
  for (int i = 0; i < 60'000; ++i) {
    // 7919 shares no factor with 60,000, so k takes each value from 0 to 59,999 exactly once in
    // scattered order: 0, 7919, 15838 and so on.
    const int k = int((qint64(i) * 7919) % 60'000);
    big.append(item(QString::number(k), QStringLiteral("Item %1").arg(k), QStringLiteral("http://s/%1").arg(k)));
  }
  big.append(item("dup", "Second copy", "http://s/7"));
  write("movies", big);
  write("series", numbered(3, QStringLiteral("Episode")));  // small: kept index, no rebuild
  QStringList indexes;
  for (const auto& r : external("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='channels' ORDER BY name"))
    indexes << r[0].toString();
  // Exactly these three, so a rebuild that forgot an index or left an extra one behind would fail.
  EXPECT_EQ(indexes, (QStringList{"idx_channels_section_group_ord", "idx_channels_section_ord", "idx_channels_url_key"}));
  // The last column of a query plan row is its readable detail, which names the index used.
  const auto plan = external("EXPLAIN QUERY PLAN SELECT name FROM channels WHERE url_key IN (1, 2)");
  ASSERT_FALSE(plan.empty());
  EXPECT_TRUE(plan[0].back().toString().contains("idx_channels_url_key")) << plan[0].back().toString().toStdString();
  const ChannelList found = wait(_db->channelsByStreamUrls({"http://s/59999", "http://live/x", "http://s/7", "http://s/2"}));
  EXPECT_EQ(names(found), (QStringList{"Item 59999", "Only live", "Live copy", "Item 2"}));
  EXPECT_EQ(wait(_db->sectionCount("movies")), 60'001);
  // A row whose key was made to collide with a wanted URL's is not taken for it.
  external("UPDATE channels SET url_key = (SELECT url_key FROM channels WHERE stream_url = 'http://s/2' LIMIT 1) "
           "WHERE stream_url = 'http://live/x'");
  EXPECT_EQ(names(wait(_db->channelsByStreamUrls({"http://s/2"}))), QStringList{"Item 2"});
}

TEST_F(CatalogDbTest, PagedReadsAndSeparators) {
  // For live, a full read drops "#####", "# NEWS" and "#", but keeps "#1 Sports" and "#News",
  // where text follows the hash directly.
  ChannelList live{item("0", "#####", "s0"), item("1", "One", "u1"), item("2", "# NEWS", "s2"),
                   item("3", "#1 Sports", "u3"), item("4", "#News", "u4"), item("5", "#", "s5")};
  write("live", live);
  EXPECT_EQ(names(wait(_db->readSection("live"))), (QStringList{"One", "#1 Sports", "#News"}));
  // Pages keep separator rows as stored.
  EXPECT_EQ(names(wait(_db->sectionPage("live", std::nullopt, false, false, 3, 1))),
            (QStringList{"One", "# NEWS", "#1 Sports"}));
  // The third argument reverses the order: ord 5 comes first, then ord 4.
  EXPECT_EQ(names(wait(_db->sectionPage("live", std::nullopt, true, false, 2, 0))), (QStringList{"#", "#News"}));
  write("movies", ChannelList{item("m", "#Hash movie", "m")});
  EXPECT_EQ(wait(_db->readSection("movies")).size(), 1);

  // Exactly 5000 live rows: two statements, the second empty.
  write("live", numbered(5000));
  // The counter runs for the object's whole life, so tests compare differences and not absolute
  // values.
  const int before = _db->readStatementsForTests();
  EXPECT_EQ(wait(_db->readSection("live")).size(), 5000);
  // A full batch of 5000 cannot show that it was the last one, so another statement has to find
  // the end.
  EXPECT_EQ(_db->readStatementsForTests() - before, 2);

  auto catalog = wait(_db->readCatalog());
  ASSERT_TRUE(catalog);
  // No name was ever stored, so this is the name the read supplies itself.
  EXPECT_EQ(catalog->name, "Playlist");
  EXPECT_EQ(catalog->liveTv.size(), 5000);
  EXPECT_EQ(catalog->movies.size(), 1);
}

TEST_F(CatalogDbTest, EmptyDatabaseReadsAsNone) {
  // Even on a file with nothing in it, each of these answers normally: none for the catalog and
  // the sync state, zero for the count, no failure.
  EXPECT_TRUE(wait(_db->isEmpty()));
  EXPECT_FALSE(wait(_db->readCatalog()));
  EXPECT_FALSE(wait(_db->getSyncState("live")));
  EXPECT_EQ(wait(_db->sectionCount("live")), 0);
}

TEST_F(CatalogDbTest, CategoryViewsCountsPositionsAndCategoryList) {
  // Mixes the ways a group can be absent or odd: missing, empty, the literal "Uncategorized", and
  // " Sports" with a leading space.
  ChannelList movies{item("0", "A", "0", "Sports"),      item("1", "B", "1", std::nullopt),
                     item("2", "C", "2", " Sports"),     item("3", "D", "3", QString()),
                     item("4", "E", "4", "Uncategorized"), item("5", "F", "5", "News"),
                     item("6", "G", "6", "Sports")};
  write("movies", movies);
  const auto uncategorized = std::optional<QString>("Uncategorized");
  EXPECT_EQ(names(wait(_db->sectionPage("movies", uncategorized, false, false, 10, 0))),
            (QStringList{"B", "D", "E"}));
  // A view matches the group title exactly, so " Sports" is left out and the count is 2, although
  // the category list below reports 3 for Sports.
  EXPECT_EQ(wait(_db->sectionViewCount("movies", QString("Sports"), false)), 2);
  // Positions are zero-based within the view: the Sports rows are ord 0 and 6, so ord 6 sits at
  // index 1. Without a category the same row is at index 6.
  EXPECT_EQ(wait(_db->sectionPositionInCategory("movies", QString("Sports"), 6, false)), 1);
  EXPECT_EQ(wait(_db->sectionPositionInCategory("movies", std::nullopt, 6, false)), 6);

  const auto cats = wait(_db->sectionCategories("movies"));
  ASSERT_EQ(cats.size(), 3);
  // Categories follow their first appearance in the section, not the alphabet: Sports at ord 0,
  // Uncategorized at 1, News at 5.
  EXPECT_EQ(cats[0].name, "Sports");
  // Titles are trimmed before grouping, so ord 0, 2 and 6 count together.
  EXPECT_EQ(cats[0].count, 3);
  EXPECT_EQ(cats[1].name, "Uncategorized");
  EXPECT_EQ(cats[1].count, 3);
  EXPECT_EQ(cats[2].name, "News");
}

TEST_F(CatalogDbTest, ArabicHidingInViewsCategoriesAndSearch) {
  const QString arabic = QString::fromUtf8("\xd9\x85\xd8\xb3\xd9\x84\xd8\xb3\xd9\x84");   // two+ letters
  const QString oneLetter = QString::fromUtf8("News \xd9\x85");
  // "Arte" and "Arabella" only begin with the marker letters and must stay; "AR:", "[AR]",
  // "|ARAB|", "Arabic" and a bare "ar" stand as whole words and are hidden. One Arabic letter is
  // not enough to hide a name.
  ChannelList live{item("0", "Arte", "0", "G"),         item("1", "Arabella", "1", "G"),
                   item("2", "AR: News", "2", "G"),     item("3", "[AR] Sport", "3", "G"),
                   item("4", "|ARAB| Film", "4", "G"),  item("5", "Arabic", "5", "G"),
                   item("6", arabic, "6", "Arab only"), item("7", oneLetter, "7", "G"),
                   item("8", "ar", "8", "G")};
  write("live", live);
  EXPECT_EQ(names(wait(_db->sectionPage("live", std::nullopt, false, true, 50, 0))),
            (QStringList{"Arte", "Arabella", oneLetter}));
  EXPECT_EQ(wait(_db->sectionViewCount("live", std::nullopt, true)), 3);
  const auto cats = wait(_db->sectionCategories("live", true));
  // "Arab only" vanishes because its single row is hidden; a category with no visible rows is not
  // listed.
  ASSERT_EQ(cats.size(), 1);
  EXPECT_EQ(cats[0].count, 3);
  const QStringList tokens{"ar"};
  // Hiding applies on top of the token match: "ar" is found in several hidden names too, but they
  // must not come back through search.
  const auto page = wait(_db->sectionSearchPage("live", tokens, {}, true, 10, 0));
  ASSERT_EQ(page.rows.size(), 2);  // Arte, Arabella
  EXPECT_EQ(page.rows[0].channel.name(), "Arte");
}

TEST_F(CatalogDbTest, ExclusionsAreBoundAtAnySize) {
  // "It's adult" has a quote in it and " Adult " has padding, so the exclusion must bind its
  // values and compare trimmed titles.
  ChannelList movies{item("0", "Keep", "0", "Kids"),          item("1", "Drop", "1", "It's adult"),
                     item("2", "NoGroup", "2", std::nullopt), item("3", "Blank", "3", "  "),
                     item("4", "Padded", "4", " Adult ")};
  write("movies", movies);
  // Matches Keep, Drop, NoGroup and Padded. Excluding the two adult groups leaves Keep and
  // NoGroup; a row without a group must survive, though SQL comparisons with NULL are not true.
  const QStringList p{"p"};
  for (int n : {2, 400, 401, 2000}) {
    QStringList ex{"It's adult", "Adult"};
    // Starts after the two real names, so n = 2 adds nothing. The fillers match no row but contain
    // quotes and a NUL character, which would break the statement if they were pasted into it.
    for (int i = ex.size(); i < n; ++i) ex << QStringLiteral("Cat '%1'").arg(i) + QChar(0) + QStringLiteral("x");
    const SqlText where = CatalogDatabase::buildViewWhere("movies", false, std::nullopt, ex);
    EXPECT_FALSE(where.sql.contains("adult", Qt::CaseInsensitive)) << n;  // names never reach the text
    EXPECT_FALSE(where.sql.contains("Cat")) << n;
    const auto page = wait(_db->sectionSearchPage("movies", p, ex, false, 10, 0));
    QStringList got;
    for (const auto& r : page.rows) got << r.channel.name();
    EXPECT_EQ(got, (QStringList{"Keep", "NoGroup"})) << n;
  }
  // Excluding "Uncategorized" removes NULL, blank and literal group titles.
  const QStringList exU{"Uncategorized"};
  const QStringList letters{"a"};
  // "a" matches Blank and Padded. Blank's title is only spaces, so it counts as Uncategorized and
  // goes, while Padded has a real category.
  const auto page = wait(_db->sectionSearchPage("movies", letters, exU, false, 10, 0));
  QStringList got;
  for (const auto& r : page.rows) got << r.channel.name();
  EXPECT_EQ(got, (QStringList{"Padded"}));
}

TEST_F(CatalogDbTest, SearchPagesEscapeLikeAndPage) {
  // The neighbours are chosen to catch missing escapes: unescaped, "50%_off" would also match "500
  // offers", and "%" would match every row.
  ChannelList movies{item("0", "50%_off sale", "0", "Deals"), item("1", "500 offers", "1"),
                     item("2", "back\\slash", "2"),           item("3", "backXslash", "3"),
                     item("4", "Movie 1", "4", " Drama "),    item("5", "movie 2", "5"),
                     item("6", "MOVIE 3", "6")};
  write("movies", movies);
  struct Case {
    QStringList tokens;
    QStringList expected;
  };
  // Matching ignores case and all tokens must occur in the name. The last case also shows that an
  // empty token is skipped and does not empty the result.
  const Case cases[] = {
      {{"50%_off"}, {"50%_off sale"}},
      {{"%"}, {"50%_off sale"}},
      {{"_"}, {"50%_off sale"}},
      {{"\\"}, {"back\\slash"}},
      {{"k\\s"}, {"back\\slash"}},
      {{"movie"}, {"Movie 1", "movie 2", "MOVIE 3"}},
      {{"", "movie", "3"}, {"MOVIE 3"}},
  };
  for (const Case& c : cases) {
    const auto page = wait(_db->sectionSearchPage("movies", c.tokens, {}, false, 10, 0));
    QStringList got;
    for (const auto& r : page.rows) got << r.channel.name();
    EXPECT_EQ(got, c.expected) << c.tokens.join('|').toStdString();
  }
  const QStringList movie{"movie"};
  // Three rows match and the page holds two, so hasMore is true; the page at offset 2 has the last
  // row and reports false.
  auto first = wait(_db->sectionSearchPage("movies", movie, {}, false, 2, 0));
  EXPECT_TRUE(first.hasMore);
  ASSERT_EQ(first.rows.size(), 2);
  // ord is the row's position in the section, not in the page: the first match is the fifth movie.
  EXPECT_EQ(first.rows[0].ord, 4);
  // The category name is given trimmed, and a missing one is given as "Uncategorized", so callers
  // need not repeat these rules.
  EXPECT_EQ(first.rows[0].categoryName, "Drama");
  EXPECT_EQ(first.rows[1].categoryName, "Uncategorized");
  auto second = wait(_db->sectionSearchPage("movies", movie, {}, false, 2, 2));
  EXPECT_FALSE(second.hasMore);
  EXPECT_EQ(second.rows.size(), 1);

  const int before = _db->readStatementsForTests();
  // Only empty tokens mean no search at all, so the answer is an empty page, not the whole
  // section.
  const QStringList empties{"", ""};
  EXPECT_TRUE(wait(_db->sectionSearchPage("movies", empties, {}, false, 10, 0)).rows.isEmpty());
  EXPECT_TRUE(wait(_db->sectionSearchPage("movies", movie, {}, false, 0, 0)).rows.isEmpty());
  EXPECT_EQ(_db->readStatementsForTests(), before);  // neither touched the database
}

TEST_F(CatalogDbTest, StreamUrlLookupInChunksFollowsGivenOrder) {
  write("live", numbered(700));
  write("movies", ChannelList{item("m", "Movie", "http://movie/1")});
  QStringList urls;
  // Descending order, opposite to storage, so that rows returned in database order would fail the
  // checks.
  for (int i = 599; i >= 0; --i) urls << QStringLiteral("http://s/%1").arg(i);
  urls << "http://missing" << "http://movie/1" << "http://s/5";
  const int before = _db->readStatementsForTests();
  const ChannelList found = wait(_db->channelsByStreamUrls(urls));
  // 256 + 256 + 91 URLs make three statements.
  EXPECT_EQ(_db->readStatementsForTests() - before, 3);  // 603 URLs in chunks of 256
  ASSERT_EQ(found.size(), 602);
  EXPECT_EQ(found[0].name(), "Item 599");
  EXPECT_EQ(found[599].name(), "Item 0");
  EXPECT_EQ(found[600].name(), "Movie");
  EXPECT_EQ(found[601].name(), "Item 5");
  EXPECT_TRUE(wait(_db->channelsByStreamUrls({})).isEmpty());
}

TEST_F(CatalogDbTest, ClearAndClearAllKeepTablesAndHandle) {
  write("live", numbered(20));
  wait(_db->setMetadata(OJson{{"a", 1}}));
  wait(_db->clear());
  EXPECT_TRUE(wait(_db->isEmpty()));
  // The sync state has to go with the rows, or a later write of the same content could be compared
  // with a state that no longer applies.
  EXPECT_FALSE(wait(_db->getSyncState("live")));
  EXPECT_EQ(wait(_db->readMetadata()), OJson::object());
  wait(_db->clear());  // on an empty database too

  write("movies", numbered(2000));
  wait(_db->clearAll());
  EXPECT_TRUE(wait(_db->isEmpty()));
  // Writing straight after clearAll() shows that the tables are still there and the object is
  // usable without a reset.
  write("live", numbered(3));
  EXPECT_EQ(wait(_db->sectionCount("live")), 3);
}

TEST_F(CatalogDbTest, HardResetSharedByConcurrentCallersAndRecreates) {
  write("live", numbered(10));
  ASSERT_TRUE(QFile::exists(_db->filePath()));
  // QCoro tasks start when called, so the first reset is already under way when the second is
  // requested. The second joins it, which the counter of 1 below confirms.
  auto a = _db->hardReset();
  auto b = _db->hardReset();
  EXPECT_EQ(wait(failureOf(std::move(a))), "");
  EXPECT_EQ(wait(failureOf(std::move(b))), "");
  EXPECT_EQ(_db->hardResetsForTests(), 1);
  // A reset only removes the file; the next call that needs the database creates it again, as the
  // isEmpty() check further down does.
  EXPECT_FALSE(QFile::exists(_db->filePath()));
  // The earlier reset has finished, so this call is a new one and is not merged with it.
  wait(_db->hardReset());
  EXPECT_EQ(_db->hardResetsForTests(), 2);
  EXPECT_TRUE(wait(_db->isEmpty()));
  EXPECT_TRUE(QFile::exists(_db->filePath()));
  EXPECT_TRUE(_db->tvgIdColumnPresent());
}

TEST_F(CatalogDbTest, HardResetWithoutHandleOnlyDeletesFiles) {
  // This object was never opened and its directory was never made, so the reset has nothing to
  // close or delete and must still succeed.
  CatalogDatabase fresh(_dir.path() + "/none");
  EXPECT_EQ(wait(failureOf(fresh.hardReset())), "");
}

TEST_F(CatalogDbTest, MoveOutAndInUnderTheGate) {
  write("live", numbered(4, "Stashed"));
  const QString parked = _dir.path() + "/parked.db";
  EXPECT_TRUE(wait(_db->moveFileOut(parked, {})));
  EXPECT_TRUE(QFile::exists(parked));
  EXPECT_TRUE(wait(_db->isEmpty()));  // a new, empty file

  // A read and a queued write made while the move runs see the moved-in file.
  write("live", numbered(1, "Current"));
  // None of these three is waited for before the next is called, so the read and the write are
  // made while the move is pending.
  auto move = _db->moveFileIn(parked, {});
  auto readDuring = _db->readSection("live");
  auto writeDuring = _db->replaceSection("radios", numbered(2, "Radio"));
  EXPECT_TRUE(wait(std::move(move)));
  // Four rows are the stashed ones; a read that slipped in before the move would have returned the
  // single "Current" row.
  EXPECT_EQ(wait(std::move(readDuring)).size(), 4);
  wait(std::move(writeDuring));
  // The radios were written to the moved-in file. Had the write reached the old file, the move
  // would have replaced it.
  EXPECT_EQ(wait(_db->sectionCount("radios")), 2);
  EXPECT_EQ(wait(_db->sectionCount("live")), 4);

  // Missing source: nothing changes.
  EXPECT_FALSE(wait(_db->moveFileIn(_dir.path() + "/missing.db", {})));
  EXPECT_EQ(wait(_db->sectionCount("live")), 4);
  // Cancelled before it starts.
  EXPECT_FALSE(wait(_db->moveFileOut(parked, [] { return true; })));
  EXPECT_EQ(wait(_db->sectionCount("live")), 4);
  // No database file: the handle is closed and the answer is false.
  wait(_db->hardReset());
  EXPECT_FALSE(wait(_db->moveFileOut(parked + "2", {})));
}

// Records each queued operation as it gets its turn and holds the first one open until the
// test lets it go.
struct QueueTurnLog {
  QStringList turns;
  // firstHeld tells the test that the first operation has its turn; release lets that operation go
  // on. Both are shared pointers, so a waiting coroutine keeps its event alive.
  AsyncEventPtr firstHeld = std::make_shared<AsyncEvent>();
  AsyncEventPtr release = std::make_shared<AsyncEvent>();
};

QCoro::Task<void> logQueueTurn(std::shared_ptr<QueueTurnLog> log, QString operation) {
  log->turns << operation;
  // The size is checked after the append, so only the first operation goes on to wait; later ones
  // return at once.
  if (log->turns.size() > 1) co_return;
  log->firstHeld->set();
  co_await log->release->wait();
}

// Wraps the event's wait in a task so that wait() can take it. The pointer is passed by value and
// lives in the coroutine's frame.
QCoro::Task<void> untilSet(AsyncEventPtr event) { co_await event->wait(); }

TEST_F(CatalogDbTest, QueuedOperationsRunInCallOrderWhileOneIsHeldOpen) {
  auto log = std::make_shared<QueueTurnLog>();
  // The lambda only forwards to a coroutine that takes the log by value. If the lambda were the
  // coroutine itself, its capture would live in the closure and not in the suspended frame.
  _db->setQueueTurnHookForTests([log](QString operation) { return logQueueTurn(log, std::move(operation)); });
  const QString parked = _dir.path() + "/parked.db";

  auto first = _db->replaceSection("live", numbered(300, "First"));
  // Makes sure the first write holds the turn before anything else is queued; the order checked
  // below starts from there.
  wait(untilSet(log->firstHeld));
  auto cleared = _db->clear();
  auto second = _db->replaceSection("movies", numbered(7, "Second"));
  auto out = _db->moveFileOut(parked, {});
  auto third = _db->replaceSectionIfChanged("live", numbered(5, "Third"));
  // While the first operation holds its turn, nothing queued behind it starts, however long
  // the loop runs.
  for (int i = 0; i < 100; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(log->turns.join(" | ").toStdString(), "replaceSection live");
  EXPECT_FALSE(cleared.isReady());
  EXPECT_FALSE(out.isReady());
  EXPECT_FALSE(QFile::exists(parked));

  log->release->set();
  wait(std::move(first));
  wait(std::move(cleared));
  wait(std::move(second));
  EXPECT_TRUE(wait(std::move(out)));
  // The move left a new, empty file, so there is no stored digest to match and the write happens.
  EXPECT_TRUE(wait(std::move(third)));
  EXPECT_EQ(log->turns.join(" | ").toStdString(),
            "replaceSection live | clear | replaceSection movies | moveFileOut | replaceSectionIfChanged live");

  // The moved-out file holds what the clear left plus the second write; the database holds
  // only what came after the move.
  platform::SqliteWorker parkedDb;
  platform::SqliteOpenOptions o;
  o.wal = false;
  parkedDb.openSync(parked, o);
  const auto counts = parkedDb.querySync("SELECT section, COUNT(*) FROM channels GROUP BY section ORDER BY section");
  parkedDb.closeSync();
  // The 300 live rows were cleared before the move, so only movies remain in the parked file. A
  // move that overtook the clear would have carried live rows along.
  ASSERT_EQ(counts.size(), 1u);
  EXPECT_EQ(counts[0][0].toString(), "movies");
  EXPECT_EQ(counts[0][1].toLongLong(), 7);
  EXPECT_EQ(names(wait(_db->readSection("live"))), names(numbered(5, "Third")));
  EXPECT_EQ(wait(_db->sectionCount("movies")), 0);
}

TEST_F(CatalogDbTest, ReplaceCatalogAndIncrementalUpsert) {
  PlaylistData data;
  data.liveTv = numbered(3, "Live");
  data.movies = numbered(2, "Movie");
  data.radios = numbered(1, "Radio");
  data.metadata = OJson{{"k", "v"}};
  wait(_db->replaceCatalog(data));
  auto back = wait(_db->readCatalog());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->liveTv.size(), 3);
  // series was never set in the data; it reads back as an empty section, not as a missing catalog.
  EXPECT_EQ(back->series.size(), 0);
  EXPECT_EQ(back->radios.size(), 1);
  EXPECT_EQ(back->metadata, data.metadata);
  data.movies = numbered(5, "Movie");
  wait(_db->upsertCatalogIncremental(data));
  EXPECT_EQ(wait(_db->sectionCount("movies")), 5);
}

// A catalogue whose changed rows outnumber the kept ones is written in one transaction that
// builds the indexes after its inserts: reads find the same rows, through the same indexes.
TEST_F(CatalogDbTest, ALargeUpsertIsOneWriteAndRebuildsItsIndexes) {
  const auto indexes = [this] {
    QStringList out;
    for (const auto& r : external("SELECT name FROM sqlite_master WHERE type='index' AND tbl_name='channels' ORDER BY name"))
      out << r[0].toString();
    return out;
  };
  // Stored beforehand so that the big upsert has one unchanged section to keep among the new ones.
  write("radios", numbered(4, "Radio"));
  const QStringList before = indexes();
  ASSERT_EQ(before.size(), 3);
  PlaylistData data;
  data.liveTv = numbered(30'000, "Live", 7);
  data.movies = numbered(12'000, "Movie", 5);
  data.radios = numbered(4, "Radio");  // unchanged: not rewritten
  const auto turns = std::make_shared<QStringList>();
  // This hook holds nothing back; it only records names, to show that the upsert takes one turn in
  // the queue and not one for each section.
  _db->setQueueTurnHookForTests([turns](QString op) -> QCoro::Task<void> {
    turns->append(op);
    co_return;
  });
  wait(_db->upsertCatalogIncremental(data));
  EXPECT_EQ(turns->join(" | ").toStdString(), "upsertCatalogIncremental");
  EXPECT_EQ(indexes(), before);
  // Matching index names are not enough: the plans show that the rebuilt indexes are really chosen
  // for category views and URL lookups.
  for (const char* index : {"idx_channels_section_group_ord", "idx_channels_url_key"}) {
    const QString query = QString::fromLatin1(index).endsWith("url_key")
                              ? QStringLiteral("SELECT name FROM channels WHERE url_key = 1")
                              : QStringLiteral("SELECT name FROM channels WHERE section = 'live' AND group_title = 'G3' ORDER BY ord");
    const auto plan = external(QStringLiteral("EXPLAIN QUERY PLAN ") + query);
    ASSERT_FALSE(plan.empty());
    EXPECT_TRUE(plan[0].back().toString().contains(QLatin1String(index))) << plan[0].back().toString().toStdString();
  }
  // With 7 groups, G3 holds items 3, 10, 17, 24 and so on. Offset 1 skips item 3.
  EXPECT_EQ(names(wait(_db->sectionPage("live", QString("G3"), false, false, 3, 1))),
            (QStringList{"Live 10", "Live 17", "Live 24"}));
  // 12,000 items over 5 groups give 2400 each.
  EXPECT_EQ(wait(_db->sectionViewCount("movies", QString("G4"), false)), 2400);
  EXPECT_EQ(names(wait(_db->channelsByStreamUrls({"http://s/29999", "http://s/3"}))).size(), 2);
  const auto states = external("SELECT section, count FROM sync_state ORDER BY section");
  ASSERT_EQ(states.size(), 4u);  // live, movies, radios, series (empty)
  EXPECT_EQ(states[0][1].toLongLong(), 30'000);
  EXPECT_EQ(states[1][1].toLongLong(), 12'000);
  EXPECT_EQ(states[2][1].toLongLong(), 4);
  EXPECT_EQ(states[3][1].toLongLong(), 0);
  EXPECT_EQ(wait(_db->sectionCount("radios")), 4);
  // The digests of sections new to the file are worked out beside their inserts: the same.
  for (const auto& [section, items, tvg] : {std::tuple{"live", data.liveTv, true}, std::tuple{"movies", data.movies, false}}) {
    const auto stored = external(QStringLiteral("SELECT content_hash FROM sync_state WHERE section = '%1'").arg(section));
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0].toString(), CatalogDatabase::sectionHash(items, tvg)) << section;
  }

  // The same catalogue again writes nothing; a small change keeps the indexes as they are.
  EXPECT_FALSE(wait(_db->replaceSectionIfChanged("live", data.liveTv)));
  // Ten changed rows beside 30,004 kept ones: the opposite proportion to the first upsert, with
  // the same indexes expected afterwards.
  data.movies = numbered(10, "Film");
  wait(_db->upsertCatalogIncremental(data));
  EXPECT_EQ(indexes(), before);
  EXPECT_EQ(wait(_db->sectionCount("movies")), 10);
  EXPECT_EQ(wait(_db->sectionCount("live")), 30'000);

  // Big changes beside a kept section, then of every section: old rows go, kept ones stay.
  const auto counts = [this] {
    QStringList out;
    for (const auto& r : external("SELECT section, COUNT(*) FROM channels GROUP BY section ORDER BY section"))
      out << r[0].toString() + u'=' + r[1].toString();
    return out.join(u' ');
  };
  // Live shrinks from 30,000 to 25,000 rows while the four radios are kept, so old live rows must
  // go without touching the radios.
  data.liveTv = numbered(25'000, "Channel", 3);
  data.movies = numbered(5, "Film");
  wait(_db->upsertCatalogIncremental(data));
  EXPECT_EQ(counts(), "live=25000 movies=5 radios=4");
  data.liveTv = numbered(21'000, "Station", 3);
  data.movies = numbered(6, "Film");
  // Now no section is unchanged, so nothing of the former content may remain.
  data.radios = numbered(2, "Radio");
  wait(_db->upsertCatalogIncremental(data));
  EXPECT_EQ(counts(), "live=21000 movies=6 radios=2");
  EXPECT_EQ(indexes(), before);
  // With 3 groups, G1 holds items 1, 4, 7 and so on; the page takes the first two.
  EXPECT_EQ(names(wait(_db->sectionPage("live", QString("G1"), false, false, 2, 0))),
            (QStringList{"Station 1", "Station 4"}));
}

TEST_F(CatalogDbTest, MasterSearchBackendPagesTooShortAndLatestWins) {
  write("movies", numbered(50, "Film"));
  SqliteMasterSearchBackend backend("movies", *_db);
  // A single letter is below the minimum length. The page has its own state for this, and end
  // equals offset because it holds no rows.
  auto tooShort = wait(backend.search("f", 10, 5));
  ASSERT_TRUE(tooShort);
  EXPECT_EQ(tooShort->state, MasterSearchState::tooShort);
  EXPECT_EQ(tooShort->offset, 5);
  EXPECT_EQ(tooShort->end, 5);

  // A negative offset is taken as 0. The first four matches are items 1, 10, 11 and 12, so the
  // second row has ordinal 10.
  auto page = wait(backend.search("Film 1", 4, -3));
  ASSERT_TRUE(page);
  EXPECT_EQ(page->state, MasterSearchState::ok);
  EXPECT_EQ(page->offset, 0);
  EXPECT_EQ(page->end, 4);
  // The total is not worked out for such a page; -1 says so, and hasMore is what callers page by.
  EXPECT_EQ(page->total, -1);
  EXPECT_TRUE(page->hasMore);
  EXPECT_EQ(page->rows[1].ordinal, 10);
  EXPECT_EQ(page->rows[1].category, "G0");

  // An older search still under way answers none once a newer one is submitted. The newer one
  // is submitted from the older one's own staleness check, where the older one is surely
  // running (its query could otherwise finish before a later call).
  std::optional<platform::Task<std::optional<MasterSearchPage>>> newer;
  // The check can run more than once, so the newer search is submitted only the first time. It
  // returns false throughout: the older search must give way because of the newer one, not because
  // its own check reported it stale.
  auto older = backend.search("Film 2", 4, 0, {}, false, [&] {
    if (!newer) newer.emplace(backend.search("Film 3", 4, 0));
    return false;
  });
  // None means superseded, which a caller can tell from a page with no rows.
  EXPECT_FALSE(wait(std::move(older)));
  ASSERT_TRUE(newer);
  auto latest = wait(std::move(*newer));
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->rows[0].channel.name(), "Film 3");

  // Here no newer search exists; the caller's own check is enough to drop the answer.
  auto stale = wait(backend.search("Film", 4, 0, {}, false, [] { return true; }));
  EXPECT_FALSE(stale);

  // A failing search (another section name is fine; a broken file is not) gives an error page.
  QFile::remove(_db->filePath());
  // The reset must come before the directory is made: it closes the open handle, so the next
  // search has to open the path again and fails.
  wait(_db->hardReset());
  QDir().mkpath(_db->filePath());  // a directory where the file should be: open fails
  auto failed = wait(backend.search("Film", 4, 2));
  ASSERT_TRUE(failed);
  // The failure arrives as a page with its own state and no rows, end staying at the offset 2, and
  // not as an exception.
  EXPECT_EQ(failed->state, MasterSearchState::error);
  EXPECT_EQ(failed->end, 2);
  // The position lookup reports the same broken file as -1, a value no real zero-based position
  // can have.
  EXPECT_EQ(wait(_db->sectionPositionInCategory("movies", std::nullopt, 3, false)), -1);
  QDir().rmdir(_db->filePath());
}

}  // namespace
