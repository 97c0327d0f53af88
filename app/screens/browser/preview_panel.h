#pragma once
// The preview panel of live and radio sections: the focused item as a card with the guide's
// now and next, and three actions (Watch now, favourite, sound). On this desktop the panel
// stays a card: browsing opens no stream, and every way into the preview (Watch now, a held
// OK, a double tap) plays the item in the standard player. A host that previews
// (hostPlaysPanelVideo) also plays a live item that keeps the focus for a moment in the card,
// with sound until the sound action mutes it, through the browser's own preview engine
// (preview_engine.h); radio and UHD items, locked items and low-tier devices keep the card
// there too. OK on Watch now plays the item in the standard player on release; holding it
// opens the live fullscreen view over the browser (live_fullscreen.h), which shares the
// preview's engine.
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

#include "platform/timer.h"
#include "player/player_engine.h"
#include "screens/browser/browser_hooks.h"
#include "ui/engine/lifecycle.h"
#include "utils/library_ok_gesture.h"

namespace ombrix {

// The panel's width for a screen: 0.4 × width within 380..560 when the shorter side is at
// least 600, else width − 430 within 340..520. The picture area is 9/16 of it high.
double previewPanelWidth(double width, double shorterSide);

class BrowserPreviewEngine;
class LiveFullscreen;

class BrowserPreviewPart final : public QObject, public BrowserPreviewHooks {
  Q_OBJECT
  Q_PROPERTY(bool focused READ focused NOTIFY changed)
  Q_PROPERTY(int action READ action NOTIFY changed)
  Q_PROPERTY(bool muted READ muted NOTIFY changed)
  Q_PROPERTY(bool hasItem READ hasItem NOTIFY changed)
  Q_PROPERTY(bool radio READ radio NOTIFY changed)
  Q_PROPERTY(QVariantMap guide READ guide NOTIFY changed)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)
  Q_PROPERTY(int revealSerial READ revealSerial NOTIFY revealRequested)
  Q_PROPERTY(QObject* engine READ engineObject NOTIFY changed)
  Q_PROPERTY(bool showsVideo READ showsVideo NOTIFY changed)
  Q_PROPERTY(QObject* fullscreen READ fullscreenObject CONSTANT)
  Q_PROPERTY(bool overlayUp READ overlayUp NOTIFY changed)
  Q_PROPERTY(QUrl overlayView READ overlayView CONSTANT)

public:
  // How long a live item keeps the focus before its preview starts.
  static constexpr int kDwellMs = 700;

  explicit BrowserPreviewPart(BrowserScreenState& state);
  ~BrowserPreviewPart() override;

  // Tests: the engine every new part makes (null: a MpvEngine).
  using EngineFactory = std::function<player::PlayerEngine*(QObject* parent)>;
  static EngineFactory& engineFactoryForTests();

  ui::KeyResult previewKey(ui::LogicalKey key, const ui::KeyEvent& event) override;
  bool previewKeyUp(const ui::KeyEvent& event) override;
  void revealPreviewActions() override;
  void onFocusedChannelChanged() override;
  void pause() override;
  platform::Task<void> stopPreview() override;
  void dispose() override;
  QUrl panelView() const override;
  QObject* panelObject() override { return this; }

  bool focused() const;
  int action() const;
  bool muted() const { return _muted; }
  bool hasItem() const;
  bool radio() const;
  // "mode": "info" (no guide data, no programme text), "programme" (programme text only) or
  // "guide"; "nowTitle", "nowTime", "nowDescription", "nextTitle", "nextTime", "programme".
  QVariantMap guide() const;
  QVariantMap texts() const;
  int revealSerial() const { return _reveal; }
  QObject* engineObject() const;
  // The card shows the engine's picture: it plays the focused item and has shown video.
  bool showsVideo() const;
  QObject* fullscreenObject() const;
  bool overlayUp() const;
  QUrl overlayView() const;
  BrowserPreviewEngine& engine() { return *_engine; }
  LiveFullscreen& fullscreen() { return *_fs; }
  // The panel's width for the browser's canvas (previewPanelWidth).
  Q_INVOKABLE double panelWidth(double width, double height) const;
  // Where this desktop previews in the panel: a live item, not locked, with a valid address,
  // not UHD, on a device that is not low-tier, while the engine is not wedged.
  bool panelPreviewWanted(const Channel& item) const;
  // Whether this host previews in the panel at all. Off on this desktop: a second provider
  // connection while the user only browses is refused by one-connection accounts or drops
  // another device.
  static bool& hostPlaysPanelVideo();
  static bool previewEnabled();
  // Follows the application's lifecycle: paused, hidden or detached stops the preview; back
  // to resumed starts it again once the focus rests (the fullscreen view reopens its item).
  void followLifecycle(ui::LifecycleTracker* lifecycle);
  bool appAway() const { return _away; }

  // A double tap on the card, a held OK on Watch now: the fullscreen view (the standard
  // player for a locked item or where the preview does not run).
  void enterLiveFullscreen(Channel item);

  Q_INVOKABLE void tapPicture();
  Q_INVOKABLE void doubleTapPicture();
  Q_INVOKABLE void tapWatch();
  Q_INVOKABLE void tapFavorite();
  Q_INVOKABLE void toggleMute();

signals:
  void changed();
  void revealRequested();

private:
  std::optional<Channel> item() const;
  std::optional<Channel> channelForUrl(const QString& url) const;
  void schedulePanelPreview();
  void startPanelPreview();
  void onGuardChanged();
  void onLifecycle(ui::AppLifecycleState state);

  QPointer<BrowserScreenState> _state;
  // Kept for the life of the screen, never stored.
  bool _muted = false;
  int _reveal = 0;
  bool _disposed = false;
  LibraryOkGesture _watchOk;
  std::unique_ptr<BrowserPreviewEngine> _engine;
  std::unique_ptr<LiveFullscreen> _fs;
  platform::Timer _dwell;
  QPointer<ui::LifecycleTracker> _lifecycle;
  int _lifecycleObserver = -1;
  bool _away = false;
};

}  // namespace ombrix
