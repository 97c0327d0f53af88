/*
 * Small stateless rules for the player, worked out from the arguments: strings are mapped or
 * rewritten, a time is held against a threshold, and a loosely typed number is narrowed to whole
 * milliseconds or refused.
 */
#include "player/player_adjuncts.h"

#include <cmath>

#include "utils/live_engine_policy.h"

namespace ombrix::player {

QString playerTypeFor(const QString& kind) { return kind == u"radio" ? QStringLiteral("live") : kind; }

bool IosResume::needsReopen(double awayMs, bool wasPlayingOrLive) { return wasPlayingOrLive && awayMs > 499.999; }

QString IosPip::pipUrl(const QString& openUrl, bool isLive, const QString& url) {
  if (!isLive) return openUrl;
  const QString u = LiveEnginePolicy::stripRawTsMarker(url.trimmed());
  // The match is case-sensitive and only at the very end: "a/1.ts" becomes "a/1.m3u8", while
  // "a/1.ts?x=1" stays as it is.
  return u.endsWith(u".ts") ? u.chopped(3) + QStringLiteral(".m3u8") : u;
}

std::optional<qint64> msFromChannel(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort: return value.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
      const double d = value.toDouble();
      // Must come before the rounding: llround has no defined result for NaN, infinity or values
      // beyond 64 bits, whose limit is about 9.22e18.
      if (!std::isfinite(d) || std::abs(d) > 9.0e18) return std::nullopt;
      return qint64(std::llround(d));
    }
    // Text such as "12", a bool and an empty variant end here too, although QVariant could convert
    // some of them.
    default: return std::nullopt;
  }
}

}  // namespace ombrix::player
