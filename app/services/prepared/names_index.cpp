/*
 * Builds, stores, loads and searches a flat byte table of folded titles, one name per record.
 * NamesIndexBuilder collects the keys in record order and writes them behind a header, an
 * end-offset table and a category table; NamesIndex checks such bytes and gives views into them.
 * buildNamesIndexFromPrepared feeds the builder from a section's data and categories files, then
 * moves the result into place under the commit lock. searchNamesTokens runs a TokenSearch over the
 * names area and sorts matches into three tiers, which reorderHitsByProvider can sort again.
 * Parsed files are shared through a small list guarded by a mutex.
 */
#include "services/prepared/names_index.h"

#include "platform/json.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <algorithm>
#include <bit>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "services/prepared/prepared_format.h"
#include "services/prepared/prepared_store_writer.h"
#include "utils/search_keys.h"
#include "utils/arabic_content.h"

namespace ombrix {
namespace {

using names_index::kHeaderBytes;

// Writes the low byte first whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void appendU32(QByteArray& out, std::uint32_t v) {
  const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  out.append(b, 4);
}

void appendU32s(QByteArray& out, std::span<const std::uint32_t> values) {
  // On a little-endian host the array already has the file's byte layout, so it goes out in one
  // append; other hosts convert value by value.
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * 4));
  } else {
    for (std::uint32_t v : values) appendU32(out, v);
  }
}

// Holds what parse needs once the header is accepted. The stored data size is compared inside
// acceptHeader and not kept.
struct Header {
  std::uint32_t count = 0;
  std::uint32_t namesBytes = 0;
  std::uint32_t crc = 0;
};

// The header of a names file of fileLength bytes whose first bytes are `head`.
std::optional<Header> acceptHeader(const std::uint8_t* head, std::size_t headBytes, std::uint64_t fileLength,
                                   std::uint32_t expectedCount, std::uint64_t expectedDataBytes) {
  // headBytes is what can be read at `head`, fileLength the size of the whole file. parse passes
  // the same number for both; namesIndexIsCurrentSync has read the 24 header bytes only.
  if (headBytes < kHeaderBytes || fileLength < kHeaderBytes) return std::nullopt;
  if (std::memcmp(head, names_index::kMagic, 4) != 0) return std::nullopt;
  if (readLeU32(head + 4) != names_index::kVersion) return std::nullopt;
  Header h;
  h.count = readLeU32(head + 8);
  if (h.count != expectedCount) return std::nullopt;
  // The file keeps just the low 32 bits of the data size, so the expected size is cut the same
  // way: 0x100000005 compares as 5.
  if (readLeU32(head + 12) != std::uint32_t(expectedDataBytes & 0xFFFFFFFFu)) return std::nullopt;
  h.namesBytes = readLeU32(head + 16);
  // The length must match exactly, which later lets parse form the table and names pointers
  // without further bounds checks. Two names in 10 bytes need 24 + 16 + 10 = 50. The 8ull keeps
  // the sum in 64 bits for large counts.
  if (fileLength != kHeaderBytes + 8ull * h.count + h.namesBytes) return std::nullopt;
  h.crc = readLeU32(head + 20);
  return h;
}

// Stands for the content of a file without reading it: two equal stamps are taken to mean that
// nothing was written in between.
struct FileStamp {
  std::uintmax_t size = 0;
  std::filesystem::file_time_type modified;
  bool operator==(const FileStamp&) const = default;
};

// UTF-16 keeps non-ASCII directories working where the narrow encoding is not UTF-8.
std::filesystem::path fsPath(const QString& path) { return std::filesystem::path(path.toStdU16String()); }

std::optional<FileStamp> stampOf(const QString& path) {
  // The error_code overloads keep file system errors from throwing; a missing file, a directory or
  // a failed query all give nullopt.
  std::error_code ec;
  const std::filesystem::path p = fsPath(path);
  if (!std::filesystem::is_regular_file(p, ec) || ec) return std::nullopt;
  FileStamp s;
  s.size = std::filesystem::file_size(p, ec);
  if (ec) return std::nullopt;
  s.modified = std::filesystem::last_write_time(p, ec);
  if (ec) return std::nullopt;
  return s;
}

// A search token cut to the code-point limit of search tokens (never inside a surrogate pair).
QString boundedToken(const QString& token) {
  qsizetype units = 0;
  // Counts code points while stepping in UTF-16 units: a full surrogate pair moves two units, a
  // lone surrogate one. A token within the limit is returned as it is.
  for (int runes = 0; units < token.size() && runes < search_keys::kMaxTokenRunes; ++runes) {
    units += (token[units].isHighSurrogate() && units + 1 < token.size() && token[units + 1].isLowSurrogate()) ? 2 : 1;
  }
  return units < token.size() ? token.left(units) : token;
}

constexpr std::size_t kNotFound = std::size_t(-1);

// The first position at or after `from` where the needle a[0, L) starts in hay[0, n). Compares
// the needle's first and last bytes at 16 positions per step and checks the middle only where
// both agree: on name text that almost never happens by chance, so the scan runs near memory
// speed even for two-letter needles, where skip tables barely skip.
std::size_t findAnchor(const std::uint8_t* hay, std::size_t n, std::size_t from, const std::uint8_t* a,
                       std::size_t L) {
  // The order matters because the sizes are unsigned: `from > n` has to be ruled out before n -
  // from is formed, or the difference would wrap to a huge number.
  if (L == 0 || from > n || n - from < L) return kNotFound;
  if (L == 1) {
    const void* hit = std::memchr(hay + from, a[0], n - from);
    return hit ? std::size_t(static_cast<const std::uint8_t*>(hit) - hay) : kNotFound;
  }
  const std::size_t lastStart = n - L;  // the last position a match may start at
  std::size_t g = from;
#if defined(__SSE2__)
  const __m128i first = _mm_set1_epi8(char(a[0]));
  const __m128i last = _mm_set1_epi8(char(a[L - 1]));
  // A block reads hay[g, g + 16) and hay[g + L - 1, g + L + 15): both inside while g + 16 <= lastStart + 1.
  while (g + 16 <= lastStart + 1) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + g));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + g + L - 1));
    // Bit k is set when hay[g + k] equals the needle's first byte and hay[g + k + L - 1] its last,
    // so each set bit is a possible start.
    auto mask = unsigned(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(head, first), _mm_cmpeq_epi8(tail, last))));
    while (mask != 0) {
      const std::size_t at = g + std::size_t(std::countr_zero(mask));
      // The two outer bytes already agree, so L - 2 bytes remain to compare; a two-byte needle has
      // no middle and matches at once. Taking the lowest bit first returns the earliest match in
      // the block.
      if (L == 2 || std::memcmp(hay + at + 1, a + 1, L - 2) == 0) return at;
      // Clears the lowest set bit and so moves on to the next candidate of this block.
      mask &= mask - 1;
    }
    g += 16;
  }
#endif
  // Covers the starts that no longer fill a block, or all of them without SSE2. With n = 20 and L
  // = 3 the last start is 17: one block tests 0 to 15, and this loop tests 16 and 17. Limiting
  // memchr to lastStart keeps hay[at + L - 1] inside the buffer.
  while (g <= lastStart) {
    const void* hit = std::memchr(hay + g, a[0], lastStart + 1 - g);
    if (!hit) return kNotFound;
    const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(hit) - hay);
    if (hay[at + L - 1] == a[L - 1] && std::memcmp(hay + at + 1, a + 1, L - 2) == 0) return at;
    g = at + 1;
  }
  return kNotFound;
}

// Each candidate name is examined once, from the first place the longest token appears in it.
class TokenSearch {
 public:
  // Needs at least one token, since run() reads _tokens[_anchor]. Matching is byte for byte, so
  // tokens must be folded the same way as the stored keys.
  TokenSearch(const NamesIndex& index, const QStringList& tokens)
      : _index(index), _names(index.names()) {
    _tokens.reserve(tokens.size());
    for (const QString& t : tokens) _tokens.push_back(boundedToken(t).toUtf8());
    // The leading space lines up with the 0x20 that opens each name, so the tokens "star" and "wa"
    // give the phrase " star wa".
    _phrase = " ";
    for (std::size_t i = 0; i < _tokens.size(); ++i) {
      if (i > 0) _phrase.append(' ');
      _phrase.append(_tokens[i]);
    }
    for (std::size_t i = 0; i < _tokens.size(); ++i) {
      _needles.push_back(' ' + _tokens[i]);
      // The longest token in UTF-8 bytes becomes the anchor, as it tends to match the fewest
      // names. The strict comparison lets the first of equally long tokens win.
      if (_tokens[i].size() > _tokens[_anchor].size()) _anchor = i;
    }
  }

  // Calls onMatch once for each name in which an anchor match begins, in ascending ordinal order.
  // It finds the anchor, maps the position to a name, then continues from that name's end. Callers
  // test the other tokens themselves.
  template <typename OnMatch>
  void run(OnMatch onMatch) const {
    const QByteArray& anchor = _tokens[_anchor];
    const std::size_t L = std::size_t(anchor.size());
    const std::size_t n = _names.size();
    // An empty anchor means that all tokens are empty, as it is the longest; such a search matches
    // nothing.
    if (L == 0 || L > n) return;
    const auto* a = reinterpret_cast<const std::uint8_t*>(anchor.constData());
    const std::uint8_t* hay = _names.data();
    const auto ends = _index.ends();
    std::size_t g = 0;
    std::size_t from = 0;  // every name before this one ends at or before g
    while (true) {
      const std::size_t at = findAnchor(hay, n, g, a, L);
      if (at == kNotFound) return;
      g = at;
      // The name holding g: the first whose end lies beyond g. Matches come in ascending
      // order, so gallop forward from the previous name instead of bisecting the whole
      // table each time (far fewer cache misses on a large index).
      std::size_t step = 1;
      std::size_t hi = from;
      // Starting at from = 0, the probes go to 0, 1, 3, 7. If ends[3] <= g but ends[7] > g, from
      // is 4 and hi is 7, and only entries 4 to 6 are left to bisect.
      while (hi < ends.size() && ends[hi] <= g) {
        from = hi + 1;
        hi += step;
        step *= 2;
      }
      // The range leaves out hi itself. If no entry in it lies beyond g, upper_bound returns hi,
      // which the loop above has shown to lie beyond g, or the end of the table.
      const auto it = std::upper_bound(ends.begin() + std::ptrdiff_t(from),
                                       ends.begin() + std::ptrdiff_t(std::min(hi, ends.size())),
                                       std::uint32_t(g));
      if (it == ends.end()) return;
      const auto i = std::uint32_t(it - ends.begin());
      onMatch(i);
      // Resuming at the end of the name skips further anchor matches in it, so a name with the
      // token twice is reported and counted once.
      g = *it;
      from = std::size_t(i) + 1;
    }
  }

  // The view includes the name's leading space, which startsWithPhrase and everyTokenStartsWord
  // rely on.
  std::string_view name(std::uint32_t i) const {
    const std::uint32_t s = _index.nameStart(i);
    return {reinterpret_cast<const char*>(_names.data()) + s, std::size_t(_index.nameEnd(i) - s)};
  }

  bool holdsOtherTokens(std::string_view name) const {
    for (std::size_t t = 0; t < _tokens.size(); ++t) {
      // run() only reports names where the anchor was found, so looking for it again would be
      // wasted work.
      if (t == _anchor) continue;
      if (name.find(std::string_view(_tokens[t].constData(), std::size_t(_tokens[t].size()))) ==
          std::string_view::npos)
        return false;
    }
    return true;
  }

  // The last token may end in the middle of a word: the phrase " star wa" accepts the name " star
  // wars".
  bool startsWithPhrase(std::string_view name) const {
    return name.size() >= std::size_t(_phrase.size()) &&
           std::memcmp(name.data(), _phrase.constData(), std::size_t(_phrase.size())) == 0;
  }

  bool everyTokenStartsWord(std::string_view name) const {
    // Each needle is a space plus a token. In " star wars" the needle " wars" is found, but " tar"
    // is not. The first word needs no special case because the name itself begins with a space.
    for (const QByteArray& needle : _needles)
      if (name.find(std::string_view(needle.constData(), std::size_t(needle.size()))) ==
          std::string_view::npos)
        return false;
    return true;
  }

 private:
  // Held by reference, and _names is a view into the same index, so the index must outlive the
  // search.
  const NamesIndex& _index;
  std::span<const std::uint8_t> _names;
  std::vector<QByteArray> _tokens;
  std::vector<QByteArray> _needles;
  QByteArray _phrase;
  std::size_t _anchor = 0;
};

}  // namespace

// ---- builder ----

NamesIndexBuilder::NamesIndexBuilder(std::uint32_t expectedCount) {
  // The floor of 16 gives the doubling in add() a non-zero capacity to start from, even when no
  // names are expected.
  _ends.reserve(std::max<std::uint32_t>(16, expectedCount));
}

// Must be called once per record in ordinal order, since the position in _ends is the ordinal. An
// empty key still adds its space, which keeps later ordinals aligned: the keys "ab" and "" give
// the ends 3 and 4.
void NamesIndexBuilder::add(QStringView key) {
  const QByteArray utf8 = key.toUtf8();
  _bytes.append(' ');
  _bytes.append(utf8);
  // Counted in 64 bits so that a total past the 32-bit offsets can still be noticed. The entry
  // pushed below would be cut, but toBytes and writeToFileSync refuse such a builder.
  _namesBytes += std::uint64_t(utf8.size()) + 1;
  if (_ends.size() == _ends.capacity()) _ends.reserve(_ends.capacity() * 2);
  _ends.push_back(std::uint32_t(_namesBytes));
  ++_count;
}

// Gives an empty array when catOf does not hold one entry per name or the names area exceeds
// 32-bit offsets. A builder without names still yields a 24-byte header, so an empty result means
// refusal.
QByteArray NamesIndexBuilder::toBytes(std::span<const std::uint32_t> catOf, std::uint64_t dataBytes) const {
  QByteArray out;
  if (catOf.size() != _count || _namesBytes > 0xFFFFFFFFull) return out;
  out.reserve(qsizetype(kHeaderBytes + 8ull * _count + _namesBytes));
  out.append(names_index::kMagic, 4);
  appendU32(out, names_index::kVersion);
  appendU32(out, _count);
  appendU32(out, std::uint32_t(dataBytes & 0xFFFFFFFFu));
  appendU32(out, std::uint32_t(_namesBytes));
  appendU32(out, 0);  // the CRC, once the rest is in
  appendU32s(out, std::span<const std::uint32_t>(_ends.data(), _count));
  appendU32s(out, catOf);
  out.append(_bytes);
  const std::uint32_t crc = preparedCrc(0, out.constData() + kHeaderBytes, std::size_t(out.size()) - kHeaderBytes);
  // Fills the placeholder at offset 20, low byte first like the other integers. The CRC leaves out
  // the header, so patching it does not change the sum.
  for (int k = 0; k < 4; ++k) out[20 + k] = char((crc >> (8 * k)) & 0xFF);
  return out;
}

// Produces the same bytes as toBytes, but without first joining the names area to the rest in one
// buffer. The file at `path` is truncated on opening, so a failed write leaves it incomplete;
// buildNamesIndexFromPrepared therefore writes to a temporary path.
bool NamesIndexBuilder::writeToFileSync(const QString& path, std::span<const std::uint32_t> catOf,
                                        std::uint64_t dataBytes, QString* error) const {
  auto fail = [&](const QString& message) {
    if (error) *error = message;
    return false;
  };
  if (catOf.size() != _count)
    return fail(QStringLiteral("catOf has %1 entries for %2 names").arg(catOf.size()).arg(_count));
  // Offsets are 32-bit; a names area beyond that cannot be written faithfully.
  if (_namesBytes > 0xFFFFFFFFull) return fail(QStringLiteral("names area too large"));
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
    return fail(QStringLiteral("cannot open names file: %1").arg(file.errorString()));
  QByteArray head;
  head.append(names_index::kMagic, 4);
  appendU32(head, names_index::kVersion);
  appendU32(head, _count);
  appendU32(head, std::uint32_t(dataBytes & 0xFFFFFFFFu));
  appendU32(head, std::uint32_t(_namesBytes));
  QByteArray tables;
  tables.reserve(qsizetype(8ull * _count));
  appendU32s(tables, std::span<const std::uint32_t>(_ends.data(), _count));
  appendU32s(tables, catOf);
  // The first CRC is the starting value of the second, which equals one pass over tables and names
  // joined together. Having it before the first write lets the file go out front to back without
  // seeking.
  appendU32(head, preparedCrc(preparedCrc(0, tables.constData(), std::size_t(tables.size())), _bytes.constData(),
                              std::size_t(_bytes.size())));
  // Stops at the first short write. The flush counts too, because buffered bytes may fail to reach
  // the file only then.
  const bool ok = file.write(head) == head.size() && file.write(tables) == tables.size() &&
                  file.write(_bytes) == _bytes.size() && file.flush();
  // Read before close(), which can reset the file's error state.
  const QString why = file.errorString();
  file.close();
  if (!ok) return fail(QStringLiteral("cannot write names file: %1").arg(why));
  return true;
}

// ---- reader ----

std::optional<NamesIndex> NamesIndex::parse(QByteArray bytes, std::uint32_t expectedCount,
                                            std::uint64_t expectedDataBytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const auto header = acceptHeader(p, std::size_t(bytes.size()), std::uint64_t(bytes.size()),
                                   expectedCount, expectedDataBytes);
  if (!header) return std::nullopt;
  // Damage that keeps the structure (a changed letter, a wrong category) shows only here.
  if (preparedCrc(0, p + kHeaderBytes, std::size_t(bytes.size()) - kHeaderBytes) != header->crc) return std::nullopt;
  auto d = std::make_shared<Data>();
  d->count = header->count;
  d->namesBytes = header->namesBytes;
  const std::size_t tablesAt = kHeaderBytes;
  // The tables are read straight from the buffer only when the host's byte order matches the file
  // and the address suits a 32-bit integer. Otherwise both are decoded into `copied`, ends first
  // and catOf after them.
  const bool inPlace = std::endian::native == std::endian::little &&
                       reinterpret_cast<std::uintptr_t>(p + tablesAt) % alignof(std::uint32_t) == 0;
  if (inPlace) {
    d->ends = reinterpret_cast<const std::uint32_t*>(p + tablesAt);
    d->catOf = d->ends + d->count;
  } else {
    d->copied.resize(2ull * d->count);
    for (std::size_t k = 0; k < d->copied.size(); ++k) d->copied[k] = readLeU32(p + tablesAt + 4 * k);
    d->ends = d->copied.data();
    d->catOf = d->copied.data() + d->count;
  }
  // Ends must rise strictly because each name holds at least its space, so ends of 3, 3 are
  // refused. With the last end equal to namesBytes, every start lies inside the names area, which
  // the check for 0x20 below needs before it reads there.
  std::uint32_t previous = 0;
  for (std::uint32_t i = 0; i < d->count; ++i) {
    if (d->ends[i] <= previous) return std::nullopt;
    previous = d->ends[i];
  }
  // With no names there is no last end: the names area must then be empty.
  if (previous != d->namesBytes) return std::nullopt;
  d->names = p + kHeaderBytes + 8ull * d->count;
  // Every name is a space and a UTF-8 key: damage inside the names area shows here rather
  // than as searches that find nothing or the wrong titles.
  for (std::uint32_t i = 0, start = 0; i < d->count; start = d->ends[i], ++i)
    if (d->names[start] != 0x20) return std::nullopt;
  if (!platform::isValidUtf8(std::string_view(reinterpret_cast<const char*>(d->names), d->namesBytes)))
    return std::nullopt;
  // names, and the tables when read in place, point into this buffer, so Data has to own it for as
  // long as any copy of the index lives.
  d->bytes = std::move(bytes);  // shallow: the data pointer stays where it is
  return NamesIndex(std::move(d));
}

std::optional<NamesIndex> NamesIndex::readFile(const QString& path, std::uint32_t expectedCount,
                                               std::uint64_t expectedDataBytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  QByteArray bytes = file.readAll();
  // readAll returns whatever it got before an error, so the error state is what tells a failed
  // read from a short file.
  if (file.error() != QFileDevice::NoError) return std::nullopt;
  return parse(std::move(bytes), expectedCount, expectedDataBytes);
}

namespace {

// count and dataBytes are the expectations the file was parsed under. A caller with other
// expectations gets a fresh parse, not this entry.
struct CachedNames {
  QString path;
  FileStamp stamp;
  std::uint32_t count = 0;
  std::uint64_t dataBytes = 0;
  NamesIndex index;
};

// Live, movies and series: one names file each.
constexpr std::size_t kCachedNamesFiles = 3;

// Guards gCachedNames. It is not held during file access, so a slow read of one section does not
// block lookups of another.
std::mutex gCachedNamesMutex;
std::vector<CachedNames> gCachedNames;  // most recently used last

}  // namespace

std::optional<NamesIndex> NamesIndex::readFileCached(const QString& path, std::uint32_t expectedCount,
                                                     std::uint64_t expectedDataBytes) {
  const auto before = stampOf(path);
  {
    std::lock_guard lock(gCachedNamesMutex);
    const auto it = std::find_if(gCachedNames.begin(), gCachedNames.end(),
                                 [&](const CachedNames& c) { return c.path == path; });
    if (it != gCachedNames.end()) {
      if (before && it->stamp == *before && it->count == expectedCount && it->dataBytes == expectedDataBytes) {
        // Moves the hit to the back as the most recently used: with A, B, C kept, a hit on A
        // leaves B, C, A. Copying the index out copies a shared pointer, not the names.
        std::rotate(it, it + 1, gCachedNames.end());
        return gCachedNames.back().index;
      }
      // Either the file or the expectations changed, so the entry is dropped before the new read;
      // it stays gone even if that read fails.
      gCachedNames.erase(it);
    }
  }
  if (!before) return std::nullopt;
  auto index = readFile(path, expectedCount, expectedDataBytes);
  // Kept only when the file did not change while it was read.
  if (!index || stampOf(path) != before) return index;
  std::lock_guard lock(gCachedNamesMutex);
  // Another thread may have read and stored the same path while the lock was free; removing its
  // entry keeps one per path.
  std::erase_if(gCachedNames, [&](const CachedNames& c) { return c.path == path; });
  // The front entry is the one unused for longest.
  if (gCachedNames.size() >= kCachedNamesFiles) gCachedNames.erase(gCachedNames.begin());
  gCachedNames.push_back(CachedNames{path, *before, expectedCount, expectedDataBytes, *index});
  return index;
}

// Copies already handed out stay usable, as they share ownership of the parsed data.
void NamesIndex::dropCached(const QString& path) {
  std::lock_guard lock(gCachedNamesMutex);
  std::erase_if(gCachedNames, [&](const CachedNames& c) { return c.path == path; });
}

// Looks at the header and the file length only, which keeps the check cheap for a large index.
// Damage behind the header is left for parse to find.
bool namesIndexIsCurrentSync(const QString& path, std::uint32_t expectedCount,
                             std::uint64_t expectedDataBytes) {
  QFile file(path);
  if (!file.exists() || !file.open(QIODevice::ReadOnly)) return false;
  const qint64 length = file.size();
  if (length < qint64(kHeaderBytes)) return false;
  std::uint8_t head[kHeaderBytes];
  if (file.read(reinterpret_cast<char*>(head), qint64(kHeaderBytes)) != qint64(kHeaderBytes)) return false;
  return acceptHeader(head, kHeaderBytes, std::uint64_t(length), expectedCount, expectedDataBytes)
      .has_value();
}

// The path is taken by value so that the coroutine owns it while suspended, after the caller's
// string may be gone.
QCoro::Task<bool> namesIndexIsCurrent(QString path, std::uint32_t expectedCount,
                                      std::uint64_t expectedDataBytes) {
  // A named future: GCC 12 destroyed a capturing lambda made inside the co_await expression
  // twice, releasing the path's text once too often.
  QFuture<bool> check = QtConcurrent::run(
      [path, expectedCount, expectedDataBytes] { return namesIndexIsCurrentSync(path, expectedCount, expectedDataBytes); });
  const bool current = co_await check;
  co_return current;
}

// ---- rebuild ----

bool buildNamesIndexFromPrepared(const QString& dir, const QString& section, std::uint32_t count,
                                 std::uint64_t dataBytes) {
  if (!isPreparedStoreLocation(dir, section)) return false;
  const QString dataPath = preparedFilePath(dir, section, QStringLiteral("data"));
  const QString tempPath = preparedFilePath(dir, section, QStringLiteral("names.bf.part"));
  const QString finalPath = preparedFilePath(dir, section, QStringLiteral("names"));
  const auto before = stampOf(dataPath);
  // Here the full 64-bit size is compared, unlike the low half kept in the header. The stamp is
  // also the reference for the later checks that the data file stayed the same.
  if (!before || before->size != dataBytes) return false;
  auto unchanged = [&] {
    const auto now = stampOf(dataPath);
    return now && *now == *before;
  };
  try {
    QFile categoriesFile(preparedFilePath(dir, section, QStringLiteral("categories")));
    if (!categoriesFile.open(QIODevice::ReadOnly)) return false;
    const QByteArray categoryBytes = categoriesFile.readAll();
    categoriesFile.close();
    const auto categories = parseCategoriesBytes(categoryBytes, count);
    if (!categories) return false;
    const std::vector<std::uint32_t> catOf = catOfFromCategories(*categories, count);

    NamesIndexBuilder builder(count);
    const auto scanned = scanPreparedRecords(dataPath, [&](std::uint32_t, const std::uint8_t* buf,
                                                          std::size_t start, std::size_t end) {
      // Fields are separated by 0x1F and the title is the second one: in "a", 0x1F, "Title", 0x1F,
      // "b" it lies between the two separators. Without a second separator it runs to the end of
      // the record.
      const auto* first = static_cast<const std::uint8_t*>(std::memchr(buf + start, 0x1F, end - start));
      if (!first) {
        // A record without a separator still gets an empty name; skipping it would shift the
        // ordinals of all records after it.
        builder.add(QStringView());
        return true;
      }
      const std::uint8_t* from = first + 1;
      const auto* second = static_cast<const std::uint8_t*>(std::memchr(from, 0x1F, std::size_t(buf + end - from)));
      const std::uint8_t* to = second ? second : buf + end;
      const QString title = QString::fromUtf8(reinterpret_cast<const char*>(from), qsizetype(to - from));
      // The same folding that titleFromRow applies for namesKey, so a rebuilt index answers
      // searches like one made during preparation.
      builder.add(normalizeSearchKeyFast(title));
      return true;
    });
    // A scan that failed or saw another number of records would pair names with the wrong
    // categories, so nothing is written.
    if (!scanned || *scanned != count || builder.count() != count) return false;
    if (!unchanged()) return false;
    if (!builder.writeToFileSync(tempPath, catOf, dataBytes)) {
      deleteQuietly(tempPath);
      return false;
    }
    // The last check and the move run under the section's commit lock, so a new preparation
    // cannot move its files in between.
    bool moved = false;
    // `moved` stays false unless the rename succeeds, so a changed data file and a failed rename
    // both lead to removing the temporary file.
    withPreparedCommitLock(dir, section, [&] {
      if (!unchanged()) return;
      std::error_code ec;
      std::filesystem::rename(fsPath(tempPath), fsPath(finalPath), ec);
      moved = !ec;
    });
    if (!moved) deleteQuietly(tempPath);
    return moved;
  } catch (...) {
    deleteQuietly(tempPath);
    return false;
  }
}

// ---- search ----

const SearchHits& SearchHits::empty() {
  // One shared instance for searches with nothing to do; searchNamesTokens returns a copy of it.
  static const SearchHits hits;
  return hits;
}

SearchHits searchNamesTokens(const NamesIndex& index, const QStringList& tokens,
                             std::span<const std::uint8_t> exclusionMask, bool hideArabic, int maxHits) {
  if (tokens.isEmpty() || index.count() == 0) return SearchHits::empty();
  const TokenSearch search(index, tokens);
  const auto catOf = index.catOf();
  // A negative limit becomes 0: no hits are kept, but total is still counted.
  const std::size_t keep = std::size_t(std::max(0, maxHits));
  std::vector<std::uint32_t> tiers[3];
  std::int64_t total = 0;
  const auto* names = index.names().data();
  search.run([&](std::uint32_t i) {
    const std::uint32_t cat = catOf[i];
    // A category beyond the end of the mask counts as not excluded, which is also why an empty
    // mask excludes nothing.
    if (cat < exclusionMask.size() && exclusionMask[cat] != 0) return;
    const std::string_view name = search.name(i);
    if (!search.holdsOtherTokens(name)) return;
    if (hideArabic && keyBytesAreArabic(names, index.nameStart(i), index.nameEnd(i))) return;
    ++total;
    // A name's tier only matters while that tier still takes hits: short queries match a
    // large share of all names, and most of them need no word-start checks.
    if (tiers[0].size() >= keep && tiers[1].size() >= keep && tiers[2].size() >= keep) return;
    if (search.startsWithPhrase(name)) {
      if (tiers[0].size() < keep) tiers[0].push_back(i);
      return;
    }
    // Only tier 0 has room left and this name is not in it, so telling tier 1 from tier 2 would
    // change nothing.
    if (tiers[1].size() >= keep && tiers[2].size() >= keep) return;
    const int tier = search.everyTokenStartsWord(name) ? 1 : 2;
    if (tiers[tier].size() < keep) tiers[tier].push_back(i);
  });
  SearchHits hits;
  hits.total = total;
  // t0 and t1 count what was collected, before the cut below. With a limit of 5 and tiers of 3, 4
  // and 5 hits, ordinals holds 3 + 2 entries while t1 is still 4.
  hits.t0 = int(tiers[0].size());
  hits.t1 = int(tiers[1].size());
  for (const auto& list : tiers)
    for (std::uint32_t ordinal : list) {
      if (hits.ordinals.size() >= keep) break;
      hits.ordinals.push_back(ordinal);
      hits.cats.push_back(catOf[ordinal]);
    }
  return hits;
}

SearchHits reorderHitsByProvider(const SearchHits& hits, std::span<const std::uint32_t> providerPos) {
  const std::size_t n = hits.ordinals.size();
  if (n < 2) return hits;
  // Turns the tier counts into boundaries inside the kept hits. Five hits with t0 = 3 and t1 = 4
  // give a = 3 and b = min(7, 5) = 5, leaving tier 2 empty.
  const std::size_t a = std::min<std::size_t>(std::size_t(std::max(0, hits.t0)), n);
  const std::size_t b = std::min<std::size_t>(std::size_t(std::max(0, hits.t0)) + std::size_t(std::max(0, hits.t1)), n);
  auto keyOf = [&](std::uint32_t ordinal) -> std::uint32_t {
    // An ordinal without an entry in providerPos is sorted by its own number with the top bit
    // cleared.
    return ordinal < providerPos.size() ? providerPos[ordinal] : (ordinal & 0x7FFFFFFFu);
  };
  // Sorts positions rather than ordinals, so that each ordinal and its category move together.
  std::vector<std::size_t> order(n);
  for (std::size_t k = 0; k < n; ++k) order[k] = k;
  auto byKey = [&](std::size_t x, std::size_t y) { return keyOf(hits.ordinals[x]) < keyOf(hits.ordinals[y]); };
  std::stable_sort(order.begin(), order.begin() + a, byKey);
  std::stable_sort(order.begin() + a, order.begin() + b, byKey);
  std::stable_sort(order.begin() + b, order.end(), byKey);
  SearchHits out;
  out.total = hits.total;
  out.t0 = hits.t0;
  out.t1 = hits.t1;
  out.ordinals.reserve(n);
  out.cats.reserve(n);
  for (std::size_t k : order) {
    out.ordinals.push_back(hits.ordinals[k]);
    out.cats.push_back(k < hits.cats.size() ? hits.cats[k] : kNoCategory);
  }
  return out;
}

}  // namespace ombrix
