#pragma once
// The device's facts, reported once per device identifier to the backend function
// "device-info" (never again after the backend accepted them, retried at the next start
// otherwise). UI thread.
#include <QString>
#include <functional>
#include <optional>

#include "platform/async.h"
#include "platform/json.h"

namespace ombrix {

namespace device_report_keys {
inline constexpr auto kInfoSentOnce = "device_info_sent_once_v1";
inline constexpr auto kDiagSent = "device_diag_sent_v1";
inline constexpr auto kMacAddress = "mac_address";
}  // namespace device_report_keys

struct DeviceInfoFacts {
  QString platform;
  QString deviceType;
  std::optional<QString> manufacturer;
  std::optional<QString> model;
  std::optional<QString> osVersion;
  QString ramClass;
  QString appVersion;

  // The system this build runs on: "windows", "linux" or "macos".
  static QString hostSystem();
  // For a Windows system "Windows <release>"; elsewhere the release text names the
  // distribution itself ("Debian GNU/Linux 12 (bookworm)"), with "Linux " put in front when
  // it does not say so.
  static DeviceInfoFacts fromDevice(const QString& system = hostSystem());
  // {"mac", "platform", "device_type", "manufacturer", "model", "os_version", "ram_class",
  // "app_version"} in this order; unset or empty members left out; four texts cut to 64.
  platform::OJson toBody(const QString& deviceId) const;
};

// Lower-case hex SHA-1 of the UTF-8 text.
QString sha1Hex(const QString& text);

// A POST of a JSON body to "<api base>/device-info" (8 s limits, "apikey" header, no
// authorization); the status, or none on a transport error or without a configured backend.
platform::Task<std::optional<int>> postDeviceInfo(platform::OJson body);

class DeviceInfoReport {
public:
  static DeviceInfoReport& instance();

  // True when the backend accepted the facts now.
  platform::Task<bool> reportIfNeeded(QString deviceId);

  using Post = std::function<platform::Task<std::optional<int>>(platform::OJson body)>;
  Post post = &postDeviceInfo;

private:
  bool _running = false;
};

}  // namespace ombrix
