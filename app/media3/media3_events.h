#pragma once
// The events that the native player sends on its event channel and that both the live and the
// VOD controller consume, parsed totally: a map that does not fit yields no event, a bad field
// its rule's default. Short native texts pass through media3Token before they are kept.
#include <QList>
#include <QString>
#include <QVariant>
#include <optional>
#include <variant>

#include "media3/media3_error_policy.h"

namespace ombrix {

enum class Media3PlayState { idle, buffering, ready, ended };

struct Media3VideoTrack {
  int width = 0;
  int height = 0;
  double frameRate = 0;
  QString mime;
  bool selected = false;
  bool operator==(const Media3VideoTrack&) const = default;
};

struct Media3AudioTrack {
  bool selected = false;
  bool supported = false;
  bool operator==(const Media3AudioTrack&) const = default;
};

struct Media3Hello {
  bool operator==(const Media3Hello&) const = default;
};
struct Media3Opening {
  bool operator==(const Media3Opening&) const = default;
};
struct Media3StateEvent {
  Media3PlayState state = Media3PlayState::idle;
  bool isPlaying = false;
  bool operator==(const Media3StateEvent&) const = default;
};
struct Media3FirstFrame {
  qint64 sinceOpenMs = 0;
  bool operator==(const Media3FirstFrame&) const = default;
};
struct Media3VideoSize {
  int width = 0;
  int height = 0;
  double par = 1.0;  // pixel aspect ratio
  int rotation = 0;  // degrees
  bool operator==(const Media3VideoSize&) const = default;
};
struct Media3DecoderEvent {
  QString kind;  // "audio" or "video"
  QString name;  // at most 48 characters
  bool hardware = false;
  bool operator==(const Media3DecoderEvent&) const = default;
};
struct Media3TracksEvent {
  QList<Media3VideoTrack> video;
  QList<Media3AudioTrack> audio;
  // Audio exists but none is both selected and supported.
  bool audioMissing() const;
  bool operator==(const Media3TracksEvent&) const = default;
};
struct Media3Dropped {
  bool operator==(const Media3Dropped&) const = default;
};
struct Media3ErrorEvent {
  int code = 0;
  QString codeName;  // at most 64 characters
  Media3ErrorCategory category = Media3ErrorCategory::unknown;
  std::optional<int> httpStatus;
  bool operator==(const Media3ErrorEvent&) const = default;
};
struct Media3Stats {
  qint64 positionMs = 0;
  qint64 bufferedAheadMs = 0;
  qint64 droppedTotal = 0;
  qint64 bandwidthBps = 0;
  qint64 javaHeapMb = 0;
  qint64 nativeHeapMb = 0;
  qint64 tMs = 0;
  qint64 renderedTotal = -1;  // -1 when the native side does not know it
  qint64 droppedToKeyframe = 0;
  qint64 maxConsecDropped = 0;
  qint64 decoderInits = 0;
  qint64 rebuffers = 0;
  qint64 rebufferMs = 0;
  bool operator==(const Media3Stats&) const = default;
};
struct Media3Teardown {
  qint64 ms = 0;
  bool timedOut = false;
  QString phase;  // at most 24 characters
  bool operator==(const Media3Teardown&) const = default;
};
struct Media3HostStopped {
  bool operator==(const Media3HostStopped&) const = default;
};

using Media3EventBody = std::variant<Media3Hello, Media3Opening, Media3StateEvent, Media3FirstFrame, Media3VideoSize,
                                     Media3DecoderEvent, Media3TracksEvent, Media3Dropped, Media3ErrorEvent,
                                     Media3Stats, Media3Teardown, Media3HostStopped>;

// An event of a native session, live-style or VOD: its session, its open (0 for events not
// tied to an open) and its body, one of the alternatives of `Body`.
template <class Body>
struct Media3Envelope {
  int sessionId = 0;
  int openId = 0;
  Body body;

  template <class T>
  const T* as() const {
    return std::get_if<T>(&body);
  }
  template <class T>
  bool is() const {
    return std::holds_alternative<T>(body);
  }
  bool operator==(const Media3Envelope&) const = default;
};

// One live-style event of a native session.
struct Media3Event : Media3Envelope<Media3EventBody> {
  bool operator==(const Media3Event&) const = default;
};

// The event of one raw channel value, or none.
std::optional<Media3Event> parseMedia3Event(const QVariant& raw);

// Every character outside ASCII letters, digits and ._<>:+- becomes '_'; cut to max.
QString media3Token(const QString& text, int max);
// The same over ASCII letters, digits and ._+/-, cut to 40.
QString media3Mime(const QString& text);

}  // namespace ombrix
