#pragma once
// The favourites half of the application state: the favourites set (preference
// "favorites", insertion order), this device's provider lines, the favourite lookups and
// the callbacks that cloud sync reaches favourites, lines and identities through. The
// application state owns one and forwards to it; until then the composition root does.
// UI thread.
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "models/channel.h"
#include "models/playlist_entry.h"
#include "platform/async.h"
#include "platform/preferences.h"
#include "services/cloudsync/cloudsync_host.h"
#include "services/cloudsync/cloudsync_localize.h"
#include "services/fav/fav_channel_lookup.h"
#include "services/fav/fav_extras.h"
#include "services/fav/fav_foreign_match.h"
#include "services/fav/fav_title_lookup.h"
#include "services/fav/ordered_map.h"

namespace ombrix {

class CwResolverHost;
class FavLinkStore;
class StorageService;

// This device's playlists as the line list needs them.
struct FavPlaylistsSource {
  std::function<QList<PlaylistEntry>()> playlists;
  std::function<std::optional<PlaylistEntry>()> active;
  StorageService* storage = nullptr;  // none: the process-wide store
};

// The My Library lists: favourites that play here, and those that do not (ids prefixed
// "unavail:s:" when a similar title is offered, "unavail:v:" when only another version is
// here, "unavail:" when absent).
struct LibraryFavorites {
  ChannelList found;
  ChannelList unavailable;
};

struct SimilarOfferState {
  std::optional<Channel> adopted;
  std::optional<Channel> offer;
  bool otherVersion = false;
  bool undecided = false;
};

class FavoritesState : public QObject {
  Q_OBJECT

public:
  static constexpr int kMaxFavorites = 5000;
  static constexpr const char* kFavoritesKey = "favorites";

  FavoritesState(platform::Preferences& prefs, FavLinkStore* links, std::shared_ptr<FavCatalogView> catalog,
                 FavPlaylistsSource playlists, QObject* parent = nullptr);
  ~FavoritesState() override;

  // ---- the favourites set ---------------------------------------------------------------
  void loadFavorites();
  const QStringList& favorites() const { return _favorites; }
  bool isFavorite(const QString& url) const { return _set.contains(url); }
  // Synced favourites: empty URLs skipped, first occurrence kept, the newest 5000; false
  // when the result equals the current list or could not be stored.
  platform::Task<bool> applyRemoteFavorites(QStringList urls);
  // Adds or removes the channel's stream URL at once (isFavorite answers the new state before
  // anything is awaited), notes or drops its identity, tells the sync sink, marks it as added
  // here or not, saves "favorites" and notifies. A failure of the identity, the sink or the
  // link store never stops the change; a sink failure goes to the sink retry. A list the store
  // refuses (a full disk) takes the change back: the state follows what was stored.
  platform::Task<void> toggleFavorite(Channel channel, std::optional<FavExtras> extras = std::nullopt);
  // Where a favourite change goes when the sync sink failed to take it (cloud sync's retry).
  void setSinkRetry(std::function<void(const Channel&, bool added)> retry) { _sinkRetry = std::move(retry); }
  // The sync sink in use; none: the storage service's slot.
  void setSinkSource(std::function<std::shared_ptr<SyncSink>()> source) { _sinkSource = std::move(source); }

  // ---- lines -----------------------------------------------------------------------------
  std::pair<std::optional<SyncLine>, QList<SyncLine>> syncLines() const;
  std::optional<SyncLine> activeLine() const { return syncLines().first; }
  QList<SyncLine> lines() const { return syncLines().second; }
  bool isOwnOtherLine(const QString& url, const QList<SyncLine>& lines, const std::optional<SyncLine>& active) const;

  // ---- lookups ---------------------------------------------------------------------------
  platform::Task<ChannelList> resolveFavoriteChannels(int limit);
  platform::Task<ChannelList> resolveChannelsByUrls(QStringList urls, int limit = FavChannelLookup::kDefaultUrlLimit);
  bool kindLoaded(const QString& kind) const;
  std::shared_ptr<FavCatalogView> catalog() const { return _catalog; }
  FavLinkStore* links() const { return _links; }

  // ---- cloud-sync callbacks ---------------------------------------------------------------
  std::optional<QString> favoriteLinker(const QString& url) const;
  std::optional<QString> syncLocalizer(const QString& url) const;
  std::optional<FavLine> lineStateOf(const QString& url) const;
  std::optional<FavoriteInfo> favoriteInfoOf(const QString& url) const;
  std::optional<TitleIdentity> identityOf(const Channel& channel) const;
  QStringList deletableSpellings(const QStringList& urls) const;
  void noteFavorites(const QList<FavRef>& refs) const;
  // History entries that belong to this device's lines (identity rows, local rows, URLs
  // that are not Xtream-shaped, and own-line URLs); all of them without lines or on failure.
  QList<RemoteHistoryEntry> ownProviderRows(const QList<RemoteHistoryEntry>& entries) const;
  // Applies synced history through the continue-watching store, never deleting a local row
  // because of a remote row this device refused.
  platform::Task<bool> applyRemoteHistory(QList<RemoteHistoryEntry> entries, std::function<bool(const QString&)> keepLocal,
                                          bool replace);

  // Fills the host fields that belong to the favourites half (2, 3, 5, 6, 12 to 20, 22, 23).
  void fillHost(CloudSyncHost& host);

  // ---- the library (favourites_library.cpp) -------------------------------------------------
  static constexpr int kMaxLibraryRefs = 300;
  static constexpr int kLibraryWaitMs = 1500;
  static constexpr int kMaxOffers = 300;
  platform::Task<LibraryFavorites> resolveFavoritesForLibrary(int limit, bool matchNames = true);
  // Foreign favourites replaced in place by their local channels, links and identities moved.
  platform::Task<void> adoptFavoriteLinks(QList<std::pair<QString, Channel>> matches);
  platform::Task<std::optional<Channel>> adoptSimilarFavorite(QString favoriteUrl, Channel channel);
  platform::Task<SimilarOfferState> rederiveSimilarOffer(QString favoriteUrl);
  std::optional<Channel> similarOfferFor(const QString& favoriteUrl) const;
  void enrichFavoriteIdentity(const QString& favoriteUrl, const FavExtras& extras, const Channel& channel);
  int duplicatesCount() const { return _duplicates; }
  FavTitleMatcher& matcher() { return *_matcher; }
  // Favourites of other lines and devices matched to this catalogue (4 s a call, settled
  // references remembered per catalogue revision); the cloud-sync host's matching.
  platform::Task<ForeignMatch> matchForeignTitles(QList<FavRef> refs, bool extend = false,
                                                  QHash<QString, Channel> into = {},
                                                  int nameBudget = FavForeignMatcher::kDefaultNameBudget);
  FavForeignMatcher& foreignMatcher() { return *_foreign; }
  // Cloud sync learns of each foreign favourite adopted under a local URL.
  void setForeignNoter(std::function<void(const QString& local, const QString& foreign)> noter) {
    _noteForeign = std::move(noter);
  }
  void setPinTest(std::function<bool()> pinSet) { _pinSet = std::move(pinSet); }

  // What the continue-watching resolver asks of this state (favorites_cw_host.cpp).
  std::shared_ptr<CwResolverHost> cwResolverHost();

signals:
  void changed(const QString& reason);

private:
  // False when the store refused the list; what is shown is then reloaded from the store.
  bool save();
  bool rowClaimedByOther(const QString& localUrl, const QString& favoriteUrl, const QSet<QString>& matchedTargets,
                         const std::optional<QHash<QString, QSet<QString>>>& foreigns);
  void rememberOffer(const QString& favoriteUrl, const Channel& channel);

  platform::Preferences& _prefs;
  FavLinkStore* _links;
  std::shared_ptr<FavCatalogView> _catalog;
  FavPlaylistsSource _playlists;
  QStringList _favorites;
  QSet<QString> _set;
  std::unique_ptr<FavTitleMatcher> _matcher;
  std::unique_ptr<FavForeignMatcher> _foreign;
  OrderedMap<std::pair<Channel, qint64>> _offers;
  int _duplicates = 0;
  std::function<void(const QString&, const QString&)> _noteForeign;
  std::function<bool()> _pinSet;
  std::function<void(const Channel&, bool)> _sinkRetry;
  std::function<std::shared_ptr<SyncSink>()> _sinkSource;
};

}  // namespace ombrix
