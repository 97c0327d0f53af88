#include "screens/native_player/native_screen_support.h"

#include "player/player_engine_gate.h"

namespace ombrix::nativeplayer {

namespace {

platform::Task<void> waitReleased(Media3Done released) {
  try {
    platform::Task<void> bounded = player::PlayerEngineGate::runBounded(released.wait(), kReleaseWaitMs);
    co_await std::move(bounded);
  } catch (...) {
    // A release slower than the bound no longer holds up the next player.
  }
}

}  // namespace

void handReleaseToGate(Media3Done released) {
  player::PlayerEngineGate::registerDisposal([released] { return waitReleased(released); });
}

AppLocalizations textsOf(const NativeScreenPorts& ports) {
  return ports.localizations ? ports.localizations() : AppLocalizations::forLanguageCode(QStringLiteral("en"));
}

bool isCaptionKey(const ui::KeyEvent& event) {
  if (event.logical == Qt::Key_Subtitle) return true;
  const auto blocked = Qt::ControlModifier | Qt::MetaModifier | Qt::AltModifier;
  return event.logical == Qt::Key_C && !(event.modifiers & blocked);
}

QString fitModeLabel(FitMode mode, const AppLocalizations& t) {
  switch (mode) {
    case FitMode::contain: return t._s(QStringLiteral("fitModeFit"));
    case FitMode::cover: return t._s(QStringLiteral("fitModeFill"));
    case FitMode::fill: return t._s(QStringLiteral("fitModeStretch"));
    case FitMode::auto_: break;
  }
  return t._s(QStringLiteral("fitModeAuto"));
}

}  // namespace ombrix::nativeplayer

namespace ombrix::nativeplayer {

NativePlayerRoute::NativePlayerRoute(QString name, QUrl view, std::unique_ptr<ui::ViewModel> screen,
                                     std::function<void()> onBack, std::function<void()> onInactive)
    : kit::PageRoute(std::move(name), std::move(view), screen.get(), kit::PageTransition::none, 0, 0,
                     kit::PageOptions{true}),
      _screen(std::move(screen)) {
  _screen->focusNode().setParent(&focusScope());
  setPopGuard([] { return false; });
  setClosesToRoot(true);
  ui::ViewModel* s = _screen.get();
  setBackHandler([s, onBack](const ui::KeyEvent& event) {
    // Every key reaches the screen's rules first (whatever holds focus); keys it leaves alone go
    // on, so an unmapped key or Control-C is not swallowed by the player.
    const bool handled = s->handleKey(event) == ui::KeyResult::Handled;
    if (handled || !isBackKey(event)) return handled;
    // Back is never left alone: the screen's own rule decides (a refused pop).
    if (event.isDown() && onBack) onBack();
    return true;
  });
  connect(this, &ui::Route::currentChanged, s, [this, onInactive] {
    if (!isActive() && onInactive) onInactive();
  });
}

NativePlayerRoute::~NativePlayerRoute() { _screen.reset(); }

}  // namespace ombrix::nativeplayer
