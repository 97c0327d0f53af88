#pragma once
// Watches the signals of one native playback and decides, at most once per open, that it is
// unhealthy on the native player (a fallback reason and a short detail). Each controller
// feeds one monitor with playback signals and a second one with errors. Times are the
// controller's clock in milliseconds. Value class, no timers.
#include <QHash>
#include <QString>
#include <QtGlobal>
#include <optional>
#include <vector>

namespace ombrix {

struct Media3HealthVerdict {
  QString why;
  QString detail;
  QString toString() const { return why + QLatin1Char('(') + detail + QLatin1Char(')'); }
  bool operator==(const Media3HealthVerdict&) const = default;
};

enum class Media3VideoClass { sd, hd, fhd, uhd };
Media3VideoClass media3VideoClassOf(int width, int height);

class Media3HealthMonitor {
public:
  enum class Sample { good, bad, neutral };

  explicit Media3HealthMonitor(bool lowTier, bool vod = false);

  std::optional<Media3HealthVerdict> verdict() const;
  std::optional<Media3HealthVerdict> suppressed() const;
  bool uhdPicture() const;
  bool uhdSeen() const { return _uhdSeen || uhdPicture(); }
  bool lowTier() const { return _lowTier; }
  bool vod() const { return _vod; }

  void reset();
  void resetTitle();
  void clearErrorCounts() { _errorCounts.clear(); }
  int errorCountOf(const QString& category) const { return _errorCounts.value(category, 0); }

  // The error monitor's inputs.
  void onError(const QString& category);
  void onBridgeFailure();
  void onMaxFailures(const std::optional<QString>& category);

  // The playback monitor's inputs.
  void onStats(qint64 bufferedAheadMs, qint64 droppedTotal, qint64 renderedTotal, qint64 tMs,
               qint64 droppedToKeyframe);
  void onTracks(bool audioMissing, bool hasVideo, int width, int height, qint64 nowMs, double frameRate);
  void onDecoder(bool hardware, qint64 nowMs);
  void onVideoSize(int width, int height);
  void onFirstFrame(qint64 nowMs);
  void onState(bool buffering, qint64 nowMs, bool playing);
  void onDiscontinuity();
  void tick(qint64 nowMs, std::optional<qint64> bufferedAheadMs, bool coverFailsafeFired, bool startPending = false);

  // Test view of the drop window.
  const std::vector<Sample>& samples() const { return _samples; }

private:
  struct Counters {
    qint64 tMs = 0;
    qint64 rendered = -1;
    qint64 dropped = 0;
    qint64 keyframe = 0;
  };
  void trip(const QString& reason, const QString& detail);
  void noteUhd(int width, int height);
  void softwareCheck();
  void push(Sample sample);

  bool _lowTier = false;
  bool _vod = false;
  std::optional<bool> _decoderHardware;
  int _width = 0;
  int _height = 0;
  double _frameRate = 0;
  bool _hasVideo = false;
  bool _playing = false;
  bool _buffering = false;
  std::optional<qint64> _playingSince;
  bool _firstFrame = false;
  int _samplesSinceFirstFrame = 0;
  std::optional<qint64> _decoderAt;
  std::optional<qint64> _audioMissingSince;
  std::optional<qint64> _firstFrameAt;
  bool _uhdSeen = false;
  QHash<QString, int> _errorCounts;
  std::optional<Counters> _last;
  std::vector<Sample> _samples;
  std::vector<qint64> _keyframeTimes;
  std::optional<QString> _verdictWhy;
  QString _verdictDetail;
  std::optional<QString> _suppressedWhy;
  QString _suppressedDetail;
};

}  // namespace ombrix
