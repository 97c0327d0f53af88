/*
 * Chooses the player settings for a title and writes them into the create map. forTitle() first
 * settles whether the device counts as low, from its tier or its memory, and that one answer
 * drives the load row, the decoder choice and, for UHD, the seek mode. withAudio() and
 * withSubtitles() return changed copies, so they can be chained before toCreateArgs() adds the VOD
 * values to the map of the inner Media3Tuning.
 */
#include "media3/media3_vod_tuning.h"

#ifndef OMBRIX_MEDIA3_VOD_ALT_ROWS
#define OMBRIX_MEDIA3_VOD_ALT_ROWS ""
#endif

namespace ombrix {

namespace {

// The alternative rows ignore uhd. In the normal rows UHD keeps 5000 ms less back buffer than
// other titles of the same tier, for example 5000 against 10000 on mid.
Media3VodLoadRow vodRowFor(DeviceTier tier, bool uhd, bool alt) {
  if (alt) {
    switch (tier) {
      case DeviceTier::low: return {{20000, 45000, 2500, 5000, 50331648}, 0};
      case DeviceTier::mid: return {{25000, 60000, 2500, 5000, 67108864}, 15000};
      case DeviceTier::high: return {{30000, 90000, 2500, 5000, 100663296}, 20000};
    }
  }
  switch (tier) {
    case DeviceTier::low:
      return uhd ? Media3VodLoadRow{{6000, 12000, 2500, 4000, 41943040}, 0}
                 : Media3VodLoadRow{{10000, 25000, 2000, 4000, 41943040}, 5000};
    case DeviceTier::mid:
      return uhd ? Media3VodLoadRow{{10000, 25000, 2500, 4000, 100663296}, 5000}
                 : Media3VodLoadRow{{15000, 40000, 2000, 4000, 67108864}, 10000};
    // High leaves the switch, so the return below serves it and also any tier value outside the
    // enum.
    case DeviceTier::high: break;
  }
  return uhd ? Media3VodLoadRow{{12000, 30000, 2500, 4000, 134217728}, 10000}
             : Media3VodLoadRow{{20000, 60000, 2000, 4000, 100663296}, 15000};
}

// The codec carries lists as QVariantList, not QStringList.
QVariantList textList(const QStringList& list) {
  QVariantList out;
  for (const QString& s : list) out.append(s);
  return out;
}

}  // namespace

QString Media3VodTuning::shippedAltRows() { return QStringLiteral(OMBRIX_MEDIA3_VOD_ALT_ROWS); }

Media3VodTuning Media3VodTuning::forTitle(DeviceTier tier, int totalMemMb, bool uhd, const QString& altRows) {
  // Unknown memory does not lower the tier. A high-tier device reporting 2048 MB is treated as
  // low, while one with exactly 3072 MB keeps its tier.
  const bool low = tier == DeviceTier::low || (totalMemMb > 0 && totalMemMb < 3072);
  const DeviceTier rowTier = low ? DeviceTier::low : tier;
  // Only "on" selects the alternative rows, in any letter case and with spaces around it allowed.
  const Media3VodLoadRow row = vodRowFor(rowTier, uhd, altRows.trimmed().toLower() == u"on");
  Media3VodTuning v;
  v.tuning.profile = row.profile;
  v.tuning.hwDecodersOnly = low;
  v.tuning.asyncQueueing = true;
  v.tuning.rebuildPlayerPerOpen = false;
  v.tuning.releaseTimeoutMs = 500;
  v.tuning.detachSurfaceTimeoutMs = 500;
  v.tuning.keepScreenOn = true;
  v.tuning.urlPreference = Media3UrlPreference::asGiven;
  v.tuning.videoSelector = low ? Media3VideoSelector::hwOnly : Media3VideoSelector::hwFirst;
  v.backBufferMs = row.backBufferMs;
  v.seekMode = low && uhd ? QStringLiteral("closestSync") : QStringLiteral("exact");
  return v;
}

Media3VodTuning Media3VodTuning::withAudio(const QStringList& langs) const {
  Media3VodTuning v = *this;
  v.preferredAudioLangs = langs;
  return v;
}

Media3VodTuning Media3VodTuning::withSubtitles(const QStringList& langs) const {
  Media3VodTuning v = *this;
  v.preferredTextLangs = langs;
  v.textMode = QStringLiteral("auto");
  return v;
}

QVariantMap Media3VodTuning::toCreateArgs() const {
  QVariantMap args = tuning.toCreateArgs();
  // toMap() returns a copy, so the extended map has to be put back; its other entries are kept.
  QVariantMap load = args.value(QStringLiteral("loadControl")).toMap();
  load.insert(QStringLiteral("backBufferMs"), backBufferMs);
  args.insert(QStringLiteral("loadControl"), load);
  args.insert(QStringLiteral("mode"), QStringLiteral("vod"));
  QVariantMap vod;
  vod.insert(QStringLiteral("progressIntervalMs"), progressIntervalMs);
  vod.insert(QStringLiteral("seekMode"), seekMode);
  vod.insert(QStringLiteral("textMode"), textMode);
  vod.insert(QStringLiteral("handleAudioFocus"), handleAudioFocus);
  vod.insert(QStringLiteral("hwStrict"), hwStrict);
  vod.insert(QStringLiteral("rangeGuard"), rangeGuard);
  vod.insert(QStringLiteral("contentTypeGuard"), contentTypeGuard);
  vod.insert(QStringLiteral("connectTimeoutMs"), connectTimeoutMs);
  vod.insert(QStringLiteral("readTimeoutMs"), readTimeoutMs);
  // An empty list is left out, so the map has no key instead of an empty preference.
  if (!preferredTextLangs.isEmpty()) vod.insert(QStringLiteral("preferredTextLangs"), textList(preferredTextLangs));
  if (!preferredAudioLangs.isEmpty()) vod.insert(QStringLiteral("preferredAudioLangs"), textList(preferredAudioLangs));
  args.insert(QStringLiteral("vod"), vod);
  return args;
}

}  // namespace ombrix
