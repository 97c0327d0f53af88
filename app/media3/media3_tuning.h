#pragma once
// How the native player is created for a live session: its load profile by device class and
// UHD, its decoder and release switches, and the argument map of the native "create" call.
#include <QString>
#include <QVariantMap>
#include <optional>

#include "media3/media3_error_policy.h"
#include "utils/device_performance.h"

namespace ombrix {

// Video decoder selection sent at create.
enum class Media3VideoSelector { hwOnly, hwFirst, hwStrict, platformDefault };
QString media3VideoSelectorWire(Media3VideoSelector selector);  // "hwOnly", "hwFirst", "hwStrict", "default"

struct Media3LoadProfile {
  int minBufferMs = 0;
  int maxBufferMs = 0;
  int bufferForPlaybackMs = 0;
  int bufferForPlaybackAfterRebufferMs = 0;
  int targetBufferBytes = 0;

  // The same profile when it is consistent, else a repaired copy.
  Media3LoadProfile sanitized() const;
  bool operator==(const Media3LoadProfile&) const = default;
};

// Build-time replacements; all empty in the shipped configuration.
struct Media3TuningOverrides {
  QString releaseTimeoutMs;
  QString urlPreference;  // "asGiven" or "preferHls"
  QString hwDecodersOnly;
  QString asyncQueueing;
  QString rebuildPlayerPerOpen;
  // The texts this build was made with (OMBRIX_MEDIA3_* compile definitions, else empty).
  static Media3TuningOverrides shipped();
};

struct Media3Tuning {
  Media3LoadProfile profile;
  bool hwDecodersOnly = true;
  bool asyncQueueing = true;
  bool rebuildPlayerPerOpen = false;
  int releaseTimeoutMs = 500;
  int detachSurfaceTimeoutMs = 500;
  bool keepScreenOn = true;
  Media3UrlPreference urlPreference = Media3UrlPreference::asGiven;
  std::optional<Media3VideoSelector> videoSelector;

  // Live tuning of a device tier and the request's UHD flag.
  static Media3Tuning forChannel(DeviceTier tier, bool uhd);
  static Media3Tuning applyOverrides(const Media3Tuning& tuning,
                                     const Media3TuningOverrides& overrides = Media3TuningOverrides::shipped());
  QVariantMap toCreateArgs() const;

  // The live controller's buffer tier: the device tier (mid when it can't be read), low when
  // the device's total memory is known and below 3072 MB.
  static DeviceTier bufferTier(std::optional<DeviceTier> tier, int totalMemMb);

  bool operator==(const Media3Tuning&) const = default;
};

}  // namespace ombrix
