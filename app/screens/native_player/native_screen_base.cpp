/*
 * Runs the life of a native player screen from push to pop: it watches the parental lock and the
 * app lifecycle, shows failure cards, applies the fit mode and hands over the player's release.
 * Derived classes supply PlayerFacts, and the player-related view state is computed from a fresh
 * snapshot of them. pushScreen attaches the route, pushes it and then calls start, which records
 * the lock state before open. On the way out popWith delivers the result, while beginTeardown
 * hands over the controller's release once. Deferred work that touches the view checks mounted()
 * first.
 */
#include "screens/native_player/native_screen_base.h"

#include <qcoro/qcorotask.h>

#include "player/engine_status_card.h"
#include "player/player_engine_gate.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/navigator.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/tv_remote_keys.h"
#include "widgets/native_player/player_metrics.h"

namespace ombrix::nativeplayer {

// The `ports` parameter is moved from at once, so _texts reads the member _ports instead. That
// needs _ports to be declared before _texts in the class, because members are initialised in
// declaration order.
NativeScreenBase::NativeScreenBase(const QString& rootName, Channel item, bool offerStandard, bool lockedDown,
                                   NativeScreenPorts ports, QObject* parent)
    : ui::ViewModel(rootName, parent),
      _ports(std::move(ports)),
      _texts(textsOf(_ports)),
      _channel(std::move(item)),
      _fitMode(FitPrefs::current()),
      _offerStandard(offerStandard),
      _lockedDown(lockedDown),
      _fitPillTimer([this] {
        _fitPill.reset();
        if (mounted()) notify();
      }),
      _backGuardTimer([this] { _backGuard = false; }),
      _okArmTimer([this] { _okArmed = true; }),
      _bufferTimer([this] {
        // The facts are read afresh, as the screen may have changed during the delay. Only a stall
        // over a visible picture counts here; without a picture spinnerShowing() does not need
        // _longBuffering.
        if (!mounted()) return;
        const std::optional<PlayerFacts> f = playerFacts();
        if (f && f->buffering && f->picture) {
          _longBuffering = true;
          notify();
        }
      }) {}

// The player's release is not handed over here: by now a virtual call such as releaseController()
// no longer reaches the derived class. That has to happen earlier, through closeScreen() or
// beginTeardown().
NativeScreenBase::~NativeScreenBase() {
  unmount();
  dropCards();
}

QObject* NativeScreenBase::wedgeCardObject() const { return _wedgeCard.get(); }

// The owner is emptied at once but the deletion waits for the event loop, so a card whose own
// button callback led here still exists until that callback returns.
void NativeScreenBase::dropCards() {
  if (_card) _card.release()->deleteLater();
  if (_wedgeCard) _wedgeCard.release()->deleteLater();
}

void NativeScreenBase::showCardFor(const std::optional<Media3Failure>& failure, Media3StatusCard::Options options) {
  // Repeated updates with the same failure keep the existing card instead of rebuilding it. The
  // second test compares "has a failure" with "has a card", so an equal failure whose card was
  // dropped gets a new one.
  if (failure == _cardFailure && failure.has_value() == bool(_card || _wedgeCard)) return;
  dropCards();
  _cardFailure = failure;
  if (!failure) return;
  const AppLocalizations texts = textsOf(_ports);
  // With the standard engine wedged as well, a decoder that fails to start gets the wedged card,
  // which is given only the back and close-app actions, not retry or the standard player.
  if (failure->category == Media3ErrorCategory::decoderInit && standardWedged()) {
    _wedgeCard = player::EngineStatusCard::wedged(texts, Media3StatusCard::detailLine(*failure), options.onBack,
                                                  [this] {
                                                    if (_ports.closeApp) _ports.closeApp();
                                                  });
    return;
  }
  _card = Media3StatusCard::forFailure(texts, *failure, std::move(options));
  // The card may be replaced before the frame comes, so the callback holds it weakly.
  QPointer<Media3StatusCard> card(_card.get());
  afterNextFrame([card] {
    if (card) card->start();
  });
}

bool NativeScreenBase::cardHandles(const ui::KeyEvent& event) {
  if (_card && _card->handleKey(event) == ui::KeyResult::Handled) return true;
  if (_wedgeCard && _wedgeCard->handleKey(event) == ui::KeyResult::Handled) return true;
  return false;
}

void NativeScreenBase::refocusWhenCardGone(bool cardShown) {
  // Only the change from shown to gone takes the focus back. The cards are tested again inside the
  // callback because a new failure may have raised one before the frame.
  if (_cardWasShown && !cardShown)
    afterNextFrame([this] {
      if (mounted() && !_card && !_wedgeCard) requestRootFocus();
    });
  _cardWasShown = cardShown;
}

// closeScreen() and the destructor both call this. Setting the observer id to -1 makes the second
// run remove nothing.
void NativeScreenBase::unmount() {
  _disposing = true;
  for (platform::Timer* t : {&_fitPillTimer, &_backGuardTimer, &_okArmTimer, &_bufferTimer}) t->stop();
  // A popped screen may be kept a while by its view's exit animation: the tracker may be gone.
  if (_lifecycle && _lifecycleObserver >= 0) _lifecycle->removeObserver(_lifecycleObserver);
  _lifecycleObserver = -1;
}

void NativeScreenBase::closeScreen() {
  unmount();
  beginTeardown();
  dropCards();
}

// A null route only clears the pointer, after which routeIsCurrent() answers true.
void NativeScreenBase::setRoute(ui::Route* route) {
  _route = route;
  if (!route) return;
  // A fallback or an unavailable engine met while another route lay above is acted on once
  // this screen is on top again, so it never stays on a halted player.
  connect(route, &ui::Route::currentChanged, this, [this] {
    if (_route && _route->isActive() && _route->isCurrent() && mounted()) onTopAgain();
  });
}

platform::Task<Media3ExitResult> NativeScreenBase::pushScreen(ui::Navigator* navigator, QString name, QUrl view,
                                                              std::unique_ptr<NativeScreenBase> screen,
                                                              Media3ExitResult fallback) {
  if (!navigator) co_return fallback;
  // Taken before the move below empties `screen`; from then on the route holds the screen, and
  // this pointer does not own it.
  NativeScreenBase* s = screen.get();
  auto route = std::make_unique<NativePlayerRoute>(
      std::move(name), std::move(view), std::move(screen), [s] { s->backGesture(); }, [s] { s->beginTeardown(); });
  s->setRoute(route.get());
  QCoro::Task<QVariant> pushed = navigator->push(std::move(route));
  // popWith() pops only when this route is the navigator's current one, so start(), whose open()
  // may already lead to an exit, has to come after the push.
  s->start();
  s->requestFocus();
  const QVariant popped = co_await pushed;
  // A pop that carries no Media3ExitResult, such as one that did not come from popWith(), yields
  // the caller's fallback.
  if (popped.canConvert<Media3ExitResult>()) {
    Media3ExitResult result = popped.value<Media3ExitResult>();
    co_return result;
  }
  co_return fallback;
}

ParentalGuard& NativeScreenBase::guard() const {
  return _ports.guard ? *_ports.guard : ParentalGuard::instance();
}

void NativeScreenBase::watchGuardAndLifecycle(const Channel& item) {
  if (_ports.lifecycle && _lifecycleObserver < 0) {
    _lifecycle = _ports.lifecycle;
    _lifecycleObserver = _lifecycle->addObserver([this](ui::AppLifecycleState s) {
      if (mounted()) onLifecycle(s);
    });
  }
  ParentalGuard& g = guard();
  _guardEpochAtOpen = g.lockEpoch();
  _protectedAtOpen = g.isProtectedEntry(item.groupTitle(), item.id(), item.name(), item.type());
  connect(&g, &ParentalGuard::revisionChanged, this, [this] {
    if (mounted()) onGuardChanged();
  });
}

// True only if the entry was protected at opening, the lock epoch has moved since and the guard is
// restricting now. Opened at epoch 3, a protected entry counts as relocked at epoch 4 while the
// guard restricts, but not once it has stopped restricting.
bool NativeScreenBase::relocked() {
  if (!_protectedAtOpen) return false;
  ParentalGuard& g = guard();
  return g.lockEpoch() != _guardEpochAtOpen && g.restricting();
}

// The latch is set only after releaseController() has returned something, so a call that finds
// nothing to release can be repeated later. The route's callback and closeScreen() both lead here,
// and the latch keeps the release from being registered twice.
void NativeScreenBase::beginTeardown() {
  if (_teardownStarted) return;
  const std::optional<Media3Done> released = releaseController();
  if (!released) return;
  _teardownStarted = true;
  if (_ports.registerRelease)
    _ports.registerRelease(*released);
  else
    handReleaseToGate(*released);
}

bool NativeScreenBase::routeIsCurrent() const {
  if (!_route) return true;
  return _route->isActive() && _route->isCurrent();
}

// Runs `fn` after the next frame, or from a zero-delay timer when there is no frame scheduler. If
// the screen is destroyed or unmounted before that, `fn` is dropped, which is why callers can
// capture `this`.
void NativeScreenBase::afterNextFrame(std::function<void()> fn) {
  QPointer<NativeScreenBase> self(this);
  auto run = [self, fn = std::move(fn)] {
    if (self && self->mounted()) fn();
  };
  if (_ports.frames) {
    _ports.frames->addPostFrameCallback([run](qint64) { run(); });
    _ports.frames->scheduleFrame();
  } else {
    platform::Timer::singleShot(0, this, run);
  }
}

void NativeScreenBase::requestRootFocus() {
  if (!hasFocus()) requestFocus();
}

// The signal goes out even when nothing is popped. The pop itself requires this route to be on
// top, because pop() names no route and could otherwise close one lying above.
void NativeScreenBase::popWith(const Media3ExitResult& result) {
  _result = result;
  emit exited(result);
  if (_route && _route->isActive() && _route->navigator() && _route->navigator()->currentRoute() == _route)
    _route->navigator()->pop(QVariant::fromValue(result));
}

void NativeScreenBase::start() {
  if (_started) return;
  _started = true;
  // Comes before open() so that a lock set while the player is opening already differs from the
  // recorded epoch.
  watchGuardAndLifecycle(_channel);
  open();
  followFitPrefs();
  // Until this timer fires okActs() refuses the key, so an OK press left over from opening the
  // screen does nothing.
  _okArmTimer.start(kOkArmMs);
  resetHideTimer();
  afterNextFrame([this] { requestRootFocus(); });
  notify();
}

void NativeScreenBase::followFitPrefs() {
  if (FitPrefs::loaded()) return;
  QPointer<NativeScreenBase> self(this);
  // A fit picked meanwhile wins over the stored one.
  QCoro::connect(FitPrefs::ensureLoaded(), this, [self](FitMode mode) {
    if (!self || !self->mounted() || self->_fitPill) return;
    self->_fitMode = mode;
    self->notify();
  });
}

// ---- derived state ------------------------------------------------------------------------

bool NativeScreenBase::muted() const {
  const std::optional<PlayerFacts> f = playerFacts();
  return f && f->muted;
}

int NativeScreenBase::textureId() const {
  const std::optional<PlayerFacts> f = playerFacts();
  // -1 means there is no texture, either because there are no facts yet or because the player has
  // not reported one.
  return f ? f->textureId.value_or(-1) : -1;
}

QSizeF NativeScreenBase::videoSize() const {
  const std::optional<PlayerFacts> f = playerFacts();
  return f ? f->videoSize.value_or(QSizeF()) : QSizeF();
}

QString NativeScreenBase::fit() const {
  const std::optional<PlayerFacts> f = playerFacts();
  return FitPolicy::boxFitName(FitPolicy::resolve(_fitMode, _viewSize, f ? f->videoSize : std::nullopt));
}

bool NativeScreenBase::pictureShown() const {
  const std::optional<PlayerFacts> f = playerFacts();
  return f && f->picture;
}

bool NativeScreenBase::reconnecting() const {
  const std::optional<PlayerFacts> f = playerFacts();
  return f && f->phase == Media3Phase::reconnecting;
}

bool NativeScreenBase::spinnerShowing() const {
  const std::optional<PlayerFacts> f = playerFacts();
  if (!f) return true;
  switch (f->phase) {
    case Media3Phase::creating:
    case Media3Phase::opening:
    case Media3Phase::buffering:
    // With a picture on screen, a short stall shows no spinner; it appears once the stall has
    // outlasted kBufferDelayMs and _longBuffering is set.
    case Media3Phase::playing: return !f->picture || (f->buffering && _longBuffering);
    case Media3Phase::reconnecting: return true;
    default: break;
  }
  return false;
}

bool NativeScreenBase::cardShown() const {
  const std::optional<PlayerFacts> f = playerFacts();
  return f && f->phase == Media3Phase::error && f->failure.has_value();
}

QVariantMap NativeScreenBase::metricsVariant() const { return PlayerMetrics::forWidth(_viewSize.width()).toVariant(); }

bool NativeScreenBase::calm() const { return kit::UiEnvironment::instance().calmUi(); }

bool NativeScreenBase::standardWedged() const {
  return _ports.wedged ? _ports.wedged() : player::PlayerEngineGate::wedged();
}

Media3FallbackContext NativeScreenBase::fallbackContext(bool uhd) const {
  const std::optional<PlayerFacts> f = playerFacts();
  Media3FallbackContext c;
  c.lowTier = f && f->lowTier;
  c.uhd = uhd;
  c.mpvWedged = standardWedged();
  return c;
}

// ---- controller -----------------------------------------------------------------------------

bool NativeScreenBase::leftUnavailable(const PlayerFacts& facts) {
  if (!facts.unavailable || _lockedDown) return false;
  exit(QStringLiteral("unavailable"));
  return true;
}

// Brings the stall timer, the card and the focus into line with the current facts. The timer is
// started once per stall: restarting it on each update would keep postponing the spinner.
void NativeScreenBase::followController() {
  const std::optional<PlayerFacts> f = playerFacts();
  if (!(f && f->buffering && f->picture)) {
    _bufferTimer.stop();
    _longBuffering = false;
  } else if (!_bufferTimer.isActive() && !_longBuffering) {
    _bufferTimer.start(kBufferDelayMs);
  }
  syncCard();
  refocusWhenCardGone(cardShown());
}

void NativeScreenBase::syncCard() {
  const std::optional<PlayerFacts> f = playerFacts();
  if (!cardShown() || !f->failure) {
    showCardFor(std::nullopt, {});
    return;
  }
  Media3StatusCard::Options o;
  o.offerStandard = offerStandard();
  o.onBack = [this] { exit(); };
  o.onRetry = [this] { retry(); };
  if (offerStandard()) o.onUseStandard = [this] { useStandard(); };
  o.rightToLeft = _texts.isRtl();
  // Called after the defaults are filled in, so a derived screen can override them.
  cardOptions(o, *f->failure);
  showCardFor(f->failure, std::move(o));
}

// ---- keys and controls ----------------------------------------------------------------------

bool NativeScreenBase::backKey(const ui::KeyEvent& event) {
  // The release of a back key is consumed too, but only the press goes back.
  if (!isBackKey(event)) return false;
  if (event.isDown()) onBack();
  return true;
}

// Lets one Back through and refuses further ones until kBackGuardMs has passed, or altogether once
// an exit is under way.
bool NativeScreenBase::guardBack() {
  if (_exiting || _backGuard) return false;
  _backGuard = true;
  _backGuardTimer.start(kBackGuardMs);
  return true;
}

bool NativeScreenBase::okActs(const ui::KeyEvent& event) const {
  return _okArmed && kit::tvRemoteActivateEvent(event);
}

void NativeScreenBase::keyToCard(const ui::KeyEvent& event) {
  if (cardHandles(event)) return;
  // A press the card did not use puts the focus back on its primary button.
  if (event.isDown() && _card) _card->focusPrimary();
}

void NativeScreenBase::tapScreen() {
  if (_exiting) return;
  if (_controlsVisible)
    hideControls();
  else
    showControls();
}

void NativeScreenBase::setViewSize(double width, double height) {
  const QSizeF size(width, height);
  // Written as !(width > 0) so that NaN is rejected along with zero and negative sizes; width <= 0
  // would let NaN through.
  if (size == _viewSize || !(width > 0) || !(height > 0)) return;
  _viewSize = size;
  onViewSized();
  notify();
}

void NativeScreenBase::cycleFit() {
  const FitMode next = FitPolicy::next(_fitMode);
  // Each press restarts the full display time, so several quick presses keep the pill up until
  // kFitPillMs after the last one.
  _fitPillTimer.stop();
  _fitMode = next;
  _fitPill = _texts._s(QStringLiteral("vodAspect")) + QStringLiteral(": ") + fitModeLabel(next, _texts);
  FitPrefs::save(next);
  _fitPillTimer.start(kFitPillMs);
  notify();
}

void NativeScreenBase::useStandard() {
  if (_lockedDown) return;
  exit(QStringLiteral("standard"), true);
}

// ---- guard and route ------------------------------------------------------------------------

void NativeScreenBase::onGuardChanged() {
  if (!mounted() || _exiting) return;
  if (relocked()) exit(QStringLiteral("relock"));
}

void NativeScreenBase::onTopAgain() {
  // A relock while another route lay above could not close the screen then.
  if (!_exiting && relocked()) {
    exit(QStringLiteral("relock"));
    return;
  }
  // Acts on controller changes that arrived while the screen was covered; a relock takes
  // precedence and returns before this.
  onController();
}

}  // namespace ombrix::nativeplayer
