#pragma once
// The libmpv engine. Every libmpv call runs on the engine thread (EngineExecutor); observed
// properties and events come back to the UI loop as the PlayerEngine signals. The engine is
// locked down: network protocols only (playlists such as HLS may only point at network
// addresses), no ytdl, no scripts or config files, stream TLS verified against the system's
// certificates, and every URL's scheme is checked before it is opened. Video goes nowhere ("vo" null) until a view attaches
// a render context (MpvVideoItem). Text subtitles reach the view as text (EngineState::subtitleText),
// which draws them itself; libmpv draws only image subtitles into the picture.
#include <QImage>
#include <QSize>
#include <algorithm>
#include <functional>
#include <memory>

#include "platform/timer.h"
#include "player/playback_wait.h"
#include "player/player_engine.h"
#include "player/video_placement.h"

struct mpv_render_context;
struct mpv_render_param;

namespace ombrix {
class AsyncEvent;
}

namespace ombrix::player {

struct MpvCore;
class MpvGlRenderer;

class MpvEngine : public PlayerEngine {
  Q_OBJECT
public:
  struct Options {
    bool nullAudio;  // "ao" null (tests, headless)
    // Forward and backward demuxer buffer in bytes (0, as when left out: libmpv's default).
    qint64 bufferBytes;
    // How long an opened file waits for an attached OpenGL view's render context before it
    // goes on without a picture.
    int viewWaitMs = 3000;
    // libmpv's "audio-device" ("driver/device", e.g. "alsa/null"), its driver as "ao"; empty:
    // libmpv's own choice.
    QString audioDevice;
  };
  explicit MpvEngine(Options options, QObject* parent = nullptr);
  ~MpvEngine() override;

  // The schemes an open accepts.
  // Once at start-up, before any engine: libmpv reads numbers in the C locale only. The
  // library opens with the first engine; a missing one fails that engine's start.
  static bool initLibrary();
  // Opens the library now, once, off the UI thread, where a start is likely soon (a live
  // channel has the focus): the first engine then skips its loading.
  static void loadLibraryAhead();
  static bool schemeAllowed(const QString& url);
  // The lavf protocol whitelist merged into "demuxer-lavf-o" and "stream-lavf-o".
  static QString protocolWhitelist();
  // A lavf option list with our whitelist appended (any given whitelist is dropped).
  static QString withWhitelist(const QString& lavfOptions);

  const EngineState& state() const override { return _state; }
  bool disposed() const override { return _disposed; }

  platform::Task<void> setProperty(QString name, QString value) override;
  platform::Task<void> setProperties(QList<QPair<QString, QString>> properties) override;
  platform::Task<void> open(QString url, std::optional<Micros> start, HttpHeaders headers) override;
  platform::Task<void> stop() override;
  platform::Task<void> selectTrack(QString type, QString id) override;
  platform::Task<void> dispose() override;
  void play() override;
  void pause() override;
  void seek(Micros position) override;
  void seekRelative(Micros delta) override;
  void setLive(bool live) override { _live = live; }
  void setVolume(double volume) override;

  // The "start" property's value for an open (seconds, or "none"), and the "loadfile"
  // command an open sends: the form every libmpv version reads the same way.
  static QString startPropertyText(std::optional<Micros> start);
  static QList<QByteArray> loadfileCommand(const QString& url);

  // The waiting rules' readings of the demuxer (player/playback_wait.h).
  using CacheState = player::CacheState;
  using IdleWait = player::IdleWait;
  static double mediaRateSample(const CacheState& cache) { return PlaybackWait::mediaRateSample(cache); }

  // The name libmpv gives the player's sound in the system's mixer: the player's own.
  static QString soundClientName();

  // Reads a property as text on the engine thread (tests and diagnostics).
  platform::Task<QString> propertyText(QString name);

  // Video view. A software view gets a software render context made here (it switches "vo"
  // to libmpv) and renders the newest frame into an image at the video's size on its own
  // thread (MpvSwWorker; never the engine thread nor the UI thread). An OpenGL view makes its
  // context on its window's video thread (MpvGlRenderer), and libmpv scales into the view by
  // setViewFit.
  enum class ViewKind { Software, OpenGL };
  void attachView(ViewKind kind = ViewKind::Software);
  void detachView();
  // The newest frame into `target` (RGBX) with the software render context, if a new one is
  // there; skipped when the engine thread holds the context (tests).
  bool renderFrame(QImage& target);
  // The same for a software view's own thread, which waits for the context instead: the
  // engine thread holds it while it frees it, seconds on a busy stream.
  static bool renderSoftware(MpvCore& core, QImage& target);
  // Tests: called inside each software render, on the thread that renders, so a test can hold
  // libmpv there.
  static void setSoftwareRenderHookForTests(std::function<void()> hook);
  bool viewAttached() const { return _viewAttached; }
  // "contain" (letterboxed), "cover" (cropped to fill the view) or "fill" (stretched).
  void setViewFit(const QString& fit);
  // The picture libmpv's output is set up for (UI thread; announced by pictureChanged). A view
  // may read it in its scene graph's sync.
  const VideoPictureSize& picture() const { return _picture; }

signals:
  void frameReady();
  void pictureChanged();
  // dispose() began: an OpenGL view lets go of its render context at its next sync.
  void disposing();

private:
  friend struct MpvCore;
  friend class MpvGlRenderer;
  struct Event;
  void applyEvents(const std::vector<Event>& events);
  QString failureText(const QString& engineText) const;
  void releaseGlViewWait();
  void glViewMadeContext();
  void awaitRestart();
  bool seekPlays();
  void seekWith(QByteArray secs, const char* flags);
  static platform::Task<int> refusalStatus(QString url, HttpHeaders headers);

  std::shared_ptr<MpvCore> _core;
  EngineState _state;
  VideoPictureSize _picture;
  bool _disposed = false;
  bool _viewAttached = false;
  bool _paused = false;
  bool _coreIdle = true;
  bool _pausedForCache = false;
  bool _eof = false;
  bool _loaded = false;
  bool _libmpvDrawsSubs = false;  // an image subtitle track is selected
  // An open or seek of ours is under way until playback runs again after its file start or
  // seek event (an idle core meanwhile is loading).
  bool _restartPending = false;
  bool _restartBegun = false;
  CacheState _cache;
  // When playback waits, and the refills, stands and sound reloads it leads to.
  PlaybackWait _wait;
  platform::Timer _waitCheck;
  qint64 _positionMovedAt = 0;
  void notePicture();
  quint64 _picturesSeen = 0;
  // A refill keeps libmpv paused: its pause is none of the person's. The echo of that pause
  // may come after the refill ended; a pause of libmpv's that comes up to a second later is
  // taken for it.
  bool _holdApplied = false;
  bool _live = false;
  bool _holdEchoDue = false;
  qint64 _staleEchoUntil = 0;
  void applyWait(const WaitVerdict& verdict);
  void releaseHold(bool play);
  quint64 _confirmSerial = 0;  // a reading for an older stand is dropped
  void askFreshPosition();
  void freshPosition(quint64 serial, bool known, double seconds);
  quint64 _idleSerial = 0;
  void askFreshCache();
  void freshCache(quint64 serial, bool known, const CacheState& cache);
  // libmpv does not tell "eof-reached" for a seek that lands at the end while paused: after
  // such a seek's restart the end is asked of it.
  quint64 _endSerial = 0;
  void askFreshEnd(int triesLeft);
  void freshEnd(quint64 serial, bool reached, int triesLeft);
  qint64 _pendingEntry = -1;  // playlist entry of the file started last
  qint64 _endedEntry = -1;    // the file ended last, and why it failed ("" when it did not)
  QString _endedError;
  int _httpStatus = 0;
  quint64 _openSerial = 0;  // HTTP refusal logged for the file started last
  std::shared_ptr<struct MpvOpenWait> _openWait;
  // Set once an attached OpenGL view made its render context (null without such a view).
  std::shared_ptr<AsyncEvent> _glViewReady;
  int _viewWaitMs;
};

// An engine's pictures drawn with libmpv's OpenGL renderer. Made, used and destroyed on one
// thread with one GL context current (MpvGlWorker's), and it calls no other libmpv function
// there. It holds the engine's core, so an engine ended meanwhile keeps its library handle
// until this has freed the render context.
class MpvGlRenderer {
public:
  using GetProcAddress = void* (*)(void* context, const char* name);
  using Wake = void (*)(void* context);
  // The engine's core, taken where the engine may be read (the UI thread, or a scene graph
  // sync while it waits); null for an ended engine.
  static std::shared_ptr<MpvCore> coreOf(const MpvEngine* engine);
  // Null when the core has no library handle (ended, failed, not yet made) or another view
  // holds it. Each new frame calls `wake` (from a libmpv thread; it must not call libmpv) and
  // is announced by the engine's frameReady on the UI thread.
  static std::unique_ptr<MpvGlRenderer> create(std::shared_ptr<MpvCore> core, GetProcAddress getProcAddress,
                                               void* procContext, Wake wake, void* wakeContext);
  ~MpvGlRenderer();
  MpvGlRenderer(const MpvGlRenderer&) = delete;
  MpvGlRenderer& operator=(const MpvGlRenderer&) = delete;

  // True when a newer frame waits to be drawn.
  bool frameWaiting();
  // Draws the newest frame into the framebuffer object, scaled to its size by libmpv.
  bool render(int framebuffer, int width, int height, bool flipY);
  // Takes the newest frame as drawn without drawing it: libmpv waits for each frame it
  // announced to be drawn (up to 0.2 s, then drops it). Its next render draws it again.
  bool skip();
  // Tests: called before each render (and skip) on the thread that renders, so a test can hold it there.
  static void setRenderHookForTests(std::function<void()> hook);

private:
  MpvGlRenderer(std::shared_ptr<MpvCore> core, mpv_render_context* context, Wake wake, void* wakeContext);
  static void onUpdate(void* self);
  bool renderWith(mpv_render_param* params);
  std::shared_ptr<MpvCore> _core;
  mpv_render_context* _context;
  Wake _wake;
  void* _wakeContext;
};

}  // namespace ombrix::player
