/*
 * Holds the browsing state of one content section and turns backend answers into category names,
 * chips, panel rows, a listing and search results. After start(), a backend change runs onBackend,
 * which asks for a load while the section is idle and reads the names once data is ready; the
 * names settle the selection, and that opens the listing. Reads run as detached coroutines with a
 * guarded pointer; names, listing, pages and counts also carry a generation number, so a
 * superseded answer is dropped. In-memory listings are filtered here into a view, paged ones go
 * through a bounded page cache, and vod queries go to the master search.
 */
#include "screens/phone_browser/phone_browser_controller.h"

#include <QPointer>

#include <cstdlib>

#include "screens/browser/detached_step.h"
#include "platform/log.h"
#include "services/storage/parental_guard.h"
#include "utils/device_performance.h"

namespace ombrix {

namespace {

// Needs a non-null exception, so it is called inside a catch block with current_exception().
QString phoneControllerError(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

void phoneControllerLog(const QString& text) {
  platform::logLine("PhoneBrowser", text, platform::LogLevel::Warning);
}

// Runs a step to its end on its own; the exit drain waits for it.
platform::Task<void> phoneControllerDetached(platform::Task<void> work) {
  return detachedScreenStep(std::move(work), "PhoneBrowser", QStringLiteral("step"));
}

// Decides whether onBackend tells its listeners; the new state is stored either way.
bool sameShownState(const PhoneSectionState& a, const PhoneSectionState& b) {
  if (a.kind != b.kind || a.busySection != b.busySection) return false;
  if (a.panel.has_value() != b.panel.has_value()) return false;
  // Both sides agree on having a panel by now, so one test covers both before the dereferences
  // below.
  if (!a.panel) return true;
  // The expected total is left out: it does not change what the panel shows.
  return a.panel->stage == b.panel->stage && a.panel->received == b.panel->received &&
         a.panel->fraction == b.panel->fraction;
}

}  // namespace

// A page size of zero or less picks one by device tier: 48 on low devices, 60 otherwise. The
// debounce serves the in-memory filter alone: when it fires, the view is rebuilt before the
// revision rises, so listeners read the filtered rows.
PhoneBrowserController::PhoneBrowserController(PhoneBrowserBackend& backend, ContentSection section, int pageSize,
                                               QObject* parent)
    : QObject(parent),
      section(section),
      pageSize(pageSize > 0 ? pageSize : (DevicePerformance::tier() == DeviceTier::low ? 48 : 60)),
      _backend(&backend),
      _debounce([this] {
        if (_disposed) return;
        applyView();
        bumpListing();
        notify();
      }) {
  // Sections without a master search get a fetch that answers none, so _master exists for them too
  // and clearQuery() and select() can reset it without asking which section this is.
  MasterSearchController::PageFetch fetch;
  if (auto made = backend.masterFetch(section)) {
    fetch = std::move(*made);
  } else {
    fetch = [](QString, int, int, MasterSearchController::StaleTest) -> platform::Task<std::optional<MasterPageResult>> {
      co_return std::nullopt;
    };
  }
  // The member, not the parameter of the same name, which may still be zero or negative here.
  _master = std::make_unique<MasterSearchController>(std::move(fetch), this->pageSize);
  connect(_master.get(), &MasterSearchController::changed, this, &PhoneBrowserController::notify);
}

PhoneBrowserController::~PhoneBrowserController() { dispose(); }

void PhoneBrowserController::notify() {
  if (!_disposed) emit changed();
}

void PhoneBrowserController::bumpListing() {
  ++listingRevision;
  if (!_disposed) emit listingRevisionChanged();
}

// Takes effect once. The guard revision is recorded before the first onBackend, so a later guard
// signal carrying the same revision does not reopen the listing.
void PhoneBrowserController::start() {
  if (_started || _disposed) return;
  _started = true;
  _backendConn = connect(_backend.data(), &PhoneBrowserBackend::changed, this, &PhoneBrowserController::onBackend);
  _guardConn = connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, this, &PhoneBrowserController::onGuard);
  _guardRev = ParentalGuard::instance().revision();
  onBackend();
}

// May run before the destructor, which calls it again to no effect. Running coroutines are not
// cancelled; they see _disposed or the cleared pointer after their await and leave the state
// alone.
void PhoneBrowserController::dispose() {
  if (_disposed) return;
  _disposed = true;
  _debounce.stop();
  if (_started) {
    disconnect(_backendConn);
    disconnect(_guardConn);
  }
  if (_master) {
    disconnect(_master.get(), nullptr, this, nullptr);
    _master->dispose();
  }
}

// Counts trimmed characters: " a " is one and leaves the search inactive, "ab" activates it.
bool PhoneBrowserController::masterActive() const {
  return isVodSection(section) && _master->query().trimmed().size() >= 2;
}

// ---- section state and names ---------------------------------------------------------------

void PhoneBrowserController::onBackend() {
  if (_disposed || !_backend) return;
  // A reset or a switch ended the request unanswered: the section is asked for again.
  if (_loadRequested && _backend->takeUnansweredLoad(section)) _loadRequested = false;
  PhoneSectionState s = _backend->stateOf(section, _loadRequested);
  // A refused request leaves _loadRequested false, so the next backend change asks again. An
  // accepted one reads the state anew, because the idle state above was taken before the load
  // began.
  if (s.kind == PhoneLoadKind::idle && !_loadRequested) {
    if (_backend->requestLoad(section)) {
      _loadRequested = true;
      s = _backend->stateOf(section, true);
    }
  }
  const bool changedNow = !sameShownState(s, state);
  state = s;
  if (s.kind == PhoneLoadKind::ready) {
    const PhoneDataToken token = _backend->dataToken(section);
    // The names are read again when the data token differs, and also while no names have arrived
    // yet, as after retry(), where the token may be unchanged. Overlapping reads are settled by
    // _namesGen.
    if (!namesLoaded || !_dataToken || token != *_dataToken) {
      _dataToken = token;
      loadNames();
    }
  }
  if (changedNow) notify();
}

void PhoneBrowserController::loadNames() {
  const int gen = ++_namesGen;
  phoneControllerDetached(runNames(QPointer<PhoneBrowserController>(this), gen));
}

// The controller may be destroyed during the await, so self is tested again afterwards before use.
// A failed read counts as an empty list and still sets namesLoaded; it is not repeated until the
// token changes or retry() is called.
platform::Task<void> PhoneBrowserController::runNames(QPointer<PhoneBrowserController> self, int gen) {
  if (!self || self->_disposed || !self->_backend) co_return;
  QStringList list;
  try {
    auto reading = self->_backend->categoryNames(self->section);
    list = co_await reading;
  } catch (...) {
    phoneControllerLog(QStringLiteral("categories failed: %1").arg(phoneControllerError(std::current_exception())));
    list.clear();
  }
  if (!self || self->_disposed || gen != self->_namesGen) co_return;
  self->names = list;
  self->buildPanel();
  self->namesLoaded = true;
  // The selection must name something the section still has.
  PhoneBrowserController& c = *self;
  if (isVodSection(c.section)) {
    // Vod sections have no "all" entry, so that selection is replaced here along with categories
    // that have vanished.
    const bool pseudoKept = c.selected.kind == PhoneCatKind::favourites || c.selected.kind == PhoneCatKind::recent;
    const bool named = c.selected.isCategory() && c.names.contains(c.selected.name);
    if (!pseudoKept && !named) {
      if (c.names.isEmpty()) {
        c.selected = PhoneCat::favourites();
      } else {
        // The first category the guard does not block wins: with A blocked and B open, B is
        // picked. If every name is blocked the first one stays, and openListing() shows it as
        // locked.
        QString pick = c.names.first();
        for (const QString& n : c.names) {
          if (!ParentalGuard::instance().isCategoryBlocked(n)) {
            pick = n;
            break;
          }
        }
        c.selected = PhoneCat::category(pick);
      }
    }
  } else if (c.selected.isCategory() && !c.names.contains(c.selected.name)) {
    c.selected = PhoneCat::all();
  }
  c.notify();
  c.openListing();
  c.loadProgress();
  if (c._countsWanted) c.loadCounts();
}

void PhoneBrowserController::buildPanel() {
  panelCats.clear();
  if (section == ContentSection::live || section == ContentSection::radios) panelCats.append(PhoneCat::all());
  panelCats.append(PhoneCat::favourites());
  if (section != ContentSection::series) panelCats.append(PhoneCat::recent());
  for (const QString& n : names) panelCats.append(PhoneCat::category(n));
}

// The selected category leads the row and is skipped further on, so it neither appears twice nor
// uses up one of the kMaxChips places.
QList<PhoneCat> PhoneBrowserController::chips() const {
  QList<PhoneCat> out;
  if (selected.isCategory()) out.append(selected);
  if (!isVodSection(section)) out.append(PhoneCat::all());
  out.append(PhoneCat::favourites());
  if (section != ContentSection::series) out.append(PhoneCat::recent());
  int added = 0;
  for (const QString& n : names) {
    if (added >= kMaxChips) break;
    if (selected.isCategory() && n == selected.name) continue;
    out.append(PhoneCat::category(n));
    ++added;
  }
  return out;
}

// ---- listing ---------------------------------------------------------------------------------

void PhoneBrowserController::openListing() {
  if (_disposed) return;
  // Raised before the lock test, so a listing still being opened cannot land on top of a locked
  // category.
  const int gen = ++_listingGen;
  const PhoneCat cat = selected;
  if (cat.isCategory() && ParentalGuard::instance().isCategoryBlocked(cat.name)) {
    categoryLocked = true;
    listing.reset();
    view.reset();
    _pages.clear();
    _pageStamp.clear();
    _inFlight.clear();
    loading = false;
    notify();
    return;
  }
  categoryLocked = false;
  // The previous listing stays in place until the new one arrives; loading tells the two
  // situations apart.
  loading = true;
  notify();
  phoneControllerDetached(runListing(QPointer<PhoneBrowserController>(this), gen, cat));
}

platform::Task<void> PhoneBrowserController::runListing(QPointer<PhoneBrowserController> self, int gen, PhoneCat cat) {
  if (!self || self->_disposed || !self->_backend) co_return;
  PhoneListingPtr result;
  try {
    auto opening = self->_backend->listing(self->section, cat);
    result = co_await opening;
  } catch (...) {
    phoneControllerLog(QStringLiteral("listing failed: %1").arg(phoneControllerError(std::current_exception())));
    result.reset();
  }
  if (!self || self->_disposed || gen != self->_listingGen) co_return;
  // A failed or missing answer becomes an empty listing. A null one would make select() treat the
  // category as not yet opened.
  if (!result) result = std::make_shared<PhoneListListing>();
  PhoneBrowserController& c = *self;
  c.listing = std::move(result);
  // Page numbers restart with each listing, so cached rows of the old one would otherwise show up
  // under the new one's indexes.
  c._pages.clear();
  c._pageStamp.clear();
  c._inFlight.clear();
  c._lastPage = 0;
  c.applyView();
  c.loading = false;
  c.bumpListing();
  c.notify();
}

// Rebuilds the rows shown from an in-memory listing; a paged listing has no view. The filter is a
// case-insensitive substring match on the name, and a vod query does not narrow the list, since
// the master search answers it.
void PhoneBrowserController::applyView() {
  const ChannelList* items = listing ? listing->items() : nullptr;
  if (!items) {
    view.reset();
    return;
  }
  const QString q = query.trimmed().toLower();
  if (!isVodSection(section) && !q.isEmpty()) {
    ChannelList out;
    for (const Channel& c : *items)
      if (c.name().toLower().contains(q)) out.append(c);
    view = std::move(out);
    return;
  }
  view = *items;
}

// For an in-memory listing this is the filtered size; a paged listing reports its full total
// whatever the query.
int PhoneBrowserController::count() const {
  if (categoryLocked || !listing) return 0;
  if (listing->items()) return view ? int(view->size()) : 0;
  return listing->total();
}

const ChannelList* PhoneBrowserController::memoryList() const {
  if (!listing || !listing->items() || !view) return nullptr;
  return &*view;
}

// Never waits. A row whose page is not cached returns none and starts the read; runPage raises the
// listing revision when the rows are there, and the caller asks again.
std::optional<Channel> PhoneBrowserController::itemAt(int index) {
  if (index < 0 || categoryLocked || !listing) return std::nullopt;
  if (listing->items()) {
    if (view && index < view->size()) return view->at(index);
    return std::nullopt;
  }
  if (index >= listing->total()) return std::nullopt;
  // With 60 per page, index 130 is page 2, row 10.
  const int p = index / pageSize;
  const auto it = _pages.find(p);
  if (it != _pages.end()) {
    const int at = index - p * pageSize;
    // A page may come back shorter than asked for; its absent rows stay none without another read.
    if (at < it->second.size()) return it->second.at(at);
    return std::nullopt;
  }
  ensurePage(p);
  return std::nullopt;
}

void PhoneBrowserController::ensurePage(int page) {
  // Many rows of one page ask in the same pass, and the in-flight set reduces them to a single
  // read.
  if (!listing || _pages.count(page) || _inFlight.contains(page)) return;
  _inFlight.insert(page);
  // Moves only when a read starts, so rows served from the cache do not shift the centre that
  // eviction measures from.
  _lastPage = page;
  phoneControllerDetached(runPage(QPointer<PhoneBrowserController>(this), _listingGen, page, listing));
}

// Holds its own reference to the listing, which therefore outlives a replacement during the read.
platform::Task<void> PhoneBrowserController::runPage(QPointer<PhoneBrowserController> self, int gen, int page,
                                                     PhoneListingPtr list) {
  if (!self) co_return;
  const int size = self->pageSize;
  ChannelList items;
  try {
    auto reading = list->read(page * size, size);
    items = co_await reading;
  } catch (...) {
    const QString why = phoneControllerError(std::current_exception());
    // Clearing the in-flight mark lets a later itemAt() try the page again. A superseded read
    // leaves the mark alone, since it may belong to a newer read of the same page number.
    if (self && !self->_disposed && gen == self->_listingGen) {
      self->_inFlight.remove(page);
      phoneControllerLog(QStringLiteral("page read failed: %1").arg(why));
    }
    co_return;
  }
  if (!self || self->_disposed || gen != self->_listingGen) co_return;
  PhoneBrowserController& c = *self;
  c._inFlight.remove(page);
  c._pages[page] = std::move(items);
  c._pageStamp[page] = ++c._stamp;
  // With page 10 asked for last, pages 4 and 16 are both 6 away, so the one with the lower stamp
  // goes. The page just stored is not exempt if it is the farthest.
  while (int(c._pages.size()) > kMaxCachedPages) {
    // The page farthest from the last one asked for goes; among equals the oldest.
    int victim = -1;
    // Below any real distance, so the first page examined becomes the candidate and the loop
    // always has one to remove.
    int far = -1;
    quint64 oldest = 0;
    for (const auto& [p, unused] : c._pages) {
      const int d = std::abs(p - c._lastPage);
      const quint64 st = c._pageStamp.value(p);
      if (d > far || (d == far && st < oldest)) {
        victim = p;
        far = d;
        oldest = st;
      }
    }
    c._pages.erase(victim);
    c._pageStamp.remove(victim);
  }
  c.bumpListing();
}

// ---- query -------------------------------------------------------------------------------

void PhoneBrowserController::setQuery(const QString& text) {
  if (_disposed || text == query) return;
  query = text;
  if (isVodSection(section)) {
    _master->onQueryChanged(text);
  } else {
    _debounce.stop();
    if (!text.trimmed().isEmpty()) {
      _debounce.start(kFilterPauseMs);
    } else {
      applyView();
      bumpListing();
    }
  }
  notify();
}

void PhoneBrowserController::clearQuery() {
  if (_disposed) return;
  // A filter pass still pending would otherwise run after the reset and announce a second,
  // needless change.
  _debounce.stop();
  query.clear();
  _master->reset();
  applyView();
  bumpListing();
  notify();
}

void PhoneBrowserController::onSearchFocus() {
  if (_disposed || _searchPrepared || !isVodSection(section)) return;
  // Set before the work starts, so preparation is asked for once per controller, even if it fails.
  _searchPrepared = true;
  phoneControllerDetached(_backend->prepareSearch(section));
}

void PhoneBrowserController::select(const PhoneCat& cat) {
  if (_disposed) return;
  // A locked category has no listing, so choosing it again falls through and tests the lock anew.
  if (cat == selected && listing) {
    // Going to the category already shown still ends a search, so field and results agree.
    if (!query.isEmpty() || !_master->query().isEmpty()) clearQuery();
    return;
  }
  _debounce.stop();
  // Emptied before the listing opens, because runListing applies whatever query stands when the
  // answer arrives.
  query.clear();
  _master->reset();
  selected = cat;
  notify();
  openListing();
}

void PhoneBrowserController::goToCategory(const QString& name) { select(PhoneCat::category(name)); }

// ---- load, counts, progress ------------------------------------------------------------------

void PhoneBrowserController::retry() {
  if (_disposed) return;
  // Marks the load as requested so onBackend does not normally ask a second time; clearing
  // namesLoaded makes it read the names again even when the data token is the same.
  _loadRequested = true;
  namesLoaded = false;
  _backend->requestLoad(section, true);
  onBackend();
  notify();
}

// Counts are read on demand. If the names are not there yet, runNames starts the count read when
// they arrive, and repeats it after later name reads.
void PhoneBrowserController::ensureCounts() {
  if (_disposed || _countsWanted) return;
  _countsWanted = true;
  if (namesLoaded) loadCounts();
}

void PhoneBrowserController::loadCounts() {
  const int gen = ++_countsGen;
  phoneControllerDetached(runCounts(QPointer<PhoneBrowserController>(this), gen));
}

platform::Task<void> PhoneBrowserController::runCounts(QPointer<PhoneBrowserController> self, int gen) {
  if (!self || self->_disposed || !self->_backend) co_return;
  QHash<PhoneCat, int> map;
  try {
    auto reading = self->_backend->categoryCounts(self->section);
    map = co_await reading;
  } catch (...) {
    phoneControllerLog(QStringLiteral("counts failed: %1").arg(phoneControllerError(std::current_exception())));
    // A failure replaces earlier counts with none, and countFor() then falls back to the open
    // listing.
    map.clear();
  }
  if (!self || self->_disposed || gen != self->_countsGen) co_return;
  self->counts = std::move(map);
  self->notify();
}

bool PhoneBrowserController::countsWithheld() const {
  // Live counts include the channels the lock hides.
  return !isVodSection(section) && ParentalGuard::instance().restricting();
}

std::optional<int> PhoneBrowserController::countFor(const PhoneCat& cat) const {
  const auto it = counts.constFind(cat);
  if (it != counts.cend() && !countsWithheld()) return *it;
  // The selected category can still give the size of its open listing, even while stored counts
  // are withheld. A query rules this out: a category of 120 filtered down to 7 would otherwise
  // report 7.
  if (cat == selected && !categoryLocked && !loading && listing && query.trimmed().isEmpty()) return count();
  return std::nullopt;
}

void PhoneBrowserController::loadProgress() {
  phoneControllerDetached(runProgress(QPointer<PhoneBrowserController>(this)));
}

platform::Task<void> PhoneBrowserController::runProgress(QPointer<PhoneBrowserController> self) {
  if (!self || self->_disposed || !self->_backend) co_return;
  PhoneProgress map;
  try {
    auto reading = self->_backend->progress(self->section);
    map = co_await reading;
  } catch (...) {
    // Keeps the fractions from the last successful read, unlike the counts, which are emptied.
    co_return;
  }
  if (!self || self->_disposed) co_return;
  self->progress = std::move(map);
  self->bumpListing();
}

// None means no recorded fraction, which is distinct from a stored 0.
std::optional<double> PhoneBrowserController::progressOf(const Channel& item) const {
  const auto it = progress.constFind(item.id());
  if (it == progress.cend()) return std::nullopt;
  return *it;
}

// ---- guard and favourites ------------------------------------------------------------------

void PhoneBrowserController::onGuard() {
  if (_disposed) return;
  const int rev = ParentalGuard::instance().revision();
  if (rev == _guardRev) return;
  _guardRev = rev;
  // The same two-character threshold as masterActive(), so a shorter query causes no refresh.
  if (isVodSection(section) && _master->query().trimmed().size() > 1)
    _master->refresh(ParentalGuard::instance().restricting());
  // Reopening tests the lock again in both directions: a newly blocked category drops its rows,
  // and an unblocked one loads them.
  if (namesLoaded) openListing();
  if (!isVodSection(section) && _countsWanted && namesLoaded) loadCounts();
}

platform::Task<void> PhoneBrowserController::toggleFavourite(Channel item) {
  auto toggling = runToggle(QPointer<PhoneBrowserController>(this), std::move(item));
  co_await toggling;
}

// The revision rises only after the backend has finished, so listeners that ask isFavourite again
// do so after the change. An exception passes to the awaiting caller and leaves the revision as it
// was.
platform::Task<void> PhoneBrowserController::runToggle(QPointer<PhoneBrowserController> self, Channel item) {
  if (!self || self->_disposed || !self->_backend) co_return;
  auto toggling = self->_backend->toggleFavourite(std::move(item));
  co_await toggling;
  if (!self || self->_disposed) co_return;
  ++self->favouritesRevision;
  emit self->favouritesRevisionChanged();
}

}  // namespace ombrix
