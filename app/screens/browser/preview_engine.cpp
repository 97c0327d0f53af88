/*
 * Runs the browser's live preview on one player engine at a time. An open passes through a lock
 * check, a wait for an engine slot, the property writes and the open itself, and a failed open is
 * tried once more on a new engine. Opening, stopping and destruction raise _gen, and a run that
 * finds its own number outdated after a wait drops out without touching newer state. A lock, slot
 * or property run that stays stuck marks the preview wedged and starts a watch for the lock to
 * come free. Engines are never deleted directly but handed to the gate for disposal.
 */
#include "screens/browser/preview_engine.h"

#include <QUrl>

#include "platform/clock.h"
#include "platform/log.h"
#include "player/engine_executor.h"
#include "player/mpv_engine.h"
#include "player/player_screen.h"
#include "player/tracked_task.h"
#include "utils/device_performance.h"
#include "utils/live_engine_policy.h"

namespace ombrix {

using player::EngineOpTrace;
using player::PlayerEngine;
using player::PlayerEngineGate;

namespace {

void previewLog(const QString& line) { platform::logLine("Browser", line); }

// The gate's disposal of a preview engine: a bounded stop whose failures do not matter,
// then the disposal itself (the chain bounds it and reports a stuck one).
platform::Task<void> stopAndDisposePreview(std::shared_ptr<PlayerEngine> engine) {
  // The shared_ptr parameter sits in the coroutine frame and keeps the engine alive across both
  // awaits.
  if (engine->disposed()) co_return;
  try {
    auto stopping = EngineOpTrace::run(engine->stop(), BrowserPreviewEngine::kStopBoundMs);
    co_await stopping;
  } catch (...) {
  }
  // Asked again because the engine may have been disposed elsewhere during the stop.
  if (engine->disposed()) co_return;
  auto disposing = engine->dispose();
  co_await disposing;
}

}  // namespace

// The group is looked at only when the name has no UHD token; a missing name or group counts as
// none.
bool BigSessionPolicy::looksUhd(const std::optional<QString>& name, const std::optional<QString>& group) {
  if (name && LiveEnginePolicy::hasUhdToken(*name)) return true;
  return group && LiveEnginePolicy::hasUhdToken(*group);
}

BrowserPreviewEngine::BrowserPreviewEngine(PreviewEngineHost host, QObject* parent)
    : QObject(parent), _host(std::move(host)) {}

BrowserPreviewEngine::~BrowserPreviewEngine() {
  // QPointers to this object clear only in QObject's own destructor, so the raised number is what
  // tells a run resuming during the teardown that it is outdated.
  ++_gen;
  if (_lockWatch) _lockWatch->cancel();
  teardown();
}

// The pairs are written in this order by configureMpv, which adds the decoder choice at the end.
// Only the bitrate differs between calls.
QList<QPair<QString, QString>> BrowserPreviewEngine::previewProperties(const QString& hlsBitrate) {
  // One set for every stream: 10 s of cache, 40 MiB of demuxer memory, the live-latency pair.
  return {
      {"cache", "yes"},
      {"cache-secs", "10"},
      {"demuxer-max-bytes", QString::number(kBufferBytes)},
      {"demuxer-readahead-secs", "3"},
      {"demuxer-lavf-analyzeduration", "0.5"},
      {"demuxer-lavf-probesize", "500000"},
      {"cache-pause", "no"},
      {"cache-pause-initial", "no"},
      {"demuxer-cache-wait", "no"},
      {"demuxer-lavf-o", "fflags=+discardcorrupt"},
      {"hls-bitrate", hlsBitrate},
      {"network-timeout", "5"},
      {"tcp-nodelay", "yes"},
      {"stream-lavf-o", "reconnect=1,reconnect_streamed=1,reconnect_delay_max=1"},
      {"hls-forward-for", "no"},
      {"prefetch-playlist", "yes"},
      {"force-seekable", "yes"},
      {"hr-seek", "yes"},
      {"video-sync", "audio"},
      {"interpolation", "no"},
      {"video-latency-hacks", "yes"},
      {"framedrop", "decoder+vo"},
      {"hwdec-codecs", "all"},
  };
}

player::HttpHeaders BrowserPreviewEngine::headersFor(const QString& url) {
  // The same identity as the standard player's requests.
  return player::PlayerScreen::headersFor(url);
}

// ---- the engine -------------------------------------------------------------------------------

void BrowserPreviewEngine::ensurePlayer() {
  // This desktop never embeds a decoder surface: the copy-back rung always.
  const QString wanted = QStringLiteral("copyBack");
  // A second open reuses the engine along with the properties already written to it.
  if (_player && _rung == wanted) return;
  teardown();
  // Set after teardown(), which clears it.
  _rung = wanted;
  PlayerEngine* raw = _host.engineFactory
                          ? _host.engineFactory(nullptr)
                          : new player::MpvEngine(player::MpvEngine::Options{false, kBufferBytes});
  // The engine may outlive the browser on the gate's chain; deleteLater keeps its queued
  // signal deliveries safe.
  _player = std::shared_ptr<PlayerEngine>(raw, [](PlayerEngine* e) { e->deleteLater(); });
  ++_made;
  _buffering = false;
  connect(raw, &PlayerEngine::videoParamsChanged, this, [this, raw] {
    // A signal from an engine that has since been replaced is ignored. The picture counts as
    // present once both sizes are above zero, and later size changes announce nothing until the
    // next open resets the flag.
    if (raw != _player.get()) return;
    if (raw->state().width > 0 && raw->state().height > 0 && !_hasVideo) {
      _hasVideo = true;
      emit changed();
    }
  });
  connect(raw, &PlayerEngine::bufferingChanged, this, [this, raw] {
    if (raw == _player.get()) onBuffering();
  });
  emit changed();
}

void BrowserPreviewEngine::onBuffering() {
  // The state is followed at all times but reported only in fullscreen: buffering that began
  // before fullscreen gives no start call, yet its end is reported if fullscreen is up by then.
  const bool now = _player->state().buffering;
  if (now == _buffering) return;
  _buffering = now;
  if (!_host.fullscreen || !_host.fullscreen()) return;
  if (now) {
    if (_host.bufferingStarted) _host.bufferingStarted();
  } else if (_host.bufferingEnded) {
    _host.bufferingEnded();
  }
}

void BrowserPreviewEngine::teardown() {
  // The engine leaves _player before anything else happens, so late signals and resumed runs no
  // longer find it. The copy in the disposal callback keeps it alive until the gate has finished.
  std::shared_ptr<PlayerEngine> engine = std::move(_player);
  _player.reset();
  _propsSet = false;
  _rung.clear();
  _buffering = false;
  if (!engine) return;
  disconnect(engine.get(), nullptr, this, nullptr);
  PlayerEngineGate::registerDisposal([engine] { return stopAndDisposePreview(engine); });
  emit changed();
}

void BrowserPreviewEngine::pause() {
  if (_player && !_player->disposed()) _player->pause();
}

void BrowserPreviewEngine::setVolume(double volume) {
  if (_player && !_player->disposed()) _player->setVolume(volume);
}

platform::Task<void> BrowserPreviewEngine::setHlsBitrate(QString value) {
  // The local copy keeps the engine alive if a teardown comes during the write. Nothing is caught
  // here, so a failed write reaches the caller.
  std::shared_ptr<PlayerEngine> engine = _player;
  if (!engine || engine->disposed()) co_return;
  auto writing = EngineOpTrace::run(engine->setProperty(QStringLiteral("hls-bitrate"), value));
  co_await writing;
}

// ---- properties -------------------------------------------------------------------------------

platform::Task<void> BrowserPreviewEngine::configureMpv() {
  std::shared_ptr<PlayerEngine> engine = _player;
  if (!engine || _propsSet) co_return;
  // Raised before the first write, so another call for the same engine returns at once, even while
  // the writes are still going. teardown() lowers it for the next engine.
  _propsSet = true;
  _quality = _host.qualityPref ? _host.qualityPref() : QStringLiteral("auto");
  const auto props = previewProperties(DevicePerformance::hlsBitrateForQuality(_quality));
  // The rung's decoder: hardware decoding where it is safe, with a software fallback.
  auto all = props;
  all.push_back({QStringLiteral("hwdec"), QStringLiteral("auto-safe")});
  for (const auto& [name, value] : all) {
    if (engine->disposed()) co_return;
    // Only an EngineError is passed over; any other exception ends the run and comes out of
    // configurePatient through rethrow().
    try {
      auto write = EngineOpTrace::run(engine->setProperty(name, value));
      co_await write;
    } catch (const player::EngineError& e) {
      // A name this libmpv does not know does not end the run; a disposed engine does.
      if (engine->disposed()) co_return;
      previewLog(QStringLiteral("preview property %1 refused: %2").arg(name, QString::fromUtf8(e.what())));
    }
  }
}

// Returns true once the property run has ended and false when the open must not go on. Running out
// of kPropsMs does not stop the writes, so the lock decides: still held means wedged, free means
// merely slow.
platform::Task<bool> BrowserPreviewEngine::configurePatient(int gen) {
  QPointer<BrowserPreviewEngine> self(this);
  player::TrackedTask props = player::startTracked(configureMpv());
  auto waiting = player::endedWithin(props, kPropsMs);
  const bool inTime = co_await waiting;
  if (!self) co_return false;
  if (inTime) {
    props.rethrow();
    co_return true;
  }
  auto probing = PlayerEngineGate::lockHeldFor(kPropsLockMs);
  const bool held = co_await probing;
  if (!self) co_return false;
  if (held) {
    // An outdated run still answers false but leaves the wedge state to the newer one.
    if (gen == _gen) markWedged(QStringLiteral("props-timeout"));
    co_return false;
  }
  // The lock came free: the run finishes, however long it takes.
  auto finishing = props.done->wait();
  // No check of self follows, since nothing below touches this object; openBody makes its own on
  // return.
  co_await finishing;
  props.rethrow();
  co_return true;
}

// ---- opening ----------------------------------------------------------------------------------

void BrowserPreviewEngine::finishOpen(int gen) {
  // An older run must not lower the flag of a newer open. If markWedged has already lowered it,
  // there is no second signal.
  if (gen != _gen || !_opening) return;
  _opening = false;
  emit changed();
}

platform::Task<void> BrowserPreviewEngine::openOnce(int gen, QString url) {
  QPointer<BrowserPreviewEngine> self(this);
  std::shared_ptr<PlayerEngine> engine = _player;
  if (!engine) throw player::EngineError("no engine");
  const QUrl parsed(url, QUrl::StrictMode);
  // Both a scheme and a host are required, so a bare path such as live/1.ts is refused before the
  // engine sees it. The error takes the same retry path as a failed open.
  if (!parsed.isValid() || parsed.scheme().isEmpty() || parsed.host().isEmpty())
    throw player::EngineError("the address cannot be parsed");
  engine->setLive(true);
  auto opening = EngineOpTrace::run(engine->open(url, std::nullopt, headersFor(url)), kOpenBoundMs);
  co_await opening;
  // An outdated open returns normally, so the volume stays untouched and openBody does not take it
  // for a failure.
  if (!self || gen != _gen) co_return;
  engine->setVolume(_host.muted && _host.muted() ? 0 : 100);
  if (shown() && _host.openSettled) _host.openSettled();
}

platform::Task<void> BrowserPreviewEngine::openPreview(QString url) {
  QPointer<BrowserPreviewEngine> self(this);
  // Taking a new number outdates any open still waiting. The body is wrapped here so that its many
  // early returns and its exceptions all pass through finishOpen.
  const int gen = ++_gen;
  try {
    auto body = openBody(gen, url);
    co_await body;
  } catch (...) {
    if (self) finishOpen(gen);
    throw;
  }
  if (self) finishOpen(gen);
}

platform::Task<void> BrowserPreviewEngine::openBody(int gen, QString url) {
  QPointer<BrowserPreviewEngine> self(this);
  _opening = true;
  _openedAt = platform::Clock::monotonicMs();
  _hasVideo = false;
  _url = url;
  {
    const std::optional<Channel> item = _host.channelForUrl ? _host.channelForUrl(url) : std::nullopt;
    // An address the host cannot match to an item counts as not UHD.
    _uhd = item && BigSessionPolicy::looksUhd(item->name(), item->groupTitle());
  }
  emit changed();

  // The library lock must come free within 20 s.
  auto checking = PlayerEngineGate::lockHeldFor(kLockCheckMs);
  const bool held = co_await checking;
  if (!self) co_return;
  if (held) {
    if (gen == _gen) markWedged(QStringLiteral("lock-held"));
    co_return;
  }
  // It came free: a wedge said earlier is over.
  if (_wedged && shown()) {
    // Cleared before the generation check, because a free lock ends the wedge whichever run found
    // it.
    _wedged = false;
    if (_lockWatch) _lockWatch->cancel();
    _lockWatch.reset();
    emit changed();
  }
  if (gen != _gen || !shown()) co_return;

  // A new engine waits for the gate's slot (earlier disposals drained, lock free).
  if (!_player) {
    // Only a missing engine needs a slot; a reused one skips this wait.
    auto acquiring = PlayerEngineGate::acquireEngineSlot();
    const bool slot = co_await acquiring;
    if (!self) co_return;
    if (!slot) {
      if (gen == _gen) markWedged(QStringLiteral("slot-held"));
      co_return;
    }
    // No await lies between this check and ensurePlayer(), so an outdated run cannot build an
    // engine.
    if (gen != _gen || !shown()) co_return;
  }
  ensurePlayer();
  {
    auto configuring = configurePatient(gen);
    const bool ok = co_await configuring;
    // The player is checked too, as a teardown may have taken it during the property writes.
    if (!self || !ok || !_player || gen != _gen) co_return;
  }

  // The open itself.
  QString failure;
  try {
    auto first = openOnce(gen, url);
    co_await first;
    co_return;
  } catch (const std::exception& e) {
    // A catch handler may not contain co_await, so it only keeps the text and the retry runs below
    // it.
    failure = QString::fromUtf8(e.what());
  }
  if (!self) co_return;

  // A failed open recreates the engine once and tries again.
  if (!shown() || gen != _gen) co_return;
  previewLog(QStringLiteral("PLAYER preview open failed (%1) — recreating live engine").arg(failure));
  // The failed engine must be handed over before the slot is asked for, since the slot waits for
  // earlier disposals. This also lowers _propsSet, so the new engine gets the full property set.
  teardown();
  auto acquiring = PlayerEngineGate::acquireEngineSlot();
  const bool slot = co_await acquiring;
  if (!self) co_return;
  if (!slot) {
    if (gen == _gen) markWedged(QStringLiteral("slot-held"));
    co_return;
  }
  if (!shown() || gen != _gen) co_return;
  ensurePlayer();
  {
    auto configuring = configurePatient(gen);
    const bool ok = co_await configuring;
    if (!self || !ok || !_player || gen != _gen) co_return;
  }
  QString second;
  try {
    auto again = openOnce(gen, url);
    co_await again;
    co_return;
  } catch (const std::exception& e) {
    second = QString::fromUtf8(e.what());
  }
  if (!self) co_return;
  previewLog(QStringLiteral("PLAYER preview retry failed (%1) — channel skipped").arg(second));
  // The second failure is not thrown on: the host hears of it only while the preview is shown and
  // this run is the newest, and openPreview ends normally.
  if (shown() && gen == _gen && _host.retryFailed) _host.retryFailed();
}

platform::Task<void> BrowserPreviewEngine::stopPreview() {
  QPointer<BrowserPreviewEngine> self(this);
  // Outdates a pending open, and the fields are cleared before the await, so the view changes
  // without waiting for the engine to stop.
  ++_gen;
  _opening = false;
  _url.clear();
  _hasVideo = false;
  emit changed();
  std::shared_ptr<PlayerEngine> engine = _player;
  if (!engine || engine->disposed()) co_return;
  // A failed or overlong stop is ignored; the engine stays in _player for the next open.
  try {
    auto stopping = EngineOpTrace::run(engine->stop(), kStopBoundMs);
    co_await stopping;
  } catch (...) {
  }
  if (self && shown()) emit changed();
}

// ---- wedge ------------------------------------------------------------------------------------

void BrowserPreviewEngine::markWedged(const QString& reason) {
  // A new wedge replaces the earlier watch, so at most one is kept.
  if (_lockWatch) _lockWatch->cancel();
  QPointer<BrowserPreviewEngine> self(this);
  _lockWatch = PlayerEngineGate::watchLockFree([self] {
    if (!self || !self->shown() || !self->_wedged) return;
    self->_wedged = false;
    self->_lockWatch.reset();
    emit self->changed();
  });
  previewLog(QStringLiteral("preview engine wedged: %1").arg(reason));
  // The host is told even while the preview is hidden, but the wedge itself is recorded only when
  // it is shown.
  if (_host.wedged) _host.wedged();
  if (shown()) {
    _wedged = true;
    _wedgeReason = reason;
    _opening = false;
  }
  emit changed();
}

void BrowserPreviewEngine::dismissWedge() {
  // Cancelled before the flag is looked at, because markWedged starts a watch even when it records
  // no wedge.
  if (_lockWatch) _lockWatch->cancel();
  _lockWatch.reset();
  if (!_wedged) return;
  _wedged = false;
  emit changed();
}

}  // namespace ombrix
