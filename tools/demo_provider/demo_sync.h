#pragma once
// The backend's cloud-sync side, in memory: sync groups with their devices, favourites and
// watch history, and six-character pairing codes. One store per server; thread-safe.
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

namespace demo {

class SyncGroups {
public:
  static constexpr int kMaxDevices = 5;
  static constexpr long long kCodeLifetimeSec = 300;

  // The group the device belongs to, if any (the device call reports it).
  std::optional<std::string> groupOf(const std::string& mac) const;

  // Puts the devices into one new group (leaving their old ones); the group id.
  std::string link(const std::set<std::string>& macs);

  struct Device {
    std::string id;
    std::string name;
    std::string platform;
    std::string appVersion;
    long long lastSeenMs = 0;
  };
  struct Row {
    nlohmann::ordered_json value;
    long long updatedMs = 0;
  };
  struct Group {
    std::set<std::string> macs;
    std::map<std::string, Row> favorites;
    std::map<std::string, Row> history;
  };
  struct Code {
    std::string group;
    long long expiresMs = 0;
    bool used = false;
  };

  mutable std::mutex mutex;
  std::map<std::string, Group> groups;
  std::map<std::string, Device> devices;  // by mac
  std::map<std::string, Code> codes;
  int nextId = 1;

  // Unlocked helpers (hold mutex).
  std::optional<std::string> groupOfLocked(const std::string& mac) const;
  void leaveLocked(const std::string& mac);
  std::string newGroupLocked();
  Device& deviceLocked(const std::string& mac);
};

}  // namespace demo
