#pragma once
// Per-device memory around favourites, one preference key each: links from foreign
// favourite URLs to local URLs, reference data of synced favourites, the URLs added on
// this device, and the identity record of each favourite URL. Each map is read lazily,
// bounded by dropping its oldest entries, and written back coalesced (links, references and
// the local set once per event-loop turn; identities 900 ms after the first change).
// UI-thread object; the preferences store must outlive it.
#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/preferences.h"
#include "platform/timer.h"
#include "services/fav/fav_ident.h"
#include "services/fav/fav_ref.h"
#include "services/fav/ordered_map.h"

namespace ombrix {

class Channel;

namespace fav_keys {
inline constexpr const char* kLinks = "tovra_fav_links_v1";
inline constexpr const char* kMeta = "tovra_fav_meta_v1";
inline constexpr const char* kLocal = "tovra_fav_local_v1";
inline constexpr const char* kIdent = "tovra_fav_ident_v1";
inline constexpr int kMaxLinks = 2000;
inline constexpr int kMaxMeta = 800;
inline constexpr int kMaxLocal = 3000;
inline constexpr int kMaxIdent = 1500;
inline constexpr int kIdentWriteDelayMs = 900;
}  // namespace fav_keys

class FavLinkStore {
public:
  // Creates a store; reads nothing yet.
  static std::unique_ptr<FavLinkStore> load(platform::Preferences& prefs);
  ~FavLinkStore();  // writes whatever is pending
  FavLinkStore(const FavLinkStore&) = delete;
  FavLinkStore& operator=(const FavLinkStore&) = delete;

  void link(const QString& foreignUrl, const QString& localUrl);
  void unlink(const QString& foreignUrl);
  std::optional<QString> linkOf(const QString& url);
  void noteAll(const QList<FavRef>& refs);
  std::optional<FavRef> metaOf(const QString& url);
  std::optional<FavRef> refOf(const QString& url);
  // Foreign URLs linked to the local URL, then stored references with the same signature.
  QStringList foreignsOf(const QString& localUrl);
  void markLocal(const QString& url);
  void unmarkLocal(const QString& url);
  bool isLocal(const QString& url);
  void noteIdent(const QString& url, const FavIdent& ident);
  void dropIdent(const QString& url);
  std::optional<FavIdent> identOf(const QString& url);
  std::optional<FavIdent> identOfIfLoaded(const QString& url) const;
  // Forgets links and references (the local set and identities stay).
  void clear();

  // For each local URL, the foreign URLs that stand for it: links to it, and stored
  // references of the same stream signature.
  QHash<QString, QSet<QString>> foreignsOfAll(const QSet<QString>& localUrls);
  // Every link to from now points to to.
  void repoint(const QString& from, const QString& to);
  // The identity of a foreign favourite moves to its local URL (gaps filled from the row).
  void moveIdent(const QString& foreign, const QString& local, const Channel& channel,
                 const std::optional<FavRef>& reference);
  // Identities of URLs that are not favourites go; answers the count removed.
  int pruneIdent(const QSet<QString>& favorites);
  // Identities for favourite channels that have none yet (at most 300 a call).
  int noteIdentFrom(const QList<Channel>& channels, const QSet<QString>& favorites);
  // Year and TMDB id from title details, where the identity has none; true when applied.
  bool enrichIdent(const QString& url, const FavExtras& extras);

  // URLs whose identities survive eviction (the current favourites).
  void setKeepSetSource(std::function<QSet<QString>()> source) { _keepSet = std::move(source); }

  // Cancels the identity timer and writes identities now.
  void flushIdent();
  // Runs every pending write now: on window close and on pause.
  void flushPending();

private:
  explicit FavLinkStore(platform::Preferences& prefs);

  void ensureLinks();
  void ensureMeta();
  void ensureLocal();
  void ensureIdent();
  void applyIdent(const QString& url, const FavIdent& ident);
  void evictIdent();
  bool copyMeta(const FavRef& ref, const QString& localUrl);
  void saveLinks();
  void saveMeta();
  void saveLocal();
  void scheduleIdentSave();
  void runIdentSave();
  void writeLinks();
  void writeMeta();
  void writeLocal();
  void writeKey(const char* key, const std::optional<std::string>& json);

  platform::Preferences& _prefs;
  OrderedMap<QString> _links;
  OrderedMap<FavRef> _meta;
  OrderedMap<bool> _local;
  OrderedMap<FavIdent> _ident;
  OrderedMap<std::optional<FavIdent>> _pendingIdent;
  bool _linksLoaded = false, _metaLoaded = false, _localLoaded = false, _identLoaded = false;
  bool _linksSaveQueued = false, _metaSaveQueued = false, _localSaveQueued = false;
  bool _identDirty = false;
  std::function<QSet<QString>()> _keepSet;
  platform::Timer _identTimer;
  std::unique_ptr<QObject> _guard;  // drops queued writes when the store goes first
};

}  // namespace ombrix
