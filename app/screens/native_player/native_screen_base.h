#pragma once
// What the two native-player screens share of their life and their drawing: the route they pop
// (and a re-read of the controller when it is on top again), following the application
// lifecycle and the parental guard from the item's open, the hand-over of the controller's
// release to the engine gate (once), after-frame work that a closed screen skips, the failure
// card (or the engine-stuck card) with the focus hand-over around it, the pop of the one
// Media3ExitResult, and the state both views read the same way: the picture, the spinner after
// a buffering delay, the fit and its notice, the controls' visibility and focus, Back's guard
// and OK's arming. Each screen supplies its controller (read through PlayerFacts), its release,
// its own keys, controls and leaving.
#include <QPointer>
#include <QSizeF>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "media3/media3_live_records.h"
#include "platform/timer.h"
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
  Q_PROPERTY(QString title READ title CONSTANT)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
  Q_PROPERTY(int focusId READ focusId NOTIFY changed)
  Q_PROPERTY(bool offerStandard READ offerStandard CONSTANT)
  Q_PROPERTY(bool muted READ muted NOTIFY changed)
  Q_PROPERTY(int textureId READ textureId NOTIFY changed)
  Q_PROPERTY(QSizeF videoSize READ videoSize NOTIFY changed)
  Q_PROPERTY(QString fit READ fit NOTIFY changed)
  Q_PROPERTY(bool covered READ covered NOTIFY changed)
  Q_PROPERTY(bool spinnerShowing READ spinnerShowing NOTIFY changed)
  Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY changed)
  Q_PROPERTY(bool cardShown READ cardShown NOTIFY changed)
  Q_PROPERTY(QObject* card READ cardObject NOTIFY changed)
  Q_PROPERTY(QObject* wedgeCard READ wedgeCardObject NOTIFY changed)
  Q_PROPERTY(QVariantMap metrics READ metricsVariant NOTIFY changed)
  Q_PROPERTY(bool calm READ calm CONSTANT)

public:
  static constexpr int kFitPillMs = 1500;
  static constexpr int kBackGuardMs = 160;
  static constexpr int kOkArmMs = 400;
  static constexpr int kBufferDelayMs = 700;

  ~NativeScreenBase() override;

  // The route whose pop ends the screen (set before start).
  void setRoute(ui::Route* route);
  // Opens once: following the guard and lifecycle, the controller and its open, the stored fit,
  // OK arming, auto-hide and the first focus.
  void start();
  // Hands the controller's release to the engine gate; at most once.
  void beginTeardown();
  bool teardownStarted() const { return _teardownStarted; }
  const std::optional<Media3ExitResult>& exitResult() const { return _result; }

  // The route refused a system pop.
  Q_INVOKABLE void backGesture() { onBack(); }
  Q_INVOKABLE void tapScreen();
  Q_INVOKABLE void setViewSize(double width, double height);

  // State, for the view and tests.
  virtual QString title() const = 0;
  virtual QVariantMap texts() const = 0;
  bool controlsVisible() const { return _controlsVisible; }
  int focusId() const { return _focusId; }
  bool offerStandard() const { return _offerStandard && !_lockedDown; }
  bool muted() const;
  int textureId() const;
  QSizeF videoSize() const;
  QString fit() const;
  FitMode fitMode() const { return _fitMode; }
  QString fitPill() const { return _fitPill.value_or(QString()); }
  // A first frame, or the cover failsafe gave up waiting for one.
  bool pictureShown() const;
  bool covered() const { return !pictureShown(); }
  bool spinnerShowing() const;
  bool reconnecting() const;
  bool cardShown() const;
  QVariantMap metricsVariant() const;
  bool calm() const;
  bool exiting() const { return _exiting; }
  bool okArmed() const { return _okArmed; }
  // How often the screen asked its view to read it again.
  int rebuilds() const { return _rebuilds; }

  // The failure card or, for a decoder that could not start while the standard engine is
  // wedged, the engine-stuck card (at most one of them).
  Media3StatusCard* card() const { return _card.get(); }
  QObject* cardObject() const { return _card.get(); }
  player::EngineStatusCard* wedgeCard() const { return _wedgeCard.get(); }
  QObject* wedgeCardObject() const;

signals:
  void changed();
  void exited(const ombrix::Media3ExitResult& result);

protected:
  // What a screen's controller publishes that both screens read the same way.
  struct PlayerFacts {
    Media3Phase phase = Media3Phase::idle;
    std::optional<int> textureId;
    std::optional<QSizeF> videoSize;
    bool picture = false;
    bool buffering = false;
    bool muted = false;
    bool audioMissing = false;
    std::optional<Media3Failure> failure;
    bool lowTier = false;
    bool unavailable = false;
  };
  template <class Controller>
  static std::optional<PlayerFacts> factsOf(const Controller* c);

  NativeScreenBase(const QString& rootName, Channel item, bool offerStandard, bool lockedDown,
                   NativeScreenPorts ports, QObject* parent);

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
  // The derived destructor's end, once its own timers are stopped: unmounts, hands the
  // controller's release to the gate and lets the cards go.
  void closeScreen();
  bool mounted() const { return !_disposing; }

  ui::Route* route() const { return _route; }
  // No route counts as current (a screen shown on its own).
  bool routeIsCurrent() const;
  void afterNextFrame(std::function<void()> fn);
  void requestRootFocus();
  // Publishes the result and pops the route when it is the top one.
  void popWith(const Media3ExitResult& result);
  void notify() {
    ++_rebuilds;
    emit changed();
  }

  // Shows the card of the failure (none: no card); a card is rebuilt only when the failure
  // changes, and takes the focus on the next frame. The engine-stuck card's Back is the
  // options' onBack.
  void showCardFor(const std::optional<Media3Failure>& failure, Media3StatusCard::Options options);
  // The card of the controller's failure: Back leaves, Retry retries, the standard player when
  // offered; cardOptions adds what the screen's card says on its own.
  void syncCard();
  // After a controller change: the buffering delay, the card, and the focus back to the root
  // once the card went away.
  void followController();
  // The first key on the card; false when no card takes it.
  bool cardHandles(const ui::KeyEvent& event);
  // A key while the card shows: the card's buttons take what they handle; a key-down they leave
  // brings focus to the card.
  void keyToCard(const ui::KeyEvent& event);
  // Called after every change: once a card went away, the screen's root takes the focus back.
  void refocusWhenCardGone(bool cardShown);
  void dropCards();

  // Back and Escape: the screen's rule on the key-down; true for either (the key is taken).
  bool backKey(const ui::KeyEvent& event);
  // Opens Back's 160 ms guard; false while it is open or the screen is leaving.
  bool guardBack();
  // OK acts once armed (400 ms after the open) and only on its activating event.
  bool okActs(const ui::KeyEvent& event) const;
  bool lockedDown() const { return _lockedDown; }
  // The standard engine's gate is wedged.
  bool standardWedged() const;
  // A fallback's context as both screens see it: the tier, UHD and the standard engine's wedge.
  Media3FallbackContext fallbackContext(bool uhd) const;
  // Leaves for an unavailable engine unless locked down; true when it left.
  bool leftUnavailable(const PlayerFacts& facts);
  void cycleFit();
  void useStandard();
  void exit(const QString& reason = QStringLiteral("back"), bool useStandard = false,
            std::optional<QString> fallbackReason = std::nullopt) {
    exitWith(reason, useStandard, std::move(fallbackReason));
  }

  // None without a controller.
  virtual std::optional<PlayerFacts> playerFacts() const = 0;
  // Makes the controller and opens the item.
  virtual void open() = 0;
  virtual void onController() = 0;
  virtual void exitWith(const QString& reason, bool useStandard, std::optional<QString> fallbackReason) = 0;
  virtual void retry() = 0;
  virtual void showControls() = 0;
  virtual void hideControls() = 0;
  virtual void resetHideTimer() = 0;
  virtual void cardOptions(Media3StatusCard::Options&, const Media3Failure&) const {}
  virtual void onViewSized() {}
  virtual void onBack() = 0;
  // A relock while another route lay above leaves now; otherwise the controller is read again.
  virtual void onTopAgain();
  virtual void onLifecycle(ui::AppLifecycleState state) = 0;
  // The controller's release; none without a controller.
  virtual std::optional<Media3Done> releaseController() = 0;

  NativeScreenPorts _ports;
  AppLocalizations _texts;
  Channel _channel;
  bool _controlsVisible = true;
  int _focusId = -1;
  FitMode _fitMode = FitMode::auto_;
  std::optional<QString> _fitPill;
  bool _exiting = false;
  bool _okArmed = false;
  bool _longBuffering = false;
  QSizeF _viewSize{1280, 720};

private:
  void onGuardChanged();
  void followFitPrefs();

  QPointer<ui::Route> _route;
  QPointer<ui::LifecycleTracker> _lifecycle;
  int _lifecycleObserver = -1;
  int _guardEpochAtOpen = 0;
  bool _protectedAtOpen = false;
  bool _teardownStarted = false;
  bool _disposing = false;
  bool _started = false;
  bool _offerStandard = true;
  bool _lockedDown = false;
  bool _backGuard = false;
  int _rebuilds = 0;
  std::optional<Media3ExitResult> _result;
  std::unique_ptr<Media3StatusCard> _card;
  std::unique_ptr<player::EngineStatusCard> _wedgeCard;
  std::optional<Media3Failure> _cardFailure;
  bool _cardWasShown = false;
  platform::Timer _fitPillTimer;
  platform::Timer _backGuardTimer;
  platform::Timer _okArmTimer;
  platform::Timer _bufferTimer;
};

template <class Controller>
std::optional<NativeScreenBase::PlayerFacts> NativeScreenBase::factsOf(const Controller* c) {
  if (!c) return std::nullopt;
  const auto& s = c->snapshot();
  PlayerFacts f;
  f.phase = s.phase;
  f.textureId = s.textureId;
  f.videoSize = s.videoSize;
  f.picture = s.firstFrame || s.coverFailsafeFired;
  f.buffering = s.buffering;
  f.muted = s.muted;
  f.audioMissing = s.audioMissing;
  f.failure = s.failure;
  f.lowTier = c->lowTier();
  f.unavailable = c->unavailable();
  return f;
}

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
