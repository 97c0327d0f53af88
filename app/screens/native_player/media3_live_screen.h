#pragma once
// The full-screen live player on the native engine. It owns one Media3LiveController and
// draws from its snapshot: the picture, a spinner, notices, the controls (a top bar of
// buttons and a LIVE band) and, after a terminal failure, the failure card. It records the
// channel once a picture is up, leaves when the parental guard relocks, suspends and resumes
// with the application, and hands the controller's release to the engine gate when it closes.
// It pops one Media3ExitResult. Focus is data (focusId, -1 for none); every key reaches
// handleKey. Media3LiveScreen.qml draws it.
#include <memory>

#include "media3/media3_live_controller.h"
#include "screens/native_player/native_screen_base.h"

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
  Q_PROPERTY(bool noAudioPill READ noAudioPill NOTIFY changed)
  Q_PROPERTY(QString fitPill READ fitPill NOTIFY changed)

public:
  static constexpr int kAutoHideMs = 4000;

  Media3LiveScreen(Media3LiveArgs args, NativeScreenPorts ports = {}, QObject* parent = nullptr);
  ~Media3LiveScreen() override;

  // Pushes the screen on the navigator; completes with the exit result (a "back" result when
  // the route went without one).
  static platform::Task<Media3ExitResult> push(ui::Navigator* navigator, Media3LiveArgs args, NativeScreenPorts ports);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  Q_INVOKABLE void tapControl(int id);

  // State, for the view and tests.
  QString title() const override;
  QVariantMap texts() const override;
  int maxControl() const { return offerStandard() ? 4 : 3; }
  bool noAudioPill() const;
  bool fellBack() const { return _fellBack; }
  bool watchRecorded() const { return _watchRecorded; }
  int initialIndex() const { return _index; }
  Media3LiveController* controller() const { return _controller.get(); }

  static int initialIndexFor(const Channel& item, const QList<Channel>& zapList, int zapIndex);

private:
  std::optional<PlayerFacts> playerFacts() const override { return factsOf(_controller.get()); }
  void open() override;
  void onController() override;
  void exitWith(const QString& reason, bool useStandard, std::optional<QString> fallbackReason) override;
  void retry() override;
  void showControls() override;
  void hideControls() override;
  void resetHideTimer() override;
  void onBack() override;
  void onLifecycle(ui::AppLifecycleState state) override;
  std::optional<Media3Done> releaseController() override;
  void recordWatch();
  void onFallback(const QString& reason);
  void runControl(int id);
  void toggleMute();
  void setControlFocus(int id);
  bool allowFallback(const QString& reason, bool uhd);

  Media3LiveArgs _args;
  int _index = 0;
  std::unique_ptr<Media3LiveController> _controller;
  bool _fellBack = false;
  bool _watchRecorded = false;
  platform::Timer _hideTimer;
};

}  // namespace ombrix::nativeplayer
