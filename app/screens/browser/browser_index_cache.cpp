/*
 * Sorts channels into categories and keeps the results, so that repeated visits to a section reuse
 * the same lists. A caller acquires the memo for its playlist, picks a section by name, then asks
 * for category names or for the items of one category; each answer is built on first demand and
 * stored. The source list is read only while an answer is missing, so callers must pass the same
 * list for a section as long as the memo lives. Nothing is locked.
 */
#include "screens/browser/browser_index_cache.h"

#include "services/storage/content_order_pref.h"

#include <QSet>
#include <algorithm>

namespace ombrix {

namespace {
std::shared_ptr<BrowserIndexCache>& currentMemo() {
  static std::shared_ptr<BrowserIndexCache> memo;
  return memo;
}
int& createdMemos() {
  static int count = 0;
  return count;
}
const QString& uncategorized() {
  static const QString text = QStringLiteral("Uncategorized");
  return text;
}
}  // namespace

QString browserCategoryOf(const Channel& item) {
  const std::optional<QString> group = item.groupTitle();
  if (!group) return uncategorized();
  const QString trimmed = group->trimmed();
  return trimmed.isEmpty() ? uncategorized() : trimmed;
}

// Groups " News ", "Sport", "News" and none give News, Sport, Uncategorized: names are compared
// after trimming, and the first appearance sets the place.
const QStringList& BrowserSectionIndex::categoriesOf(const ChannelList& source) {
  // An optional tells "not built" from "built but empty", so an empty source is not scanned again.
  if (!categories) {
    QStringList order;
    QSet<QString> seen;
    for (const Channel& item : source) {
      QString cat = browserCategoryOf(item);
      if (seen.contains(cat)) continue;
      // The set takes its copy before the name is moved into the list; the other way round it
      // would store a moved-from string.
      seen.insert(cat);
      order.append(std::move(cat));
    }
    categories = std::move(order);
  }
  return *categories;
}

// The reference points into the hash, so copy the list if it must outlast a call with another
// mode.
const QStringList& BrowserSectionIndex::orderFor(ChannelSortMode mode, const ChannelList& source) {
  auto it = orderByMode.find(int(mode));
  if (it == orderByMode.end()) it = orderByMode.insert(int(mode), orderCategoryNames(categoriesOf(source), mode));
  return *it;
}

ChannelListPtr BrowserSectionIndex::itemsOf(const QString& category, ChannelSortMode mode, const ChannelList& source) {
  if (byCategory.isEmpty() && !source.isEmpty()) {
    // One pass files every item under its category, in provider order.
    QHash<QString, ChannelList> lists;
    for (const Channel& item : source) lists[browserCategoryOf(item)].append(item);
    for (auto it = lists.begin(); it != lists.end(); ++it)
      byCategory.insert(it.key(), std::make_shared<const ChannelList>(std::move(it.value())));
  }
  // An unknown category yields this shared empty list, so callers get no null pointer.
  static const ChannelListPtr kEmpty = std::make_shared<const ChannelList>();
  const ChannelListPtr provider = byCategory.value(category, kEmpty);
  // Modes other than A to Z and Z to A share the provider-order list itself, without a copy.
  if (mode != ChannelSortMode::az && mode != ChannelSortMode::za) return provider;
  ChannelListPtr sorted = sortedByCategory.value(category);
  if (!sorted) {
    // Sorting works on a copy, because the provider-order list is shared with earlier callers.
    ChannelList copy = *provider;
    sortChannelsDisplayNameAz(copy);
    sorted = std::make_shared<const ChannelList>(std::move(copy));
    sortedByCategory.insert(category, sorted);
  }
  if (mode == ChannelSortMode::az) return sorted;
  ChannelListPtr reversed = reversedByCategory.value(category);
  if (!reversed) {
    // Z to A is the exact mirror of A to Z: A, B, C becomes C, B, A with no second sort.
    ChannelList copy(sorted->crbegin(), sorted->crend());
    reversed = std::make_shared<const ChannelList>(std::move(copy));
    reversedByCategory.insert(category, reversed);
  }
  return reversed;
}

// Replacing the memo leaves the old one alive for callers that still hold it; they keep their
// lists but no longer share with new callers.
std::shared_ptr<BrowserIndexCache> BrowserIndexCache::acquire(const PlaylistDataPtr& data) {
  std::shared_ptr<BrowserIndexCache>& memo = currentMemo();
  const bool hide = ContentOrderPref::hideArabic();
  if (memo && memo->madeFor(data) && memo->_hideArabic == hide) return memo;
  auto fresh = std::make_shared<BrowserIndexCache>();
  fresh->_data = data;
  fresh->_forNone = !data;
  fresh->_hideArabic = hide;
  ++createdMemos();
  memo = fresh;
  return memo;
}

std::shared_ptr<BrowserIndexCache> BrowserIndexCache::current() { return currentMemo(); }

// Drops only the memo; the creation count keeps running, so tests should compare differences.
void BrowserIndexCache::resetForTests() { currentMemo().reset(); }

int BrowserIndexCache::createdCount() { return createdMemos(); }

// Creates an empty index the first time a name is used.
BrowserSectionIndex& BrowserIndexCache::section(const QString& name) { return _sections[name]; }

bool BrowserIndexCache::madeFor(const PlaylistDataPtr& data) const {
  if (!data) return _forNone;
  if (_forNone) return false;
  // The weak pointer does not keep the playlist alive, and once it has expired the lock fails, so
  // a new playlist at the same address cannot pass for the old one.
  const PlaylistDataPtr held = _data.lock();
  return held && held.get() == data.get();
}

}  // namespace ombrix
