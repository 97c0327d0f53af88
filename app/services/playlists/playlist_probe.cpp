/*
 * Sends one HTTP request to a playlist's provider and turns the reply, or the lack of one, into a
 * verdict with a cause. The public check methods lead into checkWhy, which arms the overall time
 * limit and awaits probeTarget. That function validates the details and picks probeXtream for an
 * account, or for a link that carries a login, and probeM3u for a plain link. Both start from
 * probeRequest and pass failed transfers to probeTransferCause. What the transfer callbacks record
 * is shared with the coroutine, which reads it only after awaiting the send.
 */
#include "services/playlists/playlist_probe.h"

#include "platform/http_client.h"
#include "platform/json.h"
#include "platform/timer.h"
#include "services/m3u/network_service.h"
#include "services/playlists/universal_playlist_loader.h"

#include <QRegularExpression>
#include <QUrl>

#include <atomic>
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
  // Stays -1 until response headers arrive, which is how a transfer without any reply is told
  // apart.
  int status = -1;
  QByteArray head;       // the first bytes of the body
  bool stopped = false;  // the probe itself ended the transfer
};

// The same limit goes to the connect, send and receive phases, so together they could outlast it;
// the timer in checkWhy bounds the sum.
HttpRequest probeRequest(const QString& url, int timeoutMs) {
  HttpRequest req;
  req.url = url;
  req.headers = {{"User-Agent", "okhttp/4.9.0"}};
  req.connectTimeoutMs = timeoutMs;
  req.sendTimeoutMs = timeoutMs;
  req.receiveTimeoutMs = timeoutMs;
  req.maxRedirects = PlaylistProbe::kMaxRedirects;
  // Error statuses must come back as ordinary replies, because the probes themselves tell 401 and
  // 403 from the rest.
  req.failOnErrorStatus = false;
  return req;
}

// What a failed transfer says of the provider: a reply that had begun and then stopped
// coming (the limit cut it) is a slow provider, not a lost connection.
UserMsg probeTransferCause(const platform::HttpError& error, bool answered) {
  if (answered && (error.kind == platform::HttpError::Kind::Timeout || error.kind == platform::HttpError::Kind::Cancelled)) {
    return UserMsg::providerSlow;
  }
  // A generic classification says nothing useful here, so it is reported as a network problem.
  const UserMsg msg = user_error_map::classifyHttpError(error);
  return msg == UserMsg::generic ? UserMsg::network : msg;
}

Task<ProbeVerdict> probeM3u(QString link, int timeoutMs, CancelToken cancel) {
  auto sink = std::make_shared<ProbeSink>();
  HttpRequest req = probeRequest(link, timeoutMs);
  // The range is inclusive: 0 to 2047 is 2048 bytes, the same as kM3uProbeBytes. Change both
  // together.
  req.range = "bytes=0-2047";
  req.onResponse = [sink](int status, const HttpHeaders&) {
    sink->status = status;
    // 206 comes from a server that honours the range, 200 from one that sends the whole file.
    if (status == 200 || status == 206) return true;
    sink->stopped = true;  // the body is not needed
    return false;
  };
  req.onChunk = [sink](QByteArrayView chunk) {
    // Takes no more than still fits: with 1500 bytes held, a chunk of 1000 adds 548. The room left
    // cannot go negative, because the transfer is stopped as soon as the head is full.
    sink->head.append(chunk.first(qMin(chunk.size(), qsizetype(PlaylistProbe::kM3uProbeBytes) - sink->head.size())));
    if (sink->head.size() < PlaylistProbe::kM3uProbeBytes) return true;
    sink->stopped = true;  // a server that ignores the range is cut off here
    return false;
  };
  auto send = HttpClient::send(std::move(req), std::move(cancel));
  const HttpResult result = co_await send;
  // Ending the transfer from a callback can also leave a result that is not ok. The stopped flag
  // marks that case, and the status and bytes gathered so far then decide.
  if (!result.ok() && !sink->stopped) {
    co_return ProbeVerdict(ProbeResult::unreachable, probeTransferCause(result.error(), sink->status == 200 || sink->status == 206));
  }
  const int status = result.ok() ? result->status : sink->status;
  if (status == 200 || status == 206) {
    const QString text = QString::fromUtf8(sink->head);
    // The marker may stand anywhere in the head, so leading blanks do not matter, and a list that
    // lacks the header but has #EXTINF entries passes too.
    const bool playlist = text.contains(QLatin1String("#EXTM3U")) || text.contains(QLatin1String("#EXTINF"));
    if (playlist) co_return ProbeResult::ok;
    // Nothing but blanks in a whole reply is an empty playlist; anything else is no playlist.
    const bool empty = text.trimmed().isEmpty() && !sink->stopped;
    // A 200 with no body gives emptyPlaylist, an HTML page providerReply. 2048 blanks also give
    // providerReply, since the rest of that reply was not seen.
    co_return ProbeVerdict(ProbeResult::invalid, empty ? UserMsg::emptyPlaylist : UserMsg::providerReply);
  }
  if (status == 401 || status == 403) co_return ProbeVerdict(ProbeResult::rejected, UserMsg::invalidCredentials);
  co_return ProbeVerdict(ProbeResult::invalid, UserMsg::providerReply);
}

Task<ProbeVerdict> probeXtream(QString server, QString username, QString password, int timeoutMs, CancelToken cancel) {
  const QString url = server + QStringLiteral("/player_api.php?username=") + formUrlEncode(username) +
                      QStringLiteral("&password=") + formUrlEncode(password);
  // Checked before sending, so an address that cannot form a URL is reported as wrong details and
  // not as a network failure.
  if (!QUrl(url, QUrl::StrictMode).isValid()) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::playlistAddress);
  // Whether the reply had begun when the limit cut it (read after the transfer ended).
  auto answered = std::make_shared<std::atomic<bool>>(false);
  HttpRequest req = probeRequest(url, timeoutMs);
  // Unlike the M3U probe this one needs the complete body, as a truncated JSON reply cannot be
  // parsed; 4 MiB is the ceiling.
  req.maxBodyBytes = 4 * 1024 * 1024;
  req.onResponse = [answered](int, const HttpHeaders&) {
    answered->store(true);
    return true;
  };
  auto send = HttpClient::send(std::move(req), std::move(cancel));
  const HttpResult result = co_await send;
  if (!result.ok()) {
    // Tested before the general failure: a provider that sends too much was reached, so the
    // verdict is invalid and not unreachable.
    if (result.error().kind == platform::HttpError::Kind::TooLarge) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::replyTooLarge);
    co_return ProbeVerdict(ProbeResult::unreachable, probeTransferCause(result.error(), answered->load()));
  }
  const int status = result->status;
  if (status == 401 || status == 403) co_return ProbeVerdict(ProbeResult::rejected, UserMsg::invalidCredentials);
  if (status != 200) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::providerReply);
  if (result->body.trimmed().isEmpty()) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::emptyPlaylist);
  const auto doc = platform::parseJson(result->body);
  if (!doc || !doc->is_object()) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::providerReply);
  const auto info = doc->find("user_info");
  // Valid JSON alone is not enough; without a user_info object the reply is not taken for an
  // account answer.
  if (info == doc->end() || !info->is_object()) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::providerReply);
  const auto auth = info->find("auth");
  // A missing auth field does not count as a refusal. Only the number 0, the text "0" and false
  // do, so 1 or "1" is accepted.
  if (auth != info->end()) {
    const bool refused = (auth->is_number() && auth->get<double>() == 0) || (auth->is_string() && auth->get<std::string>() == "0") ||
                         (auth->is_boolean() && !auth->get<bool>());
    if (refused) co_return ProbeVerdict(ProbeResult::rejected, UserMsg::invalidCredentials);
  }
  co_return ProbeResult::ok;
}

// Chooses the probe and rejects unusable details with playlistAddress before any request is made.
Task<ProbeVerdict> probeTarget(ProbeTarget target, int timeoutMs, CancelToken cancel) {
  if (target.type == PlaylistType::xtream) {
    const auto server = PlaylistProbe::normalizeServer(target.server.value_or(target.url));
    const QString user = target.username.value_or(QString()).trimmed();
    const QString pass = target.password.value_or(QString());
    // A password of blanks alone is refused, but any other is passed on untrimmed, since blanks at
    // its ends may belong to it.
    if (!server || user.isEmpty() || pass.trimmed().isEmpty()) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::playlistAddress);
    auto probe = probeXtream(*server, user, pass, timeoutMs, std::move(cancel));
    const ProbeVerdict r = co_await probe;
    co_return r;
  }
  // Must come before the plain link check, or a link with a login would be probed as an M3U file.
  if (const auto creds = UniversalPlaylistLoader::credentialsFromPlaylistUrl(target.url)) {
    const auto server = PlaylistProbe::normalizeServer(creds->baseUrl);
    if (!server) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::playlistAddress);
    auto probe = probeXtream(*server, creds->username, creds->password, timeoutMs, std::move(cancel));
    const ProbeVerdict r = co_await probe;
    co_return r;
  }
  if (!playlist_json::isHttpUrl(target.url)) co_return ProbeVerdict(ProbeResult::invalid, UserMsg::playlistAddress);
  auto probe = probeM3u(target.url.trimmed(), timeoutMs, std::move(cancel));
  const ProbeVerdict r = co_await probe;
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
    // Leaves the switch so that the final return serves this value and also anything outside the
    // enum.
    case ProbeResult::unreachable:
      break;
  }
  return QStringLiteral("unreachable");
}

ProbeTarget ProbeTarget::fromEntry(const PlaylistEntry& entry) {
  // Positional initialisation: the order must match the fields of ProbeTarget, where the entry's
  // xtreamUrl becomes server.
  return ProbeTarget{entry.type, entry.url, entry.xtreamUrl, entry.username, entry.password};
}

QString ProbeTarget::toString() const { return QStringLiteral("ProbeTarget(%1)").arg(playlistTypeName(type)); }

// Rebuilds the text from its parsed parts, which drops any login, query or fragment. For example,
// host:8080/c/ gains the http scheme and loses its last slash.
std::optional<QString> PlaylistProbe::normalizeServer(const QString& serverText) {
  QString text = serverText.trimmed();
  if (text.isEmpty()) return std::nullopt;
  // The "://" is part of the pattern so that the host in host:8080 is not mistaken for a scheme.
  static const QRegularExpression hasScheme(QStringLiteral("^[a-zA-Z][a-zA-Z0-9+.\\-]*://"));
  if (!hasScheme.match(text).hasMatch()) text.prepend(QStringLiteral("http://"));
  const QUrl url(text);
  if (!url.isValid() || url.host().isEmpty()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != u"http" && scheme != u"https") return std::nullopt;
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl returns an IPv6 host without brackets; they are put back so that its colons cannot be
  // confused with the port's.
  if (host.contains(u':')) host = u'[' + host + u']';
  QString out = scheme + QStringLiteral("://") + host;
  if (url.port() != -1) out += u':' + QString::number(url.port());
  out += url.path(QUrl::FullyEncoded);
  while (out.endsWith(u'/')) out.chop(1);
  return out;
}

Task<ProbeVerdict> PlaylistProbe::checkWhy(ProbeTarget target, int timeoutMs) {
  // Copies of the token act on the same cancellation, so the timer's copy stops the transfer that
  // was given another.
  CancelToken cancel;
  auto timedOut = std::make_shared<bool>(false);
  // Lives in this frame: once the check is over the limit can no longer fire.
  QObject limitGuard;
  platform::Timer::singleShot(timeoutMs, &limitGuard, [cancel, timedOut] {
    *timedOut = true;
    cancel.cancel();
  });
  ProbeVerdict result(ProbeResult::unreachable, UserMsg::network);
  try {
    CancelToken probeCancel = cancel;
    auto probe = probeTarget(std::move(target), timeoutMs, std::move(probeCancel));
    const ProbeVerdict r = co_await probe;
    result = r;
  } catch (...) {
    result = ProbeVerdict(ProbeResult::unreachable, UserMsg::network);
  }
  // An expired limit outranks the verdict, even an ok that came in just as it fired.
  if (*timedOut) {
    // A reply that had begun is the provider's slowness; none at all, the way to it.
    const bool slow = result.cause == UserMsg::providerSlow;
    result = ProbeVerdict(ProbeResult::unreachable, slow ? UserMsg::providerSlow : UserMsg::network);
  }
  cancel.cancel();  // the probe is done: nothing of it may still run
  co_return result;
}

Task<ProbeVerdict> PlaylistProbe::checkEntryWhy(PlaylistEntry entry, int timeoutMs) {
  auto checking = checkWhy(ProbeTarget::fromEntry(entry), timeoutMs);
  const ProbeVerdict r = co_await checking;
  co_return r;
}

// Runs the full check and drops only the cause.
Task<ProbeResult> PlaylistProbe::check(ProbeTarget target, int timeoutMs) {
  auto checking = checkWhy(std::move(target), timeoutMs);
  const ProbeVerdict r = co_await checking;
  co_return r.result;
}

Task<ProbeResult> PlaylistProbe::checkEntry(PlaylistEntry entry, int timeoutMs) {
  auto checking = checkWhy(ProbeTarget::fromEntry(entry), timeoutMs);
  const ProbeVerdict r = co_await checking;
  co_return r.result;
}

}  // namespace ombrix
