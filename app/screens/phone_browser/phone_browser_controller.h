#pragma once
// The state of one phone browser page: the section's load state, its category names, panel
// entries and chips, the selected category, the current listing with its page cache, the query
// (a live filter, or the master search of movies and series), the per-category counts and the
// movie watch progress. Everything is read through one PhoneBrowserBackend. The page makes,
// starts and disposes it. `changed` follows every change the page shows; rows follow the two
// small revisions instead (`listingRevisionChanged`, `favouritesRevisionChanged`).
//
// UI loop only. Overlapping loads are ordered by per-kind generations; results that arrive
// after a newer load or after dispose() are dropped.
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>

#include "platform/timer.h"
#include "screens/phone_browser/phone_browser_backend.h"
#include "services/search/master_search_controller.h"

namespace ombrix {

class PhoneBrowserController : public QObject {
  Q_OBJECT
public:
  static constexpr int kMaxCachedPages = 14;
  static constexpr int kFilterPauseMs = 200;
  static constexpr int kMaxChips = 16;

  // pageSize: 48 on a low-tier device, else 60 (0: decided from the device tier).
  PhoneBrowserController(PhoneBrowserBackend& backend, ContentSection section, int pageSize = 0,
                         QObject* parent = nullptr);
  ~PhoneBrowserController() override;

  void start();
  void dispose();
  bool disposed() const { return _disposed; }
  bool started() const { return _started; }

  // ---- selection ----
  void select(const PhoneCat& cat);
  void goToCategory(const QString& name);

  // ---- search ----
  void setQuery(const QString& text);
  void clearQuery();
  void onSearchFocus();
  bool searchActive() const { return !query.trimmed().isEmpty(); }
  bool masterActive() const;

  // ---- load ----
  void retry();
  void ensureCounts();

  // ---- items ----
  int count() const;
  // None (a null channel) for an index out of range or on a page not read yet (that page is
  // asked for).
  std::optional<Channel> itemAt(int index);
  // The filtered in-memory list when the listing is held in memory, else none.
  const ChannelList* memoryList() const;
  std::optional<double> progressOf(const Channel& item) const;

  // ---- categories ----
  QList<PhoneCat> chips() const;
  std::optional<int> countFor(const PhoneCat& cat) const;
  bool countsWithheld() const;

  // ---- favourites ----
  bool isFavourite(const Channel& item) const { return _backend->isFavourite(item); }
  platform::Task<void> toggleFavourite(Channel item);

  // ---- read by the page (the fields of the state) ----
  const ContentSection section;
  const int pageSize;
  PhoneSectionState state;
  QStringList names;
  bool namesLoaded = false;
  PhoneCat selected = PhoneCat::all();
  bool loading = false;
  bool categoryLocked = false;
  QString query;
  PhoneProgress progress;
  QList<PhoneCat> panelCats;
  QHash<PhoneCat, int> counts;
  PhoneListingPtr listing;
  std::optional<ChannelList> view;
  int listingRevision = 0;
  int favouritesRevision = 0;

  MasterSearchController& master() { return *_master; }
  const MasterSearchController& master() const { return *_master; }
  PhoneBrowserBackend& backend() { return *_backend; }

  // Test hooks.
  const std::map<int, ChannelList>& cachedPages() const { return _pages; }
  const QSet<int>& pagesInFlight() const { return _inFlight; }
  bool filterPending() const { return _debounce.isActive(); }

signals:
  void changed();
  void listingRevisionChanged();
  void favouritesRevisionChanged();

private:
  void onBackend();
  void onGuard();
  void notify();
  void bumpListing();
  void buildPanel();
  void applyView();
  void openListing();
  void loadNames();
  void loadCounts();
  void loadProgress();
  void ensurePage(int page);
  static platform::Task<void> runNames(QPointer<PhoneBrowserController> self, int gen);
  static platform::Task<void> runListing(QPointer<PhoneBrowserController> self, int gen, PhoneCat cat);
  static platform::Task<void> runPage(QPointer<PhoneBrowserController> self, int gen, int page,
                                      PhoneListingPtr listing);
  static platform::Task<void> runCounts(QPointer<PhoneBrowserController> self, int gen);
  static platform::Task<void> runProgress(QPointer<PhoneBrowserController> self);
  static platform::Task<void> runToggle(QPointer<PhoneBrowserController> self, Channel item);

  QPointer<PhoneBrowserBackend> _backend;
  std::unique_ptr<MasterSearchController> _master;
  bool _disposed = false;
  bool _started = false;
  bool _loadRequested = false;
  std::optional<PhoneDataToken> _dataToken;
  int _namesGen = 0;
  int _listingGen = 0;
  int _countsGen = 0;
  std::map<int, ChannelList> _pages;
  QHash<int, quint64> _pageStamp;  // when each cached page was stored (eviction ties)
  quint64 _stamp = 0;
  QSet<int> _inFlight;
  int _lastPage = 0;
  bool _searchPrepared = false;
  int _guardRev = -1;
  bool _countsWanted = false;
  platform::Timer _debounce;
  QMetaObject::Connection _backendConn;
  QMetaObject::Connection _guardConn;
};

}  // namespace ombrix
