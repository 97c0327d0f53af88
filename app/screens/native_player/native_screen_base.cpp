#include "screens/native_player/native_screen_base.h"

#include <qcoro/qcorotask.h>

#include "platform/timer.h"
#include "player/engine_status_card.h"
#include "player/player_engine_gate.h"
#include "services/storage/parental_guard.h"
#include "ui/engine/frame_scheduler.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/navigator.h"

namespace ombrix::nativeplayer {

NativeScreenBase::NativeScreenBase(const QString& rootName, NativeScreenPorts ports, QObject* parent)
    : ui::ViewModel(rootName, parent), _ports(std::move(ports)) {}

NativeScreenBase::~NativeScreenBase() {
  unmount();
  dropCards();
}

QObject* NativeScreenBase::wedgeCardObject() const { return _wedgeCard.get(); }

void NativeScreenBase::dropCards() {
  if (_card) _card.release()->deleteLater();
  if (_wedgeCard) _wedgeCard.release()->deleteLater();
}

void NativeScreenBase::showCardFor(const std::optional<Media3Failure>& failure, Media3StatusCard::Options options) {
  if (failure == _cardFailure && failure.has_value() == bool(_card || _wedgeCard)) return;
  dropCards();
  _cardFailure = failure;
  if (!failure) return;
  const AppLocalizations texts = textsOf(_ports);
  const bool wedged = _ports.wedged ? _ports.wedged() : player::PlayerEngineGate::wedged();
  if (failure->category == Media3ErrorCategory::decoderInit && wedged) {
    _wedgeCard = player::EngineStatusCard::wedged(texts, Media3StatusCard::detailLine(*failure), options.onBack,
                                                  [this] {
                                                    if (_ports.closeApp) _ports.closeApp();
                                                  });
    return;
  }
  _card = Media3StatusCard::forFailure(texts, *failure, std::move(options));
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
  if (_cardWasShown && !cardShown)
    afterNextFrame([this] {
      if (mounted() && !_card && !_wedgeCard) requestRootFocus();
    });
  _cardWasShown = cardShown;
}

void NativeScreenBase::unmount() {
  _disposing = true;
  if (_ports.lifecycle && _lifecycleObserver >= 0) _ports.lifecycle->removeObserver(_lifecycleObserver);
  _lifecycleObserver = -1;
}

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
  NativeScreenBase* s = screen.get();
  auto route = std::make_unique<NativePlayerRoute>(
      std::move(name), std::move(view), std::move(screen), [s] { s->backGesture(); }, [s] { s->beginTeardown(); });
  s->setRoute(route.get());
  QCoro::Task<QVariant> pushed = navigator->push(std::move(route));
  s->start();
  s->requestFocus();
  const QVariant popped = co_await pushed;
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
  if (_ports.lifecycle && _lifecycleObserver < 0)
    _lifecycleObserver = _ports.lifecycle->addObserver([this](ui::AppLifecycleState s) {
      if (mounted()) onLifecycle(s);
    });
  ParentalGuard& g = guard();
  _guardEpochAtOpen = g.lockEpoch();
  _protectedAtOpen = g.isProtectedEntry(item.groupTitle(), item.id(), item.name(), item.type());
  connect(&g, &ParentalGuard::revisionChanged, this, [this] {
    if (mounted()) onGuardChanged();
  });
}

bool NativeScreenBase::relocked() {
  if (!_protectedAtOpen) return false;
  ParentalGuard& g = guard();
  return g.lockEpoch() != _guardEpochAtOpen && g.restricting();
}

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

void NativeScreenBase::popWith(const Media3ExitResult& result) {
  _result = result;
  emit exited(result);
  if (_route && _route->isActive() && _route->navigator() && _route->navigator()->currentRoute() == _route)
    _route->navigator()->pop(QVariant::fromValue(result));
}

}  // namespace ombrix::nativeplayer
