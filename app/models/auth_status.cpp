/*
 * Turns a device-call reply or a cached object into an AuthStatus, and writes the cache form back.
 * Texts are read through textAt, which throws WrongKind on a value of the wrong kind; both readers
 * catch inside, so callers get an empty optional. In a reply the nested playlist object is read
 * first, and a flat key counts only where that left a gap. The cache form leaves out the playlist
 * list, the lock flag and the sync group, so a status read from it has these at their defaults.
 */
#include "models/auth_status.h"

#include "platform/secrets.h"

namespace ombrix {

using platform::OJson;
using platform::Secrets;

namespace {

// Thrown and caught within this unit. It keeps only the pointer, so key must outlive the throw, as
// string literals do.
struct WrongKind {
  const char* key;
};

// Text or absent (null counts as absent); any other kind is an error.
std::optional<QString> textAt(const OJson& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) throw WrongKind{key};
  return QString::fromStdString(it->get<std::string>());
}

// First of the keys that is present, read only while the value is still absent.
void fallback(std::optional<QString>& value, const OJson& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys) {
    // Once a value is found, later spellings are not looked at, so a wrong kind there cannot fail
    // the reply.
    if (value) return;
    value = textAt(obj, k);
  }
}


}  // namespace

bool AuthStatus::hasPlaylist() const {
  // A URL of nothing but spaces does not count. The Xtream branch needs the exact type "xtream" as
  // well as a URL.
  if (playlistUrl && !playlistUrl->trimmed().isEmpty()) return true;
  return isXtream() && xtreamUrl.has_value();
}

AuthStatus AuthStatus::failed(const QString& text) {
  AuthStatus s;
  s.status = QStringLiteral("unknown");
  s.message = text;
  return s;
}

std::optional<AuthStatus> AuthStatus::fromJson(const OJson& reply, QString* error) {
  try {
    if (!reply.is_object()) throw WrongKind{"reply"};
    AuthStatus s;
    if (const auto p = reply.find("playlist"); p != reply.end() && !p->is_null()) {
      if (!p->is_object()) throw WrongKind{"playlist"};
      s.playlistType = textAt(*p, "type");
      s.playlistUrl = textAt(*p, "url");
      if (const auto x = p->find("xtream"); x != p->end() && !x->is_null()) {
        if (!x->is_object()) throw WrongKind{"xtream"};
        s.xtreamUrl = textAt(*x, "url");
        s.xtreamUsername = textAt(*x, "username");
        s.xtreamPassword = textAt(*x, "password");
      }
    }
    const auto status = textAt(reply, "status");
    fallback(s.playlistType, reply, {"playlist_type", "playlistType"});
    fallback(s.playlistUrl, reply, {"playlist_url", "playlistUrl"});
    fallback(s.xtreamUrl, reply, {"xtream_url", "xtreamUrl"});
    fallback(s.xtreamUsername, reply, {"xtream_username", "xtreamUsername"});
    fallback(s.xtreamPassword, reply, {"xtream_password", "xtreamPassword"});
    fallback(s.resellerId, reply, {"reseller_id", "resellerId"});
    s.message = textAt(reply, "message");
    // A reply without a status must not keep the default "unknown", or isUnknown() would take it
    // for a failed call.
    s.status = status.value_or(kAnswered);

    s.playlists = PlaylistsSnapshot::tryFromAuthJson(reply);
    // "locked" wins; "is_locked" is read only when the first is missing or null. With neither, the
    // flag stays false.
    const auto locked = reply.find("locked");
    if (locked != reply.end() && !locked->is_null()) {
      s.locked = playlist_json::truthy(*locked);
    } else if (const auto isLocked = reply.find("is_locked"); isLocked != reply.end()) {
      s.locked = playlist_json::truthy(*isLocked);
    }
    // Unlike the texts above, a group id of another kind is ignored instead of failing the reply,
    // and a blank one stays absent.
    if (const auto g = reply.find("sync_group_id"); g != reply.end() && g->is_string()) {
      const QString group = QString::fromStdString(g->get<std::string>()).trimmed();
      if (!group.isEmpty()) s.syncGroupId = group;
    }
    return s;
  } catch (const WrongKind& w) {
    if (error) *error = QStringLiteral("device reply: unexpected value kind for \"%1\"").arg(QLatin1String(w.key));
  } catch (...) {
    if (error) *error = QStringLiteral("device reply: unreadable");
  }
  return std::nullopt;
}

OJson AuthStatus::toCacheJson() const {
  OJson j = OJson::object();
  j["status"] = status.toStdString();
  j["playlistType"] = platform::optTextJson(playlistType);
  j["playlistUrl"] = platform::optTextJson(playlistUrl);
  j["xtreamUrl"] = platform::optTextJson(xtreamUrl);
  j["xtreamUsername"] = platform::optTextJson(xtreamUsername);
  j["xtreamPassword"] = xtreamPassword ? OJson(Secrets::protectText(*xtreamPassword).toStdString()) : OJson(nullptr);
  j["resellerId"] = platform::optTextJson(resellerId);
  j["message"] = platform::optTextJson(message);
  return j;
}

std::optional<AuthStatus> AuthStatus::fromCacheJson(const OJson& json) {
  try {
    if (!json.is_object()) return std::nullopt;
    AuthStatus s;
    const auto st = json.find("status");
    // A missing status is tolerated as "unknown", but one that yields no text rejects the whole
    // copy.
    if (st == json.end() || st->is_null()) {
      s.status = QStringLiteral("unknown");
    } else {
      const auto text = playlist_json::str(*st);
      if (!text) return std::nullopt;
      s.status = *text;
    }
    s.playlistType = textAt(json, "playlistType");
    s.playlistUrl = textAt(json, "playlistUrl");
    s.xtreamUrl = textAt(json, "xtreamUrl");
    s.xtreamUsername = textAt(json, "xtreamUsername");
    if (const auto stored = textAt(json, "xtreamPassword")) {
      const auto open = Secrets::unprotectText(*stored);
      if (!open) return std::nullopt;
      s.xtreamPassword = *open;
    }
    s.resellerId = textAt(json, "resellerId");
    s.message = textAt(json, "message");
    return s;
  } catch (...) {
    return std::nullopt;
  }
}

AuthStatus AuthStatus::withPlaylist(const PlaylistEntry& entry) const {
  AuthStatus s = *this;
  s.playlistType = playlistTypeName(entry.type);
  // The two kinds exclude each other: fields of the kind not chosen are cleared, so no address or
  // login of the former playlist lingers.
  if (entry.type == PlaylistType::m3u) {
    s.playlistUrl = entry.url;
    s.xtreamUrl.reset();
    s.xtreamUsername.reset();
    s.xtreamPassword.reset();
  } else {
    s.playlistUrl.reset();
    // An entry without an xtreamUrl of its own supplies its plain url as the server address.
    s.xtreamUrl = entry.xtreamUrl.value_or(entry.url);
    s.xtreamUsername = entry.username;
    s.xtreamPassword = entry.password;
  }
  return s;
}

}  // namespace ombrix
