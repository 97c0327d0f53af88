#pragma once
// Favourites are stream URLs; these lookups turn URLs back into catalogue channels wherever
// the catalogue holds them: the loaded live and radio lists first (free), then the catalogue
// database in slices of 256 URLs under a 3 s limit, then the prepared movie and series store.
// With prefer-newest only the newest favourites fill the budget. UI thread.
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "services/search/master_search_page.h"
#include "services/prepared/prepared_format.h"

namespace ombrix {

class FavLinkStore;
class SqliteMasterSearchBackend;
class SyncLine;
struct FavRef;

// What the favourite lookups need of the catalogue loaded now. The application state
// implements it; the default reaches the catalogue database and the prepared store and has
// no in-memory lists.
class FavCatalogView {
public:
  FavCatalogView();
  virtual ~FavCatalogView();
  virtual ChannelList liveChannels() const { return {}; }
  virtual ChannelList radioChannels() const { return {}; }
  virtual bool playlistLoaded() const { return false; }
  virtual qint64 movieCount() const { return 0; }
  virtual qint64 seriesCount() const { return 0; }
  virtual platform::Task<ChannelList> channelsByStreamUrls(QStringList urls);
  virtual platform::Task<QList<PreparedRecord>> preparedRecords(QString section, QStringList urls);
  // Raised whenever a catalogue section is reloaded.
  virtual qint64 sectionsRevision() const { return 0; }
  virtual bool sectionLoading() const { return false; }
  virtual bool usePreparedFor(const QString& section) const;
  // A title-search page of "movies" or "series": the prepared store's "favmatch" lane, or a
  // catalog.db word search; none when superseded.
  virtual platform::Task<std::optional<MasterSearchPage>> searchSection(QString section, QString query, bool prepared,
                                                                        int limit, int offset, qint64 revision);

private:
  std::unique_ptr<SqliteMasterSearchBackend> _movies, _series;
};

class FavChannelLookup {
public:
  static constexpr int kDbSlice = 256;
  static constexpr int kDbLimitMs = 3'000;
  static constexpr int kDefaultUrlLimit = 400;

  // The lookup routine of both operations below. keyOf gives the key of a result.
  template <class T>
  static platform::Task<QList<T>> lookupFavoriteKeys(QStringList keys, int budget, bool chunked, bool preferNewest,
                                                     std::function<QString(const T&)> keyOf,
                                                     std::function<platform::Task<QList<T>>(QStringList)> fetch);

  // The channels of the favourites, at most limit: live and radio hits in catalogue order,
  // then database hits, then movies, then series.
  static platform::Task<ChannelList> resolveFavoriteChannels(std::shared_ptr<FavCatalogView> view,
                                                             QStringList favorites, int limit);
  // Channels whose stream URL is one of urls (each once), at most limit. Never fails.
  static platform::Task<ChannelList> resolveChannelsByUrls(std::shared_ptr<FavCatalogView> view, QStringList urls,
                                                           int limit = kDefaultUrlLimit);

  // Whether the catalogue content of a favourite kind is loaded.
  static bool kindLoaded(const FavCatalogView& view, const QString& kind);
  // Whether a favourite should be matched into this catalogue by title.
  static bool favEligible(const QString& url, const QList<SyncLine>& lines, const std::optional<SyncLine>& active,
                          FavLinkStore* store);
  // Stable within a run: tells whether a reference changed since a cached match.
  static size_t favSig(const FavRef& ref);
  static Channel channelOf(const PreparedRecord& record);
};

}  // namespace ombrix
