#pragma once
// What a player screen needs of a playback engine: awaitable configuration, open, stop and
// track calls, fire-and-forget transport calls, and the engine's observed state with one
// signal per kind of change. MpvEngine is the real one; tests may bring their own for the
// screen's ordering rules.
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <chrono>
#include <optional>

#include "platform/async.h"

namespace ombrix::player {

using Micros = std::chrono::microseconds;

struct EngineTrack {
  QString type;   // "video", "audio", "sub"
  QString id;     // libmpv's track id as text
  QString lang;   // as the container names it ("" when none)
  QString title;  // "" when none
  QString codec;
  bool selected = false;
  bool isDefault = false;  // the container's default flag
  bool image = false;      // an image-based subtitle track
  bool forced = false;     // the container's forced flag (subtitles for foreign speech only)
  bool hearingImpaired = false;  // subtitles for the deaf and hard of hearing
  int channels = 0;        // audio channel count, 0 when unknown
  bool operator==(const EngineTrack&) const = default;
};

struct EngineState {
  bool hasMedia = false;   // a file is loaded (or loading)
  bool playing = false;    // not paused
  bool buffering = false;  // waiting for data (before the first frame or a cache underrun)
  bool completed = false;  // the stream reached its end
  Micros position{0};
  Micros duration{0};
  Micros bufferedTo{0};  // end of the demuxer's buffer (no signal of its own)
  int width = 0;  // video width, 0 while unknown
  int height = 0;
  double volume = 100;
  QList<EngineTrack> tracks;
  // The text subtitle showing now, formatting stripped (lines joined by "\n"), for the view
  // to draw; empty when none shows or the track is image-based (the engine draws those).
  QString subtitleText;
  // When data last came in and when a new picture last came (monotonic ms; 0: never, or the
  // engine cannot tell). A live stream whose position stands plays on while both keep coming.
  qint64 dataAt = 0;
  qint64 pictureAt = 0;
};

using HttpHeaders = QList<QPair<QString, QString>>;

class PlayerEngine : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~PlayerEngine() override = default;

  virtual const EngineState& state() const = 0;
  virtual bool disposed() const = 0;

  // Awaited calls; they fail with EngineError (or throw when the engine is disposed).
  virtual platform::Task<void> setProperty(QString name, QString value) = 0;
  // Each in turn; a name the engine rejects does not end the list, a disposed engine does.
  // One engine-thread turn where the engine can (each awaited write is a round trip).
  virtual platform::Task<void> setProperties(QList<QPair<QString, QString>> properties) {
    QPointer<PlayerEngine> self(this);
    for (const auto& [name, value] : properties) {
      if (!self || disposed()) co_return;
      try {
        auto write = setProperty(name, value);
        co_await write;
      } catch (const std::exception&) {
        if (!self || disposed()) co_return;
      }
    }
  }
  // Completes when the media is loaded; fails with the engine's reason.
  virtual platform::Task<void> open(QString url, std::optional<Micros> start, HttpHeaders headers) = 0;
  virtual platform::Task<void> stop() = 0;
  // type "audio" or "sub"; id a track id, "auto" or "no".
  virtual platform::Task<void> selectTrack(QString type, QString id) = 0;
  virtual platform::Task<void> dispose() = 0;

  // Issued without waiting.
  virtual void play() = 0;
  virtual void pause() = 0;
  virtual void seek(Micros position) = 0;
  // Moves by `delta` from where the engine is, or from where its seeks still under way will
  // land: presses faster than its position reports each move exactly one step.
  virtual void seekRelative(Micros delta) { seek(state().position + delta); }
  // The media opened from now on is a live channel: its data can get no further ahead than
  // the channel's edge, so the engine never holds it back to refill.
  virtual void setLive(bool live) { Q_UNUSED(live); }
  virtual void setVolume(double volume) = 0;

signals:
  void playingChanged();
  void bufferingChanged();
  void positionChanged();
  void durationChanged();
  void completedChanged(bool completed);
  void errorReported(QString text);
  void videoParamsChanged();
  void tracksChanged();
  void subtitleTextChanged();
};

}  // namespace ombrix::player
