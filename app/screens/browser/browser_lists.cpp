// Live and radio lists: categories and items from the process-wide memo, the category
// filter (also for movies and series) and its fold memo.
#include "screens/browser/browser_screen.h"

#include "utils/search_keys.h"
#include "services/storage/parental_guard.h"

namespace ombrix {

// Rebuilds categories and items only when _dirty is set, so callers may call it freely. Each way
// out sets _ready, even with empty lists; _refocusGridWhenReady waits for that.
void BrowserScreenState::_recomputeDataNow() {
  if (!_dirty) return;
  _dirty = false;
  ++_recomputeRuns;
  const PlaylistDataPtr d = data();
  BrowserSectionIndex& entry = BrowserIndexCache::acquire(d)->section(sectionName());
  const ChannelListPtr src = _srcAll();
  if (src->isEmpty()) {
    _cats.clear();
    _catOrder = QStringList();
    _channels = std::make_shared<const ChannelList>();
    _catBlocked = false;
    _ready = true;
    return;
  }
  _catOrder = entry.orderFor(_sortMode, *src);
  // Needs _catOrder from the line above, and may move _catIndex, which the selection below reads.
  _applyCatFilter();
  entry.lastFilter = _catQuery;
  const std::optional<QString> selected =
      _cats.isEmpty() ? std::nullopt : std::optional<QString>(_cats.at(std::clamp(_catIndex, 0, int(_cats.size()) - 1)));
  // Search hits replace the category's items and skip the category's block check.
  if (_liveResults) {
    _catBlocked = false;
    _channels = *_liveResults;
    _ready = true;
    return;
  }
  _catBlocked = selected && ParentalGuard::instance().isCategoryBlocked(*selected);
  if (_catBlocked || !selected) {
    _channels = std::make_shared<const ChannelList>();
    _ready = true;
    return;
  }
  const ChannelListPtr items = entry.itemsOf(*selected, _sortMode, *src);
  _channels = ParentalGuard::instance().filterVisible(items);
  if (!_channels) _channels = std::make_shared<const ChannelList>();
  if (_chCursor >= _channels->size()) {
    // The correction waits for the end of the frame, as _setChCursor sends signals in the middle
    // of a recompute. The size is read again because the list may have changed by then.
    afterFrame([this] {
      const int n = int(_channels->size());
      if (_chCursor >= n) _setChCursor(std::max(0, n - 1));
    });
  }
  _ready = true;
}

void BrowserScreenState::_applyCatFilter() {
  // Without an order there is nothing to filter yet. Marking the data dirty makes the next
  // recompute apply the query.
  if (!_catOrder) {
    _dirty = true;
    return;
  }
  const QString query = _catQuery.trimmed();
  if (query.isEmpty()) {
    _cats = *_catOrder;
    return;
  }
  QStringList out;
  if (_isVodSection()) {
    const QString folded = normalizeSearchKey(query);
    const QStringList& keys = _catFoldFor(*_catOrder);
    for (qsizetype i = 0; i < _catOrder->size(); ++i)
      if (keys.at(i).contains(folded)) out.append(_catOrder->at(i));
  } else {
    const QString lower = query.toLower();
    for (const QString& cat : *_catOrder)
      if (cat.toLower().contains(lower)) out.append(cat);
  }
  _cats = out;
  // Index and cursor are corrected differently. If both are 5 and three categories remain, the
  // index goes to 0 and the cursor to 2.
  if (_catIndex >= _cats.size() && !_cats.isEmpty()) _catIndex = 0;
  if (_catCursor >= _cats.size()) _catCursor = std::max(0, int(_cats.size()) - 1);
}

const QStringList& BrowserScreenState::_catFoldFor(const QStringList& order) {
  // The same buffer and size mean the same list, which avoids comparing strings. The stored copy
  // shares the buffer and keeps it alive, so its address can't be reused by another list.
  if (!_catFoldSource || _catFoldSource->constData() != order.constData() || _catFoldSource->size() != order.size()) {
    _catFoldSource = order;
    _catFold.clear();
    _catFold.reserve(order.size());
    for (const QString& cat : order) _catFold.append(normalizeSearchKey(cat));
  }
  return _catFold;
}

void BrowserScreenState::_onCatSearchChanged(const QString& text) {
  if (!shown()) return;
  _catQuery = text;
  _applyCatFilter();
  build();
}

void BrowserScreenState::_onChSearchChanged(const QString& text) {
  if (!shown()) return;
  if (_isVodSection()) {
    _liveQuery = text;
    // New text brings new hits, so the old place in the master results is dropped.
    _masterFocusPart = 0;
    _masterCursor = 0;
  } else {
    _liveQuery = text;
  }
  if (_search) _search->onChannelQueryChanged(text);
  build();
}

}  // namespace ombrix
