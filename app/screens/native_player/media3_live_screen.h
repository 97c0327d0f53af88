#pragma once
// The full-screen live player on the native engine. It owns one Media3LiveController and
// draws from its snapshot: the picture, a spinner, notices, the controls (a top bar of
// buttons and a LIVE band) and, after a terminal failure, the failure card. It records the
// channel once a picture is up, leaves when the parental guard relocks, suspends and resumes
// with the application, and hands the controller's release to the engine gate when it closes.
// It pops one Media3ExitResult. Focus is data (focusId, -1 for none); every key reaches
// handleKey. Media3LiveScreen.qml draws it.
#include <QPointer>
#include <QSizeF>
#include <QVariantMap>
#include <memory>

#include "media3/media3_live_controller.h"
#include "platform/timer.h"
#include "screens/native_player/native_screen_base.h"
#include "ui/engine/lifecycle.h"
#include "widgets/native_player/media3_status_card.h"
#include "widgets/native_player/player_metrics.h"

namespace ombrix::player {
class EngineStatusCard;
}
namespace ombrix::ui {
class Navigator;
class Route;
}  // namespace ombrix::ui

namespace ombrix::nativeplayer {

struct Media3LiveArgs {
  Channel item;
  QList<Channel> zapList;
  int zapIndex = 0;
  bool offerStandard = true;
  bool allowFallback = true;
  bool lowTvHwDevice = false;
  bool lockedDown = false;
  bool recordWatch = true;
};

class Media3LiveScreen : public NativeScreenBase {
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
  Q_PROPERTY(bool noAudioPill READ noAudioPill NOTIFY changed)
  Q_PROPERTY(QString fitPill READ fitPill NOTIFY changed)
  Q_PROPERTY(bool cardShown READ cardShown NOTIFY changed)
  Q_PROPERTY(QObject* card READ cardObject NOTIFY changed)
  Q_PROPERTY(QObject* wedgeCard READ wedgeCardObject NOTIFY changed)
  Q_PROPERTY(QVariantMap metrics READ metricsVariant NOTIFY changed)
  Q_PROPERTY(bool calm READ calm CONSTANT)

public:
  static constexpr int kAutoHideMs = 4000;
  static constexpr int kFitPillMs = 1500;
  static constexpr int kBackGuardMs = 160;
  static constexpr int kOkArmMs = 400;
  static constexpr int kBufferDelayMs = 700;

  Media3LiveScreen(Media3LiveArgs args, NativeScreenPorts ports = {}, QObject* parent = nullptr);
  ~Media3LiveScreen() override;

  // Opens: chrome, controller, fit preference, the open, OK arming, auto-hide.
  void start() override;
  // Pushes the screen on the navigator; completes with the exit result (a "back" result when
  // the route went without one).
  static platform::Task<Media3ExitResult> push(ui::Navigator* navigator, Media3LiveArgs args, NativeScreenPorts ports);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  Q_INVOKABLE void tapScreen();
  Q_INVOKABLE void tapControl(int id);
  Q_INVOKABLE void setViewSize(double width, double height);

  // State, for the view and tests.
  QString title() const;
  QVariantMap texts() const;
  bool controlsVisible() const { return _controlsVisible; }
  int focusId() const { return _focusId; }
  int maxControl() const { return offerStandard() ? 4 : 3; }
  bool offerStandard() const { return _args.offerStandard && !_args.lockedDown; }
  bool muted() const;
  int textureId() const;
  QSizeF videoSize() const;
  QString fit() const;
  FitMode fitMode() const { return _fitMode; }
  bool covered() const { return !pictureUp(); }
  bool pictureUp() const;
  bool spinnerShowing() const;
  bool reconnecting() const;
  bool noAudioPill() const;
  QString fitPill() const { return _fitPill.value_or(QString()); }
  bool cardShown() const;
  QVariantMap metricsVariant() const { return PlayerMetrics::forWidth(_viewSize.width()).toVariant(); }
  bool calm() const;
  bool exiting() const { return _exiting; }
  bool fellBack() const { return _fellBack; }
  bool okArmed() const { return _okArmed; }
  bool watchRecorded() const { return _watchRecorded; }
  int initialIndex() const { return _index; }
  Media3LiveController* controller() const { return _controller.get(); }

  static int initialIndexFor(const Channel& item, const QList<Channel>& zapList, int zapIndex);

signals:
  void changed();

private:
  void onController();
  void syncCard();
  void onBack() override;
  void onTopAgain() override;
  void onLifecycle(ui::AppLifecycleState state) override;
  void onGuardChanged() override;
  std::optional<Media3Done> releaseController() override;
  void onFallback(const QString& reason);
  void exit(const QString& reason = QStringLiteral("back"), bool useStandard = false,
            std::optional<QString> fallbackReason = std::nullopt);
  void runControl(int id);
  void cycleFit();
  void toggleMute();
  void retry();
  void useStandard();
  void showControls();
  void hideControls();
  void resetHideTimer();
  void setControlFocus(int id);
  bool allowFallback(const QString& reason, bool uhd);
  void notify() { emit changed(); }

  Media3LiveArgs _args;
  AppLocalizations _texts;
  Channel _channel;
  int _index = 0;
  std::unique_ptr<Media3LiveController> _controller;
  bool _controlsVisible = true;
  int _focusId = -1;
  FitMode _fitMode = FitMode::auto_;
  std::optional<QString> _fitPill;
  bool _exiting = false;
  bool _fellBack = false;
  bool _backGuard = false;
  bool _okArmed = false;
  bool _longBuffering = false;
  bool _watchRecorded = false;
  bool _started = false;
  QSizeF _viewSize{1280, 720};
  platform::Timer _hideTimer;
  platform::Timer _fitPillTimer;
  platform::Timer _backGuardTimer;
  platform::Timer _okArmTimer;
  platform::Timer _bufferTimer;
};

}  // namespace ombrix::nativeplayer
