/*
 * Groups a channel list by category and drops the channels that get no rows. buildGuideIndex does
 * the work as a coroutine that pauses between channels, and its result keeps provider order;
 * orderedFor derives sorted views from it, whose categories sort their rows at the first rows()
 * call. Those memos sit in mutable members without a lock, so the objects belong to one thread.
 * GuideIndexCache keeps the last finished index and returns it while the same list object and data
 * version are asked for.
 */
#include "services/epg/guide_index.h"

#include "platform/clock.h"
#include "services/epg/epg_service.h"
#include "utils/text_sanitizer.h"

#include <QSet>

#include <algorithm>
#include <numeric>

namespace ombrix {

namespace {
const QString kUncategorized = QStringLiteral("Uncategorized");
// UI-loop work per slice while the index is built.
constexpr qint64 kGuideIndexSliceMs = 6;

// Sorts positions instead of rows, so each name is lower-cased once and not at every comparison.
// For the names beta, Alpha, ALPHA the order is 1, 2, 0 ascending and 0, 1, 2 descending: the two
// equal keys stay as they came. Any mode other than za sorts ascending.
QList<GuideRowPtr> sortedRows(const QList<GuideRowPtr>& rows, ChannelSortMode mode) {
  if (rows.size() < 2) return rows;
  QStringList keys;
  keys.reserve(rows.size());
  for (const GuideRowPtr& r : rows) keys.append(r->name().toLower());
  std::vector<qsizetype> order(size_t(rows.size()));
  std::iota(order.begin(), order.end(), 0);
  const bool descending = mode == ChannelSortMode::za;
  // Ties keep provider order in both directions.
  std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
    const int c = QString::compare(keys[a], keys[b], Qt::CaseSensitive);
    return descending ? c > 0 : c < 0;
  });
  QList<GuideRowPtr> out;
  out.reserve(rows.size());
  for (qsizetype i : order) out.append(rows[i]);
  return out;
}
}  // namespace

const QString& GuideRow::name() const {
  if (!_name) _name = TextSanitizer::clean(channel.name());
  return *_name;
}

// _count is declared before _rows, so it reads rows.size() before the move empties the list.
GuideCat::GuideCat(QString key, QList<GuideRowPtr> rows)
    : _key(std::move(key)), _count(int(rows.size())), _rows(std::move(rows)) {}

std::shared_ptr<GuideCat> GuideCat::lazy(QString key, QList<GuideRowPtr> sourceRows, ChannelSortMode mode) {
  std::shared_ptr<GuideCat> cat(new GuideCat());
  cat->_key = std::move(key);
  cat->_count = int(sourceRows.size());
  cat->_sourceRows = std::move(sourceRows);
  cat->_mode = mode;
  return cat;
}

const QList<GuideRowPtr>& GuideCat::rows() const {
  if (!_rows) {
    _rows = sortedRows(_sourceRows, _mode.value_or(ChannelSortMode::providerDefault));
    _sourceRows.clear();
  }
  return *_rows;
}

const QString& GuideCat::label() const {
  if (!_label) _label = TextSanitizer::clean(_key);
  return *_label;
}

bool GuideCat::isUncategorized() const { return _key == kUncategorized; }

GuideIndex::GuideIndex(QList<GuideCatPtr> categories, std::optional<QByteArray> dataFlags)
    : _categories(std::move(categories)), _dataFlags(std::move(dataFlags)) {}

GuideIndexPtr GuideIndex::empty() {
  static const GuideIndexPtr index = std::make_shared<GuideIndex>(QList<GuideCatPtr>{});
  return index;
}

GuideIndexPtr GuideIndex::orderedFor(ChannelSortMode mode) const {
  if (mode != ChannelSortMode::az && mode != ChannelSortMode::za) return shared_from_this();
  if (auto it = _views.find(mode); it != _views.end()) return it->second;
  QStringList keys;
  keys.reserve(_categories.size());
  for (const GuideCatPtr& c : _categories) keys.append(c->key());
  QList<GuideCatPtr> cats;
  for (const QString& key : orderCategoryNames(keys, mode)) {
    // A name that is not a key of this index is skipped. The rows() call takes the category's list
    // in its present order, which is the order that ties keep in the new view.
    const int at = indexOfKey(key);
    if (at < 0) continue;
    cats.append(GuideCat::lazy(key, _categories[at]->rows(), mode));
  }
  // The flags go by channel position and not by category, so the view takes them unchanged.
  auto view = std::make_shared<GuideIndex>(std::move(cats), _dataFlags);
  _views.emplace(mode, view);
  return view;
}

int GuideIndex::indexOfKey(const QString& key) const {
  for (qsizetype i = 0; i < _categories.size(); ++i) {
    if (_categories[i]->key() == key) return int(i);
  }
  return -1;
}

QString guideCategoryKey(const Channel& channel) {
  // Trimming puts " News " and "News" together, while "news" stays separate because case counts.
  const QString key = channel.groupTitle().value_or(QString()).trimmed();
  return key.isEmpty() ? kUncategorized : key;
}

platform::Task<GuideIndexPtr> buildGuideIndex(QList<Channel> channels, GuideRowsOf rowsOf,
                                              std::function<bool()> isCancelled,
                                              std::function<void(double)> onProgress) {
  qint64 sliceStart = platform::Clock::monotonicMs();
  if (isCancelled()) co_return GuideIndexPtr();

  QStringList order;
  QHash<QString, QList<GuideRowPtr>> byKey;
  // The list is shared with the caller: a non-const index would copy all of it in one step.
  const QList<Channel>& list = channels;
  QByteArray flags(list.size(), '\0');
  const qsizetype n = list.size();
  for (qsizetype i = 0; i < n; ++i) {
    const Channel& ch = list[i];
    const QString key = guideCategoryKey(ch);
    auto it = byKey.find(key);
    if (it == byKey.end()) {
      it = byKey.insert(key, {});
      // A category's place comes from its first channel, even if that one gets no row: with News
      // (no rows), Sport, News (rows), News still precedes Sport.
      order.append(key);
    }
    QList<EpgEntry> entries = rowsOf(ch);
    if (!entries.isEmpty()) {
      it->append(std::make_shared<GuideRow>(ch, std::move(entries)));
      flags[i] = 1;
    }
    // One channel's rows can take a while to look up: the budget is checked after each.
    if (platform::Clock::monotonicMs() - sliceStart >= kGuideIndexSliceMs) {
      if (onProgress) onProgress(double(i + 1) / double(n));
      // The pause hands control back to the loop, where the owner may cancel, so isCancelled is
      // asked right after it and the slice clock starts again.
      co_await platform::sleepMs(0);
      if (isCancelled()) co_return GuideIndexPtr();
      sliceStart = platform::Clock::monotonicMs();
    }
  }
  if (isCancelled()) co_return GuideIndexPtr();

  QList<GuideCatPtr> cats;
  for (const QString& key : std::as_const(order)) {
    QList<GuideRowPtr> rows = byKey.take(key);
    if (!rows.isEmpty()) cats.append(std::make_shared<GuideCat>(key, std::move(rows)));
  }
  if (onProgress) onProgress(1.0);
  co_return std::make_shared<GuideIndex>(std::move(cats), std::move(flags));
}

QByteArray guideDataFlagsFromIndex(const QList<Channel>& channels, const GuideIndex& index) {
  // Matches by identity() rather than by position, so the list may be in another order than the
  // one the index was built from.
  QSet<const void*> seen;
  for (const GuideCatPtr& cat : index.categories()) {
    for (const GuideRowPtr& row : cat->rows()) seen.insert(row->channel.identity());
  }
  QByteArray flags(channels.size(), '\0');
  for (qsizetype i = 0; i < channels.size(); ++i) {
    if (seen.contains(channels[i].identity())) flags[i] = 1;
  }
  return flags;
}

GuideIndexCache& GuideIndexCache::instance() {
  static GuideIndexCache* cache = new GuideIndexCache(&EpgService::instance());
  return *cache;
}

GuideIndexCache::GuideIndexCache(EpgService* service, QObject* parent) : QObject(parent), _service(service) {}

GuideIndexPtr GuideIndexCache::lookup(const std::shared_ptr<const QList<Channel>>& channels, int version) const {
  if (!_index || !channels) return nullptr;
  const auto held = _list.lock();
  // The list is held weakly: once it is gone lock() gives null, so a new list that happens to get
  // the same address cannot hit the old index.
  if (!held || held.get() != channels.get() || version != _version) return nullptr;
  return _index;
}

void GuideIndexCache::store(const std::shared_ptr<const QList<Channel>>& channels, int version,
                            GuideIndexPtr index) {
  // Connects at the first store and only once; clear() leaves _listening set, so a later store
  // adds no second connection.
  if (!_listening && _service) {
    _listening = true;
    connect(_service, &EpgService::changed, this, [this] {
      if (_index && _service->dataVersion() != _version) clear();
    });
    connect(_service, &EpgService::cleared, this, &GuideIndexCache::clear);
  }
  _list = channels;
  _version = version;
  _index = std::move(index);
}

void GuideIndexCache::clear() {
  _list.reset();
  _version = -1;
  _index.reset();
}

}  // namespace ombrix
