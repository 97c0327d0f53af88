/*
 * Names and validates playlists and moves the focus on their screen, all from the arguments passed
 * in. Form validation checks the name and the source fields separately and looks for a duplicate
 * only once the source is free of errors. Links are normalised before they are compared, so
 * different spellings of one address can meet in the same identity key. The suggested name follows
 * the same length and uniqueness rules as the validation.
 */
#include "utils/playlist_policy.h"

#include <QRegularExpression>
#include <QUrl>

namespace ombrix {

QString PlZone::toString() const {
  // Indexed by the enum value, so the order must match PlZoneKind. The index is left out when it
  // is 0: the first card prints "PlZone(card)", the fourth "PlZone(card 3)".
  static const char* names[] = {"back", "add", "card", "more", "retry", "web"};
  QString s = QStringLiteral("PlZone(") + QLatin1String(names[int(kind)]);
  if (index != 0) s += u' ' + QString::number(index);
  return s + u')';
}

size_t qHash(const PlZone& z, size_t seed) noexcept {
  // The index counts only for card and more, as in operator==; otherwise two zones that compare
  // equal could hash differently.
  const bool indexed = z.kind == PlZoneKind::card || z.kind == PlZoneKind::more;
  return ::qHash(int(z.kind) * 1000003 + (indexed ? z.index : 0), seed);
}

namespace playlist_policy {

// Falls back from the trimmed name to the host label and then to a number; the position is
// zero-based, so position 0 gives the default word with 1.
QString playlistDisplayName(const PlaylistEntry& entry, int position, const QString& defaultWord) {
  const QString name = entry.name.trimmed();
  if (!name.isEmpty()) return name;
  const QString host = entry.hostLabel();
  if (!host.isEmpty()) return host;
  return defaultWord + u' ' + QString::number(position + 1);
}

namespace {

// Only the stored names are trimmed here, so the candidate must come without outer spaces to
// match.
bool nameTakenBy(const QList<PlaylistEntry>& list, const QString& candidate) {
  for (const PlaylistEntry& e : list)
    if (e.name.trimmed().compare(candidate, Qt::CaseInsensitive) == 0) return true;
  return false;
}

}  // namespace

QString suggestPlaylistName(const std::optional<PlaylistsSnapshot>& snapshot, const QString& base) {
  const QList<PlaylistEntry> list = snapshot ? snapshot->playlists : QList<PlaylistEntry>();
  if (snapshot && snapshot->defaultPlaylistName) {
    const QString d = snapshot->defaultPlaylistName->trimmed();
    // Uses the limit of 40 code points from validatePlaylistName, so that a suggested default is
    // not refused by the form for its length.
    if (!d.isEmpty() && playlist_json::codePointCount(d) <= 40 && !nameTakenBy(list, d)) return d;
  }
  QString candidate;
  for (int i = 1; i <= 200; ++i) {
    // Counting starts after the present number of playlists: with two in the list the first try is
    // "base 3", then "base 4". Without a snapshot it is "base 1".
    candidate = base + u' ' + QString::number(list.size() + i);
    if (!nameTakenBy(list, candidate)) return candidate;
  }
  return candidate;
}

// Returns the address as typed apart from trimming, an added scheme and, for a server, removed end
// slashes; QUrl only judges it and does not rewrite it. None means the text is unusable.
std::optional<QString> normalizeLink(const QString& text, bool isServer) {
  static const QRegularExpression scheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.\\-]*://"));
  static const QRegularExpression space(QStringLiteral("\\s"), QRegularExpression::UseUnicodePropertiesOption);
  QString t = text.trimmed();
  if (t.isEmpty() || t.size() > 2048) return std::nullopt;
  if (t.contains(space)) return std::nullopt;
  if (!scheme.match(t).hasMatch()) {
    t = QStringLiteral("http://") + t;
    // The prefix adds seven characters, so the length is tested again: 2042 typed characters would
    // become 2049.
    if (t.size() > 2048) return std::nullopt;
  }
  const QUrl u(t);
  const QString s = u.scheme().toLower();
  if (!u.isValid() || u.host().isEmpty() || (s != QStringLiteral("http") && s != QStringLiteral("https")))
    return std::nullopt;
  if (isServer)
    while (t.endsWith(u'/')) t.chop(1);
  return t;
}

// Builds a draft entry from the form and compares identity keys, so the key rules stay in
// PlaylistEntry. None also comes back for incomplete or invalid input, so it proves there is no
// duplicate only after the source fields have passed validation.
std::optional<PlaylistEntry> playlistDuplicateOf(const std::optional<QString>& editedId,
                                                 const QList<PlaylistEntry>& playlists, const QString& link,
                                                 const QString& password, const QString& server, PlaylistType type,
                                                 const QString& user) {
  PlaylistEntry draft;
  draft.id = QStringLiteral("_draft");
  draft.type = type;
  if (type == PlaylistType::m3u) {
    const auto l = normalizeLink(link, false);
    if (!l) return std::nullopt;
    draft.url = *l;
  } else {
    const auto s = normalizeLink(server, true);
    if (!s || user.trimmed().isEmpty() || password.trimmed().isEmpty()) return std::nullopt;
    draft.url = *s;
    draft.xtreamUrl = *s;
    draft.username = user;
    draft.password = password;
  }
  const QString key = draft.identityKey();
  // Skips the entry being edited, which would otherwise match itself. Without an editedId the
  // comparison is true for every entry, so the whole list is searched.
  for (const PlaylistEntry& e : playlists)
    if (e.id != editedId && e.identityKey() == key) return e;
  return std::nullopt;
}

std::optional<DraftError> validatePlaylistName(const QString& name, const std::optional<QString>& editedId,
                                               const QList<PlaylistEntry>& playlists) {
  const QString t = name.trimmed();
  // An empty name and one that is too long share this error. Code points are counted, so an emoji
  // made of one code point uses one of the 40 places.
  if (t.isEmpty() || playlist_json::codePointCount(t) > 40) return DraftError::nameLength;
  for (const PlaylistEntry& e : playlists)
    if (e.id != editedId && e.name.trimmed().compare(t, Qt::CaseInsensitive) == 0) return DraftError::nameTaken;
  return std::nullopt;
}

DraftErrors validatePlaylistDraft(const std::optional<QString>& editedId, const QList<PlaylistEntry>& playlists,
                                  const QString& link, const QString& name, const QString& password,
                                  const QString& server, PlaylistType type, const QString& user) {
  DraftErrors errors;
  if (const auto e = validatePlaylistName(name, editedId, playlists)) errors.insert(DraftField::name, *e);
  if (type == PlaylistType::m3u) {
    if (link.trimmed().isEmpty()) errors.insert(DraftField::link, DraftError::required);
    else if (!normalizeLink(link, false)) errors.insert(DraftField::link, DraftError::invalidUrl);
  } else {
    if (server.trimmed().isEmpty()) errors.insert(DraftField::server, DraftError::required);
    else if (!normalizeLink(server, true)) errors.insert(DraftField::server, DraftError::invalidUrl);
    if (user.trimmed().isEmpty()) errors.insert(DraftField::user, DraftError::required);
    if (password.trimmed().isEmpty()) errors.insert(DraftField::pass, DraftError::required);
  }
  // Name errors are left out on purpose of this test: a bad name and a duplicate source can be
  // reported together.
  const bool sourceErrors = errors.contains(DraftField::link) || errors.contains(DraftField::server) ||
                            errors.contains(DraftField::user) || errors.contains(DraftField::pass);
  // The field that receives the duplicate error is free at this point, so the insert replaces no
  // earlier error.
  if (!sourceErrors && playlistDuplicateOf(editedId, playlists, link, password, server, type, user))
    errors.insert(type == PlaylistType::m3u ? DraftField::link : DraftField::server, DraftError::duplicate);
  return errors;
}

// Returns the unchanged zone when a move leads nowhere. With three playlists, repeated down moves
// go from back through cards 0, 1 and 2 to web. For card and more the index is expected to lie
// within the list.
PlZone playlistsMove(PlZone zone, PlMove move, bool listEmpty, bool showRetry, int count) {
  using K = PlZoneKind;
  const int last = count - 1;
  const auto stay = zone;
  switch (zone.kind) {
    case K::back:
      if (move == PlMove::down) {
        if (count > 0) return PlZone::of(K::card, 0);
        return PlZone::of(showRetry ? K::retry : K::web);
      }
      return stay;
    case K::add:
      // Without cards, up and down link this zone to back and web; with cards, back is reached by
      // toStart and down enters the first card.
      if (listEmpty) {
        if (move == PlMove::up) return PlZone::of(K::back);
        if (move == PlMove::down) return PlZone::of(K::web);
        return stay;
      }
      if (move == PlMove::down) return PlZone::of(K::card, 0);
      if (move == PlMove::toStart) return PlZone::of(K::back);
      return stay;
    case K::card:
    case K::more: {
      const int i = zone.index;
      // Vertical moves keep the zone kind, so focus on "more" stays in that column until it leaves
      // the list.
      if (move == PlMove::up) return i == 0 ? PlZone::of(K::back) : PlZone::of(zone.kind, i - 1);
      // The test is "at or past the last", so an index left over from a longer list goes to web
      // instead of to a missing card.
      if (move == PlMove::down) return i >= last ? PlZone::of(K::web) : PlZone::of(zone.kind, i + 1);
      if (zone.kind == K::card && move == PlMove::toEnd) return PlZone::of(K::more, i);
      if (zone.kind == K::more && move == PlMove::toStart) return PlZone::of(K::card, i);
      return stay;
    }
    case K::retry:
      if (move == PlMove::up) return PlZone::of(K::back);
      if (move == PlMove::down) return PlZone::of(K::web);
      return stay;
    case K::web:
      if (move == PlMove::up) {
        if (count > 0) return PlZone::of(K::card, last);
        return PlZone::of(showRetry ? K::retry : K::back);
      }
      return stay;
  }
  return stay;
}

}  // namespace playlist_policy
}  // namespace ombrix
