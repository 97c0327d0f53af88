/*
 * Describes the device as a small JSON object and posts it to "device-info" until the backend has
 * accepted it once for the given device id. fromDevice gathers the facts, toBody turns them into
 * fields, and reportIfNeeded compares a stored hash of the id before sending. postDeviceInfo does
 * the actual request and is also the default sender for the diagnostics line.
 */
#include "services/device/device_info_report.h"

#include "platform/http_client.h"
#include "platform/preferences.h"
#include "services/backend/api_service.h"
#include "utils/app_version.h"
#include "utils/device_performance.h"

#include <QCryptographicHash>

namespace ombrix {

using platform::OJson;

namespace {

constexpr int kPostTimeoutMs = 8000;

// Absent or empty values leave the key out altogether. With cut set, the text is trimmed first and
// then limited to 64 characters, so a value of spaces only is left out too.
void putText(OJson& body, const char* key, const std::optional<QString>& value, bool cut) {
  if (!value) return;
  QString v = cut ? value->trimmed().left(64) : *value;
  if (v.isEmpty()) return;
  body[key] = v.toStdString();
}

}  // namespace

// Gives 40 lower-case hex digits of the UTF-8 text. They contain no "|", so the diagnostics marker
// can use that as its separator.
QString sha1Hex(const QString& text) {
  return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex());
}

QString DeviceInfoFacts::hostSystem() {
#if defined(Q_OS_WIN)
  return QStringLiteral("windows");
#elif defined(Q_OS_MACOS)
  return QStringLiteral("macos");
#else
  return QStringLiteral("linux");
#endif
}

DeviceInfoFacts DeviceInfoFacts::fromDevice(const QString& system) {
  DeviceInfoFacts f;
  f.platform = system;
  f.deviceType = system;
  f.manufacturer = DevicePerformance::manufacturer();
  // The iOS machine name is used only when there is no model.
  f.model = DevicePerformance::model() ? DevicePerformance::model() : DevicePerformance::iosMachine();
  if (const auto os = DevicePerformance::osRelease(); os && !os->trimmed().isEmpty()) {
    // On Windows a release of "11" becomes "Windows 11". On Linux the prefix is added only if the
    // name is missing: "6.8" becomes "Linux 6.8", while "Arch Linux" stays as it is.
    if (system == QLatin1String("windows")) {
      f.osVersion = QStringLiteral("Windows ") + *os;
    } else if (system == QLatin1String("linux") && !os->contains(QLatin1String("linux"), Qt::CaseInsensitive)) {
      f.osVersion = QStringLiteral("Linux ") + *os;
    } else {
      f.osVersion = *os;
    }
  }
  f.ramClass = deviceTierName(DevicePerformance::tier());
  // One version everywhere: the build's.
  f.appVersion = ombrix::appVersion();
  return f;
}

OJson DeviceInfoFacts::toBody(const QString& deviceId) const {
  OJson body = OJson::object();
  body["mac"] = deviceId.toStdString();
  putText(body, "platform", platform, false);
  putText(body, "device_type", deviceType, false);
  putText(body, "manufacturer", manufacturer, true);
  putText(body, "model", model, true);
  putText(body, "os_version", osVersion, true);
  putText(body, "ram_class", ramClass, false);
  putText(body, "app_version", appVersion, true);
  return body;
}

// Gives the HTTP status, or none when no usable reply came: a URL that does not start with "http",
// a failed request or an exception.
platform::Task<std::optional<int>> postDeviceInfo(OJson body) {
  try {
    platform::HttpRequest req = ApiService::instance().request(QStringLiteral("device-info"), body);
    if (!req.url.startsWith(QLatin1String("http"))) co_return std::nullopt;
    req.connectTimeoutMs = kPostTimeoutMs;
    req.sendTimeoutMs = kPostTimeoutMs;
    req.receiveTimeoutMs = kPostTimeoutMs;
    // Each phase may take 8 s, and the whole request at most 24 s.
    req.totalTimeoutMs = 3 * kPostTimeoutMs;
    req.maxRedirects = 0;  // the API key goes to the configured host only
    req.maxBodyBytes = 64 * 1024;
    // An error status such as 500 then comes back as a number, which callers can tell from having
    // no reply.
    req.failOnErrorStatus = false;
    const platform::HttpResult result = co_await platform::HttpClient::send(std::move(req));
    if (!result.ok()) co_return std::nullopt;
    const int status = result->status;
    co_return status;
  } catch (...) {
    co_return std::nullopt;
  }
}

DeviceInfoReport& DeviceInfoReport::instance() {
  static DeviceInfoReport report;
  return report;
}

// The id is taken by value because the coroutine may still need it after the caller's string is
// gone. A call during a running report returns false at once.
platform::Task<bool> DeviceInfoReport::reportIfNeeded(QString deviceId) {
  const QString id = deviceId.trimmed();
  if (id.isEmpty() || _running) co_return false;
  _running = true;
  bool accepted = false;
  try {
    const OJson body = DeviceInfoFacts::fromDevice().toBody(deviceId);
    // Only the id is hashed, so a new id is reported again, while a new application version or
    // system release under the same id is not.
    const QString hash = sha1Hex(id);
    auto& prefs = platform::Preferences::instance();
    // A preference that was never written is an empty optional and differs from any hash, so the
    // first run sends.
    if (prefs.getString(QString::fromLatin1(device_report_keys::kInfoSentOnce)) != hash) {
      Post send = post ? post : Post(&postDeviceInfo);
      const std::optional<int> status = co_await send(body);
      accepted = status == 200;
      // Stored only after status 200; after any other result the next call tries again.
      if (accepted) platform::Preferences::instance().setString(QString::fromLatin1(device_report_keys::kInfoSentOnce), hash);
    }
  } catch (...) {
    accepted = false;
  }
  _running = false;
  co_return accepted;
}

}  // namespace ombrix
