#pragma once
// What the device is and can do, read once at start-up from the host's device profile over
// the device channel, and every limit derived from it: the capability tier, the decoded-image
// cache budget, the highest video height, the HLS bitrate, the calm-UI switch and the device
// key of per-device engine records.
//
// Static, process-wide, UI thread only. The facts are written only by init() (before the
// first screen) and read afterwards; the tier is memoised.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>

#include "platform/async.h"

namespace ombrix {

namespace channels {
class BinaryMessenger;
}

enum class DeviceTier { low, mid, high };

// "low", "mid", "high": the form the device reports and the crash keys use.
QString deviceTierName(DeviceTier tier);

// The first view of the UI engine in physical pixels.
struct ViewMetrics {
  double physicalWidth = 0;
  double physicalHeight = 0;
  double ratio = 1.0;  // device pixel ratio
};

class DevicePerformance {
public:
  static constexpr int kProfileTimeoutMs = 2000;

  // Once per process: asks "getDeviceProfile" (2 s limit; silence, errors and odd replies
  // keep the defaults), reads the facts, applies the TV override setting, probes for an
  // emulator and forgets the memoised tier. A later or concurrent call returns at once.
  static platform::Task<void> init(channels::BinaryMessenger* messenger);

  // Reads one profile reply in the documented order; stops silently at the first error,
  // keeping what was read. Used by init() and by tests.
  static void applyProfile(const QVariant& reply);

  static DeviceTier tier();
  static DeviceTier iosTierFor(bool lowPower, const QString& machine, int memMb, const QString& thermal);
  static bool isHigh() { return tier() == DeviceTier::high; }

  static int maxVideoHeight();   // 720 / 1080 / 2160
  static int imageCacheSize();   // decoded-image cache entries: 200 / 180 / 260
  static int imageCacheMB();     // decoded-image cache MiB: 50 / 180 / 260

  // libmpv "hls-bitrate": "high" → "max", "medium" → "8000000", "low" → "min", else auto.
  static QString hlsBitrateForQuality(const QString& quality);
  static QString autoHlsBitrate();

  // The calm interface (`_calmUi`): low tier, emulator, or the renderer preference "copy".
  // Decorative animation (orbs, pulses, glows, reveals, shakes) runs only without it.
  static bool calmUi();
  static bool enableAnimations() { return !calmUi(); }
  static bool enableGlow() { return !calmUi(); }

  // fp + "|" + sdk (or "na"); none without a fingerprint (always none on a PC).
  static std::optional<QString> deviceKey();

  // The facts, named after the reply keys.
  static int totalMemMb();
  static bool isTv();
  static std::optional<bool> canHwDecode4kHevc();
  static std::optional<bool> hwHevc();
  static std::optional<bool> hwHevc4k();
  static std::optional<bool> hwAvc();
  static const QStringList& emuTells();
  static std::optional<QString> fp();
  static std::optional<int> sdk();
  static std::optional<QString> manufacturer();
  static std::optional<QString> model();
  static std::optional<QString> osRelease();
  static std::optional<QString> appVersionName();
  static std::optional<QString> appBuild();
  static std::optional<QString> iosMachine();
  static bool iosLowPower();
  static bool iosSimulator();
  static QString iosThermal();
  static bool isEmulator();

  // The stored "video_renderer_pref", copied once at start-up right after init().
  static QString videoRendererPref();
  static void setVideoRendererPref(const QString& pref);

  // The first view's physical size; the default looks at the application's first window
  // (or the primary screen before a window exists). Replaceable for tests.
  using ViewProbe = std::function<std::optional<ViewMetrics>()>;
  static void setViewProbe(ViewProbe probe);
  static std::optional<ViewMetrics> firstView();

  // Every fact back to its default, the tier forgotten, init allowed again.
  static void resetForTests();
};

}  // namespace ombrix
