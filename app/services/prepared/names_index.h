#pragma once
// The names index of a prepared section ("<section>.names"): the search key of every record's
// title back to back, so a title search is about one pass over one byte area.
//
// File layout, all integers u32 little-endian:
//   0  "TVRN"        4  version 2       8  count       12 dataBytes (low 32 bits)
//   16 namesBytes    20 CRC-32 of everything after the header
//   24 ends[count]   24+4*count catOf[count]     24+8*count names area
// Name i is 0x20 followed by the UTF-8 key of record i; it spans [ends[i-1], ends[i]).
// A file of another version is not current and is built again.
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ombrix {

namespace names_index {
inline constexpr char kMagic[4] = {'T', 'V', 'R', 'N'};
inline constexpr std::uint32_t kVersion = 2;
inline constexpr std::size_t kHeaderBytes = 24;
}  // namespace names_index

class NamesIndexBuilder {
 public:
  explicit NamesIndexBuilder(std::uint32_t expectedCount);

  // Appends the name of the next record; the key is already folded.
  void add(QStringView key);

  std::uint32_t count() const { return _count; }
  std::uint64_t namesBytes() const { return _namesBytes; }

  // Writes the whole file, truncating. Fails before opening the file when catOf does not
  // hold one entry per name ("catOf has <length> entries for <count> names").
  bool writeToFileSync(const QString& path, std::span<const std::uint32_t> catOf,
                       std::uint64_t dataBytes, QString* error = nullptr) const;

  // The complete file contents (header, ends, catOf, names).
  QByteArray toBytes(std::span<const std::uint32_t> catOf, std::uint64_t dataBytes) const;

 private:
  QByteArray _bytes;
  std::vector<std::uint32_t> _ends;
  std::uint32_t _count = 0;
  std::uint64_t _namesBytes = 0;
};

// A parsed names file; cheap to copy, read-only, safe to share between threads.
class NamesIndex {
 public:
  // nullopt for anything that is not a names file of this count and data size.
  static std::optional<NamesIndex> parse(QByteArray bytes, std::uint32_t expectedCount,
                                         std::uint64_t expectedDataBytes);
  // Reads the file whole and parses it; nullopt when it is missing or not valid.
  static std::optional<NamesIndex> readFile(const QString& path, std::uint32_t expectedCount,
                                            std::uint64_t expectedDataBytes);
  // readFile, keeping the last few parsed files in memory while their size and modification
  // time stay the same: a search then costs no file read. Thread-safe.
  static std::optional<NamesIndex> readFileCached(const QString& path, std::uint32_t expectedCount,
                                                  std::uint64_t expectedDataBytes);
  // Lets go of the kept copy of one file (its section replaced, discarded or parked).
  static void dropCached(const QString& path);

  std::uint32_t count() const { return _d->count; }
  std::span<const std::uint8_t> names() const { return {_d->names, _d->namesBytes}; }
  std::span<const std::uint32_t> ends() const { return {_d->ends, _d->count}; }
  std::span<const std::uint32_t> catOf() const { return {_d->catOf, _d->count}; }
  std::uint32_t nameStart(std::uint32_t i) const { return i == 0 ? 0 : _d->ends[i - 1]; }
  std::uint32_t nameEnd(std::uint32_t i) const { return _d->ends[i]; }

 private:
  struct Data {
    QByteArray bytes;
    std::vector<std::uint32_t> copied;  // ends and catOf when they cannot be read in place
    const std::uint32_t* ends = nullptr;
    const std::uint32_t* catOf = nullptr;
    const std::uint8_t* names = nullptr;
    std::uint32_t count = 0;
    std::uint32_t namesBytes = 0;
  };
  explicit NamesIndex(std::shared_ptr<const Data> d) : _d(std::move(d)) {}
  std::shared_ptr<const Data> _d;
};

// True when the file exists and its header matches the section; never fails.
bool namesIndexIsCurrentSync(const QString& path, std::uint32_t expectedCount,
                             std::uint64_t expectedDataBytes);
QCoro::Task<bool> namesIndexIsCurrent(QString path, std::uint32_t expectedCount,
                                      std::uint64_t expectedDataBytes);

// Rebuilds "<section>.names" from the section's data and categories files. Synchronous file
// work for a background worker; any error, or a data file that changes meanwhile, answers
// false and leaves no temporary file behind.
bool buildNamesIndexFromPrepared(const QString& dir, const QString& section, std::uint32_t count,
                                 std::uint64_t dataBytes);

// The result of one token search.
struct SearchHits {
  std::vector<std::uint32_t> ordinals;  // tier 0, then tier 1, then tier 2; at most maxHits
  std::vector<std::uint32_t> cats;      // catOf of each kept ordinal
  std::int64_t total = 0;               // every matching name, beyond maxHits too
  int t0 = 0;                           // tier-0 hits collected (at most maxHits)
  int t1 = 0;                           // tier-1 hits collected (at most maxHits)

  static const SearchHits& empty();
  bool operator==(const SearchHits&) const = default;
};

// Finds the names that hold every token. Tier 0: the key starts with the query's tokens in
// order; tier 1: every token starts a word; tier 2: the rest. exclusionMask is indexed by
// category (non-zero = excluded); an empty span means none.
SearchHits searchNamesTokens(const NamesIndex& index, const QStringList& tokens,
                             std::span<const std::uint8_t> exclusionMask, bool hideArabic, int maxHits);

// Sorts each tier of the hits by provider position (stable).
SearchHits reorderHitsByProvider(const SearchHits& hits, std::span<const std::uint32_t> providerPos);

}  // namespace ombrix
