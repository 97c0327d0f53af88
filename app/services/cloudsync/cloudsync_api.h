#pragma once
// The road of every cloud-sync call to the maker's backend: the body is encoded, the call
// waits its turn at the BackendGate, goes out as one HTTPS POST through the transport, and
// every failure comes back as one CloudSyncApiException with its kind. Exception texts and
// logs never carry a URL, the key or a body.
#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async.h"
#include "platform/json.h"
#include "services/cloudsync/cloudsync_models.h"

namespace ombrix {

class BackendGate;
struct BackendEndpoint;

// By index: the index is what crash reports carry.
enum class CloudSyncErrorKind {
  network = 0,
  timeout = 1,
  unauthorized = 2,
  badRequest = 3,
  notFound = 4,
  expired = 5,
  alreadyUsed = 6,
  groupFull = 7,
  rateLimited = 8,
  server = 9,
  parse = 10,
  tooLarge = 11,
  cancelled = 12,
};

QString cloudSyncErrorKindName(CloudSyncErrorKind kind);

class CloudSyncApiException : public std::exception {
public:
  CloudSyncApiException(CloudSyncErrorKind kind, int httpStatus = 0, std::optional<qint64> retryAfterMs = std::nullopt,
                        QString serverError = {});

  CloudSyncErrorKind kind() const { return _kind; }
  int httpStatus() const { return _status; }
  const std::optional<qint64>& retryAfterMs() const { return _retryAfterMs; }
  // The backend's own error text of a refused call (for telling a refused device from a
  // refused key); never logged.
  const QString& serverError() const { return _serverError; }
  // A 401 from a sync function: this device is no longer in the group, which ends the
  // pairing. Only the gateway's refusal of the API key itself (its text names the key or
  // its token) is an ordinary failure that keeps the group and the queue.
  bool refusesMembership() const;
  bool refusesApiKey() const;
  // A refusal of the request itself (400, 413, 422, or a request refused before sending):
  // the operation can never succeed and is dropped. Any other 4xx keeps the queue.
  bool dropsOperation() const;
  // "CloudSyncApiException(<kind>,<status>)"
  QString text() const;
  const char* what() const noexcept override { return _what.c_str(); }

private:
  CloudSyncErrorKind _kind;
  int _status;
  std::optional<qint64> _retryAfterMs;
  QString _serverError;
  std::string _what;
};

struct CloudSyncRawResponse {
  int status = 0;
  QByteArray body;
  std::optional<qint64> retryAfterSec;
};

// Whole seconds of a Retry-After value; none for a negative number, a date or garbage.
std::optional<qint64> parseRetryAfter(const std::optional<QString>& value);

namespace cloudsync_net {
inline constexpr qint64 kMaxReplyBytes = 8LL * 1024 * 1024;
inline constexpr int kDeadlineMs = 45000;
inline constexpr int kSendTimeoutMs = 10000;
inline constexpr int kReceiveTimeoutMs = 20000;
inline constexpr int kPullReceiveTimeoutMs = 30000;
inline constexpr qint64 kMaxRetryAfterSec = 3600;
}  // namespace cloudsync_net

class CloudSyncTransport {
public:
  virtual ~CloudSyncTransport() = default;
  // Any HTTP status is a response; failures throw CloudSyncApiException (network, timeout,
  // cancelled or tooLarge, status 0).
  virtual platform::Task<CloudSyncRawResponse> post(QString function, QByteArray body, qint64 maxBytes,
                                                    int receiveTimeoutMs) = 0;
};

class HttpCloudSyncTransport final : public CloudSyncTransport {
public:
  // The endpoint is read on every call (settings may change); deadlineMs bounds one call.
  explicit HttpCloudSyncTransport(std::function<BackendEndpoint()> endpoint = {},
                                  int deadlineMs = cloudsync_net::kDeadlineMs);
  platform::Task<CloudSyncRawResponse> post(QString function, QByteArray body, qint64 maxBytes,
                                            int receiveTimeoutMs) override;

private:
  std::function<BackendEndpoint()> _endpoint;
  int _deadlineMs;
};

class CloudSyncApi {
public:
  using PullParser = std::function<platform::Task<PullResult>(QByteArray)>;

  explicit CloudSyncApi(std::shared_ptr<CloudSyncTransport> transport, BackendGate* gate = nullptr,
                        PullParser parser = &defaultPullParser);

  // The application's version sent with pairing calls.
  void setAppVersion(QString version) { _appVersion = std::move(version); }
  const QString& appVersion() const { return _appVersion; }

  platform::Task<qint64> statePush(PushBatch batch, bool carrier, QString groupId, QString mac,
                                   int maxWire = cloudsync_limits::kDefaultMaxWire);
  platform::Task<PullResult> statePull(QString groupId, QString mac, std::optional<QString> since);
  platform::Task<PairStartResult> pairStart(QString deviceName, QString mac, QString platform);
  platform::Task<PairClaimResult> pairClaim(QString code, QString deviceName, QString mac, bool merge, QString platform);
  platform::Task<QList<SyncDevice>> devicesList(QString groupId, QString mac);
  platform::Task<void> devicesUnlink(QString groupId, QString mac, QString targetDeviceId);
  platform::Task<void> devicesRename(QString name, QString groupId, QString mac, QString targetDeviceId);

  // The exception for a response, or none for 2xx.
  static std::optional<CloudSyncApiException> classify(const CloudSyncRawResponse& response);
  static QString errorText(const QByteArray& body);
  static QString macOf(const QString& mac) { return mac.trimmed().toUpper(); }

  // Shared by the pair calls: "device_name"?, "platform"?, "app_version"?.
  void putDevice(platform::OJson& body, const QString& name, const QString& platform) const;

private:
  platform::Task<CloudSyncRawResponse> callRaw(QString function, platform::OJson body,
                                               int receiveTimeoutMs = cloudsync_net::kReceiveTimeoutMs);
  platform::Task<platform::OJson> call(QString function, platform::OJson body);

  std::shared_ptr<CloudSyncTransport> _transport;
  BackendGate* _gate;
  PullParser _parser;
  QString _appVersion;
};

}  // namespace ombrix
