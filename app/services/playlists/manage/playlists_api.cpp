/*
 * Sends playlist management actions to the backend and turns each reply into a snapshot of the
 * playlists or an error kind. The public actions build a JSON object of their fields and hand it
 * to call, which lets one action run at a time. The runner then asks for the MAC, adds it and the
 * action name to the body, posts it through the transport and lets map judge the reply. Exceptions
 * on the way become error values, so a failed action arrives as a PlaylistsErr. The busy flag sits
 * in the shared state and is released on both ways out of the runner.
 */
#include "services/playlists/manage/playlists_api.h"

#include <QRegularExpression>

#include "platform/http_client.h"

namespace ombrix {

QString playlistsErrorName(PlaylistsError kind) {
  switch (kind) {
    case PlaylistsError::busy: return QStringLiteral("busy");
    case PlaylistsError::invalidMac: return QStringLiteral("invalidMac");
    case PlaylistsError::invalidAction: return QStringLiteral("invalidAction");
    case PlaylistsError::validation: return QStringLiteral("validation");
    case PlaylistsError::locked: return QStringLiteral("locked");
    case PlaylistsError::playlistNotFound: return QStringLiteral("playlistNotFound");
    case PlaylistsError::macNotFound: return QStringLiteral("macNotFound");
    case PlaylistsError::limitReached: return QStringLiteral("limitReached");
    case PlaylistsError::timeout: return QStringLiteral("timeout");
    case PlaylistsError::offline: return QStringLiteral("offline");
    case PlaylistsError::server: return QStringLiteral("server");
    case PlaylistsError::malformed: return QStringLiteral("malformed");
  }
  // Reached only by a value outside the enum. The switch has no default, so a compiler can warn
  // about a kind that is not handled.
  return QStringLiteral("server");
}

QString PlaylistsOk::toString() const { return QStringLiteral("PlaylistsOk(%1)").arg(snapshot.playlists.size()); }

QString PlaylistsErr::toString() const {
  if (fields.isEmpty()) return QStringLiteral("PlaylistsErr(%1)").arg(playlistsErrorName(kind));
  // Names the fields but leaves their messages out, as in "PlaylistsErr(validation, fields:
  // name)".
  return QStringLiteral("PlaylistsErr(%1, fields: %2)").arg(playlistsErrorName(kind), fields.keys().join(QLatin1Char(',')));
}

// ---- transport -------------------------------------------------------------------------------

HttpPlaylistsTransport::HttpPlaylistsTransport(std::function<BackendEndpoint()> endpoint) : _endpoint(std::move(endpoint)) {}

platform::Task<PlaylistsHttp> HttpPlaylistsTransport::post(QString function, platform::OJson body) {
  PlaylistsHttp out;
  try {
    // Asked for on each post, so a changed endpoint takes effect with the next action.
    const BackendEndpoint endpoint = _endpoint();
    platform::HttpRequest request;
    request.method = platform::HttpMethod::Post;
    request.url = endpoint.apiBase + QLatin1Char('/') + function;
    request.headers = {{"apikey", endpoint.apiKey.toUtf8()}, {"Content-Type", "application/json"}};
    request.body = QByteArray::fromStdString(platform::dumpJson(body));
    request.connectTimeoutMs = 15000;
    request.sendTimeoutMs = 15000;
    request.receiveTimeoutMs = 20000;
    // An error status has to come back as a reply, because map needs its number and the error text
    // in its body.
    request.failOnErrorStatus = false;
    request.maxBodyBytes = 4LL * 1024 * 1024;
    platform::TransferBudget::document().applyTo(request);
    platform::Task<platform::HttpResult> send = platform::HttpClient::send(request);
    const platform::HttpResult result = co_await send;
    if (!result.ok()) {
      // Any transport error other than a timeout is reported as offline.
      out.failure = result.error().kind == platform::HttpError::Kind::Timeout ? PlaylistsNetFailure::timeout
                                                                              : PlaylistsNetFailure::offline;
      co_return out;
    }
    out.status = result->status;
    const QByteArray text = result->body.trimmed();
    if (!text.isEmpty()) {
      std::optional<platform::OJson> doc = platform::parseJson(text);
      // Text that is not a JSON object or array leaves the body empty while the status stays. For
      // 200 and 201 map then reports malformed; for other codes the status still decides.
      if (doc && (doc->is_object() || doc->is_array())) out.body = std::move(doc);
    }
  } catch (...) {
    // Starts again from an empty reply, so no half-filled status stands beside the failure.
    out = PlaylistsHttp{};
    out.failure = PlaylistsNetFailure::offline;
  }
  co_return out;
}

// ---- client ----------------------------------------------------------------------------------

PlaylistsApi::PlaylistsApi(std::shared_ptr<HttpPlaylistsTransport> transport, MacSource macSource,
                           LockedSource lockedSource)
    : _state(std::make_shared<State>()) {
  _state->transport = std::move(transport);
  _state->macSource = std::move(macSource);
  _state->lockedSource = std::move(lockedSource);
}

std::optional<QString> PlaylistsApi::safeMsg(const platform::OJson& value) {
  if (!value.is_string()) return std::nullopt;
  const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
  // Text with "://" or "@" is dropped whole, as it may carry a link or a login. Other text is
  // trimmed and cut to 80 characters.
  if (text.isEmpty() || text.contains(QLatin1String("://")) || text.contains(QLatin1Char('@'))) return std::nullopt;
  return text.left(80);
}

// The error entry comes in two forms: a string goes into error, an object into fields. {"error":
// {"url": ["too long"]}} gives the field url with one message and leaves error empty.
PlaylistsApi::ErrBody PlaylistsApi::errorOf(const std::optional<platform::OJson>& body) {
  ErrBody out;
  if (!body || !body->is_object()) return out;
  const auto it = body->find("error");
  if (it == body->end()) return out;
  if (it->is_string()) {
    out.error = QString::fromStdString(it->get<std::string>());
    return out;
  }
  if (!it->is_object()) return out;
  // Keys are checked because they come from the reply: 1 to 40 letters, digits, dots, underscores
  // or hyphens. A key with a blank in it is skipped.
  static const QRegularExpression keyPattern(QStringLiteral("^[A-Za-z0-9_.\\-]{1,40}$"));
  for (auto f = it->begin(); f != it->end(); ++f) {
    const QString key = QString::fromStdString(f.key());
    if (!keyPattern.match(key).hasMatch()) continue;
    QStringList messages;
    if (f->is_array()) {
      for (const auto& item : *f) {
        if (auto m = safeMsg(item)) messages.append(*m);
      }
    } else if (auto m = safeMsg(*f)) {
      messages.append(*m);
    }
    // The field is kept even if all its messages were dropped, so a caller can still tell which
    // input was rejected.
    out.fields.insert(key, messages);
  }
  return out;
}

PlaylistsResult PlaylistsApi::map(const PlaylistsHttp& reply, bool locked) {
  // Comes first, because without a reply the status means nothing.
  if (reply.failure) {
    return PlaylistsErr{*reply.failure == PlaylistsNetFailure::timeout ? PlaylistsError::timeout : PlaylistsError::offline, {}};
  }
  if (reply.status == 200 || reply.status == 201) {
    if (!reply.body) return PlaylistsErr{PlaylistsError::malformed, {}};
    std::optional<PlaylistsSnapshot> snapshot = PlaylistsSnapshot::tryFromManageJson(*reply.body, locked);
    // The server has accepted the action at this point, but without a readable snapshot the caller
    // still gets an error.
    if (!snapshot) return PlaylistsErr{PlaylistsError::malformed, {}};
    PlaylistsOk ok{std::move(*snapshot), std::nullopt};
    if (reply.body->is_object()) {
      const auto p = reply.body->find("playlist");
      // The single entry is an extra: if it is missing or cannot be parsed, the result is still
      // ok.
      if (p != reply.body->end()) ok.playlist = PlaylistEntry::tryParse(*p);
    }
    return ok;
  }
  const ErrBody err = errorOf(reply.body);
  // Lower case makes the comparisons below independent of the server's capitals.
  const QString text = err.error.toLower();
  switch (reply.status) {
    case 400:
      if (text.contains(QLatin1String("invalid mac"))) return PlaylistsErr{PlaylistsError::invalidMac, {}};
      if (text.contains(QLatin1String("invalid action"))) return PlaylistsErr{PlaylistsError::invalidAction, {}};
      // Field messages are passed on only here. An error given as an object leaves the text empty,
      // so it gets past both checks above and ends here.
      return PlaylistsErr{PlaylistsError::validation, err.fields};
    case 403:
      return PlaylistsErr{PlaylistsError::locked, {}};
    case 404:
      // "Playlist not found" gives playlistNotFound; a 404 without that word, or with no readable
      // body, gives macNotFound.
      return PlaylistsErr{text.contains(QLatin1String("playlist")) ? PlaylistsError::playlistNotFound
                                                                   : PlaylistsError::macNotFound,
                          {}};
    case 409:
      return PlaylistsErr{PlaylistsError::limitReached, {}};
    default:
      return PlaylistsErr{PlaylistsError::server, {}};
  }
}

namespace {
// Wraps a ready result, so that call returns a task on the busy path as well.
platform::Task<PlaylistsResult> playlistsImmediate(PlaylistsResult r) { co_return r; }

// Parameters are taken by value because they must outlive the suspensions below. The shared state
// also lets the run finish if the PlaylistsApi object is gone.
platform::Task<PlaylistsResult> playlistsRunCall(std::shared_ptr<PlaylistsApi::State> state, QString action,
                                                 platform::OJson fields) {
  PlaylistsResult result = PlaylistsErr{PlaylistsError::server, {}};
  std::optional<QString> mac;
  try {
    platform::Task<std::optional<QString>> ask = state->macSource();
    mac = co_await ask;
  } catch (...) {
    mac.reset();
  }
  if (mac) mac = mac->trimmed();
  // No MAC, a blank one or an exception from its source ends the action before a request is sent.
  // The busy flag has to be released here too, or later actions would be refused.
  if (!mac || mac->isEmpty()) {
    state->busy = false;
    co_return PlaylistsErr{PlaylistsError::invalidMac, {}};
  }
  try {
    platform::OJson body = platform::OJson::object();
    body["mac"] = platform::toStd(*mac);
    body["action"] = platform::toStd(action);
    // Copied after mac and action, so a field with one of those names would replace it; the
    // actions below use neither.
    for (auto it = fields.begin(); it != fields.end(); ++it) body[it.key()] = *it;
    PlaylistsHttp reply;
    try {
      platform::Task<PlaylistsHttp> post = state->transport->post(QStringLiteral("playlists-manage"), body);
      reply = co_await post;
    } catch (...) {
      // An exception from the transport counts as offline, while the outer catch turns one from
      // building the body or mapping the reply into server.
      reply = PlaylistsHttp{};
      reply.failure = PlaylistsNetFailure::offline;
    }
    // The locked state is read after the reply, so it is the current one and not that of the
    // start. Without a source it is false.
    result = PlaylistsApi::map(reply, state->lockedSource ? state->lockedSource() : false);
  } catch (...) {
    result = PlaylistsErr{PlaylistsError::server, {}};
  }
  // Released before the result is handed over, so the caller can start the next action at once.
  state->busy = false;
  co_return result;
}
}  // namespace

platform::Task<PlaylistsResult> PlaylistsApi::call(QString action, platform::OJson fields) {
  // A second action is refused and not queued. The flag is set before the runner starts, with no
  // suspension between check and set.
  if (_state->busy) return playlistsImmediate(PlaylistsErr{PlaylistsError::busy, {}});
  _state->busy = true;
  return playlistsRunCall(_state, std::move(action), std::move(fields));
}

platform::Task<PlaylistsResult> PlaylistsApi::add(QString name, PlaylistType type, QString url, QString xtreamUrl,
                                                  QString username, QString password) {
  platform::OJson f = platform::OJson::object();
  // A blank name is left out of the request and not sent as empty text.
  if (!name.trimmed().isEmpty()) f["name"] = platform::toStd(name.trimmed());
  f["type"] = platform::toStd(playlistTypeName(type));
  // Only the fields that belong to the type are sent; the other arguments are ignored.
  if (type == PlaylistType::m3u) {
    f["url"] = platform::toStd(url);
  } else {
    f["xtream_url"] = platform::toStd(xtreamUrl);
    f["xtream_username"] = platform::toStd(username);
    f["xtream_password"] = platform::toStd(password);
  }
  return call(QStringLiteral("add"), std::move(f));
}

platform::Task<PlaylistsResult> PlaylistsApi::update(QString id, Update changes) {
  platform::OJson f = platform::OJson::object();
  f["id"] = platform::toStd(id);
  // Fields without a value are left out, while a given but empty one is sent. A blank name
  // therefore goes out as empty text, unlike in add.
  if (changes.name) f["name"] = platform::toStd(changes.name->trimmed());
  if (changes.type) f["type"] = platform::toStd(playlistTypeName(*changes.type));
  if (changes.url) f["url"] = platform::toStd(*changes.url);
  if (changes.xtreamUrl) f["xtream_url"] = platform::toStd(*changes.xtreamUrl);
  if (changes.username) f["xtream_username"] = platform::toStd(*changes.username);
  if (changes.password) f["xtream_password"] = platform::toStd(*changes.password);
  return call(QStringLiteral("update"), std::move(f));
}

platform::Task<PlaylistsResult> PlaylistsApi::remove(QString id) {
  platform::OJson f = platform::OJson::object();
  f["id"] = platform::toStd(id);
  // The action is called "delete" in the request, not "remove".
  return call(QStringLiteral("delete"), std::move(f));
}

platform::Task<PlaylistsResult> PlaylistsApi::reorder(QStringList ids) {
  platform::OJson list = platform::OJson::array();
  // The position in the array carries the new order: ids b, a are sent as ["b","a"].
  for (const QString& id : ids) list.push_back(platform::toStd(id));
  platform::OJson f = platform::OJson::object();
  f["ids"] = list;
  return call(QStringLiteral("reorder"), std::move(f));
}

// Like the other actions it keeps no playlists here; the caller takes the new state from the
// snapshot in the result.
platform::Task<PlaylistsResult> PlaylistsApi::setDefault(QString id) {
  platform::OJson f = platform::OJson::object();
  f["id"] = platform::toStd(id);
  return call(QStringLiteral("set_default"), std::move(f));
}

}  // namespace ombrix
