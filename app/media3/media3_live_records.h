#pragma once
// The records of native live playback that the controllers publish and the screens, the
// failure card and the preview host read, and the small process-wide helpers both native
// controllers share: request headers of a stream and the open-id counter.
#include <QHash>
#include <QMap>
#include <QSizeF>
#include <QString>
#include <optional>

#include "media3/media3_error_policy.h"
#include "models/channel.h"

namespace ombrix {

struct Media3Request {
  Channel item;
  bool uhd = false;
};

enum class Media3Phase { idle, creating, opening, buffering, playing, reconnecting, error, suspended, disposed };

struct Media3Failure {
  static constexpr int kCodeNameMax = 48;

  Media3ErrorCategory category = Media3ErrorCategory::unknown;
  int code = 0;
  QString codeName;  // a short token, at most 48 characters
  std::optional<int> httpStatus;
  // A retry-policy reason, or "open-timeout", "open-failed", "create-timeout", "create-failed",
  // "unavailable".
  QString reason;
  int step = 0;

  bool operator==(const Media3Failure&) const = default;
};
size_t qHash(const Media3Failure& failure, size_t seed = 0);

// What a live snapshot change sets. A given value replaces the field; a clearing switch wins
// over a given value.
struct Media3SnapshotChange {
  std::optional<Media3Phase> phase;
  std::optional<int> textureId;
  std::optional<QSizeF> videoSize;
  std::optional<bool> firstFrame;
  std::optional<bool> buffering;
  std::optional<bool> muted;
  std::optional<Media3Failure> failure;
  std::optional<QString> videoDecoder;
  std::optional<bool> audioMissing;
  std::optional<int> attempt;
  std::optional<int> openId;
  std::optional<bool> coverFailsafeFired;
  std::optional<int> decodedWidth;
  std::optional<int> decodedHeight;
  std::optional<bool> decoderHardware;
  std::optional<QString> fallback;
  bool clearTexture = false;
  bool clearVideoSize = false;  // also the decoded width and height
  bool clearFailure = false;
  bool clearDecoder = false;  // the decoder name and its hardware flag
  bool clearFallback = false;
};

// The live controller's published state.
struct Media3Snapshot {
  Media3Phase phase = Media3Phase::idle;
  std::optional<int> textureId;
  std::optional<QSizeF> videoSize;  // decoded size × pixel aspect, swapped for 90°/270°
  bool firstFrame = false;
  bool buffering = false;
  bool muted = false;
  std::optional<Media3Failure> failure;
  std::optional<QString> videoDecoder;
  bool audioMissing = false;
  int attempt = 0;
  int openId = 0;
  bool coverFailsafeFired = false;
  std::optional<int> decodedWidth;
  std::optional<int> decodedHeight;
  std::optional<bool> decoderHardware;
  std::optional<QString> fallback;

  Media3Snapshot copyWith(const Media3SnapshotChange& change) const;
  bool operator==(const Media3Snapshot&) const = default;
};
size_t qHash(const Media3Snapshot& snapshot, size_t seed = 0);

// Request headers of a stream URL for the native player.
class LiveHttpIdentity {
public:
  // The browser-like agent every native open sends (fixed: some providers serve only it).
  static constexpr const char* kUserAgent =
      "Mozilla/5.0 (Linux; Android 11) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36";
  // {"Referer": scheme://host/, "Connection": "keep-alive"}; only Connection when the URL has
  // no scheme or host. The "media3_referer" setting: empty or "origin" (the default) as
  // described, "off" sends no Referer.
  static QMap<QString, QString> headersFor(const QString& url);
  static QMap<QString, QString> headersFor(const QString& url, const QString& refererMode);
};

// One process-wide open-id counter shared by every engine key ("media3", "preview").
class EngineIds {
public:
  static int next(const QString& engineKey);
  static std::optional<int> last(const QString& engineKey);
};

}  // namespace ombrix
