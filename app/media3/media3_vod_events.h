#pragma once
// The VOD-only events of the native player's event channel (timeline, position, seeks,
// source facts, track lists, cues) and the two display sanitisers. Parsing is total: what does
// not fit yields no event. Track lists are capped at 24 entries and cue text at 480 UTF-16
// units, so a broken native side cannot flood the interface.
#include <QString>
#include <QVariant>
#include <memory>
#include <optional>
#include <variant>

#include "media3/media3_events.h"
#include "utils/media3_vod_tracks.h"

namespace ombrix {

struct Media3VodTimeline {
  qint64 durationMs = -1;  // -1 when unknown
  bool seekable = false;
  bool operator==(const Media3VodTimeline&) const = default;
};
struct Media3VodPosition {
  qint64 positionMs = 0;
  qint64 durationMs = -1;
  qint64 bufferedMs = 0;
  bool seekable = false;
  bool playWhenReady = false;
  bool operator==(const Media3VodPosition&) const = default;
};
struct Media3VodSeekDone {
  qint64 toMs = 0;
  QString reason = QStringLiteral("seek");  // at most 12 characters
  bool operator==(const Media3VodSeekDone&) const = default;
};
struct Media3VodCompleted {
  bool operator==(const Media3VodCompleted&) const = default;
};
struct Media3VodSpeed {
  bool operator==(const Media3VodSpeed&) const = default;
};
struct Media3VodSource {
  QString acceptRanges;        // "bytes", "none", "absent" or empty
  qint64 contentLength = -1;   // -1 when unknown
  int status = 0;
  int redirects = 0;
  QString contentType;
  bool operator==(const Media3VodSource&) const = default;
};
struct Media3VodRangeIgnored {
  qint64 positionBytes = 0;
  int status = 0;
  bool operator==(const Media3VodRangeIgnored&) const = default;
};
struct Media3VodStateExtra {
  bool operator==(const Media3VodStateExtra&) const = default;
};
struct Media3VodErrorExtra {
  qint64 positionMs = 0;
  int code = 0;
  QString detail;  // at most 120 characters
  // The native range guard refused a read (see media3IsRangeGuardError).
  bool rangeGuard() const;
  bool operator==(const Media3VodErrorExtra&) const = default;
};
// A "tracks" event: the list record is shared, so holders can tell one list from an equal one.
struct Media3VodTracksEvent {
  std::shared_ptr<const Media3VodTracks> tracks;
  bool operator==(const Media3VodTracksEvent&) const = default;  // by identity
};
struct Media3VodCues {
  QString text;  // sanitised; empty when nothing is shown
  bool operator==(const Media3VodCues&) const = default;
};

using Media3VodEventBody =
    std::variant<Media3VodTimeline, Media3VodPosition, Media3VodSeekDone, Media3VodCompleted, Media3VodSpeed,
                 Media3VodSource, Media3VodRangeIgnored, Media3VodStateExtra, Media3VodErrorExtra,
                 Media3VodTracksEvent, Media3VodCues>;

// One VOD event of a native session.
struct Media3VodEvent : Media3Envelope<Media3VodEventBody> {
  // The track lists of a "tracks" event, else null.
  std::shared_ptr<const Media3VodTracks> tracks() const {
    const auto* t = as<Media3VodTracksEvent>();
    return t ? t->tracks : nullptr;
  }
  bool operator==(const Media3VodEvent&) const = default;
};

inline constexpr int kMedia3VodTrackCap = 24;
inline constexpr int kMedia3CueMaxUnits = 480;

std::optional<Media3VodEvent> parseMedia3VodEvent(const QVariant& raw);

// One display line: bidi and zero-width marks dropped, blank runs collapsed to one space, no
// blank at either end, at most max UTF-16 units (a surrogate pair is never split).
QString media3Display(const QString& text, int max = 48);
// Subtitle cue text: line breaks kept as one line feed, blanks as one space, control and
// invisible characters dropped, at most 480 UTF-16 units; blank-only text becomes empty.
QString media3Cue(const QString& text);
// Code 2008 (read position out of range) raised by the native range guard.
bool media3IsRangeGuardError(int code, const QString& detail);

}  // namespace ombrix
