/*
 * Plays one live channel full screen and turns keys, taps, back requests and player updates into
 * control visibility, focus and one exit result. open() builds the controller and starts the
 * channel. Each change it signals lands in onController(), which first checks whether the screen
 * has to leave, then whether a fallback is wanted, and only then refreshes the view. The exits
 * made here meet in exitWith(), where the _exiting latch lets the first one through and turns
 * later keys, timeouts and updates into no-ops.
 */
#include "screens/native_player/media3_live_screen.h"

#include <qcoro/qcorotask.h>

#include "services/playback/engine_prefs.h"
#include "services/storage/storage_service.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/live_engine_policy.h"
#include "utils/text_sanitizer.h"

namespace ombrix::nativeplayer {

namespace {

bool liveChannelKey(const ui::KeyEvent& e) {
  return e.logical == ui::keys::ChannelUp || e.logical == ui::keys::ChannelDown;
}

}  // namespace

// The base initializer reads args before _args takes it over by move. From then on args is moved
// from, so the body has to work with _args.
Media3LiveScreen::Media3LiveScreen(Media3LiveArgs args, NativeScreenPorts ports, QObject* parent)
    : NativeScreenBase(QStringLiteral("media3-root"), args.item, args.offerStandard, args.lockedDown, std::move(ports),
                       parent),
      _args(std::move(args)),
      _hideTimer([this] {
        // A timeout that arrives after unmounting or once an exit has begun must not touch the
        // view any more.
        if (!mounted() || _exiting) return;
        _controlsVisible = false;
        _focusId = -1;
        notify();
      }) {
  _index = initialIndexFor(_args.item, _args.zapList, _args.zapIndex);
}

Media3LiveScreen::~Media3LiveScreen() {
  // The timer callback captures this, so it is stopped first. closeScreen() runs here because
  // virtual calls made from the base destructor would no longer reach this class's overrides.
  _hideTimer.stop();
  // The orientation and system-UI requests have nothing to restore on the desktop.
  closeScreen();
}

// Looks for the item's stream URL in the list, and the first match wins over zapIndex. Without a
// match zapIndex is clamped: in a list of 5, 9 becomes 4 and -2 becomes 0. The empty list returns
// early because std::clamp needs a lower bound that is not above the upper one.
int Media3LiveScreen::initialIndexFor(const Channel& item, const QList<Channel>& zapList, int zapIndex) {
  if (zapList.isEmpty()) return 0;
  const QString url = item.streamUrl();
  for (int i = 0; i < zapList.size(); ++i)
    if (zapList[i].streamUrl() == url) return i;
  return std::clamp(zapIndex, 0, int(zapList.size()) - 1);
}

void Media3LiveScreen::open() {
  Media3LiveController::Options options;
  // The callback is installed only when the caller permits a fallback and the screen is not locked
  // down. allowFallback() checks the lock again at the time of asking.
  if (_args.allowFallback && !_args.lockedDown)
    options.allowFallback = [this](const QString& why, bool uhd) { return allowFallback(why, uhd); };
  options.bridge = _ports.bridge;
  options.wedgeProbe = _ports.wedged;
  options.lowTier = _ports.lowTier;
  _controller = std::make_unique<Media3LiveController>(std::move(options));
  // Connected before the controller's open(), so a change signalled during opening is not lost.
  connect(_controller.get(), &Media3LiveController::changed, this, &Media3LiveScreen::onController);
  Media3Request request{_channel, LiveEnginePolicy::isUhd(_channel.groupTitle(), _channel.name())};
  _controller->open(request);
}

platform::Task<Media3ExitResult> Media3LiveScreen::push(ui::Navigator* navigator, Media3LiveArgs args,
                                                        NativeScreenPorts ports) {
  // Copied from args before the move below. Its zapIndex is then replaced by the position the
  // screen really found, which has to be read before the screen itself is moved into pushScreen().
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

bool Media3LiveScreen::noAudioPill() const {
  return _controller && _controller->snapshot().audioMissing && pictureShown() && !cardShown();
}

// ---- controller -----------------------------------------------------------------------------

void Media3LiveScreen::onController() {
  if (!mounted() || _exiting || !_controller) return;
  const Media3Snapshot& s = _controller->snapshot();
  // The order matters: a screen that has just left must neither act on a fallback nor notify the
  // view.
  if (leftUnavailable(*playerFacts())) return;
  if (s.fallback) {
    onFallback(*s.fallback);
    return;
  }
  if (pictureShown() && !_watchRecorded) recordWatch();
  followController();
  notify();
}

void Media3LiveScreen::recordWatch() {
  // Set even when recording is switched off, so later updates do not come back here. The flag
  // therefore says that the moment has passed, not that something was stored.
  _watchRecorded = true;
  if (!_args.recordWatch) return;
  ChannelFields f;
  // A channel without an id is recorded under its stream URL, so the entry still has a key.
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

// Answers the controller's question whether a fallback may be raised. The latches and the lock are
// checked first, then the policy weighs the engine preference, the pin for this channel and the
// device facts. An empty denyReason() means yes. A port, where supplied, takes the place of the
// stored preference.
bool Media3LiveScreen::allowFallback(const QString& reason, bool uhd) {
  if (_exiting || _fellBack || _args.lockedDown) return false;
  Media3FallbackContext c = fallbackContext(uhd);
  c.enginePref = _ports.liveEnginePref ? _ports.liveEnginePref() : LiveEnginePrefs::current();
  const QString key = LiveEnginePolicy::channelKey(_channel);
  c.pinnedMedia3 = _ports.pinnedMedia3 ? _ports.pinnedMedia3(key) : LiveEnginePrefs::forceMedia3Ids().contains(key);
  c.alreadyFellBack = _fellBack;
  c.lowTvDevice = _args.lowTvHwDevice;
  return !Media3FallbackPolicy::denyReason(reason, c).has_value();
}

void Media3LiveScreen::onFallback(const QString& reason) {
  if (_exiting) return;
  if (!routeIsCurrent()) return;  // tried again when this route is on top again
  // Latched only after the route check, so an attempt blocked by a covering route can be repeated.
  _fellBack = true;
  QPointer<Media3LiveScreen> self(this);
  // onController() can reach this from inside the controller's changed signal, so the teardown
  // waits for a later turn of the event loop. The guarded pointer covers a screen destroyed by
  // then.
  platform::Timer::singleShot(0, this, [self] {
    if (self) self->beginTeardown();
  });
  exit(QStringLiteral("fallback"), false, reason);
}

// ---- leaving ----------------------------------------------------------------------------

void Media3LiveScreen::exitWith(const QString& reason, bool useStandard, std::optional<QString> fallbackReason) {
  if (_exiting) return;
  // Returns before the latch is set, so a screen covered by another route can still be asked to
  // leave later.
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
  // Cut before dispose(), so nothing signalled during the release comes back to this screen.
  disconnect(_controller.get(), nullptr, this, nullptr);
  return _controller->dispose();
}

// ---- keys -----------------------------------------------------------------------------------

ui::KeyResult Media3LiveScreen::handleKey(const ui::KeyEvent& event) {
  using ui::KeyResult;
  if (backKey(event)) return KeyResult::Handled;
  const bool ok = kit::tvIsActivateKey(event);
  const bool arrow = isArrowKey(event);
  const bool channel = liveChannelKey(event);
  if (!ok && !arrow && !channel) return KeyResult::Ignored;
  // The card gets presses, repeats and releases alike, which is why this stands before the filter
  // for presses.
  if (cardShown()) {
    keyToCard(event);
    return KeyResult::Handled;
  }
  if (!event.isDown()) return KeyResult::Handled;
  if (_exiting) return KeyResult::Handled;
  if (ok && !okActs(event)) return KeyResult::Handled;
  // The first press only reveals the controls and its own meaning is dropped. With no focus, OK
  // shows the bar and a second OK hides it again.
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
    // From no focus either arrow lands on control 0. With the standard player offered, Right on 3
    // gives 4 and then stays there; without it the row ends at 3.
    setControlFocus(_focusId < 0 ? 0 : std::clamp(_focusId + (right ? 1 : -1), 0, maxControl()));
  } else if (key == ui::keys::ArrowUp || event.physical == ui::hid::ArrowUp) {
    setControlFocus(0);
  } else if (key == ui::keys::ArrowDown || event.physical == ui::hid::ArrowDown) {
    setControlFocus(-1);
  } else {
    // Channel keys end up here: they keep the controls on screen but do not change the channel.
    resetHideTimer();
  }
  return KeyResult::Handled;
}

void Media3LiveScreen::onBack() {
  if (!guardBack()) return;
  const Media3Snapshot s = _controller ? _controller->snapshot() : Media3Snapshot{};
  // Buffering over a visible picture still counts as live, so back hides visible controls first.
  // While reconnecting, or before the first picture, back leaves at once.
  const bool loading = s.buffering || s.phase == Media3Phase::reconnecting || !pictureShown();
  const bool livePicture = pictureShown() && s.phase != Media3Phase::reconnecting;
  if (cardShown() || (loading && !livePicture) || !_controlsVisible)
    exit();
  else
    hideControls();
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
      // Checked again because a tap can pass any id, while key focus is already limited by
      // maxControl().
      if (offerStandard()) useStandard();
      break;
    default: break;
  }
}

void Media3LiveScreen::toggleMute() {
  if (_controller) _controller->setMuted(!_controller->snapshot().muted);
}

void Media3LiveScreen::retry() {
  if (_controller) _controller->retry();
}

void Media3LiveScreen::showControls() {
  if (!mounted()) return;
  if (!_controlsVisible) {
    _controlsVisible = true;
    notify();
  }
  // Restarted even when the controls were already visible, so each call grants the full
  // kAutoHideMs again.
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

// ---- lifecycle ------------------------------------------------------------------------------

void Media3LiveScreen::onLifecycle(ui::AppLifecycleState state) {
  if (_exiting || !_controller) return;
  // Both states suspend playback. States other than these and Resumed leave the player as it is.
  if (state == ui::AppLifecycleState::Paused || state == ui::AppLifecycleState::Hidden)
    _controller->suspend();
  else if (state == ui::AppLifecycleState::Resumed)
    _controller->resume();
}

}  // namespace ombrix::nativeplayer
