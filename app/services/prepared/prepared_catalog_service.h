#pragma once
// The process-wide owner of the prepared store at run time: one open reader per section and
// generation (single flight), title searches over a section's names index in background
// workers (an LRU of 8 results per section, latest-wins lanes "main" and "favmatch"), the
// names index kept present (built from the data file when missing, with a five-minute
// memo of a failed build), record lookup by stream URL, and the per-title flags behind the
// hide-Arabic and Arabic-first preferences. State lives on the UI loop; workers get copies.
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/async.h"
#include "services/search/master_search_page.h"
#include "services/prepared/prepared_format.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/prepared/prepared_store_writer.h"

namespace ombrix {

enum class ArabicFirstStatus { off, active, unavailable, building };

// The named arguments of PreparedCatalogService::searchSection.
struct PreparedSearchOptions {
  QSet<QString> excludeCategories;
  bool hideArabic = false;
  std::function<bool()> isStale;
  QString lane = QStringLiteral("main");  // or "favmatch" (favourite matching)
  int maxHits = 1500;
  PreparedOrder order = PreparedOrder::az;
  bool waitForBackfill = true;
};

class PreparedCatalogService {
 public:
  using StaleTest = std::function<bool()>;
  using ReaderPtr = std::shared_ptr<PreparedStoreReader>;

  static constexpr int kSearchCacheEntries = 8;
  static constexpr qint64 kBackfillRetryMs = 300000;
  static constexpr int kHideWaitMs = 2500;
  static constexpr int kArabicFirstWaitMs = 400;
  static inline const QString kMainLane = QStringLiteral("main");
  static inline const QString kFavMatchLane = QStringLiteral("favmatch");

  using SearchOptions = PreparedSearchOptions;

  // The store in "<no-backup dir>/prepared".
  static PreparedCatalogService& instance();
  // A service over a store directory of its own (tests, tools); it must lie inside the
  // application's no-backup directory.
  explicit PreparedCatalogService(QString dir);
  ~PreparedCatalogService();
  PreparedCatalogService(const PreparedCatalogService&) = delete;
  PreparedCatalogService& operator=(const PreparedCatalogService&) = delete;

  QString dirPath() const;

  // Tells whether the section loader is loading the section right now (set by the browser).
  void setSectionBusyTest(std::function<bool(const QString& section)> test);
  // Told on the UI loop when opening a section found its store damaged and deleted it: the
  // section has no titles until it is prepared again (the section loader listens).
  void setDamagedListener(std::function<void(const QString& section)> listener);

  platform::Task<ReaderPtr> reader(QString section, qint64 generation);
  platform::Task<std::optional<PreparedMeta>> metaOf(QString section);
  // Forgets the section's reader, search results, failure memo and flags; closes the reader.
  platform::Task<void> invalidate(QString section);
  // invalidate, makes running writes of the section stale, then deletes its files.
  platform::Task<void> deleteSection(QString section);

  // ---- preparation ownership ----
  // The lease a preparation of the section carries; takes the section over from older ones.
  PreparedWriteLease beginPreparation(const QString& section) const;
  // Makes every running preparation of the section stale (a cancel or a playlist switch).
  void revokeWrites(const QString& section) const;
  // The loader's discard of a finished job: deletes the section only while the job's lease
  // is still the current one, so a stale job never deletes a newer owner's files.
  platform::Task<bool> discard(QString section, PreparedWriteLease lease);

  // ---- search ----
  // None when the caller went stale or a newer search of the same lane superseded this one.
  platform::Task<std::optional<MasterSearchPage>> searchSection(QString section, QString query, int limit,
                                                                int offset, qint64 generation,
                                                                PreparedSearchOptions options = {});
  platform::Task<bool> ensureNamesIndex(QString section, qint64 generation);
  platform::Task<QList<PreparedRecord>> recordsByStreamUrls(QString section, QStringList urls);

  // ---- flags ----
  platform::Task<void> applyHideArabic(QString section, ReaderPtr reader, bool enabled);
  platform::Task<ArabicFirstStatus> applyArabicFirst(QString section, ReaderPtr reader, bool enabled);
  // One byte per category, 1 for Arabic categories; none when there is none.
  static std::optional<std::vector<std::uint8_t>> arabicCategoryMask(const PreparedStoreReader& reader);
  // The store generation flags and memos belong to: "<count>|<dataBytes>".
  static QString storeGeneration(const PreparedStoreReader& reader);

  // Diagnostic hooks the browsers and the player call; they have no effect.
  static void logCatalogOrder(const QString& order);
  static void logCatalogOrderM3u();

  // Test hooks.
  int searchCacheSize(const QString& section) const;
  int workerSearchesForTests() const;
  int backfillRunsForTests() const;

  struct Core;

 private:
  std::shared_ptr<Core> _core;
};

}  // namespace ombrix
