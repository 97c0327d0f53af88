#include "services/playlists/playlist_probe.h"

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/timer.h"
#include "services/m3u/network_service.h"
#include "services/playlists/universal_playlist_loader.h"

#include <QRegularExpression>
#include <QUrl>

#include <memory>

namespace ombrix {

using platform::CancelToken;
using platform::HttpClient;
using platform::HttpHeaders;
using platform::HttpRequest;
using platform::HttpResult;
using platform::Task;

namespace {

// Written on the transfer's thread, read after it finished.
struct ProbeSink {
  int status = -1;
  QByteArray head;       // the first bytes of the body
  bool stopped = false;  // the probe itself ended the transfer
};

HttpRequest probeRequest(const QString& url, int timeoutMs) {
  HttpRequest req;
  req.url = url;
  req.headers = {{"User-Agent", "okhttp/4.9.0"}};
  req.connectTimeoutMs = timeoutMs;
  req.sendTimeoutMs = timeoutMs;
  req.receiveTimeoutMs = timeoutMs;
  req.maxRedirects = PlaylistProbe::kMaxRedirects;
  req.failOnErrorStatus = false;
  return req;
}

Task<ProbeResult> probeM3u(QString link, int timeoutMs, CancelToken cancel) {
  auto sink = std::make_shared<ProbeSink>();
  HttpRequest req = probeRequest(link, timeoutMs);
  req.range = "bytes=0-2047";
  req.onResponse = [sink](int status, const HttpHeaders&) {
    sink->status = status;
    if (status == 200 || status == 206) return true;
    sink->stopped = true;  // the body is not needed
    return false;
  };
  req.onChunk = [sink](QByteArrayView chunk) {
    sink->head.append(chunk.first(qMin(chunk.size(), qsizetype(PlaylistProbe::kM3uProbeBytes) - sink->head.size())));
    if (sink->head.size() < PlaylistProbe::kM3uProbeBytes) return true;
    sink->stopped = true;  // a server that ignores the range is cut off here
    return false;
  };
  auto send = HttpClient::send(std::move(req), std::move(cancel));
  const HttpResult result = co_await send;
  if (!result.ok() && !sink->stopped) co_return ProbeResult::unreachable;
  const int status = result.ok() ? result->status : sink->status;
  if (status == 200 || status == 206) {
    const QString text = QString::fromUtf8(sink->head);
    const bool playlist = text.contains(QLatin1String("#EXTM3U")) || text.contains(QLatin1String("#EXTINF"));
    co_return playlist ? ProbeResult::ok : ProbeResult::invalid;
  }
  if (status == 401 || status == 403) co_return ProbeResult::rejected;
  co_return ProbeResult::invalid;
}

Task<ProbeResult> probeXtream(QString server, QString username, QString password, int timeoutMs, CancelToken cancel) {
  const QString url = server + QStringLiteral("/player_api.php?username=") + formUrlEncode(username) +
                      QStringLiteral("&password=") + formUrlEncode(password);
  if (!QUrl(url, QUrl::StrictMode).isValid()) co_return ProbeResult::invalid;
  HttpRequest req = probeRequest(url, timeoutMs);
  req.maxBodyBytes = 4 * 1024 * 1024;
  auto send = HttpClient::send(std::move(req), std::move(cancel));
  const HttpResult result = co_await send;
  if (!result.ok()) {
    co_return result.error().kind == platform::HttpError::Kind::TooLarge ? ProbeResult::invalid
                                                                          : ProbeResult::unreachable;
  }
  const int status = result->status;
  if (status == 401 || status == 403) co_return ProbeResult::rejected;
  if (status != 200) co_return ProbeResult::invalid;
  const auto doc = platform::parseJson(result->body);
  if (!doc || !doc->is_object()) co_return ProbeResult::invalid;
  const auto info = doc->find("user_info");
  if (info == doc->end() || !info->is_object()) co_return ProbeResult::invalid;
  const auto auth = info->find("auth");
  if (auth != info->end()) {
    const bool refused = (auth->is_number() && auth->get<double>() == 0) || (auth->is_string() && auth->get<std::string>() == "0") ||
                         (auth->is_boolean() && !auth->get<bool>());
    if (refused) co_return ProbeResult::rejected;
  }
  co_return ProbeResult::ok;
}

Task<ProbeResult> probeTarget(ProbeTarget target, int timeoutMs, CancelToken cancel) {
  if (target.type == PlaylistType::xtream) {
    const auto server = PlaylistProbe::normalizeServer(target.server.value_or(target.url));
    const QString user = target.username.value_or(QString()).trimmed();
    const QString pass = target.password.value_or(QString());
    if (!server || user.isEmpty() || pass.trimmed().isEmpty()) co_return ProbeResult::invalid;
    auto probe = probeXtream(*server, user, pass, timeoutMs, std::move(cancel));
    const ProbeResult r = co_await probe;
    co_return r;
  }
  if (const auto creds = UniversalPlaylistLoader::credentialsFromPlaylistUrl(target.url)) {
    const auto server = PlaylistProbe::normalizeServer(creds->baseUrl);
    if (!server) co_return ProbeResult::invalid;
    auto probe = probeXtream(*server, creds->username, creds->password, timeoutMs, std::move(cancel));
    const ProbeResult r = co_await probe;
    co_return r;
  }
  if (!playlist_json::isHttpUrl(target.url)) co_return ProbeResult::invalid;
  auto probe = probeM3u(target.url.trimmed(), timeoutMs, std::move(cancel));
  const ProbeResult r = co_await probe;
  co_return r;
}

}  // namespace

QString probeResultName(ProbeResult result) {
  switch (result) {
    case ProbeResult::ok:
      return QStringLiteral("ok");
    case ProbeResult::invalid:
      return QStringLiteral("invalid");
    case ProbeResult::rejected:
      return QStringLiteral("rejected");
    case ProbeResult::unreachable:
      break;
  }
  return QStringLiteral("unreachable");
}

ProbeTarget ProbeTarget::fromEntry(const PlaylistEntry& entry) {
  return ProbeTarget{entry.type, entry.url, entry.xtreamUrl, entry.username, entry.password};
}

QString ProbeTarget::toString() const { return QStringLiteral("ProbeTarget(%1)").arg(playlistTypeName(type)); }

std::optional<QString> PlaylistProbe::normalizeServer(const QString& serverText) {
  QString text = serverText.trimmed();
  if (text.isEmpty()) return std::nullopt;
  static const QRegularExpression hasScheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.\\-]*://"));
  if (!hasScheme.match(text).hasMatch()) text.prepend(QStringLiteral("http://"));
  const QUrl url(text);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") return std::nullopt;
  QString host = url.host(QUrl::FullyEncoded);
  if (host.contains(u':')) host = u'[' + host + u']';
  QString out = scheme + QStringLiteral("://") + host;
  if (url.port() != -1) out += u':' + QString::number(url.port());
  out += url.path(QUrl::FullyEncoded);
  while (out.endsWith(u'/')) out.chop(1);
  return out;
}

Task<ProbeResult> PlaylistProbe::check(ProbeTarget target, int timeoutMs) {
  CancelToken cancel;
  auto timedOut = std::make_shared<bool>(false);
  // Lives in this frame: once the check is over the limit can no longer fire.
  QObject limitGuard;
  platform::Timer::singleShot(timeoutMs, &limitGuard, [cancel, timedOut] {
    *timedOut = true;
    cancel.cancel();
  });
  ProbeResult result = ProbeResult::unreachable;
  try {
    CancelToken probeCancel = cancel;
    auto probe = probeTarget(std::move(target), timeoutMs, std::move(probeCancel));
    const ProbeResult r = co_await probe;
    result = r;
  } catch (...) {
    result = ProbeResult::unreachable;
  }
  if (*timedOut) result = ProbeResult::unreachable;
  cancel.cancel();  // the probe is done: nothing of it may still run
  co_return result;
}

Task<ProbeResult> PlaylistProbe::checkEntry(PlaylistEntry entry, int timeoutMs) {
  auto checking = check(ProbeTarget::fromEntry(entry), timeoutMs);
  const ProbeResult r = co_await checking;
  co_return r;
}

}  // namespace ombrix
