// Movie and series sections: the category list and count of the selected category, and the
// rows read in windows around the focus from the prepared store (Xtream) or catalog.db (M3U).
#include "screens/browser/browser_screen.h"

#include "platform/log.h"
#include "services/catalog/catalog_database.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/navigator.h"
#include "utils/arabic_content.h"
#include "utils/device_performance.h"
#include "widgets/browser/browser_row_models.h"

#include <QPointer>
#include <QSet>

namespace ombrix {

namespace {

// Modes without an order of their own, such as favorites first, read the store in provider order.
PreparedOrder browserPreparedOrder(ChannelSortMode mode) {
  switch (mode) {
    case ChannelSortMode::az: return PreparedOrder::az;
    case ChannelSortMode::za: return PreparedOrder::za;
    default: return PreparedOrder::provider;
  }
}

Channel browserWindowRow(const PreparedRecord& r) {
  ChannelFields f;
  f.id = r.id;
  f.name = r.name;
  f.streamUrl = r.url;
  f.logoUrl = r.logo;
  f.groupTitle = r.category;
  // A record without a type counts as a movie.
  f.type = r.type.isEmpty() ? QStringLiteral("movie") : r.type;
  return Channel(f);
}

// Store keys whose missing provider order was already announced in this run.
QSet<QString>& browserProviderOrderNoticed() {
  static QSet<QString> keys;
  return keys;
}

}  // namespace

// The device tier is read once, on the first call, so the window size stays the same for the whole
// run.
int BrowserScreenState::dbWindowSize() {
  static const int size = DevicePerformance::tier() == DeviceTier::low ? 120 : 300;
  return size;
}

// Rows read ahead of the focus position. On a low tier device, position 200 gives a window of rows
// 152 to 271: 48 before the focus and 71 after it.
int BrowserScreenState::dbWindowPad() {
  static const int pad = DevicePerformance::tier() == DeviceTier::low ? 48 : 120;
  return pad;
}

bool BrowserScreenState::_isPreparedSection() const { return _isVodSection() && loader().usePreparedFor(_loaderSection()); }

int BrowserScreenState::_findPrepCategoryIndex(const PreparedStoreReader& reader, const QString& name) {
  const std::vector<PreparedCategory>& cats = reader.categories();
  for (std::size_t i = 0; i < cats.size(); ++i)
    if (cats[i].name == name) return int(i);
  return -1;
}

// Keeps the user's category as long as the list still has it. Otherwise it takes the first
// category the parental guard does not block, or simply the first if all are blocked; the caller
// then finds it blocked and shows no rows.
void BrowserScreenState::_ensureSelectedCategory() {
  if (!_dbCats || _dbCats->isEmpty()) {
    _selectedCat.reset();
    return;
  }
  if (_catChosen && _selectedCat && _dbCats->contains(*_selectedCat)) return;
  QString pick = _dbCats->first();
  for (const QString& cat : *_dbCats) {
    if (!ParentalGuard::instance().isCategoryBlocked(cat)) {
      pick = cat;
      break;
    }
  }
  _selectedCat = pick;
  _catChosen = true;
  // The position is looked up in _cats, not in _dbCats. A pick that is missing there gives -1,
  // which becomes row 0.
  const int at = int(_cats.indexOf(pick));
  _catIndex = std::max(at, 0);
  _catCursor = std::max(at, 0);
}

// Reads categories, count and rows again. Each run takes a new _dbGen, and that number is how an
// older run, on waking from a wait, learns that it must stop without touching the screen.
platform::Task<void> BrowserScreenState::_kickDbRecompute() {
  if (!shown() || !_isVodSection()) co_return;
  const CatalogSection ls = _loaderSection();
  const SectionStatus st = loader().statusOf(ls);
  // No data yet: ask the loader, unless something loads or a request is on its way.
  if (!st.hasData) {
    _ready = false;
    if (!st.loading && !loader().runningSection() && !_requested.contains(int(ls))) _askLoader(ls);
    co_return;
  }
  // Data is there: a later loss of it may ask the loader again. This run reads it, and any
  // run still going is outdated by the new generation.
  _requested.remove(int(ls));
  const int gen = ++_dbGen;
  _dbBusy = true;
  ++_recomputeRuns;
  // The screen can be destroyed during the wait, so nothing of it may be read afterwards before
  // this pointer is tested.
  QPointer<BrowserScreenState> self(this);
  bool failed = false;
  QString error;
  try {
    auto body = _kickDbRecomputeBody(gen);
    co_await body;
  } catch (const std::exception& e) {
    failed = true;
    error = QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  if (failed) {
    platform::logLine("Browser", QStringLiteral("[Browser] db recompute failed: %1").arg(error),
                      platform::LogLevel::Warning);
    // A failed run that is still the newest leaves an empty list marked ready, so the screen does
    // not wait forever, and starts the retry timer with its own generation noted in _retryGen.
    if (shown() && gen == _dbGen) {
      _dbCount = 0;
      _window.clear();
      _windowStart = 0;
      _ready = true;
      _retryGen = gen;
      _retryTimer.start(kRetryMs);
    }
  }
  // Only the newest run settles the busy flag and lands a pending jump.
  if (shown() && gen == _dbGen) {
    _dbBusy = false;
    build();
    _landJump();
  }
}

// Goes from the category list to the selected category, its count, and the rows around the cursor,
// and sets _ready last. Every wait is followed by a test of current(), because the screen may have
// gone, been hidden or started a newer run meanwhile; a new wait needs the same test before
// members are touched.
platform::Task<void> BrowserScreenState::_kickDbRecomputeBody(int gen) {
  QPointer<BrowserScreenState> self(this);
  const auto current = [self, gen] { return self && self->shown() && gen == self->_dbGen; };
  const QString name = sectionName();
  const bool arabicFirst = ContentOrderPref::seriesArabicFirst() && _section == ContentSection::series;
  const bool collation = _section == ContentSection::series;
  const bool hideArabic = ContentOrderPref::hideArabic();
  const int revision = loader().revision();
  // Names what the category list was read from, for example "series|7|1|0" for revision 7 with
  // Arabic first and nothing hidden. While it stays the same the list is reused.
  const QString key = QStringList{name, QString::number(revision), QString::number(arabicFirst),
                                  QString::number(hideArabic)}
                          .join(QLatin1Char('|'));
  if (_isPreparedSection()) {
    // A prepared section: categories and rows from its prepared store.
    auto opening = prepared().reader(name, revision);
    std::shared_ptr<PreparedStoreReader> reader = co_await opening;
    if (!current()) co_return;
    if (!reader) {
      auto refreshing = loader().refreshStatuses(/*notify=*/false);
      co_await refreshing;
      if (!current()) co_return;
      _dbCount = 0;
      _window.clear();
      // A store that went (found damaged) reads as a section without data: its preparation,
      // or the job it waits behind, shows as for a first preparation.
      _ready = loader().statusOf(_loaderSection()).hasData;
      co_return;
    }
    _reader = reader;
    // The order is applied once per reader and setting. Both are noted only after the wait, so a
    // run that was overtaken leaves the step to be done by the next one.
    if (_arabicReader != reader || _arabicApplied != arabicFirst) {
      auto applying = prepared().applyArabicFirst(name, reader, arabicFirst);
      co_await applying;
      if (!current()) co_return;
      _arabicReader = reader;
      _arabicApplied = arabicFirst;
    }
    if (_hideReader != reader || _hideApplied != hideArabic) {
      auto hiding = prepared().applyHideArabic(name, reader, hideArabic);
      co_await hiding;
      if (!current()) co_return;
      _hideReader = reader;
      _hideApplied = hideArabic;
      // Hiding changes the visible counts that decide which categories are listed. The key can't
      // show a new reader at the same revision, so it is dropped to force the list to be rebuilt.
      _dbCatsKey.reset();
    }
    if (!_dbCats || _dbCatsKey != key) {
      QStringList names;
      const std::vector<PreparedCategory>& cats = reader->categories();
      for (std::size_t i = 0; i < cats.size(); ++i) {
        // Only hiding removes a category with no visible titles; with hiding off an empty category
        // stays in the list.
        if (hideArabic && reader->visibleCount(qint64(i)) == 0) continue;
        names.append(cats[i].name);
      }
      _dbCats = orderCategoryNames(names, _sortMode, arabicFirst, collation);
      _dbCatsKey = key;
    }
    _catOrder = _dbCats;
    _applyCatFilter();
    // Comes after the filter, since it sets the category cursor from the position in _cats.
    _ensureSelectedCategory();
    _dbCat = _selectedCat;
    _catBlocked = _selectedCat && ParentalGuard::instance().isCategoryBlocked(*_selectedCat);
    // A blocked category ends the run as ready with zero rows, before its count or a title is
    // read.
    if (_catBlocked) {
      _dbCount = 0;
      _window.clear();
      _windowStart = 0;
      _ready = true;
      co_return;
    }
    _prepCatIndex = _selectedCat ? _findPrepCategoryIndex(*reader, *_selectedCat) : -1;
    _prepCat = _prepCatIndex >= 0 ? _selectedCat : std::nullopt;
    const int count = _prepCatIndex >= 0 ? int(reader->visibleCount(_prepCatIndex)) : 0;
    _dbCount = count;
    _window.clear();
    _windowStart = 0;
    // Done before the window is read, which is centred on this cursor: cursor 80 with 50 titles
    // becomes 49, and with none it becomes 0.
    if (_chCursor >= count) _chCursor = std::max(0, count - 1);
    if (count > 0) {
      auto reading = _fetchDbWindow(gen, _chCursor);
      co_await reading;
      if (!current()) co_return;
    }
    _ready = true;
    _noteMissingProviderOrder(*reader);
    co_return;
  }
  // Otherwise categories and rows from catalog.db.
  _reader.reset();
  // Together with the reader above, this clears what a prepared store left behind, so
  // _displayIndexInCategory does not take the prepared path with an old reader.
  _prepCat.reset();
  _prepCatIndex = -1;
  if (!_dbCats || _dbCatsKey != key) {
    auto listing = database().sectionCategories(name, hideArabic);
    QList<CatalogCategoryEntry> entries = co_await listing;
    if (!current()) co_return;
    QStringList names;
    for (const CatalogCategoryEntry& e : entries) names.append(e.name);
    if (hideArabic) {
      // The set is taken from the full list, before the next line filters it. The master search
      // reads it through its hiddenArabicCategories port.
      _hiddenArabicCats = ArabicContent::arabicCategorySet(names);
      names = ArabicContent::filterCategoryNames(names);
    } else {
      _hiddenArabicCats.clear();
    }
    _dbCats = orderCategoryNames(names, _sortMode, arabicFirst, collation);
    _dbCatsKey = key;
  }
  _catOrder = _dbCats;
  _applyCatFilter();
  _ensureSelectedCategory();
  _dbCat = _selectedCat;
  _catBlocked = _selectedCat && ParentalGuard::instance().isCategoryBlocked(*_selectedCat);
  if (_catBlocked) {
    _dbCount = 0;
    _window.clear();
    _windowStart = 0;
    _ready = true;
    co_return;
  }
  qint64 count = 0;
  if (_selectedCat) {
    auto counting = database().sectionViewCount(name, _selectedCat, hideArabic);
    count = co_await counting;
    if (!current()) co_return;
  }
  _dbCount = int(count);
  _window.clear();
  _windowStart = 0;
  if (_chCursor >= _dbCount) _chCursor = std::max(0, _dbCount - 1);
  if (_dbCount >= 1) {
    auto reading = _fetchDbWindow(gen, _chCursor);
    co_await reading;
    if (!current()) co_return;
  }
  _ready = true;
}

// Reads one window of rows and adopts it only if the run is still current. The caller must have
// set _dbCount, and _prepCatIndex or _dbCat, for the category.
platform::Task<void> BrowserScreenState::_fetchDbWindow(int gen, int position) {
  QPointer<BrowserScreenState> self(this);
  const auto current = [self, gen] { return self && self->shown() && gen == self->_dbGen; };
  // With a pad of 120, position 1000 starts at 880, and position 30 starts at 0 instead of -90.
  const int start = std::clamp(position - dbWindowPad(), 0, std::max(_dbCount - 1, 0));
  ++_windowReads;
  if (_isPreparedSection()) {
    const std::shared_ptr<PreparedStoreReader> reader = _reader;
    if (!reader) co_return;
    const int end = std::min(start + dbWindowSize(), _dbCount);
    std::vector<qint64> ordinals;
    if (_prepCatIndex >= 0) {
      ordinals.reserve(std::size_t(std::max(0, end - start)));
      const PreparedOrder order = browserPreparedOrder(_sortMode);
      for (int p = start; p < end; ++p) {
        // Turns a place in the sorted category into the record's ordinal in the store. A negative
        // answer means there is no record, and the place is left out.
        const qint64 o = reader->categoryOrdinalAt(_prepCatIndex, p, order);
        if (o >= 0) ordinals.push_back(o);
      }
    }
    _windowBusy = true;
    QList<PreparedRecord> records;
    try {
      // The second argument answers true once the screen is gone or hidden or a newer run has
      // begun, so the store can give up a read nobody needs.
      auto reading = reader->readOrdinals(std::move(ordinals), [self, gen] { return !self || !self->shown() || gen != self->_dbGen; });
      records = co_await reading;
    } catch (...) {
      // The busy flag must fall on a failure too: while it is set, _requestDbWindow only parks new
      // positions and starts no read.
      if (self) self->_windowBusy = false;
      throw;
    }
    if (!self) co_return;
    // Cleared before the test of current(), since an outdated read has also ended.
    _windowBusy = false;
    if (current()) {
      ChannelList rows;
      rows.reserve(records.size());
      for (const PreparedRecord& r : records) rows.append(browserWindowRow(r));
      _windowStart = start;
      _window = std::move(rows);
    }
    co_return;
  }
  _windowBusy = true;
  ChannelList rows;
  try {
    // Only Z to A is told apart here; the other modes share one order.
    auto reading = database().sectionPage(sectionName(), _dbCat, _sortMode == ChannelSortMode::za,
                                          ContentOrderPref::hideArabic(), dbWindowSize(), start);
    rows = co_await reading;
  } catch (...) {
    if (self) self->_windowBusy = false;
    throw;
  }
  if (!self) co_return;
  _windowBusy = false;
  if (current()) {
    _windowStart = start;
    _window = std::move(rows);
  }
}

// One read runs at a time. While it does, only the last position asked for is kept, so fast
// scrolling does not queue a read for every row passed.
void BrowserScreenState::_requestDbWindow(int position) {
  if (_windowBusy) {
    _pendingWindowAt = position;
    return;
  }
  _pendingWindowAt.reset();
  _fetchAndAdoptWindow(_dbGen, position);
}

platform::Task<void> BrowserScreenState::_fetchAndAdoptWindow(int gen, int position) {
  QPointer<BrowserScreenState> self(this);
  try {
    auto reading = _fetchDbWindow(gen, position);
    co_await reading;
  } catch (const std::exception& e) {
    platform::logLine("Browser", QStringLiteral("[Browser] window fetch failed: %1").arg(QString::fromUtf8(e.what())),
                      platform::LogLevel::Warning);
    // The window is replaced only by a successful read, so the rows loaded before stay in place.
    co_return;
  }
  if (!self || !self->shown() || gen != self->_dbGen) co_return;
  // Only the loaded rows change: no reset of the grid.
  _itemModel->refreshRange(_windowStart, _windowStart + int(_window.size()) - 1);
  _emitFocused();
  const std::optional<int> pending = _pendingWindowAt;
  _pendingWindowAt.reset();
  // A parked position is read only if the new window misses it: with rows 80 to 379 loaded,
  // position 200 is dropped and position 500 starts another read.
  if (pending && (*pending < _windowStart || *pending >= _windowStart + _window.size())) _requestDbWindow(*pending);
}

// Finds the row at which a title stands in its category under the current sort, or -1 if the
// category or title is not found or the lookup fails.
platform::Task<int> BrowserScreenState::_displayIndexInCategory(QString category, qint64 ordinal) {
  QPointer<BrowserScreenState> self(this);
  try {
    if (_isPreparedSection() && _reader) {
      const std::shared_ptr<PreparedStoreReader> reader = _reader;
      const int index = _findPrepCategoryIndex(*reader, category);
      if (index < 0) co_return -1;
      const int at = int(reader->categoryDisplayIndexOf(index, ordinal, browserPreparedOrder(_sortMode)));
      co_return at;
    }
    // These are copied before the waits, and after the last one no member is read, as the screen
    // may be gone by then.
    const QString name = sectionName();
    const bool hide = ContentOrderPref::hideArabic();
    const bool za = _sortMode == ChannelSortMode::za;
    auto locating = database().sectionPositionInCategory(name, category, ordinal, hide);
    const qint64 p = co_await locating;
    if (!self || p < 0) co_return -1;
    if (!za) co_return int(p);
    auto counting = database().sectionViewCount(name, category, hide);
    const qint64 n = co_await counting;
    if (n < 1) co_return -1;
    // Z to A is the same list read from the end: of 10 titles, position 2 becomes row 7.
    const int at = int(std::clamp<qint64>(n - p - 1, 0, n - 1));
    co_return at;
  } catch (...) {
    co_return -1;
  }
}

// Tells the user once per store and run that series can't be shown in provider order. It matters
// only in the two modes that rely on that order.
void BrowserScreenState::_noteMissingProviderOrder(const PreparedStoreReader& reader) {
  if (_section != ContentSection::series) return;
  if (_sortMode != ChannelSortMode::providerDefault && _sortMode != ChannelSortMode::favoritesFirst) return;
  if (reader.providerOrder()) return;
  // The store is told by its title count and size, as in "5000|2000000", so a rebuilt store that
  // differs in either is announced again.
  const QString key = QStringLiteral("%1|%2").arg(reader.meta().count).arg(reader.meta().dataBytes);
  if (browserProviderOrderNoticed().contains(key)) return;
  // Noted before the message is queued, so another recompute in the same frame does not queue a
  // second one.
  browserProviderOrderNoticed().insert(key);
  afterFrame([this] {
    if (_route && !_route->isCurrent()) return;
    snack(QStringLiteral("orderProviderUnavailable"), QStringLiteral("info_outline"), 5000);
  });
}

}  // namespace ombrix
