/*
 * Answers each question about a whole prepared section with one walk over it. The URL search goes
 * through scanPreparedRecords and stops as soon as nothing is left to find, while the two flag
 * builders read the keys of the names index instead. Their results are indexed by ordinal, which
 * is how partitionArabicFirst looks them up. Nothing is kept between calls.
 */
#include "services/prepared/prepared_scans.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "services/prepared/names_index.h"
#include "services/prepared/prepared_format.h"
#include "utils/arabic_content.h"

namespace ombrix {

qsizetype indexOfByte(const std::uint8_t* bytes, std::size_t from, std::size_t to) {
  if (from >= to) return -1;
  const void* hit = std::memchr(bytes + from, 0x1F, to - from);
  return hit ? qsizetype(static_cast<const std::uint8_t*>(hit) - bytes) : -1;
}

std::vector<std::uint32_t> findPreparedOrdinalsByStreamUrls(const QString& dataPath, const QSet<QString>& urls) {
  std::vector<std::uint32_t> found;
  if (urls.isEmpty()) return found;
  QSet<QString> pending = urls;
  std::vector<std::size_t> lengths;
  // The byte lengths of the wanted URLs let the scan pass over a record without decoding its URL;
  // only a field of a matching length becomes a QString.
  for (const QString& url : urls) {
    const auto n = std::size_t(url.toUtf8().size());
    if (std::find(lengths.begin(), lengths.end(), n) == lengths.end()) lengths.push_back(n);
  }
  const auto scanned = scanPreparedRecords(
      dataPath, [&](std::uint32_t ordinal, const std::uint8_t* buf, std::size_t start, std::size_t end) {
        const qsizetype first = indexOfByte(buf, start, end);
        if (first < 0) return true;
        const qsizetype second = indexOfByte(buf, std::size_t(first) + 1, end);
        if (second < 0) return true;
        const qsizetype third = indexOfByte(buf, std::size_t(second) + 1, end);
        if (third < 0) return true;
        const auto length = std::size_t(third - second - 1);
        if (std::find(lengths.begin(), lengths.end(), length) == lengths.end()) return true;
        const QString url = QString::fromUtf8(reinterpret_cast<const char*>(buf) + second + 1, qsizetype(length));
        // remove() is true only for a URL still pending, so a later record with the same URL is
        // not listed again.
        if (pending.remove(url)) found.push_back(ordinal);
        return !pending.isEmpty();
      });
  if (!scanned) throw std::runtime_error("cannot open the prepared data file");
  return found;
}

std::vector<std::uint8_t> arabicFlagsFromNames(const NamesIndex& names) {
  const std::uint32_t count = names.count();
  std::vector<std::uint8_t> flags(count, 0);
  const std::uint8_t* bytes = names.names().data();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t at = names.nameStart(i) + 1;  // after the leading space
    const std::uint32_t end = names.nameEnd(i);
    while (at < end && (bytes[at] == 0x20 || (bytes[at] >= '0' && bytes[at] <= '9'))) ++at;
    // In UTF-8 the lead bytes 0xD8 to 0xDB start the characters U+0600 to U+06FF. A key with
    // nothing left after its digits stays 0.
    if (at < end && bytes[at] >= 0xD8 && bytes[at] <= 0xDB) flags[i] = 1;
  }
  return flags;
}

std::vector<std::uint8_t> hideArabicFlagsFromNames(const NamesIndex& names, std::span<const std::uint8_t> mask) {
  const std::uint32_t count = names.count();
  std::vector<std::uint8_t> flags(count, 0);
  const auto catOf = names.catOf();
  const std::uint8_t* bytes = names.names().data();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t cat = catOf[i];
    // A category index outside the mask, as with an empty mask, leaves the decision to the key.
    if (cat < mask.size() && mask[cat] != 0)
      flags[i] = 1;
    else if (keyBytesAreArabic(bytes, names.nameStart(i), names.nameEnd(i)))
      flags[i] = 1;
  }
  return flags;
}

std::optional<std::vector<std::uint32_t>> partitionArabicFirst(std::span<const std::uint32_t> base,
                                                               std::span<const std::uint8_t> flags, bool reversed) {
  const std::size_t n = base.size();
  if (n < 2) return std::nullopt;
  auto flagged = [&](std::uint32_t ordinal) { return ordinal < flags.size() && flags[ordinal] != 0; };
  std::size_t marked = 0;
  for (std::uint32_t ordinal : base)
    if (flagged(ordinal)) ++marked;
  if (marked == 0 || marked == n) return std::nullopt;
  std::vector<std::uint32_t> out(n);
  // The flagged titles fill places from 0 and the others from marked on, so one walk keeps both
  // groups in order. With base 4, 7, 9, only 7 flagged and reversed set, the walk 9, 7, 4 gives 7,
  // 9, 4.
  std::size_t front = 0;
  std::size_t back = marked;
  for (std::size_t k = 0; k < n; ++k) {
    const std::uint32_t ordinal = reversed ? base[n - 1 - k] : base[k];
    if (flagged(ordinal))
      out[front++] = ordinal;
    else
      out[back++] = ordinal;
  }
  return out;
}

}  // namespace ombrix
