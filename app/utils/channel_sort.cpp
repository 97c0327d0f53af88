#include "utils/channel_sort.h"

#include <algorithm>
#include <numeric>
#include <vector>

#include "services/search_keys.h"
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
  std::vector<QString> keys;
  keys.reserve(size_t(channels.size()));
  for (const Channel& c : channels) keys.push_back(TextSanitizer::clean(c.name()).toLower());
  const auto order = orderByKeys(keys, false);
  QList<Channel> sorted;
  sorted.reserve(channels.size());
  for (qsizetype i : order) sorted << channels[i];
  channels.swap(sorted);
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
