#pragma once
// Shared pieces of the prepared store's file formats: file paths, the category list and
// its parser, the record-to-category map and the sequential scan of a data file. The writer,
// the reader and the names index rebuild all go through these.
//
// Data file: records back to back, each a u32 little-endian payload length L followed by L
// bytes holding six UTF-8 fields (id, name, url, logo, category, type) separated by 0x1F.
// Index file: one u64 little-endian offset per record.
// Categories file: u32 count, then per category u16 name length, UTF-8 name, u32 member
// count and that many u32 ordinals, ascending.
// Provider-order file: u32 count N, N u32 provider positions by ordinal, then per category
// its members sorted by provider position.
// Meta file: compact JSON that vouches for the set; written last, removed first. Stores
// written since checksums came hold the CRC-32 of the data, categories and provider-order
// files; older stores without them are still read (their records checked one by one).
#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "platform/json.h"

namespace ombrix {

// One title of a prepared section.
struct PreparedRecord {
  QString id;
  QString name;
  QString url;
  std::optional<QString> logo;
  std::optional<QString> category;
  QString type;  // "movie" or "series"

  bool operator==(const PreparedRecord&) const = default;
};

// The meta file of a prepared section.
struct PreparedMeta {
  static constexpr int kVersion = 1;

  int v = kVersion;
  QString section;
  qint64 count = 0;
  qint64 categoryCount = 0;
  QString hash;  // "<count>:<data length in lower-case hex>"
  qint64 preparedAtMs = 0;
  qint64 sourceBytes = 0;
  qint64 prepareElapsedMs = 0;
  qint64 dataBytes = 0;
  qint64 categoriesBytes = 0;
  qint64 provBytes = 0;  // 0: no provider-order file
  // CRC-32 of the files; none in stores written before they were kept.
  std::optional<std::uint32_t> dataCrc;
  std::optional<std::uint32_t> categoriesCrc;
  std::optional<std::uint32_t> provCrc;

  // None for a missing required key or a value of the wrong type; never throws.
  static std::optional<PreparedMeta> fromJson(const platform::OJson& json);
  platform::OJson toJson() const;
  static QString hashOf(qint64 count, qint64 dataBytes);

  bool operator==(const PreparedMeta&) const = default;
};

struct PreparedCategory {
  QString name;
  std::vector<std::uint32_t> ordinals;  // ascending, each below the record count

  std::size_t count() const { return ordinals.size(); }
  // Index of the ordinal in the member list, or -1 when it is not a member.
  qsizetype positionOf(std::uint32_t ordinal) const;
};

inline constexpr std::uint32_t kNoCategory = 0xFFFFFFFFu;

// Little-endian u32 at p (every length, count and ordinal of the prepared files).
inline std::uint32_t readLeU32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
         (std::uint32_t(p[3]) << 24);
}

// CRC-32 (zlib's) of bytes, continuing from crc (0 to start).
std::uint32_t preparedCrc(std::uint32_t crc, const void* bytes, std::size_t length);

// Whether a record's payload is one the reader can show: valid UTF-8 with the six fields.
bool isSoundRecordPayload(const std::uint8_t* payload, std::size_t length);

// Checks a data file against its index: records lie back to back at exactly those offsets
// and fill the file, every payload is sound, and the file's CRC-32 is crc when one is given.
// False for anything else and on a read error.
bool verifyPreparedData(const QString& dataPath, const std::vector<std::uint64_t>& offsets,
                        std::uint64_t dataLength, std::optional<std::uint32_t> crc);

// "<dir>/<section>.<kind>", e.g. ".../prepared/movies.data".
QString preparedFilePath(const QString& dir, const QString& section, const QString& kind);

// True when the section name is a plain lower-case word and the directory lies inside the
// application's no-backup directory (symbolic links resolved where they exist). Store files
// are opened, written and replaced only there.
bool isPreparedStoreLocation(const QString& dir, const QString& section);

// Deletes the file if it exists; every error is swallowed.
void deleteQuietly(const QString& path);

// For each ordinal below count, the index of the last category that lists it, or kNoCategory.
std::vector<std::uint32_t> catOfFromCategories(const std::vector<PreparedCategory>& categories,
                                               std::uint32_t count);

// Parses a categories file. Fails (nullopt) on a short read, a name that is not valid UTF-8,
// an ordinal not below recordCount, or a category count other than the expected one.
std::optional<std::vector<PreparedCategory>> parseCategoriesBytes(
    const QByteArray& bytes, std::uint32_t recordCount,
    std::optional<std::uint32_t> expectedCategoryCount = std::nullopt);

// The bytes of a categories file. Every U+001F in a name becomes a space, and a name longer
// than 512 bytes of UTF-8 is cut at a character boundary.
QByteArray encodeCategoriesBytes(const std::vector<PreparedCategory>& categories);

// inverse[order[i]] = i; none when a value is not below the length or occurs twice.
std::optional<std::vector<std::uint32_t>> invertPermutation(std::span<const std::uint32_t> order);

// Per category, its ordinals sorted by provider position; none when the order is not a
// permutation or a record is listed twice.
std::optional<std::vector<std::vector<std::uint32_t>>> buildCategoryProviderOrder(
    std::span<const std::uint32_t> providerOrder, const std::vector<PreparedCategory>& categories);

// The provider-order file: count, the order by ordinal, then the per-category lists.
QByteArray encodeProviderOrder(std::span<const std::uint32_t> providerOrder,
                               const std::vector<std::vector<std::uint32_t>>& categoryOrdinals);

// Visitor of a sequential scan: the record's ordinal, the read buffer and the payload's
// [start, end) in it. The buffer is reused, so a visitor copies what it keeps. Answer false
// to stop.
using PreparedRecordVisitor =
    std::function<bool(std::uint32_t ordinal, const std::uint8_t* buffer, std::size_t start, std::size_t end)>;

// Visits the complete records of a data file in order and answers how many were visited
// (the one whose visitor answered false included). Damaged data or an I/O error ends the
// scan early; nullopt only when the file cannot be opened.
std::optional<std::uint64_t> scanPreparedRecords(const QString& dataPath, const PreparedRecordVisitor& visitor);

}  // namespace ombrix
