#pragma once
// The browser's live fullscreen view: the preview engine's picture of one live item over the
// whole browser, a top bar of four round buttons (back, picture fit, sound, quality) that
// hides after 4 s, a spinner while the stream buffers (after 700 ms), and the stall rule:
// buffering for 20 s since the last open (75 s for a UHD item that has shown no picture yet)
// brings the stalled card with Retry. The same overlay shows the wedged card whenever the
// preview engine is wedged. While the overlay is up it takes every key (the browser's
// _fullscreen flag follows it). UI thread only; timers on platform::Timer.
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "ui/engine/key_event.h"

namespace ombrix {

namespace player {
class EngineStatusCard;
}
class BrowserScreenState;
class BrowserPreviewEngine;

struct FsStallPolicy {
  // False exactly while an open is under way that began less than 60 s ago.
  static bool retryAllowed(bool opening, qint64 sinceLastOpenMs);
};

class LiveFullscreen : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool shown READ shown NOTIFY changed)
  Q_PROPERTY(bool overlayUp READ overlayUp NOTIFY changed)
  Q_PROPERTY(bool controlsVisible READ controlsVisible NOTIFY changed)
  Q_PROPERTY(int button READ button NOTIFY changed)
  Q_PROPERTY(int fitIndex READ fitIndex NOTIFY changed)
  Q_PROPERTY(QString fit READ fit NOTIFY changed)
  Q_PROPERTY(bool muted READ muted NOTIFY changed)
  Q_PROPERTY(bool reconnecting READ reconnecting NOTIFY changed)
  Q_PROPERTY(bool stalled READ stalled NOTIFY changed)
  Q_PROPERTY(bool wedged READ wedged NOTIFY changed)
  Q_PROPERTY(QString title READ title NOTIFY changed)
  Q_PROPERTY(QObject* engine READ engineObject NOTIFY changed)
  Q_PROPERTY(QObject* stalledCard READ stalledCard NOTIFY changed)
  Q_PROPERTY(QObject* wedgedCard READ wedgedCard NOTIFY changed)
  Q_PROPERTY(QString liveBadge READ liveBadge CONSTANT)

public:
  static constexpr int kHideMs = 4000;
  static constexpr int kSpinnerDelayMs = 700;
  static constexpr int kStallMs = 20000;
  static constexpr int kUhdStallMs = 75000;
  static constexpr int kRetryWindowMs = 60000;

  struct Ports {
    // The panel's mute (the volume the engine goes back to on leaving).
    std::function<bool()> panelMuted;
    // The preview runs at all on this device (not a low tier).
    std::function<bool()> previewEnabled;
    std::function<bool(const Channel&)> blocked;
    std::function<QString()> storedQuality;
    std::function<void(const QString&)> storeQuality;
    // Shows the quality picker: the chosen value, or none when it closed without one.
    std::function<platform::Task<std::optional<QString>>(QString current)> pickQuality;
    std::function<void()> closeApp;
  };

  LiveFullscreen(BrowserScreenState& state, BrowserPreviewEngine& engine, Ports ports);
  ~LiveFullscreen() override;

  // Shows the view for the item and (re)opens its stream unless the engine plays it already.
  void enter(Channel item);
  void exit();
  // The app went away: the stream stops, so no stall or spinner may fire meanwhile; the view
  // stays up and enter() plays its item again on return.
  void suspend();
  // Every key while the overlay is up (down and repeat events).
  ui::KeyResult key(ui::LogicalKey key, const ui::KeyEvent& event);
  void dispose();

  bool shown() const { return _shown; }
  bool overlayUp() const;
  bool controlsVisible() const { return _controlsVisible; }
  int button() const { return _button; }
  int fitIndex() const { return _fitIndex; }
  QString fit() const;
  bool muted() const { return _muted; }
  bool reconnecting() const { return _reconnecting; }
  bool stalled() const { return _stalled; }
  bool wedged() const;
  QString title() const;
  QObject* engineObject() const;
  QObject* stalledCard() const;
  QObject* wedgedCard() const;
  QString liveBadge() const;
  std::optional<Channel> channel() const { return _channel; }
  bool hideTimerActive() const { return _hideTimer.isActive(); }
  bool stallTimerActive() const { return _stallTimer.isActive(); }
  bool spinnerTimerActive() const { return _frameTimer.isActive(); }
  QString quality() const;

  Q_INVOKABLE void toggleControls();
  Q_INVOKABLE void activateButton(int index);
  Q_INVOKABLE void retry();
  Q_INVOKABLE void dismissWedge();
  void resetHideTimer();
  void cycleFit();
  void toggleMute();
  void showQualityPicker();
  platform::Task<void> changeQuality(QString value);

  // From the preview engine.
  void bufferingStarted();
  void bufferingEnded();
  void openSettled();
  void retryFailed();
  void engineWedged();
  // The engine's wedge flag changed (the card comes or goes).
  void syncCards();

signals:
  void changed();

private:
  bool screenShown() const;
  void onStall();
  void clearStall();
  void setShown(bool shown);
  void openItem();

  QPointer<BrowserScreenState> _state;
  BrowserPreviewEngine& _engine;
  Ports _ports;
  bool _shown = false;
  std::optional<Channel> _channel;
  bool _controlsVisible = true;
  int _button = 0;
  int _fitIndex = 0;
  bool _muted = false;
  bool _reconnecting = false;
  bool _stalled = false;
  bool _pickerOpen = false;
  bool _disposed = false;
  std::unique_ptr<player::EngineStatusCard> _stalledCard;
  std::unique_ptr<player::EngineStatusCard> _wedgedCard;
  platform::Timer _hideTimer;
  platform::Timer _frameTimer;
  platform::Timer _stallTimer;
};

}  // namespace ombrix
