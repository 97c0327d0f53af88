/*
 * Plays a film or series item full screen, with seeking, scrubbing, track choice and subtitles.
 * Keys become a VodKey, VodUxPolicy turns that into an outcome, and run() carries it out on the
 * controller. Progress takes its own path through updateFrame(), the seek bar frames and
 * updateClocks(), so ordinary ticks need no full notify(). Scrubbing only moves a target in _scrub
 * until commitScrub() sends one seek. Leaving flushes the controller first, and a hand-over to
 * another player also waits for that flush and starts the teardown before the route is popped.
 */
#include "screens/native_player/media3_vod_screen.h"

#include <qcoro/qcorotask.h>

#include "platform/clock.h"
#include "services/playback/audio_prefs.h"
#include "services/playback/subtitle_prefs.h"
#include "ui/engine/navigator.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/live_engine_policy.h"
#include "utils/text_sanitizer.h"
#include "utils/display_title.h"

namespace ombrix::nativeplayer {

namespace {

// Logical codes are tried first, then the activation keys, and physical arrow positions last, so a
// remote that sends no known logical arrow can still navigate. A key that matches nothing becomes
// other, which handleKey() leaves unhandled.
VodKey vodKeyOf(const ui::KeyEvent& e) {
  switch (e.logical) {
    case ui::keys::ArrowLeft: return VodKey::left;
    case ui::keys::ArrowRight: return VodKey::right;
    case ui::keys::ArrowUp: return VodKey::up;
    case ui::keys::ArrowDown: return VodKey::down;
    case ui::keys::MediaPlayPause: return VodKey::mediaPlayPause;
    case ui::keys::MediaPlay: return VodKey::mediaPlay;
    case ui::keys::MediaPause: return VodKey::mediaPause;
    case ui::keys::MediaRewind: return VodKey::mediaRewind;
    case ui::keys::MediaFastForward: return VodKey::mediaFastForward;
    default: break;
  }
  if (kit::tvRemoteActivate(e.logical) || kit::tvIsActivateKey(e)) return VodKey::ok;
  switch (e.physical) {
    case ui::hid::ArrowLeft: return VodKey::left;
    case ui::hid::ArrowRight: return VodKey::right;
    case ui::hid::ArrowUp: return VodKey::up;
    case ui::hid::ArrowDown: return VodKey::down;
    default: break;
  }
  return VodKey::other;
}

// Takes the Media3Done by value, so it lives in the coroutine frame until the wait has ended.
platform::Task<void> ignoreFailures(Media3Done done) {
  auto waiting = done.wait();
  co_await std::move(waiting);
}

}  // namespace

Media3VodScreen::Media3VodScreen(Media3VodArgs args, NativeScreenPorts ports, QObject* parent)
    : NativeScreenBase(QStringLiteral("media3vod-root"), args.item, args.offerStandard, args.lockedDown,
                       std::move(ports), parent),
      _args(std::move(args)),
      _frames(std::make_unique<SeekBarFrames>()),
      _bar(std::make_unique<SeekBarModel>()),
      _subtitles(std::make_unique<Media3SubtitleLayer>()),
      _hideTimer([this] {
        // Auto-hide: only while playing, with no dialog open.
        if (!mounted() || _exiting || _tracksOpen || !_controller || !_controller->snapshot().playing) return;
        // Must come before the controls are marked hidden: once they are, updateFrame() returns
        // early and the seek bar would keep the abandoned scrub target.
        dropScrub();
        _controlsVisible = false;
        _focusId = vodctl::none;
        _subtitles->setLifted(false);
        notify();
      }),
      _resumePillTimer([this] {
        // The pill is cleared even on an unmounted screen; only the notification needs a mounted
        // one.
        _resumePill.reset();
        if (mounted()) notify();
      }),
      _skippedPillTimer([this] {
        _skippedPill = false;
        if (mounted()) notify();
      }),
      _seekPillTimer([this] {
        _seekPill = false;
        if (mounted()) notify();
      }),
      _subsPillTimer([this] {
        _subsPill.reset();
        if (mounted()) notify();
      }),
      _scrubTimer([this] {
        // Fires when no further scrub step has come for the waiting time, and turns the collected
        // steps into one seek.
        if (mounted() && !_exiting) commitScrub();
      }) {
  connect(_bar.get(), &SeekBarModel::tapped, this, &Media3VodScreen::tapSeekBar);
  connect(_bar.get(), &SeekBarModel::dragged, this, &Media3VodScreen::dragSeekBar);
  connect(_bar.get(), &SeekBarModel::dragEnded, this, [this] {
    if (!_exiting) commitScrub();
  });
  connect(_bar.get(), &SeekBarModel::dragCancelled, this, [this] {
    if (!_exiting) cancelScrub();
  });
  connect(_bar.get(), &SeekBarModel::increaseRequested, this, [this] {
    if (_exiting) return;
    // A pending scrub is committed first, so the ten-second step is asked for after it and is not
    // overtaken by a later commit.
    commitScrub();
    seek(10);
  });
  connect(_bar.get(), &SeekBarModel::decreaseRequested, this, [this] {
    if (_exiting) return;
    commitScrub();
    seek(-10);
  });
  connect(_frames.get(), &SeekBarFrames::changed, this, &Media3VodScreen::updateClocks);
  _subtitles->setScreen(_viewSize);
  _subtitles->setBottomBand(PlayerMetrics::bottomBandPx(_viewSize.width()));
  _subtitles->setLifted(true);
  _subtitles->setStyle(SubtitlePrefs::style());
  connect(&SubtitlePrefs::instance(), &SubtitlePrefs::styleChanged, this,
          [this] { _subtitles->setStyle(SubtitlePrefs::style()); });
  // There is no controller yet, so this sets up a disabled bar. onController() configures it again
  // once the player reports its state.
  configureBar();
  updateClocks();
}

Media3VodScreen::~Media3VodScreen() {
  for (platform::Timer* t :
       {&_hideTimer, &_resumePillTimer, &_skippedPillTimer, &_seekPillTimer, &_subsPillTimer, &_scrubTimer})
    t->stop();
  // Disconnected before closing, so a signal sent during the release cannot reach a screen that is
  // being destroyed.
  if (_controller) disconnect(_controller.get(), nullptr, this, nullptr);
  closeScreen();
}

void Media3VodScreen::open() {
  Media3VodController::Options options;
  if (_args.allowFallback && !_args.lockedDown)
    options.fallbackAllowed = [this](const QString& why, bool uhd) { return fallbackAllowed(why, uhd); };
  options.bridge = _ports.bridge;
  options.store = _ports.vodStore;
  options.wedgeProbe = _ports.wedged;
  options.lowTier = _ports.lowTier;
  _controller = std::make_unique<Media3VodController>(std::move(options));
  connect(_controller.get(), &Media3VodController::progressChanged, this, &Media3VodScreen::updateFrame);
  connect(_controller.get(), &Media3VodController::changed, this, &Media3VodScreen::onController);
  connect(_controller.get(), &Media3VodController::cueChanged, this,
          [this](const QString& text) { _subtitles->setCue(text); });
  // Seeds the bar with a first frame. The first pass through updateFrame() also notes the
  // availability, so that later flips are recognised as changes.
  updateFrame();

  // Neither preference load is awaited, so opening the item does not wait for them.
  auto subs = SubtitlePrefs::ensureLoaded();
  auto audio = AudioPrefs::ensureLoaded();
  Q_UNUSED(subs)
  Q_UNUSED(audio)
  _controller->open(Media3VodRequest{_channel, LiveEnginePolicy::isUhd(_channel.groupTitle(), _channel.name())});
}

platform::Task<Media3ExitResult> Media3VodScreen::push(ui::Navigator* navigator, Media3VodArgs args,
                                                       NativeScreenPorts ports) {
  // Copied from args before they are moved into the screen.
  Media3ExitResult fallback{args.item, 0};
  auto screen = std::make_unique<Media3VodScreen>(std::move(args), std::move(ports));
  auto pushing = pushScreen(navigator, QStringLiteral("Media3VodScreen"),
                            QUrl(QStringLiteral("qrc:/screens/native_player/qml/Media3VodScreen.qml")),
                            std::move(screen), fallback);
  const Media3ExitResult result = co_await pushing;
  co_return result;
}

// ---- derived state ------------------------------------------------------------------------

QString Media3VodScreen::title() const {
  // A type other than series is titled as a movie.
  const QString type = _channel.type() == u"series" ? QStringLiteral("series") : QStringLiteral("movie");
  return DisplayTitle::of(TextSanitizer::clean(_channel.name()), type).line();
}

QVariantMap Media3VodScreen::texts() const {
  const AppLocalizations& t = _texts;
  auto seekText = [&](const char* key, int s) {
    return t._fill(QString::fromLatin1(key), {{QStringLiteral("s"), QString::number(s)}});
  };
  return {{QStringLiteral("back"), t._s(QStringLiteral("settingsBack"))},
          {QStringLiteral("fit"), t._s(QStringLiteral("vodAspect"))},
          {QStringLiteral("mute"), t._s(QStringLiteral("vodMute"))},
          {QStringLiteral("unmute"), t._s(QStringLiteral("vodUnmute"))},
          {QStringLiteral("standard"), t._s(QStringLiteral("media3UseStandard"))},
          {QStringLiteral("back30"), seekText("vodSeekBack", 30)},
          {QStringLiteral("back10"), seekText("vodSeekBack", 10)},
          {QStringLiteral("forward10"), seekText("vodSeekForward", 10)},
          {QStringLiteral("forward30"), seekText("vodSeekForward", 30)},
          {QStringLiteral("tracks"), t._s(QStringLiteral("vodTracks"))},
          {QStringLiteral("seekBar"), t._s(QStringLiteral("vodSeekBar"))},
          {QStringLiteral("reconnecting"), t._s(QStringLiteral("playerReconnecting"))},
          {QStringLiteral("rtl"), t.isRtl()}};
}

// A completed item shows replay whatever else is set. Otherwise the icon follows playWhenReady and
// not playing, so it stays on pause while a wanted playback is still buffering.
QString Media3VodScreen::primaryIcon() const {
  if (!_controller) return QStringLiteral("pause");
  const auto& s = _controller->snapshot();
  if (s.completed) return QStringLiteral("replay");
  return s.playWhenReady ? QStringLiteral("pause") : QStringLiteral("play_arrow");
}

// Derived from the icon, so label and symbol cannot disagree.
QString Media3VodScreen::primaryText() const {
  const QString icon = primaryIcon();
  if (icon == u"replay") return _texts._s(QStringLiteral("vodReplay"));
  if (icon == u"play_arrow") return _texts._s(QStringLiteral("playWord"));
  return _texts._s(QStringLiteral("vodPause"));
}

QString Media3VodScreen::caption() const {
  if (PlayerMetrics::forWidth(_viewSize.width()).captionHeight <= 0) return {};
  const QVariantMap t = texts();
  switch (_focusId) {
    case vodctl::rewind30: return t.value(QStringLiteral("back30")).toString();
    case vodctl::rewind10: return t.value(QStringLiteral("back10")).toString();
    case vodctl::playPause: return primaryText();
    case vodctl::forward10: return t.value(QStringLiteral("forward10")).toString();
    case vodctl::forward30: return t.value(QStringLiteral("forward30")).toString();
    case vodctl::tracks: return t.value(QStringLiteral("tracks")).toString();
    case vodctl::seekBar: return barAvailable() ? _texts._s(QStringLiteral("vodSeekHint")) : QString();
    default: break;
  }
  return {};
}

// Seeking needs both permission from the player and a known length. With a duration of 0 the bar
// stays unavailable even if canSeek is set.
bool Media3VodScreen::barAvailable() const {
  return _controller && _controller->snapshot().canSeek && _controller->progress().durationMs > 0;
}

QVariantList Media3VodScreen::notices() const {
  QVariantList out;
  // The failure card replaces the whole stack of notices.
  if (cardShown()) return out;
  auto add = [&](const char* key, const QString& text) {
    out.append(QVariantMap{{QStringLiteral("key"), QString::fromLatin1(key)}, {QStringLiteral("text"), text}});
  };
  if (_controller && _controller->snapshot().audioMissing && pictureShown())
    add("media3vod-no-audio-pill", _texts._s(QStringLiteral("media3NoAudio")));
  if (_resumePill)
    add("media3vod-resume-pill",
        _texts._fill(QStringLiteral("resumedFrom"), {{QStringLiteral("t"), PlaybackFormat::clock(*_resumePill)}}));
  if (_skippedPill) add("media3vod-resume-skipped-pill", _texts._s(QStringLiteral("vodResumeSkipped")));
  if (_seekPill) add("media3vod-seek-pill", _texts._s(QStringLiteral("vodSeekUnavailable")));
  if (_subsPill) add("media3vod-subs-pill", *_subsPill);
  if (_fitPill) add("media3vod-fit-pill", *_fitPill);
  return out;
}

QStringList Media3VodScreen::noticeKeys() const {
  QStringList keys;
  for (const QVariant& n : notices()) keys << n.toMap().value(QStringLiteral("key")).toString();
  return keys;
}

// ---- controller -----------------------------------------------------------------------------

void Media3VodScreen::onController() {
  if (!mounted() || _exiting || !_controller) return;
  const Media3VodSnapshot& s = _controller->snapshot();
  if (leftUnavailable(*playerFacts())) return;
  if (s.fallback) {
    // A scrub in progress is thrown away, so no late seek is sent to a player that is about to be
    // given up.
    dropScrub();
    exit(QStringLiteral("fallback"), false, *s.fallback);
    return;
  }
  if (cardShown() && _scrub.active()) cancelScrub();
  // Only a change of the play state restarts the countdown. Doing it on each update would keep
  // pushing the auto-hide back.
  if (s.playing != _lastPlaying) {
    _lastPlaying = s.playing;
    resetHideTimer();
  }
  // The latch gives one pill per resume. It opens again when the position disappears from the
  // snapshot, so a later resume is announced too.
  if (!s.resumedFromMs) {
    _resumeNoted = false;
  } else if (!_resumeNoted) {
    _resumeNoted = true;
    _resumePill = *s.resumedFromMs;
    _resumePillTimer.start(kNoticeMs);
  }
  if (!s.resumeSkipped) {
    // Works like the resume latch but also waits for a picture. Until there is one the latch stays
    // open, and the next update tries again.
    _skippedNoted = false;
  } else if (pictureShown() && !_skippedNoted) {
    _skippedNoted = true;
    _skippedPill = true;
    _skippedPillTimer.start(kNoticeMs);
  }
  followController();
  configureBar();
  notify();
}

void Media3VodScreen::cardOptions(Media3StatusCard::Options& o, const Media3Failure& failure) const {
  o.vod = true;
  const auto c = failure.category;
  // For these failure categories the standard player becomes the first choice on the card, unless
  // this device could not be expected to cope with the picture there either.
  o.useStandardFirst = (c == Media3ErrorCategory::parsing || c == Media3ErrorCategory::decoderInit ||
                        c == Media3ErrorCategory::decoding || c == Media3ErrorCategory::unsupported ||
                        c == Media3ErrorCategory::audio) &&
                       !standardIsDeadEnd();
}

void Media3VodScreen::retry() {
  if (_controller) _controller->retry();
}

// True on a low-tier device with a UHD stream. The group title and name are tried first, and the
// decoded size catches a stream whose labels do not say so.
bool Media3VodScreen::standardIsDeadEnd() const {
  return _controller && _controller->lowTier() &&
         (LiveEnginePolicy::isUhd(_channel.groupTitle(), _channel.name()) || _controller->decodedUhd());
}

// The last word before the controller raises a fallback. The engine preference comes from the
// arguments, so it stays fixed for as long as the screen lives.
bool Media3VodScreen::fallbackAllowed(const QString& reason, bool uhd) {
  if (_exiting || _args.lockedDown) return false;
  Media3FallbackContext c = fallbackContext(uhd);
  c.enginePref = _args.enginePref;
  return Media3FallbackPolicy::allows(reason, c);
}

void Media3VodScreen::configureBar() {
  const bool enabled = _controller && _controller->snapshot().canSeek && _controller->progress().durationMs > 0;
  const bool focused = barAvailable() && _focusId == vodctl::seekBar;
  // A copy, so the text callback below carries its own texts and does not depend on this screen.
  // It describes the scrub target when there is one, and otherwise the position within the
  // duration.
  const AppLocalizations t = _texts;
  _bar->configure(_frames.get(), PlayerMetrics::forWidth(_viewSize.width()), focused, enabled,
                  t._s(QStringLiteral("vodSeekBar")), [t](const SeekBarFrame& f) {
                    if (f.targetMs)
                      return t._fill(QStringLiteral("vodSeekJumpTo"),
                                     {{QStringLiteral("t"), PlaybackFormat::clockMs(*f.targetMs)}});
                    return PlaybackFormat::progress(f.positionMs, f.durationMs);
                  });
}

void Media3VodScreen::updateFrame() {
  if (!mounted() || !_controller) return;
  // Frames are skipped while nothing shows them. showControls() calls this again to catch up.
  if (!_controlsVisible && !_scrub.active()) return;
  const bool available = barAvailable();
  if (available != _lastBarAvailable) {
    _lastBarAvailable = available;
    // The first pass only records the state. Later flips change what can take focus, so the bar
    // and the view are both refreshed.
    if (_barAvailabilitySeen) {
      configureBar();
      notify();
    }
  }
  _barAvailabilitySeen = true;
  const Media3VodProgress& p = _controller->progress();
  // An unknown or negative duration becomes 0, which keeps the clamp bounds in order. With
  // position 61000, 30000 ahead and duration 80000, the buffered end would be 91000 and is cut to
  // 80000.
  const qint64 duration = p.durationMs < 1 ? 0 : p.durationMs;
  const qint64 position = std::clamp<qint64>(p.positionMs, 0, duration);
  const qint64 buffered = std::min(p.aheadMs >= 1 ? position + p.aheadMs : position, duration);
  _frames->setValue({position, duration, buffered, _scrub.targetMs, _scrub.originMs, _scrub.active()});
}

void Media3VodScreen::updateClocks() {
  const SeekBarFrame& f = _frames->value();
  // During a scrub the clock shows where the seek would land, not where playback is.
  const QString pos = PlaybackFormat::clockMs(f.scrubbing && f.targetMs ? *f.targetMs : f.positionMs);
  const QString dur = PlaybackFormat::clockMs(f.durationMs);
  // Frames can differ without changing the text, so the signal goes out only when a clock or the
  // highlight has changed.
  if (pos == _positionClock && dur == _durationClock && f.scrubbing == _clockHighlight) return;
  _positionClock = pos;
  _durationClock = dur;
  _clockHighlight = f.scrubbing;
  emit clocksChanged();
}

// ---- keys -----------------------------------------------------------------------------------

bool Media3VodScreen::scrubOwns(VodKey key) const {
  return (key == VodKey::left || key == VodKey::right) && !_exiting && _controlsVisible &&
         _focusId == vodctl::seekBar && barAvailable() && !cardShown();
}

ui::KeyResult Media3VodScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (backKey(event)) return KeyResult::Handled;
  if (isCaptionKey(event)) {
    // Repeats and releases of the caption key are consumed without effect, so holding it does not
    // flip the subtitles back and forth.
    if (event.isDown() && !_exiting && !_tracksOpen) {
      if (cardShown())
        keyToCard(event);
      else
        toggleSubtitles();
    }
    return KeyResult::Handled;
  }
  const VodKey key = vodKeyOf(event);
  if (key == VodKey::other) return KeyResult::Ignored;
  // Past the caption key, repeats and releases matter only to a scrub and are otherwise swallowed,
  // so a held OK acts once. A repeat counts only if a press has already begun the scrub.
  if (!event.isDown()) {
    if (scrubOwns(key)) {
      const int dir = key == VodKey::right ? 1 : -1;
      if (event.isRepeat() && _scrub.active())
        scrubStep(dir, true);
      else if (event.isUp())
        scrubRelease();
    }
    return KeyResult::Handled;
  }
  if (_exiting) return KeyResult::Handled;
  if (cardShown()) {
    keyToCard(event);
    return KeyResult::Handled;
  }
  if (key == VodKey::ok && !okActs(event)) return KeyResult::Handled;
  // The policy sees the state as it was before the key. Its answer holds the new focus, the action
  // and whether the countdown restarts.
  const VodKeyOutcome o = VodUxPolicy::onKey(_controlsVisible, _focusId, key, offerStandard(), barAvailable());
  if (!o.handled) return KeyResult::Ignored;
  // Revealing the controls uses up the key, so neither the focus nor the action of this outcome is
  // applied.
  if (o.action == VodAction::showControls) {
    showControls();
    return KeyResult::Handled;
  }
  // Any other action first settles the scrub. Pressing pause with a pending target therefore seeks
  // to the target and then pauses.
  if (_scrub.active() && o.action != VodAction::scrub && o.action != VodAction::commitScrub) commitScrub();
  if (o.focus != _focusId) {
    _focusId = o.focus;
    configureBar();
    notify();
  }
  run(o);
  if (o.rearmHide) resetHideTimer();
  return KeyResult::Handled;
}

void Media3VodScreen::run(const VodKeyOutcome& o) {
  if (!_controller) return;
  switch (o.action) {
    case VodAction::none:
    case VodAction::showControls: break;
    case VodAction::togglePlayPause: _controller->togglePlayPause(); break;
    case VodAction::play: _controller->play(); break;
    case VodAction::pause: _controller->pause(); break;
    case VodAction::seek: seek(o.delta); break;
    case VodAction::openTracks: openTracks(); break;
    case VodAction::exitPlayer: exit(); break;
    case VodAction::cycleFit: cycleFit(); break;
    case VodAction::toggleMute: _controller->setMuted(!_controller->snapshot().muted); break;
    case VodAction::useStandardPlayer: useStandard(); break;
    // Only the sign of delta is used, so -10 and -1 both mean one step back. The size of a step is
    // left to _scrub.
    case VodAction::scrub: scrubStep(o.delta < 0 ? -1 : 1, false); break;
    case VodAction::commitScrub:
      // OK on the bar confirms a scrub if there is one and otherwise toggles play and pause. The
      // return value of commitScrub() tells the two apart.
      if (!commitScrub()) _controller->togglePlayPause();
      break;
  }
}

void Media3VodScreen::tapControl(int id) {
  if (_exiting || !_controlsVisible) return;
  if (_scrub.active()) commitScrub();
  run(VodUxPolicy::activate(id, offerStandard()));
  resetHideTimer();
}

void Media3VodScreen::onBack() {
  if (!guardBack()) return;
  // The first back only abandons the scrub, and playback stays where it was. A second one hides
  // the controls or leaves.
  if (_scrub.active()) {
    cancelScrub();
    return;
  }
  // Loading over a visible picture still counts as live, so back hides the controls. While
  // reconnecting, or before the first picture, it leaves instead.
  const bool live = pictureShown() && !reconnecting();
  if (cardShown() || (spinnerShowing() && !live) || !_controlsVisible)
    exit();
  else
    hideControls();
}

// ---- seeking and scrubbing --------------------------------------------------------------------

void Media3VodScreen::seek(int seconds) {
  if (_controller && !_controller->seekBy(seconds)) noteSeekUnavailable();
}

void Media3VodScreen::seekAbs(qint64 ms) {
  if (_controller && !_controller->seekToMs(ms)) noteSeekUnavailable();
}

void Media3VodScreen::noteSeekUnavailable() {
  // Reads the controller without a check, since both callers have tested it. A refused seek is
  // announced only over a picture and only when the player cannot seek at all.
  if (!pictureShown() || _controller->snapshot().canSeek) return;
  _seekPill = true;
  _seekPillTimer.start(kNoticeMs);
  notify();
}

void Media3VodScreen::scrubStep(int direction, bool hold) {
  if (!barAvailable()) return;
  _scrub.step(direction, _controller->progress().durationMs, platform::Clock::nowMs(), _controller->positionMs(), hold);
  if (hold) _scrubHeld = true;
  // The controls have to stay up while a target is pending. Each step restarts the commit wait, so
  // five quick presses end in a single seek.
  _hideTimer.stop();
  _scrubTimer.start(kScrubCommitMs);
  updateFrame();
}

void Media3VodScreen::scrubRelease() {
  // When _scrub reports that the release ended something, the commit wait is replaced by the one
  // meant for a released key.
  if (_scrub.release()) _scrubTimer.start(kScrubReleaseMs);
}

bool Media3VodScreen::commitScrub() {
  _scrubTimer.stop();
  _scrubHeld = false;
  // Read before commit() ends the scrub. The caller learns that a scrub was under way even if no
  // target came out of it and no seek was sent.
  const bool pending = _scrub.active();
  if (const auto target = _scrub.commit()) seekAbs(*target);
  updateFrame();
  // Has to follow commit(), because resetHideTimer() does not arm while a scrub is active.
  resetHideTimer();
  return pending;
}

// Ends a scrub without seeking and leaves the hide timer alone, which suits callers that are
// hiding the controls or leaving. cancelScrub() adds the restart for those that stay.
void Media3VodScreen::dropScrub() {
  _scrubTimer.stop();
  _scrubHeld = false;
  if (!_scrub.active()) return;
  _scrub.clear();
  updateFrame();
}

void Media3VodScreen::cancelScrub() {
  dropScrub();
  resetHideTimer();
}

void Media3VodScreen::tapSeekBar(qint64 ms) {
  if (_exiting) return;
  // The tap names its own target, so a pending scrub is dropped and not committed. Otherwise two
  // seeks would follow each other.
  cancelScrub();
  seekAbs(ms);
  resetHideTimer();
}

void Media3VodScreen::dragSeekBar(qint64 ms) {
  if (_exiting || !barAvailable()) return;
  _scrub.setAbsolute(ms, _controller->progress().durationMs, _controller->positionMs());
  _hideTimer.stop();
  // A drag has no commit timeout: holding still does not seek, and the bar's dragEnded or
  // dragCancelled signal decides.
  _scrubTimer.stop();
  updateFrame();
}

// ---- controls -------------------------------------------------------------------------------

void Media3VodScreen::resetHideTimer() {
  _hideTimer.stop();
  if (_scrub.active() || !_controlsVisible || _tracksOpen || _exiting) return;
  // Controls stay on screen while playback is paused or stalled. The change back to playing arms
  // the timer through onController().
  if (!_controller || !_controller->snapshot().playing) return;
  _hideTimer.start(kAutoHideMs);
}

void Media3VodScreen::showControls() {
  if (!_controlsVisible) {
    _controlsVisible = true;
    _subtitles->setLifted(true);
    // Follows the flag on purpose, since updateFrame() does nothing while the controls count as
    // hidden.
    updateFrame();
    notify();
  }
  resetHideTimer();
}

void Media3VodScreen::hideControls() {
  _hideTimer.stop();
  // Dropped while the controls still count as visible, so that updateFrame() can clear the target
  // from the bar.
  dropScrub();
  _controlsVisible = false;
  _focusId = vodctl::none;
  _subtitles->setLifted(false);
  configureBar();
  notify();
}

void Media3VodScreen::onViewSized() {
  _subtitles->setScreen(_viewSize);
  _subtitles->setBottomBand(PlayerMetrics::bottomBandPx(_viewSize.width()));
  configureBar();
}

// ---- subtitles and tracks -------------------------------------------------------------------

void Media3VodScreen::showSubsPill(const QString& text) {
  _subsPill = text;
  _subsPillTimer.start(kNoticeMs);
  notify();
}

void Media3VodScreen::toggleSubtitles() {
  if (!_controller || !_controller->snapshot().tracks) return;
  // A copy, so the list searched for the label below stays the same even if selecting a track
  // makes the controller publish a new one.
  const Media3VodTracks tracks = *_controller->snapshot().tracks;
  const SubtitleToggleResult r = SubtitleToggle::next(tracks, SubtitlePrefs::language());
  switch (r.kind) {
    case SubtitleToggleKind::on: {
      if (!r.track) return;
      _controller->selectText(*r.track);
      SubtitlePrefs::rememberPick(*r.track);
      // The label number is the track's place in the list counted from 1, so the third entry gives
      // 3. Id, group and index must all agree, and 1 remains if nothing matches.
      int n = 1;
      for (int i = 0; i < tracks.text.size(); ++i)
        if (tracks.text[i].id == r.track->id && tracks.text[i].group == r.track->group &&
            tracks.text[i].index == r.track->index)
          n = i + 1;
      showSubsPill(_texts._fill(QStringLiteral("subsPillOn"),
                                {{QStringLiteral("lang"), Media3TrackLabels::textBase(*r.track, n, _texts)}}));
      return;
    }
    case SubtitleToggleKind::off:
      _controller->selectText(std::nullopt);
      // The stored choice follows the toggle: switching on remembers the track, switching off
      // forgets the language.
      SubtitlePrefs::forgetLanguage();
      showSubsPill(_texts._s(QStringLiteral("subsPillOff")));
      return;
    case SubtitleToggleKind::none: showSubsPill(_texts._s(QStringLiteral("subsNone"))); return;
    case SubtitleToggleKind::imageOnly: showSubsPill(_texts._s(QStringLiteral("subsImageNote"))); return;
  }
}

void Media3VodScreen::openTracks() {
  if (_tracksOpen || _exiting) return;
  auto running = runTracksDialog();
  Q_UNUSED(running)
}

platform::Task<void> Media3VodScreen::runTracksDialog() {
  // The screen can be destroyed while the dialog is open, so this is tested before any member is
  // touched after the wait.
  QPointer<Media3VodScreen> self(this);
  ui::Navigator* navigator = route() ? route()->navigator() : nullptr;
  // Returns before _tracksOpen is set. A flag left behind here would block the dialog and the
  // auto-hide from then on.
  if (!navigator || !_controller) co_return;
  _tracksOpen = true;
  _hideTimer.stop();
  notify();
  // Shared ownership keeps this list alive for the dialog even if the controller moves on to a
  // newer one.
  std::shared_ptr<const Media3VodTracks> tracks = _controller->snapshot().tracks;
  QCoro::Task<std::optional<Media3TrackDialogResult>> showing =
      Media3TrackDialog::show(navigator, tracks, _texts, &_trackDialog);
  const std::optional<Media3TrackDialogResult> result = co_await showing;
  if (!self) co_return;
  _tracksOpen = false;
  if (!mounted() || _exiting || !_controller) co_return;
  const std::shared_ptr<const Media3VodTracks> current = _controller->snapshot().tracks;
  if (result && result->audio && current) {
    std::optional<Media3VodAudioTrack> audio;
    // An unchanged revision means the picked track still describes the current list. Otherwise it
    // is looked up again by id, and a pick without an id is dropped because it cannot be matched.
    if (result->rev == current->rev) {
      audio = result->audio;
    } else if (!result->audio->id.isEmpty()) {
      for (const auto& a : current->audio)
        if (a.id == result->audio->id) {
          audio = a;
          break;
        }
    }
    if (audio) _controller->selectAudio(*audio);
  }
  // textChosen separates choosing no subtitles from closing the dialog without a choice. Switching
  // off needs no track, so it works even when the current list is gone.
  if (result && result->textChosen) {
    if (!result->text) {
      _controller->selectText(std::nullopt);
      SubtitlePrefs::forgetLanguage();
    } else if (current) {
      std::optional<Media3VodTextTrack> text;
      if (result->rev == current->rev) {
        text = result->text;
      } else if (!result->text->id.isEmpty()) {
        for (const auto& t : current->text)
          if (t.id == result->text->id && t.usable()) {
            text = t;
            break;
          }
      }
      // A pick that no longer exists is neither selected nor remembered.
      if (text) {
        _controller->selectText(*text);
        SubtitlePrefs::rememberPick(*text);
      }
    }
  }
  requestRootFocus();
  // Focus returns to the button that opened the dialog. _tracksOpen was cleared earlier, so the
  // hide timer can be armed again below.
  _focusId = vodctl::tracks;
  configureBar();
  resetHideTimer();
  notify();
}

// ---- leaving --------------------------------------------------------------------------------

bool Media3VodScreen::foreignRouteAbove() const {
  ui::Route* own = route();
  if (!own) return false;
  // A route that is no longer active counts as covered, so a further exit is refused.
  if (!own->isActive()) return true;
  if (own->isCurrent()) return false;
  // The track dialog above this screen is not foreign.
  ui::Navigator* nav = own->navigator();
  // The dialog is tolerated only directly above this screen: at depth 4, index 2 must be this
  // route. Anything stacked on the dialog moves this screen further down and makes the answer
  // true. The depth test keeps the index from going negative.
  return !(_tracksOpen && nav && nav->depth() >= 2 && nav->routeObjects().value(nav->depth() - 2) == own);
}

void Media3VodScreen::exitWith(const QString& reason, bool useStandard, std::optional<QString> fallbackReason) {
  if (_exiting || foreignRouteAbove()) return;
  // Latched before the coroutine starts, because leave() may wait and a second exit must not begin
  // in the meantime.
  _exiting = true;
  _hideTimer.stop();
  auto leaving = leave(reason, useStandard, std::move(fallbackReason));
  Q_UNUSED(leaving)
}

// Brings the screen back after an exit was given up. exitWith() stopped the hide timer, so both
// branches restart the countdown.
void Media3VodScreen::undoExitLatch() {
  _exiting = false;
  if (_scrub.active())
    cancelScrub();
  else
    resetHideTimer();
}

platform::Task<void> Media3VodScreen::leave(QString reason, bool useStandard, std::optional<QString> fallbackReason) {
  QPointer<Media3VodScreen> self(this);
  Media3ExitResult r;
  r.item = _channel;
  r.zapIndex = 0;
  // Read first, before the flush and the teardown can change what the controller reports.
  fillEngineFacts(r, _controller.get());
  // The flush starts for every reason, but only a hand-over waits for it. A plain back leaves
  // without that delay.
  const Media3Done flushed = _controller ? _controller->flush() : Media3Done::resolved();
  const bool handOver = reason == u"standard" || reason == u"fallback" || reason == u"unavailable";
  if (handOver) {
    platform::Task<void> waiting = ignoreFailures(flushed);
    co_await waiting;
    if (!self || !mounted()) co_return;
    // Another screen may have come on top during the wait. The exit is then given up while the
    // player is still whole, except after a relock, which has to go through.
    if (foreignRouteAbove() && !relocked()) {
      undoExitLatch();
      co_return;
    }
    // The engine slot is free by the time the caller opens the standard player.
    beginTeardown();
    // A relock overrides the original reason, so the result no longer asks for the standard
    // player.
    if (relocked()) {
      reason = QStringLiteral("relock");
      useStandard = false;
      fallbackReason.reset();
    }
  }
  r.useStandard = useStandard;
  r.reason = reason;
  r.fallbackReason = fallbackReason;
  if (!mounted()) co_return;
  ui::Route* own = route();
  if (own && own->isActive() && !own->isCurrent()) {
    if (_tracksOpen) {
      // The track dialog (and whatever lies on it) goes with the screen.
      if (_trackDialog) _trackDialog->dismiss();
      // Dismissing the dialog may not be enough if something lies on it, so the rest is popped
      // down to this route by name.
      if (!own->isCurrent() && own->navigator()) own->navigator()->popUntil(own->name());
    } else if (teardownStarted()) {
      // The player is already released: leave as soon as this screen is on top again.
      _pendingExit = r;
      notify();
      co_return;
    } else {
      // Nothing has been released yet, so the screen can simply carry on playing.
      undoExitLatch();
      co_return;
    }
  }
  notify();
  popWith(r);
}

void Media3VodScreen::onTopAgain() {
  if (!_pendingExit) {
    NativeScreenBase::onTopAgain();
    return;
  }
  // Copied and cleared before the pop, so the stored result is delivered once. _exiting has stayed
  // set since the exit began, which kept other exits out.
  const Media3ExitResult r = *_pendingExit;
  _pendingExit.reset();
  popWith(r);
}

std::optional<Media3Done> Media3VodScreen::releaseController() {
  if (!_controller) return std::nullopt;
  return _controller->dispose();
}

// ---- lifecycle ------------------------------------------------------------------------------

void Media3VodScreen::onLifecycle(ui::AppLifecycleState state) {
  if (_exiting || !_controller) return;
  if (state == ui::AppLifecycleState::Paused || state == ui::AppLifecycleState::Hidden) {
    // Cancelled before suspending, so the commit timer cannot send a seek to a suspended player.
    if (_scrub.active()) cancelScrub();
    _controller->suspend();
  } else if (state == ui::AppLifecycleState::Resumed) {
    _controller->resume();
    showControls();
  }
}

}  // namespace ombrix::nativeplayer
