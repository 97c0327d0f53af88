#pragma once
// The browser's own small libmpv engine for live previews: the panel's picture on this
// desktop and the picture of the live fullscreen view. Every engine is made and given up
// through the engine gate; before an open the library lock is checked, the properties, the
// open and the stop run under time bounds, a failed open recreates the engine once and then
// skips the item, and a library lock that stays held turns into the wedged state (the
// browser's wedged card) until the lock watch sees it free.
//
// A generation orders everything: every open and every stop raises it, and an asynchronous
// step whose generation is no longer current ends without touching the state. UI thread
// only; the owner's life is checked after each await.
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

#include "models/channel.h"
#include "platform/async.h"
#include "player/player_engine.h"
#include "player/player_engine_gate.h"

namespace ombrix {

// UHD by the name, else the group: the engine router's token test (superscript and
// full-width forms folded).
struct BigSessionPolicy {
  static bool looksUhd(const std::optional<QString>& name, const std::optional<QString>& group);
};

// What the engine reads from and tells the browser.
struct PreviewEngineHost {
  std::function<bool()> shown;
  // The fullscreen view is shown (buffering events act only then).
  std::function<bool()> fullscreen;
  // Volume 0 wanted: the view's own mute while it is shown, the panel's otherwise.
  std::function<bool()> muted;
  std::function<std::optional<Channel>(const QString& url)> channelForUrl;
  // Buffering began / ended while the fullscreen view is shown.
  std::function<void()> bufferingStarted;
  std::function<void()> bufferingEnded;
  // An open went through (the view's spinner goes).
  std::function<void()> openSettled;
  // The recreated engine failed too: the item is skipped (the view shows its stalled card).
  std::function<void()> retryFailed;
  // The engine was marked wedged (the view cancels its timers and clears its flags).
  std::function<void()> wedged;
  std::function<QString()> qualityPref;
  // Tests bring their own engine; default: a MpvEngine with a 40 MiB buffer.
  std::function<player::PlayerEngine*(QObject* parent)> engineFactory;
};

class BrowserPreviewEngine : public QObject {
  Q_OBJECT
public:
  static constexpr int kLockCheckMs = 20000;
  static constexpr int kOpenBoundMs = 15000;
  static constexpr int kPropsMs = 8000;
  static constexpr int kPropsLockMs = 15000;
  static constexpr int kStopBoundMs = 3000;
  static constexpr qint64 kBufferBytes = 41943040;

  explicit BrowserPreviewEngine(PreviewEngineHost host, QObject* parent = nullptr);
  ~BrowserPreviewEngine() override;

  // The 23 mpv properties of a preview engine, in the order they are set.
  static QList<QPair<QString, QString>> previewProperties(const QString& hlsBitrate);
  static player::HttpHeaders headersFor(const QString& url);

  // Completes when the open finished, failed or was overtaken; failures of the open itself
  // are handled inside (recreate once, then skip the item).
  platform::Task<void> openPreview(QString url);
  // Raises the generation and stops the engine (bounded, failures ignored); the engine stays.
  platform::Task<void> stopPreview();
  // Hands the engine to the gate's disposal chain.
  void teardown();
  // Pauses the engine, not waiting.
  void pause();
  // Sets the volume of the engine when there is one.
  void setVolume(double volume);
  // Sets "hls-bitrate" on the engine when there is one.
  platform::Task<void> setHlsBitrate(QString value);
  // The wedged card's Back: the lock watch ends and the card goes.
  void dismissWedge();

  player::PlayerEngine* engine() const { return _player.get(); }
  int generation() const { return _gen; }
  bool opening() const { return _opening; }
  qint64 openedAt() const { return _openedAt; }
  bool hasVideo() const { return _hasVideo; }
  bool uhd() const { return _uhd; }
  bool wedged() const { return _wedged; }
  QString wedgeReason() const { return _wedgeReason; }
  bool propsSet() const { return _propsSet; }
  QString rung() const { return _rung; }
  QString quality() const { return _quality; }
  void setQuality(const QString& quality) { _quality = quality; }
  // The URL opened last and not stopped since ("" when none).
  QString currentUrl() const { return _url; }
  int engineCount() const { return _made; }

signals:
  void changed();

private:
  bool shown() const { return !_host.shown || _host.shown(); }
  void ensurePlayer();
  platform::Task<bool> configurePatient(int gen);
  platform::Task<void> configureMpv();
  platform::Task<void> openOnce(int gen, QString url);
  platform::Task<void> openBody(int gen, QString url);
  void finishOpen(int gen);
  void markWedged(const QString& reason);
  void onBuffering();

  PreviewEngineHost _host;
  std::shared_ptr<player::PlayerEngine> _player;
  QString _rung;
  bool _propsSet = false;
  int _gen = 0;
  bool _opening = false;
  qint64 _openedAt = 0;
  bool _hasVideo = false;
  bool _uhd = false;
  bool _buffering = false;
  QString _quality = QStringLiteral("auto");
  bool _wedged = false;
  QString _wedgeReason;
  std::optional<player::LockWatch> _lockWatch;
  QString _url;
  int _made = 0;
};

}  // namespace ombrix
