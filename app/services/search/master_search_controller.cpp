/*
 * Runs a paged title search for a list: typing starts a debounce timer, the timer starts the
 * first-page coroutine, and further pages are appended on request. A generation number ties the
 * parts together: whatever replaces the current search raises it, and a coroutine that wakes up
 * with an older number leaves the state alone. The same timer also repeats the first page while
 * the backend is still preparing.
 */
#include "services/search/master_search_controller.h"

#include <QPointer>

#include "platform/log.h"

namespace ombrix {
namespace {

// Counted in UTF-16 units after trimming, so "a " is too short.
constexpr int kMinQueryUnits = 2;

QString masterSearchErrorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

MasterSearchController::MasterSearchController(PageFetch fetch, int pageSize, QObject* parent)
    : QObject(parent), _fetch(std::move(fetch)), _pageSize(pageSize), _timer([this] {
        runFirstPage(QPointer<MasterSearchController>(this), _timerQuery);
      }) {}

MasterSearchController::~MasterSearchController() { _disposed = true; }

void MasterSearchController::notify() {
  if (!_disposed) emit changed();
}

void MasterSearchController::clearResults() {
  _hits.clear();
  _total = 0;
  _nextOffset = 0;
  _capped = false;
  _hasMore = false;
}

void MasterSearchController::startTimer(int ms, const QString& query) {
  _timerQuery = query;
  _timer.start(ms);
}

void MasterSearchController::onQueryChanged(const QString& text) {
  if (_disposed) return;
  const QString trimmed = text.trimmed();
  _timer.stop();
  _polls = 0;
  if (trimmed.size() >= kMinQueryUnits) {
    // The generation rises at once, not when the timer fires, so an answer for the old text cannot
    // fill the cleared list. If only outer spaces changed, the hits stay and just the timer
    // restarts.
    if (trimmed != _query) {
      ++_gen;
      _query = trimmed;
      clearResults();
      _unavailable = false;
      _loading = true;
      _loadingMore = false;
      notify();
    }
    startTimer(kDebounceMs, trimmed);
    return;
  }
  // Too short to search: as after a reset.
  reset();
}

void MasterSearchController::submitNow() {
  if (_disposed) return;
  _timer.stop();
  if (_query.size() >= kMinQueryUnits) runFirstPage(QPointer<MasterSearchController>(this), _query);
}

// Without clear, the old hits stay readable until the new first page replaces them.
void MasterSearchController::refresh(bool clear) {
  if (_disposed || _query.size() < kMinQueryUnits) return;
  _timer.stop();
  _polls = 0;
  if (clear) {
    ++_gen;
    clearResults();
    _loadingMore = false;
    _unavailable = false;
    _loading = true;
    notify();
  }
  runFirstPage(QPointer<MasterSearchController>(this), _query);
}

void MasterSearchController::reset() {
  if (_disposed) return;
  _timer.stop();
  _polls = 0;
  ++_gen;
  _query.clear();
  clearResults();
  _loading = false;
  _loadingMore = false;
  _unavailable = false;
  notify();
}

void MasterSearchController::dispose() {
  _disposed = true;
  _timer.stop();
  disconnect(this, &MasterSearchController::changed, nullptr, nullptr);
}

void MasterSearchController::loadMore() {
  if (_disposed || !_hasMore || _loading || _loadingMore || _query.size() < kMinQueryUnits) return;
  runLoadMore(QPointer<MasterSearchController>(this));
}

// Static and given a QPointer, because the controller may be destroyed while the fetch is
// suspended. Each call takes a new generation, so the latest wins: if "ab" runs as 5 and "abc"
// then as 6, the answer to 5 is dropped.
platform::Task<void> MasterSearchController::runFirstPage(QPointer<MasterSearchController> self, QString query) {
  if (!self || self->_disposed) co_return;
  const int gen = ++self->_gen;
  self->_loading = true;
  self->_loadingMore = false;
  self->notify();
  const StaleTest stale = [self, gen] { return !self || self->_disposed || self->_gen != gen; };
  // The frame keeps its own copy of the fetch function, so a controller destroyed while the
  // page is on its way takes nothing from under it.
  const PageFetch fetch = self->_fetch;
  std::optional<MasterPageResult> result;
  try {
    auto page = fetch(query, 0, self->_pageSize, stale);
    result = co_await page;
  } catch (...) {
    platform::logLine("MasterSearch", QStringLiteral("query failed: ") + masterSearchErrorText(std::current_exception()),
                      platform::LogLevel::Warning);
    // An exception ends up like an empty answer: the list is cleared and marked unavailable.
    result.reset();
  }
  // Must come before self is used again, since it also covers a destroyed controller.
  if (stale()) co_return;
  MasterSearchController* c = self.data();
  // At most 12 repeats, 1500 ms apart, so about 18 seconds of waiting plus the fetches. Loading
  // stays true meanwhile, which also holds back loadMore().
  if (result && result->preparing && c->_polls < kMaxPolls) {
    ++c->_polls;
    c->_loading = true;
    c->_unavailable = false;
    c->notify();
    c->startTimer(kPollMs, query);
    co_return;
  }
  c->_polls = 0;
  c->_loading = false;
  if (!result) {
    c->clearResults();
    c->_unavailable = true;
  } else {
    c->_hits = std::move(result->hits);
    c->_total = result->total;
    c->_nextOffset = result->nextOffset;
    c->_hasMore = result->hasMore;
    c->_capped = result->capped;
    // Still preparing after every poll counts as unavailable.
    c->_unavailable = result->failed || result->preparing;
  }
  c->notify();
  // Every row of the page was filtered out by the browser: go on to the next one.
  if (self && c->_hits.isEmpty() && c->_hasMore) c->loadMore();
}

platform::Task<void> MasterSearchController::runLoadMore(QPointer<MasterSearchController> self) {
  MasterSearchController* c = self.data();
  // Paging joins the current generation instead of raising it, so a new first page outdates it.
  const int gen = c->_gen;
  c->_loadingMore = true;
  if (c->_hits.isEmpty()) c->notify();
  const StaleTest stale = [self, gen] { return !self || self->_disposed || self->_gen != gen; };
  const PageFetch fetch = c->_fetch;
  std::optional<MasterPageResult> result;
  try {
    auto page = fetch(c->_query, c->_nextOffset, c->_pageSize, stale);
    result = co_await page;
  } catch (...) {
    platform::logLine("MasterSearch", QStringLiteral("page failed: ") + masterSearchErrorText(std::current_exception()),
                      platform::LogLevel::Warning);
    result.reset();
  }
  // Leaving _loadingMore untouched is fine here: each place that raises the generation has already
  // cleared it, and a newer page may have set it again.
  if (stale()) co_return;
  c = self.data();
  c->_loadingMore = false;
  // A failed or empty last page ends paging but keeps the hits already loaded.
  if (!result || (result->hits.isEmpty() && !result->hasMore)) {
    c->_hasMore = false;
  } else {
    c->_hits.append(result->hits);
    c->_total = result->total;
    c->_nextOffset = result->nextOffset;
    c->_hasMore = result->hasMore;
    c->_capped = result->capped;
  }
  c->notify();
  if (self && c->_hits.isEmpty() && c->_hasMore) c->loadMore();
}

}  // namespace ombrix
