#pragma once
// The account of the active playlist and the catalogue kept in memory for it. Loads a whole
// M3U playlist through the universal loader into memory and catalog.db, restores the live and
// radio sections from catalog.db at start (or moves the catalogue file of older versions into
// it), adopts the live section the section loader built, and shrinks or drops the in-memory
// catalogue on request. Every replacement of the catalogue raises `revision`.
//
// UI loop only. The catalogue is replaced as a whole and shared read-only with its readers.
#include <QObject>
#include <QString>
#include <functional>
#include <optional>

#include "models/auth_status.h"
#include "models/playlist_data.h"
#include "platform/async.h"
#include "platform/json.h"
#include "platform/async_event.h"
#include "services/playlists/universal_playlist_loader.h"

namespace ombrix {
namespace platform {
class Preferences;
}
class CatalogDatabase;

class PlaylistService : public QObject {
  Q_OBJECT
public:
  using CancelTest = std::function<bool()>;
  // The full load of the account's playlist (the universal loader in production).
  using LoadFn = std::function<platform::Task<PlaylistData>(platform::OJson input, platform::CancelToken cancel)>;
  // Clears the provider response caches before a full load.
  using InvalidateCachesFn = std::function<platform::Task<void>()>;

  static inline const QString kLegacyCacheFile = QStringLiteral("playlist_cache.json");
  // Failure of a load whose catalogue could not be written to catalog.db: the catalogue stays
  // in memory (nothing is dropped) and the load reports the failure.
  static inline const QString kSaveFailedText = QStringLiteral("Catalog could not be saved on this device");
  // The same failure when the device's storage had no room left.
  static inline const QString kStorageFullText =
      QStringLiteral("Catalog could not be saved: the device's storage is full");
  // Failure of a load that found nothing where the catalogue had items: the catalogue stays.
  static inline const QString kEmptyReplyText = QStringLiteral("Playlist returned 0 channels");
  // How often a load checks whether its job was cancelled.
  static constexpr int kCancelPollMs = 200;

  // The process-wide service over CatalogDatabase::instance(), the preferences store, the
  // universal loader and the documents directory.
  static PlaylistService& instance();

  struct Deps {
    CatalogDatabase* database = nullptr;
    std::function<platform::Preferences&()> prefs;
    LoadFn load;                      // empty: UniversalPlaylistLoader::instance()
    InvalidateCachesFn invalidateCaches;  // empty: CacheService::instance().invalidateAll()
    QString documentsDir;             // where the older catalogue file lies
  };
  explicit PlaylistService(Deps deps, QObject* parent = nullptr);
  ~PlaylistService() override;

  // ---- state ----
  PlaylistDataPtr cached() const { return _cached; }
  const std::optional<AuthStatus>& account() const { return _account; }
  int revision() const { return _revision; }
  const std::optional<QString>& lastError() const { return _lastError; }
  // The background move of the older catalogue file, when one was started (set once done).
  AsyncEventPtr legacyMigration() const { return _legacyMigration; }

  // ---- operations ----
  // Makes `auth` the account and writes "playlist_config".
  platform::Task<void> attachAuth(AuthStatus auth);
  platform::Task<void> persistPlaylistConfig(AuthStatus auth);
  // Loads the account's whole playlist (recategorised), keeps it and writes it to catalog.db.
  // A failure is raised (and kept in lastError); when catalog.db still holds an older
  // catalogue, its live and radio sections are published first so they stay readable. When
  // the catalogue cannot be saved the load fails with kSaveFailedText (kStorageFullText when
  // the storage is full) and memory keeps the whole catalogue. When isCancelled answers true, the download stops and nothing is kept.
  // A source that sends no item at all while the catalogue had some fails with kEmptyReplyText.
  platform::Task<PlaylistData> loadFromAuth(AuthStatus auth, CancelTest isCancelled);
  // Start-up: live and radios from catalog.db, else the whole stored catalogue or the older
  // catalogue file. Null when nothing was found (account then unchanged). Never throws.
  platform::Task<PlaylistDataPtr> restoreLiveFromDb(AuthStatus auth);
  // Replaces the catalogue by a live-only one (radios of the current catalogue kept).
  void adoptLiveSection(ChannelList live, platform::OJson metadata);
  // Drops movies and series from the catalogue; nothing happens when it has none.
  void shrinkCachedToLive();
  // The catalogue reset's memory step: no catalogue, no last error.
  void resetForCatalogClear();
  // Removes the older catalogue preferences, each failure ignored.
  platform::Task<void> removeCatalogCachePrefs();
  // Deletes the older catalogue file when it exists (errors ignored).
  platform::Task<void> clearCacheFile();

  // The account's Xtream login: its own fields when all three are set, else the login in a
  // "get.php" / "player_api.php" playlist link; none for a plain M3U account.
  static std::optional<XtreamCredentials> xtreamCredsFor(const AuthStatus& auth);
  // What the universal loader is given for the account (a link, or an account object).
  static platform::OJson buildInputFromAuth(const AuthStatus& auth);
  // Decodes the older catalogue file's text (worker-safe); none on any failure.
  static std::optional<PlaylistData> decodeLegacyCache(const QByteArray& text);

signals:
  void revisionChanged(int revision);

private:
  void setCached(PlaylistDataPtr data);
  platform::Task<PlaylistData> recatIfNeeded(PlaylistData data);
  // Throws after two failures; stops (CancelledError) when the job was cancelled before a retry.
  platform::Task<void> saveCache(AuthStatus auth, PlaylistData data, CancelTest isCancelled = {});
  platform::Task<PlaylistDataPtr> readLiveAndRadios();
  platform::Task<std::optional<PlaylistData>> readCatalogFromStore();
  platform::Task<std::optional<PlaylistData>> readCacheFile();
  static platform::Task<void> migrateLegacy(CatalogDatabase* db, PlaylistData data, QString file, AsyncEventPtr done);
  QString cacheFilePath() const;
  platform::Preferences* prefsOrNull() const;

  Deps _deps;
  PlaylistDataPtr _cached;
  std::optional<AuthStatus> _account;
  int _revision = 0;
  std::optional<QString> _lastError;
  AsyncEventPtr _legacyMigration;
};

}  // namespace ombrix
