/*
 * Plays one item from setup to teardown: it reads the stored position, waits for the engine slot,
 * creates an engine, writes its properties and opens the stream in numbered attempts. Engine
 * signals meet in onPlaybackUpdate, which derives the view's state and saves progress, while a
 * watchdog and failed opens lead to recover(), which schedules the next attempt. A wait can
 * outlast the screen or the attempt, so coroutines recheck a guarded pointer, _shown and _openGen
 * afterwards. _busy keeps recoveries from overlapping. On closing, the engine moves to the gate's
 * disposal chain and may outlive the screen.
 */
#include "player/player_screen.h"

#include <QUrl>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/log.h"
#include "player/engine_executor.h"
#include "player/mpv_engine.h"
#include "player/playback_wait.h"
#include "player/player_adjuncts.h"
#include "player/tracked_task.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/navigator.h"
#include "utils/device_performance.h"
#include "utils/player_diag.h"
#include "utils/resume_policy.h"

namespace ombrix::player {
namespace {

// Counted from start() until the first open ends; an open that was issued is bounded by its own
// limit instead.
constexpr int kSetupDeadlineMs = 30000;
constexpr int kPropsLimitMs = 8000;
constexpr int kPropsLockLimitMs = 20000;
constexpr int kStopLimitMs = 10000;
constexpr int kOpenLimitMs = 15000;
constexpr int kTeardownStopMs = 3000;
constexpr int kTeardownDisposeMs = 5000;
constexpr int kProgressMs = 300;
// A user seek counts as landed once the engine reports a position this close to its target;
// a seek that never gets there lets go of the shown target after a while.
constexpr qint64 kSeekLandedUs = 1000000;
constexpr qint64 kSeekHoldMs = 4000;
constexpr int kOpenedUrlsKept = 16;
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Linux; Android 11) AppleWebKit/537.36 Chrome/120.0.0.0 Safari/537.36";

qint64 screenNowMs() { return platform::Clock::monotonicMs(); }

void playerLog(const QString& line) { platform::logLine("PLAYER", line); }

// Runs unawaited after a stop overran. It waits for that stop without a limit, since the disposal
// must not overlap it, and its shared pointer keeps the engine alive until then.
platform::Task<void> disposeWhenStopLands(std::shared_ptr<PlayerEngine> engine, TrackedTask stop) {
  co_await stop.done->wait();
  TrackedTask disposal = startTracked(engine->dispose());
  co_await endedWithin(disposal, kTeardownDisposeMs);
}

// The disposal a closing screen queues on the gate: stop within 3 s, then dispose (the gate
// bounds the whole disposal). An overdue stop hands the engine on and tells the gate.
platform::Task<void> stopAndDisposeEngine(std::shared_ptr<PlayerEngine> engine) {
  if (engine->disposed()) co_return;
  TrackedTask stop = startTracked(engine->stop());
  const bool stopped = co_await endedWithin(stop, kTeardownStopMs);
  if (!stopped) {
    disposeWhenStopLands(engine, stop);
    PlayerEngineGate::reportWedge(QStringLiteral("stop-timeout"));
    co_return;
  }
  auto disposal = engine->dispose();
  co_await disposal;
}

std::function<void()>& closeAppHook() {
  static std::function<void()> hook;
  return hook;
}

}  // namespace

// ---- item, policies -------------------------------------------------------------------------

PlayerItem PlayerItem::fromChannel(const Channel& c) {
  PlayerItem p;
  p.url = c.streamUrl();
  p.title = c.displayName();
  p.type = playerTypeFor(c.type());
  p.logoUrl = c.logoUrl();
  p.posterUrl = c.logoUrl();
  p.extra = c.tvgProgram();
  p.contentId = c.id();
  p.group = c.groupTitle();
  return p;
}

bool RecoveryPolicy::isRecovered(bool buffering, bool opened, bool reopenPending, bool playing, Micros position,
                                 bool inRecovery, int width) {
  // Either sign of output is enough: a sound-only stream has width 0 but a moving position, and a
  // stream with a picture may still report position zero. Outside a recovery the answer is false,
  // so ordinary playback does not reset anything.
  return playing && !buffering && !reopenPending && opened && inRecovery && (width > 0 || position > Micros(0));
}

bool RecoveryPolicy::shouldRebuildOnTick(bool isLive, const TickView& next, const TickView& current) {
  // A live view is redrawn only when one of the compared values changed. For other items the
  // position moves with the updates, so they redraw each time.
  return isLive ? !(next == current) : true;
}

// The order of the checks matters: with an error shown, or while loading without a picture, Back
// leaves even if the controls are up. Only visible controls over a picture take the first Back for
// themselves.
EngineBackAction engineBackAction(bool failure, bool loading, bool pictureShown, bool controlsVisible) {
  if (failure) return EngineBackAction::exit;
  if (loading && !pictureShown) return EngineBackAction::exit;
  if (!controlsVisible) return EngineBackAction::exit;
  return EngineBackAction::hideControls;
}

// ---- construction and lifetime --------------------------------------------------------------

PlayerScreen::PlayerScreen(PlayerItem item, Options options, QObject* parent)
    : ui::ViewModel(QStringLiteral("PlayerScreen"), parent),
      _item(std::move(item)),
      _options(std::move(options)),
      _setupDeadline([this] {
        // Acts only if setup has not reached an open yet. The patience of 15000 ms lets the lock
        // fail 11 probes in a row (ten rounds of 1500, then one more probe) before the wedge card
        // appears.
        if (_shown && !_openIssued && !_wedged && !_exiting)
          confirmWedgeInBackground(QStringLiteral("setup-deadline"), 15000);
      }),
      _progressTimer([this] {
        if (!_progressRunning) return;
        // Armed again before the work, so the early returns below skip one tick without ending the
        // series.
        _progressTimer.start(kProgressMs);
        if (!_shown || isLive() || !_player) return;
        const EngineState& s = _player->state();
        if (s.duration <= Micros(0)) return;
        const Micros shown = shownPosition(s);
        const bool moved = shown != _vodPos || s.duration != _vodDur;
        _vodPos = shown;
        _vodDur = s.duration;
        // The stored position moves on while the controls are hidden, but the view is told only
        // when it has a time to show.
        if (moved && _controlsVisible) notify();
      }),
      _reopenTimer([this] {
        if (!_shown) return;
        // After the third attempt the two URL forms take turns. The flag starts false, so the
        // first reopen at step 3 uses the rewritten form, the next one the given form, and so on.
        if (_step > 2) _altUrl = !_altUrl;
        performOpen();
      }),
      _watchdog([this] {
        if (!_watchdogRunning) return;
        // Armed before the tick, so that a recover() called from inside the tick can still stop
        // the timer.
        _watchdog.start(1000);
        tickWatchdog();
      }),
      // Paused, buffering or ended, the controls stay up until the next key.
      _hideTimer([this] {
        if (_playingNow) hideControls();
      }),
      _messageTimer([this] {
        _message.clear();
        notify();
      }),
      _bgWatchTimer([this] {
        if (!_shown || _exiting || _busy || !_player) return;
        const EngineState& s = _player->state();
        // Movement is measured over the 3 s since bgWatchVod noted the position: a title that says
        // it plays but moved less than 400 ms is opened again.
        const qint64 movedMs = std::chrono::duration_cast<std::chrono::milliseconds>(s.position - _bgWatchFrom).count();
        if (s.playing && std::abs(movedMs) < 400) bgReopen(QStringLiteral("bg-stuck"));
      }) {
  _createdAt = screenNowMs();
  if (_options.lifecycle) {
    _lifecycle = _options.lifecycle;
    QPointer<PlayerScreen> self(this);
    _lifeObserver = _lifecycle->addObserver([self](ui::AppLifecycleState state) {
      if (self) self->onLifeState(state);
    });
  }
  // Only a protected title closes when the guard locks again; the guard's general revision
  // also moves for unrelated changes and for the timed end of the unlock window, which does
  // not change its relock count.
  ParentalGuard& guard = ParentalGuard::instance();
  _guardGen = guard.lockEpoch();
  _guarded = guard.isProtectedEntry(_item.group, _item.contentId, _item.title, _item.type);
  if (_guarded) connect(&guard, &ParentalGuard::revisionChanged, this, &PlayerScreen::onGuardRelock);
}

// Does nothing more if the screen was already closed, because close() returns once _shown is
// false.
PlayerScreen::~PlayerScreen() { close(); }

void PlayerScreen::setRoute(ui::Route* route) { _route = route; }

void PlayerScreen::setCloseAppHook(std::function<void()> hook) { closeAppHook() = std::move(hook); }

void PlayerScreen::closeApp() {
  if (closeAppHook()) closeAppHook()();
}

void PlayerScreen::start() {
  // Started first, so that the deadline also covers the wait for the engine slot and the property
  // writes.
  startSetupDeadline();
  setupPlayer();
}

bool PlayerScreen::is4K() const {
  const QString t = _item.title.toUpper();
  return t.contains(u"4K") || t.contains(u"2160") || _item.url.toUpper().contains(u"2160");
}

QString PlayerScreen::idForLog() const {
  const QString id = storageId();
  // An id that is itself an address is replaced, which keeps the address out of the log.
  return id.contains(u"://") ? QStringLiteral("url") : id;
}

// ---- setup ----------------------------------------------------------------------------------

void PlayerScreen::startSetupDeadline() { _setupDeadline.start(kSetupDeadlineMs); }

platform::Task<void> PlayerScreen::setupPlayer() {
  QPointer<PlayerScreen> self(this);
  // The remembered audio and subtitle choices load alongside; they apply once tracks exist.
  loadTrackMemories();
  // The stored position first, so the first attempt can start there.
  if (isResumable()) {
    auto& storage = StorageService::instance();
    const auto pos = storage.getVodPosition(storageId());
    const auto dur = storage.getVodDuration(storageId());
    // Storage keeps milliseconds and the player counts in microseconds, hence the factor: a stored
    // 90000 becomes 90000000, which is 90 s.
    const VodStored stored = _resume.loadStored(pos ? std::optional<Micros>(Micros(*pos * 1000)) : std::nullopt,
                                                dur ? std::optional<Micros>(Micros(*dur * 1000)) : std::nullopt);
    // A leftover row of a title that was already finished goes.
    if (stored.finished) storage.removeContinueWatching(storageId());
  } else {
    _resume.markLoadFailed();
  }
  // Must be read before mpvProps runs, which turns it into the hls-bitrate value.
  _quality = StorageService::instance().getQualityPref();
  if (!_shown || _exiting) co_return;
  // Creating an engine while an old one is being disposed or the lock is held would block, so the
  // slot comes first. Without it the wedge card takes over and setup ends here.
  const bool slot = co_await PlayerEngineGate::acquireEngineSlot();
  if (!self || !_shown || _exiting) co_return;
  if (!slot) {
    showEngineWedged(QStringLiteral("slot-held"));
    co_return;
  }
  _rung = Rung::copyBack;
  createEngine();
  notify();
  // The properties have to be in place before the open, because they govern how the stream is
  // probed, cached and decoded.
  const bool props = co_await mpvPropsBounded();
  if (!self || !props || !_shown || _exiting) co_return;
  attachStreamListeners();
  co_await openStream();
}

// 40 MiB for 4K titles and 24 MiB for others. The same figure goes into the engine's options and
// its properties, so both have to come from here.
qint64 PlayerScreen::demuxerMaxBytes() const { return is4K() ? 41943040 : 25165824; }

void PlayerScreen::createEngine() {
  // Either way the engine is a child of this screen until takeEngine detaches it. A factory has to
  // return a heap object, since it is later released with deleteLater.
  if (_options.engineFactory) _player = _options.engineFactory(this);
  else _player = new MpvEngine(MpvEngine::Options{false, demuxerMaxBytes()}, this);
}

// Returns true once the writes have ended, even if they failed, since their error is not rethrown;
// playback is then tried with whatever was set. False means the screen is gone or the wedge card
// is showing.
platform::Task<bool> PlayerScreen::mpvPropsBounded() {
  QPointer<PlayerScreen> self(this);
  auto done = std::make_shared<bool>(false);
  TrackedTask props = startTracked(mpvProps(done));
  const bool inTime = co_await endedWithin(props, kPropsLimitMs);
  if (inTime) co_return true;
  // Late writes have two causes, which the lock tells apart: if it stays held the engine is stuck,
  // and if it comes free the engine thread is only slow and the writes are waited for without a
  // limit.
  const bool held = co_await PlayerEngineGate::lockHeldFor(kPropsLockLimitMs);
  if (!self) co_return false;
  if (held) {
    showEngineWedged(QStringLiteral("props-timeout"));
    co_return false;
  }
  co_await props.done->wait();
  co_return true;
}

platform::Task<void> PlayerScreen::mpvProps(std::shared_ptr<bool> done) {
  // The engine can be disposed or taken away while the writes are under way, so it is held by a
  // guarded pointer and checked again after the wait.
  QPointer<PlayerEngine> engine = _player;
  if (!engine) co_return;
  const bool k4 = is4K();
  const bool live = isLive();
  QList<QPair<QString, QString>> props = {
      {"cache", "yes"},
      {"cache-secs", k4 ? "12" : "8"},
      {"demuxer-max-bytes", QString::number(demuxerMaxBytes())},
      {"demuxer-readahead-secs", k4 ? "5" : "3"},
      {"demuxer-lavf-analyzeduration", "0.5"},
      {"demuxer-lavf-probesize", "500000"},
      {"cache-pause", "no"},
      {"cache-pause-initial", "no"},
      {"demuxer-cache-wait", "no"},
      {"demuxer-lavf-o", "fflags=+discardcorrupt"},
      {"hls-bitrate", DevicePerformance::hlsBitrateForQuality(_quality)},
      {"network-timeout", "5"},
      {"tcp-nodelay", "yes"},
      {"stream-lavf-o", "reconnect=1,reconnect_streamed=1,reconnect_delay_max=1"},
      {"hls-forward-for", "no"},
      {"prefetch-playlist", "yes"},
      {"force-seekable", "yes"},
      {"hr-seek", "yes"},
      {"video-sync", "audio"},
      {"interpolation", "no"},
  };
  if (live) {
    props.push_back(qMakePair(QStringLiteral("video-latency-hacks"), QStringLiteral("yes")));
    // Late pictures are let go at the output too: a renderer behind the channel's rate (a busy
    // machine) would otherwise leave the picture further behind its sound every second.
    props.push_back(qMakePair(QStringLiteral("framedrop"), QStringLiteral("decoder+vo")));
  }
  props.push_back(qMakePair(QStringLiteral("hwdec"), QStringLiteral("auto-safe")));
  props.push_back(qMakePair(QStringLiteral("audio-buffer"), QStringLiteral("0.5")));
  // One turn of the engine thread for the whole list: a write awaited each would cost a round
  // trip through the UI loop each, tens of ms before the open on a busy machine.
  if (!engine || engine->disposed()) co_return;
  auto writes = engine->setProperties(props);
  co_await writes;
  if (!engine || engine->disposed()) co_return;
  *done = true;
}

void PlayerScreen::attachStreamListeners() {
  // Dropping the old connections first keeps a second call from delivering each signal twice.
  detachStreamListeners();
  if (!_player) return;
  PlayerEngine* e = _player;
  _subs.push_back(connect(e, &PlayerEngine::playingChanged, this, &PlayerScreen::onPlaybackUpdate));
  _subs.push_back(connect(e, &PlayerEngine::bufferingChanged, this, &PlayerScreen::onPlaybackUpdate));
  _subs.push_back(connect(e, &PlayerEngine::positionChanged, this, &PlayerScreen::onPlaybackUpdate));
  _subs.push_back(connect(e, &PlayerEngine::durationChanged, this, &PlayerScreen::onPlaybackUpdate));
  _subs.push_back(connect(e, &PlayerEngine::completedChanged, this, &PlayerScreen::onCompleted));
  _subs.push_back(connect(e, &PlayerEngine::errorReported, this, [](const QString& text) {
    if (!text.isEmpty()) playerLog(QStringLiteral("engine error: %1").arg(PlayerDiag::logText(text)));
  }));
  _subs.push_back(connect(e, &PlayerEngine::videoParamsChanged, this, [this] {
    if (!_shown) return;
    noteVideoConfirmed();
    notify();
  }));
  _subs.push_back(connect(e, &PlayerEngine::tracksChanged, this, [this] {
    if (!_shown) return;
    onTracksChanged();
    onPlaybackUpdate();
  }));
  _subs.push_back(connect(e, &PlayerEngine::subtitleTextChanged, this, [this] {
    if (_shown && _player) setSubtitleText(_player->state().subtitleText);
  }));
  // The engine may hold a subtitle line from before the connection was made, for which no signal
  // will come.
  setSubtitleText(e->state().subtitleText);
  // A new engine decides its track lists again.
  _audioMemoryDone = false;
  _subMemoryDone = false;
}

void PlayerScreen::detachStreamListeners() {
  // Cutting the connections also stops signals of an engine that is still being torn down from
  // changing this screen.
  for (auto& c : _subs) disconnect(c);
  _subs.clear();
  // A closed screen tells its view nothing more (it may be going away with it).
  if (_shown) setSubtitleText({});
  else _subtitleText.clear();
}

void PlayerScreen::setSubtitleText(const QString& text) {
  if (text == _subtitleText) return;
  _subtitleText = text;
  emit subtitleTextChanged();
}

void PlayerScreen::applyEngineViewerState() {
  // Muting sends 0 but leaves _volume alone, so the old level returns on unmute. A replacement
  // engine knows neither value and gets them through this call.
  if (_player) _player->setVolume(_muted ? 0 : _volume);
}

// ---- attempts -------------------------------------------------------------------------------

QString PlayerScreen::optimizedUrl() const {
  // Only a live address that ends in .ts is rewritten: a path ending in 7.ts loses three
  // characters and becomes 7.m3u8. An address with a query after the .ts is used as given.
  if (isLive() && _item.url.endsWith(u".ts")) return _item.url.chopped(3) + QStringLiteral(".m3u8");
  return _item.url;
}

QString PlayerScreen::currentOpenUrl() const {
  // Steps 0 and 1 try the rewritten form twice, step 2 falls back to the given form, and later
  // steps follow _altUrl. When optimizedUrl changes nothing, all steps open the same address.
  switch (_step) {
    case 0:
    case 1: return optimizedUrl();
    case 2: return _item.url;
    default: return _altUrl ? optimizedUrl() : _item.url;
  }
}

// Reduces an address to its scheme and host with a closing slash. An address lacking either yields
// an empty string.
QString PlayerScreen::refererOf(const QString& url) {
  const QUrl u(url);
  if (!u.isValid() || u.scheme().isEmpty() || u.host().isEmpty()) return {};
  return u.scheme() + QStringLiteral("://") + u.host() + QStringLiteral("/");
}

HttpHeaders PlayerScreen::headersFor(const QString& url) {
  return {{QStringLiteral("User-Agent"), QString::fromLatin1(kUserAgent)},
          {QStringLiteral("Referer"), refererOf(url)},
          {QStringLiteral("Connection"), QStringLiteral("keep-alive")}};
}

platform::Task<void> PlayerScreen::openStream() {
  // A fresh series of attempts: the given URL form first again.
  cancelReopen();
  _step = 0;
  _busy = false;
  _altUrl = false;
  auto attempt = performOpen();
  co_await attempt;
}

// Makes one attempt: takes a new generation, resets the values that belong to an attempt, stops
// the old media and opens the address for the current step. If _openGen has moved after a wait,
// another attempt, an engine switch, a wedge or close() has taken over, and this one leaves
// without clearing _busy, which is no longer its own. Errors and timeouts meet in the catch and go
// on to recover().
platform::Task<void> PlayerScreen::performOpen() {
  QPointer<PlayerScreen> self(this);
  if (!_shown || !_player) co_return;
  QPointer<PlayerEngine> engine = _player;
  const int gen = ++_openGen;
  // Holds off the watchdog and recover() until the attempt ends, so an open in progress is judged
  // only by its own limits.
  _busy = true;
  cancelReopen();
  _opened = false;
  // Has to come before _vodPos is cleared below, since it takes the place to resume from there.
  if (isResumable()) _resume.rearm(_vodPos);
  _stopPending = engine->state().hasMedia;
  const QString url = currentOpenUrl();
  // The request to keep the shown time holds for one attempt; it is cleared here so that a later
  // one starts from zero again.
  const bool keep = _keepPos;
  _keepPos = false;
  _loading = true;
  _error.reset();
  if (!keep) {
    _vodPos = Micros(0);
    _vodDur = Micros(0);
  }
  _seekHold.reset();
  if (isLive() && _step > 0) _reconnecting = true;
  notify();
  _started = false;
  _openAt = screenNowMs();
  // A stretch of buffering from the previous attempt must not count against this one.
  _bufferingSince.reset();
  _lastLivePos = Micros(0);
  _livePosAt = screenNowMs();
  _livePosMoved = false;
  startWatchdog();
  playerLog(QStringLiteral("open %1 %2").arg(idForLog(), diagLine()));
  _stopMs.reset();
  _openMs.reset();
  bool openStarted = false;
  qint64 openBegan = 0;
  try {
    if (engine->state().hasMedia) {
      const qint64 began = screenNowMs();
      // The old media is stopped before the new open. An overdue or failed stop is treated like a
      // failed open, so the usual retry follows.
      TrackedTask stop = startTracked(engine->stop());
      const bool inTime = co_await endedWithin(stop, kStopLimitMs);
      if (!self) co_return;
      _stopMs = screenNowMs() - began;
      // If the generation has moved, the newer attempt has set this flag for itself.
      if (_openGen == gen) _stopPending = false;
      if (!inTime) throw EngineTimeout();
      stop.rethrow();
    } else {
      _stopMs = 0;
      _stopPending = false;
    }
    if (!_shown || _openGen != gen || !engine) co_return;
    std::optional<Micros> start;
    // The start position travels with the open, so playback begins there directly and does not
    // have to seek away from zero first.
    if (isResumable()) start = _resume.beginOpen(true, screenNowMs());
    // The watchdog passes this to its buffering limit; it is cleared once the first frame has
    // landed.
    _resumeStartPending = start.has_value();
    _openIssued = true;
    openStarted = true;
    openBegan = screenNowMs();
    _openedUrls << url;
    if (_openedUrls.size() > kOpenedUrlsKept) _openedUrls.removeFirst();
    engine->setLive(isLive());
    TrackedTask open = startTracked(engine->open(url, start, headersFor(url)));
    // The wait has a limit but the open itself does not: an overdue one runs on, and the next
    // attempt begins by stopping the media if the engine has any by then.
    const bool opened = co_await endedWithin(open, kOpenLimitMs);
    if (!self) co_return;
    _openMs = screenNowMs() - openBegan;
    // Stopped even if the open failed or was overtaken, because setup has reached the engine and
    // the retries take over from here.
    _setupDeadline.stop();
    if (!_shown || _openGen != gen) co_return;
    if (!opened) throw EngineTimeout();
    open.rethrow();
    if (!isLive() && engine) {
      // The open has the engine choose again; the remembered choice is decided over that, and
      // the track list arrived with the open, so no later list would decide it.
      _subMemoryDone = false;
      auto subs = engine->selectTrack(QStringLiteral("sub"), _subsOn ? QStringLiteral("auto") : QStringLiteral("no"));
      co_await subs;
      if (!self) co_return;
    }
    if (_openGen != gen) co_return;
    applySubtitleMemory();
    // Signals that arrived during the open found this false and could neither end the recovery nor
    // confirm a picture. From here on they can.
    _opened = true;
    _busy = false;
    // The state may already say playing: take it in now.
    onPlaybackUpdate();
  } catch (const std::exception& e) {
    if (!self) co_return;
    // If the stop failed, no open was started and the log shows no open time.
    if (openStarted) _openMs = screenNowMs() - openBegan;
    if (!_shown || _openGen != gen) co_return;
    const bool timeout = dynamic_cast<const EngineTimeout*>(&e) != nullptr;
    // A timeout may mean a slow server or a stuck engine. The lock is probed alongside the
    // scheduled retry, and the wedge card replaces the retry only if the lock stays held.
    if (timeout) confirmWedgeInBackground(QStringLiteral("open-timeout"));
    // Cleared before recover(), which returns at once while it is set.
    _busy = false;
    const QString text = timeout ? QStringLiteral("timeout") : QString::fromUtf8(e.what());
    recover(QStringLiteral("open-failed: ") + text);
  }
}

QString PlayerScreen::diagLine() const {
  PlayerDiagInputs in;
  in.openMs = _openMs;
  in.stopMs = _stopMs;
  in.reason = _lastReason;
  in.n = _recoveries;
  in.rung = _rung == Rung::embed ? QStringLiteral("embed") : QStringLiteral("copyBack");
  in.step = _step;
  in.up = (screenNowMs() - _createdAt) / 1000;
  in.urlForm = PlayerDiag::urlForm(currentOpenUrl());
  if (_player) {
    const EngineState& s = _player->state();
    // Zero: not reported. A live stream whose timestamps started over buffers below zero.
    if (s.bufferedTo != Micros(0)) in.ahead = std::max<double>(0, double((s.bufferedTo - s.position).count()) / 1e6);
  }
  return PlayerDiag::line(in);
}

// ---- watchdog and recovery ------------------------------------------------------------------

void PlayerScreen::startWatchdog() {
  _watchdogRunning = true;
  _watchdog.start(1000);
}

void PlayerScreen::stopWatchdog() {
  // The flag goes down with the timer, because the callback arms the timer again as long as it is
  // set.
  _watchdogRunning = false;
  _watchdog.stop();
}

// Tells three failures apart: no start after the open, buffering that lasts too long once started,
// and a live position that stands still. It is silent during an attempt or a pending reopen, when
// _busy is set.
void PlayerScreen::tickWatchdog() {
  if (!_shown || _exiting || _busy || !_player) return;
  const EngineState& s = _player->state();
  const qint64 now = screenNowMs();
  if (!_started && _openAt) {
    const qint64 elapsed = now - *_openAt;
    // Without a start, an idle engine gets 15 s from the attempt's beginning, while one that is
    // buffering gets 25 s from when that buffering began, since data may still be arriving.
    if ((!s.buffering && !s.playing && elapsed > 15000) ||
        (s.buffering && _bufferingSince && now - *_bufferingSince > 25000)) {
      recover(QStringLiteral("no-first-frame"));
      return;
    }
  }
  if (_started && s.buffering && _bufferingSince) {
    const qint64 limit = std::chrono::duration_cast<std::chrono::milliseconds>(
                             ResumePolicy::bufferStallLimit(_resumeStartPending))
                             .count();
    if (now - *_bufferingSince > limit) {
      recover(QStringLiteral("buffer-stall"));
      return;
    }
  }
  // A position that stands while data still comes and the picture still changes is a clock
  // running off (a sound device that misreports its delay), which no reopen mends.
  const bool playsOn = PlaybackWait::playsOn(now, s.dataAt, s.pictureAt);
  // Counts only streams whose position has moved since this start, so a channel that never reports
  // one is not reopened over and over. A position last changed at 20.0 s triggers this on a tick
  // after 30.0 s.
  if (_started && isLive() && _livePosMoved && !s.buffering && !_error && now - _livePosAt > 10000 && !playsOn)
    recover(QStringLiteral("live-stall"));
}

// Chooses the next step after a failure and schedules its reopen. _busy stays set until that
// attempt has ended, so further faults reported in the meantime are dropped and do not use up
// steps.
void PlayerScreen::recover(const QString& reason) {
  if (!_shown || _exiting || _busy) return;
  _busy = true;
  stopWatchdog();
  _lastReason = reason;
  ++_recoveries;
  playerLog(QStringLiteral("recover: %1 (step %2)").arg(PlayerDiag::reasonCode(reason)).arg(_step));
  const int next = _step + 1;
  // The delay doubles up to a ceiling: leaving step 0 waits 500 ms, step 1 waits 1000, step 2
  // waits 2000, and step 3 waits 4000 each time.
  const int delay = std::min(4000, 500 * (1 << std::min(next - 1, 4)));
  // A title that is not live gets three attempts, steps 0 to 2, and then shows an error. A live
  // channel keeps trying: its step is held at 3, which keeps the longest delay and the alternating
  // addresses.
  if (next > 2) {
    if (!isLive()) {
      _busy = false;
      _error = friendlyError(reason);
      noteFailed();
      _loading = false;
      _reconnecting = false;
      _overlayFocus = 0;
      notify();
      return;
    }
    _step = 3;
  } else {
    _step = next;
  }
  scheduleReopen(delay);
}

void PlayerScreen::scheduleReopen(int delayMs) {
  // One timer serves all reopens, so a new request replaces a waiting one.
  cancelReopen();
  if (_shown) {
    _loading = true;
    if (isLive()) _reconnecting = true;
    notify();
  }
  _reopenTimer.start(delayMs);
}

void PlayerScreen::cancelReopen() { _reopenTimer.stop(); }

bool PlayerScreen::reopenPending() const { return _reopenTimer.isActive(); }

// Brings the next failure back to the shortest delay and the first URL form. Without it a channel
// that recovered hours ago would still wait the full 4 s.
void PlayerScreen::resetRecoveryState() {
  cancelReopen();
  _busy = false;
  _step = 0;
}

QString PlayerScreen::friendlyError(const QString& reason) {
  // The first match wins, so the order sets the priority. The reason "open-failed: timeout" gives
  // the network text, while "buffer-stall" matches nothing and gives the general one.
  const QString r = reason.toLower();
  if (r.contains(u"codec") || r.contains(u"format")) return QStringLiteral("Stream format not supported");
  if (r.contains(u"network") || r.contains(u"connect") || r.contains(u"timeout"))
    return QStringLiteral("Network error — check connection");
  if (r.contains(u"403") || r.contains(u"401")) return QStringLiteral("Access denied by provider");
  return QStringLiteral("Could not play this stream");
}

void PlayerScreen::confirmWedgeInBackground(const QString& reason, int patienceMs) {
  // One probe at a time: while it runs, further suspicions are dropped along with their reasons.
  if (_wedgeProbe || _wedged || _exiting) return;
  _wedgeProbe = true;
  confirmWedge(reason, patienceMs);
}

// The reason is taken by value because the coroutine sleeps longer than the caller's string may
// live.
platform::Task<void> PlayerScreen::confirmWedge(QString reason, int patienceMs) {
  QPointer<PlayerScreen> self(this);
  const bool held = co_await PlayerEngineGate::lockHeldFor(patienceMs);
  if (!self) co_return;
  _wedgeProbe = false;
  if (held && _shown && !_exiting && !_wedged) showEngineWedged(reason);
}

void PlayerScreen::showEngineWedged(const QString& reason) {
  if (!_shown || _wedged || _exiting) return;
  const qint64 sinceOpen = _openAt ? screenNowMs() - *_openAt : -1;
  _wedged = true;
  noteFailed();
  // Makes an attempt that is still waiting on the engine leave quietly when it resumes.
  ++_openGen;
  // Stays set while the card is shown, so that nothing reopens the stream on the stuck engine.
  _busy = true;
  stopWatchdog();
  cancelReopen();
  _setupDeadline.stop();
  _hideTimer.stop();
  detachStreamListeners();
  // When a failed lock probe led here, the gate has usually raised its flag already, and then the
  // earlier reason stands.
  PlayerEngineGate::reportWedge(reason);
  _wedgeDetail = PlayerDiag::wedgeDetail(diagLine(), reason);
  playerLog(QStringLiteral("engine stuck: %1 after %2 ms").arg(reason).arg(sinceOpen));
  // An earlier watch is cancelled so that only one can bring the screen back.
  if (_lockWatch) _lockWatch->cancel();
  QPointer<PlayerScreen> self(this);
  _lockWatch = PlayerEngineGate::watchLockFree([self] {
    if (self) self->healFalseWedge();
  });
  _loading = false;
  _reconnecting = false;
  _rebuilding = false;
  _card = EngineStatusCard::wedged(
      l10n(), _wedgeDetail,
      [self] {
        if (self) self->exitPlayer();
      },
      [self] {
        if (self) self->closeApp();
      });
  connect(_card.get(), &EngineStatusCard::focusChanged, this, &PlayerScreen::changed);
  notify();
}

// Called by the watch once the lock is free: the stall was temporary, so the card goes and
// playback is set up anew.
void PlayerScreen::healFalseWedge() {
  if (!_shown || !_wedged || _exiting) return;
  _lockWatch.reset();
  _wedged = false;
  _wedgeDetail.clear();
  _card.reset();
  notify();
  _busy = false;
  // The rung stays the same; what matters is that the engine that hung is replaced by a new one
  // and the stream opened again.
  switchRung(_rung);
}

// Replaces the engine: disposes the old one, waits for the slot, creates and prepares a new one,
// then starts a fresh series of attempts. The generation taken at the start shows after each wait
// whether something newer has taken over.
platform::Task<void> PlayerScreen::switchRung(Rung rung) {
  QPointer<PlayerScreen> self(this);
  const int gen = ++_openGen;
  // Each early way out ends the rebuilding display through this, which does nothing once the
  // screen is closed or gone.
  auto finish = [self] {
    if (self && self->_shown) {
      self->_rebuilding = false;
      self->notify();
    }
  };
  if (_shown) {
    _rebuilding = true;
    _loading = true;
    notify();
  }
  co_await disposeEngine();
  if (!self || !_shown || _openGen != gen) co_return finish();
  const bool slot = co_await PlayerEngineGate::acquireEngineSlot();
  if (!self) co_return;
  if (!slot) {
    showEngineWedged(QStringLiteral("rung-slot"));
    co_return finish();
  }
  if (!_shown || _openGen != gen) co_return finish();
  _rung = rung;
  createEngine();
  notify();
  const bool props = co_await mpvPropsBounded();
  if (!self) co_return;
  if (!props) co_return finish();
  // The engine created above is no longer wanted, so it is disposed here. If close() has already
  // taken it, disposeEngine finds none and returns.
  if (!_shown || _openGen != gen) {
    co_await disposeEngine();
    co_return finish();
  }
  attachStreamListeners();
  // The new engine has not been told the viewer's volume or mute yet.
  applyEngineViewerState();
  playerLog(QStringLiteral("rung-switch %1").arg(diagLine()));
  _step = 0;
  finish();
  co_await openStream();
}

// ---- playback updates -----------------------------------------------------------------------

void PlayerScreen::onPlaybackUpdate() {
  // The order below matters: time marks and recovery are settled first, the new view state is
  // compared with the old one before the fields are overwritten, the view is told only after that,
  // and progress is stored last.
  if (!_shown || !_player) return;
  const EngineState& s = _player->state();
  const qint64 now = screenNowMs();
  const bool pending = reopenPending();
  if (s.buffering) {
    // Set only when a stretch of buffering begins, so it measures the whole unbroken stretch and
    // not the time since the last signal.
    if (!_bufferingSince) _bufferingSince = now;
  } else {
    _bufferingSince.reset();
  }
  if (isLive() && s.position != _lastLivePos) {
    _lastLivePos = s.position;
    _livePosAt = now;
    // Jumps before the first start, such as the change from zero to the stream's own timestamps,
    // do not count as movement.
    if (_started) _livePosMoved = true;
  }
  const bool inRecovery = _busy || _step != 0 || _reconnecting;
  const bool recovered =
      RecoveryPolicy::isRecovered(s.buffering, _opened, pending, s.playing, s.position, inRecovery, s.width);
  const bool firstStart = s.playing && !s.buffering && !pending && !_started;
  if (firstStart) _started = true;
  if (recovered) resetRecoveryState();
  noteVideoConfirmed();

  // Counts real video tracks, leaving out the entries "auto" and "no"; more than one means there
  // is a choice of quality.
  int videoTracks = 0;
  for (const auto& t : s.tracks)
    if (t.type == u"video" && t.id != u"auto" && t.id != u"no") ++videoTracks;
  TickView next;
  // Also loading when nothing plays, no length is known and no error is shown, which is the state
  // right after an open.
  next.loading = pending || s.buffering || (!s.playing && s.duration == Micros(0) && !_error);
  next.playingNow = s.playing && !s.buffering && !pending;
  next.width = s.width;
  next.reconnecting = recovered ? false : _reconnecting;
  next.error = _error.has_value() && !s.playing;
  next.adaptive = videoTracks > 1;
  TickView current;
  current.loading = _loading;
  current.playingNow = _playingNow;
  current.width = _lastWidth;
  current.reconnecting = _reconnecting;
  current.error = _error.has_value();
  current.adaptive = _adaptive;
  // Must be evaluated before the assignments below, which make both sides equal.
  const bool rebuild = RecoveryPolicy::shouldRebuildOnTick(isLive(), next, current);
  _loading = next.loading;
  _playingNow = next.playingNow;
  if (!isLive()) {
    _vodPos = shownPosition(s);
    _vodDur = s.duration;
  }
  if (_error && s.playing) _error.reset();
  if (recovered) _reconnecting = false;
  _lastWidth = s.width;
  _adaptive = next.adaptive;
  if (rebuild) notify();
  // After the first picture the controls show and start their hide timer.
  if (firstStart) {
    playerLog(QStringLiteral("playing %1 from %2 s")
                  .arg(idForLog())
                  .arg(double(s.position.count()) / 1e6, 0, 'f', 1));
    showControls();
  }

  const bool frameShown = ResumePolicy::startFrameLanded(s.duration, s.width);
  if (isResumable()) {
    const VodTickResult r =
        _resume.onProgress(s.buffering, s.duration, frameShown, now, s.playing, s.position, _opened, false);
    // Lets the next playing update add the title to the recently watched list again.
    if (r.unfinished) _watchRecorded = false;
    if (r.seekTo && _player) _player->seek(*r.seekTo);
    if (r.resumedFrom) {
      showMessage(l10n().resumedFromAt(ResumePolicy::fmt(*r.resumedFrom)), 3000);
    }
    if (r.verdict != PersistVerdict::skip) {
      auto& storage = StorageService::instance();
      // Finishing stores the full length as the position and drops the continue-watching row.
      // Otherwise the present position and length are kept for the next resume.
      if (r.verdict == PersistVerdict::finish) {
        storage.setVodPosition(storageId(), ResumePolicy::toStoredMs(s.duration), true);
        storage.removeContinueWatching(storageId());
      } else {
        storage.setVodPosition(storageId(), ResumePolicy::toStoredMs(s.position), false);
        storage.setVodDuration(storageId(), ResumePolicy::toStoredMs(s.duration));
      }
    }
  }
  if (_resumeStartPending && frameShown) _resumeStartPending = false;
  if (s.playing && !s.buffering) recordWatch();

  // A live channel plays on from where libmpv starts it (for HLS three segments before the
  // window's end): its duration is the end of the data fetched, and playing there would leave
  // the picture waiting at each segment for data while the sound ran on.
  if (isLive()) return;
  // Without a known length there is no progress to show, so the timer rests until one arrives.
  if (s.duration == Micros(0)) {
    _progressRunning = false;
    _progressTimer.stop();
  } else {
    startProgressTimer();
  }
}

void PlayerScreen::onCompleted(bool completed) {
  // The signal also reports the flag going back to false, which needs no action.
  if (!completed || !_shown) return;
  if (_player)
    playerLog(QStringLiteral("ended %1 at %2 s")
                  .arg(idForLog())
                  .arg(double(_player->state().position.count()) / 1e6, 0, 'f', 1));
  // A live channel has no end of its own, so an ended stream is treated as a broken connection and
  // opened again.
  if (isLive()) {
    recover(QStringLiteral("live-eof"));
    return;
  }
  onVodEof();
  if (_player && _player->state().duration > Micros(0)) {
    _vodPos = shownPosition(_player->state());
    _vodDur = _player->state().duration;
    notify();
  }
  // The last picture stays, paused: the controls come up as they do for a pause (they hid
  // while it played), so one OK plays the title again.
  showControls();
}

void PlayerScreen::onVodEof() {
  if (!isResumable() || !_player) return;
  const EngineState& s = _player->state();
  // The resume logic decides whether this end counts as finished, so a stream that broke off early
  // can keep its stored position.
  if (_resume.onCompleted(s.duration, s.position)) {
    auto& storage = StorageService::instance();
    storage.setVodPosition(storageId(), ResumePolicy::toStoredMs(s.duration), true);
    storage.removeContinueWatching(storageId());
  }
}

// A picture counts once the opened stream plays with a known video size (the decoder produced
// a frame); audio-only streams never confirm.
void PlayerScreen::noteVideoConfirmed() {
  if (_videoConfirmed || !_player || !_opened) return;
  const EngineState& s = _player->state();
  if (s.width <= 0 || !s.playing || s.buffering) return;
  _videoConfirmed = true;
  if (_options.outcome) _options.outcome->videoConfirmed = true;
  emit videoConfirmedChanged();
}

void PlayerScreen::noteFailed() {
  if (_options.outcome) _options.outcome->failed = true;
}

// A position the engine reported before it took in the user's last seek would set the time and
// the seek bar back for a moment, and a press then would be bounded by the wrong place.
void PlayerScreen::holdSeek(Micros target) {
  _seekHold = target;
  _seekHoldAt = screenNowMs();
}

// Returns the position to display. After a seek to 600 s an engine still reporting 120 s yields
// 600 s; a report of 599.4 s lies within the 1 s tolerance, so the hold ends and the reported
// value is used. After 4 s the report is used in any case.
Micros PlayerScreen::shownPosition(const EngineState& s) {
  // An ended title reports its last picture's time, short of its length: it shows as ended.
  const Micros reported = s.completed && s.duration > Micros(0) ? s.duration : s.position;
  if (!_seekHold) return reported;
  const bool landed = std::abs((reported - *_seekHold).count()) <= kSeekLandedUs;
  if (!landed && screenNowMs() - _seekHoldAt < kSeekHoldMs) return *_seekHold;
  _seekHold.reset();
  return reported;
}

void PlayerScreen::startProgressTimer() {
  // Updates come often, and restarting the timer on each would keep pushing its 300 ms back.
  if (_progressRunning) return;
  _progressRunning = true;
  _progressTimer.start(kProgressMs);
}

void PlayerScreen::recordWatch() {
  // Called on each playing update, so the flag limits it to one entry until it is lowered again.
  if (_watchRecorded) return;
  _watchRecorded = true;
  ChannelFields f;
  f.id = storageId();
  f.name = _item.title;
  f.streamUrl = _item.url;
  f.logoUrl = _item.posterUrl ? _item.posterUrl : _item.logoUrl;
  f.groupTitle = _item.group;
  f.type = _item.type;
  f.catchupDays = 0;
  StorageService::instance().addRecentlyWatched(Channel(f));
}

void PlayerScreen::persistVodProgress(bool force) {
  if (!isResumable()) return;
  const qint64 now = screenNowMs();
  // Works from the last noted length and position, so the caller has to bring those up to date
  // first, as close() does.
  const PersistVerdict v = force ? _resume.flush(_vodDur, now, _vodPos) : PersistVerdict::skip;
  auto& storage = StorageService::instance();
  if (v == PersistVerdict::save) {
    storage.setVodPosition(storageId(), ResumePolicy::toStoredMs(_vodPos), true);
    storage.setVodDuration(storageId(), ResumePolicy::toStoredMs(_vodDur));
  } else if (v == PersistVerdict::finish) {
    storage.setVodPosition(storageId(), ResumePolicy::toStoredMs(_vodDur), true);
    storage.removeContinueWatching(storageId());
  }
}

void PlayerScreen::onGuardRelock() {
  if (!_shown || _exiting || !_guarded) return;
  ParentalGuard& guard = ParentalGuard::instance();
  // The count is compared with the one taken at construction, and the guard must also be
  // restricting now, so a change without a relock leaves the title playing.
  if (guard.lockEpoch() != _guardGen && guard.restricting()) exitPlayer();
}

void PlayerScreen::onLifeState(ui::AppLifecycleState state) {
  using ui::AppLifecycleState;
  if (state == AppLifecycleState::Hidden || state == AppLifecycleState::Paused) {
    // Hidden and Paused can follow one another; the first sets the time and notes whether the
    // title was playing, and the second must not overwrite either.
    if (!_pausedAt) {
      _pausedAt = screenNowMs();
      _playingAtPause = _player && _player->state().playing;
    }
    return;
  }
  if (state != AppLifecycleState::Resumed && state != AppLifecycleState::Inactive) return;
  const std::optional<qint64> pausedAt = _pausedAt;
  // Cleared at once, so that Inactive followed by Resumed handles the return a single time.
  _pausedAt.reset();
  if (!pausedAt || !_shown || _exiting) return;
  const qint64 away = screenNowMs() - *pausedAt;
  if (!IosResume::needsReopen(double(away), _playingAtPause || isLive())) return;
  if (isLive()) bgReopen(QStringLiteral("bg-return"));
  else bgWatchVod();
}

// Back from the background, a title that should be playing is watched for 3 s: a position
// that did not move means the picture froze, and the stream is opened again where it was.
void PlayerScreen::bgWatchVod() {
  _bgWatchFrom = _player ? _player->state().position : Micros(0);
  _bgWatchTimer.start(3000);
}

void PlayerScreen::bgReopen(const QString& reason) {
  if (!_shown || _exiting || _busy) return;
  _lastReason = reason;
  ++_recoveries;
  // A step above 0 marks this as a recovery: a live channel shows as reconnecting, and the next
  // playing update resets the state. If the attempt fails, the next one uses the given URL form.
  _step = 1;
  _keepPos = !isLive();
  performOpen();
}

// ---- leaving and teardown -------------------------------------------------------------------

void PlayerScreen::exitPlayer() {
  if (_exiting) return;
  // Set before any route is popped, so a second Back or a relock during the pops does not start
  // another exit.
  _exiting = true;
  _hideTimer.stop();
  if (_player) _player->pause();
  notify();
  // Dialogs may lie over the player. They are popped one at a time until this route is on top, and
  // only then is it popped itself, so no route beneath it is closed by mistake.
  if (_route && _route->isActive()) {
    ui::Navigator* nav = _route->navigator();
    while (nav->currentRoute() && nav->currentRoute() != _route.data() && nav->canPop()) nav->pop();
    if (nav->currentRoute() == _route.data()) nav->pop();
  }
  emit exited();
}

std::shared_ptr<PlayerEngine> PlayerScreen::takeEngine() {
  PlayerEngine* raw = _player.data();
  // From here on the screen has no engine, and the checks of _player elsewhere turn late calls
  // into no-ops.
  _player = nullptr;
  if (!raw) return {};
  // Without this the screen's destructor would delete the engine as its child while the disposal
  // still uses it.
  raw->setParent(nullptr);
  // The engine may outlive this screen on the gate's chain; deleteLater keeps its own
  // queued signal deliveries safe.
  return std::shared_ptr<PlayerEngine>(raw, [](PlayerEngine* e) { e->deleteLater(); });
}

// Saves progress while the engine can still be read, then silences signals and timers, and gives
// the engine away last. It is safe to call twice, since the second call returns at once.
void PlayerScreen::close() {
  if (!_shown) return;
  disconnect(&ParentalGuard::instance(), nullptr, this, nullptr);
  if (isResumable() && _player && _player->state().duration > Micros(0)) {
    // Takes the engine's own position instead of the shown one, which may be the target of a seek
    // that has not landed.
    _vodPos = _player->state().position;
    _vodDur = _player->state().duration;
    playerLog(QStringLiteral("closed %1 at %2 s").arg(idForLog()).arg(double(_vodPos.count()) / 1e6, 0, 'f', 1));
    if (_player->state().completed) onVodEof();
  }
  persistVodProgress(true);
  // Set before the listeners go, so that clearing the subtitle no longer signals the view.
  _shown = false;
  detachStreamListeners();
  _progressRunning = false;
  _progressTimer.stop();
  _hideTimer.stop();
  stopWatchdog();
  cancelReopen();
  _setupDeadline.stop();
  _messageTimer.stop();
  _bgWatchTimer.stop();
  if (_lifecycle && _lifeObserver >= 0) _lifecycle->removeObserver(_lifeObserver);
  _lifeObserver = -1;
  ++_pickerGen;
  _picker = Picker::none;
  closePickerDialog();
  const bool wedged = _wedged;
  if (_lockWatch) _lockWatch->cancel();
  _lockWatch.reset();
  // Makes coroutines still waiting on an attempt leave when they resume.
  ++_openGen;
  std::shared_ptr<PlayerEngine> engine = takeEngine();
  if (!engine) return;
  if (!wedged) {
    // The captured pointer keeps the engine alive until the gate has run the disposal, which may
    // be long after the screen is gone.
    PlayerEngineGate::registerDisposal([engine] { return stopAndDisposeEngine(engine); });
  } else {
    // A stuck engine is not touched while its lock is held; once it frees, it goes the
    // usual way, so nothing is leaked.
    PlayerEngineGate::watchLockFree([engine] {
      PlayerEngineGate::registerDisposal([engine] { return stopAndDisposeEngine(engine); });
    });
  }
}

// Tears down the engine of a screen that stays open. Unlike close() it does not use the gate's
// chain but waits here, within limits, because the caller creates the next engine right after it.
platform::Task<void> PlayerScreen::disposeEngine() {
  QPointer<PlayerScreen> self(this);
  detachStreamListeners();
  stopWatchdog();
  cancelReopen();
  // The rest works on this local pointer, so the teardown completes even if the screen is
  // destroyed during the waits.
  std::shared_ptr<PlayerEngine> engine = takeEngine();
  notify();
  if (!engine) co_return;
  TrackedTask stop = startTracked(engine->stop());
  const bool stopped = co_await endedWithin(stop, kTeardownStopMs);
  if (!stopped) {
    // The overdue stop is left to finish in the background with its disposal behind it, and the
    // caller's next slot request finds out whether the lock is free.
    disposeWhenStopLands(engine, stop);
    PlayerEngineGate::reportWedge(QStringLiteral("stop-timeout"));
    co_return;
  }
  if (self && _wedged) co_return;
  TrackedTask disposal = startTracked(engine->dispose());
  const bool disposed = co_await endedWithin(disposal, kTeardownDisposeMs);
  if (!disposed) PlayerEngineGate::reportWedge(QStringLiteral("dispose-timeout"));
}

}  // namespace ombrix::player
