#pragma once
// What the two native-player screens share of their life: the route they pop (and a re-read of
// the controller when it is on top again), following the application lifecycle and the
// parental guard from the item's open, the hand-over of the controller's release to the
// engine gate (once), after-frame work that a closed screen skips, the failure card (or the
// engine-stuck card) with the focus hand-over around it, and the pop of the one
// Media3ExitResult. Each screen supplies its controller's release and its own reactions.
#include <QPointer>
#include <QUrl>
#include <functional>
#include <memory>
#include <optional>

#include "screens/native_player/native_screen_support.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/view_model.h"

namespace ombrix {
class ParentalGuard;
}
namespace ombrix::player {
class EngineStatusCard;
}
namespace ombrix::ui {
class Navigator;
class Route;
}  // namespace ombrix::ui

namespace ombrix::nativeplayer {

class NativeScreenBase : public ui::ViewModel {
  Q_OBJECT
public:
  ~NativeScreenBase() override;

  // The route whose pop ends the screen (set before start).
  void setRoute(ui::Route* route);
  // Opens: the controller, its open, arming and the first focus.
  virtual void start() = 0;
  // Hands the controller's release to the engine gate; at most once.
  void beginTeardown();
  bool teardownStarted() const { return _teardownStarted; }
  const std::optional<Media3ExitResult>& exitResult() const { return _result; }

  // The route refused a system pop.
  Q_INVOKABLE void backGesture() { onBack(); }

  // The failure card or, for a decoder that could not start while the standard engine is
  // wedged, the engine-stuck card (at most one of them).
  Media3StatusCard* card() const { return _card.get(); }
  QObject* cardObject() const { return _card.get(); }
  player::EngineStatusCard* wedgeCard() const { return _wedgeCard.get(); }
  QObject* wedgeCardObject() const;

signals:
  void exited(const ombrix::Media3ExitResult& result);

protected:
  NativeScreenBase(const QString& rootName, NativeScreenPorts ports, QObject* parent);

  // Pushes the screen on its own page and starts it; completes with the popped result, or
  // `fallback` when the route went without one.
  static platform::Task<Media3ExitResult> pushScreen(ui::Navigator* navigator, QString name, QUrl view,
                                                     std::unique_ptr<NativeScreenBase> screen,
                                                     Media3ExitResult fallback);

  // Starts following the lifecycle and the guard; notes the lock epoch and whether the item is
  // protected now.
  void watchGuardAndLifecycle(const Channel& item);
  // The item was protected at open, the guard locked again since, and it restricts now.
  bool relocked();
  ParentalGuard& guard() const;

  // The derived destructor calls this first: timers and observers no longer reach it.
  void unmount();
  bool mounted() const { return !_disposing; }

  ui::Route* route() const { return _route; }
  // No route counts as current (a screen shown on its own).
  bool routeIsCurrent() const;
  void afterNextFrame(std::function<void()> fn);
  void requestRootFocus();
  // Publishes the result and pops the route when it is the top one.
  void popWith(const Media3ExitResult& result);

  // Shows the card of the failure (none: no card); a card is rebuilt only when the failure
  // changes, and takes the focus on the next frame. The engine-stuck card's Back is the
  // options' onBack.
  void showCardFor(const std::optional<Media3Failure>& failure, Media3StatusCard::Options options);
  // The first key on the card; false when no card takes it.
  bool cardHandles(const ui::KeyEvent& event);
  // Called after every change: once a card went away, the screen's root takes the focus back.
  void refocusWhenCardGone(bool cardShown);
  void dropCards();

  virtual void onBack() = 0;
  virtual void onTopAgain() = 0;
  virtual void onLifecycle(ui::AppLifecycleState state) = 0;
  virtual void onGuardChanged() = 0;
  // The controller's release; none without a controller.
  virtual std::optional<Media3Done> releaseController() = 0;

  NativeScreenPorts _ports;

private:
  QPointer<ui::Route> _route;
  int _lifecycleObserver = -1;
  int _guardEpochAtOpen = 0;
  bool _protectedAtOpen = false;
  bool _teardownStarted = false;
  bool _disposing = false;
  std::optional<Media3ExitResult> _result;
  std::unique_ptr<Media3StatusCard> _card;
  std::unique_ptr<player::EngineStatusCard> _wedgeCard;
  std::optional<Media3Failure> _cardFailure;
  bool _cardWasShown = false;
};

// The engine facts of an exit result: whether a UHD picture was decoded (none when no decoded
// size is known) and the video MIME type.
template <class Controller>
void fillEngineFacts(Media3ExitResult& r, const Controller* controller) {
  if (!controller) return;
  const auto& s = controller->snapshot();
  if (controller->decodedUhd())
    r.decodedUhd = true;
  else if (s.decodedWidth.value_or(0) >= 1 && s.decodedHeight.value_or(0) >= 1)
    r.decodedUhd = false;
  r.videoMime = controller->videoMime();
}

}  // namespace ombrix::nativeplayer
