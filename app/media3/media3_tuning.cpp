/*
 * Chooses buffer sizes and player switches and turns them into the argument map for creating the
 * native player. The load profile is picked by device tier and UHD, then repaired where its values
 * contradict each other, while build-time texts may override the release timeout, the URL
 * preference and three switches. Each step works on a copy, so the tuning passed in stays
 * unchanged.
 */
#include "media3/media3_tuning.h"

#include <algorithm>

namespace ombrix {

namespace {

// 32 MiB, the same figure as the non-UHD profile outside the low tier.
constexpr int kDefaultTargetBytes = 33554432;

// QStringLiteral takes only a string literal, so a build that sets one of these macros must define
// it with its quotes.
#define OMBRIX_MEDIA3_TEXT(name) QStringLiteral(name)
#ifndef OMBRIX_MEDIA3_RELEASE_TIMEOUT_MS
#define OMBRIX_MEDIA3_RELEASE_TIMEOUT_MS ""
#endif
#ifndef OMBRIX_MEDIA3_URL_PREFERENCE
#define OMBRIX_MEDIA3_URL_PREFERENCE ""
#endif
#ifndef OMBRIX_MEDIA3_HW_DECODERS_ONLY
#define OMBRIX_MEDIA3_HW_DECODERS_ONLY ""
#endif
#ifndef OMBRIX_MEDIA3_ASYNC_QUEUEING
#define OMBRIX_MEDIA3_ASYNC_QUEUEING ""
#endif
#ifndef OMBRIX_MEDIA3_REBUILD_PER_OPEN
#define OMBRIX_MEDIA3_REBUILD_PER_OPEN ""
#endif

// Text outside the six known words leaves value as it was: " ON " switches it on, "yes" changes
// nothing.
void overrideSwitch(const QString& text, bool& value) {
  const QString t = text.trimmed().toLower();
  if (t == u"on" || t == u"true" || t == u"1") value = true;
  if (t == u"off" || t == u"false" || t == u"0") value = false;
}

}  // namespace

QString media3VideoSelectorWire(Media3VideoSelector selector) {
  switch (selector) {
    case Media3VideoSelector::hwOnly: return QStringLiteral("hwOnly");
    case Media3VideoSelector::hwFirst: return QStringLiteral("hwFirst");
    case Media3VideoSelector::hwStrict: return QStringLiteral("hwStrict");
    // Leaves the switch for the shared return, which also catches a value outside the enum.
    case Media3VideoSelector::platformDefault: break;
  }
  return QStringLiteral("default");
}

Media3LoadProfile Media3LoadProfile::sanitized() const {
  const bool consistent = bufferForPlaybackMs >= 0 && bufferForPlaybackAfterRebufferMs >= 0 &&
                          minBufferMs >= bufferForPlaybackMs && minBufferMs >= bufferForPlaybackAfterRebufferMs &&
                          maxBufferMs >= minBufferMs && targetBufferBytes > 0;
  if (consistent) return *this;
  Media3LoadProfile p = *this;
  // The order matters, as each bound builds on the one before: negative playback values rise to 0,
  // the minimum rises to both of them, then the maximum to the minimum. With playback values 2500
  // and 3000, a minimum of 2000 and a maximum of 1000 both end at 3000.
  p.bufferForPlaybackMs = std::max(p.bufferForPlaybackMs, 0);
  p.bufferForPlaybackAfterRebufferMs = std::max(p.bufferForPlaybackAfterRebufferMs, 0);
  p.minBufferMs = std::max({p.minBufferMs, p.bufferForPlaybackMs, p.bufferForPlaybackAfterRebufferMs});
  p.maxBufferMs = std::max(p.maxBufferMs, p.minBufferMs);
  if (p.targetBufferBytes < 1) p.targetBufferBytes = kDefaultTargetBytes;
  return p;
}

Media3TuningOverrides Media3TuningOverrides::shipped() {
  // Filled by position: the values must keep the order of the struct's fields, and as all are text
  // the compiler would not notice a swap.
  return {OMBRIX_MEDIA3_TEXT(OMBRIX_MEDIA3_RELEASE_TIMEOUT_MS), OMBRIX_MEDIA3_TEXT(OMBRIX_MEDIA3_URL_PREFERENCE),
          OMBRIX_MEDIA3_TEXT(OMBRIX_MEDIA3_HW_DECODERS_ONLY), OMBRIX_MEDIA3_TEXT(OMBRIX_MEDIA3_ASYNC_QUEUEING),
          OMBRIX_MEDIA3_TEXT(OMBRIX_MEDIA3_REBUILD_PER_OPEN)};
}

Media3Tuning Media3Tuning::forChannel(DeviceTier tier, bool uhd) {
  Media3Tuning t;
  // The last figure is the byte target: 40 MiB for UHD and 20 MiB otherwise on the low tier, 64
  // and 32 MiB on the others.
  if (tier == DeviceTier::low)
    t.profile = uhd ? Media3LoadProfile{5000, 12000, 2500, 3000, 41943040}
                    : Media3LoadProfile{3000, 10000, 1500, 2500, 20971520};
  else
    t.profile = uhd ? Media3LoadProfile{5000, 15000, 2500, 3000, 67108864}
                    : Media3LoadProfile{4000, 12000, 2000, 3000, 33554432};
  return t;
}

Media3Tuning Media3Tuning::applyOverrides(const Media3Tuning& tuning, const Media3TuningOverrides& overrides) {
  Media3Tuning t = tuning;
  t.profile = t.profile.sanitized();
  bool ok = false;
  const int release = overrides.releaseTimeoutMs.trimmed().toInt(&ok);
  // Text that is not a whole number keeps the tuning's own timeout.
  if (ok) t.releaseTimeoutMs = release;
  const QString pref = overrides.urlPreference.trimmed().toLower();
  if (pref == u"asgiven") t.urlPreference = Media3UrlPreference::asGiven;
  if (pref == u"preferhls") t.urlPreference = Media3UrlPreference::preferHls;
  overrideSwitch(overrides.hwDecodersOnly, t.hwDecodersOnly);
  overrideSwitch(overrides.asyncQueueing, t.asyncQueueing);
  overrideSwitch(overrides.rebuildPlayerPerOpen, t.rebuildPlayerPerOpen);
  // Clamped after the overrides so that they are bounded too: "5000" becomes 1000 and "50" becomes
  // 100.
  t.releaseTimeoutMs = std::clamp(t.releaseTimeoutMs, 100, 1000);
  t.detachSurfaceTimeoutMs = std::clamp(t.detachSurfaceTimeoutMs, 100, 500);
  t.keepScreenOn = true;
  return t;
}

QVariantMap Media3Tuning::toCreateArgs() const {
  QVariantMap load;
  load.insert(QStringLiteral("minBufferMs"), profile.minBufferMs);
  load.insert(QStringLiteral("maxBufferMs"), profile.maxBufferMs);
  load.insert(QStringLiteral("bufferForPlaybackMs"), profile.bufferForPlaybackMs);
  load.insert(QStringLiteral("bufferForPlaybackAfterRebufferMs"), profile.bufferForPlaybackAfterRebufferMs);
  load.insert(QStringLiteral("targetBufferBytes"), profile.targetBufferBytes);
  QVariantMap args;
  args.insert(QStringLiteral("loadControl"), load);
  args.insert(QStringLiteral("hwDecodersOnly"), hwDecodersOnly);
  args.insert(QStringLiteral("asyncQueueing"), asyncQueueing);
  args.insert(QStringLiteral("rebuildPlayerPerOpen"), rebuildPlayerPerOpen);
  args.insert(QStringLiteral("releaseTimeoutMs"), releaseTimeoutMs);
  args.insert(QStringLiteral("detachSurfaceTimeoutMs"), detachSurfaceTimeoutMs);
  // Written as a constant and not from the field, so a tuning that never went through
  // applyOverrides sends the same value.
  args.insert(QStringLiteral("keepScreenOn"), true);
  // Left out when no selector is set, which keeps "no choice" distinct from an explicit
  // platformDefault, sent as "default".
  if (videoSelector) args.insert(QStringLiteral("videoSelector"), media3VideoSelectorWire(*videoSelector));
  return args;
}

DeviceTier Media3Tuning::bufferTier(std::optional<DeviceTier> tier, int totalMemMb) {
  const DeviceTier t = tier.value_or(DeviceTier::mid);
  // Small memory outranks the given tier: 2048 MB yields low for any tier, while 3072 MB keeps it.
  // Zero or a negative size counts as unknown and is ignored.
  if (totalMemMb > 0 && totalMemMb < 3072) return DeviceTier::low;
  return t;
}

}  // namespace ombrix
