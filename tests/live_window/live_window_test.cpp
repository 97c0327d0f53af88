// A live channel in the player's own window, as a person watches it: the player screen over
// the program's root view in a 1920x1080 window on OpenGL (Mesa's software rasterizer under an
// X server of the test's own), real libmpv playing with sound into a sound server's null sink,
// the controls hidden. Beside it mpv's own window, given the player's live options, plays the
// same channel from an origin of its own into the same sink. Ours keeps its picture to its
// sound as mpv's window does and shows as many of the channel's pictures as mpv shows.
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSGRendererInterface>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "main/app_services.h"
#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "player/player_screen.h"
#include "player/player_test_support.h"
#include "support/app_root.h"
#include "support/sound_server.h"
#include "ui/engine/ui_engine.h"

OMBRIX_TEST_PLAYS_SOUND();

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

constexpr int kSegmentMs = 2000;
constexpr int kSegments = 30;  // 60 s of stream with timestamps that run on
constexpr int kWatchMs = 12000;

// 2 s MPEG-TS segments of a 25 fps SD picture with sound, its timestamps running on from one
// segment to the next, made once with ffmpeg.
struct LiveSegments {
  QTemporaryDir dir;
  std::vector<std::string> data;
  LiveSegments() {
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir.path());
    ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    const QString seconds = QString::number(kSegments * kSegmentMs / 1000);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=720x576:rate=25:duration=" + seconds, "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=48000:duration=" + seconds, "-c:v", "libx264", "-preset",
                  "ultrafast", "-pix_fmt", "yuv420p", "-g", "25", "-c:a", "aac", "-b:a", "64k", "-f", "segment",
                  "-segment_time", "2", "-segment_format", "mpegts", "-reset_timestamps", "0", "seg%03d.ts"});
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) return;
    for (int i = 0; i < kSegments; ++i) {
      QFile f(dir.filePath(QStringLiteral("seg%1.ts").arg(i, 3, 10, QLatin1Char('0'))));
      if (!f.open(QIODevice::ReadOnly)) break;
      data.push_back(f.readAll().toStdString());
    }
  }
  bool made() const { return data.size() == size_t(kSegments); }
};

// A live HLS origin: three segments listed at its first request, one more every 2 s as it is
// recorded, the newest four in the window. Its clock starts with the first request.
class LiveOrigin {
public:
  explicit LiveOrigin(const LiveSegments& segments) : _segments(segments) {
    _server.Get("/live.m3u8", [this](const httplib::Request&, httplib::Response& res) {
      const int listed = listedNow();
      const int first = std::max(0, listed - 4);
      std::string body = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" +
                         std::to_string(first) + "\n";
      for (int i = first; i < listed; ++i) body += "#EXTINF:2.0,\nseg" + std::to_string(i) + ".ts\n";
      res.set_content(body, "application/vnd.apple.mpegurl");
    });
    _server.Get(R"(/seg(\d+)\.ts)", [this](const httplib::Request& req, httplib::Response& res) {
      const int index = std::stoi(req.matches[1].str());
      if (index < 0 || index >= listedNow()) {
        res.status = 404;
        return;
      }
      res.set_content(_segments.data[size_t(index)], "video/mp2t");
    });
    _port = _server.bind_to_any_port("127.0.0.1");
    _thread = std::thread([this] { _server.listen_after_bind(); });
  }
  ~LiveOrigin() {
    _server.stop();
    if (_thread.joinable()) _thread.join();
  }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1/live.m3u8").arg(_port); }

private:
  int listedNow() {
    std::lock_guard lock(_mutex);
    const auto now = std::chrono::steady_clock::now();
    if (!_firstRequest) _firstRequest = now;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now - *_firstRequest).count();
    return std::min(kSegments, 3 + int(ms / kSegmentMs));
  }
  const LiveSegments& _segments;
  httplib::Server _server;
  std::thread _thread;
  int _port = 0;
  std::mutex _mutex;
  std::optional<std::chrono::steady_clock::time_point> _firstRequest;
};

// What one player did while watched: libmpv's A-V difference four times a second and the
// pictures shown.
struct Watched {
  double worstSync = 0;
  int readings = 0;
  int offReadings = 0;  // 0.1 s or more off
  double picturesPerSecond = 0;
  double droppedPerSecond = 0;  // libmpv's: late at its output or at the decoder
  void addSync(double avsync) {
    worstSync = std::max(worstSync, std::abs(avsync));
    if (std::abs(avsync) >= 0.1) ++offReadings;
    ++readings;
  }
  double offShare() const { return readings > 0 ? double(offReadings) / readings : 1.0; }
  std::string text() {
    char out[200];
    std::snprintf(out, sizeof out,
                  "worst A-V %.3f s, %d of %d readings 0.1 s or more off, %.1f pictures a second shown, %.1f a second dropped by libmpv",
                  worstSync, offReadings, readings, picturesPerSecond, droppedPerSecond);
    return out;
  }
};

// A property's text on the engine thread, empty when libmpv has none.
platform::Task<QString> propOrNone(MpvEngine& engine, const char* name) {
  QString text;
  try {
    auto reading = engine.propertyText(QString::fromLatin1(name));
    text = co_await reading;
  } catch (const std::exception&) {
  }
  co_return text;
}

std::optional<double> numberProp(MpvEngine& engine, const char* name) {
  bool ok = false;
  const double value = QCoro::waitFor(propOrNone(engine, name)).toDouble(&ok);
  return ok ? std::optional<double>(value) : std::nullopt;
}

// Runs the event loop for `ms`.
void runFor(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// mpv's own window asked through its IPC socket.
class MpvWindow {
public:
  MpvWindow(const QString& url, const QString& socketPath) : _socketPath(socketPath) {
    const QStringList options = {
        "--no-config", "--really-quiet", "--ao=pulse", "--vo=gpu", "--gpu-sw", "--geometry=1920x1080+0+0",
        "--no-border", "--input-ipc-server=" + socketPath,
        // The player's options for a live channel that bear on its timing and buffering.
        "--cache=yes", "--cache-secs=8", "--demuxer-max-bytes=25165824", "--demuxer-max-back-bytes=25165824",
        "--demuxer-readahead-secs=3", "--demuxer-lavf-analyzeduration=0.5", "--demuxer-lavf-probesize=500000",
        "--cache-pause=no", "--cache-pause-initial=no", "--demuxer-cache-wait=no",
        "--demuxer-lavf-o=fflags=+discardcorrupt", "--network-timeout=5", "--force-seekable=yes", "--hr-seek=yes",
        "--video-sync=audio", "--interpolation=no", "--video-latency-hacks=yes", "--framedrop=decoder+vo",
        "--audio-buffer=0.5", "--video-timing-offset=0", "--keep-open=yes"};
    _process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    _process.start(QStringLiteral("mpv"), options + QStringList{url});
  }
  ~MpvWindow() {
    if (_socket.state() == QLocalSocket::ConnectedState) command("{\"command\":[\"quit\"]}");
    if (!_process.waitForFinished(10000)) {
      _process.kill();
      _process.waitForFinished(5000);
    }
    QFile::remove(_socketPath);
  }
  bool connect(int limitMs) {
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < limitMs && _process.state() != QProcess::NotRunning) {
      _socket.connectToServer(_socketPath);
      if (_socket.waitForConnected(500)) return true;
      _socket.abort();
      QThread::msleep(100);
    }
    return false;
  }
  std::optional<double> number(const char* property) {
    const QJsonValue data = command("{\"command\":[\"get_property\",\"" + QByteArray(property) + "\"]}").value("data");
    return data.isDouble() ? std::optional<double>(data.toDouble()) : std::nullopt;
  }

private:
  QJsonObject command(const QByteArray& line) {
    _socket.write(line + "\n");
    _socket.flush();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 5000) {
      while (_socket.canReadLine()) {
        const QJsonObject o = QJsonDocument::fromJson(_socket.readLine()).object();
        if (o.contains("error") && !o.contains("event")) return o;
      }
      _socket.waitForReadyRead(100);
    }
    return {};
  }
  QString _socketPath;
  QProcess _process;
  QLocalSocket _socket;
};

// mpv's own window on its own origin (its clock starts with mpv's first request, as ours did).
std::optional<Watched> watchMpvWindow(const LiveSegments& segments) {
  if (QStandardPaths::findExecutable(QStringLiteral("mpv")).isEmpty()) return std::nullopt;
  LiveOrigin origin(segments);
  MpvWindow mpv(origin.url(), QDir::tempPath() + QStringLiteral("/ombrix-live-window-%1.sock").arg(getpid()));
  if (!mpv.connect(30000)) return std::nullopt;
  // Playing for 3 s with its sound, as ours was before it was watched.
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 30000 && !(mpv.number("time-pos").value_or(0) > 3 && mpv.number("avsync"))) QThread::msleep(100);
  Watched w;
  double lastFrame = mpv.number("estimated-frame-number").value_or(0);
  double lastDrops = mpv.number("frame-drop-count").value_or(0) + mpv.number("decoder-frame-drop-count").value_or(0);
  const double dropsAtStart = lastDrops;
  double shown = 0;
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < kWatchMs) {
    QThread::msleep(250);
    if (const std::optional<double> avsync = mpv.number("avsync")) w.addSync(*avsync);
    const double frame = mpv.number("estimated-frame-number").value_or(lastFrame);
    const double drops = mpv.number("frame-drop-count").value_or(0) + mpv.number("decoder-frame-drop-count").value_or(0);
    shown += (frame - lastFrame) - (drops - lastDrops);
    lastFrame = frame;
    lastDrops = drops;
  }
  w.picturesPerSecond = shown * 1000.0 / double(clock.elapsed());
  const double drops = mpv.number("frame-drop-count").value_or(0) + mpv.number("decoder-frame-drop-count").value_or(0);
  w.droppedPerSecond = (drops - dropsAtStart) * 1000.0 / double(clock.elapsed());
  return w;
}

}  // namespace

// Run only by the test below, in a child of this program under its own X server.
TEST(LiveWindow, DISABLED_Child) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by InStepAsMpvsOwnWindow";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  resetGate();
  ASSERT_FALSE(qgetenv("PULSE_SERVER").isEmpty()) << "no sound server";
  LiveSegments segments;
  ASSERT_TRUE(segments.made()) << "ffmpeg could not make the live segments";
  auto prefs = std::make_shared<platform::MemoryPreferences>();
  platform::Preferences::setInstanceForTests(prefs);
  const auto unsetPrefs = qScopeGuard([] { platform::Preferences::setInstanceForTests(nullptr); });

  Watched ours;
  {
    LiveOrigin origin(segments);
    ui::UiEngine engine{{}};
    ASSERT_TRUE(engine.createView({1920, 1080}));
    std::optional<AppServices> services;
    services.emplace(engine, *prefs);
    ASSERT_TRUE(test::showAppRoot(engine, *services));
    auto home = engine.navigator().push(std::make_unique<ui::Route>(QStringLiteral("Home")));
    PlayerItem item;
    item.url = origin.url();
    item.title = QStringLiteral("Live");
    item.type = QStringLiteral("live");
    item.contentId = QStringLiteral("live-window");
    // The program's own engine: libmpv with its sound output.
    auto route = PlayerScreen::makeRoute(item, PlayerScreen::Options{});
    auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
    ASSERT_NE(screen, nullptr);
    auto pushed = engine.navigator().push(std::move(route));
    screen->start();
    MpvVideoItem* video = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      QQuickItem* root = engine.view()->rootObject();
      video = root ? root->findChild<MpvVideoItem*>(QStringLiteral("playerVideo")) : nullptr;
      return video && video->framesShown() > 0 && screen->playingNow();
    }, 60000));
    ASSERT_EQ(engine.view()->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    EXPECT_TRUE(video->openGl());
    EXPECT_EQ(engine.view()->size(), QSize(1920, 1080));
    auto* mpv = qobject_cast<MpvEngine*>(screen->engineObject());
    ASSERT_NE(mpv, nullptr);
    EXPECT_EQ(QCoro::waitFor(propOrNone(*mpv, "current-ao")), QStringLiteral("pulse"));
    screen->hideControls();
    // Playing for 3 s on end, the controls' fade over.
    QElapsedTimer steady;
    steady.start();
    ASSERT_TRUE(waitUntil([&] {
      if (screen->loading() || !screen->playingNow()) steady.restart();
      return steady.elapsed() >= 3000;
    }, 30000));

    const int shown0 = video->framesShown();
    const auto dropped = [&] {
      return numberProp(*mpv, "frame-drop-count").value_or(0) + numberProp(*mpv, "decoder-frame-drop-count").value_or(0);
    };
    const double dropped0 = dropped();
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kWatchMs) {
      runFor(250);
      if (const std::optional<double> avsync = numberProp(*mpv, "avsync")) ours.addSync(*avsync);
    }
    ours.picturesPerSecond = (video->framesShown() - shown0) * 1000.0 / double(clock.elapsed());
    ours.droppedPerSecond = (dropped() - dropped0) * 1000.0 / double(clock.elapsed());
    EXPECT_EQ(screen->recoveries(), 0) << screen->lastReason().toStdString();
    screen->exitPlayer();
    ASSERT_TRUE(waitUntil([&] { return pushed.isReady(); }, 20000));
    ASSERT_TRUE(waitUntil([] { return PlayerEngineGate::pendingDisposals() == 0; }, 20000));
  }
  std::printf("ours:             %s\n", ours.text().c_str());

  std::optional<Watched> reference = watchMpvWindow(segments);
  if (reference) std::printf("mpv's own window: %s\n", reference->text().c_str());
  else std::printf("mpv's own window: not run (Debian's mpv is not installed)\n");
  std::fflush(stdout);

  ASSERT_GT(ours.readings, 30) << "no sound played";
  // In step as mpv's window is: on a quiet machine both stay within a few hundredths of a
  // second; beside other work both drift a little.
  const double offAllowed = std::max(0.05, reference ? reference->offShare() + 0.05 : 0.0);
  const double worstAllowed = std::max(0.2, reference ? reference->worstSync + 0.1 : 0.0);
  EXPECT_LE(ours.offShare(), offAllowed) << ours.text();
  EXPECT_LE(ours.worstSync, worstAllowed) << ours.text();
  // As many of the channel's 25 pictures a second as mpv's window shows.
  const double picturesWanted = reference ? std::min(23.0, reference->picturesPerSecond - 1.5) : 22.0;
  EXPECT_GE(ours.picturesPerSecond, picturesWanted) << ours.text();
}

TEST(LiveWindow, InStepAsMpvsOwnWindow) {
  runOpenGlChildren({"LiveWindow.DISABLED_Child"}, {}, QStringLiteral("1920x1080x24"));
}
