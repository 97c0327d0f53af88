#pragma once
// Remote device-profile rules: a small JSON document on the maker's web site
// ("<web base>/player-profiles.json") that picks the renderer and the live and VOD player
// engines for particular device models. The last well-formed document is kept in the
// preferences, applied at start-up and refreshed in the background at most every 12 hours;
// the first rule that matches this device wins. Static, process-wide, UI thread.
#include <QList>
#include <QString>
#include <functional>
#include <optional>

#include "platform/async.h"

namespace ombrix {

namespace device_profile_keys {
inline constexpr auto kDocument = "device_profiles_v1";
inline constexpr auto kFetchedAt = "device_profiles_v1_at";
}  // namespace device_profile_keys

// What a rule selects: renderer "embed"/"copy", live and VOD engines "mpv"/"media3".
struct DeviceProfile {
  std::optional<QString> r;
  std::optional<QString> live;
  std::optional<QString> vod;
  bool operator==(const DeviceProfile&) const = default;
};

struct DeviceProfileRule {
  DeviceProfile profile;
  std::optional<QString> manufacturer;  // lower-case
  std::optional<QString> model;         // lower-case
  std::optional<QString> modelPrefix;   // lower-case
  std::optional<qint64> sdkMin;
  std::optional<qint64> sdkMax;
  std::optional<qint64> ramMaxMb;

  // Device values as reported (trimmed and lower-cased here); memMb <= 0 is "not reported".
  bool matches(const std::optional<QString>& manufacturer, const std::optional<QString>& model, int memMb,
               std::optional<int> sdk) const;
};

class DeviceProfiles {
public:
  static constexpr int kMaxFetchChars = 65536;
  static constexpr int kMaxParseChars = 131072;
  static constexpr int kMaxRules = 200;
  static constexpr int kTimeoutMs = 6000;
  static constexpr qint64 kRefreshEveryMs = 12LL * 3600 * 1000;
  static constexpr int kStartupRefreshDelayMs = 6000;

  // The profile picked by the last applied rule list, or none.
  static const std::optional<DeviceProfile>& current();

  // Applies the stored document (errors ignored).
  static platform::Task<void> loadCached();

  using Fetch = std::function<platform::Task<std::optional<QString>>()>;
  using Now = std::function<qint64()>;
  // Fetches, stores and applies a new document unless one was fetched less than 12 h ago.
  // One at a time; every failure is silent and keeps what was there.
  static platform::Task<void> refreshInBackground(Fetch fetch = {}, Now now = {});

  // Empty on any fault (never a partial list).
  static QList<DeviceProfileRule> parse(const QString& text);
  static std::optional<DeviceProfile> select(const QList<DeviceProfileRule>& rules,
                                             const std::optional<QString>& manufacturer,
                                             const std::optional<QString>& model, int memMb, std::optional<int> sdk);

  // "auto" becomes the matched profile's live or VOD engine when it sets one.
  static QString effectivePref(const QString& pref, bool isLive);

  // GET of the rules document: 6 s connect and receive limits; the body only for status 200
  // and at most 65,536 characters.
  static platform::Task<std::optional<QString>> fetchDocument();
  static QString documentUrl();  // empty when the web base is not set

  static void resetForTests();
};

}  // namespace ombrix
