#pragma once
// The standard player screen: plays one stream (live channel, radio passed as live, movie,
// episode or catch-up programme) through a PlayerEngine. The view model owns the whole state:
// setup (stored position, engine slot, properties, listeners, open), every open attempt with
// its URL form and headers, the 1 s watchdog and the recovery with back-off, the engine-stuck
// card, the playback updates, the VOD progress and watch record, leaving and teardown, the
// controls, pickers and keys. PlayerScreen.qml only draws it and forwards input.
// UI thread only; time comes from platform::Clock and platform::Timer (FakeClock in tests).
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

#include "l10n/app_localizations.h"
#include "models/channel.h"
#include "platform/async.h"
#include "platform/timer.h"
#include "player/player_engine.h"
#include "player/engine_status_card.h"
#include "player/player_engine_gate.h"
#include "player/player_picker_dialog.h"
#include "ui/engine/lifecycle.h"
#include "ui/engine/view_model.h"
#include "utils/vod_resume_session.h"

namespace ombrix::ui {
class Navigator;
class Route;
}  // namespace ombrix::ui

namespace ombrix::player {

struct PlayerItem {
  QString url;
  QString title;
  QString type = QStringLiteral("live");  // "live", "movie", "series", "catchup"
  std::optional<QString> logoUrl;
  std::optional<QString> extra;
  QString contentId;
  std::optional<QString> posterUrl;
  std::optional<QString> group;

  // The item as a catalogue entry plays it (radio plays as live).
  static PlayerItem fromChannel(const Channel& item);
};

// What the screen shows, compared field by field: a live stream's frequent position events
// repaint nothing unless one of these changed.
struct TickView {
  bool loading = false;
  bool playingNow = false;
  std::optional<int> width;
  bool reconnecting = false;
  bool error = false;
  bool adaptive = false;
  bool operator==(const TickView&) const = default;
};

class RecoveryPolicy {
public:
  static bool isRecovered(bool buffering, bool opened, bool reopenPending, bool playing, Micros position,
                          bool inRecovery, int width);
  static bool shouldRebuildOnTick(bool isLive, const TickView& next, const TickView& current);
};

// The shared Back rule of the player screens.
enum class EngineBackAction { exit, hideControls };
EngineBackAction engineBackAction(bool failure, bool loading, bool pictureShown, bool controlsVisible);

// Desktop keyboard shortcuts of the player.
enum class DesktopPlayerKey { none, playPause, seekBack, seekForward, volumeUp, volumeDown, mute, fullscreen };
class DesktopKeys {
public:
  static DesktopPlayerKey actionFor(ui::LogicalKey key, bool isVod);
};

// How one player screen ended, for callers that need more than "it closed": whether a decoded
// video picture was confirmed (the engine reported the video's size while playing) and whether
// the screen gave up with its error overlay or the engine-stuck card.
struct PlayerOutcome {
  bool videoConfirmed = false;
  bool failed = false;
};

// What the program hands a player screen.
struct PlayerOptions {
  std::function<PlayerEngine*(QObject* parent)> engineFactory;  // default: a MpvEngine
  // Runs the window's fullscreen toggle (the host's "toggleFullScreen"); may be empty.
  std::function<void()> toggleFullScreen;
  // Filled in while the screen runs (may be empty).
  std::shared_ptr<PlayerOutcome> outcome;
  // The texts of the user's language (English when empty).
  std::function<AppLocalizations()> localizations;
  // Background-and-return handling: a stream that played (or a live one) is checked again
  // when the application comes back. Desktop builds leave it off: their window keeps
  // playing while it is in the background.
  ui::LifecycleTracker* lifecycle = nullptr;
};

class PlayerScreen : public ui::ViewModel {
  Q_OBJECT
  Q_PROPERTY(QString title READ title CONSTANT)
  // The journey trace names what plays by it.
  Q_PROPERTY(QString playingTitle READ title CONSTANT)
  Q_PROPERTY(bool isLive READ isLive CONSTANT)
  Q_PROPERTY(QObject* engine READ engineObject NOTIFY changed)
  Q_PROPERTY(bool loading MEMBER _loading NOTIFY changed)
  Q_PROPERTY(bool playingNow MEMBER _playingNow NOTIFY changed)
  Q_PROPERTY(bool reconnecting MEMBER _reconnecting NOTIFY changed)
  Q_PROPERTY(bool rebuilding MEMBER _rebuilding NOTIFY changed)
  Q_PROPERTY(QString error READ errorText NOTIFY changed)
  Q_PROPERTY(bool wedged MEMBER _wedged NOTIFY changed)
  Q_PROPERTY(QString wedgeDetail MEMBER _wedgeDetail NOTIFY changed)
  Q_PROPERTY(int cardFocus READ cardFocus NOTIFY changed)
  Q_PROPERTY(QObject* statusCard READ statusCardObject NOTIFY changed)
  Q_PROPERTY(bool controlsVisible MEMBER _controlsVisible NOTIFY changed)
  Q_PROPERTY(int focusedControl MEMBER _focusedControl NOTIFY changed)
  Q_PROPERTY(int overlayFocus MEMBER _overlayFocus NOTIFY changed)
  Q_PROPERTY(bool muted MEMBER _muted NOTIFY changed)
  Q_PROPERTY(int volume READ volume NOTIFY changed)
  Q_PROPERTY(QString fit READ fit NOTIFY changed)
  Q_PROPERTY(bool adaptive MEMBER _adaptive NOTIFY changed)
  Q_PROPERTY(QString timeText READ timeText NOTIFY changed)
  Q_PROPERTY(double progress READ progress NOTIFY changed)
  Q_PROPERTY(bool pickerOpen READ pickerOpen NOTIFY changed)
  Q_PROPERTY(QVariantList pickerRows READ pickerRows NOTIFY changed)
  Q_PROPERTY(int pickerFocus MEMBER _pickerFocus NOTIFY changed)
  Q_PROPERTY(QString message MEMBER _message NOTIFY changed)
  // The text subtitle showing now (empty for none); the view draws it in the player's style.
  Q_PROPERTY(QString subtitleText READ subtitleText NOTIFY subtitleTextChanged)
  Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
  using EngineFactory = std::function<PlayerEngine*(QObject* parent)>;

  using Options = PlayerOptions;

  explicit PlayerScreen(PlayerItem item, Options options = {}, QObject* parent = nullptr);
  ~PlayerScreen() override;

  // The route whose pop ends the screen; set by the opener before it is pushed.
  void setRoute(ui::Route* route);
  // Starts the screen: the first frame is shown, then setup runs.
  void start();

  // Builds the standard opener for LiveEngineRouter::open: pushes a player route for the item
  // on the navigator and completes when it closed.
  static std::function<platform::Task<void>(Channel)> opener(ui::Navigator* navigator, Options options = {});
  static std::unique_ptr<ui::Route> makeRoute(PlayerItem item, Options options = {});

  ui::KeyResult handleKey(const ui::KeyEvent& event) override;

  // Read by views and tests.
  const PlayerItem& item() const { return _item; }
  QString title() const { return _item.title; }
  bool isLive() const { return _item.type == u"live"; }
  bool isResumable() const { return _item.type == u"movie" || _item.type == u"series"; }
  bool is4K() const;
  // The forward and backward demuxer buffer of this item's engine.
  qint64 demuxerMaxBytes() const;
  bool guarded() const { return _guarded; }
  QString storageId() const { return _item.contentId.isEmpty() ? _item.url : _item.contentId; }
  QString idForLog() const;
  PlayerEngine* engine() const { return _player; }
  QObject* engineObject() const { return _player; }
  QString errorText() const { return _error.value_or(QString()); }
  bool hasError() const { return _error.has_value(); }
  bool loading() const { return _loading; }
  bool playingNow() const { return _playingNow; }
  bool reconnecting() const { return _reconnecting; }
  bool wedged() const { return _wedged; }
  QString wedgeDetail() const { return _wedgeDetail; }
  // The engine-stuck card while it is shown.
  EngineStatusCard* statusCard() const { return _card.get(); }
  QObject* statusCardObject() const { return _card.get(); }
  int cardFocus() const { return _card ? _card->focus() : 0; }
  bool exiting() const { return _exiting; }
  bool started() const { return _started; }
  bool videoConfirmed() const { return _videoConfirmed; }
  bool controlsVisible() const { return _controlsVisible; }
  int focusedControl() const { return _focusedControl; }
  int overlayFocus() const { return _overlayFocus; }
  bool muted() const { return _muted; }
  int volume() const { return int(_volume); }
  QString fit() const;
  int step() const { return _step; }
  int recoveries() const { return _recoveries; }
  QString lastReason() const { return _lastReason; }
  bool busy() const { return _busy; }
  Micros vodPosition() const { return _vodPos; }
  Micros vodDuration() const { return _vodDur; }
  QString timeText() const;
  double progress() const;
  bool pickerOpen() const { return _picker != Picker::none; }
  QVariantList pickerRows() const;
  QString message() const { return _message; }
  QString subtitleText() const { return _subtitleText; }
  // The screen's fixed texts in the user's language, for the view.
  QVariantMap texts() const;
  AppLocalizations l10n() const;
  // The open choice dialog (tests drive it like a user).
  PlayerPickerDialog* pickerDialog() const { return _pickerDialog; }
  // The track's language named in the user's language (with a title that says more after it),
  // else "Title (lang)", the language alone in parentheses, or the fallback.
  static QString trackLabel(const QString& title, const QString& language, const QString& fallback,
                            const AppLocalizations& t);
  // URLs and headers of the attempts made so far (tests and diagnostics).
  const QStringList& openedUrls() const { return _openedUrls; }
  QString currentOpenUrl() const;
  QString optimizedUrl() const;
  static HttpHeaders headersFor(const QString& url);
  static QString refererOf(const QString& url);
  static QString friendlyError(const QString& reason);
  static QString formatTime(Micros value, bool withHours);
  QString diagLine() const;

  // Actions behind the controls (also invoked from QML).
  Q_INVOKABLE void togglePlayPause();
  Q_INVOKABLE void seekBy(int seconds);
  Q_INVOKABLE void toggleMute();
  Q_INVOKABLE void cycleFit();
  Q_INVOKABLE void activateControl(int control);
  Q_INVOKABLE void showTrackPicker();
  Q_INVOKABLE void showQualityPicker();
  Q_INVOKABLE void choosePickerRow(int row);
  Q_INVOKABLE void retry();
  Q_INVOKABLE void exitPlayer();
  Q_INVOKABLE void showControls();
  Q_INVOKABLE void hideControls();
  // A tap on the picture that no control took.
  Q_INVOKABLE void toggleControls();
  // The seek bar: a tap or drag at this fraction of the duration.
  Q_INVOKABLE void seekToFraction(double fraction);
  // The LIVE badge: open the channel again at its live edge.
  Q_INVOKABLE void goLive();
  Q_INVOKABLE void closeApp();
  // The screen is no longer shown (its route went); nothing runs afterwards.
  void close();

  // Process-wide hooks of the engine-stuck card's primary action.
  static void setCloseAppHook(std::function<void()> hook);

signals:
  void changed();
  void exited();
  void videoConfirmedChanged();
  void subtitleTextChanged();

private:
  enum class Rung { embed, copyBack };
  enum class Picker { none, tracks, quality };

  // Setup and attempts.
  platform::Task<void> setupPlayer();
  void createEngine();
  platform::Task<bool> mpvPropsBounded();
  platform::Task<void> mpvProps(std::shared_ptr<bool> done);
  void attachStreamListeners();
  void detachStreamListeners();
  platform::Task<void> openStream();
  platform::Task<void> performOpen();
  void startSetupDeadline();
  void applyEngineViewerState();

  // Watchdog and recovery.
  void startWatchdog();
  void stopWatchdog();
  void tickWatchdog();
  void recover(const QString& reason);
  void scheduleReopen(int delayMs);
  void cancelReopen();
  bool reopenPending() const;
  void resetRecoveryState();
  void confirmWedgeInBackground(const QString& reason, int patienceMs = 45000);
  platform::Task<void> confirmWedge(QString reason, int patienceMs);
  void showEngineWedged(const QString& reason);
  void healFalseWedge();
  platform::Task<void> switchRung(Rung rung);

  // Playback updates and teardown.
  void onPlaybackUpdate();
  void onCompleted(bool completed);
  void onVodEof();
  void startProgressTimer();
  void holdSeek(Micros target);
  Micros shownPosition(const EngineState& s);
  void noteVideoConfirmed();
  void noteFailed();
  void recordWatch();
  void persistVodProgress(bool force);
  void onGuardRelock();
  platform::Task<void> disposeEngine();
  std::shared_ptr<PlayerEngine> takeEngine();
  void bgReopen(const QString& reason);
  void onLifeState(ui::AppLifecycleState state);
  void bgWatchVod();

  // Controls.
  void resetHideTimer();
  void desktopKey(DesktopPlayerKey key);
  // pressedAtMs: the key's own time, 0 when it has none.
  void onSystemBack(qint64 pressedAtMs);
  ui::KeyResult pickerKey(const ui::KeyEvent& event);
  ui::KeyResult cardKey(const ui::KeyEvent& event);
  platform::Task<void> chooseTrack(QString type, QString id);
  void openPicker(Picker kind, const QString& title, QList<PickerRow> rows, int focus);
  platform::Task<void> runPickerDialog(QPointer<ui::Navigator> navigator, int gen, QString title,
                                       QList<PickerRow> rows, int focus);
  void applyPickerChoice(int row);
  void closePickerDialog();
  void showMessage(const QString& text, int ms);

  // Audio and subtitle memory of movies and episodes.
  platform::Task<void> loadTrackMemories();
  void onTracksChanged();
  void applyAudioMemory();
  void applySubtitleMemory();
  void rememberAudioPick(const EngineTrack& track);
  void rememberSubtitlePick(const std::optional<EngineTrack>& track);
  std::optional<QString> audioKey();
  std::optional<EngineTrack> engineTrack(const QString& type, const QString& id) const;
  void selectQuietly(const QString& type, const QString& id);
  platform::Task<void> changeQuality(QString value);
  void moveFocus(int delta);
  void stepFocus(int delta);
  QList<int> controlOrder() const;
  void notify() { emit changed(); }
  void setSubtitleText(const QString& text);

  PlayerItem _item;
  Options _options;
  QPointer<ui::Route> _route;
  bool _shown = true;

  QPointer<PlayerEngine> _player;
  std::vector<QMetaObject::Connection> _subs;
  QString _quality = QStringLiteral("auto");
  int _openGen = 0;
  bool _busy = false;
  bool _opened = false;
  bool _openIssued = false;
  std::optional<qint64> _openAt;
  platform::Timer _setupDeadline;
  bool _stopPending = false;
  bool _keepPos = false;
  bool _loading = true;
  bool _playingNow = false;
  std::optional<int> _lastWidth;
  bool _adaptive = false;
  Micros _vodPos{0};
  Micros _vodDur{0};
  // The target of the user's last seek while the engine has not reported a position near it.
  std::optional<Micros> _seekHold;
  qint64 _seekHoldAt = 0;
  platform::Timer _progressTimer;
  bool _progressRunning = false;
  bool _watchRecorded = false;
  std::optional<qint64> _bufferingSince;
  Micros _lastLivePos{0};
  qint64 _livePosAt = 0;
  bool _livePosMoved = false;
  bool _started = false;
  bool _videoConfirmed = false;
  int _step = 0;
  bool _altUrl = false;
  platform::Timer _reopenTimer;
  platform::Timer _watchdog;
  bool _watchdogRunning = false;
  std::optional<QString> _error;
  bool _reconnecting = false;
  bool _rebuilding = false;
  Rung _rung = Rung::embed;
  bool _wedged = false;
  bool _wedgeProbe = false;
  QString _wedgeDetail;
  std::optional<LockWatch> _lockWatch;
  std::unique_ptr<EngineStatusCard> _card;
  QString _lastReason;
  int _recoveries = 0;
  bool _exiting = false;
  int _guardGen = 0;
  bool _guarded = false;
  qint64 _createdAt = 0;
  std::optional<qint64> _stopMs;
  std::optional<qint64> _openMs;
  VodResumeSession _resume;
  bool _resumeStartPending = false;
  bool _subsOn = true;
  QString _pickedSubId;
  bool _subMemoryDone = false;
  QString _pickedAudioId;
  bool _audioMemoryDone = false;
  std::optional<std::optional<QString>> _audKey;
  QStringList _openedUrls;

  // Controls.
  bool _controlsVisible = true;
  platform::Timer _hideTimer;
  int _focusedControl = -1;
  int _overlayFocus = 0;
  bool _muted = false;
  double _volume = 100;
  int _fitIndex = 0;
  std::optional<qint64> _lastBackAt;
  bool _lastBackStamped = false;  // _lastBackAt is a key's own time, not the clock's
  Picker _picker = Picker::none;
  int _pickerFocus = 0;
  QList<PickerRow> _pickerRows;
  QPointer<PlayerPickerDialog> _pickerDialog;
  int _pickerGen = 0;
  QString _message;
  platform::Timer _messageTimer;
  QString _subtitleText;

  // Background and return.
  QPointer<ui::LifecycleTracker> _lifecycle;
  int _lifeObserver = -1;
  std::optional<qint64> _pausedAt;
  bool _playingAtPause = false;
  platform::Timer _bgWatchTimer;
  Micros _bgWatchFrom{0};
};

}  // namespace ombrix::player
