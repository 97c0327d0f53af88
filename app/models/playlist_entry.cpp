/*
 * Turns loosely typed JSON from the backend or the cache into validated playlist entries and
 * snapshots, and back again. The snapshot factories run inside guarded() and meet in build(),
 * which parses the elements with parseEntry(), drops repeated ids, sorts, cuts to the limit and
 * settles on one default. The value readers at the top absorb differences of type, so the parsing
 * code asks just for a text, a flag or a number. Passwords are sealed by toCacheJson() and must be
 * opened by tryFromCacheJson() before build() reads them.
 */
#include "models/playlist_entry.h"

#include <QHash>
#include <QLocale>
#include <QSet>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/digest.h"
#include "platform/secrets.h"

namespace ombrix {

using platform::OJson;
using platform::Secrets;

namespace playlist_json {

// Null, objects and arrays have no text form here and give none.
std::optional<QString> str(const OJson& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (v.is_number_integer()) {
    // Unsigned values also count as integers, so they are split off first; read as signed, those
    // above the signed maximum would turn negative.
    if (v.is_number_unsigned()) return QString::number(v.get<quint64>());
    return QString::number(v.get<qint64>());
  }
  if (v.is_number_float()) return QString::number(v.get<double>(), 'g', QLocale::FloatingPointShortest);
  return std::nullopt;
}

// Any number but zero is true, while text must read "true" or "1": the number 2 is true, the text
// "2" is not.
bool truthy(const OJson& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number_integer()) return v.get<qint64>() != 0;
  if (v.is_number_float()) return v.get<double>() != 0.0;
  if (v.is_string()) {
    const QString t = QString::fromStdString(v.get<std::string>()).trimmed().toLower();
    return t == QStringLiteral("true") || t == QStringLiteral("1");
  }
  return false;
}

// Whole numbers are 64-bit; values beyond that range saturate rather than wrap or vanish.
std::optional<qint64> intOf(const OJson& v) {
  constexpr qint64 kMax = std::numeric_limits<qint64>::max();
  constexpr qint64 kMin = std::numeric_limits<qint64>::min();
  if (v.is_number_unsigned()) {
    const quint64 u = v.get<quint64>();
    return u > quint64(kMax) ? kMax : qint64(u);
  }
  if (v.is_number_integer()) return v.get<qint64>();
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    // 2^63 is exact as a double; anything at or beyond it (either sign) is out of range.
    if (d >= 9223372036854775808.0) return kMax;
    if (d <= -9223372036854775808.0) return kMin;
    // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
    return qint64(std::trunc(d));
  }
  if (v.is_string()) {
    bool ok = false;
    const qint64 n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// A surrogate pair counts once; a lone surrogate also counts as one.
qsizetype codePointCount(const QString& s) {
  qsizetype n = 0;
  for (qsizetype i = 0; i < s.size(); ++i) {
    if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
    ++n;
  }
  return n;
}

// Cuts after 40 code points and never inside a surrogate pair: 39 letters followed by an emoji
// keep 41 UTF-16 units.
QString clip40(const QString& s) {
  qsizetype points = 0, i = 0;
  while (i < s.size() && points < 40) {
    if (s.at(i).isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) ++i;
    ++i;
    ++points;
  }
  return i >= s.size() ? s : s.left(i);
}

bool isHttpUrl(const QString& s) {
  const QUrl u(s.trimmed());
  if (!u.isValid()) return false;
  const QString scheme = u.scheme().toLower();
  return (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) && !u.host().isEmpty();
}

// Brings different spellings of one link to the same text: scheme and host in lower case, port 80
// dropped for http, path "/a/" cut to "/a". Path and query keep their case, because servers may
// tell them apart. Text without a scheme or host is just trimmed and lower-cased.
QString normUrl(const std::optional<QString>& s) {
  if (!s) return {};
  const QString t = s->trimmed();
  if (t.isEmpty()) return {};
  const QUrl u(t);
  if (u.isValid() && !u.scheme().isEmpty() && !u.host().isEmpty()) {
    const QString scheme = u.scheme().toLower();
    QString out = scheme + QStringLiteral("://") + u.host(QUrl::FullyEncoded).toLower();
    const int port = u.port();
    int defaultPort = -1;
    if (scheme == QStringLiteral("http") || scheme == QStringLiteral("ws")) defaultPort = 80;
    if (scheme == QStringLiteral("https") || scheme == QStringLiteral("wss")) defaultPort = 443;
    // port() is -1 when the link names none.
    if (port >= 0 && port != defaultPort) out += u':' + QString::number(port);
    QString rest = u.path(QUrl::FullyEncoded);
    if (u.hasQuery()) rest += u'?' + u.query(QUrl::FullyEncoded);
    while (rest.endsWith(u'/')) rest.chop(1);
    return out + rest;
  }
  return t.toLower();
}

}  // namespace playlist_json

using namespace playlist_json;

// parseEntry() reads these same words back, and identityKey() hashes them, so changing one changes
// the keys.
QString playlistTypeName(PlaylistType type) {
  return type == PlaylistType::xtream ? QStringLiteral("xtream") : QStringLiteral("m3u");
}

namespace {

std::optional<QString> strAt(const OJson& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end()) return std::nullopt;
  return str(*it);
}

// A missing key reads as null, which the value readers take as none or false. The reference points
// into obj or at the shared null, so obj must outlive it.
const OJson& at(const OJson& obj, const char* key) {
  static const OJson null;
  const auto it = obj.find(key);
  return it == obj.end() ? null : *it;
}

bool blank(const std::optional<QString>& s) { return !s || s->trimmed().isEmpty(); }

std::optional<PlaylistEntry> parseEntry(const OJson& v, int fallbackSort) {
  if (!v.is_object()) return std::nullopt;
  // Id: text or integer only.
  const OJson& idv = at(v, "id");
  QString id;
  // The number 42 becomes "42"; a fraction or a boolean leaves the id empty and the entry is
  // refused.
  if (idv.is_string() || idv.is_number_integer()) id = str(idv).value_or(QString()).trimmed();
  if (id.isEmpty()) return std::nullopt;

  std::optional<QString> xUrl, xUser, xPass;
  const OJson& xtream = at(v, "xtream");
  const bool nested = xtream.is_object();
  if (nested) {
    xUrl = strAt(xtream, "url");
    xUser = strAt(xtream, "username");
    xPass = strAt(xtream, "password");
  }
  // Flat fields fill the gaps one by one, so a nested object with just a server can take its user
  // name and password from them.
  if (blank(xUrl)) xUrl = strAt(v, "xtream_url");
  if (blank(xUser)) xUser = strAt(v, "xtream_username");
  if (blank(xPass)) xPass = strAt(v, "xtream_password");

  const QString link = strAt(v, "url").value_or(QString()).trimmed();
  const QString server = !blank(xUrl) ? xUrl->trimmed() : link;
  const bool complete = !server.trimmed().isEmpty() && !blank(xUser) && !blank(xPass);

  const QString typeWord = strAt(v, "type").value_or(QString()).trimmed().toLower();
  PlaylistType type;
  if (typeWord == QStringLiteral("xtream")) {
    type = PlaylistType::xtream;
  } else if (typeWord == QStringLiteral("m3u")) {
    type = PlaylistType::m3u;
  } else if (nested && complete) {
    // With no known type word, flat credentials alone do not make an Xtream entry: beside an http
    // link they still give m3u.
    type = PlaylistType::xtream;
  } else if (isHttpUrl(link)) {
    type = PlaylistType::m3u;
  } else {
    return std::nullopt;
  }

  PlaylistEntry e;
  e.id = id;
  e.type = type;
  if (type == PlaylistType::m3u) {
    // A stated type skips the link test above, so it is made here for both ways of reaching m3u.
    if (!isHttpUrl(link)) return std::nullopt;
    e.url = link;
  } else {
    if (server.trimmed().isEmpty() || blank(xUser) || blank(xPass)) return std::nullopt;
    e.url = server;
    e.xtreamUrl = server;
    // Credentials stay as sent, outer spaces included; blank() trims only for its test.
    e.username = xUser;
    e.password = xPass;
  }
  e.name = clip40(strAt(v, "name").value_or(QString()).trimmed());
  e.isDefault = truthy(at(v, "is_default"));
  const auto sort = intOf(at(v, "sort_order"));
  e.sortOrder = sort ? *sort : fallbackSort;
  // Null counts as absent; a value that is not text is kept in its dumped JSON form.
  if (const auto it = v.find("updated_at"); it != v.end() && !it->is_null())
    e.updatedAt = it->is_string() ? QString::fromStdString(it->get<std::string>())
                                  : QString::fromStdString(platform::dumpJson(*it));
  return e;
}

// None means that the reply has no list or that nothing in a non-empty list was usable. An empty
// list is a valid answer and gives an empty snapshot without a default.
std::optional<PlaylistsSnapshot> build(const OJson& map, qint64 fetchedAtMs, bool locked) {
  const OJson& list = at(map, "playlists");
  if (!list.is_array()) return std::nullopt;
  const auto maxRead = intOf(at(map, "max"));
  // A limit outside 1 to 100 is replaced, not clamped: 0 and 101 both give 10.
  const int max = (!maxRead || *maxRead < 1 || *maxRead > 100) ? 10 : int(*maxRead);

  struct Kept {
    PlaylistEntry entry;
    int index;
  };
  std::vector<Kept> kept;
  QSet<QString> seen;
  int index = 0;
  for (const OJson& element : list) {
    if (auto e = parseEntry(element, index)) {
      // The first usable entry with an id wins; an element that failed to parse does not reserve
      // its id.
      if (!seen.contains(e->id)) {
        seen.insert(e->id);
        kept.push_back({std::move(*e), index});
      }
    }
    // Dropped elements count too, so the fallback sort number is the position in the source list.
    // With sort numbers absent, 5 and absent, the three entries get 0, 5 and 2, and the second one
    // moves to the end.
    ++index;
  }
  if (!list.empty() && kept.empty()) return std::nullopt;
  // Stable, so entries with equal numbers keep their source order.
  std::stable_sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) {
    return a.entry.sortOrder < b.entry.sortOrder;
  });
  // Cut after sorting, so the highest sort numbers go, and before the default is chosen, so the
  // default is always an entry that was kept.
  if (int(kept.size()) > max) kept.resize(size_t(max));

  PlaylistsSnapshot snap;
  if (!kept.empty()) {
    // The first flagged entry in sorted order wins, then the id named by the reply if it was kept,
    // then the first entry.
    std::optional<QString> defaultId;
    for (const Kept& k : kept)
      if (k.entry.isDefault) {
        defaultId = k.entry.id;
        break;
      }
    if (!defaultId) {
      const QString wanted = strAt(map, "default_playlist_id").value_or(QString()).trimmed();
      for (const Kept& k : kept)
        if (!wanted.isEmpty() && k.entry.id == wanted) defaultId = wanted;
    }
    if (!defaultId) defaultId = kept.front().entry.id;
    snap.defaultPlaylistId = defaultId;
  }
  for (Kept& k : kept) {
    // Rewrites every flag from the chosen id: if two entries came flagged, the second loses its
    // flag.
    k.entry.isDefault = k.entry.id == snap.defaultPlaylistId;
    snap.playlists.append(std::move(k.entry));
  }
  if (const OJson& name = at(map, "default_playlist_name"); name.is_string())
    snap.defaultPlaylistName = QString::fromStdString(name.get<std::string>());
  snap.max = max;
  snap.locked = locked;
  snap.fetchedAtMs = fetchedAtMs;
  return snap;
}

// Turns any exception thrown while reading into none, so the factories built on it report bad
// input in one way.
template <typename Fn>
std::optional<PlaylistsSnapshot> guarded(Fn&& fn) {
  try {
    return fn();
  } catch (...) {
    return std::nullopt;
  }
}


}  // namespace

std::optional<PlaylistEntry> PlaylistEntry::tryParse(const OJson& value, int fallbackSort) {
  try {
    return parseEntry(value, fallbackSort);
  } catch (...) {
    return std::nullopt;
  }
}

// Writes the password in clear; toCacheJson() seals it afterwards. Credentials go into the nested
// object, the form that parseEntry() tries first.
OJson PlaylistEntry::toJson() const {
  OJson j = OJson::object();
  j["id"] = id.toStdString();
  j["name"] = name.toStdString();
  j["type"] = playlistTypeName(type).toStdString();
  j["url"] = url.toStdString();
  if (type == PlaylistType::xtream) {
    OJson x = OJson::object();
    x["url"] = xtreamUrl.value_or(url).toStdString();
    x["username"] = platform::optTextJson(username);
    x["password"] = platform::optTextJson(password);
    j["xtream"] = std::move(x);
  }
  j["is_default"] = isDefault;
  j["sort_order"] = sortOrder;
  if (updatedAt) j["updated_at"] = updatedAt->toStdString();
  return j;
}

// Id, name and sort order take no part. An m3u entry from parseEntry() has no Xtream fields, so
// its joined text ends in three bars. Any change to the order, the separators or normUrl() gives
// existing entries new keys.
QString PlaylistEntry::identityKey() const {
  // UTF-8 bytes, so that credentials differing only outside Latin-1 give different keys.
  const QString joined = playlistTypeName(type) + u'|' + normUrl(url) + u'|' + normUrl(xtreamUrl) + u'|' +
                         username.value_or(QString()) + u'|' + password.value_or(QString());
  return platform::sha1Hex(joined.toUtf8()).left(12);
}

QString PlaylistEntry::hostLabel() const {
  const QString source = (type == PlaylistType::xtream && xtreamUrl) ? xtreamUrl->trimmed() : url.trimmed();
  if (source.isEmpty()) return {};
  QUrl u(source);
  if (!u.isValid()) return {};
  // A source without a scheme, such as "host:8080", parses with "host" as the scheme and no host,
  // so it is parsed again with a scheme in front.
  if (u.scheme().isEmpty() || u.host().isEmpty()) u = QUrl(QStringLiteral("http://") + source);
  return u.isValid() ? u.host() : QString();
}

QString PlaylistEntry::toString() const {
  return QStringLiteral("PlaylistEntry(") + id.left(8) + u',' + playlistTypeName(type) + u')';
}

// Covers the fields that operator== compares, so equal entries hash alike. An absent optional
// hashes like an empty text; the two are unequal, but sharing a hash is allowed.
size_t qHash(const PlaylistEntry& e, size_t seed) noexcept {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, e.id);
  seed = combine(seed, e.name);
  seed = combine(seed, int(e.type));
  seed = combine(seed, e.url);
  seed = combine(seed, e.xtreamUrl.value_or(QString()));
  seed = combine(seed, e.username.value_or(QString()));
  seed = combine(seed, e.password.value_or(QString()));
  seed = combine(seed, e.isDefault);
  seed = combine(seed, e.sortOrder);
  seed = combine(seed, e.updatedAt.value_or(QString()));
  return seed;
}

// Either lock key is enough. The fetch time stays 0 here; copyWith() can set it.
std::optional<PlaylistsSnapshot> PlaylistsSnapshot::tryFromAuthJson(const OJson& reply) {
  return guarded([&]() -> std::optional<PlaylistsSnapshot> {
    if (!reply.is_object()) return std::nullopt;
    const bool locked = truthy(at(reply, "locked")) || truthy(at(reply, "is_locked"));
    return build(reply, 0, locked);
  });
}

// The lock state comes from the caller; a "locked" key in the reply is not read.
std::optional<PlaylistsSnapshot> PlaylistsSnapshot::tryFromManageJson(const OJson& reply, bool locked) {
  return guarded([&]() -> std::optional<PlaylistsSnapshot> {
    if (!reply.is_object()) return std::nullopt;
    return build(reply, 0, locked);
  });
}

std::optional<PlaylistsSnapshot> PlaylistsSnapshot::tryFromCacheJson(const OJson& json) {
  return guarded([&]() -> std::optional<PlaylistsSnapshot> {
    if (!json.is_object()) return std::nullopt;
    // Passwords are opened in place, so this works on a copy and leaves the caller's JSON as it
    // was.
    OJson copy = json;
    if (auto it = copy.find("playlists"); it != copy.end() && it->is_array()) {
      for (OJson& entry : *it) {
        if (!entry.is_object()) continue;
        // The empty word stands for the entry itself, so both the nested "password" and the flat
        // "xtream_password" are opened.
        for (const char* where : {"xtream", ""}) {
          // contains() comes first because operator[] on a mutable object would insert a missing
          // key.
          OJson* holder = *where ? (entry.contains(where) && entry[where].is_object() ? &entry[where] : nullptr) : &entry;
          if (!holder) continue;
          const char* key = *where ? "password" : "xtream_password";
          auto p = holder->find(key);
          if (p == holder->end() || !p->is_string()) continue;
          const auto open = Secrets::unprotectText(QString::fromStdString(p->get<std::string>()));
          if (!open) return std::nullopt;
          *p = open->toStdString();
        }
      }
    }
    const auto fetched = intOf(at(copy, "fetched_at_ms"));
    return build(copy, fetched.value_or(0), truthy(at(copy, "locked")));
  });
}

OJson PlaylistsSnapshot::toCacheJson() const {
  OJson list = OJson::array();
  for (const PlaylistEntry& e : playlists) {
    OJson j = e.toJson();
    // Entries of type m3u have no such object and pass through unchanged.
    if (auto x = j.find("xtream"); x != j.end()) {
      if (auto p = x->find("password"); p != x->end() && p->is_string())
        *p = Secrets::protectText(QString::fromStdString(p->get<std::string>())).toStdString();
    }
    list.push_back(std::move(j));
  }
  OJson j = OJson::object();
  j["playlists"] = std::move(list);
  j["default_playlist_id"] = platform::optTextJson(defaultPlaylistId);
  j["default_playlist_name"] = platform::optTextJson(defaultPlaylistName);
  j["max"] = max;
  j["locked"] = locked;
  j["fetched_at_ms"] = fetchedAtMs;
  return j;
}

// Takes an optional so that defaultPlaylistId can be passed directly, and returns a copy of the
// entry.
std::optional<PlaylistEntry> PlaylistsSnapshot::byId(const std::optional<QString>& id) const {
  if (!id) return std::nullopt;
  for (const PlaylistEntry& e : playlists)
    if (e.id == *id) return e;
  return std::nullopt;
}

QString PlaylistsSnapshot::toString() const {
  return QStringLiteral("PlaylistsSnapshot(") + QString::number(playlists.size()) + u')';
}

QString playlistsChangeKindName(PlaylistsChangeKind kind) {
  switch (kind) {
    case PlaylistsChangeKind::none: return QStringLiteral("none");
    case PlaylistsChangeKind::listChanged: return QStringLiteral("listChanged");
    case PlaylistsChangeKind::activeEdited: return QStringLiteral("activeEdited");
    case PlaylistsChangeKind::activeRemoved: return QStringLiteral("activeRemoved");
  }
  // Reached only by a value outside the enumerators.
  return QStringLiteral("none");
}

QString PlaylistsChange::toString() const {
  return QStringLiteral("PlaylistsChange(") + playlistsChangeKindName(kind) + u')';
}

}  // namespace ombrix
