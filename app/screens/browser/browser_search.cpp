/*
 * Turns typed text into ranked hits over an in-memory corpus, and builds the page function for
 * searches over stored catalogs. In the first half, text passes through a debounce timer to a
 * coroutine that awaits the corpus, searches it, filters the hits and emits a signal. A generation
 * number, rechecked after each suspension, decides whether an answer still counts. The second half
 * wires two fetch functions to the same ports and picks one at each call.
 */
#include "screens/browser/browser_search.h"

#include "platform/async_event.h"
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/prepared/prepared_catalog_service.h"
#include "services/search/master_search_fetch.h"
#include "utils/search_keys.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"

namespace ombrix {

// Shared by one build and its waiters. The shared pointer keeps it valid for both even after the
// search object is destroyed.
struct BrowserLiveSearch::CorpusWait {
  AsyncEventPtr done = std::make_shared<AsyncEvent>();
  ChannelListPtr source;
  GuideSearchCorpusPtr corpus;
};

BrowserLiveSearch::BrowserLiveSearch(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _debounce([this] {
        auto running = run(_pending);
        Q_UNUSED(running);
      }) {
  if (!_ports.visible)
    _ports.visible = [](const ChannelListPtr& list) { return ParentalGuard::instance().filterVisible(list); };
}

// A QPointer is cleared only in the QObject destructor, so until then the new number is what makes
// a running search stale.
BrowserLiveSearch::~BrowserLiveSearch() { ++_gen; }

void BrowserLiveSearch::onQueryChanged(const QString& text) {
  _query = text;
  const QString q = text.trimmed();
  _debounce.stop();
  if (!q.isEmpty() && !isSearchQueryTooShort(q)) {
    // Earlier results stay in place during the delay; run replaces them when it finishes.
    _pending = q;
    _debounce.start(_ports.lowTier ? kLowTierDebounceMs : kDebounceMs);
    return;
  }
  ++_gen;
  // Read before the reset, so the signal says whether there were results to clear.
  const bool hadResults = _results.has_value();
  _results.reset();
  _capped = false;
  emit resultsChanged(hadResults);
}

void BrowserLiveSearch::reset() {
  _debounce.stop();
  ++_gen;
  _results.reset();
  _capped = false;
}

platform::Task<void> BrowserLiveSearch::buildCorpus(QPointer<BrowserLiveSearch> self, std::shared_ptr<CorpusWait> wait) {
  const ChannelListPtr source = wait->source;
  // Cancelled when the screen is gone or the section's list is no longer the same object.
  auto cancelled = [self, source] {
    return !self || !self->_ports.source || self->_ports.source() != source;
  };
  auto building = buildGuideSearchCorpus(source ? *source : ChannelList(), QByteArray(), cancelled);
  GuideSearchCorpusPtr corpus = co_await building;
  wait->corpus = corpus;
  if (self) {
    // A newer call may have moved on to another list during the build, so the corpus and the wait
    // are touched only if they still belong to this build.
    if (corpus && self->_corpusSource == source) self->_corpus = corpus;
    if (self->_corpusWait == wait) self->_corpusWait.reset();
  }
  // Set last, and also when the build gave no corpus or the object is gone; otherwise the waiters
  // would never resume.
  wait->done->set();
}

platform::Task<GuideSearchCorpusPtr> BrowserLiveSearch::ensureCorpus() {
  const ChannelListPtr source = _ports.source ? _ports.source() : ChannelListPtr();
  if (_corpus && _corpusSource == source) {
    GuideSearchCorpusPtr ready = _corpus;
    co_return ready;
  }
  std::shared_ptr<CorpusWait> wait = _corpusWait;
  // Calls made during a build of the same list join it: three such calls raise _corpusBuilds by
  // one. A build that yielded null leaves neither corpus nor wait, so the next call starts again.
  if (!wait || wait->source != source) {
    _corpus.reset();
    _corpusSource = source;
    wait = std::make_shared<CorpusWait>();
    wait->source = source;
    // Stored before the build starts, because buildCorpus clears this field when it finishes.
    _corpusWait = wait;
    ++_corpusBuilds;
    auto building = buildCorpus(QPointer<BrowserLiveSearch>(this), wait);
    Q_UNUSED(building);
  }
  AsyncEventPtr done = wait->done;
  co_await done->wait();
  // Taken from the wait, not from the members, since the object may be gone after the suspension.
  GuideSearchCorpusPtr corpus = wait->corpus;
  co_return corpus;
}

platform::Task<void> BrowserLiveSearch::run(QString query) {
  // If one run takes 4 and the next takes 5, the first finds itself stale at its next check and
  // leaves the results alone.
  const int g = ++_gen;
  QPointer<BrowserLiveSearch> self(this);
  auto stale = [self, g] { return !self || self->_gen != g; };
  auto ensuring = ensureCorpus();
  GuideSearchCorpusPtr corpus = co_await ensuring;
  if (!corpus || stale()) co_return;
  auto searching = searchGuideChannels(corpus, query, stale, kMaxHits);
  std::optional<GuideSearchResult> result = co_await searching;
  if (!result || stale()) co_return;
  auto hits = std::make_shared<ChannelList>();
  hits->reserve(result->hits.size());
  for (const GuideSearchHit& hit : result->hits)
    if (hit.position >= 0 && hit.position < corpus->channels.size()) hits->append(corpus->channels.at(hit.position));
  // From here members are reached through self, which the stale test has just confirmed.
  const ChannelListPtr visible = self->_ports.visible(hits);
  self->_results = visible ? *visible : ChannelList();
  // Compares the counts before the visibility filter: 1500 hits of 2000 is capped, while rows
  // hidden by the filter do not count.
  self->_capped = result->hits.size() < result->total;
  emit self->resultsChanged(true);
}

// With categories A, B, C, of which B is blocked, and hidden B, D, the result is B, D. Absent
// categories or an empty predicate add nothing from the first loop.
QStringList masterExcludedCategories(const std::optional<QStringList>& categories, const QStringList& hiddenArabic,
                                     const std::function<bool(const QString&)>& isBlocked) {
  QStringList out;
  if (categories)
    for (const QString& name : *categories)
      if (isBlocked && isBlocked(name)) out << name;
  for (const QString& name : hiddenArabic)
    if (!out.contains(name)) out << name;
  return out;
}

MasterSearchController::PageFetch makeBrowserMasterFetch(BrowserMasterSearchPorts ports) {
  if (!ports.isCategoryBlocked)
    ports.isCategoryBlocked = [](const QString& name) {
      return ParentalGuard::instance().isCategoryBlocked(name);
    };
  if (!ports.usePrepared) {
    const CatalogSection section =
        ports.section == QLatin1String("series") ? CatalogSection::series : CatalogSection::movies;
    ports.usePrepared = [section] { return CatalogSectionLoader::instance().usePreparedFor(section); };
  }
  // The option callbacks and the returned function share this one copy of the ports, so they read
  // the ports' current answers when called.
  auto shared = std::make_shared<BrowserMasterSearchPorts>(std::move(ports));
  // The database backend of a section that is not prepared; it lives with the function.
  auto backend = std::make_shared<SqliteMasterSearchBackend>(shared->section);
  MasterSearchFetchOptions options;
  options.section = shared->section;
  options.generation = [] { return qint64(CatalogSectionLoader::instance().revision()); };
  options.excludedCategories = [shared] {
    return masterExcludedCategories(shared->categories ? shared->categories() : std::nullopt,
                                    shared->hiddenArabicCategories ? shared->hiddenArabicCategories() : QStringList(),
                                    shared->isCategoryBlocked);
  };
  options.hideArabic = [] { return ContentOrderPref::hideArabic(); };
  options.order = [shared] {
    const ChannelSortMode mode = shared->sortMode ? shared->sortMode() : ChannelSortMode::providerDefault;
    if (mode == ChannelSortMode::az) return PreparedOrder::az;
    if (mode == ChannelSortMode::za) return PreparedOrder::za;
    return PreparedOrder::provider;
  };
  // Copied before the database pointer is set, so each set of options names just one store.
  MasterSearchFetchOptions preparedOptions = options;
  preparedOptions.prepared = &PreparedCatalogService::instance();
  options.sqlite = backend.get();
  MasterSearchController::PageFetch fromPrepared = makeMasterSearchFetch(std::move(preparedOptions));
  MasterSearchController::PageFetch fromDatabase = makeMasterSearchFetch(std::move(options));
  // The options hold only a raw pointer to the backend; capturing it here keeps it alive as long
  // as the function.
  return [shared, fromPrepared, fromDatabase, backend](QString query, int offset, int limit,
                                                      MasterSearchController::StaleTest stale) {
    // Chosen at each call, so a section that changes store is followed from the next page on.
    const MasterSearchController::PageFetch& fetch = shared->usePrepared() ? fromPrepared : fromDatabase;
    return fetch(std::move(query), offset, limit, std::move(stale));
  };
}

}  // namespace ombrix
