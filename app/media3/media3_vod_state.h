#pragma once
// The records the native VOD controller works with and publishes: the open request with the
// key its stored values live under, the state snapshot the VOD screen draws, the progress the
// seek bar follows, and the storage port for resume positions, durations and watch history.
#include <QSizeF>
#include <QString>
#include <memory>
#include <optional>

#include "media3/media3_live_records.h"
#include "media3/media3_vod_policy.h"
#include "utils/media3_vod_tracks.h"
#include "models/channel.h"
#include "platform/async.h"

namespace ombrix {

struct Media3VodRequest {
  Channel item;
  bool uhd = false;

  // The key of every stored value of the title: the item's id, or its stream URL for an item
  // without one, the key the standard player uses too, so a hand-over keeps the resume point
  // and the continue-watching row.
  QString storageId() const;
  static QString storageIdOf(const QString& id, const QString& streamUrl);
  // The key earlier versions gave an item without an id ("url_" and a digest of its URL); none
  // for a key that is not a URL.
  static std::optional<QString> legacyStorageIdOf(const QString& storageId);
};

struct Media3VodSnapshotChange {
  std::optional<Media3Phase> phase;
  std::optional<int> textureId;
  std::optional<QSizeF> videoSize;
  std::optional<bool> firstFrame;
  std::optional<bool> buffering;
  std::optional<bool> playing;
  std::optional<bool> playWhenReady;
  std::optional<bool> completed;
  std::optional<bool> muted;
  std::optional<Media3Failure> failure;
  std::optional<QString> videoDecoder;
  std::optional<bool> decoderHardware;
  std::optional<int> decodedWidth;
  std::optional<int> decodedHeight;
  std::optional<bool> audioMissing;
  std::optional<int> attempt;
  std::optional<int> openId;
  std::optional<bool> coverFailsafeFired;
  std::optional<bool> canSeek;
  std::optional<Media3VodRangeState> rangeState;
  std::optional<bool> resumeSkipped;
  std::optional<qint64> resumedFromMs;
  std::shared_ptr<const Media3VodTracks> tracks;  // null keeps the current list
  std::optional<QString> fallback;
  bool clearTexture = false;
  bool clearVideoSize = false;  // also the decoded width and height
  bool clearFailure = false;
  bool clearDecoder = false;  // the decoder name and its hardware flag
  bool clearResumedFrom = false;
  bool clearTracks = false;
  bool clearFallback = false;
};

struct Media3VodSnapshot {
  Media3Phase phase = Media3Phase::idle;
  std::optional<int> textureId;
  std::optional<QSizeF> videoSize;
  bool firstFrame = false;
  bool buffering = false;
  bool playing = false;
  bool playWhenReady = true;
  bool completed = false;
  bool muted = false;
  std::optional<Media3Failure> failure;
  std::optional<QString> videoDecoder;
  std::optional<bool> decoderHardware;
  std::optional<int> decodedWidth;
  std::optional<int> decodedHeight;
  bool audioMissing = false;
  int attempt = 0;
  int openId = 0;
  bool coverFailsafeFired = false;
  bool canSeek = false;
  Media3VodRangeState rangeState = Media3VodRangeState::unknown;
  bool resumeSkipped = false;
  std::optional<qint64> resumedFromMs;
  // Compared and hashed by identity: a new list is a change even when it is equal.
  std::shared_ptr<const Media3VodTracks> tracks;
  std::optional<QString> fallback;

  Media3VodSnapshot copyWith(const Media3VodSnapshotChange& change) const;
  bool operator==(const Media3VodSnapshot&) const = default;
};
size_t qHash(const Media3VodSnapshot& snapshot, size_t seed = 0);

struct Media3VodProgress {
  qint64 positionMs = 0;
  qint64 durationMs = -1;  // -1 while unknown
  qint64 aheadMs = 0;
  bool operator==(const Media3VodProgress&) const = default;
};
size_t qHash(const Media3VodProgress& progress, size_t seed = 0);

// Where the VOD controller keeps resume positions, durations and watch history.
class Media3VodStore {
public:
  virtual ~Media3VodStore() = default;
  virtual platform::Task<std::optional<qint64>> position(QString id) const = 0;
  virtual platform::Task<std::optional<qint64>> duration(QString id) const = 0;
  virtual platform::Task<void> savePosition(QString id, qint64 positionMs, bool force) const = 0;
  // A duration that is not positive is ignored.
  virtual platform::Task<void> saveDuration(QString id, qint64 durationMs) const = 0;
  virtual platform::Task<void> finish(QString id) const = 0;
  virtual platform::Task<void> recordWatch(Channel item) const = 0;
};

// The store over the application's StorageService. Values an earlier version kept under the
// legacy key of an item without an id are still read, and its continue-watching row moves to
// the URL key the first time the title's position is read.
class StorageMedia3VodStore final : public Media3VodStore {
public:
  platform::Task<std::optional<qint64>> position(QString id) const override;
  platform::Task<std::optional<qint64>> duration(QString id) const override;
  platform::Task<void> savePosition(QString id, qint64 positionMs, bool force) const override;
  platform::Task<void> saveDuration(QString id, qint64 durationMs) const override;
  platform::Task<void> finish(QString id) const override;
  platform::Task<void> recordWatch(Channel item) const override;
};

}  // namespace ombrix
