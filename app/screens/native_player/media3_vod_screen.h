#pragma once
// The full-screen movie and episode player on the native engine. It owns one
// Media3VodController and draws the picture, subtitles, a spinner, notices, the controls (a top
// bar, the seek row with two clocks, the transport row and a caption) and, after a terminal
// failure, the failure card. Keys go through VodUxPolicy; Left and Right on the seek bar scrub
// a pending target (SeekScrubModel) that is sought once, 800 ms after the last step or 450 ms
// after a held key is let go. Leaving goes through one exit routine behind a latch and pops one
// Media3ExitResult; the controller's release is handed to the engine gate. Position updates
// reach the seek bar through its frame notifier and never rebuild the screen.
// Media3VodScreen.qml draws it.
#include <QPointer>
#include <memory>

#include "media3/media3_vod_controller.h"
#include "media3/seek_scrub_policy.h"
#include "media3/vod_ux_policy.h"
#include "screens/native_player/native_screen_base.h"
#include "widgets/native_player/media3_subtitle_layer.h"
#include "widgets/native_player/media3_track_dialog.h"
#include "widgets/native_player/seek_bar.h"

namespace ombrix::nativeplayer {

struct Media3VodArgs {
  Channel item;
  bool offerStandard = true;
  bool lockedDown = false;
  bool allowFallback = true;
  QString enginePref = QStringLiteral("auto");
};

class Media3VodScreen : public NativeScreenBase {
  Q_OBJECT
  Q_PROPERTY(QString primaryIcon READ primaryIcon NOTIFY changed)
  Q_PROPERTY(QString primaryText READ primaryText NOTIFY changed)
  Q_PROPERTY(QString caption READ caption NOTIFY changed)
  Q_PROPERTY(QVariantList notices READ notices NOTIFY changed)
  Q_PROPERTY(QObject* seekBar READ seekBarObject CONSTANT)
  Q_PROPERTY(QObject* subtitles READ subtitlesObject CONSTANT)
  Q_PROPERTY(QString positionClock READ positionClock NOTIFY clocksChanged)
  Q_PROPERTY(QString durationClock READ durationClock NOTIFY clocksChanged)
  Q_PROPERTY(bool clockHighlight READ clockHighlight NOTIFY clocksChanged)

public:
  static constexpr int kAutoHideMs = 5000;
  static constexpr int kNoticeMs = 2500;
  static constexpr int kScrubCommitMs = 800;
  static constexpr int kScrubReleaseMs = 450;

  Media3VodScreen(Media3VodArgs args, NativeScreenPorts ports = {}, QObject* parent = nullptr);
  ~Media3VodScreen() override;

  static platform::Task<Media3ExitResult> push(ui::Navigator* navigator, Media3VodArgs args, NativeScreenPorts ports);

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;
  Q_INVOKABLE void tapControl(int id);

  QString title() const override;
  QVariantMap texts() const override;
  QString primaryIcon() const;
  QString primaryText() const;
  QString caption() const;
  QVariantList notices() const;
  QStringList noticeKeys() const;
  bool barAvailable() const;
  QObject* seekBarObject() const { return _bar.get(); }
  SeekBarModel* seekBar() const { return _bar.get(); }
  QObject* subtitlesObject() const { return _subtitles.get(); }
  Media3SubtitleLayer* subtitles() const { return _subtitles.get(); }
  SeekBarFrames* frames() const { return _frames.get(); }
  QString positionClock() const { return _positionClock; }
  QString durationClock() const { return _durationClock; }
  bool clockHighlight() const { return _clockHighlight; }
  bool tracksOpen() const { return _tracksOpen; }
  bool scrubbing() const { return _scrub.active(); }
  Media3TrackDialog* trackDialog() const { return _trackDialog; }
  Media3VodController* controller() const { return _controller.get(); }

signals:
  void clocksChanged();

private:
  std::optional<PlayerFacts> playerFacts() const override { return factsOf(_controller.get()); }
  void open() override;
  void onController() override;
  void exitWith(const QString& reason, bool useStandard, std::optional<QString> fallbackReason) override;
  void retry() override;
  void showControls() override;
  void hideControls() override;
  void resetHideTimer() override;
  void cardOptions(Media3StatusCard::Options& o, const Media3Failure& failure) const override;
  void onViewSized() override;
  void onBack() override;
  void onTopAgain() override;
  void onLifecycle(ui::AppLifecycleState state) override;
  std::optional<Media3Done> releaseController() override;
  void updateFrame();
  void updateClocks();
  void configureBar();
  void run(const VodKeyOutcome& outcome);
  void tapSeekBar(qint64 ms);
  void dragSeekBar(qint64 ms);
  void seek(int seconds);
  void seekAbs(qint64 ms);
  void noteSeekUnavailable();
  void scrubStep(int direction, bool hold);
  void scrubRelease();
  bool commitScrub();
  void dropScrub();
  void cancelScrub();
  bool scrubOwns(VodKey key) const;
  void toggleSubtitles();
  void showSubsPill(const QString& text);
  void openTracks();
  platform::Task<void> runTracksDialog();
  platform::Task<void> leave(QString reason, bool useStandard, std::optional<QString> fallbackReason);
  void undoExitLatch();
  bool foreignRouteAbove() const;
  bool fallbackAllowed(const QString& reason, bool uhd);
  bool standardIsDeadEnd() const;

  Media3VodArgs _args;
  std::unique_ptr<Media3VodController> _controller;
  std::unique_ptr<SeekBarFrames> _frames;
  std::unique_ptr<SeekBarModel> _bar;
  std::unique_ptr<Media3SubtitleLayer> _subtitles;
  QPointer<Media3TrackDialog> _trackDialog;
  std::optional<Media3ExitResult> _pendingExit;  // left with a released player under another route
  SeekScrubModel _scrub;
  bool _lastPlaying = false;
  bool _tracksOpen = false;
  std::optional<qint64> _resumePill;
  bool _resumeNoted = false;
  bool _skippedPill = false;
  bool _skippedNoted = false;
  bool _seekPill = false;
  std::optional<QString> _subsPill;
  bool _scrubHeld = false;
  bool _lastBarAvailable = false;
  bool _barAvailabilitySeen = false;
  QString _positionClock;
  QString _durationClock;
  bool _clockHighlight = false;
  platform::Timer _hideTimer;
  platform::Timer _resumePillTimer;
  platform::Timer _skippedPillTimer;
  platform::Timer _seekPillTimer;
  platform::Timer _subsPillTimer;
  platform::Timer _scrubTimer;
};

}  // namespace ombrix::nativeplayer
