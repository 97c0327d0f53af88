#pragma once
// The application's own small state in the preferences store: plain player and home
// preferences, the scoped watch-history lists and resume positions, the sync sink slot and
// the cloud merge over that history.
//
// Plain accessors run at once (the store serves reads from memory and commits each write
// before returning) and throw StorageError on a store failure. History operations that
// read, change and write a list run as jobs on one serial chain; each returns a Task that
// fails only for its own caller. The scope a queued operation works in is the one in force
// when it is called.
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "models/channel.h"
#include "models/playlist_entry.h"
#include "platform/async.h"
#include "platform/json.h"
#include "platform/preferences.h"
#include "services/cloudsync/sync_sink.h"
#include "platform/serial_chain.h"

namespace ombrix {

namespace storage_keys {
inline constexpr auto kContinueWatching = "continue_watching";
inline constexpr auto kRecentlyWatchedLive = "recently_watched_live";
inline constexpr auto kRecentlyWatchedLegacy = "recently_watched";
inline constexpr auto kVodPositionPrefix = "vod_position_";
inline constexpr auto kDurationSuffix = "_dur";
inline constexpr auto kScopeMarker = "~pl:";
inline constexpr auto kHomeLastUpdated = "home_last_updated";
inline constexpr auto kQualityPref = "quality_pref";
inline constexpr auto kVideoRendererPref = "video_renderer_pref";
inline constexpr auto kFastFitPref = "fast_fit_pref";
inline constexpr auto kAudioMem = "audio_mem_v1";
// A history list's key in a playlist scope ("continue_watching" + scope suffix).
inline QString scoped(const char* base, const QString& scope) { return QString::fromLatin1(base) + scope; }
inline constexpr auto kSubLang = "sub_lang";
inline constexpr auto kSubBox = "sub_box";
inline constexpr auto kSubColor = "sub_color";
inline constexpr auto kSubSize = "sub_size";
inline constexpr auto kLiveEnginePref = "live_engine_pref";
inline constexpr auto kLiveEngineForceMedia3 = "live_engine_force_media3";
inline constexpr auto kLiveEngineForceMpv = "live_engine_force_mpv";
inline constexpr auto kLiveEngineAutoMpv = "live_engine_auto_mpv";
inline constexpr auto kVodEngineForceMpv = "vod_engine_force_mpv";
inline constexpr auto kVodEnginePref = "vod_engine_pref";
inline constexpr auto kVodEngineSeeded = "vod_engine_seeded";
inline constexpr auto kEngineLedger = "engine_ledger_v1";
inline constexpr auto kPlayerLabOverlay = "player_lab_overlay";
inline constexpr auto kPlayerLabSurface = "player_lab_surface";
inline constexpr auto kPlayerLabPath = "player_lab_path";
inline constexpr auto kPlayerLabTeardown = "player_lab_teardown";
}  // namespace storage_keys

// A store failure (the store could not be opened, read or written) or a stored value of the
// wrong type under a key read through a typed accessor. Never carries a stored value.
class StorageError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A continue-watching row as handed to the continue-watching player.
struct CwEntry {
  Channel item;
  std::optional<platform::OJson> extras;  // the row's "idn" document
};

// Title identity of history items, used to fold identity-only rows into a played item. An
// identity is an opaque value; an empty std::any means "no identity or an empty title key".
struct HistoryIdentityOps {
  std::function<std::any(const Channel& item, const std::optional<platform::OJson>& extras)> identityOf;
  std::function<bool(const std::any& a, const std::any& b)> same;
  // Validates a stored "idn"; none drops the extras (never the row).
  std::function<std::optional<platform::OJson>(const platform::OJson& idn)> cleanExtras;
};

// The device's playlists as the owner-scope lookup needs them.
class PlaylistScopes {
public:
  virtual ~PlaylistScopes() = default;
  virtual QList<PlaylistEntry> playlists() const = 0;  // in playlist order
  virtual QString scopeSuffixFor(const QString& playlistId) const = 0;
  // The playlist whose host and user name match the URL, when there is one.
  virtual std::optional<QString> scopeSuffixForStreamUrl(const QString& streamUrl) const = 0;
  virtual std::optional<QString> legacyOwnerId() const = 0;
};

class StorageService : public QObject {
  Q_OBJECT

public:
  static constexpr int kListCap = 30;

  // The process-wide instance over the process-wide preferences store.
  static StorageService& instance();
  // prefs null: the process-wide store, looked up at each access.
  explicit StorageService(std::shared_ptr<platform::Preferences> prefs = {}, QObject* parent = nullptr);
  ~StorageService() override;

  int revision() const { return _revision; }

  // The current sync sink (cloud sync while the device is paired), or none.
  static std::shared_ptr<SyncSink> syncSink();
  static void setSyncSink(std::shared_ptr<SyncSink> sink);

  // The continue-watching identity (CwIdentity, CwExtras); the default.
  static HistoryIdentityOps cwIdentityOps();
  void setIdentityOps(HistoryIdentityOps ops);
  void setPlaylistScopes(std::shared_ptr<PlaylistScopes> scopes);

  // ---- plain preferences ----------------------------------------------------------------
  std::optional<QDateTime> getLastUpdated() const;
  void setLastUpdated(const QDateTime& when);
  void clearLastUpdated();
  QString getQualityPref() const;
  void setQualityPref(const QString& value);
  QString getVideoRendererPref() const;
  std::optional<QString> getFastFitPref() const;
  void setFastFitPref(const QString& value);
  std::optional<QString> getAudioMem() const;
  void setAudioMem(const QString& value);  // empty removes
  std::optional<QString> getSubLang() const;
  void setSubLang(const QString& value);  // empty removes
  std::optional<bool> getSubBox() const;
  void setSubBox(bool value);
  std::optional<qint64> getSubColor() const;
  void setSubColor(qint64 value);
  std::optional<qint64> getSubSize() const;
  void setSubSize(qint64 value);
  QString getLiveEnginePref() const;
  std::optional<QString> getLiveEnginePrefRaw() const;
  void setLiveEnginePref(const QString& value);
  QStringList getLiveEngineForceMedia3() const;
  QStringList getLiveEngineForceMpv() const;
  QStringList getLiveEngineAutoMpv() const;
  QStringList getVodEngineForceMpv() const;
  void setLiveEngineForceMedia3(const QStringList& ids);  // empty removes
  void setLiveEngineForceMpv(const QStringList& ids);
  void setLiveEngineAutoMpv(const QStringList& ids);
  void setVodEngineForceMpv(const QStringList& ids);
  std::optional<QString> getVodEnginePref() const;
  void setVodEnginePref(const QString& value);
  bool getVodEngineSeeded() const;
  void setVodEngineSeeded();
  std::optional<QString> getEngineLedger() const;
  void setEngineLedger(const QString& value);
  void clearEngineLedger();
  std::optional<bool> getPlayerLabOverlay() const;
  std::optional<QString> getPlayerLabSurface() const;
  std::optional<QString> getPlayerLabPath() const;
  std::optional<QString> getPlayerLabTeardown() const;

  // "auto", "mpv" or "media3" from any text (trimmed, lower-cased; anything else is "auto").
  static QString normalizeEngine(const std::optional<QString>& value);
  // Cuts a trailing "?tvr=ts" / "&tvr=ts" marker.
  static QString stripRawTsMarker(const QString& text);
  // Scope suffix of a playlist id: "~pl:" and 8 characters of the id (dashes removed,
  // lower case) when it starts with 8 hex digits, else of the SHA-1 of the id.
  static QString scopeSuffixFromId(const QString& playlistId);
  static bool isIdentityOnly(const Channel& item);

  // ---- watch history ---------------------------------------------------------------------
  QString scope() const { return _scope; }
  void setScope(const QString& suffix);

  platform::Task<void> addRecentlyWatched(Channel item);
  QList<Channel> getContinueWatching();
  QList<Channel> getRecentlyWatchedLive();
  std::optional<CwEntry> getContinueEntry(const QString& itemId);
  platform::Task<void> removeContinueWatching(QString itemId);
  // The same in a given scope (a reader that captured the scope before the user switched).
  platform::Task<void> removeContinueWatchingIn(QString itemId, QString scope);
  platform::Task<void> removeRecentlyWatchedLive(QString itemId);
  std::optional<qint64> getVodPosition(const QString& itemId) const;
  std::optional<qint64> getVodDuration(const QString& itemId) const;
  platform::Task<void> setVodPosition(QString itemId, qint64 positionMs, bool force);
  platform::Task<void> setVodDuration(QString itemId, qint64 durationMs);
  platform::Task<void> adoptByIdentity(Channel item);
  platform::Task<bool> rehomeContinue(CwEntry entry, Channel item);
  platform::Task<void> clearRecentlyWatchedLive();
  platform::Task<void> clearContinueWatching();
  platform::Task<void> clearRecentlyWatched();
  platform::Task<void> clearAllVodPositions();
  // Completes once every history job queued before it has run (quitting waits on it).
  platform::Task<void> settle();

  // ---- cloud sync ------------------------------------------------------------------------
  platform::Task<bool> applyRemoteHistory(QList<RemoteHistoryEntry> entries,
                                          std::function<bool(const QString&)> keepLocal, bool replace);
  platform::Task<QList<LocalHistory>> historySnapshotForSync();
  QString ownerScopeKeyOf(const QString& streamUrl) const;
  platform::Task<void> purgeScope(QString suffix);

signals:
  void revisionChanged(int revision);

private:
  struct AddResult {
    std::optional<qint64> positionMs;
    std::optional<qint64> durationMs;
    QList<Channel> merged;
  };

  platform::Preferences& prefs() const;
  void bumpRevision();
  template <class F>
  void report(F&& f) const;

  // Raw store helpers (throw StorageError on failures).
  void put(const QString& key, const platform::PrefValue& value);
  void removeKey(const QString& key);
  template <class T>
  std::optional<T> typedRead(const QString& key) const;  // wrong type: StorageError
  template <class T>
  std::optional<T> looseRead(const QString& key) const;  // wrong type: none

  static QString posKey(const QString& id, const QString& scope);
  static QString durKey(const QString& id, const QString& scope);
  std::optional<qint64> storedInt(const QString& key) const;  // wrong type: none

  QList<HistoryRow> readRows(const char* base, const QString& scope);
  void writeRows(const QString& key, const QList<HistoryRow>& rows);
  static std::string rowsJson(const QList<HistoryRow>& rows);
  void migrateLegacyRecentlyWatched();
  // Before a clear of unscoped lists: leaves no legacy list behind to migrate back into them.
  void settleLegacyHistory(const char* keptBase);
  QStringList storedContinueScopes(const QString& current) const;  // current first, then the others in key order
  void removeKeysWhere(const std::function<bool(const QString&)>& test);

  std::any identityOf(const Channel& item, const std::optional<platform::OJson>& extras) const;
  bool sameIdentity(const std::any& a, const std::any& b) const;

  AddResult mergeIdentityOnlyNow(const QString& scope, QList<HistoryRow>& rows, const Channel& item,
                                 bool existedBefore);
  platform::Task<void> addLiveJob(Channel item, QString scope);
  platform::Task<void> addContinueJob(Channel item, QString scope);
  bool rehomeNow(const QString& scope, const QString& sourceId, const Channel& target);

  // current: the scope in force when the calling operation was called.
  std::optional<QString> ownerScopeSteps1to3(const QString& streamUrl, const QString& current) const;
  QString ownerScopeFull(const QString& streamUrl, const QString& current) const;
  bool applyScopeNow(const QString& scope, const QList<const RemoteHistoryEntry*>& entries,
                     const std::function<bool(const QString&)>& keepLocal, bool replace);

  std::shared_ptr<platform::Preferences> _prefs;
  std::shared_ptr<PlaylistScopes> _playlists;
  HistoryIdentityOps _identity;
  SerialChain _chain;
  QString _scope;
  int _revision = 0;
};

template <class F>
void StorageService::report(F&& f) const {
  const auto sink = syncSink();
  if (!sink) return;
  try {
    f(*sink);
  } catch (...) {
    // A sink failure never fails the history operation.
  }
}

template <class T>
std::optional<T> StorageService::typedRead(const QString& key) const {
  const auto v = prefs().value(key);
  if (!v) return std::nullopt;
  if (const T* p = std::get_if<T>(&*v)) return *p;
  throw StorageError("stored value has another type: " + key.toStdString());
}

template <class T>
std::optional<T> StorageService::looseRead(const QString& key) const {
  const auto v = prefs().value(key);
  if (!v) return std::nullopt;
  if (const T* p = std::get_if<T>(&*v)) return *p;
  return std::nullopt;
}

}  // namespace ombrix
