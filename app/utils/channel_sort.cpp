#include "utils/channel_sort.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <numeric>
#include <vector>

#include "utils/search_keys.h"
#include "utils/collation_key.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

namespace {

const QString kUncategorized = QStringLiteral("Uncategorized");

// Positions 0..n-1 ordered by keys[i], stable; reversed comparison when descending keeps
// equal keys in input order.
std::vector<qsizetype> orderByKeys(const std::vector<QString>& keys, bool descending) {
  std::vector<qsizetype> order(keys.size());
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    return descending ? keys[size_t(b)] < keys[size_t(a)] : keys[size_t(a)] < keys[size_t(b)];
  });
  return order;
}

QStringList pick(const QStringList& names, const std::vector<qsizetype>& order) {
  QStringList out;
  out.reserve(names.size());
  for (qsizetype i : order) out << names[i];
  return out;
}

}  // namespace

void sortChannelsDisplayNameAz(QList<Channel>& channels) {
  if (channels.size() < 2) return;
  // Keys are the lower-cased cleaned names as UTF-8. Cleaned text holds no code point between
  // U+E000 and U+FFFF, so UTF-8 byte order equals UTF-16 code-unit order, and none below
  // U+0020, so a zero byte only ever pads or ends a name. The first sixteen bytes sit in the
  // key; only the rest of a longer name goes to the arena, zero-ended. Keys and arena run beside
  // the other lists of a load and set its peak.
  constexpr size_t kHeadBytes = 16;
  constexpr quint32 kNoTail = std::numeric_limits<quint32>::max();
  struct Key {
    quint64 head[2];  // first sixteen bytes, big-endian, zero-padded: most comparisons end here
    quint32 tail;     // where the bytes after the head start in the arena, or kNoTail
    quint32 index;
  };
  std::string arena;
  arena.reserve(size_t(channels.size()) * 16);
  std::string cleaned;
  std::string folded;
  std::vector<Key> keys;
  keys.reserve(size_t(channels.size()));
  for (qsizetype i = 0; i < channels.size(); ++i) {
    std::string_view name = channels[i].nameUtf8();
    if (TextSanitizer::cleanUtf8(name, cleaned)) name = cleaned;
    // After cleaning, letters with case outside ASCII all lie below U+0500 (lead bytes
    // 0xC2..0xD3); other names only need ASCII folding.
    bool cased = false;
    for (const char c : name) cased |= static_cast<unsigned char>(c) >= 0xC2 && static_cast<unsigned char>(c) <= 0xD3;
    if (!cased) {
      folded.assign(name);
      for (char& c : folded)
        if (c >= 'A' && c <= 'Z') c = char(c + 32);
    } else {
      folded = QString::fromUtf8(name.data(), qsizetype(name.size())).toLower().toStdString();
    }
    Key k{{0, 0}, kNoTail, quint32(i)};
    for (size_t b = 0; b < kHeadBytes; ++b) {
      const quint64 byte = b < folded.size() ? static_cast<unsigned char>(folded[b]) : 0u;
      k.head[b / 8] = (k.head[b / 8] << 8) | byte;
    }
    if (folded.size() > kHeadBytes) {
      k.tail = quint32(arena.size());
      arena.append(folded, kHeadBytes);
      arena.push_back('\0');
    }
    keys.push_back(k);
  }
  const char* base = arena.data();
  std::sort(keys.begin(), keys.end(), [base](const Key& a, const Key& b) {
    if (a.head[0] != b.head[0]) return a.head[0] < b.head[0];
    if (a.head[1] != b.head[1]) return a.head[1] < b.head[1];
    // The same first sixteen bytes: a name that ends there comes before a longer one.
    if ((a.tail == kNoTail) != (b.tail == kNoTail)) return a.tail == kNoTail;
    if (a.tail != kNoTail) {
      const int c = std::strcmp(base + a.tail, base + b.tail);
      if (c != 0) return c < 0;
    }
    return a.index < b.index;
  });
  std::string().swap(arena);
  // The list is put in order in place, cycle by cycle: place k takes the item at keys[k].index.
  // No second list is held beside the first.
  constexpr quint32 kPlaced = std::numeric_limits<quint32>::max();
  for (size_t start = 0; start < keys.size(); ++start) {
    if (keys[start].index == kPlaced) continue;
    Channel held = std::move(channels[qsizetype(start)]);
    size_t at = start;
    while (true) {
      const size_t from = keys[at].index;
      keys[at].index = kPlaced;
      if (from == start) {
        channels[qsizetype(at)] = std::move(held);
        break;
      }
      channels[qsizetype(at)] = std::move(channels[qsizetype(from)]);
      at = from;
    }
  }
}

QStringList sortNamesByCollation(const QStringList& names, bool descending) {
  if (names.size() < 2) return names;
  std::vector<QString> keys;
  keys.reserve(size_t(names.size()));
  for (const QString& n : names) keys.push_back(collationKeyFromNormalized(normalizeSearchKey(n), n));
  return pick(names, orderByKeys(keys, descending));
}

QStringList orderCategoryNames(const QStringList& names, ChannelSortMode mode, bool arabicFirst, bool useCollation) {
  const bool sorting = mode == ChannelSortMode::az || mode == ChannelSortMode::za;
  if (!sorting && !arabicFirst) return names;
  QStringList rest, uncategorized;
  for (const QString& n : names) (n == kUncategorized ? uncategorized : rest) << n;
  if (sorting) {
    const bool descending = mode == ChannelSortMode::za;
    if (useCollation) {
      rest = sortNamesByCollation(rest, descending);
    } else {
      std::vector<QString> keys;
      keys.reserve(size_t(rest.size()));
      for (const QString& n : rest) keys.push_back(n.toLower());
      rest = pick(rest, orderByKeys(keys, descending));
    }
  }
  if (arabicFirst) {
    QStringList arabic, other;
    for (const QString& n : rest) (isArabicCategoryName(n) ? arabic : other) << n;
    rest = arabic + other;
  }
  return rest + uncategorized;
}

}  // namespace ombrix
