#include "services/prepared/prepared_format.h"

#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <cstring>

namespace ombrix {
namespace {

constexpr std::size_t kScanBufferBytes = 1 << 20;
constexpr std::uint32_t kMaxRecordBytes = 16 * 1024 * 1024;

}  // namespace

qsizetype PreparedCategory::positionOf(std::uint32_t ordinal) const {
  const auto it = std::lower_bound(ordinals.begin(), ordinals.end(), ordinal);
  if (it == ordinals.end() || *it != ordinal) return -1;
  return qsizetype(it - ordinals.begin());
}

QString preparedFilePath(const QString& dir, const QString& section, const QString& kind) {
  return dir + u'/' + section + u'.' + kind;
}

void deleteQuietly(const QString& path) {
  if (QFile::exists(path)) QFile::remove(path);
}

std::vector<std::uint32_t> catOfFromCategories(const std::vector<PreparedCategory>& categories,
                                               std::uint32_t count) {
  std::vector<std::uint32_t> catOf(count, kNoCategory);
  for (std::size_t c = 0; c < categories.size(); ++c)
    for (std::uint32_t ordinal : categories[c].ordinals)
      if (ordinal < count) catOf[ordinal] = std::uint32_t(c);
  return catOf;
}

std::optional<std::vector<PreparedCategory>> parseCategoriesBytes(
    const QByteArray& bytes, std::uint32_t recordCount,
    std::optional<std::uint32_t> expectedCategoryCount) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.constData());
  const std::size_t size = std::size_t(bytes.size());
  std::size_t at = 0;
  auto need = [&](std::size_t n) { return size - at >= n; };
  if (!need(4)) return std::nullopt;
  const std::uint32_t categoryCount = readLeU32(p);
  at = 4;
  if (expectedCategoryCount && *expectedCategoryCount != categoryCount) return std::nullopt;

  std::vector<PreparedCategory> out;
  out.reserve(std::min<std::size_t>(categoryCount, size / 6));
  for (std::uint32_t c = 0; c < categoryCount; ++c) {
    if (!need(2)) return std::nullopt;
    const std::size_t nameLen = std::size_t(p[at]) | (std::size_t(p[at + 1]) << 8);
    at += 2;
    if (!need(nameLen)) return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    PreparedCategory category;
    category.name = utf8.decode(QByteArrayView(p + at, qsizetype(nameLen)));
    if (utf8.hasError()) return std::nullopt;
    at += nameLen;
    if (!need(4)) return std::nullopt;
    const std::uint32_t members = readLeU32(p + at);
    at += 4;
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
      std::memmove(buffer.data(), buffer.data() + at, used - at);
      used -= at;
    } else if (used == buffer.size()) {
      const std::size_t firstLen = used >= 4 ? readLeU32(buffer.data()) + 4u : 0u;
      buffer.resize(std::max(buffer.size() * 2, firstLen));
    }
  }
  return visited;
}

}  // namespace ombrix
