/*
 * Shows a live channel fullscreen on the same engine that plays the preview panel, so a stream
 * already running there goes on without being reopened. Whether the view is shown, stalled or
 * wedged decides which card is up and whether the overlay takes the keys; syncCards works both out
 * and must follow a change of these. Reports of buffering start a spinner timer and a stall timer.
 * A stall ends in a card offering exit and retry, and leaving hands the stream back to the panel
 * or stops it.
 */
#include "screens/browser/live_fullscreen.h"

#include <algorithm>

#include "platform/clock.h"
#include "player/engine_status_card.h"
#include "player/mpv_engine.h"
#include "screens/browser/browser_nav.h"
#include "screens/browser/browser_screen.h"
#include "screens/browser/preview_engine.h"
#include "ui/kit/tv_remote_keys.h"
#include "utils/device_performance.h"
#include "utils/text_sanitizer.h"

namespace ombrix {

// Only an open that is still going and began inside the window blocks a retry. An open that has
// ended may be retried at once, however recent it is.
bool FsStallPolicy::retryAllowed(bool opening, qint64 sinceLastOpenMs) {
  return !(opening && sinceLastOpenMs < LiveFullscreen::kRetryWindowMs);
}

LiveFullscreen::LiveFullscreen(BrowserScreenState& state, BrowserPreviewEngine& engine, Ports ports)
    : _state(&state),
      _engine(engine),
      _ports(std::move(ports)),
      _hideTimer([this] {
        // The timers can fire after the view was left or the screen hidden, so each callback tests
        // both first.
        if (!screenShown() || !_shown) return;
        _controlsVisible = false;
        emit changed();
      }),
      _frameTimer([this] {
        // Reached only when buffering outlasts the delay, so a short pause shows no spinner.
        if (!screenShown() || !_shown) return;
        _reconnecting = true;
        emit changed();
      }),
      _stallTimer([this] { onStall(); }) {}

LiveFullscreen::~LiveFullscreen() = default;

bool LiveFullscreen::screenShown() const { return !_disposed && _state && _state->shown(); }

bool LiveFullscreen::wedged() const { return _engine.wedged(); }

// A wedged engine counts even when fullscreen is off, so its card also takes the keys over the
// normal browser.
bool LiveFullscreen::overlayUp() const { return _shown || _engine.wedged(); }

QString LiveFullscreen::fit() const {
  switch (_fitIndex) {
    case 1: return QStringLiteral("cover");
    case 2: return QStringLiteral("fill");
    default: return QStringLiteral("contain");
  }
}

QString LiveFullscreen::title() const { return _channel ? TextSanitizer::clean(_channel->name()) : QString(); }

QObject* LiveFullscreen::engineObject() const { return _engine.engine(); }
QObject* LiveFullscreen::stalledCard() const { return _stalledCard.get(); }
QObject* LiveFullscreen::wedgedCard() const { return _wedgedCard.get(); }
QString LiveFullscreen::liveBadge() const { return _state ? _state->strings()._s(QStringLiteral("liveBadge")) : QString(); }
QString LiveFullscreen::quality() const { return _engine.quality(); }

void LiveFullscreen::setShown(bool shown) {
  _shown = shown;
  syncCards();
}

// Makes or removes the two cards to match the flags, and is harmless to call when nothing changed.
// The wedged card wins: a stalled view shows no stalled card while the engine is wedged.
void LiveFullscreen::syncCards() {
  if (_disposed || !_state) return;
  const bool wantStalled = _shown && _stalled && !_engine.wedged();
  if (wantStalled && !_stalledCard) {
    QPointer<LiveFullscreen> self(this);
    _stalledCard = player::EngineStatusCard::stalled(
        _state->strings(),
        [self] {
          if (self) self->exit();
        },
        [self] {
          if (self) self->retry();
        });
    connect(_stalledCard.get(), &player::EngineStatusCard::focusChanged, this, &LiveFullscreen::changed);
  } else if (!wantStalled && _stalledCard) {
    // The card's own action may be running: it goes on the next turn.
    _stalledCard.release()->deleteLater();
  }
  if (_engine.wedged() && !_wedgedCard) {
    QPointer<LiveFullscreen> self(this);
    // Copied into the card's callback, so closing the app does not depend on this object still
    // being there.
    std::function<void()> close = _ports.closeApp;
    _wedgedCard = player::EngineStatusCard::wedged(
        _state->strings(), QString(),
        [self] {
          if (self) self->dismissWedge();
        },
        [close] {
          if (close) close();
        });
    connect(_wedgedCard.get(), &player::EngineStatusCard::focusChanged, this, &LiveFullscreen::changed);
  } else if (!_engine.wedged() && _wedgedCard) {
    _wedgedCard.release()->deleteLater();
  }
  // The overlay takes every key while it is up.
  _state->_fullscreen = overlayUp();
  emit changed();
}

// ---- entering and leaving ---------------------------------------------------------------------

void LiveFullscreen::enter(Channel item) {
  if (!screenShown() || item.isNull()) return;
  _channel = item;
  _controlsVisible = true;
  _stalled = false;
  _reconnecting = false;
  // The stored quality is taken only while the engine's properties are unset; after that the
  // engine's own value stands.
  if (!_engine.propsSet() && _ports.storedQuality) _engine.setQuality(_ports.storedQuality());
  setShown(true);
  resetHideTimer();
  player::PlayerEngine* engine = _engine.engine();
  if (engine && !_engine.wedged() && _engine.currentUrl() == item.streamUrl()) {
    // Already playing in the panel: the same stream goes on, at the view's volume.
    _engine.setVolume(_muted ? 0 : 100);
    // This buffering began before the view opened and its start was not counted here, so the
    // timers are started by hand.
    if (engine->state().buffering) bufferingStarted();
  } else {
    openItem();
  }
  emit changed();
}

void LiveFullscreen::openItem() {
  if (!_channel) return;
  _reconnecting = true;
  emit changed();
  BrowserScreenState::background(_engine.openPreview(_channel->streamUrl()));
}

// Stops the timers and takes away the stalled card, but keeps the channel and the shown state, so
// the view is not left.
void LiveFullscreen::suspend() {
  if (!_shown) return;
  _hideTimer.stop();
  _frameTimer.stop();
  _reconnecting = false;
  clearStall();
  emit changed();
}

void LiveFullscreen::exit() {
  if (!_shown) return;
  _hideTimer.stop();
  _frameTimer.stop();
  _stallTimer.stop();
  _stalled = false;
  // Without a previewEnabled port the preview counts as on: the stream goes on in the panel at the
  // panel's volume. With the preview off it is stopped.
  const bool enabled = !_ports.previewEnabled || _ports.previewEnabled();
  if (enabled) {
    _engine.setVolume(_ports.panelMuted && _ports.panelMuted() ? 0 : 100);
  } else {
    BrowserScreenState::background(_engine.stopPreview());
  }
  _channel.reset();
  _reconnecting = false;
  // The picture fit starts over with the next channel, while _muted is left as it is and applies
  // again on the next entry.
  _fitIndex = 0;
  setShown(false);
  if (!_state) return;
  _state->_setZone(BrowserZone::ch);
  QPointer<BrowserScreenState> state = _state;
  // The scroll and the focus wait for the frame after the build, and the callback tests the state
  // because it may be gone by then.
  _state->afterFrame([state] {
    if (!state || !state->shown()) return;
    state->_scrollChIntoView(state->_chCursor);
    state->requestFocus();
  });
  _state->build();
}

void LiveFullscreen::dispose() {
  _hideTimer.stop();
  _frameTimer.stop();
  _stallTimer.stop();
  _stalledCard.reset();
  _wedgedCard.reset();
  // From here screenShown() is false, so late engine reports and timer callbacks end early.
  _disposed = true;
}

// ---- keys -------------------------------------------------------------------------------------

ui::KeyResult LiveFullscreen::key(ui::LogicalKey key, const ui::KeyEvent& event) {
  // The order of the tests sets who gets the key: the wedged card, then the stalled card, then
  // Back, then a hidden bar, then the buttons. Each path returns Handled, so the browser below
  // sees none of them.
  const bool back = event.logical == ui::keys::Escape || event.logical == ui::keys::GoBack;
  // The same Back also reaches the route's pop guard: it must not close the browser too.
  if (back && _state) _state->_markBackQuiet(BrowserScreenState::kBackQuietMs);
  if (_engine.wedged() && _wedgedCard) {
    _wedgedCard->handleKey(event);
    return ui::KeyResult::Handled;
  }
  if (!_shown) return ui::KeyResult::Handled;
  // Back goes to the card too while it is up and does not leave the view directly.
  if (_stalledCard) {
    _stalledCard->handleKey(event);
    return ui::KeyResult::Handled;
  }
  // Back leaves.
  if (back) {
    if (event.isDown()) exit();
    return ui::KeyResult::Handled;
  }
  // A hidden bar comes back and the key does nothing else.
  if (!_controlsVisible) {
    _controlsVisible = true;
    resetHideTimer();
    emit changed();
    return ui::KeyResult::Handled;
  }
  // On the bar, Left and Right move between its buttons and OK presses the one focused.
  if (key == ui::keys::ArrowLeft || key == ui::keys::ArrowRight) {
    // Stops at the ends without wrapping. The numbers 0 to 3 are the cases of activateButton,
    // where 0 is exit.
    _button = std::clamp(_button + (key == ui::keys::ArrowRight ? 1 : -1), 0, 3);
    resetHideTimer();
    emit changed();
  } else if (event.isDown() && kit::tvRemoteActivateEvent(event)) {
    activateButton(_button);
  }
  return ui::KeyResult::Handled;
}

void LiveFullscreen::activateButton(int index) {
  switch (index) {
    case 1: cycleFit(); break;
    case 2: toggleMute(); break;
    case 3: showQualityPicker(); break;
    default: exit(); break;
  }
}

// ---- top bar ----------------------------------------------------------------------------------

void LiveFullscreen::resetHideTimer() {
  // Starting over makes the bar's time count from the last action.
  _hideTimer.stop();
  _hideTimer.start(kHideMs);
}

void LiveFullscreen::toggleControls() {
  _controlsVisible = !_controlsVisible;
  if (_controlsVisible) resetHideTimer();
  emit changed();
}

void LiveFullscreen::cycleFit() {
  _fitIndex = (_fitIndex + 1) % 3;
  resetHideTimer();
  emit changed();
}

void LiveFullscreen::toggleMute() {
  _muted = !_muted;
  _engine.setVolume(_muted ? 0 : 100);
  resetHideTimer();
  emit changed();
}

void LiveFullscreen::showQualityPicker() {
  if (!screenShown() || _pickerOpen || !_ports.pickQuality) return;
  // The bar stays up while the picker is open; its timer starts again when the picker closes.
  _hideTimer.stop();
  _pickerOpen = true;
  // The pointer is passed as a parameter because a coroutine keeps its parameters in its own
  // frame, while captures would go with the lambda object at the first wait.
  auto run = [](QPointer<LiveFullscreen> self) -> platform::Task<void> {
    auto picking = self->_ports.pickQuality(self->_engine.quality());
    const std::optional<QString> chosen = co_await picking;
    if (!self) co_return;
    self->_pickerOpen = false;
    if (self->_shown && self->screenShown()) self->resetHideTimer();
    if (!chosen) co_return;
    auto changing = self->changeQuality(*chosen);
    co_await changing;
  };
  BrowserScreenState::background(run(this));
}

// Stores the choice and sets the bitrate first, then opens the stream again so that the new value
// takes effect.
platform::Task<void> LiveFullscreen::changeQuality(QString value) {
  QPointer<LiveFullscreen> self(this);
  if (value == _engine.quality()) co_return;
  _engine.setQuality(value);
  if (_ports.storeQuality) _ports.storeQuality(value);
  if (_engine.engine()) {
    auto writing = _engine.setHlsBitrate(DevicePerformance::hlsBitrateForQuality(value));
    co_await writing;
    if (!self) co_return;
  }
  // Tested after the wait, as the view may have been left meanwhile. The new quality is kept in
  // that case, and also for a blocked channel, which is not reopened.
  if (!_channel || !screenShown() || !_shown) co_return;
  if (_ports.blocked && _ports.blocked(*_channel)) co_return;
  _reconnecting = true;
  emit changed();
  auto reopening = _engine.openPreview(_channel->streamUrl());
  co_await reopening;
}

// ---- buffering and stalls ---------------------------------------------------------------------

void LiveFullscreen::bufferingStarted() {
  _frameTimer.stop();
  _frameTimer.start(kSpinnerDelayMs);
  // The spinner timer starts over with each report but the stall timer does not, so a stream that
  // keeps stopping and starting to buffer can't put the stall off.
  if (!_stallTimer.isActive()) _stallTimer.start(kStallMs);
}

void LiveFullscreen::bufferingEnded() {
  _frameTimer.stop();
  if (_reconnecting) {
    _reconnecting = false;
    emit changed();
  }
  clearStall();
}

void LiveFullscreen::clearStall() {
  _stallTimer.stop();
  if (!_stalled) return;
  _stalled = false;
  syncCards();
}

void LiveFullscreen::onStall() {
  if (!screenShown() || !_shown) return;
  // A UHD stream without a picture yet has a limit of its own. The time is counted from the open,
  // so with a limit of 30000 and 12000 gone the timer runs for another 18000.
  const int limit = _engine.uhd() && !_engine.hasVideo() ? kUhdStallMs : kStallMs;
  const qint64 elapsed = platform::Clock::monotonicMs() - _engine.openedAt();
  if (elapsed < limit) {
    _stallTimer.start(int(limit - elapsed));
    return;
  }
  _stalled = true;
  _reconnecting = false;
  syncCards();
}

void LiveFullscreen::openSettled() {
  if (!_reconnecting) return;
  _reconnecting = false;
  emit changed();
}

void LiveFullscreen::retryFailed() {
  _frameTimer.stop();
  _stallTimer.stop();
  _reconnecting = false;
  // The card is wanted only in fullscreen; a failure in the panel just stops the timers.
  if (_shown) _stalled = true;
  syncCards();
}

void LiveFullscreen::engineWedged() {
  _frameTimer.stop();
  _stallTimer.stop();
  // The timers stop in any case, but a hidden screen gets no card.
  if (!screenShown()) return;
  _reconnecting = false;
  _stalled = false;
  syncCards();
}

void LiveFullscreen::retry() {
  if (!_channel || !screenShown()) return;
  const qint64 since = platform::Clock::monotonicMs() - _engine.openedAt();
  _stallTimer.stop();
  // Cleared first, so the syncCards call in either branch removes the card that asked for the
  // retry.
  _stalled = false;
  _reconnecting = true;
  // If the retry is refused, no second open starts: with a window of 60000 and 20000 gone, the
  // stall timer gets the remaining 40000.
  if (FsStallPolicy::retryAllowed(_engine.opening(), since)) {
    _stallTimer.start(kStallMs);
    syncCards();
    BrowserScreenState::background(_engine.openPreview(_channel->streamUrl()));
  } else {
    // An open began less than a minute ago: give it the rest of that minute.
    _stallTimer.start(int(kRetryWindowMs - since));
    syncCards();
  }
}

void LiveFullscreen::dismissWedge() {
  if (!screenShown()) return;
  // The engine is released before syncCards, which would otherwise still find it wedged and keep
  // the card.
  _engine.dismissWedge();
  syncCards();
  if (_shown) exit();
}

}  // namespace ombrix
