#pragma once
// The whole persistent state of cloud sync: the "cloudsync_" preferences and the
// continue-watching wire map, each with a reader that tolerates anything stored there and a
// writer that removes the key for an empty or default value. Reads and writes go straight
// to the preferences store (0600, committed on return); the store keeps no copy.
#include <functional>
#include <QList>
#include <QMap>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "platform/json.h"
#include "platform/preferences.h"

namespace ombrix {

namespace cloudsync_keys {
inline constexpr auto kGroupId = "cloudsync_group_id";
inline constexpr auto kSince = "cloudsync_since";
inline constexpr auto kQueue = "cloudsync_queue_v1";
inline constexpr auto kHistTs = "cloudsync_hist_ts_v1";
inline constexpr auto kSeedPending = "cloudsync_seed_pending";
inline constexpr auto kAdoptedPending = "cloudsync_adopted_pending";
inline constexpr auto kPairStarts = "cloudsync_pair_starts";
inline constexpr auto kRejectedGid = "cloudsync_rejected_gid";
inline constexpr auto kHistCutoff = "cloudsync_hist_cutoff_v1";
inline constexpr auto kCarrier = "cloudsync_carrier_v1";
inline constexpr auto kClockOffset = "cloudsync_clock_off_ms";
inline constexpr auto kPrivacyAck = "cloudsync_privacy_ack_v1";
inline constexpr auto kCwWire = "tovra_cw_wire_v1";
inline constexpr int kMaxHistTs = 60;
}  // namespace cloudsync_keys

enum class CarrierState { unknown = 0, ok = 1, off = 2 };

struct CarrierRecord {
  CarrierState state = CarrierState::unknown;
  int cap = 1024;
  std::optional<qint64> offAtMs;
  std::optional<QString> appVersion;

  bool isDefault() const { return state == CarrierState::unknown && cap == 1024 && !offAtMs && !appVersion; }
  bool operator==(const CarrierRecord&) const = default;
  platform::OJson toJson() const;
  static CarrierRecord fromJson(const platform::OJson& value);
};

// Stream URL → watch time (ms), newest first when written.
using HistTimes = std::vector<std::pair<QString, qint64>>;

class CloudSyncStore {
public:
  // prefs is looked up at each access (the process-wide store can be replaced in tests).
  explicit CloudSyncStore(std::function<platform::Preferences&()> prefs) : _prefs(std::move(prefs)) {}
  explicit CloudSyncStore(platform::Preferences& prefs)
      : _prefs([p = &prefs]() -> platform::Preferences& { return *p; }) {}

  std::optional<QString> groupId() const;
  void setGroupId(const std::optional<QString>& gid);
  std::optional<qint64> since() const;
  void setSince(std::optional<qint64> utcMs);
  std::optional<QString> queueJson() const;
  void setQueueJson(const std::optional<QString>& json);
  QMap<QString, qint64> histTs() const;
  // Keeps the newest 60; an empty map removes the key.
  void setHistTs(const QMap<QString, qint64>& times);
  bool seedPending() const;
  void setSeedPending(bool on);
  bool adoptedPending() const;
  void setAdoptedPending(bool on);
  QList<qint64> pairStarts() const;
  void setPairStarts(const QList<qint64>& starts);
  std::optional<QString> rejectedGid() const;
  void setRejectedGid(const std::optional<QString>& gid);
  std::optional<qint64> histCutoffMs() const;
  void setHistCutoffMs(std::optional<qint64> ms);
  CarrierRecord carrier() const;
  void setCarrier(const CarrierRecord& record);
  qint64 clockOffsetMs() const;
  void setClockOffsetMs(qint64 ms);
  bool privacyAck() const;
  void setPrivacyAck();
  std::optional<QString> cwWireJson() const;
  void setCwWireJson(const std::optional<QString>& json);

  // A fresh install forgets the sync state of the earlier one but keeps the group, the
  // carrier record, the clock offset and the privacy acknowledgement.
  static void resetAfterFreshInstall(platform::Preferences& prefs);

private:
  std::optional<QString> str(const char* key) const;
  bool flag(const char* key) const;
  void set(const char* key, const std::optional<platform::PrefValue>& value);

  platform::Preferences& prefs() const { return _prefs(); }

  std::function<platform::Preferences&()> _prefs;
};

}  // namespace ombrix
