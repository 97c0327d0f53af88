/*
 * Decides how a VOD open starts, resumes, retries and ends, from its arguments alone. The range
 * state and the HTTP status together pick how a resume position is applied. After a failure,
 * decide() turns the failure kind and the retry count into a decision, and reasonFor() reads that
 * decision to name a fallback reason or none. The reason text set in decide() also steers
 * reasonFor(), so the two must change together.
 */
#include "media3/media3_vod_policy.h"

#include "utils/media3_fallback.h"
#include "utils/media3_vod_container.h"

namespace ombrix {

Media3VodRangeState Media3VodRangePolicy::stateOf(const std::optional<QString>& acceptRanges, bool rangeIgnored) {
  if (rangeIgnored) return Media3VodRangeState::ignored;
  const QString v = acceptRanges ? acceptRanges->trimmed().toLower() : QString();
  if (v == u"bytes") return Media3VodRangeState::bytes;
  if (v == u"none") return Media3VodRangeState::none;
  if (v == u"absent") return Media3VodRangeState::absent;
  return Media3VodRangeState::unknown;
}

Media3VodResumeStart Media3VodRangePolicy::resumeStart(std::optional<int> status, bool firstFrameSeen,
                                                       Media3VodRangeState rangeState) {
  // Evidence against ranges wins: status 200 starts from zero even with a bytes state, because
  // such a reply carries the whole file.
  if (rangeState == Media3VodRangeState::none || rangeState == Media3VodRangeState::ignored || status == 200)
    return Media3VodResumeStart::fromZero;
  // An absent header counts as seekable only once a first frame was seen; before that the seek
  // waits for the player to be ready.
  if (status == 206 || rangeState == Media3VodRangeState::bytes ||
      (firstFrameSeen && rangeState == Media3VodRangeState::absent))
    return Media3VodResumeStart::atPosition;
  return Media3VodResumeStart::seekAfterReady;
}

Media3Attempt Media3VodUrlPolicy::attemptFor(const QString& url) {
  return {url, Media3UrlPolicy::isHlsUrl(url) ? QStringLiteral("hls") : QStringLiteral("progressive")};
}

Media3Decision Media3VodRecoveryPolicy::decide(std::optional<Media3ErrorCategory> category,
                                               std::optional<int> categoryErrors, int failures,
                                               std::optional<int> httpStatus, Media3VodFailureKind kind,
                                               int retries) {
  // A negative count would make the shift below negative, which is undefined.
  if (retries < 0) retries = 0;
  // Stalls and missing first frames skip this check and are limited by the retry count alone.
  const bool notRetryable = kind == Media3VodFailureKind::nativeError &&
                            !Media3RecoveryPolicy::retryable(category, categoryErrors, failures, httpStatus);
  Media3Decision d;
  if (notRetryable || retries >= 2) {
    d.giveUp = true;
    d.delayMs = 0;
    d.step = retries;
    d.reason = notRetryable ? QStringLiteral("not-retryable") : QStringLiteral("max-failures");
    return d;
  }
  d.step = retries + 1;
  // The delay doubles: retries 0 gives step 1 and 500 ms, retries 1 gives step 2 and 1000 ms.
  d.delayMs = 500 << (d.step - 1);
  switch (kind) {
    case Media3VodFailureKind::noFirstFrame: d.reason = QStringLiteral("no-first-frame"); break;
    case Media3VodFailureKind::bufferStall: d.reason = QStringLiteral("buffer-stall"); break;
    case Media3VodFailureKind::nativeError: d.reason = QStringLiteral("native-error"); break;
  }
  return d;
}

std::chrono::milliseconds Media3VodRecoveryPolicy::noFirstFrame(bool startPending, bool uhd) {
  using namespace std::chrono_literals;
  return std::chrono::milliseconds((uhd ? 50s : 30s) + (startPending ? 10s : 0s));
}

std::optional<QString> Media3VodHandoffPolicy::reasonFor(std::optional<Media3ErrorCategory> category,
                                                         const Media3Decision& decision) {
  if (!decision.giveUp) return std::nullopt;
  // An HTTP error that cannot be retried reports no reason, while one that used up its retries
  // does.
  if (category == Media3ErrorCategory::http && decision.reason == u"not-retryable") return std::nullopt;
  std::optional<QString> wire;
  if (category) wire = Media3ErrorCategoryWire::wire(*category);
  return Media3FallbackReason::forTerminalCategory(wire);
}

}  // namespace ombrix
