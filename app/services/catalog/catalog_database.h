#pragma once
// The loaded catalogue in one SQLite file, "catalog.db", in the no-backup directory: every
// section's items in delivery order, the playlist metadata, a small key-value table and a
// content hash per section so that unchanged sections are not written again.
//
// Every operation is a coroutine for the UI loop; statements run on the database's own
// SQLite worker thread. Writes that replace a section, clear the tables or move the file go
// through one operation queue; while a file move or hard reset runs, a file gate makes every
// access wait. Every value reaches SQL bound, never spliced into statement text.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "models/channel.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "platform/json.h"
#include "platform/sqlite_worker.h"
#include "platform/async_event.h"
#include "platform/latest_wins_runner.h"
#include "services/search/master_search_page.h"

namespace ombrix {

struct CatalogSyncState {
  QString section;
  qint64 lastSyncMs = 0;
  QString contentHash;
  qint64 count = 0;
};

struct CatalogCategoryEntry {
  qint64 count = 0;
  QString name;
};

struct CatalogSearchRow {
  QString categoryName;
  Channel channel;
  qint64 ord = 0;
};

struct CatalogSearchPage {
  bool hasMore = false;
  QList<CatalogSearchRow> rows;
};

// A statement (or a condition) with its bound arguments.
struct SqlText {
  QString sql;
  platform::SqlParams args;
};

class CatalogDatabase {
public:
  using CancelTest = std::function<bool()>;
  template <class T = void>
  using Task = platform::Task<T>;

  static inline const QString kUncategorized = QStringLiteral("Uncategorized");
  static constexpr int kMetadataCap = 262144;
  static constexpr int kReadPageRows = 5000;
  static constexpr int kUrlChunk = 256;

  // The process-wide database in AppDirs::noBackup().
  static CatalogDatabase& instance();
  // A database of its own in that directory (tests, benchmarks, tools).
  explicit CatalogDatabase(QString directory);
  ~CatalogDatabase();
  CatalogDatabase(const CatalogDatabase&) = delete;
  CatalogDatabase& operator=(const CatalogDatabase&) = delete;

  QString filePath() const;

  // ---- writing --------------------------------------------------------------------------
  // True when the section was written; false when only its sync time was refreshed.
  Task<bool> replaceSectionIfChanged(QString section, ChannelList items);
  Task<void> replaceSection(QString section, ChannelList items);
  Task<void> replaceCatalog(PlaylistData data);
  Task<void> upsertCatalogIncremental(PlaylistData data);
  Task<void> setMetadata(platform::OJson metadata);
  Task<void> setMeta(QString key, QString value);
  Task<std::optional<QString>> getMeta(QString key);
  Task<platform::OJson> readMetadata();  // an empty object when absent or unreadable
  Task<std::optional<CatalogSyncState>> getSyncState(QString section);
  Task<qint64> sectionCount(QString section);
  Task<bool> isEmpty();
  // The stash's file moves; the cancellation test answers true once the caller gave up.
  Task<bool> moveFileIn(QString sourcePath, CancelTest cancelled);
  Task<bool> moveFileOut(QString destinationPath, CancelTest cancelled);

  // Column values of one item in the order section, ord, id, name, stream_url, logo_url,
  // group_title, type[, tvg_id]; limits applied, data: and oversized logos dropped.
  static platform::SqlParams channelRow(const QString& section, qint64 ord, const Channel& item, bool includeTvgId);
  // "<count>:<fnv1a32 hex>" over the items' own (uncut) fields.
  static QString sectionHash(const ChannelList& items, bool includeTvgId);
  // Worker thread: adds the tvg_id column when missing; true when it exists.
  static bool ensureTvgIdColumn(platform::SqliteConnection& connection);
  // The optional columns an opened file has.
  struct SchemaColumns {
    bool tvgId = false;
    bool urlKey = false;  // the integer key the URL lookup's index is over
  };

  // ---- reading --------------------------------------------------------------------------
  // All items in ord order; live separator rows ("#", "#####", "# NEWS") skipped.
  Task<ChannelList> readSection(QString section);
  Task<std::optional<PlaylistData>> readCatalog();  // none when no item is stored
  static SqlText buildViewWhere(const QString& section, bool hideArabic,
                                const std::optional<QString>& category = std::nullopt,
                                const QStringList& excludeCategories = {}, const QStringList& tokens = {});
  Task<ChannelList> sectionPage(QString section, std::optional<QString> category, bool descending, bool hideArabic,
                                int limit, int offset);
  Task<qint64> sectionViewCount(QString section, std::optional<QString> category, bool hideArabic);
  // Number of view items before ord; -1 when not available (never fails).
  Task<qint64> sectionPositionInCategory(QString section, std::optional<QString> category, qint64 ord,
                                         bool hideArabic);
  static SqlText buildPositionSql(const QString& section, const std::optional<QString>& category, qint64 ord,
                                  bool hideArabic);
  Task<QList<CatalogCategoryEntry>> sectionCategories(QString section, bool hideArabic = false);
  Task<CatalogSearchPage> sectionSearchPage(QString section, QStringList tokens, QStringList excludeCategories,
                                            bool hideArabic, int limit, int offset);
  static SqlText buildSearchPageSql(const QString& section, const QStringList& tokens,
                                    const QStringList& excludeCategories, bool hideArabic, int limit, int offset);
  // Items for the given URLs in the given order (first stored item per URL; every section).
  Task<ChannelList> channelsByStreamUrls(QStringList urls);

  // ---- clearing -------------------------------------------------------------------------
  Task<void> clear();     // every row of channels, sync_state and meta, in one transaction
  Task<void> clearAll();  // the same, then VACUUM (failures and time-outs only logged)
  Task<void> hardReset();  // closes and deletes the file; concurrent calls share one reset

  // Test hooks.
  int readStatementsForTests() const { return _readStatements; }
  void setVacuumTimeoutForTests(int ms) { _vacuumTimeoutMs = ms; }
  int hardResetsForTests() const { return _hardResets; }
  bool tvgIdColumnPresent() const { return _tvgIdPresent; }
  bool urlKeyColumnPresent() const { return _urlKeyPresent; }
  // Awaited by every queued operation as soon as it has its turn (it keeps the turn while
  // the hook runs); the argument names the operation, e.g. "clear" or "replaceSection live".
  using QueueTurnHook = std::function<Task<void>(QString operation)>;
  void setQueueTurnHookForTests(QueueTurnHook hook) { _turnHook = std::move(hook); }

  // One section's new rows and their content hash.
  struct SectionWrite {
    QString section;
    ChannelList items;
    QString hash;
    bool hashBeside = false;  // the digest is worked out while the rows go in, not before
  };

private:
  struct OpenState;
  struct HardResetState;
  class QueueTurn;

  Task<void> handle();
  Task<void> openWithRecovery();
  Task<void> openAt(QString path);
  Task<void> closeHandle(const char* failureLog);
  Task<QueueTurn> enterQueue(QString operation);
  Task<void> commitSection(QString section, ChannelList items, QString hash);
  Task<void> commitSections(std::vector<SectionWrite> writes);
  // The section's write when its items differ from the stored ones; else only its sync time.
  Task<std::optional<SectionWrite>> changedSection(QString section, ChannelList items, QString hash);
  Task<platform::SqlRows> read(QString sql, platform::SqlParams args);
  Task<void> clearTables();
  Task<void> runHardReset();
  Task<void> deleteDatabaseFiles();
  static Task<QString> sectionHashInWorker(ChannelList items, bool includeTvgId);

  std::unique_ptr<platform::SqliteWorker> _worker;
  QString _directory;
  bool _isOpen = false;
  bool _tvgIdPresent = false;
  bool _urlKeyPresent = false;
  std::shared_ptr<OpenState> _opening;
  AsyncEventPtr _fileGate;
  AsyncEventPtr _serialTail;
  std::shared_ptr<HardResetState> _hardReset;
  int _readStatements = 0;
  int _vacuumTimeoutMs = 20000;
  int _hardResets = 0;
  QueueTurnHook _turnHook;
};

// Title search over one section of the catalog database. Only the newest search of a
// backend delivers its page; older ones answer none.
class SqliteMasterSearchBackend {
public:
  explicit SqliteMasterSearchBackend(QString section, CatalogDatabase& database = CatalogDatabase::instance());

  const QString& section() const { return _section; }

  // None when superseded or when isStale (if given) answers true; never fails.
  platform::Task<std::optional<MasterSearchPage>> search(QString query, int limit, int offset,
                                                         QStringList excludeCategories = {}, bool hideArabic = false,
                                                         std::function<bool()> isStale = {});

private:
  QString _section;
  CatalogDatabase* _db;
  LatestWinsRunner<MasterSearchPage> _runner;
};

}  // namespace ombrix
