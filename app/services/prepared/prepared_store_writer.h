#pragma once
// Writes a prepared section in one synchronous run (inside the preparer's background worker)
// and deletes sections. Files are written under ".part" names and moved into place with the
// meta file last; the old meta is removed before the first move, so a crash between moves
// never pairs an old meta with new data.
//
// Ownership: a preparation holds a PreparedWriteLease taken when it started. A newer lease
// for the section, or a revoke (playlist switch, deletion), makes it stale; a stale write
// stops at its next check, removes its own ".part" files and never moves anything into
// place. Writes and asynchronous deletions of one section never overlap.
#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

#include "platform/async.h"
#include "services/prepared/prepared_format.h"

namespace ombrix {

namespace detail {
struct PreparedSectionGate;
}

// A write was abandoned because its lease went stale.
class PreparedWriteSuperseded : public std::runtime_error {
 public:
  PreparedWriteSuperseded() : std::runtime_error("prepared write superseded") {}
};

class PreparedWriteLease {
 public:
  // No lease: a write that nothing can supersede (tools, tests).
  PreparedWriteLease() = default;

  // A new lease for the section; every older lease of it becomes stale. Any thread.
  static PreparedWriteLease acquire(const QString& dir, const QString& section);
  // Makes every lease of the section stale. Any thread; never blocks on a running write.
  static void revoke(const QString& dir, const QString& section);

  bool isNull() const { return !_gate; }
  // True for a null lease and for the section's newest lease while not revoked.
  bool isCurrent() const;
  // Runs fn while holding the section's commit lock when the lease is current; false
  // otherwise. Used for the moves and for owner-checked deletions.
  bool runIfCurrent(const std::function<void()>& fn) const;

 private:
  friend class PreparedStoreWriter;
  std::shared_ptr<detail::PreparedSectionGate> _gate;
  quint64 _generation = 0;
};

// Encodes records into the data file through one buffer of 8 MiB, flushed at 6 MiB.
class PreparedRecordEncoder {
 public:
  using Sink = std::function<void(const std::uint8_t* bytes, std::size_t length)>;
  static constexpr std::size_t kBufferBytes = 8 * 1024 * 1024;
  static constexpr std::size_t kFlushAtBytes = 6 * 1024 * 1024;

  explicit PreparedRecordEncoder(Sink sink, std::size_t bufferBytes = kBufferBytes);

  // Appends one record; answers the bytes it took (4 + payload length).
  std::size_t add(const PreparedRecord& record);
  // Appends a record encodeRecord wrote earlier; answers the bytes it took.
  std::size_t addEncoded(const std::uint8_t* record);
  void flush();
  std::size_t bufferSize() const { return _capacity; }

  // The most bytes encodeRecord can write for the record.
  static std::size_t worstCase(const PreparedRecord& record);
  // Writes the record as the data file holds it (4-byte length, then the payload) at `out`,
  // which has room for worstCase(record); answers the bytes written.
  static std::size_t encodeRecord(const PreparedRecord& record, std::uint8_t* out);
  // The bytes a record written by encodeRecord takes.
  static std::size_t encodedSize(const std::uint8_t* record);

 private:
  void ensureRoom(std::size_t bytes);
  Sink _sink;
  std::unique_ptr<std::uint8_t[]> _buffer;
  std::size_t _capacity = 0;
  std::size_t _used = 0;
};

// Runs fn under the section's commit lock, so that it never interleaves with the moves of a
// write or a deletion (the names rebuild's final move).
void withPreparedCommitLock(const QString& dir, const QString& section, const std::function<void()>& fn);

class PreparedStoreWriter {
 public:
  using Progress = std::function<void(double fraction)>;

  struct Input {
    QString dir;
    QString section;
    std::vector<PreparedRecord> records;       // in ordinal (A to Z) order, unless `order` is given
    // Records already encoded (PreparedRecordEncoder::encodeRecord), each with its names-index
    // key; used in place of `records` when not empty. `storage` keeps the bytes alive.
    struct Encoded {
      const std::uint8_t* record = nullptr;
      QStringView namesKey;
    };
    std::vector<Encoded> encoded;
    std::shared_ptr<const void> storage;
    // When not empty, the record at ordinal i is records[order[i]] (a permutation).
    std::vector<std::uint32_t> order;
    std::vector<PreparedCategory> categories;  // in display order; members ascending
    std::vector<std::uint32_t> providerOrder;  // provider position of each record
    qint64 sourceBytes = 0;
    qint64 elapsedMs = 0;
    Progress progress;         // optional; every 4096 records
    PreparedWriteLease lease;  // null: never superseded
  };

  // Writes the whole section and answers its meta. Throws when the data, index,
  // categories or meta file cannot be written (the text ends with "the device's storage is
  // full" when the volume had no room) or moved, when the location is not a store
  // location, and PreparedWriteSuperseded when the lease went stale. A names index or
  // provider order that cannot be written only costs that file.
  static PreparedMeta writeAll(const Input& input);

  // Synchronous; never throws. Leaves the ".part" files of a running write alone.
  static void deleteSection(const QString& dir, const QString& section);
  // On a worker, after any running write of the section; meta first. With a lease, stops
  // as soon as the lease is no longer current. Never fails.
  static platform::Task<void> deleteSectionAsync(QString dir, QString section, PreparedWriteLease lease = {});
  // On a worker: deletes the section only when, with commits held off, its meta still reads
  // over files that do not open. A reader that failed while a commit was moving files in
  // must not delete the store that commit just finished. Answers whether it deleted.
  static platform::Task<bool> deleteSectionIfInconsistent(QString dir, QString section);
  static void sweepPartFiles(const QString& dir, const QString& section);
};

}  // namespace ombrix
