/*
 * Sends cloud-sync operations as JSON POST requests and turns each outcome into a typed result or
 * a CloudSyncApiException. An operation builds its body, callRaw passes it through the gate to the
 * transport, and classify maps the HTTP status to an error kind. Operations that read fields from
 * the reply go through call, which also insists on a JSON object; a pull hands the raw bytes to a
 * replaceable parser instead. Callers therefore have one exception type to handle for connection
 * failures, refusals and unreadable replies.
 */
#include "services/cloudsync/cloudsync_api.h"

#include <cmath>

#include "platform/clock.h"
#include "platform/http_client.h"
#include "services/backend/api_service.h"
#include "services/backend/backend_gate.h"

namespace ombrix {

using platform::OJson;
using platform::Task;
namespace net = cloudsync_net;

// There is no default case, so a compiler with switch warnings on can point out a kind added
// without a name. The last return covers a value outside the enum.
QString cloudSyncErrorKindName(CloudSyncErrorKind kind) {
  switch (kind) {
    case CloudSyncErrorKind::network: return QStringLiteral("network");
    case CloudSyncErrorKind::timeout: return QStringLiteral("timeout");
    case CloudSyncErrorKind::unauthorized: return QStringLiteral("unauthorized");
    case CloudSyncErrorKind::badRequest: return QStringLiteral("badRequest");
    case CloudSyncErrorKind::notFound: return QStringLiteral("notFound");
    case CloudSyncErrorKind::expired: return QStringLiteral("expired");
    case CloudSyncErrorKind::alreadyUsed: return QStringLiteral("alreadyUsed");
    case CloudSyncErrorKind::groupFull: return QStringLiteral("groupFull");
    case CloudSyncErrorKind::rateLimited: return QStringLiteral("rateLimited");
    case CloudSyncErrorKind::server: return QStringLiteral("server");
    case CloudSyncErrorKind::parse: return QStringLiteral("parse");
    case CloudSyncErrorKind::tooLarge: return QStringLiteral("tooLarge");
    case CloudSyncErrorKind::cancelled: return QStringLiteral("cancelled");
  }
  return QStringLiteral("network");
}

// text() reads the kind and the status, so it is called in the body, after the initialisers have
// set them. The server's own words are kept separately and do not enter this text.
CloudSyncApiException::CloudSyncApiException(CloudSyncErrorKind kind, int httpStatus, std::optional<qint64> retryAfterMs,
                                             QString serverError)
    : _kind(kind), _status(httpStatus), _retryAfterMs(retryAfterMs), _serverError(std::move(serverError)) {
  _what = text().toStdString();
}

QString CloudSyncApiException::text() const {
  return QStringLiteral("CloudSyncApiException(%1,%2)").arg(cloudSyncErrorKindName(_kind)).arg(_status);
}

// A 401 can mean a refused key or a refused device, and only the wording tells them apart.
// "Invalid JWT" counts as the key, whatever its letter case.
bool CloudSyncApiException::refusesApiKey() const {
  if (_kind != CloudSyncErrorKind::unauthorized || _status != 401) return false;
  const QString text = _serverError.toLower();
  return text.contains(QLatin1String("api key")) || text.contains(QLatin1String("apikey")) ||
         text.contains(QLatin1String("api_key")) || text.contains(QLatin1String("jwt"));
}

// The other half of the 401 split: a reply with no recognised wording, even an empty one, counts
// as a refused membership.
bool CloudSyncApiException::refusesMembership() const {
  return _kind == CloudSyncErrorKind::unauthorized && _status == 401 && !refusesApiKey();
}

// The badRequest kind also covers statuses such as 403, which are not dropped. The ones listed say
// the request itself was refused; 0 is the local refusal devicesRename raises before sending.
bool CloudSyncApiException::dropsOperation() const {
  return _kind == CloudSyncErrorKind::badRequest && (_status == 0 || _status == 400 || _status == 413 || _status == 422);
}

// Reads only the seconds form of the header; an HTTP date gives none. Up to 18 digits always fit a
// qint64, and testing each character also refuses signs, so "120" gives 120 while "+5" gives none.
std::optional<qint64> parseRetryAfter(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString t = value->trimmed();
  if (t.isEmpty() || t.size() > 18) return std::nullopt;
  for (QChar c : t)
    if (c < u'0' || c > u'9') return std::nullopt;
  bool ok = false;
  const qint64 n = t.toLongLong(&ok);
  if (!ok || n < 0) return std::nullopt;
  return n;
}

// ---- transport ----------------------------------------------------------------------------

HttpCloudSyncTransport::HttpCloudSyncTransport(std::function<BackendEndpoint()> endpoint, int deadlineMs)
    : _endpoint(std::move(endpoint)), _deadlineMs(deadlineMs) {}

namespace {

CloudSyncApiException transportFailure(const platform::HttpError& error) {
  using K = platform::HttpError::Kind;
  switch (error.kind) {
    case K::TooLarge: return CloudSyncApiException(CloudSyncErrorKind::tooLarge);
    case K::Timeout: return CloudSyncApiException(CloudSyncErrorKind::timeout);
    case K::Cancelled: return CloudSyncApiException(CloudSyncErrorKind::cancelled);
    default: return CloudSyncApiException(CloudSyncErrorKind::network);
  }
}

platform::HttpRequest buildRequest(const BackendEndpoint& ep, const QString& function, const QByteArray& body,
                                   qint64 maxBytes, int receiveTimeoutMs, int deadlineMs) {
  // An unset or unusable base address is reported like a lost connection, before any request is
  // made.
  if (!ep.apiBase.startsWith(QLatin1String("http")) || function.isEmpty())
    throw CloudSyncApiException(CloudSyncErrorKind::network);
  platform::HttpRequest req;
  req.method = platform::HttpMethod::Post;
  req.url = ep.apiBase + u'/' + function;
  const QByteArray key = ep.apiKey.toUtf8();
  req.headers = {{"apikey", key}, {"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}};
  req.body = body;
  req.sendTimeoutMs = net::kSendTimeoutMs;
  req.receiveTimeoutMs = receiveTimeoutMs;
  req.totalTimeoutMs = deadlineMs;
  req.maxBodyBytes = maxBytes;
  platform::TransferBudget::document().applyTo(req);
  // Error statuses must come back as ordinary responses, because classify needs their status, body
  // and retry time.
  req.failOnErrorStatus = false;
  // The key travels in headers: it never follows a redirect elsewhere.
  req.redirectScope = platform::RedirectScope::SameOrigin;
  return req;
}

}  // namespace

// The parameters are taken by value so that they live in the coroutine's frame and stay valid
// across the wait, even if the caller's own variables are gone.
Task<CloudSyncRawResponse> HttpCloudSyncTransport::post(QString function, QByteArray body, qint64 maxBytes,
                                                        int receiveTimeoutMs) {
  platform::HttpRequest req;
  try {
    // The endpoint is asked for on each post, so a provider may answer differently from one
    // request to the next.
    const BackendEndpoint ep = _endpoint ? _endpoint() : BackendEndpoint::fromSettings();
    req = buildRequest(ep, function, body, maxBytes, receiveTimeoutMs, _deadlineMs);
  } catch (const CloudSyncApiException&) {
    // Rethrown first so that its own kind survives; the catch-all below would turn it into
    // network.
    throw;
  } catch (...) {
    throw CloudSyncApiException(CloudSyncErrorKind::network);
  }
  platform::HttpResult result;
  try {
    auto task = platform::HttpClient::send(std::move(req));
    result = co_await task;
  } catch (...) {
    throw CloudSyncApiException(CloudSyncErrorKind::network);
  }
  if (!result.ok()) throw transportFailure(result.error());
  const platform::HttpResponse& r = result.value();
  // Checks the size of the body actually received; one of exactly maxBytes still passes.
  if (r.body.size() > maxBytes) throw CloudSyncApiException(CloudSyncErrorKind::tooLarge);
  CloudSyncRawResponse out;
  // A missing status becomes 0, which classify reports as a server failure.
  out.status = r.status > 0 ? r.status : 0;
  out.body = r.body;
  if (r.hasHeader("retry-after")) out.retryAfterSec = parseRetryAfter(QString::fromLatin1(r.header("retry-after")));
  co_return out;
}

// ---- API ----------------------------------------------------------------------------------

CloudSyncApi::CloudSyncApi(std::shared_ptr<CloudSyncTransport> transport, BackendGate* gate, PullParser parser)
    : _transport(std::move(transport)),
      _gate(gate ? gate : &BackendGate::instance()),
      _parser(parser ? std::move(parser) : PullParser(&defaultPullParser)),
      _appVersion(QStringLiteral(OMBRIX_APP_VERSION)) {}

// Takes the error as a plain string, or as an object whose first member is a string or a list
// starting with one: {"error":{"name":["too long"]}} gives "too long". Later members are not
// looked at, and any other shape gives an empty text.
QString CloudSyncApi::errorText(const QByteArray& body) {
  const auto doc = platform::parseJson(body);
  if (!doc || !doc->is_object()) return {};
  const auto it = doc->find("error");
  if (it == doc->end()) return {};
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  if (it->is_object() && !it->empty()) {
    const OJson& first = it->begin().value();
    if (first.is_string()) return QString::fromStdString(first.get<std::string>());
    if (first.is_array() && !first.empty() && first.front().is_string())
      return QString::fromStdString(first.front().get<std::string>());
  }
  return {};
}

// Returns none for a 2xx status. The order of the tests matters: the final return relies on
// everything but the unnamed 4xx statuses having been handled before it.
std::optional<CloudSyncApiException> CloudSyncApi::classify(const CloudSyncRawResponse& response) {
  using K = CloudSyncErrorKind;
  const int s = response.status;
  if (s >= 200 && s <= 299) return std::nullopt;
  std::optional<qint64> retry;
  // Capped while still in seconds: an 18-digit value times 1000 would overflow a qint64. Only 429
  // and 5xx pass the wait on.
  if (response.retryAfterSec) retry = std::min(*response.retryAfterSec, net::kMaxRetryAfterSec) * 1000;
  // Redirects that were not followed and a status of 0 end here, without a retry time.
  if (s < 200 || (s >= 300 && s <= 399)) return CloudSyncApiException(K::server, s);
  if (s >= 500) return CloudSyncApiException(K::server, s, retry);
  if (s == 429) return CloudSyncApiException(K::rateLimited, s, retry);
  if (s == 401) {
    // A gateway names its refusal in "message" or "msg" rather than "error".
    QString text = errorText(response.body);
    if (text.isEmpty()) {
      if (const auto doc = platform::parseJson(response.body); doc && doc->is_object()) {
        for (const char* key : {"message", "msg"}) {
          const auto it = doc->find(key);
          if (it != doc->end() && it->is_string()) {
            text = QString::fromStdString(it->get<std::string>());
            break;
          }
        }
      }
    }
    // The text travels along because refusesApiKey decides by it: {"msg":"Invalid JWT"} must not
    // be taken for a lost membership.
    return CloudSyncApiException(K::unauthorized, s, std::nullopt, text);
  }
  if (s == 404) return CloudSyncApiException(K::notFound, s);
  // A request time-out is retried like any other time-out.
  if (s == 408) return CloudSyncApiException(K::timeout, s);
  if (s == 410) return CloudSyncApiException(K::expired, s);
  if (s == 409) {
    // The status alone does not tell a full group from a used code; without the word "maximum" it
    // counts as used.
    const bool full = errorText(response.body).toLower().contains(QLatin1String("maximum"));
    return CloudSyncApiException(full ? K::groupFull : K::alreadyUsed, s);
  }
  return CloudSyncApiException(K::badRequest, s);
}

Task<CloudSyncRawResponse> CloudSyncApi::callRaw(QString function, OJson body, int receiveTimeoutMs) {
  const QByteArray text = QByteArray::fromStdString(platform::dumpJson(body));
  CloudSyncRawResponse response;
  try {
    // The job holds its own share of the transport and copies of the values instead of this
    // object, so what it uses stays alive for as long as the gate keeps the job.
    std::shared_ptr<CloudSyncTransport> transport = _transport;
    std::function<Task<CloudSyncRawResponse>()> job = [transport, function, text, receiveTimeoutMs]() {
      return transport->post(function, text, net::kMaxReplyBytes, receiveTimeoutMs);
    };
    auto task = _gate->run<CloudSyncRawResponse>(std::move(job));
    response = co_await task;
  } catch (const CloudSyncApiException&) {
    throw;
  } catch (...) {
    throw CloudSyncApiException(CloudSyncErrorKind::network);
  }
  // Judged after the gate has finished, so to the gate a refused request is still a normally
  // returned response.
  if (auto failure = classify(response)) throw *failure;
  co_return response;
}

// Even a 2xx reply fails here when it is empty, a list or no JSON. The 200 in the error is fixed
// and may differ from the status received.
Task<OJson> CloudSyncApi::call(QString function, OJson body) {
  auto task = callRaw(std::move(function), std::move(body));
  const CloudSyncRawResponse response = co_await task;
  auto doc = platform::parseJson(response.body);
  if (!doc || !doc->is_object()) throw CloudSyncApiException(CloudSyncErrorKind::parse, 200);
  co_return std::move(*doc);
}

// Fields without a usable value are left out instead of being sent empty. The name is trimmed
// before it is cut, so leading blanks do not use up its length, and a platform must match the list
// exactly, letter case included.
void CloudSyncApi::putDevice(OJson& body, const QString& name, const QString& platform) const {
  const QString n = name.trimmed().left(cloudsync_limits::kMaxDeviceName);
  if (!n.isEmpty()) body["device_name"] = n.toStdString();
  static const QStringList allowed = {QStringLiteral("ios"),   QStringLiteral("macos"), QStringLiteral("android"),
                                      QStringLiteral("firetv"), QStringLiteral("atv"),   QStringLiteral("windows")};
  if (allowed.contains(platform)) body["platform"] = platform.toStdString();
  const QString v = _appVersion.trimmed();
  if (!v.isEmpty()) body["app_version"] = v.toStdString();
}

namespace {

OJson baseBody(const QString& mac, const QString& groupId) {
  OJson b = OJson::object();
  b["mac"] = CloudSyncApi::macOf(mac).toStdString();
  b["sync_group_id"] = groupId.toStdString();
  return b;
}

// A key present in both takes the value from members, so the order of the calls decides which one
// stays.
void appendMembers(OJson& body, const OJson& members) {
  for (auto it = members.begin(); it != members.end(); ++it) body[it.key()] = it.value();
}

// Treats a missing key, a value that is no string and an empty string alike, which lets callers
// test for one case only.
std::optional<QString> nonEmptyText(const OJson& obj, const char* key) {
  const auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  QString s = QString::fromStdString(it->get<std::string>());
  if (s.isEmpty()) return std::nullopt;
  return s;
}

}  // namespace

Task<qint64> CloudSyncApi::statePush(PushBatch batch, bool carrier, QString groupId, QString mac, int maxWire) {
  OJson body = baseBody(mac, groupId);
  const OJson members = batch.toJson(carrier, maxWire);
  for (auto it = members.begin(); it != members.end(); ++it) body[it.key()] = it.value();
  auto task = call(QStringLiteral("sync-state-push"), std::move(body));
  const OJson reply = co_await task;
  // The push has already succeeded at this point, so a missing or unreadable server time falls
  // back to the local clock and raises no error.
  if (const auto t = nonEmptyText(reply, "server_time"))
    if (const auto ms = parseSyncTime(*t)) co_return *ms;
  co_return platform::Clock::nowMs();
}

// Uses callRaw because the body goes to the parser as bytes, and because a pull has a receive
// limit of its own.
Task<PullResult> CloudSyncApi::statePull(QString groupId, QString mac, std::optional<QString> since) {
  OJson body = baseBody(mac, groupId);
  if (since) body["since"] = since->toStdString();
  auto task = callRaw(QStringLiteral("sync-state-pull"), std::move(body), net::kPullReceiveTimeoutMs);
  CloudSyncRawResponse response = co_await task;
  PullResult result;
  try {
    auto parse = _parser(std::move(response.body));
    result = co_await parse;
  } catch (...) {
    // An exception from the parser is turned into a failed result, so both ways of failing leave
    // through the single throw below.
    result = PullResult::parseFailed();
  }
  if (!result.ok) throw CloudSyncApiException(CloudSyncErrorKind::parse, 200);
  co_return result;
}

Task<PairStartResult> CloudSyncApi::pairStart(QString deviceName, QString mac, QString platform) {
  OJson body = OJson::object();
  body["mac"] = macOf(mac).toStdString();
  putDevice(body, deviceName, platform);
  auto task = call(QStringLiteral("sync-pair-start"), std::move(body));
  const OJson reply = co_await task;
  PairStartResult r;
  const auto code = nonEmptyText(reply, "code");
  const auto group = nonEmptyText(reply, "sync_group_id");
  // Pairing cannot go on without both values, so a reply that lacks either is treated as
  // unreadable.
  if (!code || !group) throw CloudSyncApiException(CloudSyncErrorKind::parse, 200);
  r.code = *code;
  r.groupId = *group;
  // Stays at five minutes when the reply gives no usable number.
  r.expiresInSec = 300;
  if (const auto it = reply.find("expires_in_sec"); it != reply.end() && it->is_number()) {
    const double d = it->get<double>();
    // The bound keeps the value within int, as converting a larger double would be undefined.
    // 299.9 becomes 299, while 1e12 leaves the 300 in place.
    if (std::isfinite(d) && std::fabs(d) < 1e9) r.expiresInSec = int(std::trunc(d));
  }
  co_return r;
}

Task<PairClaimResult> CloudSyncApi::pairClaim(QString code, QString deviceName, QString mac, bool merge,
                                              QString platform) {
  OJson body = OJson::object();
  // A code typed as " ab12 " is sent as "AB12".
  body["code"] = code.trimmed().toUpper().toStdString();
  body["mac"] = macOf(mac).toStdString();
  putDevice(body, deviceName, platform);
  body["merge"] = merge;
  auto task = call(QStringLiteral("sync-pair-claim"), std::move(body));
  const OJson reply = co_await task;
  const auto group = nonEmptyText(reply, "sync_group_id");
  if (!group) throw CloudSyncApiException(CloudSyncErrorKind::parse, 200);
  co_return PairClaimResult{*group};
}

Task<QList<SyncDevice>> CloudSyncApi::devicesList(QString groupId, QString mac) {
  OJson body = OJson::object();
  body["action"] = "list";
  appendMembers(body, baseBody(mac, groupId));
  auto task = call(QStringLiteral("sync-devices-manage"), std::move(body));
  const OJson reply = co_await task;
  const auto it = reply.find("devices");
  // A reply without "devices" counts as an empty list and not as an error.
  co_return it == reply.end() ? QList<SyncDevice>() : parseDevices(*it);
}

Task<void> CloudSyncApi::devicesUnlink(QString groupId, QString mac, QString targetDeviceId) {
  OJson body = OJson::object();
  body["action"] = "unlink";
  appendMembers(body, baseBody(mac, groupId));
  body["target_device_id"] = targetDeviceId.toStdString();
  // Only the status matters here, so callRaw is enough and an empty success reply is accepted.
  auto task = callRaw(QStringLiteral("sync-devices-manage"), std::move(body));
  co_await task;
}

Task<void> CloudSyncApi::devicesRename(QString name, QString groupId, QString mac, QString targetDeviceId) {
  const QString n = name.trimmed().left(cloudsync_limits::kMaxDeviceName);
  // A blank name is refused before anything is sent, unlike in putDevice, which just omits it.
  // Status 0 marks the refusal as local, and dropsOperation counts it as one to drop.
  if (n.isEmpty()) throw CloudSyncApiException(CloudSyncErrorKind::badRequest, 0);
  OJson body = OJson::object();
  body["action"] = "rename";
  appendMembers(body, baseBody(mac, groupId));
  body["target_device_id"] = targetDeviceId.toStdString();
  body["device_name"] = n.toStdString();
  auto task = callRaw(QStringLiteral("sync-devices-manage"), std::move(body));
  co_await task;
}

}  // namespace ombrix
