// The guide screen's channel search: the strip, corpus, queries with their generations, the
// floating results panel, choosing and watching a hit, and the OK pairing around editing.
#include "screens/guide/epg_guide_screen.h"

#include "utils/search_keys.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/focus.h"
#include "ui/engine/navigator.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

using namespace guide_nav;

bool EpgGuideScreenState::searchEnabled() const { return !_live->isEmpty() && !_needsLive(); }

// Leaving results drops the hits and their corpus together, because a hit is only a position in
// that corpus. To enter results, _searchResult and _resultCorpus must already be set, since
// listeners may read the panel as soon as the signal goes out. The signal is sent even when the
// kind stays the same.
void EpgGuideScreenState::setSearchKind(GuideSearchKind kind) {
  _searchKind = kind;
  if (kind != GuideSearchKind::results) {
    _searchResult.reset();
    _resultCorpus.reset();
  }
  emit searchChanged();
}

// The notice for a chosen channel wins over the search kind. The capped text needs both counts: 50
// hits kept out of 120 fill in shown 50 and total 120, while an uncapped result has no banner.
QString EpgGuideScreenState::searchBanner() const {
  if (_soonName) return _l10n._fill(QStringLiteral("guideSearchNoEpgSoon"), {{QStringLiteral("name"), *_soonName}});
  switch (_searchKind) {
    case GuideSearchKind::hidden: return {};
    case GuideSearchKind::explain:
      switch (_gate()) {
        case GuideGate::connecting:
        case GuideGate::preparing:
        case GuideGate::indexing: return _l10n._s(QStringLiteral("guidePreparing"));
        case GuideGate::expired: return _l10n._s(QStringLiteral("guideExpired"));
        case GuideGate::needsLive: return _l10n._s(QStringLiteral("guideNeedsLive"));
        case GuideGate::noData:
          return _noUrl ? _l10n._s(QStringLiteral("guideNoData")) : _l10n._s(QStringLiteral("guideSearchNeedsGuide"));
        case GuideGate::failed: return _l10n._s(QStringLiteral("guideSearchNeedsGuide"));
        // An explain state set while the gate was closed can still stand once it opens, until a
        // query replaces it.
        case GuideGate::ready: return _l10n._s(QStringLiteral("masterSearchPreparing"));
      }
      return {};
    case GuideSearchKind::preparing: return _l10n._s(QStringLiteral("masterSearchPreparing"));
    case GuideSearchKind::tooShort: return _l10n._s(QStringLiteral("masterSearchMinChars"));
    case GuideSearchKind::results:
      if (_searchResult && _searchResult->capped()) {
        return _l10n._fill(QStringLiteral("guideSearchCapped"),
                           {{QStringLiteral("shown"), QString::number(_searchResult->hits.size())},
                            {QStringLiteral("total"), QString::number(_searchResult->total)}});
      }
      return {};
    case GuideSearchKind::empty: return _l10n._s(QStringLiteral("noResults"));
  }
  return {};
}

int EpgGuideScreenState::searchHitCount() const {
  return _searchKind == GuideSearchKind::results && _searchResult && _resultCorpus ? int(_searchResult->hits.size()) : 0;
}

QVariantMap EpgGuideScreenState::searchPanel() const {
  QVariantMap m;
  m[QStringLiteral("open")] = _searchKind != GuideSearchKind::hidden || _soonName.has_value();
  m[QStringLiteral("banner")] = searchBanner();
  m[QStringLiteral("highlighted")] = _soonName.has_value();
  m[QStringLiteral("focused")] = _zone == GuideZone::search;
  QVariantList hits;
  // Positions are looked up in the corpus the query ran on, not in _corpusChannels, which may
  // already hold a newer list with another order.
  if (_searchKind == GuideSearchKind::results && _searchResult && _resultCorpus) {
    for (const GuideSearchHit& h : _searchResult->hits) {
      if (h.position < 0 || h.position >= _resultCorpus->channels.size()) continue;
      const Channel& c = _resultCorpus->channels[h.position];
      const QString key = guideCategoryKey(c);
      const QString name = TextSanitizer::clean(c.name());
      hits.append(QVariantMap{
          {QStringLiteral("name"), name},
          {QStringLiteral("initial"), name.trimmed().isEmpty() ? QStringLiteral("?") : name.trimmed().left(1).toUpper()},
          {QStringLiteral("logo"), c.logoUrl().value_or(QString())},
          {QStringLiteral("category"), key == QLatin1String("Uncategorized") ? _l10n._s(QStringLiteral("uncategorized"))
                                                                             : TextSanitizer::clean(key)},
          {QStringLiteral("hasData"), h.hasData}});
    }
  }
  m[QStringLiteral("hits")] = hits;
  return m;
}

// Takes over the channels and flags of a new index, drops the corpus built from the old ones and
// repeats the current query against the new data.
void EpgGuideScreenState::_onIndexAdopted(const GuideIndexPtr& index, const ChannelListPtr& list) {
  _corpusChannels = *list;
  // Flags belong to channels by position, so a set of another length would mark the wrong
  // channels; it is then worked out afresh from the index.
  if (index->dataFlags() && index->dataFlags()->size() == list->size()) _dataFlags = *index->dataFlags();
  else _dataFlags = guideDataFlagsFromIndex(*list, *index);
  _corpus.reset();
  // Makes a search still running on the old corpus count as overtaken. _queryRunning stays set,
  // which lets the code below repeat a first search whose panel is still hidden.
  ++_queryGeneration;
  if (_searchKind != GuideSearchKind::hidden || _queryRunning) {
    afterFrame([this] {
      // Tested again because the panel may have been closed before the deferred call runs.
      if (_searchKind != GuideSearchKind::hidden || _queryRunning) _runQuery();
    });
  }
}

void EpgGuideScreenState::_enterSearch(GuideZone from) {
  if (from == GuideZone::rail) _commitCat();
  // Only zones outside the header and search are remembered, so moving between strip, results and
  // header does not overwrite the place to return to.
  if (from != GuideZone::header && from != GuideZone::search && from != GuideZone::results) _returnZone = from;
  _strip->resetSub();
  setZone(GuideZone::search);
  _ensureCorpus();
}

void EpgGuideScreenState::onStripPointer() {
  if (_zone == GuideZone::results) setZone(GuideZone::search);
  else if (_zone != GuideZone::search) _enterSearch(_zone);
  if (!_ready()) setSearchKind(GuideSearchKind::explain);
}

// Does nothing until an adopted index has supplied the flags and the gate is ready, so it can be
// called at any time.
void EpgGuideScreenState::_ensureCorpus() {
  if (!_dataFlags || !_ready()) return;
  _corpus.ensure([this](std::function<bool()> isCancelled) {
    return _src.buildSearchCorpus(_corpusChannels, *_dataFlags, std::move(isCancelled));
  });
}

// Blank, blocked and too short texts are answered at once; only a text worth searching waits for
// the debounce. Typing also takes down the notice left by an earlier choice.
void EpgGuideScreenState::_onSearchChanged(const QString& text) {
  _soon.stop();
  _soonName.reset();
  _debounce.stop();
  if (text.trimmed().isEmpty()) {
    ++_queryGeneration;
    // Lowered by hand, because the overtaken query returns before it reaches its own reset.
    _queryRunning = false;
    _strip->resetSub();
    setSearchKind(GuideSearchKind::hidden);
    return;
  }
  if (!_ready()) {
    setSearchKind(GuideSearchKind::explain);
    return;
  }
  if (isSearchQueryTooShort(text)) {
    ++_queryGeneration;
    _queryRunning = false;
    setSearchKind(GuideSearchKind::tooShort);
    return;
  }
  _debounce.start(widgets::channelSearchDebounceMs());
}

void EpgGuideScreenState::_onSearchSubmitted() {
  _debounce.stop();
  _runQuery(/*moveToResults=*/true);
}

// Tests the text and the gate again, since submitting and index adoption come here without passing
// through _onSearchChanged. The rest runs only with a corpus; without one the query is marked
// pending and the build is started.
platform::Task<void> EpgGuideScreenState::_runQuery(bool moveToResults) {
  _debounce.stop();
  if (!shown()) co_return;
  const QString text = _strip->query();
  if (text.trimmed().isEmpty()) {
    ++_queryGeneration;
    _queryRunning = false;
    setSearchKind(GuideSearchKind::hidden);
    co_return;
  }
  if (!_ready()) {
    setSearchKind(GuideSearchKind::explain);
    co_return;
  }
  if (isSearchQueryTooShort(text)) {
    ++_queryGeneration;
    _queryRunning = false;
    setSearchKind(GuideSearchKind::tooShort);
    co_return;
  }
  if (!_corpus.get()) {
    _corpus.setPending(true);
    setSearchKind(GuideSearchKind::preparing);
    _ensureCorpus();
    co_return;
  }
  // Each run owns one number. If this run is 7 and the user clears the field, the counter becomes
  // 8, so the search is told to stop and a late answer is dropped.
  const int q = ++_queryGeneration;
  _queryRunning = true;
  // The screen can be destroyed while the search is suspended, so self has to be tested before any
  // member is touched.
  QPointer<EpgGuideScreenState> self(this);
  GuideSearchCorpusPtr corpus = _corpus.get();
  auto searching = _src.searchChannels(corpus, text, [self, q, corpus] {
    return !self || !self->shown() || self->_queryGeneration != q || self->_corpus.get() != corpus;
  });
  std::optional<GuideSearchResult> result = co_await searching;
  // An overtaken run leaves _queryRunning alone, as the flag may by then belong to a newer query.
  if (!self || !shown() || _queryGeneration != q || !result) co_return;
  _queryRunning = false;
  _soonName.reset();
  // Cursor and scroll go back to the top, since their old values could lie beyond the end of a
  // shorter list.
  _resultsCursor = 0;
  _resultsOffset = 0;
  emit scrollChanged();
  if (result->hits.isEmpty()) {
    setSearchKind(GuideSearchKind::empty);
  } else {
    _searchResult = result;
    _resultCorpus = corpus;
    setSearchKind(GuideSearchKind::results);
  }
  // Focus moves only if it is still on the strip; the user may have gone elsewhere during the
  // wait.
  if (moveToResults && _zone == GuideZone::search && hitCount() > 0) setZone(GuideZone::results);
}

void EpgGuideScreenState::onResultTap(int index) {
  _resultsCursor = index;
  setZone(GuideZone::results);
  emit searchChanged();
  _selectHit(index);
}

// A hit with guide data jumps to its row, or shows the notice when the guide is not ready or the
// jump fails. A hit without data is played directly. Hit and channel are copied, so they stay
// valid if the result is reset meanwhile.
void EpgGuideScreenState::_selectHit(int index) {
  if (_searchKind != GuideSearchKind::results || !_resultCorpus || !_searchResult) return;
  if (index < 0 || index >= _searchResult->hits.size()) return;
  const GuideSearchHit hit = _searchResult->hits[index];
  if (hit.position < 0 || hit.position >= _resultCorpus->channels.size()) return;
  const Channel channel = _resultCorpus->channels[hit.position];
  if (hit.hasData) {
    if (_ready() && _jumpToChannel(channel)) return;
    _showSoon(channel);
  } else {
    _watchHit(channel);
  }
}

// Stopping the timer first gives a second choice the full kSoonMs instead of what was left from
// the previous one.
void EpgGuideScreenState::_showSoon(const Channel& channel) {
  _soon.stop();
  _soonName = TextSanitizer::clean(channel.name());
  emit searchChanged();
  _soon.start(kSoonMs);
}

// Lets one playback start at a time, so repeated presses are ignored until it ends. The channel is
// taken by value because the coroutine outlives the caller's copy.
platform::Task<void> EpgGuideScreenState::_watchHit(Channel channel) {
  if (_opening || _watching) co_return;
  _watching = true;
  _soon.stop();
  _soonName.reset();
  emit searchChanged();
  QPointer<EpgGuideScreenState> self(this);
  try {
    auto playing = _playChannel(std::move(channel));
    co_await playing;
  } catch (...) {
  }
  if (self) self->_watching = false;
}

// Closes the panel but keeps the typed text. Moving the generation on stops a running search from
// opening the panel again, and focus leaves the results because their list is gone.
void EpgGuideScreenState::_closePanel() {
  _debounce.stop();
  ++_queryGeneration;
  _soon.stop();
  _soonName.reset();
  _corpus.setPending(false);
  _queryRunning = false;
  setSearchKind(GuideSearchKind::hidden);
  if (_zone == GuideZone::results) setZone(GuideZone::search);
}

// Unlike _closePanel, this also empties the field and brings focus to the strip from whichever
// zone had it.
void EpgGuideScreenState::_clearSearch() {
  _debounce.stop();
  ++_queryGeneration;
  _queryRunning = false;
  _strip->clearText();
  _closePanel();
  setZone(GuideZone::search);
  emit searchChanged();
}

void EpgGuideScreenState::_leaveSearchDown() {
  if (hitCount() == 0) {
    _closePanel();
    _leaveHeader();
  } else {
    setZone(GuideZone::results);
  }
}

void EpgGuideScreenState::_enterHeaderFromSearch() {
  _headerCursor = 0;
  setZone(GuideZone::header);
  emit cursorChanged();
}

void EpgGuideScreenState::_onSearchExit(kit::TvSearchExit exit) {
  if (exit == kit::TvSearchExit::up) _enterHeaderFromSearch();
  else if (exit == kit::TvSearchExit::down) _leaveSearchDown();
}

void EpgGuideScreenState::_endEditing() {
  if (_strip) _strip->endEditing();
}

void EpgGuideScreenState::_onFieldEditing(bool editing) {
  // A screen without a route counts as current.
  _strip->fieldEditing(editing, shown() && (!_route || _route->isCurrent()));
  emit searchChanged();
}

void EpgGuideScreenState::_searchActivateKey(const ui::KeyEvent& event) {
  if (_strip->activates(event)) _activateSearch();
}

void EpgGuideScreenState::_activateSearch() {
  // Sub-position 1 of the strip is the clear button; elsewhere activation starts editing, or
  // explains why the guide cannot be searched yet.
  if (_strip->sub() == 1) {
    _clearSearch();
  } else if (_ready()) {
    _strip->field().beginEdit();
  } else {
    setSearchKind(GuideSearchKind::explain);
  }
}

// Undoes one layer per press. With results open during editing, the first Back ends editing, the
// second closes the panel, and the third returns false for the caller to handle.
bool EpgGuideScreenState::backFromSearch() {
  if (_strip->editing()) {
    _strip->endEditing();
    return true;
  }
  if (_searchKind != GuideSearchKind::hidden) {
    _closePanel();
    return true;
  }
  return false;
}

}  // namespace ombrix
