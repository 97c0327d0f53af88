#pragma once
// Client of the maker's backend: the device call ("auth-mac"). Every backend function is a
// POST of a JSON object to <api base>/<function> with the static key in an "apikey" header.
// Never fails to its caller: every failure becomes an AuthStatus with status "unknown".
#include "models/auth_status.h"
#include "platform/async.h"
#include "platform/http_client.h"
#include "platform/json.h"

#include <QByteArray>
#include <QString>
#include <functional>
#include <optional>

namespace ombrix {

// Where the backend lives. The key is a secret of the deployment: never logged.
struct BackendEndpoint {
  QString apiBase;  // ends in "/functions/v1", no trailing slash
  QString apiKey;

  static BackendEndpoint fromSettings();  // platform AppSettings
};

class ApiService {
public:
  static constexpr int kConnectTimeoutMs = 15000;
  static constexpr int kSendTimeoutMs = 15000;
  static constexpr int kReceiveTimeoutMs = 20000;
  // The whole call, however the server paces its bytes.
  static constexpr int kTotalTimeoutMs = 45000;
  // Backend replies are small documents (the device's playlists, a few KiB).
  static constexpr qint64 kMaxReplyBytes = 4LL * 1024 * 1024;

  struct Limits {
    int connectTimeoutMs = kConnectTimeoutMs;
    int sendTimeoutMs = kSendTimeoutMs;
    int receiveTimeoutMs = kReceiveTimeoutMs;
    int totalTimeoutMs = kTotalTimeoutMs;
    qint64 maxReplyBytes = kMaxReplyBytes;
  };

  // The endpoint is read on every call, so changed settings apply to the next call.
  explicit ApiService(std::function<BackendEndpoint()> endpoint = &BackendEndpoint::fromSettings);

  // The process-wide service (settings endpoint).
  static ApiService& instance();

  // The device call for the given identifier.
  platform::Task<AuthStatus> authMac(QString mac);

  // Posts a prepared body to "auth-mac" and maps the reply (status 200 with a JSON object:
  // the device's data; otherwise the reply's "error" or "Request failed (<status>)").
  platform::Task<AuthStatus> postAuth(platform::OJson body);

  // The JSON object a reply body holds, or none (empty, not JSON, or not an object).
  static std::optional<platform::OJson> parseBodyMap(const QByteArray& body);
  // Maps a finished request to the device-call result.
  static AuthStatus mapAuthReply(const platform::HttpResult& result);

  // A POST to a backend function with the device call's client options: the limits above,
  // and redirects only within the backend's own origin (the key never leaves it).
  platform::HttpRequest request(const QString& function, const platform::OJson& body) const;

  // Tests: shorter limits.
  void setLimits(const Limits& limits) { _limits = limits; }
  const Limits& limits() const { return _limits; }

private:
  std::function<BackendEndpoint()> _endpoint;
  Limits _limits;
};

}  // namespace ombrix
