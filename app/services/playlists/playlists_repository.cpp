/*
 * Holds the playlist state in memory, mirrors it to the preferences and signals the screens when
 * it changes. restore fills the fields; apply then takes each fetched snapshot, compares it with
 * the state before it and returns a verdict, while setActive and stampCatalogOwner record what was
 * chosen and loaded. The catalogue owner stamped there is what a later apply uses to notice an
 * edited playlist. The legacy scope owner, once fixed, decides which playlist gets an empty
 * storage suffix.
 */
#include "services/playlists/playlists_repository.h"

#include "platform/clock.h"
#include "platform/digest.h"
#include "platform/json.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <QUrl>
#include <QUrlQuery>

namespace ombrix {

using platform::OJson;
namespace keys = playlists_keys;

namespace {

QString key(const char* k) { return QString::fromLatin1(k); }

std::optional<QString> nonBlank(const std::optional<QString>& v) {
  if (!v || v->trimmed().isEmpty()) return std::nullopt;
  return v;
}

// Accepts lowercase digits only, so the caller folds the case first.
bool isHexPrefix(const QString& s, int n) {
  if (s.size() < n) return false;
  for (int i = 0; i < n; ++i) {
    const QChar c = s.at(i);
    if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f'))) return false;
  }
  return true;
}

QString queryUsername(const QUrl& url) {
  return QUrlQuery(url).queryItemValue(QStringLiteral("username"), QUrl::FullyDecoded);
}

}  // namespace

std::function<qint64()> PlaylistsRepository::clockMs = [] { return platform::Clock::nowMs(); };

QString PlaylistNotice::toString() const {
  return QStringLiteral("PlaylistNotice(") +
         (kind == PlaylistNoticeKind::changed ? QStringLiteral("changed") : QStringLiteral("switched")) + u')';
}

PlaylistsRepository::PlaylistsRepository(QObject* parent) : QObject(parent) {}

PlaylistsRepository& PlaylistsRepository::instance() {
  static PlaylistsRepository repository;
  return repository;
}

// No value removes the key, while an empty text is stored as such; the legacy scope owner relies
// on that difference surviving a restart.
void PlaylistsRepository::writeText(const char* k, const std::optional<QString>& value) {
  if (!_prefs) return;
  try {
    if (value) {
      _prefs->setString(key(k), *value);
    } else {
      _prefs->remove(key(k));
    }
  } catch (...) {
  }
}

void PlaylistsRepository::restore(platform::Preferences* prefs) {
  _prefs = prefs;
  _snapshot.reset();
  _activeId.reset();
  _catalogOwner.reset();
  _legacyScopeOwner.reset();
  _checkedAtMs = 0;
  _catalogStale = false;
  if (prefs) {
    try {
      // The snapshot is read in a try of its own, so a damaged one doesn't cost the active id and
      // the other fields read below.
      if (const auto text = prefs->getString(key(keys::kSnapshot)); text && !text->isEmpty()) {
        if (const auto doc = platform::parseJson(text->toUtf8())) _snapshot = PlaylistsSnapshot::tryFromCacheJson(*doc);
      }
    } catch (...) {
      _snapshot.reset();
    }
    try {
      _activeId = nonBlank(prefs->getString(key(keys::kActive)));
      _catalogOwner = prefs->getString(key(keys::kCatalogOwner));
      if (prefs->contains(key(keys::kLegacyScopeOwner))) _legacyScopeOwner = prefs->getString(key(keys::kLegacyScopeOwner));
      _checkedAtMs = prefs->getInt(key(keys::kCheckedAt)).value_or(0);
      _catalogStale = prefs->getBool(key(keys::kCatalogStale)).value_or(false);
    } catch (...) {
    }
  }
  emit changed();
}

std::optional<PlaylistEntry> PlaylistsRepository::active() const {
  if (!_snapshot) return std::nullopt;
  return _snapshot->byId(_activeId);
}

int PlaylistsRepository::count() const { return _snapshot ? int(_snapshot->playlists.size()) : 0; }

// The check time is left out, so a refetch of the same list gives the same text. An unlocked,
// empty list without a default and with a max of 5 gives "null|false|0|5", which still differs
// from the "-" of no snapshot.
QString PlaylistsRepository::signature(const std::optional<PlaylistsSnapshot>& s) {
  if (!s) return QStringLiteral("-");
  QString out = s->defaultPlaylistId.value_or(QStringLiteral("null")) + u'|' +
                (s->locked ? QStringLiteral("true") : QStringLiteral("false")) + u'|' +
                QString::number(s->playlists.size()) + u'|' + QString::number(s->max);
  for (const PlaylistEntry& e : s->playlists) {
    out += u'\n' + e.id + u'|' + e.name + u'|' + playlistTypeName(e.type) + u'|' + e.hostLabel();
  }
  return out;
}

PlaylistsChange PlaylistsRepository::apply(const std::optional<PlaylistsSnapshot>& incoming) {
  PlaylistsChange result;
  if (!incoming) return result;
  try {
    const QString before = signature(_snapshot);
    const bool hadEntries = _snapshot && !_snapshot->playlists.isEmpty();
    // Looked up before _snapshot is replaced, because active() resolves the id against the current
    // list.
    const auto activeBefore = active();
    const std::optional<QString> activeIdBefore = activeBefore ? std::optional(activeBefore->id) : std::nullopt;

    const qint64 now = clockMs ? clockMs() : platform::Clock::nowMs();
    _snapshot = incoming->copyWith(now);
    _checkedAtMs = now;
    // Memory is already updated here, and a failed write is swallowed on its own, so the
    // comparison below still runs.
    if (_prefs) {
      try {
        _prefs->setInt(key(keys::kCheckedAt), now);
        OJson doc = OJson::object();
        doc["v"] = 1;
        const OJson cache = _snapshot->toCacheJson();
        for (auto it = cache.begin(); it != cache.end(); ++it) doc[it.key()] = it.value();
        _prefs->setString(key(keys::kSnapshot), QString::fromStdString(platform::dumpJson(doc)));
      } catch (...) {
      }
    }
    const QString after = signature(_snapshot);
    const auto& list = _snapshot->playlists;

    if (_activeId) {
      // An emptied list counts as a removal just once: the next empty snapshot finds hadEntries
      // false and reports no removal. No replacement id is given, as there is nothing to switch
      // to.
      if (list.isEmpty()) {
        if (hadEntries) result.kind = PlaylistsChangeKind::activeRemoved;
      } else if (const auto entry = _snapshot->byId(_activeId); !entry) {
        result.kind = PlaylistsChangeKind::activeRemoved;
        // Suggests the default playlist, or the first entry when the default is missing or blank.
        // _activeId stays on the removed playlist until setActive is called.
        result.playlistId = nonBlank(_snapshot->defaultPlaylistId).value_or(list.first().id);
      } else if (_catalogOwner && !_catalogOwner->isEmpty() && *_catalogOwner != entry->identityKey()) {
        result.kind = PlaylistsChangeKind::activeEdited;
      } else if (after != before) {
        result.kind = PlaylistsChangeKind::listChanged;
      }
    } else {
      // With no active playlist yet, the default is adopted, or the first entry if the default
      // isn't listed. Owners already recorded are kept; an empty legacy owner also counts as
      // recorded, so a released history isn't claimed again.
      if (!list.isEmpty()) {
        const PlaylistEntry entry = _snapshot->byId(_snapshot->defaultPlaylistId).value_or(list.first());
        _activeId = entry.id;
        writeText(keys::kActive, _activeId);
        if (!_legacyScopeOwner) {
          _legacyScopeOwner = entry.id;
          writeText(keys::kLegacyScopeOwner, _legacyScopeOwner);
        }
        if (!_catalogOwner) {
          _catalogOwner = entry.identityKey();
          writeText(keys::kCatalogOwner, _catalogOwner);
        }
      }
      if (after != before) result.kind = PlaylistsChangeKind::listChanged;
    }

    const auto activeAfter = active();
    const std::optional<QString> activeIdAfter = activeAfter ? std::optional(activeAfter->id) : std::nullopt;
    // The active entry can appear or vanish along with the list, so both are compared; an
    // identical refetch stays silent although its new time was saved.
    if (after != before || activeIdAfter != activeIdBefore) emit changed();
  } catch (...) {
    platform::logLine("PlaylistsRepository", QStringLiteral("applying a snapshot failed"), platform::LogLevel::Warning);
  }
  return result;
}

void PlaylistsRepository::setActive(const std::optional<QString>& requested) {
  const std::optional<QString> id = nonBlank(requested);
  // Must run before _activeId is overwritten: the unscoped history belongs to the playlist active
  // until now. Switching from "a" to "b" with no owner fixed makes "a" the owner; with nothing
  // active before, "b" becomes it.
  if (!_legacyScopeOwner) {
    const std::optional<QString> owner = nonBlank(_activeId) ? _activeId : id;
    if (owner) {
      _legacyScopeOwner = owner;
      writeText(keys::kLegacyScopeOwner, _legacyScopeOwner);
    }
  }
  const bool differs = id != _activeId;
  _activeId = id;
  writeText(keys::kActive, _activeId);
  if (differs) emit changed();
}

void PlaylistsRepository::stampCatalogOwner(const std::optional<QString>& identityKey) {
  _catalogOwner = identityKey;
  writeText(keys::kCatalogOwner, _catalogOwner);
}

void PlaylistsRepository::setCatalogStale(bool stale) {
  // An unchanged flag causes no write. False is stored by removing the key, which restore reads
  // back as false.
  if (stale == _catalogStale) return;
  _catalogStale = stale;
  if (!_prefs) return;
  try {
    if (stale) {
      _prefs->setBool(key(keys::kCatalogStale), true);
    } else {
      _prefs->remove(key(keys::kCatalogStale));
    }
  } catch (...) {
  }
}

void PlaylistsRepository::setLegacyScopeOwner() {
  // An empty text, not an absent value: it blocks later claims in apply and setActive, and since
  // scopeSuffixFor returns early for blank ids, it matches no playlist there.
  _legacyScopeOwner = QString();
  writeText(keys::kLegacyScopeOwner, _legacyScopeOwner);
}

QString PlaylistsRepository::scopeSuffixFor(const std::optional<QString>& playlistId) const {
  const QString id = playlistId.value_or(QString()).trimmed();
  if (id.isEmpty()) return {};
  if (_legacyScopeOwner && id == *_legacyScopeOwner) return {};
  // An id "3F2A-9C1D-77" folds to "3f2a9c1d77" and yields "~pl:3f2a9c1d". One such as "home" is no
  // hex prefix, so the first eight digits of its SHA-1 are used, taken from the trimmed id with
  // its case and dashes intact.
  const QString folded = QString(id).remove(u'-').toLower();
  const QString keyText = isHexPrefix(folded, 8) ? folded : platform::sha1Hex(id.toUtf8());
  return QStringLiteral("~pl:") + keyText.left(8);
}

QString PlaylistsRepository::scopeSuffixForStreamUrl(const QString& url) const {
  try {
    if (!_snapshot) return {};
    const QUrl stream(url.trimmed());
    if (!stream.isValid() || stream.host().isEmpty()) return {};
    const QString host = stream.host().toLower();
    const QStringList segments = stream.path(QUrl::FullyDecoded).split(u'/', Qt::SkipEmptyParts);
    const QString streamUser = queryUsername(stream);
    // The first entry in list order that matches both host and user wins. The user must equal a
    // whole path segment: "/live/bob/pw/1.ts" matches "bob" but not "bo".
    for (const PlaylistEntry& e : _snapshot->playlists) {
      // Xtream entries carry their user name as a field; for the others it is taken from the query
      // of their own address.
      const QString user = (e.type == PlaylistType::xtream ? e.username.value_or(QString())
                                                           : queryUsername(QUrl(e.url.trimmed())))
                               .trimmed();
      if (user.isEmpty()) continue;
      const QString entryHost = e.hostLabel().toLower();
      if (entryHost.isEmpty() || entryHost != host) continue;
      if (segments.contains(user) || streamUser == user) return scopeSuffixFor(e.id);
    }
  } catch (...) {
  }
  return {};
}

void PlaylistsRepository::raiseNotice(const PlaylistNotice& notice) {
  // The signal goes out even when the same notice is raised twice, whereas clearing an absent one
  // is silent.
  _notice = notice;
  emit noticeChanged();
}

void PlaylistsRepository::clearNotice() {
  if (!_notice) return;
  _notice.reset();
  emit noticeChanged();
}

}  // namespace ombrix
