#pragma once
// What the phone browser reads of a content section, and the small values its controller, page,
// category panel and chip row share. The controller never calls a catalogue service itself: it
// asks one PhoneBrowserBackend, whose running-program form ServicesPhoneBrowserBackend maps each
// question onto the section loader, catalog.db, the prepared store and its title search,
// favourites, watch history, the parental guard, the Arabic-content rules, the content order
// and the browser index memo the TV browser shares. UI loop only.
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "screens/browser/browser_nav.h"
#include "services/prepared/prepared_store_reader.h"
#include "services/search/master_search_controller.h"
#include "utils/arabic_content.h"
#include "utils/channel_sort.h"
#include "widgets/loading/section_loading_panel.h"

namespace ombrix {

class AppProvider;
class CatalogSectionLoader;
class CatalogDatabase;
class PreparedCatalogService;
class ParentalGuard;
class SqliteMasterSearchBackend;

// ---- shared values ---------------------------------------------------------------------

enum class PhoneCatKind { all, favourites, recent, category };

// A category selector: one of the three pseudo categories, or a named category.
struct PhoneCat {
  PhoneCatKind kind = PhoneCatKind::all;
  QString name;  // empty for the pseudo kinds

  static PhoneCat all() { return {PhoneCatKind::all, {}}; }
  static PhoneCat favourites() { return {PhoneCatKind::favourites, {}}; }
  static PhoneCat recent() { return {PhoneCatKind::recent, {}}; }
  static PhoneCat category(QString name) { return {PhoneCatKind::category, std::move(name)}; }
  bool isCategory() const { return kind == PhoneCatKind::category; }

  bool operator==(const PhoneCat& o) const { return kind == o.kind && name == o.name; }
  bool operator!=(const PhoneCat& o) const { return !(*this == o); }
};
inline size_t qHash(const PhoneCat& c, size_t seed = 0) noexcept {
  return ::qHash(c.name, seed ^ (size_t(c.kind) * 0x9E3779B9u));
}
// "all", "favourites", "recent", "category" (keys of the views).
QString phoneCatKindName(PhoneCatKind kind);

enum class PhoneLoadKind { idle, ready, preparing, checking, busy, failed, empty };
QString phoneLoadKindName(PhoneLoadKind kind);

// The load state of the browsed section.
struct PhoneSectionState {
  PhoneLoadKind kind = PhoneLoadKind::idle;
  std::optional<LoadingPanelData> panel;   // checking, preparing and failed
  std::optional<ContentSection> busySection;  // the section whose load runs (busy)

  static PhoneSectionState idle() { return {}; }
  static PhoneSectionState ready() { return {PhoneLoadKind::ready, std::nullopt, std::nullopt}; }
  static PhoneSectionState empty() { return {PhoneLoadKind::empty, std::nullopt, std::nullopt}; }
  static PhoneSectionState checking() {
    return {PhoneLoadKind::checking, LoadingPanelData{QStringLiteral("checking"), 0, -1, std::nullopt}, std::nullopt};
  }
  // failureKey: the localisation key of the failure line (empty: "providerUnreachable").
  static PhoneSectionState failed(QString failureKey = {}) {
    return {PhoneLoadKind::failed, LoadingPanelData::failedPlaceholder(std::move(failureKey)), std::nullopt};
  }
  bool operator==(const PhoneSectionState&) const = default;
};

// A listing of items, read page by page; in-memory listings also hand out the whole list.
class PhoneListing {
public:
  virtual ~PhoneListing() = default;
  virtual int total() const = 0;
  // The items at offset .. offset + count - 1 that exist.
  virtual platform::Task<ChannelList> read(int offset, int count) = 0;
  // The whole list when it is held in memory, else none.
  virtual const ChannelList* items() const { return nullptr; }
};
using PhoneListingPtr = std::shared_ptr<PhoneListing>;

class PhoneListListing final : public PhoneListing {
public:
  explicit PhoneListListing(ChannelList items = {}) : _items(std::move(items)) {}
  int total() const override { return int(_items.size()); }
  platform::Task<ChannelList> read(int offset, int count) override;
  const ChannelList* items() const override { return &_items; }

private:
  ChannelList _items;
};

// ---- the backend -------------------------------------------------------------------------

// Movie watch fractions by item id.
using PhoneProgress = QHash<QString, double>;

// Compared by value: a different token means the section's data changed.
struct PhoneDataToken {
  const void* data = nullptr;  // the playlist data object (live), else null
  qint64 a = 0;                // live: list length; vod: the loader's revision
  bool hasData = false;
  qint64 count = 0;
  bool operator==(const PhoneDataToken&) const = default;
};

class PhoneBrowserBackend : public QObject {
  Q_OBJECT
public:
  using PageFetch = MasterSearchController::PageFetch;

  using QObject::QObject;
  ~PhoneBrowserBackend() override = default;

  // `requested`: the controller already asked for a load.
  virtual PhoneSectionState stateOf(ContentSection section, bool requested) = 0;
  // True when a load was started.
  virtual bool requestLoad(ContentSection section, bool force = false) = 0;
  // True once after the last load started for the section ended unanswered (a reset or a
  // playlist switch cancelled it): it may be asked for again.
  virtual bool takeUnansweredLoad(ContentSection) { return false; }
  virtual PhoneDataToken dataToken(ContentSection section) = 0;
  virtual platform::Task<QStringList> categoryNames(ContentSection section) = 0;
  virtual platform::Task<QHash<PhoneCat, int>> categoryCounts(ContentSection section) = 0;
  virtual platform::Task<PhoneListingPtr> listing(ContentSection section, PhoneCat cat) = 0;
  virtual platform::Task<PhoneProgress> progress(ContentSection section) = 0;
  virtual bool isFavourite(const Channel& item) = 0;
  virtual platform::Task<void> toggleFavourite(Channel item) = 0;
  // None for live and radios.
  virtual std::optional<PageFetch> masterFetch(ContentSection section) = 0;
  virtual platform::Task<void> prepareSearch(ContentSection section) = 0;

signals:
  // The section's data, its load state or the guard changed.
  void changed();
};

// What the services backend reads; every field defaults to the process-wide service.
struct PhoneBackendServices {
  CatalogSectionLoader* loader = nullptr;
  CatalogDatabase* database = nullptr;
  PreparedCatalogService* prepared = nullptr;
  // The loaded playlist data (default: the provider's).
  std::function<PlaylistDataPtr()> playlistData;
  std::function<bool(const Channel&)> isFavourite;
  std::function<platform::Task<void>(Channel)> toggleFavourite;
  std::function<platform::Task<ChannelList>(int limit)> resolveFavourites;
  std::function<platform::Task<ChannelList>(QStringList urls, int limit)> resolveByUrls;
  std::function<QList<Channel>()> continueWatching;
  std::function<QList<Channel>()> recentLive;
  std::function<std::optional<qint64>(const QString&)> vodPosition;
  std::function<std::optional<qint64>(const QString&)> vodDuration;
  // The application state whose changes reach `changed` (none in tests).
  AppProvider* provider = nullptr;
};

class ServicesPhoneBrowserBackend final : public PhoneBrowserBackend {
  Q_OBJECT
public:
  static constexpr int kYieldEvery = 16384;
  static constexpr int kFilterSlice = 4000;
  static constexpr int kSortLimit = 5000;
  static constexpr int kBigLive = 2500;

  // Over the running program's provider (null: no catalogue, no favourites).
  explicit ServicesPhoneBrowserBackend(AppProvider* provider, QObject* parent = nullptr);
  explicit ServicesPhoneBrowserBackend(PhoneBackendServices services, QObject* parent = nullptr);
  ~ServicesPhoneBrowserBackend() override;

  PhoneSectionState stateOf(ContentSection section, bool requested) override;
  bool requestLoad(ContentSection section, bool force = false) override;
  bool takeUnansweredLoad(ContentSection section) override;
  PhoneDataToken dataToken(ContentSection section) override;
  platform::Task<QStringList> categoryNames(ContentSection section) override;
  platform::Task<QHash<PhoneCat, int>> categoryCounts(ContentSection section) override;
  platform::Task<PhoneListingPtr> listing(ContentSection section, PhoneCat cat) override;
  platform::Task<PhoneProgress> progress(ContentSection section) override;
  bool isFavourite(const Channel& item) override;
  platform::Task<void> toggleFavourite(Channel item) override;
  std::optional<PageFetch> masterFetch(ContentSection section) override;
  platform::Task<void> prepareSearch(ContentSection section) override;

  ChannelSortMode sortMode() const { return _sortMode; }
  bool hideArabic() const { return _hideArabic; }
  // Test hooks.
  int liveCountBuilds() const { return _liveCountBuilds; }

  // The live source: the live (or radio) list, without Arabic items when they are hidden.
  ChannelListPtr liveSource(ContentSection section);
  // A load this backend started has ended: answered (its section may now read as empty), or
  // ended by a cancel first.
  void noteLoadEnded(int sectionKey, bool answered);
  static bool isSectionType(ContentSection section, const Channel& item);

private:
  CatalogSectionLoader& loader() const;
  CatalogDatabase& database() const;
  PreparedCatalogService& prepared() const;
  PlaylistDataPtr data() const;
  platform::Task<std::shared_ptr<PreparedStoreReader>> readerFor(QString section);
  platform::Task<void> applyHide(QString section, std::shared_ptr<PreparedStoreReader> reader);
  platform::Task<QStringList> liveCategories(ContentSection section);
  platform::Task<ChannelListPtr> filterVisibleChunked(ChannelListPtr list);
  platform::Task<QStringList> vodNames(ContentSection section);
  platform::Task<ChannelList> favourites(ContentSection section);
  platform::Task<ChannelList> recent(ContentSection section);
  platform::Task<PhoneListingPtr> vodCategory(ContentSection section, QString name);
  PreparedOrder preparedOrder() const;

  PhoneBackendServices _s;
  ChannelSortMode _sortMode = ChannelSortMode::providerDefault;
  bool _hideArabic = false;
  std::shared_ptr<PreparedStoreReader> _hideReader;
  std::shared_ptr<PreparedStoreReader> _arabicFirstReader;
  bool _arabicFirstOn = false;
  std::weak_ptr<const PlaylistData> _liveCountsData;
  const void* _liveCountsDataId = nullptr;
  qsizetype _liveCountsLength = -1;
  std::optional<QList<std::pair<QString, int>>> _liveCounts;
  int _liveCountBuilds = 0;
  std::shared_ptr<SqliteMasterSearchBackend> _sqliteSearch;
  QSet<int> _loadEnded;    // ContentSection values
  QSet<int> _unanswered;   // ContentSection values
  // The last names of each section, and the Arabic categories a catalog.db search leaves out.
  QHash<int, QStringList> _lastNames;
  QHash<int, QStringList> _hiddenArabic;
};

}  // namespace ombrix
