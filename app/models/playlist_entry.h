#pragma once
// The device's playlists as the backend gives them ("auth-mac", "playlists-manage") and as
// the playlists repository caches them: validated entries with exactly one default, read
// defensively (ids as text or numbers, nested or flat Xtream credentials, flags as
// booleans, numbers or texts) and dropping only the entries that cannot be used.
#include <QList>
#include <QString>
#include <optional>

#include "platform/json.h"

namespace ombrix {

enum class PlaylistType { m3u, xtream };

QString playlistTypeName(PlaylistType type);  // "m3u" / "xtream"

struct PlaylistEntry {
  QString id;
  QString name;
  PlaylistType type = PlaylistType::m3u;
  QString url;
  std::optional<QString> xtreamUrl;
  std::optional<QString> username;
  std::optional<QString> password;
  bool isDefault = false;
  qint64 sortOrder = 0;  // the backend's number, compared in 64 bits
  std::optional<QString> updatedAt;

  // None when the value is not a usable playlist object; never throws.
  static std::optional<PlaylistEntry> tryParse(const platform::OJson& value, int fallbackSort = 0);
  platform::OJson toJson() const;
  // 12 lower-case hex characters identifying the source (type, normalised links and
  // credentials); survives renames and reorders.
  QString identityKey() const;
  // Host name of the entry's source, "" when there is none.
  QString hostLabel() const;
  // Never shows the link or the credentials.
  QString toString() const;

  bool operator==(const PlaylistEntry&) const = default;
};

size_t qHash(const PlaylistEntry& e, size_t seed = 0) noexcept;

struct PlaylistsSnapshot {
  QList<PlaylistEntry> playlists;  // sorted; shared between copies
  std::optional<QString> defaultPlaylistId;
  std::optional<QString> defaultPlaylistName;
  int max = 10;
  bool locked = false;
  qint64 fetchedAtMs = 0;

  static std::optional<PlaylistsSnapshot> tryFromAuthJson(const platform::OJson& reply);
  static std::optional<PlaylistsSnapshot> tryFromManageJson(const platform::OJson& reply, bool locked);
  // Reads the cache form; protected passwords are opened, legacy clear ones accepted. A
  // password that is sealed but cannot be opened makes the whole copy unusable (none).
  static std::optional<PlaylistsSnapshot> tryFromCacheJson(const platform::OJson& json);
  // Cache form with every Xtream password protected for storage at rest.
  platform::OJson toCacheJson() const;

  PlaylistsSnapshot copyWith(qint64 fetchedAt) const {
    PlaylistsSnapshot s = *this;
    s.fetchedAtMs = fetchedAt;
    return s;
  }
  std::optional<PlaylistEntry> byId(const std::optional<QString>& id) const;
  QString toString() const;
};

enum class PlaylistsChangeKind { none, listChanged, activeEdited, activeRemoved };

QString playlistsChangeKindName(PlaylistsChangeKind kind);

struct PlaylistsChange {
  PlaylistsChangeKind kind = PlaylistsChangeKind::none;
  std::optional<QString> playlistId;
  QString toString() const;
  bool operator==(const PlaylistsChange&) const = default;
};

namespace playlist_json {
// Value readers shared by the backend parsers.
std::optional<QString> str(const platform::OJson& v);
bool truthy(const platform::OJson& v);
std::optional<qint64> intOf(const platform::OJson& v);
QString clip40(const QString& s);
qsizetype codePointCount(const QString& s);
bool isHttpUrl(const QString& s);
QString normUrl(const std::optional<QString>& s);
}  // namespace playlist_json

}  // namespace ombrix
