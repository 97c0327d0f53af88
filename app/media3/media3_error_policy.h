#pragma once
// The native player's error vocabulary and the pure rules a failed attempt consults: the
// error categories with their wire names, the HLS test and ".ts"/".m3u8" flip of a stream URL,
// the URL ladder and the live retry decision. Nothing here keeps state.
#include <QString>
#include <optional>

namespace ombrix {

enum class Media3ErrorCategory {
  network,
  http,
  timeout,
  parsing,
  decoderInit,
  decoding,
  unsupported,
  behindLive,
  audio,
  unknown
};

class Media3ErrorCategoryWire {
public:
  static QString wire(Media3ErrorCategory category);  // "decoder-init", "behind-live", ...
  // Exact, case-sensitive; anything else is unknown.
  static Media3ErrorCategory parse(const QString& text);
};

enum class Media3UrlPreference { asGiven, preferHls };

struct Media3Attempt {
  QString url;
  QString mediaType;  // "hls" or "progressive"
  bool operator==(const Media3Attempt&) const = default;
};

enum class Media3FailureKind { noFirstFrame, bufferStall, positionStall, ended, nativeError };

struct Media3Decision {
  bool giveUp = false;
  int delayMs = 0;
  int step = 0;
  QString reason;
  bool operator==(const Media3Decision&) const = default;
};

class Media3UrlPolicy {
public:
  // [start, end) of the URL's path: between the authority and the first "?" or "#".
  static std::pair<int, int> pathSpan(const QString& url);
  static bool isHlsUrl(const QString& url);
  // The ".ts" form of a ".m3u8" URL and the other way round (query and fragment kept).
  static std::optional<QString> flipExtension(const QString& url);
  static Media3Attempt attemptFor(int step, Media3UrlPreference preference, bool alternate, const QString& url);
};

class Media3RecoveryPolicy {
public:
  // Whether a native error may be retried. n is categoryErrors when given, else failures.
  static bool retryable(std::optional<Media3ErrorCategory> category, std::optional<int> categoryErrors,
                        int failures, std::optional<int> httpStatus);
  static Media3Decision decide(std::optional<Media3ErrorCategory> category, std::optional<int> categoryErrors,
                               int failures, std::optional<int> httpStatus, Media3FailureKind kind, int step);
  static QString reasonOf(Media3FailureKind kind);
};

}  // namespace ombrix
