#pragma once
// Whole-section work over a prepared store for background workers: finding records by
// stream URL, and the per-title flags of the hide-Arabic and Arabic-first preferences taken
// from the names index. partitionArabicFirst is the reader's (UI loop) share of the latter.
#include <QSet>
#include <QString>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombrix {

class NamesIndex;

// Index of the first 0x1F in bytes[from, to), or -1.
qsizetype indexOfByte(const std::uint8_t* bytes, std::size_t from, std::size_t to);

// Ordinals whose url field is in the set, in data order, one per distinct URL (its first
// record). An empty set answers at once without reading. Throws when the file cannot be
// opened.
std::vector<std::uint32_t> findPreparedOrdinalsByStreamUrls(const QString& dataPath, const QSet<QString>& urls);

// One byte per title: 1 when the first letter of its key (after spaces and ASCII digits)
// is Arabic.
std::vector<std::uint8_t> arabicFlagsFromNames(const NamesIndex& names);

// One byte per title: 1 when its category is marked in the mask (one byte per category;
// empty = no mask) or its key reads as Arabic.
std::vector<std::uint8_t> hideArabicFlagsFromNames(const NamesIndex& names, std::span<const std::uint8_t> mask);

// The ordinals with the flagged ones first, both groups in walk order (from the end when
// reversed); the result is already in display order. None when nothing would move.
std::optional<std::vector<std::uint32_t>> partitionArabicFirst(std::span<const std::uint32_t> base,
                                                               std::span<const std::uint8_t> flags, bool reversed);

}  // namespace ombrix
