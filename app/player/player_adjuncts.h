#pragma once
// The player's mobile adjuncts as far as this desktop reaches them: the player type of a
// catalogue kind, the picture-in-picture URL and hand-over (never available here), the
// position numbers the native view reports, and the rule that decides whether coming back
// from the background reopens the stream. Pure.
#include <QString>
#include <QVariant>
#include <optional>

namespace ombrix::player {

// "live" for "radio", otherwise the kind unchanged.
QString playerTypeFor(const QString& kind);

class IosResume {
public:
  // True when the player was playing (or is live) and the time away exceeds 499.999 ms.
  static bool needsReopen(double awayMs, bool wasPlayingOrLive);
};

class IosPip {
public:
  // The URL picture-in-picture plays: the open URL for VOD; for live the given URL without
  // the raw-TS marker, its ".ts" turned into ".m3u8".
  static QString pipUrl(const QString& openUrl, bool isLive, const QString& url);
  // No picture-in-picture on this platform: nothing is handed over.
  static bool available() { return false; }
};

// A number from the native view: an integer unchanged, another number rounded, else none.
std::optional<qint64> msFromChannel(const QVariant& value);

}  // namespace ombrix::player
