#pragma once
// How the native player is created for a movie or episode: the load rows by device class and
// UHD, the seek and subtitle modes, the source guards, the preferred languages, and the create
// map that extends the live one with "mode" "vod" and the "vod" keys.
#include <QStringList>
#include <QVariantMap>

#include "media3/media3_tuning.h"

namespace ombrix {

struct Media3VodLoadRow {
  Media3LoadProfile profile;
  int backBufferMs = 0;
};

struct Media3VodTuning {
  Media3Tuning tuning;
  int backBufferMs = 0;
  QString seekMode = QStringLiteral("exact");  // "exact" or "closestSync"
  int progressIntervalMs = 500;
  QString textMode = QStringLiteral("off");  // "off", or "auto" once subtitle languages are set
  bool rangeGuard = true;
  bool contentTypeGuard = true;
  bool handleAudioFocus = false;
  bool hwStrict = false;
  int connectTimeoutMs = 10000;
  int readTimeoutMs = 12000;
  QStringList preferredTextLangs;
  QStringList preferredAudioLangs;

  // totalMemMb is 0 when unknown. altRows is the build-time switch of the UHD-independent rows
  // (empty in the shipped configuration).
  static Media3VodTuning forTitle(DeviceTier tier, int totalMemMb, bool uhd, const QString& altRows = shippedAltRows());
  static QString shippedAltRows();

  Media3VodTuning withAudio(const QStringList& langs) const;
  Media3VodTuning withSubtitles(const QStringList& langs) const;
  QVariantMap toCreateArgs() const;

  bool operator==(const Media3VodTuning&) const = default;
};

}  // namespace ombrix
