#pragma once
// Plays one movie or episode on the native player for the VOD screen: one native session at a
// time, the open with the VOD tuning and the stored resume position, event routing by session
// and open id, a one-second watchdog, a short retry ladder with a single range-guard reopen,
// permission asks before a fallback, the automatic audio and subtitle choices once per open
// with the user's picks kept across reopens of the same title, coalesced seeks, play and
// pause, replay, and progress saving. Native calls run on one serial queue, each with a time
// bound. All timing runs on platform::Clock/Timer. UI thread only.
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "media3/media3_controller_options.h"
#include "media3/media3_done.h"
#include "media3/media3_vod_state.h"
#include "utils/media3_vod_tracks.h"

namespace ombrix {

struct Media3VodOptions : Media3ControllerOptions {
  Media3FallbackAsk fallbackAllowed;            // without one no fallback is ever offered
  std::shared_ptr<const Media3VodStore> store;  // StorageMedia3VodStore when null
};

class Media3VodController : public QObject {
  Q_OBJECT
public:
  using FallbackAllowed = Media3FallbackAsk;

  using Options = Media3VodOptions;

  static constexpr int kSeekCoalesceMs = 200;
  static constexpr int kSeekInFlightMs = 5000;
  static constexpr int kSeekAllowanceMs = 30000;
  static constexpr int kFlushWaitMs = 400;
  static constexpr int kTrackBoundMs = 3000;
  static constexpr int kSeekBoundMs = 3000;
  static constexpr int kStoreReadMs = 3000;
  static constexpr int kAudioPrefsWaitMs = 2000;

  explicit Media3VodController(Options options = {}, QObject* parent = nullptr);
  ~Media3VodController() override;

  // Session, open and recovery.
  Media3Done open(Media3VodRequest request);
  Media3Done retry();
  Media3Done suspend();
  Media3Done resume();
  Media3Done setMuted(bool muted);
  Media3Done dispose();  // the same completion on every call

  // Tracks.
  Media3Done selectAudio(const Media3VodAudioTrack& track);
  Media3Done selectText(const std::optional<Media3VodTextTrack>& track);  // none: subtitles off

  // Timeline.
  Media3Done play();
  Media3Done pause();
  Media3Done togglePlayPause();
  Media3Done replay();
  bool seekBy(double seconds);
  bool seekToMs(qint64 ms);
  Media3Done flush();  // completes when the write is done or after 400 ms

  const Media3VodSnapshot& snapshot() const;
  const Media3VodProgress& progress() const;
  const QString& cue() const;
  std::optional<Media3VodRequest> request() const;
  bool unavailable() const;
  bool disposed() const;
  std::optional<QString> videoMime() const;
  bool decodedUhd() const;
  bool lowTier() const;
  qint64 positionMs() const;  // the pending seek target, else the shown position; never below 0
  bool seekPending() const;
  std::optional<SubtitlePick> subtitlePick() const;
  std::optional<AudioPick> audioPick() const;
  QString fallbackDetail() const;

signals:
  void changed();                                                  // the snapshot changed
  void progressChanged(const ombrix::Media3VodProgress& progress);  // the progress notifier
  void cueChanged(const QString& text);                            // the cue notifier

private:
  struct State;
  std::unique_ptr<State> d;
  friend struct VodOps;
  template <class Ops, class Self, class S, class Change>
  friend struct media3ctl::SharedSteps;
};

}  // namespace ombrix
