/*
 * Turns a store's metadata, category lists and provider order into bytes or JSON, reads the
 * metadata and category lists back, and walks and checks its record file. A record is a 4-byte
 * little-endian length followed by that many payload bytes, and scanPreparedRecords is the one
 * place that steps through them; verifyPreparedData runs on top of it. The decoders give none for
 * input that does not fit instead of a partial result. Nothing is kept between calls, so the
 * functions depend on just their arguments, the files and the no-backup directory.
 */
#include "services/prepared/prepared_format.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "platform/app_dirs.h"
#include "platform/json.h"

#include <zlib.h>

namespace ombrix {
namespace {

// A starting size, not a limit: the scan enlarges its buffer when one record does not fit.
constexpr std::size_t kScanBufferBytes = 1 << 20;
// A length prefix above this ends a scan as damage, which also bounds how far the buffer can grow.
constexpr std::uint32_t kMaxRecordBytes = 16 * 1024 * 1024;
constexpr qsizetype kMaxCategoryNameBytes = 512;

using platform::OJson;

void appendLeU32(QByteArray& out, std::uint32_t v) {
  const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
  out.append(b, 4);
}

// On a little-endian machine the values already lie in memory as the file wants them, so the whole
// array is copied at once; elsewhere each value is split into bytes.
void appendLeU32s(QByteArray& out, std::span<const std::uint32_t> values) {
  if constexpr (std::endian::native == std::endian::little) {
    out.append(reinterpret_cast<const char*>(values.data()), qsizetype(values.size() * 4));
  } else {
    for (std::uint32_t v : values) appendLeU32(out, v);
  }
}

// A meta member that must be an integer: 1 taken, 0 missing or null, -1 another type.
int metaInteger(const OJson& json, const char* key, qint64& out) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return 0;
  // Unsigned values come first because is_number_integer holds for them too, and a value above the
  // signed maximum would then turn negative instead of being refused.
  if (it->is_number_unsigned()) {
    const auto v = it->get<std::uint64_t>();
    if (v > std::uint64_t(std::numeric_limits<qint64>::max())) return -1;
    out = qint64(v);
    return 1;
  }
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return 1;
  }
  // Numbers with a fraction part end here as well, so 5.0 is not accepted as 5.
  return -1;
}

// Same results as metaInteger; out is written only on 1, so a missing member leaves the field's
// default in place.
int metaText(const OJson& json, const char* key, QString& out) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null()) return 0;
  if (!it->is_string()) return -1;
  out = QString::fromStdString(it->get<std::string>());
  return 1;
}

// Allows 1 to 32 letters a to z. With no dots or separators in it, a section name cannot lead a
// file path out of its directory.
bool isPlainSectionName(const QString& section) {
  if (section.isEmpty() || section.size() > 32) return false;
  for (QChar c : section)
    if (c < u'a' || c > u'z') return false;
  return true;
}

// The added slash keeps a sibling such as "/data/ab" from counting as inside "/data/a".
bool isInside(const QString& path, const QString& root) {
  return path == root || path.startsWith(root + u'/');
}

}  // namespace

// A test of "!= 1" makes a member required, while "< 0" lets it be missing or null and refuses
// only a wrong type.
std::optional<PreparedMeta> PreparedMeta::fromJson(const OJson& json) {
  if (!json.is_object()) return std::nullopt;
  PreparedMeta m;
  qint64 v = 0;
  if (metaInteger(json, "v", v) != 1) return std::nullopt;
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max()) return std::nullopt;
  m.v = int(v);
  if (metaText(json, "section", m.section) != 1) return std::nullopt;
  if (metaInteger(json, "count", m.count) != 1) return std::nullopt;
  if (metaInteger(json, "categoryCount", m.categoryCount) != 1) return std::nullopt;
  if (metaInteger(json, "dataBytes", m.dataBytes) != 1) return std::nullopt;
  if (metaInteger(json, "categoriesBytes", m.categoriesBytes) != 1) return std::nullopt;
  if (metaText(json, "hash", m.hash) < 0) return std::nullopt;
  if (metaInteger(json, "preparedAtMs", m.preparedAtMs) < 0) return std::nullopt;
  if (metaInteger(json, "sourceBytes", m.sourceBytes) < 0) return std::nullopt;
  if (metaInteger(json, "prepareElapsedMs", m.prepareElapsedMs) < 0) return std::nullopt;
  // A provider-order length of another type is ignored, not an error.
  if (metaInteger(json, "provBytes", m.provBytes) != 1) m.provBytes = 0;
  // Checksums are optional (older stores have none), but one that is there must be one.
  const std::pair<const char*, std::optional<std::uint32_t>*> crcs[] = {
      {"dataCrc", &m.dataCrc}, {"categoriesCrc", &m.categoriesCrc}, {"provCrc", &m.provCrc}};
  // The value must fit 32 bits before it is narrowed. A missing checksum leaves the field empty,
  // which differs from a checksum of 0.
  for (const auto& [key, field] : crcs) {
    qint64 crc = 0;
    const int got = metaInteger(json, key, crc);
    if (got < 0 || (got == 1 && (crc < 0 || crc > 0xFFFFFFFFll))) return std::nullopt;
    if (got == 1) *field = std::uint32_t(crc);
  }
  return m;
}

OJson PreparedMeta::toJson() const {
  OJson j = OJson::object();
  j["v"] = v;
  j["section"] = section.toStdString();
  j["count"] = count;
  j["categoryCount"] = categoryCount;
  j["hash"] = hash.toStdString();
  j["preparedAtMs"] = preparedAtMs;
  j["sourceBytes"] = sourceBytes;
  j["prepareElapsedMs"] = prepareElapsedMs;
  j["dataBytes"] = dataBytes;
  j["categoriesBytes"] = categoriesBytes;
  // Zero is left out because fromJson reads a missing provBytes as 0. Checksums are written
  // whenever set, even when their value is 0.
  if (provBytes > 0) j["provBytes"] = provBytes;
  if (dataCrc) j["dataCrc"] = *dataCrc;
  if (categoriesCrc) j["categoriesCrc"] = *categoriesCrc;
  if (provCrc) j["provCrc"] = *provCrc;
  return j;
}

// Decimal count, a colon, then the length in hex: 10 records in 255 bytes give "10:ff". Content
// plays no part; telling that apart is the job of the checksums.
QString PreparedMeta::hashOf(qint64 count, qint64 dataBytes) {
  return QString::number(count) + u':' + QString::number(dataBytes, 16);
}

// A binary search, so ordinals must be ascending. In {2, 5, 9}, 5 gives 1, while 6 lands on 9 and
// gives -1.
qsizetype PreparedCategory::positionOf(std::uint32_t ordinal) const {
  const auto it = std::lower_bound(ordinals.begin(), ordinals.end(), ordinal);
  if (it == ordinals.end() || *it != ordinal) return -1;
  return qsizetype(it - ordinals.begin());
}

// Start with 0 and pass the previous result to continue over further bytes. zlib takes a 32-bit
// length here, so long input goes in steps of at most 1 GiB, with the same result as one pass.
std::uint32_t preparedCrc(std::uint32_t crc, const void* bytes, std::size_t length) {
  const auto* p = static_cast<const Bytef*>(bytes);
  uLong c = crc;
  while (length > 0) {
    const auto step = uInt(std::min<std::size_t>(length, 1u << 30));
    c = crc32(c, p, step);
    p += step;
    length -= step;
  }
  return std::uint32_t(c);
}

// Requires at least five 0x1F separators, then valid UTF-8 over the whole payload. When a
// separator is the last byte, the next search covers 0 bytes and finds nothing.
bool isSoundRecordPayload(const std::uint8_t* payload, std::size_t length) {
  int separators = 0;
  for (const std::uint8_t* at = payload; separators < 5;) {
    const void* found = std::memchr(at, 0x1F, std::size_t(payload + length - at));
    if (!found) return false;
    at = static_cast<const std::uint8_t*>(found) + 1;
    ++separators;
  }
  return platform::isValidUtf8(std::string_view(reinterpret_cast<const char*>(payload), length));
}

// Records must follow each other without gaps and start where offsets says. Payloads of 10 and 20
// bytes need offsets 0 and 14 and a dataLength of 38.
bool verifyPreparedData(const QString& dataPath, const std::vector<std::uint64_t>& offsets,
                        std::uint64_t dataLength, std::optional<std::uint32_t> crc) {
  std::uint64_t expected = 0;  // where the next record must start
  std::uint32_t sum = 0;
  bool sound = true;
  const auto visited = scanPreparedRecords(dataPath, [&](std::uint32_t ordinal, const std::uint8_t* buffer,
                                                         std::size_t start, std::size_t end) {
    // The bound is tested first, so a file with more records than offsets is refused before
    // offsets is read past its end.
    if (ordinal >= offsets.size() || offsets[ordinal] != expected ||
        !isSoundRecordPayload(buffer + start, end - start)) {
      sound = false;
      return false;
    }
    // The checksum covers the length prefix too; the scan leaves those 4 bytes in the buffer just
    // before start.
    if (crc) sum = preparedCrc(sum, buffer + start - 4, end - start + 4);
    expected += 4 + (end - start);
    return true;
  });
  // The scan stops without an error at damage or an incomplete record, so the record count and the
  // byte total are what reveal a short file.
  if (!visited || !sound || *visited != offsets.size() || expected != dataLength) return false;
  return !crc || sum == *crc;
}

QString preparedFilePath(const QString& dir, const QString& section, const QString& kind) {
  return dir + u'/' + section + u'.' + kind;
}

bool isPreparedStoreLocation(const QString& dir, const QString& section) {
  if (!isPlainSectionName(section) || dir.isEmpty()) return false;
  // cleanPath resolves ".." parts in both paths first, since the prefix comparison works on text
  // alone.
  const QString root = QDir::cleanPath(QFileInfo(platform::AppDirs::noBackup()).absoluteFilePath());
  const QString path = QDir::cleanPath(QFileInfo(dir).absoluteFilePath());
  if (!isInside(path, root)) return false;
  // Links: the nearest existing ancestor must resolve inside the resolved root too.
  const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
  if (canonicalRoot.isEmpty()) return false;
  QString probe = path;
  // The store directory may not exist yet, so this climbs to the nearest parent that does. The
  // root exists and lies above path, so the climb ends there at the latest.
  while (!QFileInfo::exists(probe)) {
    const QString parent = QFileInfo(probe).path();
    if (parent == probe) return false;
    probe = parent;
  }
  const QString canonical = QFileInfo(probe).canonicalFilePath();
  return !canonical.isEmpty() && isInside(canonical, canonicalRoot);
}

// A missing file is fine, and a failed removal is not reported to the caller.
void deleteQuietly(const QString& path) {
  if (QFile::exists(path)) QFile::remove(path);
}

// Records in no category keep kNoCategory, and a record listed twice gets the later category.
// Lists {0, 2} and {1} with count 4 give 0, 1, 0, kNoCategory.
std::vector<std::uint32_t> catOfFromCategories(const std::vector<PreparedCategory>& categories,
                                               std::uint32_t count) {
  std::vector<std::uint32_t> catOf(count, kNoCategory);
  for (std::size_t c = 0; c < categories.size(); ++c)
    for (std::uint32_t ordinal : categories[c].ordinals)
      if (ordinal < count) catOf[ordinal] = std::uint32_t(c);
  return catOf;
}

// Layout: a 32-bit category count, then for each category a 16-bit name length, the name, a 32-bit
// member count and the 32-bit ordinals, all little-endian.
std::optional<std::vector<PreparedCategory>> parseCategoriesBytes(
    const QByteArray& bytes, std::uint32_t recordCount,
    std::optional<std::uint32_t> expectedCategoryCount) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const std::size_t size = std::size_t(bytes.size());
  std::size_t at = 0;
  // Subtracting is fine because at never passes size; adding n to at instead could overflow.
  auto need = [&](std::size_t n) { return size - at >= n; };
  if (!need(4)) return std::nullopt;
  const std::uint32_t categoryCount = readLeU32(p);
  at = 4;
  if (expectedCategoryCount && *expectedCategoryCount != categoryCount) return std::nullopt;

  std::vector<PreparedCategory> out;
  // The count comes from the file, so the reservation is capped by what the bytes can hold: a
  // category takes at least 6 bytes, so 600 bytes reserve room for 100 at most.
  out.reserve(std::min<std::size_t>(categoryCount, size / 6));
  for (std::uint32_t c = 0; c < categoryCount; ++c) {
    if (!need(2)) return std::nullopt;
    const std::size_t nameLen = std::size_t(p[at]) | (std::size_t(p[at + 1]) << 8);
    at += 2;
    if (!need(nameLen)) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    PreparedCategory category;
    category.name = utf8.decode(QByteArrayView(p + at, qsizetype(nameLen)));
    // decode converts only when its result is assigned to the string, so the error flag must be
    // read after that. The stateless decoder also reports a sequence cut off at the end of the
    // name.
    if (utf8.hasError()) return std::nullopt;
    at += nameLen;
    if (!need(4)) return std::nullopt;
    const std::uint32_t members = readLeU32(p + at);
    at += 4;
    // Checked before the resize, so a huge member count cannot cause a huge allocation; dividing
    // the remaining bytes avoids overflow in members * 4.
    if ((size - at) / 4 < members) return std::nullopt;
    category.ordinals.resize(members);
    for (std::uint32_t m = 0; m < members; ++m) {
      const std::uint32_t ordinal = readLeU32(p + at);
      at += 4;
      if (ordinal >= recordCount) return std::nullopt;
      category.ordinals[m] = ordinal;
    }
    out.push_back(std::move(category));
  }
  return out;
}

QByteArray encodeCategoriesBytes(const std::vector<PreparedCategory>& categories) {
  QByteArray out;
  appendLeU32(out, std::uint32_t(categories.size()));
  for (const PreparedCategory& c : categories) {
    QString name = c.name;
    // 0x1F is the separator counted in record payloads, so a name must not contain it.
    name.replace(QChar(0x1F), QChar(u' '));
    QByteArray utf8 = name.toUtf8();
    if (utf8.size() > kMaxCategoryNameBytes) {
      // Steps back over UTF-8 continuation bytes so that no character is split: with a three-byte
      // character at bytes 511 to 513, the cut moves from 512 to 511 and drops it whole.
      qsizetype cut = kMaxCategoryNameBytes;
      while (cut > 0 && (std::uint8_t(utf8[cut]) & 0xC0) == 0x80) --cut;
      utf8.truncate(cut);
    }
    const auto len = std::uint16_t(utf8.size());
    const char lenBytes[2] = {char(len & 0xFF), char(len >> 8)};
    out.append(lenBytes, 2);
    out.append(utf8);
    appendLeU32(out, std::uint32_t(c.ordinals.size()));
    appendLeU32s(out, c.ordinals);
  }
  return out;
}

// Also proves that order is a permutation: n values, all below n and none repeated, must cover
// every index. {2, 0, 1} gives {1, 2, 0}; an empty order gives an empty inverse, not none.
std::optional<std::vector<std::uint32_t>> invertPermutation(std::span<const std::uint32_t> order) {
  std::vector<std::uint32_t> inverse(order.size(), kNoCategory);
  std::vector<bool> seen(order.size(), false);
  for (std::size_t i = 0; i < order.size(); ++i) {
    const std::uint32_t v = order[i];
    if (v >= order.size() || seen[v]) return std::nullopt;
    seen[v] = true;
    inverse[v] = std::uint32_t(i);
  }
  return inverse;
}

// providerOrder maps an ordinal to its provider position. Walking the positions in order fills
// each list already sorted, with no sort step: order {2, 0, 1} with categories {0, 1} and {2}
// gives {1, 0} and {2}.
std::optional<std::vector<std::vector<std::uint32_t>>> buildCategoryProviderOrder(
    std::span<const std::uint32_t> providerOrder, const std::vector<PreparedCategory>& categories) {
  const auto inverse = invertPermutation(providerOrder);
  if (!inverse) return std::nullopt;
  const auto count = std::uint32_t(providerOrder.size());
  const std::vector<std::uint32_t> catOf = catOfFromCategories(categories, count);
  std::vector<std::vector<std::uint32_t>> lists(categories.size());
  for (std::size_t c = 0; c < categories.size(); ++c) lists[c].reserve(categories[c].ordinals.size());
  for (std::uint32_t position = 0; position < count; ++position) {
    const std::uint32_t ordinal = (*inverse)[position];
    const std::uint32_t c = catOf[ordinal];
    if (c == kNoCategory) continue;
    // More records claim the category than it lists: the lists do not fit.
    if (lists[c].size() >= categories[c].ordinals.size()) return std::nullopt;
    lists[c].push_back(ordinal);
  }
  // A shorter list means the category named an ordinal twice, one out of range, or one that a
  // later category also claims.
  for (std::size_t c = 0; c < categories.size(); ++c)
    if (lists[c].size() != categories[c].ordinals.size()) return std::nullopt;
  return lists;
}

// Writes the record count, the order, then the category lists back to back without lengths, so a
// reader needs the member counts from the categories. Three records with lists of 2 and 1 take 4 *
// (1 + 3 + 3) = 28 bytes.
QByteArray encodeProviderOrder(std::span<const std::uint32_t> providerOrder,
                               const std::vector<std::vector<std::uint32_t>>& categoryOrdinals) {
  std::size_t members = 0;
  for (const auto& list : categoryOrdinals) members += list.size();
  QByteArray out;
  out.reserve(qsizetype(4 * (1 + providerOrder.size() + members)));
  appendLeU32(out, std::uint32_t(providerOrder.size()));
  appendLeU32s(out, providerOrder);
  for (const auto& list : categoryOrdinals) appendLeU32s(out, list);
  return out;
}

// None means only that the file did not open; otherwise the result counts the records handed over,
// including one at which the visitor returned false. The buffer is reused and may move, so a
// visitor must not keep its pointer.
std::optional<std::uint64_t> scanPreparedRecords(const QString& dataPath,
                                                 const PreparedRecordVisitor& visitor) {
  QFile file(dataPath);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::vector<std::uint8_t> buffer(kScanBufferBytes);
  std::size_t used = 0;
  std::uint64_t visited = 0;
  bool more = true;
  while (more) {
    if (used < buffer.size()) {
      const qint64 got = file.read(reinterpret_cast<char*>(buffer.data() + used), qint64(buffer.size() - used));
      if (got <= 0) break;  // end of file (an incomplete last record is ignored) or an I/O error
      used += std::size_t(got);
    }
    std::size_t at = 0;
    while (used - at >= 4) {
      const std::uint32_t len = readLeU32(buffer.data() + at);
      if (len == 0 || len > kMaxRecordBytes) {
        more = false;  // damaged file
        break;
      }
      // The record is not fully read yet; at stays on its length prefix so that it is parsed again
      // after the next read.
      if (used - at - 4 < len) break;
      const std::size_t start = at + 4;
      at = start + len;
      const bool goOn = visitor(std::uint32_t(visited), buffer.data(), start, at);
      ++visited;
      if (!goOn) {
        more = false;
        break;
      }
    }
    if (!more) break;
    if (at > 0) {
      // Moves the unfinished record to the front to make room for the next read. The two ranges
      // can overlap, hence memmove.
      std::memmove(buffer.data(), buffer.data() + at, used - at);
      used -= at;
    } else if (used == buffer.size()) {
      // Reached when a single record fills the whole buffer. Growing to its full size at once
      // saves repeated doubling: a length of 5,000,000 takes the buffer from 1,048,576 straight to
      // 5,000,004 bytes.
      const std::size_t firstLen = used >= 4 ? readLeU32(buffer.data()) + 4u : 0u;
      buffer.resize(std::max(buffer.size() * 2, firstLen));
    }
  }
  return visited;
}

}  // namespace ombrix
