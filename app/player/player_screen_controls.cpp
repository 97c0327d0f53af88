// The player's controls, pickers, keys and the routes that show it.
#include <QVariantMap>

#include "platform/clock.h"
#include "player/mpv_engine.h"
#include "player/player_screen.h"
#include "services/storage/storage_service.h"
#include "ui/engine/navigator.h"
#include "ui/kit/page_transitions.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/device_performance.h"

namespace ombrix::player {
namespace {

constexpr int kHideMs = 5000;
constexpr qint64 kBackDedupeMs = 160;
const QStringList kFits = {QStringLiteral("contain"), QStringLiteral("cover"), QStringLiteral("fill")};

bool isBackKey(ui::LogicalKey k) { return k == ui::keys::Escape || k == ui::keys::GoBack; }

}  // namespace

DesktopPlayerKey DesktopKeys::actionFor(ui::LogicalKey key, bool isVod) {
  switch (key) {
    case Qt::Key_Space:
    case Qt::Key_K: return DesktopPlayerKey::playPause;
    case Qt::Key_Left:
    case Qt::Key_J: return isVod ? DesktopPlayerKey::seekBack : DesktopPlayerKey::none;
    case Qt::Key_Right:
    case Qt::Key_L: return isVod ? DesktopPlayerKey::seekForward : DesktopPlayerKey::none;
    case Qt::Key_Up:
    case Qt::Key_VolumeUp: return DesktopPlayerKey::volumeUp;
    case Qt::Key_Down:
    case Qt::Key_VolumeDown: return DesktopPlayerKey::volumeDown;
    case Qt::Key_M:
    case Qt::Key_VolumeMute: return DesktopPlayerKey::mute;
    case Qt::Key_F: return DesktopPlayerKey::fullscreen;
    default: return DesktopPlayerKey::none;
  }
}

QString PlayerScreen::fit() const { return kFits.value(_fitIndex); }

QString PlayerScreen::formatTime(Micros value, bool withHours) {
  const qint64 total = std::max<qint64>(0, value.count() / 1000000);
  const qint64 h = total / 3600, m = (total / 60) % 60, s = total % 60;
  if (withHours)
    return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
  return QStringLiteral("%1:%2").arg(total / 60, 2, 10, QLatin1Char('0')).arg(s, 2, 10, QLatin1Char('0'));
}

QString PlayerScreen::timeText() const {
  const bool hours = _vodDur >= Micros(3600LL * 1000000);
  return formatTime(_vodPos, hours) + QStringLiteral(" / ") + formatTime(_vodDur, hours);
}

double PlayerScreen::progress() const {
  if (_vodDur <= Micros(0)) return 0;
  return std::clamp(double(_vodPos.count()) / double(_vodDur.count()), 0.0, 1.0);
}

// ---- controls -------------------------------------------------------------------------------

void PlayerScreen::showControls() {
  if (_exiting) return;
  const bool was = _controlsVisible;
  _controlsVisible = true;
  resetHideTimer();
  if (!was) notify();
}

void PlayerScreen::hideControls() {
  _hideTimer.stop();
  if (!_controlsVisible) return;
  _controlsVisible = false;
  // Shown again, the controls start with nothing focused, so OK plays or pauses.
  _focusedControl = -1;
  notify();
}

void PlayerScreen::resetHideTimer() {
  _hideTimer.stop();
  // Controls stay while paused, buffering or failed.
  if (_controlsVisible && _playingNow && !_error && !_wedged && _picker == Picker::none) _hideTimer.start(kHideMs);
}

void PlayerScreen::togglePlayPause() {
  if (isLive() || _exiting || !_player) return;
  const EngineState& s = _player->state();
  // Only a stream the engine reports as ended starts again; in the last seconds of a film
  // (already counted as finished) the key still pauses.
  if (s.completed) {
    if (_resume.replayFromStart()) _vodPos = Micros(0);
    notify();
    openStream();
    return;
  }
  if (s.playing) _player->pause();
  else _player->play();
  showControls();
}

void PlayerScreen::seekBy(int seconds) {
  if (isLive() || !_player || _vodDur <= Micros(0)) return;
  // The engine moves from where it is, or from where its seeks still under way land, never
  // from a position it reported before the last press: each press moves exactly one step.
  // The shown position (held at the last target) keeps the step inside the title.
  const Micros target = std::clamp(_vodPos + Micros(qint64(seconds) * 1000000), Micros(0), _vodDur);
  _resume.onUserSeek(true);
  if (target != _vodPos) _player->seekRelative(target - _vodPos);
  _vodPos = target;
  holdSeek(target);
  showControls();
  notify();
}

void PlayerScreen::seekToFraction(double fraction) {
  if (isLive() || !_player || _vodDur < Micros(1000)) return;
  const qint64 ms = qint64(std::clamp(fraction, 0.0, 1.0) * double(_vodDur.count()) / 1000.0);
  const Micros target = std::clamp(Micros(ms * 1000), Micros(0), _vodDur);
  _resume.onUserSeek(true);
  _vodPos = target;
  holdSeek(target);
  _player->seek(target);
  showControls();
  notify();
}

void PlayerScreen::goLive() {
  if (!isLive() || !_shown || _exiting) return;
  bgReopen(QStringLiteral("go-live"));
}

void PlayerScreen::toggleControls() {
  if (_controlsVisible) {
    _focusedControl = -1;
    hideControls();
  } else {
    showControls();
  }
}

void PlayerScreen::toggleMute() {
  _muted = !_muted;
  // Unmuting gives back the level the user had set.
  if (_player) _player->setVolume(_muted ? 0 : _volume);
  showControls();
  notify();
}

void PlayerScreen::cycleFit() {
  _fitIndex = (_fitIndex + 1) % int(kFits.size());
  showControls();
  notify();
}

void PlayerScreen::activateControl(int control) {
  switch (control) {
    case -1: togglePlayPause(); break;
    case 0: seekBy(-30); break;
    case 1: seekBy(-10); break;
    case 2: togglePlayPause(); break;
    case 3: seekBy(10); break;
    case 4: seekBy(30); break;
    case 5: showTrackPicker(); break;
    case 100: exitPlayer(); break;
    case 101: cycleFit(); break;
    case 102: toggleMute(); break;
    case 103: showQualityPicker(); break;
    default: break;
  }
}

void PlayerScreen::retry() {
  _error.reset();
  _reconnecting = false;
  _overlayFocus = 0;
  _step = 0;
  notify();
  openStream();
}

// ---- pickers (see also player_screen_tracks.cpp) ------------------------------------------

platform::Task<void> PlayerScreen::changeQuality(QString value) {
  QPointer<PlayerScreen> self(this);
  if (value == _quality || _rebuilding) co_return;
  _quality = value;
  StorageService::instance().setQualityPref(value);
  if (!_player) co_return;
  try {
    auto write = _player->setProperty(QStringLiteral("hls-bitrate"), DevicePerformance::hlsBitrateForQuality(value));
    co_await write;
  } catch (const std::exception&) {
  }
  if (!self || !_shown) co_return;
  if (!isLive()) _keepPos = true;
  cancelReopen();
  _step = 0;
  _busy = false;
  co_await performOpen();
}

ui::KeyResult PlayerScreen::pickerKey(const ui::KeyEvent& event) {
  if (event.kind != ui::KeyKind::Down) return ui::KeyResult::Handled;
  const int count = int(pickerRows().size());
  if (isBackKey(event.logical)) {
    applyPickerChoice(-1);
    return ui::KeyResult::Handled;
  } else if (event.logical == Qt::Key_Up) {
    _pickerFocus = std::max(0, _pickerFocus - 1);
  } else if (event.logical == Qt::Key_Down) {
    _pickerFocus = std::min(count - 1, _pickerFocus + 1);
  } else if (kit::tvRemoteActivateEvent(event)) {
    choosePickerRow(_pickerFocus);
    return ui::KeyResult::Handled;
  }
  notify();
  return ui::KeyResult::Handled;
}

// ---- keys -----------------------------------------------------------------------------------

ui::KeyResult PlayerScreen::cardKey(const ui::KeyEvent& event) {
  // The card takes its keys; nothing else of the player runs under it.
  if (_card) _card->handleKey(event);
  return ui::KeyResult::Handled;
}

void PlayerScreen::moveFocus(int delta) {
  const bool bottom = _focusedControl >= 0 && _focusedControl < 100;
  if (bottom) {
    _focusedControl = std::clamp(_focusedControl + delta, 0, 5);
  } else {
    const int last = _adaptive ? 103 : 102;
    _focusedControl = _focusedControl < 100 ? 100 : std::clamp(_focusedControl + delta, 100, last);
  }
}

QList<int> PlayerScreen::controlOrder() const {
  QList<int> order;
  if (!isLive()) order << 0 << 1 << 2 << 3 << 4 << 5;
  order << 100 << 101 << 102 << 103;
  return order;
}

void PlayerScreen::stepFocus(int delta) {
  const QList<int> order = controlOrder();
  const int at = int(order.indexOf(_focusedControl));
  const int n = int(order.size());
  if (at < 0) _focusedControl = delta > 0 ? order.first() : order.last();
  else _focusedControl = order[(at + delta + n) % n];
}

void PlayerScreen::desktopKey(DesktopPlayerKey key) {
  switch (key) {
    case DesktopPlayerKey::playPause: togglePlayPause(); break;
    case DesktopPlayerKey::seekBack: seekBy(-10); break;
    case DesktopPlayerKey::seekForward: seekBy(10); break;
    case DesktopPlayerKey::volumeUp:
    case DesktopPlayerKey::volumeDown:
      _volume = std::clamp(_volume + (key == DesktopPlayerKey::volumeUp ? 5 : -5), 0.0, 100.0);
      if (_muted && _volume > 0) _muted = false;
      if (_player && !_muted) _player->setVolume(_volume);
      showControls();
      notify();
      break;
    case DesktopPlayerKey::mute: toggleMute(); break;
    case DesktopPlayerKey::fullscreen:
      if (_options.toggleFullScreen) _options.toggleFullScreen();
      break;
    case DesktopPlayerKey::none: break;
  }
}

// One press that arrives twice comes within a moment. Keys from the window carry the time
// they were pressed: two presses are told apart by it even when a busy loop takes them together.
void PlayerScreen::onSystemBack(qint64 pressedAtMs) {
  const bool stamped = pressedAtMs > 0;
  const qint64 now = stamped ? pressedAtMs : platform::Clock::monotonicMs();
  if (_lastBackAt && _lastBackStamped == stamped && now >= *_lastBackAt && now - *_lastBackAt < kBackDedupeMs) return;
  _lastBackAt = now;
  _lastBackStamped = stamped;
  const bool spinner = _loading || _reconnecting || _rebuilding;
  const bool picture = _started && !_reconnecting && !_rebuilding;
  const EngineBackAction action = engineBackAction(_error.has_value() || _wedged, spinner, picture, _controlsVisible);
  if (action == EngineBackAction::exit) {
    exitPlayer();
  } else {
    _focusedControl = -1;
    hideControls();
    notify();
  }
}

ui::KeyResult PlayerScreen::handleKey(const ui::KeyEvent& event) {
  if (_exiting) return ui::KeyResult::Handled;
  if (_picker != Picker::none) return pickerKey(event);
  if (isBackKey(event.logical) && event.kind == ui::KeyKind::Up) return ui::KeyResult::Handled;
  if (event.kind != ui::KeyKind::Down) return ui::KeyResult::Ignored;
  if (isBackKey(event.logical)) {
    onSystemBack(event.timestampMs);
    return ui::KeyResult::Handled;
  }
  if (_wedged) return cardKey(event);
  const ui::LogicalKey key = event.logical;
  if (!_error) {
    const bool vod = !isLive();
    // The desktop map first: Up and Down are volume keys, Left and Right seek on VOD.
    const DesktopPlayerKey action = DesktopKeys::actionFor(key, vod);
    if (action != DesktopPlayerKey::none) {
      desktopKey(action);
      return ui::KeyResult::Handled;
    }
    // Tab and Shift+Tab walk every control (the bottom bar's track button and the quality
    // button included); the remote's menu key opens the track picker (VOD) or the quality
    // choice (live).
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab) {
      stepFocus(key == Qt::Key_Tab ? 1 : -1);
      showControls();
      notify();
      return ui::KeyResult::Handled;
    }
    if (key == ui::keys::ContextMenu) {
      if (vod) showTrackPicker();
      else showQualityPicker();
      return ui::KeyResult::Handled;
    }
    if (!_controlsVisible) {
      showControls();
      return ui::KeyResult::Handled;
    }
    if (key == Qt::Key_Left || key == Qt::Key_Right) {
      if (_focusedControl == -1) _focusedControl = 100;
      else moveFocus(key == Qt::Key_Left ? -1 : 1);
      resetHideTimer();
      notify();
    } else if (kit::tvRemoteActivateEvent(event)) {
      activateControl(_focusedControl);
      resetHideTimer();
    } else if (key == ui::keys::MediaPlayPause || key == ui::keys::MediaPlay || key == ui::keys::MediaPause) {
      togglePlayPause();
    } else if (key == ui::keys::MediaRewind) {
      seekBy(-10);
    } else if (key == ui::keys::MediaFastForward) {
      seekBy(10);
    } else {
      showControls();
    }
    return ui::KeyResult::Handled;
  }
  // The error overlay: arrows switch Retry and Back, OK (Space included) activates.
  if (key == Qt::Key_Left || key == Qt::Key_Right) {
    _overlayFocus = _overlayFocus == 0 ? 1 : 0;
    notify();
  } else if (kit::tvRemoteActivateEvent(event)) {
    if (_overlayFocus == 1) exitPlayer();
    else retry();
  }
  return ui::KeyResult::Handled;
}

// ---- routes ---------------------------------------------------------------------------------

namespace {
// The player's page: owns its screen, which it closes as soon as it is popped (the route itself
// is deleted a turn later).
class PlayerRoute final : public kit::PageRoute {
public:
  explicit PlayerRoute(std::unique_ptr<PlayerScreen> screen)
      : kit::PageRoute(QStringLiteral("PlayerScreen"), QUrl(QStringLiteral("qrc:/player/qml/PlayerScreen.qml")),
                       screen.get(), kit::PageTransition::none, 0, 0, kit::PageOptions{true}),
        _screen(std::move(screen)) {
    _screen->setRoute(this);
    _screen->focusNode().setParent(&focusScope());
    // Back never pops the player directly: the screen's own rule decides. Opened from the idle
    // root view, leaving it shows that view again.
    setPopGuard([] { return false; });
    setClosesToRoot(true);
    PlayerScreen* s = _screen.get();
    setBackHandler([s](const ui::KeyEvent& event) {
      s->handleKey(event);
      return true;
    });
    connect(this, &ui::Route::currentChanged, s, [this] {
      if (!isActive()) _screen->close();
    });
  }
  ~PlayerRoute() override { _screen.reset(); }

private:
  std::unique_ptr<PlayerScreen> _screen;
};
}  // namespace

std::unique_ptr<ui::Route> PlayerScreen::makeRoute(PlayerItem item, Options options) {
  return std::make_unique<PlayerRoute>(std::make_unique<PlayerScreen>(std::move(item), std::move(options)));
}

namespace {
platform::Task<void> pushPlayer(QPointer<ui::Navigator> navigator, Channel item, PlayerScreen::Options options) {
  if (!navigator) co_return;
  auto route = PlayerScreen::makeRoute(PlayerItem::fromChannel(item), std::move(options));
  auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
  auto pushed = navigator->push(std::move(route));
  if (screen) {
    screen->start();
    screen->requestFocus();
  }
  co_await pushed;
}
}  // namespace

std::function<platform::Task<void>(Channel)> PlayerScreen::opener(ui::Navigator* navigator, Options options) {
  QPointer<ui::Navigator> nav(navigator);
  return [nav, options](Channel item) { return pushPlayer(nav, std::move(item), options); };
}

}  // namespace ombrix::player
