// The browser's search part: the live search of live and radio sections (results replace the
// channel rows) and the master search of movies and series (a list of result rows in place of
// the poster grid, drawn by BrowserMasterList.qml from this part's properties).
#include "screens/browser/browser_search_hooks.h"

#include <QGuiApplication>

#include "screens/browser/browser_screen.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/storage/parental_guard.h"
#include "ui/images/cached_image_provider.h"
#include "ui/kit/dpad_direction.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/device_performance.h"
#include "utils/display_title.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

namespace {

// The master search of a section over the screen's state; it answers none outside movies and
// series.
std::unique_ptr<MasterSearchController> makeMasterFor(BrowserScreenState& state, const QString& section) {
  // The ports hold the screen state through a QPointer and answer with an empty value once it is
  // gone: no categories, no hidden names, provider order, not prepared. A search that outlives the
  // screen therefore never reads freed memory.
  BrowserMasterSearchPorts ports;
  ports.section = section;
  QPointer<BrowserScreenState> s(&state);
  ports.categories = [s]() -> std::optional<QStringList> { return s ? s->_dbCats : std::nullopt; };
  ports.hiddenArabicCategories = [s] { return s ? QStringList(s->_hiddenArabicCats.begin(), s->_hiddenArabicCats.end()) : QStringList(); };
  ports.sortMode = [s] { return s ? s->_sortMode : ChannelSortMode::providerDefault; };
  ports.usePrepared = [s] { return s && s->_isPreparedSection(); };
  // The section name is fixed in the ports here and the fetch is copied into the page function
  // below, so a controller serves one section for its whole life. Another section needs a new
  // controller, which rebindMaster makes.
  auto fetch = makeBrowserMasterFetch(ports);
  return std::make_unique<MasterSearchController>(
      [s, fetch](QString query, int offset, int limit, MasterSearchController::StaleTest stale)
          -> platform::Task<std::optional<MasterPageResult>> {
        if (!s || !s->_isVodSection()) co_return std::nullopt;
        auto fetching = fetch(std::move(query), offset, limit, std::move(stale));
        std::optional<MasterPageResult> page = co_await fetching;
        co_return page;
      },
      MasterSearchController::pageSizeFor(DevicePerformance::tier() == DeviceTier::low));
}

}  // namespace

// Both searches exist from here on, whatever the section is, so the other methods use _live and
// _master without a null check. Only _state has to be tested, as the screen can go first.
BrowserSearchPart::BrowserSearchPart(BrowserScreenState& state)
    : _state(&state),
      _live(std::make_unique<BrowserLiveSearch>(BrowserLiveSearch::Ports{
          [this]() -> ChannelListPtr { return _state ? _state->_srcAll() : ChannelListPtr(); }, {},
          DevicePerformance::tier() == DeviceTier::low})) {
  // A part made on a live or radio section has no master section yet and takes "movies" as a
  // start. The first query in a section of another name replaces the controller through
  // rebindMaster.
  _masterSection = state._isVodSection() ? state.sectionName() : QStringLiteral("movies");
  _master = makeMasterFor(state, _masterSection);
  connect(_master.get(), &MasterSearchController::changed, this, &BrowserSearchPart::onMasterChanged);
  connect(_live.get(), &BrowserLiveSearch::resultsChanged, this, &BrowserSearchPart::onLiveResults);
  connect(&ParentalGuard::instance(), &ParentalGuard::revisionChanged, this, &BrowserSearchPart::onGuardChanged);
  // Both signals are passed on to the state's searchShownChanged, so whoever follows the state
  // hears of row and cursor changes without knowing this object.
  connect(this, &BrowserSearchPart::rowsChanged, &state, &BrowserScreenState::searchShownChanged);
  connect(this, &BrowserSearchPart::cursorChanged, &state, &BrowserScreenState::searchShownChanged);
}

BrowserSearchPart::~BrowserSearchPart() = default;

QString BrowserSearchPart::masterHitName() const {
  if (!masterActive()) return {};
  // The cursor can stand at 0 while there are no hits, so the index is tested against the list: 0
  // of 0 hits gives an empty name.
  const int index = cursor();
  return index >= 0 && index < _master->hits().size() ? _master->hits().at(index).channel.displayName() : QString();
}

// Spaces around the text do not count: " a " has one character and leaves the master list off,
// "ab" turns it on. The same limit of two guards onGuardChanged and carryCatQueryToMaster.
bool BrowserSearchPart::masterActive() const {
  return _state && _state->_isVodSection() && _master->query().trimmed().size() >= 2;
}

// In movies and series the query starts over at the first row and the screen is built at once. In
// live sections nothing is built here: onLiveResults does that when the results arrive.
void BrowserSearchPart::onChannelQueryChanged(const QString& text) {
  if (!_state) return;
  if (_state->_isVodSection()) {
    // Comes before the query is handed over, or the text would go to the controller of the section
    // shown before.
    rebindMaster();
    _state->_liveQuery = text;
    _state->_masterCursor = 0;
    _state->_masterFocusPart = 0;
    _master->onQueryChanged(text);
    emit rowsChanged();
    _state->build();
    return;
  }
  _state->_liveQuery = text;
  _live->onQueryChanged(text);
}

void BrowserSearchPart::onChannelQuerySubmitted() {
  if (_state && _state->_isVodSection()) _master->submitNow();
}

void BrowserSearchPart::onChannelQueryCleared() {
  if (!_state) return;
  if (_state->_isVodSection()) {
    clearMaster();
  } else {
    // Read before the text is cleared, since clearLiveSearchText drops the results and the answer
    // would then be no in every case. The cursor returns to the top only if results had replaced
    // the rows; otherwise the user keeps the place in the channel list.
    const bool had = _state->_liveResults.has_value();
    clearLiveSearchText();
    _state->_dirty = true;
    if (had) _state->_chCursor = 0;
  }
  _state->build();
}

// Starts the work a search needs when the field gets the focus, ahead of the first letter: the
// names index of a prepared section at its current revision, or the corpus of the live search.
// Neither is waited for here, and a movie or series section without a prepared store needs
// nothing.
void BrowserSearchPart::onChannelSearchFocus() {
  if (!_state) return;
  if (_state->_isVodSection()) {
    if (_state->_isPreparedSection()) {
      auto building = _state->prepared().ensureNamesIndex(_state->sectionName(), _state->loader().revision());
      Q_UNUSED(building);
    }
    return;
  }
  auto building = _live->ensureCorpus();
  Q_UNUSED(building);
}

// The search and the screen state each hold results, so both are cleared. The search is reset even
// when the state is gone.
void BrowserSearchPart::resetLiveSearch() {
  _live->reset();
  if (!_state) return;
  _state->_liveResults.reset();
  _state->_liveResultsCapped = false;
}

void BrowserSearchPart::clearLiveSearchText() {
  if (!_state) return;
  _state->chSearchText().setText(QString());
  _state->_liveQuery.clear();
  resetLiveSearch();
}

// Clears the text field, the query, the cursor and the hits together, but does not build the
// screen. A caller that needs the new picture builds it afterwards, as onChannelQueryCleared does.
void BrowserSearchPart::clearMaster() {
  if (!_state) return;
  _state->chSearchText().setText(QString());
  _state->_liveQuery.clear();
  _state->_masterFocusPart = 0;
  _state->_masterCursor = 0;
  _master->reset();
  emit rowsChanged();
}

// Turns the text typed in the category filter into a master query, moves the focus to the rows and
// submits at once, so no further key press is needed. A trimmed text under two characters changes
// nothing.
void BrowserSearchPart::carryCatQueryToMaster() {
  if (!_state) return;
  const QString q = _state->_catQuery.trimmed();
  if (q.size() < 2) return;
  rebindMaster();
  _state->chSearchText().setText(q);
  _state->_liveQuery = q;
  _state->_masterFocusPart = 0;
  _state->_masterCursor = 0;
  _state->_setZone(BrowserZone::ch);
  _master->onQueryChanged(q);
  _master->submitNow();
  _state->build();
}

void BrowserSearchPart::rebindMaster() {
  if (!_state || !_state->_isVodSection() || _state->sectionName() == _masterSection) return;
  // The section changed since the controller was made: a page function for this section.
  _masterSection = _state->sectionName();
  // The old controller is cut off before it is disposed, so nothing it still emits can reach
  // onMasterChanged while the new one takes its place.
  disconnect(_master.get(), nullptr, this, nullptr);
  _master->dispose();
  _master = makeMasterFor(*_state, _masterSection);
  connect(_master.get(), &MasterSearchController::changed, this, &BrowserSearchPart::onMasterChanged);
}

// Takes the live results over into the screen state. No results means that no search is on, and
// the state goes back to its normal rows. Results that come after a move to movies or series, or
// while the screen is not shown, are dropped.
void BrowserSearchPart::onLiveResults(bool scrollTop) {
  if (!_state || !_state->shown() || _state->_isVodSection()) return;
  if (_live->results()) {
    // The state gets its own copy behind a shared pointer to const, so a later search can't change
    // rows that are still in use.
    _state->_liveResults = std::make_shared<const ChannelList>(*_live->results());
    _state->_liveResultsCapped = _live->capped();
    _state->_chCursor = 0;
  } else {
    _state->_liveResults.reset();
    _state->_liveResultsCapped = false;
  }
  _state->_dirty = true;
  _state->build();
  if (scrollTop) {
    // The scroll waits for the frame after the build, and the screen may be gone by then, so the
    // callback holds a QPointer and tests it.
    QPointer<BrowserScreenState> s(_state.data());
    _state->afterFrame([s] {
      if (s) s->_scrollChIntoView(0);
    });
  }
}

void BrowserSearchPart::onMasterChanged() {
  if (!_state || !_state->shown()) return;
  const int rows = int(_master->hits().size());
  // Keeps the cursor on a row when the new list is shorter: cursor 7 with 3 hits becomes 2, and
  // with no hits the inner max turns -1 into 0, which keeps the clamp range valid.
  _state->_masterCursor = std::clamp(_state->_masterCursor, 0, std::max(0, rows - 1));
  // Set back before the signal, so rows built in answer to it are counted from zero by rowBuilt.
  _rowsDrawn = 0;
  emit rowsChanged();
  _state->build();
}

// A change of the parental guard can alter which hits may be shown, so a running query is
// refreshed with the guard's present state. With fewer than two characters there is nothing to
// refresh.
void BrowserSearchPart::onGuardChanged() {
  if (!_state || !_state->shown()) return;
  if (_state->_isVodSection() && _master->query().trimmed().size() >= 2)
    _master->refresh(ParentalGuard::instance().restricting());
}

// Puts the cursor and the focus on the row before playing it, so a tapped row ends up as the
// focused one. An index outside the hits, such as a tap on a row of an older list, is ignored.
void BrowserSearchPart::playHit(int index) {
  if (!_state || index < 0 || index >= _master->hits().size()) return;
  _state->_masterCursor = index;
  _state->_masterFocusPart = 0;
  _state->_setZone(BrowserZone::ch);
  emit cursorChanged();
  BrowserScreenState::background(_state->playHooks().play(_master->hits().at(index).channel));
}

void BrowserSearchPart::jumpToHit(int index) {
  if (!_state || index < 0 || index >= _master->hits().size()) return;
  _state->_masterCursor = index;
  emit cursorChanged();
  // A copy and not a reference, so category and ordinal stay whole whatever the jump does to the
  // list of hits.
  const MasterHit hit = _master->hits().at(index);
  BrowserScreenState::background(_state->_jumpToCategory(hit.category, hit.ordinal));
}

void BrowserSearchPart::tapRow(int index) { playHit(index); }
void BrowserSearchPart::tapChip(int index) { jumpToHit(index); }

void BrowserSearchPart::rowBuilt(int index) {
  // _rowsDrawn is a high mark: rows 0, 1 and 2 bring it to 3, and building row 1 again changes
  // nothing and sends no signal.
  if (index >= _rowsDrawn && index < int(_master->hits().size())) {
    _rowsDrawn = index + 1;
    if (_state) emit _state->searchShownChanged();
  }
  // Rows near the end ask for the next page after the frame.
  if (index >= int(_master->hits().size()) - 8 && _master->hasMore() && !_master->loadingMore()) {
    // With 60 hits, rows from index 52 on get here. The load runs after the frame, and
    // rebindMaster may have replaced the controller by then, so the callback holds a QPointer to
    // this one.
    QPointer<MasterSearchController> m(_master.get());
    if (_state)
      _state->afterFrame([m] {
        if (m) m->loadMore();
      });
  }
}

// Moves a cursor over two parts per row, 0 for the row itself and 1 for its category chip. Each
// path returns Handled, so no key goes past the list.
ui::KeyResult BrowserSearchPart::masterKey(ui::LogicalKey key, const ui::KeyEvent& event) {
  if (!_state) return ui::KeyResult::Handled;
  const int rows = int(_master->hits().size());
  if (key == ui::keys::ArrowUp) {
    // Up on the first row leaves the list for the search field.
    if (_state->_masterCursor <= 0) {
      _state->_goToNode(BrowserNode::chSearch);
    } else {
      --_state->_masterCursor;
      _state->_masterFocusPart = 0;
      emit cursorChanged();
    }
    return ui::KeyResult::Handled;
  }
  if (key == ui::keys::ArrowDown) {
    if (_state->_masterCursor + 1 < rows) {
      ++_state->_masterCursor;
      _state->_masterFocusPart = 0;
      emit cursorChanged();
    }
    // Stands outside the test above, so Down on the last row asks again although the cursor can't
    // move. With 60 hits the load starts from cursor 48.
    if (_state->_masterCursor >= rows - 12 && _master->hasMore() && !_master->loadingMore()) _master->loadMore();
    return ui::KeyResult::Handled;
  }
  if (key == ui::keys::ArrowRight && rows > 0) {
    _state->_masterFocusPart = 1;
    emit cursorChanged();
    return ui::KeyResult::Handled;
  }
  // Left goes back one step at a time: from the chip to the row, then from the row to the category
  // list.
  if (key == ui::keys::ArrowLeft) {
    if (_state->_masterFocusPart == 1) {
      _state->_masterFocusPart = 0;
      emit cursorChanged();
    } else {
      _state->_setZone(BrowserZone::cat);
      _state->build();
    }
    return ui::KeyResult::Handled;
  }
  // There is no isDown test here, so press and release both reach _movieOkEvent, which needs the
  // two to tell a tap from a hold. Series hits and a focused chip fall through to the press
  // handling below.
  if (rows > 0 && _state->_masterFocusPart == 0 && kit::tvIsActivateKey(event)) {
    // A movie hit: a tap plays on release, a hold opens its options.
    const MasterHit hit = _master->hits().at(std::clamp(_state->_masterCursor, 0, rows - 1));
    if (hit.channel.type() != u"series") {
      _state->_movieOkEvent(event, hit.channel, hit.category);
      return ui::KeyResult::Handled;
    }
  }
  if (event.isDown() && kit::tvRemoteActivateEvent(event) && rows > 0) {
    const int i = std::clamp(_state->_masterCursor, 0, rows - 1);
    if (_state->_masterFocusPart == 1) jumpToHit(i);
    else playHit(i);
  }
  return ui::KeyResult::Handled;
}

// Leaves out series and a focused chip, because masterKey already acts on those when the key goes
// down.
void BrowserSearchPart::playMovieHitOnRelease() {
  const int rows = int(_master->hits().size());
  if (!_state || rows == 0 || _state->_masterFocusPart != 0) return;
  const int i = std::clamp(_state->_masterCursor, 0, rows - 1);
  if (_master->hits().at(i).channel.type() != u"series") playHit(i);
}

// A capped search shows its count as a lower bound: 200 hits read "200+".
QString BrowserSearchPart::masterCountText() const {
  if (!masterActive()) return {};
  QString text = QString::number(_master->countShown());
  if (_master->capped()) text += u'+';
  return text;
}

QUrl BrowserSearchPart::masterView() const { return QUrl(QStringLiteral("qrc:/screens/browser/qml/BrowserMasterList.qml")); }

// The controller is disposed but not destroyed, as getters such as loading() and capped() still
// read through _master.
void BrowserSearchPart::dispose() {
  _live->reset();
  _master->dispose();
}

// ---- the list's view data -----------------------------------------------------------------

QVariantList BrowserSearchPart::rows() const {
  QVariantList out;
  if (!_state) return out;
  for (const MasterHit& hit : _master->hits()) {
    QVariantMap row;
    // Only "series" is kept as a type; a hit of some other type counts as a movie for its title
    // and thumbnail.
    const QString type = hit.channel.type() == u"series" ? QStringLiteral("series") : QStringLiteral("movie");
    row[QStringLiteral("title")] = DisplayTitle::of(TextSanitizer::clean(hit.channel.name()), type).lineWithYear();
    // The stored name "Uncategorized" is swapped for the text of the current language; other
    // categories show as stored.
    row[QStringLiteral("category")] = hit.category == u"Uncategorized"
                                          ? _state->strings()._s(QStringLiteral("uncategorized"))
                                          : hit.category;
    const QString logo = hit.channel.logoUrl().value_or(QString()).trimmed();
    row[QStringLiteral("thumb")] = logo.isEmpty() ? QString() : ui::CachedImageProvider::sourceFor(type, logo);
    out << row;
  }
  return out;
}

int BrowserSearchPart::cursor() const { return _state ? _state->_masterCursor : 0; }
int BrowserSearchPart::focusPart() const { return _state ? _state->_masterFocusPart : 0; }
bool BrowserSearchPart::focused() const { return _state && _state->_zone == BrowserZone::ch; }
bool BrowserSearchPart::loading() const { return _master->loading() || _master->loadingMore(); }
bool BrowserSearchPart::capped() const { return _master->capped(); }

// Gives a text only while the list is empty. A search that is unavailable reads as preparing, so
// "no results" appears only when a search could really run.
QString BrowserSearchPart::statusText() const {
  if (!_state || !_master->hits().isEmpty()) return {};
  if (loading() || _master->unavailable()) return _state->strings()._s(QStringLiteral("masterSearchPreparing"));
  return _state->strings()._s(QStringLiteral("noResults"));
}

QString BrowserSearchPart::cappedText() const {
  return _state && _master->capped() ? _state->strings()._s(QStringLiteral("masterSearchCapped")) : QString();
}

QString BrowserSearchPart::chipText() const {
  return _state ? _state->strings()._s(QStringLiteral("goToCategory")) : QString();
}

namespace {
// The constant exists for its initializer, which installs the factory during static
// initialization. No other code calls it, so a link step that drops this object file would also
// drop the installation.
const bool kBrowserSearchInstalled = [] {
  BrowserHookFactories::search() = [](BrowserScreenState& s) -> std::unique_ptr<BrowserSearchHooks> {
    return std::make_unique<BrowserSearchPart>(s);
  };
  return true;
}();
}  // namespace

}  // namespace ombrix
