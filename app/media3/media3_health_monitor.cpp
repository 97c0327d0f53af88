/*
 * Collects playback signals and error counts and turns them into at most one verdict until the
 * next reset. The on... methods record state, and some judge it at once; tick judges conditions
 * that depend on elapsed time, and onStats judges dropped frames from the difference between two
 * successive counter reports. They all end in trip, which stores the verdict or, for quality
 * reasons on a low-tier device with UHD, only a suppressed note. The caller supplies the clock and
 * must call tick itself.
 */
#include "media3/media3_health_monitor.h"

#include <algorithm>

#include "utils/media3_fallback.h"

namespace ombrix {

namespace {
constexpr int kWindow = 8;
// Six bad samples out of a full window of eight trip the drop check, so up to two good or neutral
// ones are tolerated.
constexpr int kBadToTrip = 6;
constexpr qint64 kKeyframeWindowMs = 10000;
constexpr qint64 kNoFrameMs = 8000;
constexpr qint64 kNoFrameStartPendingMs = 18000;
constexpr qint64 kAudioMissingMs = 2500;

bool isUhdSize(int w, int h) { return w >= 2560 || h >= 1440; }
}  // namespace

// Classes are tested from the largest down, and one dimension is enough: 1920 by 800 is fhd by its
// width alone.
Media3VideoClass media3VideoClassOf(int width, int height) {
  if (isUhdSize(width, height)) return Media3VideoClass::uhd;
  if (width >= 1920 || height >= 1080) return Media3VideoClass::fhd;
  if (width >= 1280 || height >= 720) return Media3VideoClass::hd;
  return Media3VideoClass::sd;
}

Media3HealthMonitor::Media3HealthMonitor(bool lowTier, bool vod) : _lowTier(lowTier), _vod(vod) {}

std::optional<Media3HealthVerdict> Media3HealthMonitor::verdict() const {
  if (!_verdictWhy) return std::nullopt;
  return Media3HealthVerdict{*_verdictWhy, _verdictDetail};
}

std::optional<Media3HealthVerdict> Media3HealthMonitor::suppressed() const {
  if (!_suppressedWhy) return std::nullopt;
  return Media3HealthVerdict{*_suppressedWhy, _suppressedDetail};
}

bool Media3HealthMonitor::uhdPicture() const {
  return _width > 0 && media3VideoClassOf(_width, _height) == Media3VideoClass::uhd;
}

// Clears what belongs to one open. The UHD mark and the error counts stay, so they carry over a
// reopen of the same title; resetTitle clears those too.
void Media3HealthMonitor::reset() {
  _decoderHardware.reset();
  _width = 0;
  _height = 0;
  _frameRate = 0;
  _hasVideo = false;
  _playing = false;
  _buffering = false;
  _playingSince.reset();
  _firstFrame = false;
  _samplesSinceFirstFrame = 0;
  _decoderAt.reset();
  _audioMissingSince.reset();
  _firstFrameAt.reset();
  _last.reset();
  _samples.clear();
  _keyframeTimes.clear();
  _verdictWhy.reset();
  _verdictDetail.clear();
  _suppressedWhy.reset();
  _suppressedDetail.clear();
}

void Media3HealthMonitor::resetTitle() {
  reset();
  _uhdSeen = false;
  _errorCounts.clear();
}

void Media3HealthMonitor::trip(const QString& reason, const QString& detail) {
  // The first verdict stands; later reasons don't replace it.
  if (_verdictWhy) return;
  // A weak device showing UHD is expected to struggle; quality trips are only noted there.
  if (_lowTier && uhdSeen() && Media3FallbackReason::isQuality(reason)) {
    // The first suppressed reason is kept while its detail follows the latest trip for that
    // reason. _verdictWhy stays empty, so the checks go on and a non-quality reason can still give
    // a verdict.
    if (!_suppressedWhy) _suppressedWhy = reason;
    if (*_suppressedWhy == reason) _suppressedDetail = detail;
    return;
  }
  _verdictWhy = reason;
  _verdictDetail = detail;
}

void Media3HealthMonitor::onBridgeFailure() {
  if (!_verdictWhy) trip(QStringLiteral("bridge"), QStringLiteral("create-open"));
}

void Media3HealthMonitor::onMaxFailures(const std::optional<QString>& category) {
  if (_verdictWhy) return;
  trip(Media3FallbackReason::forTerminalCategory(category),
       QStringLiteral("cat=") + category.value_or(QStringLiteral("none")));
}

void Media3HealthMonitor::onError(const QString& category) {
  // The count rises even when a verdict already stands, so errorCountOf stays exact for the
  // caller.
  const int n = ++_errorCounts[category];
  if (_verdictWhy) return;
  if (category == u"unsupported") {
    trip(category, QStringLiteral("cat=unsupported"));
  } else if (category == u"decoder-init" || category == u"decoding" || category == u"parsing") {
    // One such error may be a passing fault; the second since the counts were last cleared trips
    // with "n=2". Categories not named here, such as network or http, are only counted.
    if (n >= 2) trip(category, QStringLiteral("n=%1").arg(n));
  } else if (category == u"audio") {
    if (n >= 2) trip(QStringLiteral("audio-init"), QStringLiteral("n=%1").arg(n));
  }
}

void Media3HealthMonitor::noteUhd(int width, int height) {
  if (isUhdSize(width, height)) _uhdSeen = true;
}

// Needs both the decoder kind and the size, which may arrive in either order, so each of the
// handlers that learn one of them calls this.
void Media3HealthMonitor::softwareCheck() {
  if (_decoderHardware.has_value() && !*_decoderHardware && _width > 0 && isUhdSize(_width, _height))
    trip(QStringLiteral("sw-big"), QStringLiteral("w=%1 h=%2").arg(_width).arg(_height));
}

void Media3HealthMonitor::onDecoder(bool hardware, qint64 nowMs) {
  _decoderHardware = hardware;
  _decoderAt = nowMs;
  softwareCheck();
}

void Media3HealthMonitor::onVideoSize(int width, int height) {
  if (width <= 0 || height <= 0) return;
  _width = width;
  _height = height;
  _hasVideo = true;
  noteUhd(width, height);
  softwareCheck();
}

void Media3HealthMonitor::onTracks(bool audioMissing, bool hasVideo, int width, int height, qint64 nowMs,
                                   double frameRate) {
  _hasVideo = hasVideo;
  // A track without a width keeps the size already known, which may have come from onVideoSize.
  if (width > 0) {
    _width = width;
    _height = height;
    noteUhd(width, height);
  }
  // Rates outside 10 to 120 are taken as unusable and leave the previous rate in place.
  if (frameRate >= 10 && frameRate <= 120) _frameRate = frameRate;
  if (audioMissing) {
    // Repeated reports keep the first time, otherwise each tracks event would restart the wait in
    // tick.
    if (!_audioMissingSince) _audioMissingSince = nowMs;
  } else {
    _audioMissingSince.reset();
  }
  if (_vod && audioMissing) trip(QStringLiteral("audio-missing"), QStringLiteral("vod"));
  softwareCheck();
}

void Media3HealthMonitor::onFirstFrame(qint64 nowMs) {
  _firstFrame = true;
  _firstFrameAt = nowMs;
  _samplesSinceFirstFrame = 0;
  // A picture proves that the open worked, so errors from before it no longer count towards a
  // trip.
  _errorCounts.clear();
}

void Media3HealthMonitor::onState(bool buffering, qint64 nowMs, bool playing) {
  _buffering = buffering;
  _playing = playing;
  if (playing) {
    // Keeps the start of the current playing stretch; state events that repeat "playing" must not
    // restart the no-frame wait.
    if (!_playingSince) _playingSince = nowMs;
  } else {
    _playingSince.reset();
  }
}

// Counters from before and after a jump can't be compared. Dropping _last makes the next report a
// new baseline, and the warm-up of three reports starts again.
void Media3HealthMonitor::onDiscontinuity() {
  _samples.clear();
  _keyframeTimes.clear();
  _samplesSinceFirstFrame = 0;
  _last.reset();
}

void Media3HealthMonitor::tick(qint64 nowMs, std::optional<qint64> bufferedAheadMs, bool coverFailsafeFired,
                               bool startPending) {
  if (_verdictWhy) return;
  // No frame counts as a fault only when a decoder exists, playback claims to run and the buffer
  // is unknown or holds at least 1000 ms. Playing since 1000, it trips at 9000, or at 19000 while
  // a start is pending.
  if (_hasVideo && _decoderAt && !_firstFrame && !coverFailsafeFired && _playingSince &&
      (!bufferedAheadMs || *bufferedAheadMs >= 1000)) {
    const qint64 elapsed = nowMs - *_playingSince;
    if (elapsed >= (startPending ? kNoFrameStartPendingMs : kNoFrameMs)) {
      trip(QStringLiteral("no-frame"), QStringLiteral("ms=%1").arg(elapsed));
      return;
    }
  }
  if (_vod) return;
  if (_audioMissingSince && _firstFrameAt && _firstFrame) {
    // The wait starts at the later of the two events, so a slow first frame doesn't use up the
    // 2500 ms.
    const qint64 elapsed = nowMs - std::max(*_audioMissingSince, *_firstFrameAt);
    if (elapsed >= kAudioMissingMs) trip(QStringLiteral("audio-missing"), QStringLiteral("ms=%1").arg(elapsed));
  }
}

void Media3HealthMonitor::push(Sample sample) {
  _samples.push_back(sample);
  if (int(_samples.size()) > kWindow) _samples.erase(_samples.begin());
}

void Media3HealthMonitor::onStats(qint64 bufferedAheadMs, qint64 droppedTotal, qint64 renderedTotal, qint64 tMs,
                                  qint64 droppedToKeyframe) {
  if (_verdictWhy) return;
  const std::optional<Counters> prev = _last;
  const Counters cur{tMs, renderedTotal, droppedTotal, droppedToKeyframe};
  _last = cur;
  const qint64 interval = prev ? cur.tMs - prev->tMs : 0;
  // The first report, an unknown rendered count or an interval outside 500 to 2500 ms gives no
  // usable rate. A neutral sample still takes a slot and pushes the oldest one out.
  if (!prev || cur.rendered < 0 || prev->rendered < 0 || interval < 500 || interval > 2500) {
    push(Sample::neutral);
    return;
  }
  // A counter that went down means that counting began anew. _last already holds the new values,
  // so the next report compares against them.
  if (cur.rendered < prev->rendered || cur.dropped < prev->dropped || cur.keyframe < prev->keyframe) {
    _samples.clear();
    _keyframeTimes.clear();
    return;
  }
  // Each new drop to a keyframe is stored with the time of this report, at most 64 per report, and
  // entries older than 10 seconds are removed below.
  for (qint64 i = prev->keyframe; i < cur.keyframe && i - prev->keyframe < 64; ++i) _keyframeTimes.push_back(tMs);
  std::erase_if(_keyframeTimes, [tMs](qint64 t) { return tMs - t > kKeyframeWindowMs; });

  // Read before the increment, so the first three comparable reports after the first frame are
  // warm-up and the fourth is the first to be judged.
  const bool ready = _firstFrame && _samplesSinceFirstFrame >= 3;
  if (_firstFrame) ++_samplesSinceFirstFrame;
  if (ready && _keyframeTimes.size() >= 3) {
    trip(QStringLiteral("drops"), QStringLiteral("kf=%1").arg(_keyframeTimes.size()));
    return;
  }
  if (!ready || !_hasVideo || !_playing || _buffering || bufferedAheadMs < 1500) {
    push(Sample::neutral);
    return;
  }
  // Half the frame rate, taken as 25 when unknown and capped at 30, but at least 8: 25 fps gives
  // 12.5, 60 gives 15 and 12 gives 8.
  const double threshold = std::max(8.0, std::min(_frameRate > 0 ? _frameRate : 25.0, 30.0) / 2.0);
  const qint64 rendered = cur.rendered - prev->rendered;
  const qint64 dropped = cur.dropped - prev->dropped;
  const double measured = double(rendered) * 1000.0 / double(interval);
  const double ratio = rendered + dropped < 1 ? 0.0 : double(dropped) / double(rendered + dropped);
  // Over 1000 ms at threshold 12.5, 10 rendered frames are bad by rate. 20 rendered and 12 dropped
  // pass the rate but are bad by ratio, 12 / 32 = 0.375.
  push(measured < threshold || (dropped >= 5 && ratio >= 0.35) ? Sample::bad : Sample::good);
  if (int(_samples.size()) == kWindow && std::count(_samples.begin(), _samples.end(), Sample::bad) >= kBadToTrip)
    trip(QStringLiteral("drops"),
         QStringLiteral("fps=%1 thr=%2").arg(QString::number(measured, 'f', 1), QString::number(threshold, 'f', 1)));
}

}  // namespace ombrix
