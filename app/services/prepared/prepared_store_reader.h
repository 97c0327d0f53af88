#pragma once
// Random access to one prepared section on the UI loop. Opening checks that the files
// belong together (every length, count and offset against the real file sizes) and keeps
// the small parts in memory; records are read on demand in coalesced spans from the data
// file, which stays open. The views answer the browsers' questions per category and order
// under the hide and Arabic-first flags.
#include <QList>
#include <QString>

#include <QFile>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "platform/async.h"
#include "services/prepared/prepared_format.h"
#include "platform/serial_chain.h"

namespace ombrix {

enum class PreparedOrder { provider = 0, az = 1, za = 2 };
// "PreparedOrder.provider", "PreparedOrder.az", "PreparedOrder.za".
QString toString(PreparedOrder order);

// One byte per record; non-zero marks the record. Shared, never changed once built.
using PreparedFlags = std::shared_ptr<const std::vector<std::uint8_t>>;

struct PreparedProviderOrder {
  std::vector<std::uint32_t> providerPos;                     // by ordinal
  std::vector<std::vector<std::uint32_t>> categoryOrdinals;  // per category, by provider position

  // Position of the ordinal in the category's provider-order list, or -1.
  qint64 positionInCategory(qint64 category, qint64 ordinal) const;
};

class PreparedStoreReader : public std::enable_shared_from_this<PreparedStoreReader> {
 public:
  using StaleTest = std::function<bool()>;
  using Entry = std::pair<qint64, PreparedRecord>;

  // The parsed small parts of a section (thread-safe to build in a worker).
  struct Parts {
    PreparedMeta meta;
    std::vector<PreparedCategory> categories;
    std::optional<PreparedProviderOrder> providerOrder;
    std::vector<std::uint64_t> offsets;
    QString dataPath;
  };

  // None when the section is missing, inconsistent, damaged or not a store location.
  static std::optional<Parts> loadParts(const QString& dir, const QString& section);
  static std::shared_ptr<PreparedStoreReader> open(const QString& dir, const QString& section);
  // loadParts in a worker, then the data file is opened on the calling thread.
  static platform::Task<std::shared_ptr<PreparedStoreReader>> openAsync(QString dir, QString section);
  static std::shared_ptr<PreparedStoreReader> fromParts(Parts parts);
  // The meta when it exists, parses, has version 1 and names this section.
  static std::optional<PreparedMeta> readMetaOnly(const QString& dir, const QString& section);

  static std::optional<PreparedRecord> decodeRecord(const std::uint8_t* payload, std::size_t length);
  static std::optional<PreparedProviderOrder> decodeProviderOrder(const QByteArray& bytes,
                                                                  const std::vector<PreparedCategory>& categories,
                                                                  std::uint32_t count);

  ~PreparedStoreReader();
  PreparedStoreReader(const PreparedStoreReader&) = delete;
  PreparedStoreReader& operator=(const PreparedStoreReader&) = delete;

  const PreparedMeta& meta() const { return _parts.meta; }
  std::uint32_t count() const { return std::uint32_t(_parts.offsets.size()); }
  const std::vector<PreparedCategory>& categories() const { return _parts.categories; }
  const std::optional<PreparedProviderOrder>& providerOrder() const { return _parts.providerOrder; }
  const std::vector<std::uint64_t>& offsets() const { return _parts.offsets; }
  const QString& dataPath() const { return _parts.dataPath; }
  bool isClosed() const { return _closed; }

  // Marks the reader closed at once, waits for pending reads, closes the data file.
  platform::Task<void> close();

  // Records in request order; ordinals out of range and damaged records are left out,
  // repeats repeat. Empty for a closed reader or a stale caller.
  platform::Task<QList<PreparedRecord>> readOrdinals(std::vector<qint64> ordinals, StaleTest isStale = {});
  platform::Task<std::vector<Entry>> readEntriesRun(std::vector<qint64> ordinals, StaleTest isStale = {});

  // ---- views ----
  qint64 visibleCount(qint64 category);
  qint64 categoryOrdinalAt(qint64 category, qint64 position, PreparedOrder order);
  qint64 categoryDisplayIndexOf(qint64 category, qint64 ordinal, PreparedOrder order);

  // A flag array whose length is not the record count is taken as none.
  void setHideFlags(PreparedFlags flags);
  void setArabicFlags(PreparedFlags flags);
  const PreparedFlags& hideFlags() const { return _hideFlags; }
  const PreparedFlags& arabicFlags() const { return _arabicFlags; }

  // Test hooks.
  int partitionCacheEntries() const { return int(_partitions.size()); }
  std::size_t cachedOrdinals() const { return _cachedOrdinals; }
  int lastReadSpans() const { return _lastReadSpans; }

 private:
  explicit PreparedStoreReader(Parts parts);

  struct Span {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::vector<std::uint32_t> ordinals;
    QByteArray bytes;
  };
  struct Partition {
    int key = 0;
    std::shared_ptr<const std::vector<std::uint32_t>> list;  // null: no partitioned list
  };

  static platform::Task<std::vector<Entry>> readEntriesImpl(std::shared_ptr<PreparedStoreReader> self,
                                                            std::vector<qint64> ordinals, StaleTest isStale);
  static platform::Task<void> closeImpl(std::shared_ptr<PreparedStoreReader> self);
  std::uint64_t recordEnd(std::uint32_t ordinal) const;
  std::span<const std::uint32_t> baseList(std::size_t category, PreparedOrder order) const;
  PreparedOrder effective(PreparedOrder order) const;
  const std::vector<std::uint32_t>* partitioned(std::size_t category, PreparedOrder order);
  void clearPartitions();

  Parts _parts;
  std::unique_ptr<QFile> _data;
  std::uint64_t _dataLength = 0;
  bool _closed = false;
  bool _fileClosed = false;
  PreparedFlags _hideFlags;
  PreparedFlags _arabicFlags;
  std::optional<std::vector<qint64>> _visibleCounts;
  std::vector<Partition> _partitions;  // most recently used last
  std::size_t _cachedOrdinals = 0;
  SerialChain _reads;
  int _lastReadSpans = 0;
};

}  // namespace ombrix
