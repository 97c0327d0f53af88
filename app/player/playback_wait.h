#pragma once
// When playback waits and what the engine does about it, decided from plain readings of
// libmpv (position, pictures, the demuxer's report, pause, end, seeks) and the time: the
// spinner (buffering), a refill of the demuxer before playing on where the data cannot keep
// up, a fresh reading of libmpv's position to confirm a stand, and a reload of the sound
// output. No libmpv here: MpvEngine feeds it and carries out what it answers.
#include <QString>
#include <QtGlobal>
#include <algorithm>
#include <chrono>
#include <deque>

namespace ombrix::player {

// What the demuxer holds ahead of playback ("demuxer-cache-state"); -1: not reported.
struct CacheState {
  qint64 aheadBytes = -1;
  qint64 inputRate = -1;  // bytes a second the stream was read at lately (the network's pace)
  double aheadSeconds = -1;
  bool atEnd = false;     // the demuxer reached the end of the file: nothing more will come
  bool underrun = false;  // a stream that playback reads has nothing left ahead
  bool idle = false;      // the demuxer reads nothing more for now (full, or at the end)
  // Bytes of this media a second of playback (learned by the engine), -1 while unknown.
  double mediaRate = -1;
  // Seconds of playback ahead: the time libmpv reports is lost across a timestamp reset of a
  // live stream (0.06 s with 600 kB ahead), the bytes at the media's own rate count then.
  // Never the network's rate: HLS comes in bursts and a film reads ahead at the link's speed.
  // -1: nothing reported.
  double secondsAhead() const {
    double seconds = aheadSeconds;
    if (aheadBytes >= 0 && mediaRate > 0) seconds = std::max(seconds, double(aheadBytes) / mediaRate);
    return seconds;
  }
  // Less than a second ahead, or a stream ran dry.
  bool starved() const {
    constexpr double kLowSeconds = 1.0;
    if (atEnd) return false;
    if (underrun) return true;
    const double seconds = secondsAhead();
    if (seconds >= 0) return seconds < kLowSeconds;
    return aheadBytes <= 0;
  }
};

// Whether an idle core waits for data. Before a timestamp reset of a live stream the
// demuxer's report counts only the bytes up to the reset (they dwindle to nothing while
// seconds lie beyond it), and with a sound output libmpv idles the core at the reset: the
// demuxer is judged only by a report read once the core idled, in the same batch of events
// or asked of libmpv then.
class IdleWait {
public:
  // A batch of libmpv's events was applied: whether the core went idle in it, whether it is
  // idle after it, and whether a report of the demuxer came in it. True: ask libmpv for a
  // report now.
  bool batch(bool idleBegan, bool idle, bool reportCame) {
    if (reportCame && idle) {
      _fresh = true;
      return false;
    }
    if (!idleBegan) return false;
    _fresh = false;
    return true;
  }
  // Only a stream run dry: with packets of each stream ahead libmpv plays them, so a core
  // idle beside them restarts (at a reset even a fresh report may still count only the
  // bytes up to it). A demuxer that stays short of data runs dry, or the position stands.
  bool waits(bool idle, const CacheState& cache) const { return idle && _fresh && cache.underrun && cache.starved(); }

private:
  bool _fresh = false;
};

// One moment of playback as libmpv reported it (times in monotonic ms).
struct PlaybackReadings {
  qint64 now = 0;
  bool hasMedia = false;
  bool live = false;            // a live channel: refilled only where it falls behind, a dry stand judged as any
  bool loaded = false;          // the file's opening ended
  bool paused = false;          // by the person, or by libmpv at a film's end; never by a refill
  bool eof = false;             // playback reached the end
  bool seeking = false;         // an open or seek of ours has not started playback yet
  bool coreIdle = true;         // libmpv's core plays nothing
  bool pausedForCache = false;  // libmpv's own wait for its cache
  double position = 0;          // seconds
  qint64 positionMovedAt = 0;   // when the position last moved (or playback started over)
  qint64 pictureAt = 0;         // when a new picture last came (0: never)
  qint64 dataAt = 0;            // when the demuxer last read data (0: never)
  CacheState cache;             // the last report of the demuxer, its media rate filled in
};

// What to do now.
struct WaitVerdict {
  bool buffering = false;    // the spinner: playback waits for data
  bool hold = false;         // keep libmpv paused while the demuxer refills
  bool askPosition = false;  // read libmpv's own position now, then tell confirmPosition
  bool reloadSound = false;  // reload the sound output now
  int checkInMs = -1;        // decide again after this long even when nothing is reported
};

class PlaybackWait {
public:
  using Clock = std::chrono::milliseconds;
  // The position has to stand this long under a demuxer run low before a fresh reading of
  // libmpv's own position is asked for; a stream of a film run dry under a running core stands
  // only for kDryStandMs. A live channel's stream runs dry at its edge while the next segment
  // is fetched and at each timestamp reset (its report counts only the bytes up to the reset):
  // libmpv plays on as soon as data comes, so it stands the full kStandMs. The stand counts by what the UI thread received, so a busy engine thread
  // or a process without a core looks like one: two fresh readings confirm it first.
  static constexpr int kStandMs = 1500;
  static constexpr int kConfirmMs = 500;
  static constexpr int kDryStandMs = 400;
  static constexpr int kDryConfirmMs = 250;
  // A check that comes much later than asked for had no core meanwhile: readings start over.
  static constexpr int kLateMs = 250;
  // A refill lasts until the demuxer holds a margin of seconds that the data's pace can hold
  // for about kStretchSeconds of playback (between kMinMarginSeconds and kMaxMarginSeconds),
  // until the demuxer is full or at the end, or after kMaxHoldMs with something to play; a
  // screen reopens a stream that buffers for 12 s. A live channel refills only once its data
  // keeps coming slower than time (below): at its edge it cannot get further ahead, and held
  // back it only falls behind the edge.
  static constexpr double kStretchSeconds = 20;
  static constexpr double kMinMarginSeconds = 3;
  static constexpr double kMaxMarginSeconds = 15;
  static constexpr int kMaxHoldMs = 8000;
  static constexpr double kLeastPlaySeconds = 1.5;
  // The pace of the data over the media's own, measured over at least this long of a refill.
  static constexpr int kPaceMs = 1000;
  // Data that comes in trickles plays in small steps, each shorter than a stand: a demuxer run
  // dry within kSlowWindowMs over which playback moved less than kSlowPlay seconds a second
  // cannot keep up either. Looked at every kSlowLookMs; a longer gap (no core) starts over.
  static constexpr int kSlowWindowMs = 2000;
  static constexpr double kSlowPlay = 0.9;
  static constexpr int kSlowLookMs = 250;
  // A live channel's stream runs dry where nothing is wrong: at its edge while the next segment
  // comes, and at each timestamp reset (its report counts only up to the reset; on a sound
  // device that reports no delay libmpv stands there until the output is reloaded). A busy
  // machine plays slower than time with its data piling up ahead. It is behind only where, over
  // the last kLiveWindowMs (late looks left out, at least 70 % of it looked at), it stood run dry
  // under a core that plays at least kLiveDryStands times for kLiveDryMs of each kLiveWindowMs
  // and gained under kLivePlay seconds a second besides libmpv's own stands (over data ahead, or
  // ending in a reset); and it plays on little data now, the demuxer never full in the look and
  // data still coming. Never where playback ran much faster than time in the look (below). Once
  // behind, it refills whenever it runs low again.
  static constexpr int kLiveWindowMs = 10000;
  static constexpr double kLivePlay = 0.8;
  static constexpr int kLiveDryMs = 2500;
  static constexpr int kLiveDryStands = 2;
  // A run of moves that gained kBurstPlay times its time: libmpv plays what comes at once (a
  // sound device without a clock), and its stands say nothing of the data.
  static constexpr double kBurstPlay = 2.5;
  // Below this pace playback soon runs dry again: the next refill starts before it does.
  static constexpr double kShortPace = 0.95;
  // A restart of playback stands with data ahead this long (a sound device that reports no
  // delay leaves libmpv idle at a live stream's timestamp reset): the sound output is reloaded,
  // at most kMaxSoundReloads times while the position stands.
  static constexpr int kSoundWaitMs = 2000;
  static constexpr int kMaxSoundReloads = 2;
  // A live stream whose position stands plays on while its data and pictures still come.
  static constexpr int kFlowingMs = 3000;
  // The media rate is the lowest sampled in this and the previous window.
  static constexpr int kRateWindowMs = 20000;

  // The media's rate from a cache report whose time is trusted (where the timestamps ran on,
  // the bytes over the seconds ahead): -1 when it tells nothing. Across a timestamp reset the
  // time comes out short, never long, so the lowest of recent samples holds.
  static double mediaRateSample(const CacheState& cache);
  // The seconds a refill fills up to, at a pace of the data over the media's own (-1: unknown).
  static double marginFor(double pace);
  static bool playsOn(qint64 now, qint64 dataAt, qint64 pictureAt) {
    return dataAt > 0 && pictureAt > 0 && now - dataAt < kFlowingMs && now - pictureAt < kFlowingMs;
  }

  // A report of the demuxer came (its media rate is filled in from the samples).
  void noteReport(CacheState& cache, qint64 now);
  // A new file starts: what was learned of the last one goes.
  void newFile();
  // The person paused, played or sought: a refill ends (a seek plays from its new place).
  void personActed();

  WaitVerdict decide(const PlaybackReadings& r);
  // libmpv's own position read after askPosition (seconds; known: it had one). Decide again
  // afterwards.
  void freshPosition(bool known, double seconds, qint64 now);

  bool holding() const { return _holding; }
  bool stalled() const { return _stalled; }
  // Why the last wait began, for the log.
  QString why() const { return _why; }
  double margin() const { return _margin; }
  double pace() const { return _pace; }

  IdleWait& idleWait() { return _idleWait; }

private:
  enum class Confirm { none, asking, waiting };
  enum class Asked { stand, pace };
  void resetConfirm();
  void resetStand();
  void startHold(const PlaybackReadings& r, const QString& why);
  bool refillDone(const PlaybackReadings& r);
  double marginNow(bool live) const;
  bool slowPlay(const PlaybackReadings& r, bool gap, WaitVerdict& v);
  bool liveBehind(const PlaybackReadings& r, bool gap);
  bool fasterThanTime() const;
  void resetLive() {
    _liveLooks.clear();
    _liveLastAt = -1;
    _liveStandSpoiled = false;
  }
  WaitVerdict soundWait(const PlaybackReadings& r);

  IdleWait _idleWait;
  // Media rate samples.
  double _rateNow = -1;
  double _ratePrev = -1;
  qint64 _rateWindowAt = 0;
  // A stand being confirmed.
  Confirm _confirm = Confirm::none;
  int _confirmed = 0;
  qint64 _confirmDueAt = 0;
  int _confirmSpacingMs = kConfirmMs;
  bool _standConfirmed = false;
  qint64 _movedSeenAt = 0;  // a fresh reading found libmpv moving
  Asked _asked = Asked::stand;
  double _askedPosition = 0;
  // Playback's pace over the data run low: where and when it was measured from.
  bool _slowFrom = false;
  qint64 _slowAt = 0;
  double _slowPosition = 0;
  bool _slowDry = false;
  qint64 _lastLook = 0;
  bool _slowConfirmed = false;
  // A live channel's last looks: each the time since the one before, what it played and whether
  // it stood run dry.
  struct LiveLook {
    qint64 at;
    qint64 wallMs;
    double played;
    bool stood;  // the position did not move
    bool dryStand;
    bool full;  // the demuxer read no more
  };
  std::deque<LiveLook> _liveLooks;
  qint64 _liveLastAt = -1;
  double _liveLastPosition = 0;
  bool _liveLastDry = false;
  bool _liveStandSpoiled = false;  // the stand now had data ahead: libmpv's own
  bool _liveBehind = false;  // this channel fell behind once: a later run low refills at once
  double _livePace = -1;     // playback's gain a second over the look that found it behind
  // A refill.
  bool _holding = false;
  qint64 _holdAt = 0;
  double _aheadAtHold = 0;
  double _margin = 0;
  double _pace = -1;  // the last pace measured in a refill of this file
  qint64 _releasedAt = 0;
  bool _resuming = false;  // a refill ended; playback has not moved since
  bool _stalled = false;   // a stand confirmed under an idle core: waits, but no refill
  QString _why;
  // Sound output reloads in the current stand.
  qint64 _soundStandFrom = -1;
  qint64 _soundReloadAt = 0;
  int _soundReloads = 0;
};

}  // namespace ombrix::player
