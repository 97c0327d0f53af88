#pragma once
// The page-fetch function the browsers hand to a MasterSearchController: for the movies and
// series sections the prepared search when the section is prepared, else the catalog
// database's search; blocked rows dropped; the backend's page converted. None when the
// backend answered none (stale or superseded) and for other sections.
#include <QString>
#include <QStringList>

#include <functional>

#include "services/search/master_search_controller.h"
#include "services/prepared/prepared_store_reader.h"

namespace ombrix {

class PreparedCatalogService;
class SqliteMasterSearchBackend;

struct MasterSearchFetchOptions {
  QString section;  // "movies" or "series"
  PreparedCatalogService* prepared = nullptr;
  SqliteMasterSearchBackend* sqlite = nullptr;
  // The reader generation of the prepared search (the section loader's revision).
  std::function<qint64()> generation = [] { return qint64(0); };
  // Parentally blocked and user-hidden categories, read at each fetch.
  std::function<QStringList()> excludedCategories = [] { return QStringList(); };
  std::function<bool()> hideArabic = [] { return false; };
  std::function<PreparedOrder()> order = [] { return PreparedOrder::az; };
  // A row the parental guard blocks; by default the process-wide guard decides.
  std::function<bool(const MasterHit&)> isBlocked;
};

MasterSearchController::PageFetch makeMasterSearchFetch(MasterSearchFetchOptions options);

}  // namespace ombrix
