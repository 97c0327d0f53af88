/*
 * Answers one page of a title search from one of two backends and drops blocked rows before the
 * controller sees them. The options sit behind a shared pointer held by both the returned function
 * and each running coroutine, so a fetch under way keeps them alive. The backends themselves are
 * plain pointers and must outlive the fetches.
 */
#include "services/search/master_search_fetch.h"

#include <memory>

#include "services/catalog/catalog_database.h"
#include "services/storage/parental_guard.h"
#include "services/prepared/prepared_catalog_service.h"

namespace ombrix {
namespace {

using Options = std::shared_ptr<const MasterSearchFetchOptions>;

platform::Task<std::optional<MasterPageResult>> fetchPage(Options o, QString query, int offset, int pageSize,
                                                          MasterSearchController::StaleTest stale) {
  if (o->section != QLatin1String("movies") && o->section != QLatin1String("series")) co_return std::nullopt;
  const QStringList excluded = o->excludedCategories();
  const bool hideArabic = o->hideArabic();
  std::optional<MasterSearchPage> page;
  std::optional<PreparedMeta> meta;
  if (o->prepared) {
    auto reading = o->prepared->metaOf(o->section);
    meta = co_await reading;
  }
  // Metadata for the section decides the backend: a prepared service that has none for it falls
  // through to the database search.
  if (meta && o->prepared) {
    PreparedSearchOptions search;
    search.excludeCategories = QSet<QString>(excluded.begin(), excluded.end());
    search.hideArabic = hideArabic;
    search.isStale = stale;
    search.order = o->order();
    auto searching = o->prepared->searchSection(o->section, query, pageSize, offset, o->generation(), search);
    page = co_await searching;
  } else if (o->sqlite) {
    auto searching = o->sqlite->search(query, pageSize, offset, excluded, hideArabic, stale);
    page = co_await searching;
  }
  if (!page) co_return std::nullopt;
  MasterPageResult result = MasterPageResult::fromPage(*page);
  // Filtering follows the conversion, so nextOffset and total still count blocked rows. If 5 of 60
  // are dropped, 55 hits remain and the next page starts where the backend stopped, without
  // repeating rows.
  result.hits.removeIf([&](const MasterHit& hit) {
    // A supplied isBlocked replaces the process-wide guard; the two are not combined.
    return o->isBlocked ? o->isBlocked(hit) : ParentalGuard::instance().isBlocked(hit.category, hit.channel.name());
  });
  co_return result;
}

}  // namespace

MasterSearchController::PageFetch makeMasterSearchFetch(MasterSearchFetchOptions options) {
  const Options o = std::make_shared<const MasterSearchFetchOptions>(std::move(options));
  return [o](QString query, int offset, int pageSize, MasterSearchController::StaleTest stale) {
    return fetchPage(o, std::move(query), offset, pageSize, std::move(stale));
  };
}

}  // namespace ombrix
