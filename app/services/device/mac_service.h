#pragma once
// The device identifier that the maker's backend keys everything by: "OB:" and five groups
// of two characters from [0-9A-Z], e.g. "OB:F6:00:Z0:01:37". Derived from the host's
// stable device id when it gives one within 3 s, else random; kept in the preference
// "mac_address" and fixed for the life of the process.
#include "core/device_id_channel.h"
#include "platform/async.h"

#include <QString>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ombrix::channels {
class BinaryMessenger;
}

namespace ombrix {

// The host went away before it gave its stable id: the program is ending, and no identifier
// is made up (and stored) in its place.
class StableIdCancelled : public std::runtime_error {
public:
  StableIdCancelled() : std::runtime_error("the host went away before giving its device id") {}
};

class MacService {
public:
  static constexpr auto kPrefKey = "mac_address";
  static constexpr auto kAlphabet = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  // Developer setting: a stable id of our own in place of the host's, so that two programs on
  // one machine are two devices. Read from OMBRIX_DEVICE_ID or settings.json "device_id".
  static constexpr auto kOverrideSetting = "device_id";
  static constexpr int kOverrideMaxLength = 64;

  // Asks the host for its stable id; none when it gives none (time-out included).
  using StableIdSource = std::function<QCoro::Task<std::optional<StableDeviceId>>()>;

  MacService() = default;
  MacService(const MacService&) = delete;
  MacService& operator=(const MacService&) = delete;

  // The process-wide service, created on first use.
  static MacService& instance();

  // Where the stable id comes from. Without a source (or messenger) every generated
  // identifier is random. The messenger must outlive the service's use of it.
  void setStableIdSource(StableIdSource source) { _stableId = std::move(source); }
  void setMessenger(channels::BinaryMessenger* messenger);

  // With an override the identifier is derived from it alone: the stored preference is
  // neither read nor written, so dropping the override brings the device's own one back.
  void setDeviceIdOverride(std::optional<QString> id) { _override = std::move(id); }
  // Reads the setting; an invalid value is refused with a log line and no override is used.
  void useDeviceIdOverrideFromSettings();
  // 1 to 64 characters of [A-Za-z0-9._-]; nullopt (and the reason) for anything else.
  static std::optional<QString> parseDeviceIdOverride(const QString& raw, QString* reason = nullptr);

  // The device identifier; never empty once it returns. Callers that arrive while the
  // first computation runs share its result (one identifier per run, never two). Throws
  // std::runtime_error when a generated identifier cannot be stored; the identifier is then
  // still the one of this run and the next call returns it.
  platform::Task<QString> getMacAddress();

  // The identifier of this run, empty before the first successful getMacAddress().
  const QString& current() const { return _mac; }
  // Test hook: forgets the identifier of this run (the stored preference decides again).
  void forgetForTests() { _mac.clear(); }
  // Test hook: how long the next setMessenger()'s host may take to answer.
  void setHostTimeoutForTests(int ms) { _hostTimeoutMs = ms; }

  static QString macFromDeviceId(const QString& seed);
  // Seed prefix naming the platform the program runs on ("windows:" or "linux:").
  static QString platformSeedPrefix();
  static QString macFromRandom();
  static bool isValidMac(const QString& text);

private:
  struct Flight {
    bool done = false;
    QString value;
    std::exception_ptr error;
    std::vector<std::coroutine_handle<>> waiters;
  };
  struct FlightAwaiter {
    std::shared_ptr<Flight> flight;
    bool await_ready() const noexcept { return flight->done; }
    void await_suspend(std::coroutine_handle<> h) const { flight->waiters.push_back(h); }
    QString await_resume() const {
      if (flight->error) std::rethrow_exception(flight->error);
      return flight->value;
    }
  };

  platform::Task<QString> compute();
  platform::Task<QString> generateMac();

  StableIdSource _stableId;
  int _hostTimeoutMs = DeviceIdChannel::kTimeoutMs;
  std::optional<QString> _override;
  QString _mac;
  std::shared_ptr<Flight> _flight;
};

}  // namespace ombrix
