#pragma once
// The device's local record of its backend playlists: the last snapshot, the active
// playlist, whose catalogue is on disk, who owns the unscoped history, when the list was
// last checked and whether the catalogue is stale. Persisted in the preferences store so
// the player starts with its playlists offline; decides what a fetched snapshot means for
// the active playlist; derives per-playlist storage scopes; carries one-shot notices.
//
// UI thread only. Preference writes are synchronous and swallow their errors; until
// restore() has run nothing is written.
#include "models/playlist_entry.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace ombrix::platform {
class Preferences;
}

namespace ombrix {

enum class PlaylistNoticeKind { changed, switched };

struct PlaylistNotice {
  PlaylistNoticeKind kind = PlaylistNoticeKind::changed;
  QString name;  // display name of the playlist concerned

  QString toString() const;  // "PlaylistNotice(changed)"
  bool operator==(const PlaylistNotice&) const = default;
};

namespace playlists_keys {
inline constexpr auto kSnapshot = "tovra_playlists_v1";
inline constexpr auto kActive = "tovra_active_playlist_v1";
inline constexpr auto kCatalogOwner = "tovra_catalog_owner_v1";
inline constexpr auto kLegacyScopeOwner = "tovra_legacy_scope_owner_v1";
inline constexpr auto kCheckedAt = "tovra_playlists_checked_at_ms";
inline constexpr auto kCatalogStale = "tovra_catalog_stale_v1";
}  // namespace playlists_keys

class PlaylistsRepository : public QObject {
  Q_OBJECT
public:
  explicit PlaylistsRepository(QObject* parent = nullptr);

  // The process-wide repository, created on first use.
  static PlaylistsRepository& instance();

  // Wall clock (ms since the epoch) that apply() stamps snapshots with; replaceable.
  static std::function<qint64()> clockMs;

  // Loads every field from prefs (which must outlive the repository's use of it) and
  // notifies. Unreadable values read as their defaults.
  void restore(platform::Preferences* prefs);

  // Applies a fetched snapshot and says what it means for the active playlist. Never throws.
  PlaylistsChange apply(const std::optional<PlaylistsSnapshot>& snapshot);

  const std::optional<PlaylistsSnapshot>& snapshot() const { return _snapshot; }
  const std::optional<QString>& activeId() const { return _activeId; }
  const std::optional<QString>& catalogOwner() const { return _catalogOwner; }
  // None: not fixed yet; empty text: released, no playlist owns the unscoped history.
  const std::optional<QString>& legacyScopeOwner() const { return _legacyScopeOwner; }
  qint64 checkedAtMs() const { return _checkedAtMs; }
  bool catalogStale() const { return _catalogStale; }

  std::optional<PlaylistEntry> active() const;
  int count() const;

  // Writes complete before these return.
  void setActive(const std::optional<QString>& id);
  void stampCatalogOwner(const std::optional<QString>& identityKey);
  void setCatalogStale(bool stale);
  void setLegacyScopeOwner();

  // "" for none, blank or the legacy owner; else "~pl:" + eight hex characters.
  QString scopeSuffixFor(const std::optional<QString>& playlistId) const;
  // Scope of the playlist a stream URL belongs to (same host, user name in the path or
  // "username" query); "" when none. Never throws.
  QString scopeSuffixForStreamUrl(const QString& url) const;

  bool chipVisible(bool hidden) const { return !hidden && count() >= 2; }

  const std::optional<PlaylistNotice>& notice() const { return _notice; }
  // Publishes a notice (replacing an unread one); consumers clear it with clearNotice().
  void raiseNotice(const PlaylistNotice& notice);
  void clearNotice();

  // Compared to tell whether a snapshot changed in a way the screens show.
  static QString signature(const std::optional<PlaylistsSnapshot>& snapshot);

signals:
  void changed();
  void noticeChanged();

private:
  void writeText(const char* key, const std::optional<QString>& value);

  platform::Preferences* _prefs = nullptr;
  std::optional<PlaylistsSnapshot> _snapshot;
  std::optional<QString> _activeId;
  std::optional<QString> _catalogOwner;
  std::optional<QString> _legacyScopeOwner;
  qint64 _checkedAtMs = 0;
  bool _catalogStale = false;
  std::optional<PlaylistNotice> _notice;
};

}  // namespace ombrix
