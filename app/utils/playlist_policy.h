#pragma once
// Pure rules behind the playlists screens: display names, the default name of a new
// playlist, validation of the playlist form and the focus moves of the playlists screen
// (their sentences are in l10n/playlist_texts.h). Nothing here keeps state.
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>

#include "models/playlist_entry.h"
#include "models/playlists_error.h"

namespace ombrix {

enum class DraftField { name, link, server, user, pass };
enum class DraftError { required, nameLength, invalidUrl, duplicate, nameTaken };
enum class PlZoneKind { back, add, card, more, retry, web };
enum class PlMove { up, down, toStart, toEnd };

struct PlZone {
  PlZoneKind kind = PlZoneKind::back;
  int index = 0;  // the card's position for card and more, 0 otherwise

  static PlZone of(PlZoneKind k, int i = 0) { return {k, (k == PlZoneKind::card || k == PlZoneKind::more) ? i : 0}; }
  bool operator==(const PlZone& o) const {
    if (kind != o.kind) return false;
    return (kind != PlZoneKind::card && kind != PlZoneKind::more) || index == o.index;
  }
  QString toString() const;
};

size_t qHash(const PlZone& z, size_t seed = 0) noexcept;

using DraftErrors = QMap<DraftField, DraftError>;

namespace playlist_policy {

QString playlistDisplayName(const PlaylistEntry& entry, int position, const QString& defaultWord);
QString suggestPlaylistName(const std::optional<PlaylistsSnapshot>& snapshot, const QString& base);
std::optional<QString> normalizeLink(const QString& text, bool isServer);
std::optional<PlaylistEntry> playlistDuplicateOf(const std::optional<QString>& editedId,
                                                 const QList<PlaylistEntry>& playlists, const QString& link,
                                                 const QString& password, const QString& server, PlaylistType type,
                                                 const QString& user);
DraftErrors validatePlaylistDraft(const std::optional<QString>& editedId, const QList<PlaylistEntry>& playlists,
                                  const QString& link, const QString& name, const QString& password,
                                  const QString& server, PlaylistType type, const QString& user);
std::optional<DraftError> validatePlaylistName(const QString& name, const std::optional<QString>& editedId,
                                               const QList<PlaylistEntry>& playlists);
PlZone playlistsMove(PlZone zone, PlMove move, bool listEmpty, bool showRetry, int count);

}  // namespace playlist_policy
}  // namespace ombrix
