/*
 * Turns one device call into an AuthStatus. authMac() wraps the identifier in a JSON object,
 * postAuth() has request() build the POST from the current endpoint and limits, and mapAuthReply()
 * reads the outcome. Transport errors, exceptions and unusable replies all end as
 * AuthStatus::failed() with a message, so callers look at the status and need no try block.
 */
#include "services/backend/api_service.h"

#include "platform/log.h"
#include "platform/settings.h"

namespace ombrix {

using platform::HttpClient;
using platform::HttpRequest;
using platform::HttpResult;
using platform::OJson;
using platform::Task;

BackendEndpoint BackendEndpoint::fromSettings() {
  return BackendEndpoint{platform::AppSettings::apiBase(), platform::AppSettings::apiKey()};
}

ApiService::ApiService(std::function<BackendEndpoint()> endpoint) : _endpoint(std::move(endpoint)) {}

ApiService& ApiService::instance() {
  static ApiService service;
  return service;
}

std::optional<OJson> ApiService::parseBodyMap(const QByteArray& body) {
  if (body.trimmed().isEmpty()) return std::nullopt;
  auto doc = platform::parseJson(body);
  if (!doc || !doc->is_object()) return std::nullopt;
  return doc;
}

HttpRequest ApiService::request(const QString& function, const OJson& body) const {
  // Without an endpoint function both fields are empty and the url becomes "/auth-mac", which
  // postAuth() refuses before anything is sent.
  const BackendEndpoint ep = _endpoint ? _endpoint() : BackendEndpoint{};
  HttpRequest req;
  req.method = platform::HttpMethod::Post;
  req.url = ep.apiBase + u'/' + function;
  req.headers = {{"apikey", ep.apiKey.toUtf8()}, {"Content-Type", "application/json"}};
  req.body = QByteArray::fromStdString(platform::dumpJson(body));
  req.connectTimeoutMs = _limits.connectTimeoutMs;
  req.sendTimeoutMs = _limits.sendTimeoutMs;
  req.receiveTimeoutMs = _limits.receiveTimeoutMs;
  req.totalTimeoutMs = _limits.totalTimeoutMs;
  req.maxBodyBytes = _limits.maxReplyBytes;
  platform::TransferBudget::document().applyTo(req);
  req.redirectScope = platform::RedirectScope::SameOrigin;
  // An error status has to arrive as a normal result, because mapAuthReply() takes the message
  // from its body.
  req.failOnErrorStatus = false;
  return req;
}

AuthStatus ApiService::mapAuthReply(const HttpResult& result) {
  if (!result.ok()) return AuthStatus::failed(result.error().message);
  const int status = result->status > 0 ? result->status : -1;
  const auto map = parseBodyMap(result->body);
  // A 200 with an object is settled in this block, even when fromJson rejects it. A 200 without an
  // object falls through to "Request failed (200)".
  if (status == 200 && map) {
    QString error;
    if (auto parsed = AuthStatus::fromJson(*map, &error)) return *parsed;
    return AuthStatus::failed(error.isEmpty() ? QStringLiteral("device reply: unreadable") : error);
  }
  if (map) {
    const auto it = map->find("error");
    // A 404 with {"error":"no device"} gives "no device", and an error that is not a string is
    // shown as its JSON text. A null or absent one gives "Request failed (404)".
    if (it != map->end() && !it->is_null()) {
      return AuthStatus::failed(it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                : QString::fromStdString(platform::dumpJson(*it)));
    }
  }
  return AuthStatus::failed(QStringLiteral("Request failed (%1)").arg(status));
}

Task<AuthStatus> ApiService::authMac(QString mac) {
  OJson body = OJson::object();
  body["mac"] = mac.toStdString();
  co_return co_await postAuth(std::move(body));
}

Task<AuthStatus> ApiService::postAuth(OJson body) {
  AuthStatus out;
  try {
    HttpRequest req = request(QStringLiteral("auth-mac"), body);
    if (!req.url.startsWith(QLatin1String("http"))) {
      out = AuthStatus::failed(QStringLiteral("Backend address is not configured"));
    } else {
      const HttpResult result = co_await HttpClient::send(std::move(req));
      out = mapAuthReply(result);
    }
  } catch (const std::exception& e) {
    out = AuthStatus::failed(QString::fromUtf8(e.what()));
  } catch (...) {
    out = AuthStatus::failed(QStringLiteral("Request failed"));
  }
  if (out.isUnknown()) platform::logLine("ApiService", QStringLiteral("device call failed: ") + out.message.value_or(QString()), platform::LogLevel::Warning);
  co_return out;
}

}  // namespace ombrix
