#include "screens/native_player/media3_live_screen.h"

#include <qcoro/qcorotask.h>

#include "player/engine_status_card.h"
#include "player/player_engine_gate.h"
#include "services/playback/engine_prefs.h"
#include "services/storage/parental_guard.h"
#include "services/storage/storage_service.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/navigator.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/live_engine_policy.h"
#include "utils/text_sanitizer.h"

namespace ombrix::nativeplayer {

namespace {

bool liveChannelKey(const ui::KeyEvent& e) {
  return e.logical == ui::keys::ChannelUp || e.logical == ui::keys::ChannelDown;
}

}  // namespace

Media3LiveScreen::Media3LiveScreen(Media3LiveArgs args, NativeScreenPorts ports, QObject* parent)
    : NativeScreenBase(QStringLiteral("media3-root"), std::move(ports), parent),
      _args(std::move(args)),
      _texts(textsOf(_ports)),
      _hideTimer([this] {
        if (!mounted() || _exiting) return;
        _controlsVisible = false;
        _focusId = -1;
        notify();
      }),
      _fitPillTimer([this] {
        _fitPill.reset();
        if (mounted()) notify();
      }),
      _backGuardTimer([this] { _backGuard = false; }),
      _okArmTimer([this] { _okArmed = true; }),
      _bufferTimer([this] {
        if (!mounted() || !_controller) return;
        const auto& s = _controller->snapshot();
        if (s.buffering && pictureUp()) {
          _longBuffering = true;
          notify();
        }
      }) {
  _channel = _args.item;
  _index = initialIndexFor(_args.item, _args.zapList, _args.zapIndex);
  _fitMode = FitPrefs::current();
}

Media3LiveScreen::~Media3LiveScreen() {
  unmount();
  _hideTimer.stop();
  _fitPillTimer.stop();
  _backGuardTimer.stop();
  _okArmTimer.stop();
  _bufferTimer.stop();
  beginTeardown();
  // The orientation and system-UI requests have nothing to restore on the desktop.
  dropCards();
}

int Media3LiveScreen::initialIndexFor(const Channel& item, const QList<Channel>& zapList, int zapIndex) {
  if (zapList.isEmpty()) return 0;
  const QString url = item.streamUrl();
  for (int i = 0; i < zapList.size(); ++i)
    if (zapList[i].streamUrl() == url) return i;
  return std::clamp(zapIndex, 0, int(zapList.size()) - 1);
}

void Media3LiveScreen::start() {
  if (_started) return;
  _started = true;
  watchGuardAndLifecycle(_channel);

  Media3LiveController::Options options;
  if (_args.allowFallback && !_args.lockedDown)
    options.allowFallback = [this](const QString& why, bool uhd) { return allowFallback(why, uhd); };
  options.bridge = _ports.bridge;
  options.wedgeProbe = _ports.wedged;
  options.lowTier = _ports.lowTier;
  _controller = std::make_unique<Media3LiveController>(std::move(options));
  connect(_controller.get(), &Media3LiveController::changed, this, &Media3LiveScreen::onController);

  if (!FitPrefs::loaded()) {
    QPointer<Media3LiveScreen> self(this);
    QCoro::connect(FitPrefs::ensureLoaded(), this, [self](FitMode mode) {
      if (!self || !self->mounted() || self->_fitPill) return;
      self->_fitMode = mode;
      self->notify();
    });
  }
  Media3Request request{_channel, LiveEnginePolicy::isUhd(_channel.groupTitle(), _channel.name())};
  _controller->open(request);
  _okArmTimer.start(kOkArmMs);
  resetHideTimer();
  afterNextFrame([this] { requestRootFocus(); });
  notify();
}

platform::Task<Media3ExitResult> Media3LiveScreen::push(ui::Navigator* navigator, Media3LiveArgs args,
                                                        NativeScreenPorts ports) {
  Media3ExitResult fallback{args.item, 0};
  auto screen = std::make_unique<Media3LiveScreen>(std::move(args), std::move(ports));
  fallback.zapIndex = screen->initialIndex();
  auto pushing = pushScreen(navigator, QStringLiteral("Media3LiveScreen"),
                            QUrl(QStringLiteral("qrc:/screens/native_player/qml/Media3LiveScreen.qml")),
                            std::move(screen), fallback);
  const Media3ExitResult result = co_await pushing;
  co_return result;
}

// ---- derived state ------------------------------------------------------------------------

QString Media3LiveScreen::title() const { return TextSanitizer::clean(_channel.name()); }

QVariantMap Media3LiveScreen::texts() const {
  const AppLocalizations& t = _texts;
  return {{QStringLiteral("back"), t._s(QStringLiteral("settingsBack"))},
          {QStringLiteral("fit"), t._s(QStringLiteral("vodAspect"))},
          {QStringLiteral("mute"), t._s(QStringLiteral("vodMute"))},
          {QStringLiteral("unmute"), t._s(QStringLiteral("vodUnmute"))},
          {QStringLiteral("retry"), t._s(QStringLiteral("retry"))},
          {QStringLiteral("standard"), t._s(QStringLiteral("media3UseStandard"))},
          {QStringLiteral("live"), t._s(QStringLiteral("liveBadge"))},
          {QStringLiteral("reconnecting"), t._s(QStringLiteral("playerReconnecting"))},
          {QStringLiteral("noAudio"), t._s(QStringLiteral("media3NoAudio"))},
          {QStringLiteral("rtl"), t.isRtl()}};
}

bool Media3LiveScreen::muted() const { return _controller && _controller->snapshot().muted; }

int Media3LiveScreen::textureId() const {
  return _controller ? _controller->snapshot().textureId.value_or(-1) : -1;
}

QSizeF Media3LiveScreen::videoSize() const {
  return _controller ? _controller->snapshot().videoSize.value_or(QSizeF()) : QSizeF();
}

QString Media3LiveScreen::fit() const {
  std::optional<QSizeF> video;
  if (_controller) video = _controller->snapshot().videoSize;
  return FitPolicy::boxFitName(FitPolicy::resolve(_fitMode, _viewSize, video));
}

bool Media3LiveScreen::pictureUp() const {
  if (!_controller) return false;
  const auto& s = _controller->snapshot();
  return s.firstFrame || s.coverFailsafeFired;
}

bool Media3LiveScreen::reconnecting() const {
  return _controller && _controller->snapshot().phase == Media3Phase::reconnecting;
}

bool Media3LiveScreen::spinnerShowing() const {
  if (!_controller) return true;
  const auto& s = _controller->snapshot();
  switch (s.phase) {
    case Media3Phase::creating:
    case Media3Phase::opening:
    case Media3Phase::buffering:
    case Media3Phase::playing: return !pictureUp() || (s.buffering && _longBuffering);
    case Media3Phase::reconnecting: return true;
    default: break;
  }
  return false;
}

bool Media3LiveScreen::cardShown() const {
  return _controller && _controller->snapshot().phase == Media3Phase::error &&
         _controller->snapshot().failure.has_value();
}

bool Media3LiveScreen::noAudioPill() const {
  return _controller && _controller->snapshot().audioMissing && pictureUp() && !cardShown();
}

bool Media3LiveScreen::calm() const { return kit::UiEnvironment::instance().calmUi(); }

// ---- controller -----------------------------------------------------------------------------

void Media3LiveScreen::onController() {
  if (!mounted() || _exiting || !_controller) return;
  const Media3Snapshot& s = _controller->snapshot();
  if (_controller->unavailable() && !_args.lockedDown) {
    exit(QStringLiteral("unavailable"));
    return;
  }
  if (s.fallback) {
    onFallback(*s.fallback);
    return;
  }
  if (pictureUp() && !_watchRecorded) {
    _watchRecorded = true;
    if (_args.recordWatch) {
      ChannelFields f;
      f.id = _channel.id().isEmpty() ? _channel.streamUrl() : _channel.id();
      f.name = _channel.name();
      f.streamUrl = _channel.streamUrl();
      f.logoUrl = _channel.logoUrl();
      f.groupTitle = _channel.groupTitle();
      f.type = QStringLiteral("live");
      f.catchupDays = 0;
      if (_ports.recordWatch)
        _ports.recordWatch(Channel(f));
      else
        StorageService::instance().addRecentlyWatched(Channel(f));
    }
  }
  if (!(s.buffering && pictureUp())) {
    _bufferTimer.stop();
    _longBuffering = false;
  } else if (!_bufferTimer.isActive() && !_longBuffering) {
    _bufferTimer.start(kBufferDelayMs);
  }
  syncCard();
  refocusWhenCardGone(cardShown());
  notify();
}

void Media3LiveScreen::syncCard() {
  const std::optional<Media3Failure> failure = cardShown() ? _controller->snapshot().failure : std::nullopt;
  if (!failure) {
    showCardFor(std::nullopt, {});
    return;
  }
  Media3StatusCard::Options o;
  o.offerStandard = offerStandard();
  o.onBack = [this] { exit(); };
  o.onRetry = [this] { retry(); };
  if (offerStandard()) o.onUseStandard = [this] { useStandard(); };
  o.rightToLeft = _texts.isRtl();
  showCardFor(failure, std::move(o));
}

bool Media3LiveScreen::allowFallback(const QString& reason, bool uhd) {
  if (_exiting || _fellBack || _args.lockedDown) return false;
  Media3FallbackContext c;
  c.enginePref = _ports.liveEnginePref ? _ports.liveEnginePref() : LiveEnginePrefs::current();
  c.lowTier = _controller && _controller->lowTier();
  c.uhd = uhd;
  c.mpvWedged = _ports.wedged ? _ports.wedged() : player::PlayerEngineGate::wedged();
  const QString key = LiveEnginePolicy::channelKey(_channel);
  c.pinnedMedia3 = _ports.pinnedMedia3 ? _ports.pinnedMedia3(key) : LiveEnginePrefs::forceMedia3Ids().contains(key);
  c.alreadyFellBack = _fellBack;
  c.lowTvDevice = _args.lowTvHwDevice;
  return !Media3FallbackPolicy::denyReason(reason, c).has_value();
}

void Media3LiveScreen::onFallback(const QString& reason) {
  if (_exiting) return;
  if (!routeIsCurrent()) return;  // tried again when this route is on top again
  _fellBack = true;
  QPointer<Media3LiveScreen> self(this);
  platform::Timer::singleShot(0, this, [self] {
    if (self) self->beginTeardown();
  });
  exit(QStringLiteral("fallback"), false, reason);
}

// ---- leaving ----------------------------------------------------------------------------

void Media3LiveScreen::exit(const QString& reason, bool useStandard, std::optional<QString> fallbackReason) {
  if (_exiting) return;
  if (mounted() && !routeIsCurrent()) return;
  _exiting = true;
  _hideTimer.stop();
  if (!mounted()) return;
  Media3ExitResult r;
  r.item = _channel;
  r.zapIndex = _index;
  r.useStandard = useStandard;
  r.reason = reason;
  r.fallbackReason = std::move(fallbackReason);
  fillEngineFacts(r, _controller.get());
  notify();
  popWith(r);
}

std::optional<Media3Done> Media3LiveScreen::releaseController() {
  if (!_controller) return std::nullopt;
  disconnect(_controller.get(), nullptr, this, nullptr);
  return _controller->dispose();
}

// ---- keys -----------------------------------------------------------------------------------

ui::KeyResult Media3LiveScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (isBackKey(event)) {
    if (event.isDown()) onBack();
    return KeyResult::Handled;
  }
  const bool ok = kit::tvIsActivateKey(event);
  const bool arrow = isArrowKey(event);
  const bool channel = liveChannelKey(event);
  if (!ok && !arrow && !channel) return KeyResult::Ignored;
  if (cardShown()) {
    // The card's buttons take what they handle; anything else brings focus to the card.
    if (cardHandles(event)) return KeyResult::Handled;
    if (event.isDown() && card()) card()->focusPrimary();
    return KeyResult::Handled;
  }
  if (!event.isDown()) return KeyResult::Handled;
  if (_exiting) return KeyResult::Handled;
  if (ok && !(_okArmed && kit::tvRemoteActivateEvent(event))) return KeyResult::Handled;
  if (!_controlsVisible) {
    showControls();
    return KeyResult::Handled;
  }
  if (ok) {
    if (_focusId < 0) {
      hideControls();
    } else {
      runControl(_focusId);
      resetHideTimer();
    }
    return KeyResult::Handled;
  }
  const auto key = event.logical;
  if (key == ui::keys::ArrowLeft || key == ui::keys::ArrowRight || event.physical == ui::hid::ArrowLeft ||
      event.physical == ui::hid::ArrowRight) {
    const bool right = key == ui::keys::ArrowRight || event.physical == ui::hid::ArrowRight;
    setControlFocus(_focusId < 0 ? 0 : std::clamp(_focusId + (right ? 1 : -1), 0, maxControl()));
  } else if (key == ui::keys::ArrowUp || event.physical == ui::hid::ArrowUp) {
    setControlFocus(0);
  } else if (key == ui::keys::ArrowDown || event.physical == ui::hid::ArrowDown) {
    setControlFocus(-1);
  } else {
    resetHideTimer();
  }
  return KeyResult::Handled;
}

void Media3LiveScreen::onBack() {
  if (_exiting || _backGuard) return;
  _backGuard = true;
  _backGuardTimer.start(kBackGuardMs);
  const Media3Snapshot s = _controller ? _controller->snapshot() : Media3Snapshot{};
  const bool loading = s.buffering || s.phase == Media3Phase::reconnecting || !pictureUp();
  const bool livePicture = pictureUp() && s.phase != Media3Phase::reconnecting;
  if (cardShown() || (loading && !livePicture) || !_controlsVisible)
    exit();
  else
    hideControls();
}

void Media3LiveScreen::tapScreen() {
  if (_exiting) return;
  if (_controlsVisible)
    hideControls();
  else
    showControls();
}

void Media3LiveScreen::tapControl(int id) {
  if (_exiting || !_controlsVisible) return;
  runControl(id);
}

void Media3LiveScreen::runControl(int id) {
  switch (id) {
    case 0: exit(); break;
    case 1: cycleFit(); break;
    case 2: toggleMute(); break;
    case 3: retry(); break;
    case 4:
      if (offerStandard()) useStandard();
      break;
    default: break;
  }
}

void Media3LiveScreen::cycleFit() {
  const FitMode next = FitPolicy::next(_fitMode);
  _fitPillTimer.stop();
  _fitMode = next;
  _fitPill = _texts._s(QStringLiteral("vodAspect")) + QStringLiteral(": ") + fitModeLabel(next, _texts);
  FitPrefs::save(next);
  _fitPillTimer.start(kFitPillMs);
  notify();
}

void Media3LiveScreen::toggleMute() {
  if (_controller) _controller->setMuted(!_controller->snapshot().muted);
}

void Media3LiveScreen::retry() {
  if (_controller) _controller->retry();
}

void Media3LiveScreen::useStandard() {
  if (_args.lockedDown) return;
  exit(QStringLiteral("standard"), true);
}

void Media3LiveScreen::showControls() {
  if (!mounted()) return;
  if (!_controlsVisible) {
    _controlsVisible = true;
    notify();
  }
  resetHideTimer();
}

void Media3LiveScreen::hideControls() {
  _hideTimer.stop();
  if (!mounted()) return;
  _controlsVisible = false;
  _focusId = -1;
  notify();
}

void Media3LiveScreen::resetHideTimer() {
  _hideTimer.stop();
  _hideTimer.start(kAutoHideMs);
}

void Media3LiveScreen::setControlFocus(int id) {
  if (!mounted()) return;
  if (id != _focusId) {
    _focusId = id;
    notify();
  }
  resetHideTimer();
}

void Media3LiveScreen::setViewSize(double width, double height) {
  const QSizeF size(width, height);
  if (size == _viewSize || !(width > 0) || !(height > 0)) return;
  _viewSize = size;
  notify();
}

// ---- guard, lifecycle, frames ---------------------------------------------------------------

void Media3LiveScreen::onTopAgain() {
  // A relock while another route lay above could not close the screen then.
  if (!_exiting && relocked()) {
    exit(QStringLiteral("relock"));
    return;
  }
  onController();
}

void Media3LiveScreen::onGuardChanged() {
  if (!mounted() || _exiting) return;
  if (relocked()) exit(QStringLiteral("relock"));
}

void Media3LiveScreen::onLifecycle(ui::AppLifecycleState state) {
  if (_exiting || !_controller) return;
  if (state == ui::AppLifecycleState::Paused || state == ui::AppLifecycleState::Hidden)
    _controller->suspend();
  else if (state == ui::AppLifecycleState::Resumed)
    _controller->resume();
}

}  // namespace ombrix::nativeplayer
