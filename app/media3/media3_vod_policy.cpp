#include "media3/media3_vod_policy.h"

#include "utils/media3_fallback.h"

namespace ombrix {

namespace {

bool isExtensionText(const QString& s) {
  if (s.isEmpty() || s.size() > 8) return false;
  for (QChar c : s)
    if (!((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9'))) return false;
  return true;
}

}  // namespace

Media3VodEligibility Media3VodEligibility::check(bool explicitChoice, const QString& id, const QString& url,
                                                 const QString& type) {
  if (type != u"movie" && type != u"series") return {false, QStringLiteral("not-vod")};
  if (type == u"series" && !id.startsWith(u"ep_")) return {false, QStringLiteral("bare-series")};
  const QString u = url.trimmed();
  if (u.isEmpty()) return {false, QStringLiteral("empty-url")};
  const QString lower = u.toLower();
  if (!lower.startsWith(u"http://") && !lower.startsWith(u"https://")) return {false, QStringLiteral("bad-scheme")};
  switch (Media3VodContainerPolicy::tierOf(u)) {
    case Media3VodContainerTier::a: return {true, QStringLiteral("ok-a")};
    case Media3VodContainerTier::b:
      return explicitChoice ? Media3VodEligibility{true, QStringLiteral("ok-b-explicit")}
                            : Media3VodEligibility{false, QStringLiteral("tier-b-auto")};
    case Media3VodContainerTier::c: return {false, QStringLiteral("container-c")};
    case Media3VodContainerTier::unknown: return {false, QStringLiteral("container-unknown")};
    case Media3VodContainerTier::hls: break;
  }
  return {true, QStringLiteral("ok-hls")};
}

QString Media3VodEligibility::toString() const {
  return (ok ? QStringLiteral("media3:") : QStringLiteral("mpv:")) + reason;
}

Media3VodContainerTier Media3VodContainerPolicy::tierOf(const QString& url) {
  if (Media3UrlPolicy::isHlsUrl(url)) return Media3VodContainerTier::hls;
  const auto ext = extensionOf(url);
  return ext ? tierOfExtension(*ext) : Media3VodContainerTier::unknown;
}

Media3VodContainerTier Media3VodContainerPolicy::tierOfExtension(const QString& extension) {
  QString e = extension.trimmed().toLower();
  if (e.startsWith(u'.')) e.remove(0, 1);
  if (e == u"m3u8") return Media3VodContainerTier::hls;
  static const QStringList kA = {QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"),
                                 QStringLiteral("3gp"), QStringLiteral("3g2"), QStringLiteral("f4v"),
                                 QStringLiteral("mkv"), QStringLiteral("webm")};
  static const QStringList kB = {QStringLiteral("ts"),  QStringLiteral("mpg"),  QStringLiteral("mpeg"),
                                 QStringLiteral("vob"), QStringLiteral("ps"),   QStringLiteral("m2p"),
                                 QStringLiteral("avi"), QStringLiteral("divx"), QStringLiteral("xvid"),
                                 QStringLiteral("flv")};
  static const QStringList kC = {QStringLiteral("wmv"),  QStringLiteral("asf"), QStringLiteral("wma"),
                                 QStringLiteral("rm"),   QStringLiteral("rmvb"), QStringLiteral("ram"),
                                 QStringLiteral("m2ts"), QStringLiteral("mts"), QStringLiteral("ogv"),
                                 QStringLiteral("ogm"),  QStringLiteral("iso")};
  if (kA.contains(e)) return Media3VodContainerTier::a;
  if (kB.contains(e)) return Media3VodContainerTier::b;
  if (kC.contains(e)) return Media3VodContainerTier::c;
  return Media3VodContainerTier::unknown;
}

std::optional<QString> Media3VodContainerPolicy::extensionOf(const QString& url) {
  const auto [start, end] = Media3UrlPolicy::pathSpan(url);
  const QString path = url.mid(start, end - start);
  const QString last = path.mid(path.lastIndexOf(u'/') + 1);
  const int dot = last.lastIndexOf(u'.');
  if (dot < 1 || dot >= last.size() - 1) return std::nullopt;
  const QString ext = last.mid(dot + 1).toLower();
  if (!isExtensionText(ext)) return std::nullopt;
  return ext;
}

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
  if (rangeState == Media3VodRangeState::none || rangeState == Media3VodRangeState::ignored || status == 200)
    return Media3VodResumeStart::fromZero;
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
  if (retries < 0) retries = 0;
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
  if (category == Media3ErrorCategory::http && decision.reason == u"not-retryable") return std::nullopt;
  std::optional<QString> wire;
  if (category) wire = Media3ErrorCategoryWire::wire(*category);
  return Media3FallbackReason::forTerminalCategory(wire);
}

}  // namespace ombrix
