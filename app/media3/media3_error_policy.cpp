/*
 * Turns a failed attempt into the next move: whether to try again, after what delay and with which
 * form of the URL. A live failure goes through decide, which asks retryable about native errors
 * and returns the next step; the step then goes into attemptFor, which picks the ".ts" or ".m3u8"
 * form. No state is held between calls, so the caller keeps the step, the failure counts and the
 * alternate flag.
 */
#include "media3/media3_error_policy.h"

#include "utils/media3_vod_container.h"

namespace ombrix {

QString Media3ErrorCategoryWire::wire(Media3ErrorCategory category) {
  switch (category) {
    case Media3ErrorCategory::network: return QStringLiteral("network");
    case Media3ErrorCategory::http: return QStringLiteral("http");
    case Media3ErrorCategory::timeout: return QStringLiteral("timeout");
    case Media3ErrorCategory::parsing: return QStringLiteral("parsing");
    case Media3ErrorCategory::decoderInit: return QStringLiteral("decoder-init");
    case Media3ErrorCategory::decoding: return QStringLiteral("decoding");
    case Media3ErrorCategory::unsupported: return QStringLiteral("unsupported");
    case Media3ErrorCategory::behindLive: return QStringLiteral("behind-live");
    case Media3ErrorCategory::audio: return QStringLiteral("audio");
    case Media3ErrorCategory::unknown: break;
  }
  return QStringLiteral("unknown");
}

Media3ErrorCategory Media3ErrorCategoryWire::parse(const QString& text) {
  // The loop runs from 0 to unknown, so unknown must stay the last enumerator and the values must
  // stay contiguous; a category placed after it would not be found here.
  for (int i = 0; i <= int(Media3ErrorCategory::unknown); ++i) {
    const auto c = Media3ErrorCategory(i);
    if (wire(c) == text) return c;
  }
  return Media3ErrorCategory::unknown;
}

std::pair<int, int> Media3UrlPolicy::pathSpan(const QString& url) { return stream_url::pathSpan(url); }

bool Media3UrlPolicy::isHlsUrl(const QString& url) { return stream_url::isHls(url); }

// Only the copy used for matching is lowercased, so "/live/7.TS?k=1" becomes "/live/7.m3u8?k=1"
// with the query untouched. A path with neither extension yields nullopt.
std::optional<QString> Media3UrlPolicy::flipExtension(const QString& url) {
  const auto [start, end] = pathSpan(url);
  const QString path = url.mid(start, end - start).toLower();
  int replaced = 0;
  QString replacement;
  if (path.endsWith(u".m3u8")) {
    replaced = 5;
    replacement = QStringLiteral(".ts");
  } else if (path.endsWith(u".ts")) {
    replaced = 3;
    replacement = QStringLiteral(".m3u8");
  } else {
    return std::nullopt;
  }
  const int extAt = end - replaced;
  if (extAt <= start) return std::nullopt;
  // A path segment that is nothing but the extension, such as "/.ts", has no name to keep and is
  // not flipped.
  if (url.at(extAt - 1) == u'/') return std::nullopt;
  return url.left(extAt) + replacement + url.mid(end);
}

Media3Attempt Media3UrlPolicy::attemptFor(int step, Media3UrlPreference preference, bool alternate,
                                          const QString& url) {
  QString base = url;
  if (preference == Media3UrlPreference::preferHls) {
    const auto [start, end] = pathSpan(url);
    if (url.mid(start, end - start).toLower().endsWith(u".ts")) base = flipExtension(url).value_or(url);
  }
  // When the URL has no second form, other equals base, so the steps all lead to the same URL.
  const QString other = flipExtension(base).value_or(base);
  QString chosen;
  if (step <= 1)
    chosen = base;
  else if (step == 2)
    chosen = other;
  else
    chosen = alternate ? base : other;
  return {chosen, isHlsUrl(chosen) ? QStringLiteral("hls") : QStringLiteral("progressive")};
}

bool Media3RecoveryPolicy::retryable(std::optional<Media3ErrorCategory> category, std::optional<int> categoryErrors,
                                     int failures, std::optional<int> httpStatus) {
  switch (category.value_or(Media3ErrorCategory::unknown)) {
    case Media3ErrorCategory::http: {
      // An HTTP error without a status gives no ground to give up. With one, 503, 404 or 429 may
      // be retried, while 403 may not.
      if (!httpStatus) return true;
      const int s = *httpStatus;
      return s >= 500 || s == 404 || s == 408 || s == 429;
    }
    // The count per category wins over the total: a first decoder-init error may be retried, a
    // count of 2 may not.
    case Media3ErrorCategory::decoderInit: return categoryErrors.value_or(failures) < 2;
    case Media3ErrorCategory::unsupported: return false;
    default: return true;
  }
}

QString Media3RecoveryPolicy::reasonOf(Media3FailureKind kind) {
  switch (kind) {
    case Media3FailureKind::noFirstFrame: return QStringLiteral("no-first-frame");
    case Media3FailureKind::bufferStall: return QStringLiteral("buffer-stall");
    case Media3FailureKind::positionStall: return QStringLiteral("position-stall");
    case Media3FailureKind::ended: return QStringLiteral("ended");
    case Media3FailureKind::nativeError: break;
  }
  return QStringLiteral("native-error");
}

Media3Decision Media3RecoveryPolicy::decide(std::optional<Media3ErrorCategory> category,
                                            std::optional<int> categoryErrors, int failures,
                                            std::optional<int> httpStatus, Media3FailureKind kind, int step) {
  // Stalls, a missing first frame and an ended stream skip the category test, so only the failure
  // count can end their retries.
  const bool notRetryable =
      kind == Media3FailureKind::nativeError && !retryable(category, categoryErrors, failures, httpStatus);
  Media3Decision d;
  d.giveUp = notRetryable || failures > 5;
  // A negative step counts as 0, and the result stays within 1 to 3.
  d.step = std::min(std::max(step, 0) + 1, 3);
  if (notRetryable)
    d.reason = QStringLiteral("not-retryable");
  else if (failures > 5)
    d.reason = QStringLiteral("max-failures");
  else
    d.reason = reasonOf(kind);
  // The delay doubles with the step: 500 ms for step 1, 1000 for step 2 and 2000 for step 3.
  d.delayMs = std::min(500 << (d.step - 1), 4000);
  return d;
}

}  // namespace ombrix
