#pragma once
// The process-wide memo of the live and radio lists a browser shows: per section name the
// categories in order of first appearance, their orders per content order, and the items of
// each category in provider order, A to Z and Z to A. One memo lives while the playlist data
// object (by identity) and the hide-Arabic preference stay the same; any other caller gets a
// fresh one. Lists are built on first demand, shared, and never changed in place. The TV and
// phone browsers use the same memo. UI loop only.
#include "models/playlist_data.h"
#include "utils/arabic_content.h"
#include "utils/channel_sort.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

namespace ombrix {

// The category of an item: its group title trimmed, "Uncategorized" when that leaves nothing.
QString browserCategoryOf(const Channel& item);

struct BrowserSectionIndex {
  QString lastFilter;
  std::optional<QStringList> categories;
  QHash<int, QStringList> orderByMode;  // by ChannelSortMode
  QHash<QString, ChannelListPtr> byCategory;
  QHash<QString, ChannelListPtr> sortedByCategory;
  QHash<QString, ChannelListPtr> reversedByCategory;

  // `categories`, built from the source on first demand (one pass with a hash set).
  const QStringList& categoriesOf(const ChannelList& source);
  // The categories ordered for a content order (provider order and favourites-first keep the
  // order of first appearance; "Uncategorized" goes last when sorted).
  const QStringList& orderFor(ChannelSortMode mode, const ChannelList& source);
  // The items of a category for a content order (A to Z and Z to A are built from the
  // provider-order list, the reverse from the A to Z one).
  ChannelListPtr itemsOf(const QString& category, ChannelSortMode mode, const ChannelList& source);
};

class BrowserIndexCache {
public:
  // The current memo when it was made for this data object (none included) and the
  // hide-Arabic value is unchanged; else a new, empty memo that replaces it.
  static std::shared_ptr<BrowserIndexCache> acquire(const PlaylistDataPtr& data);
  // The memo in place now, without replacing it (none before the first acquire).
  static std::shared_ptr<BrowserIndexCache> current();
  // Drops the memo (tests).
  static void resetForTests();
  // Memos made since start (tests and benchmarks check reuse).
  static int createdCount();

  BrowserSectionIndex& section(const QString& name);
  bool madeFor(const PlaylistDataPtr& data) const;

private:
  std::weak_ptr<const PlaylistData> _data;
  bool _forNone = true;
  bool _hideArabic = false;
  QHash<QString, BrowserSectionIndex> _sections;
};

}  // namespace ombrix
