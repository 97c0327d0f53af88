#pragma once
// Pure rules for movies and episodes on the native player: whether an item may play there at
// all, the container class of a URL, how a source's byte-range behaviour decides the way a
// resume position is applied, the URL and media type of a VOD open, when a failed attempt is
// retried, how long the first frame may take and which fallback reason a final failure
// reports. Nothing here keeps state.
#include <QString>
#include <chrono>
#include <optional>

#include "media3/media3_error_policy.h"
#include "utils/media3_vod_container.h"

namespace ombrix {

enum class Media3VodRangeState { unknown, bytes, none, absent, ignored };
enum class Media3VodResumeStart { fromZero, atPosition, seekAfterReady };

class Media3VodRangePolicy {
public:
  static Media3VodRangeState stateOf(const std::optional<QString>& acceptRanges, bool rangeIgnored = false);
  static Media3VodResumeStart resumeStart(std::optional<int> status, bool firstFrameSeen,
                                          Media3VodRangeState rangeState);
};

class Media3VodUrlPolicy {
public:
  static Media3Attempt attemptFor(const QString& url);
};

enum class Media3VodFailureKind { noFirstFrame, bufferStall, nativeError };

class Media3VodRecoveryPolicy {
public:
  static Media3Decision decide(std::optional<Media3ErrorCategory> category, std::optional<int> categoryErrors,
                               int failures, std::optional<int> httpStatus, Media3VodFailureKind kind, int retries);
  static std::chrono::milliseconds noFirstFrame(bool startPending, bool uhd);
};

class Media3VodHandoffPolicy {
public:
  static std::optional<QString> reasonFor(std::optional<Media3ErrorCategory> category, const Media3Decision& decision);
};

}  // namespace ombrix
