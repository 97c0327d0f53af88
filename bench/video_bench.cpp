// Video playback in a 1920x1080 window under Xvfb (OpenGL through Mesa), beside mpv's own
// player (Debian's "mpv") in the same window size.
// - Files: a 1080p60 and a 2160p30 file made with ffmpeg, each played for 20 s in a bare video
//   view. Reported per player: frames presented, libmpv's own counters (frames dropped by the
//   output and by the decoder, frames late, frames of the file passed), the process's CPU in
//   cores, and for ours the UI, render and video threads' CPU in ms per presented frame
//   and the frames the scene graph drew per second. Goal: no more drops than mpv's player, the
//   UI thread under 1 ms a frame.
// - The 1080p60 file again on the software scene graph (QT_QUICK_BACKEND=software), ours alone:
//   the UI thread's and the software view's render thread's CPU a presented frame.
// - Live: the demo provider's SD live channel (320x180, 25 fps) in the program's own player
//   screen, 20 s with its controls hidden and 20 s with them shown: the frames the scene graph
//   drew and the pictures libmpv gave per second, and the CPU, beside mpv's own window on the
//   stream ours opened. Goal: a frame drawn per new picture (25 a second), not per display
//   refresh.
// - Live start: the same channel started in three fresh programs, twice each (the first start
//   after launch, then the next): when each phase ended and the UI loop's longest hold before
//   and after the engine's open.
// - Live under load: the same channel and the same mpv windows with busy loops pinned one to
//   each core (--busy=N loops, default one a core) beside each player: the share of time the
//   spinner showed, the reopens, the pictures shown per second, and mpv's pictures per second
//   and the share of time it paused for its cache. Goal: a channel whose data keeps coming
//   plays on as in mpv (no spinner, no reopen).
// - Live, both sides: libmpv's A-V difference ("avsync": the worst and the share of readings
//   0.1 s or more off), the share of time its core idled, and the longest the picture stood.
// - With --sound both sides play with sound, into a null sink (PulseAudio's module-null-sink,
//   which keeps real time and reports its latency) of a sound server of the benchmark's own:
//   libmpv runs on the audio clock then, as on a person's machine. Without it neither side has
//   a sound device. The bare files report the share of time ours waited for data too.
// - A slow provider (BM_VideoTrickle): a 1.6 Mbit/s film served at --pace=P of its rate (default
//   0.6) from the benchmark's own server, 60 s in the program's player screen and in mpv's
//   window (its default settings): the spinner's spells and time (mpv: paused for its cache),
//   the stutters (the position standing 0.3 s or more while the screen says it plays) and the
//   longest unbroken stretch of playing. With --live the same media is a live channel: one
//   endless MPEG-TS, 4 s ahead at first, then at P of real time.
//   build-bench/bench/bench_video [--display=:N] [--port=N] [--busy=N] [--runs=N] [--sound] [--pace=P] [--live] --benchmark_filter=Video
// --display takes an X server that runs already (default: an Xvfb of its own on a free number);
// --port the demo provider's port (default: a free one). The 1080p and 2160p files take a minute
// or two of ffmpeg on the first run.
#include "main/app_main.h"
#include "l10n/localization_bridge.h"
#include "main/app_services.h"
#include "platform/preferences.h"
#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "player/player_screen.h"
#include "ui/engine/navigator.h"
#include "ui/engine/ui_engine.h"
#include "support/stall_probe.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace ombrix;
using namespace ombrix::player;

bool ombrixBenchNeedsGui() { return true; }

namespace {

constexpr int kPlaySeconds = 20;

// The X server and the demo provider's port given on the command line (empty, 0: our own).
QString& vbDisplayArg() {
  static QString display;
  return display;
}
int& vbPortArg() {
  static int port = 0;
  return port;
}
int& vbBusyArg() {
  static int busy = 0;
  return busy;
}
int& vbRunsArg() {
  static int runs = 0;
  return runs;
}
bool& vbSoundArg() {
  static bool sound = false;
  return sound;
}
double& vbPaceArg() {
  static double pace = 0.6;
  return pace;
}
bool& vbLiveTrickleArg() {
  static bool live = false;
  return live;
}

}  // namespace

bool ombrixBenchTakeArgument(const char* arg) {
  if (std::strncmp(arg, "--display=", 10) == 0) {
    vbDisplayArg() = QString::fromLocal8Bit(arg + 10);
    return true;
  }
  if (std::strncmp(arg, "--port=", 7) == 0) {
    vbPortArg() = std::atoi(arg + 7);
    return true;
  }
  if (std::strncmp(arg, "--busy=", 7) == 0) {
    vbBusyArg() = std::atoi(arg + 7);
    return true;
  }
  if (std::strncmp(arg, "--runs=", 7) == 0) {
    vbRunsArg() = std::atoi(arg + 7);
    return true;
  }
  if (std::strncmp(arg, "--pace=", 7) == 0) {
    vbPaceArg() = std::atof(arg + 7);
    return true;
  }
  if (std::strcmp(arg, "--sound") == 0) {
    vbSoundArg() = true;
    return true;
  }
  if (std::strcmp(arg, "--live") == 0) {
    vbLiveTrickleArg() = true;
    return true;
  }
  return false;
}

namespace {

// CPU seconds of this process, of one of its threads, or of another process (/proc stat).
double vbCpuSeconds(const QString& statPath) {
  std::ifstream in(statPath.toStdString());
  std::string line;
  if (!std::getline(in, line)) return -1;
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return -1;
  QStringList fields = QString::fromStdString(line.substr(close + 2)).split(' ');
  // Fields after the name: state is 0, utime 11, stime 12.
  if (fields.size() < 13) return -1;
  return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

QString vbThreadNamed(const QString& name) {
  for (const QString& tid : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(tid));
    if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name.toUtf8()) return tid;
  }
  return {};
}

// The two files, made once beside the program.
QString vbMedia(const char* name, const char* size, int rate) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/video_bench_media");
  QDir().mkpath(dir);
  const QString file = dir + "/" + name;
  if (QFile::exists(file)) return file;
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // testsrc2 moves everywhere in the picture; high profile with B-frames as broadcasters send.
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3").arg(size).arg(rate).arg(kPlaySeconds + 10), "-f",
                "lavfi", "-i", QStringLiteral("sine=frequency=440:sample_rate=48000:duration=%1").arg(kPlaySeconds + 10),
                "-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-g",
                QString::number(rate * 2), "-c:a", "aac", "-f", "mpegts", file + ".part"});
  if (!ffmpeg.waitForFinished(1800000) || ffmpeg.exitCode() != 0) return {};
  QFile::rename(file + ".part", file);
  return file;
}

// Serves the files on 127.0.0.1 (the engine opens network addresses only).
struct VbServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  explicit VbServer(const QString& dir) {
    server.set_mount_point("/", dir.toStdString());
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~VbServer() {
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

struct VbXvfb {
  QProcess process;
  QString display;
  VbXvfb() {
    if (!vbDisplayArg().isEmpty()) {
      display = vbDisplayArg();
      return;
    }
    int fds[2];
    if (pipe(fds) != 0) return;
    process.setChildProcessModifier([fds] { close(fds[0]); });
    process.setStandardErrorFile(QProcess::nullDevice());
    // -noreset: a reset when one player leaves would drop the next one mid-connect.
    process.start(QStringLiteral("Xvfb"), {"-displayfd", QString::number(fds[1]), "-screen", "0", "1920x1080x24",
                                           "-nolisten", "tcp", "-noreset"});
    close(fds[1]);
    QByteArray number;
    pollfd pfd{fds[0], POLLIN, 0};
    while (process.waitForStarted(10000) && !number.contains('\n') && poll(&pfd, 1, 30000) > 0) {
      char buf[32];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, int(n));
    }
    close(fds[0]);
    if (!number.trimmed().isEmpty()) display = ":" + QString::fromLatin1(number.trimmed());
  }
  ~VbXvfb() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    process.waitForFinished(10000);
  }
};

// A PulseAudio server of the benchmark's own with a null sink as its only output, for both
// players (--sound): its address goes to each player as PULSE_SERVER. Empty without --sound or
// when it did not start.
struct VbSound {
  QTemporaryDir dir;
  QProcess process;
  QString server;
  VbSound() {
    if (!vbSoundArg() || !dir.isValid()) return;
    const QString socket = dir.path() + QStringLiteral("/native");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"HOME", "XDG_RUNTIME_DIR", "XDG_CONFIG_HOME"}) env.insert(QLatin1String(name), dir.path());
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(dir.path() + QStringLiteral("/server.log"));
    // No configuration files, no session bus, never idles out.
    process.start(QStringLiteral("pulseaudio"),
                  {"--daemonize=no", "--system=no", "-n", "--use-pid-file=no", "--exit-idle-time=-1",
                   "--load=module-native-protocol-unix socket=" + socket + " auth-anonymous=1",
                   "--load=module-null-sink sink_name=ombrix_bench_null"});
    if (!process.waitForStarted(10000)) return;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 10000 && process.state() == QProcess::Running && !QFileInfo::exists(socket))
      QThread::msleep(50);
    if (QFileInfo::exists(socket)) server = QStringLiteral("unix:") + socket;
  }
  ~VbSound() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
  }
};

// The sound server both sides play into; null without --sound.
VbSound*& vbSound() {
  static VbSound* sound = nullptr;
  return sound;
}

// The sound server of one benchmark's run (--sound), known to its children and mpv meanwhile;
// `failed` when asked for and it did not start.
struct VbSoundScope {
  std::optional<VbSound> sound;
  bool failed = false;
  VbSoundScope() {
    if (!vbSoundArg()) return;
    sound.emplace();
    failed = sound->server.isEmpty();
    vbSound() = &*sound;
  }
  ~VbSoundScope() { vbSound() = nullptr; }
};

// A child run of ours plays with sound when this is set (the server's address).
bool vbChildHasSound() { return !qEnvironmentVariable("OMBRIX_VIDEO_BENCH_SOUND").isEmpty(); }

// libmpv's counters of one player at one moment.
struct VbCounters {
  double dropped = 0, decoderDropped = 0, delayed = 0, frameNumber = 0;
};

void vbReport(benchmark::State& state, const QJsonObject& r) {
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it.value().isDouble()) state.counters[it.key().toStdString()] = it.value().toDouble();
}

// libmpv's "avsync" (the picture's lead over its sound, s) and "core-idle", sampled: the largest
// difference, the share of readings 0.1 s or more off, and the share with the core idle.
struct VbSyncSamples {
  int readings = 0, off = 0, idle = 0, samples = 0;
  double worst = -1;
  void add(const QString& avsync, bool coreIdle) {
    ++samples;
    if (coreIdle) ++idle;
    bool ok = false;
    const double a = std::abs(avsync.toDouble(&ok));
    if (!ok || avsync.isEmpty()) return;
    ++readings;
    if (a >= 0.1) ++off;
    worst = std::max(worst, a);
  }
  void report(QJsonObject& r) const {
    r["avsync_worst_s"] = worst;
    r["avsync_off_share"] = readings > 0 ? double(off) / readings : -1;
    r["core_idle_share"] = samples > 0 ? double(idle) / samples : -1;
  }
};

// ---- ours: a child run of this program on the X server -------------------------------------

QString vbProp(MpvEngine& engine, const char* name) {
  auto text = engine.propertyText(QString::fromLatin1(name));
  try {
    return QCoro::waitFor(std::move(text));
  } catch (const std::exception&) {
    return {};
  }
}

VbCounters vbCountersOf(MpvEngine& engine) {
  return {vbProp(engine, "frame-drop-count").toDouble(), vbProp(engine, "decoder-frame-drop-count").toDouble(),
          vbProp(engine, "vo-delayed-frame-count").toDouble(), vbProp(engine, "estimated-frame-number").toDouble()};
}

void vbRunFor(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// The frames a window's scene graph drew, counted as they are swapped (on the render thread
// under the threaded render loop).
struct VbFramesDrawn {
  std::atomic<int> count{0};
  QMetaObject::Connection connection;
  explicit VbFramesDrawn(QQuickWindow* window) {
    connection = QObject::connect(
        window, &QQuickWindow::frameSwapped, window, [this] { count.fetch_add(1); }, Qt::DirectConnection);
  }
  ~VbFramesDrawn() { QObject::disconnect(connection); }
};

// Plays the URL in a full-HD window and prints one line of figures.
void BM_VideoChildPlay(benchmark::State& state) {
  const QString url = qEnvironmentVariable("OMBRIX_VIDEO_BENCH_URL");
  if (url.isEmpty()) {
    state.SkipWithError("run by BM_Video*");
    return;
  }
  for (auto _ : state) {
    QQuickWindow window;
    window.setColor(Qt::black);
    window.resize(1920, 1080);
    auto* item = new MpvVideoItem(window.contentItem());
    item->setSize(QSizeF(1920, 1080));
    VbFramesDrawn drawn(&window);
    window.show();
    auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{!vbChildHasSound()});
    item->setEngine(engine.get());
    auto opening = engine->open(url, std::nullopt, {});
    try {
      QCoro::waitFor(std::move(opening));
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    // Measured from the first second on, once playback settled.
    QElapsedTimer wait;
    wait.start();
    while (item->framesShown() < 1 && wait.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    vbRunFor(1000);
    const QString renderTid = vbThreadNamed(QStringLiteral("QSGRenderThread"));
    // libmpv's drawing: the OpenGL view's video thread, or the software view's own.
    const bool software = window.rendererInterface()->graphicsApi() != QSGRendererInterface::OpenGL;
    const QString videoTid = vbThreadNamed(software ? QStringLiteral("mpv-sw-render") : QStringLiteral("MpvVideo"));
    const QString uiStat = QStringLiteral("/proc/self/task/%1/stat").arg(gettid());
    const QString renderStat = QStringLiteral("/proc/self/task/%1/stat").arg(renderTid);
    const QString videoStat = QStringLiteral("/proc/self/task/%1/stat").arg(videoTid);
    const VbCounters c0 = vbCountersOf(*engine);
    const int shown0 = item->framesShown();
    const int drawn0 = drawn.count.load();
    const double ui0 = vbCpuSeconds(uiStat), render0 = renderTid.isEmpty() ? 0 : vbCpuSeconds(renderStat);
    const double video0 = videoTid.isEmpty() ? 0 : vbCpuSeconds(videoStat);
    const double cpu0 = vbCpuSeconds(QStringLiteral("/proc/self/stat"));
    // The share of time the engine said it waited for data (the spinner a screen shows).
    int samples = 0, buffering = 0;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, engine.get(), [&] {
      ++samples;
      if (engine->state().buffering) ++buffering;
    });
    sampler.start(100);
    QElapsedTimer clock;
    clock.start();
    vbRunFor(kPlaySeconds * 1000);
    sampler.stop();
    const double seconds = clock.elapsed() / 1000.0;
    const int drawnFrames = drawn.count.load() - drawn0;
    const double cpu1 = vbCpuSeconds(QStringLiteral("/proc/self/stat"));
    const double ui1 = vbCpuSeconds(uiStat), render1 = renderTid.isEmpty() ? 0 : vbCpuSeconds(renderStat);
    const double video1 = videoTid.isEmpty() ? 0 : vbCpuSeconds(videoStat);
    const int shown = item->framesShown() - shown0;
    const VbCounters c1 = vbCountersOf(*engine);
    QJsonObject r;
    r["presented"] = shown;
    r["pictures_per_s"] = shown / seconds;
    r["spinner_share"] = samples > 0 ? double(buffering) / samples : 0;
    r["sound"] = vbChildHasSound() ? 1 : 0;
    r["drawn_per_s"] = drawnFrames / seconds;
    r["dropped"] = c1.dropped - c0.dropped;
    r["decoder_dropped"] = c1.decoderDropped - c0.decoderDropped;
    r["delayed"] = c1.delayed - c0.delayed;
    r["frames_passed"] = c1.frameNumber - c0.frameNumber;
    r["cpu_cores"] = (cpu1 - cpu0) / seconds;
    r["ui_ms_per_frame"] = shown > 0 ? (ui1 - ui0) * 1000.0 / shown : -1;
    r["render_ms_per_frame"] = shown > 0 && !renderTid.isEmpty() ? (render1 - render0) * 1000.0 / shown : -1;
    // libmpv's own drawing (its video thread).
    r["video_ms_per_frame"] = shown > 0 && !videoTid.isEmpty() ? (video1 - video0) * 1000.0 / shown : -1;
    r["threaded_render_loop"] = renderTid.isEmpty() ? 0 : 1;
    r["opengl"] = window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL ? 1 : 0;
    std::printf("VIDEO_RESULT %s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
  }
}
BENCHMARK(BM_VideoChildPlay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Runs one child benchmark of this program on the X server with `extra` in its environment;
// its figures come back as one line.
QJsonObject vbChild(const QString& display, const char* filter, const QProcessEnvironment& extra) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("QT_QUICK_BACKEND");
  env.insert("QSG_RHI_BACKEND", "opengl");
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
  if (vbSound() && !vbSound()->server.isEmpty()) {
    env.insert("PULSE_SERVER", vbSound()->server);
    env.insert("OMBRIX_VIDEO_BENCH_SOUND", vbSound()->server);
  }
  env.insert(extra);
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--benchmark_filter=^%1/").arg(QLatin1String(filter))});
  if (!child.waitForFinished(300000)) child.kill();
  for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
    if (line.startsWith("VIDEO_RESULT ")) return QJsonDocument::fromJson(line.mid(13)).object();
  return {};
}

QJsonObject vbOurs(const QString& display, const QString& url, bool software = false) {
  QProcessEnvironment extra;
  extra.insert("OMBRIX_VIDEO_BENCH_URL", url);
  if (software) extra.insert("QT_QUICK_BACKEND", "software");
  return vbChild(display, "BM_VideoChildPlay", extra);
}

// ---- ours: the program's own player screen on a live channel --------------------------------

// The program's root view in a full-HD window over in-memory preferences, as the program starts
// it: `load` builds it (false, the run skipped with the reason, when it cannot), `show` shows it
// over the home route.
struct VbRootView {
  ui::UiEngine engine{{}};
  platform::MemoryPreferences prefs;
  std::optional<AppServices> services;
  std::optional<QCoro::Task<QVariant>> home;
  bool load(benchmark::State& state) {
    if (!engine.createView({1920, 1080})) {
      state.SkipWithError("no window");
      return false;
    }
    services.emplace(engine, prefs);
    if (!engine.loadRoot(QUrl(QString::fromLatin1(kRootViewUrl)),
                         {{"app", QVariant::fromValue<QObject*>(&*services)},
                          {"l10n", QVariant::fromValue<QObject*>(&services->l10n())}})) {
      const std::string errors = engine.errors().join('\n').toStdString();
      state.SkipWithError(errors.c_str());
      return false;
    }
    return true;
  }
  void show() {
    engine.view()->show();
    home.emplace(engine.navigator().push(std::make_unique<ui::Route>(QStringLiteral("Home"))));
  }
};

// The player screen's route on the demo provider's first live channel, on libmpv without sound
// or, with --sound, into the null sink (mpv's own window beside it plays the same way).
std::unique_ptr<ui::Route> vbLiveRoute(const QString& base) {
  PlayerItem item;
  item.url = base + QStringLiteral("/live/demo/demo/1.ts");
  item.title = QStringLiteral("Demo 1");
  item.type = QStringLiteral("live");
  item.contentId = QStringLiteral("1");
  PlayerScreen::Options options;
  options.engineFactory = [](QObject* parent) {
    return new MpvEngine(MpvEngine::Options{!vbChildHasSound(), 0}, parent);
  };
  return PlayerScreen::makeRoute(item, options);
}

// The demo provider's address a live child run is given; without one the run is skipped.
QString vbLiveBase(benchmark::State& state, const char* parent) {
  const QString base = qEnvironmentVariable("OMBRIX_VIDEO_BENCH_LIVE");
  if (base.isEmpty()) state.SkipWithError((std::string("run by ") + parent).c_str());
  return base;
}

// Leaves the player and waits until its route has gone and its engine has been disposed of.
void vbLeavePlayer(PlayerScreen* screen, QCoro::Task<QVariant>& pushed) {
  screen->exitPlayer();
  QElapsedTimer wait;
  wait.start();
  while (!pushed.isReady() && wait.elapsed() < 20000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  wait.restart();
  while (PlayerEngineGate::pendingDisposals() > 0 && wait.elapsed() < 20000)
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// One stretch of live playback with the controls hidden or shown: frames the scene graph drew
// and pictures libmpv gave per second, and the process's CPU.
QJsonObject vbLivePhase(PlayerScreen* screen, MpvVideoItem* video, VbFramesDrawn& drawn, bool controls) {
  if (controls) screen->showControls();
  else screen->hideControls();
  // The bars' fade ends first.
  vbRunFor(1500);
  // Shown controls hide after 5 s of playing without a key: each call sets that time again.
  QTimer keepShown;
  if (controls) {
    QObject::connect(&keepShown, &QTimer::timeout, screen, [screen] { screen->showControls(); });
    keepShown.start(2000);
  }
  // libmpv's announcements that a picture is due (each asks the window for a frame).
  int announced = 0;
  auto* mpv = qobject_cast<MpvEngine*>(screen->engineObject());
  QMetaObject::Connection counting;
  if (mpv) counting = QObject::connect(mpv, &MpvEngine::frameReady, screen, [&announced] { ++announced; });
  QJsonObject r;
  // The share of the time the spinner showed (it turns at the display's rate while it shows).
  int samples = 0, loading = 0;
  QTimer sampler;
  QObject::connect(&sampler, &QTimer::timeout, screen, [&] {
    ++samples;
    if (screen->loading()) ++loading;
  });
  sampler.start(100);
  // The longest the picture stood (no new picture shown), as the sampler sees it.
  int lastShown = video->framesShown();
  QElapsedTimer sinceNewPicture;
  sinceNewPicture.start();
  qint64 longestStand = 0;
  QObject::connect(&sampler, &QTimer::timeout, screen, [&] {
    if (video->framesShown() != lastShown) {
      lastShown = video->framesShown();
      sinceNewPicture.restart();
    }
    longestStand = std::max(longestStand, sinceNewPicture.elapsed());
  });
  const int drawn0 = drawn.count.load(), shown0 = video->framesShown();
  const double cpu0 = vbCpuSeconds(QStringLiteral("/proc/self/stat"));
  QElapsedTimer clock;
  clock.start();
  // libmpv's A-V difference and whether its core idled, asked four times a second.
  VbSyncSamples sync;
  while (clock.elapsed() < kPlaySeconds * 1000) {
    vbRunFor(250);
    if (mpv) sync.add(vbProp(*mpv, "avsync"), vbProp(*mpv, "core-idle") == u"yes");
  }
  const double seconds = clock.elapsed() / 1000.0;
  QObject::disconnect(counting);
  sampler.stop();
  sync.report(r);
  r["longest_stand_ms"] = double(longestStand);
  r["drawn_per_s"] = (drawn.count.load() - drawn0) / seconds;
  r["pictures_per_s"] = (video->framesShown() - shown0) / seconds;
  r["announced_per_s"] = announced / seconds;
  r["cpu_cores"] = (vbCpuSeconds(QStringLiteral("/proc/self/stat")) - cpu0) / seconds;
  r["controls_shown"] = screen->controlsVisible() ? 1 : 0;
  r["spinner_share"] = samples > 0 ? double(loading) / samples : 0;
  return r;
}

// Opens the demo provider's live channel in the player screen over the program's root view, as
// the program does, and prints one line of figures.
void BM_VideoChildLive(benchmark::State& state) {
  const QString base = vbLiveBase(state, "BM_VideoLiveSD");
  if (base.isEmpty()) return;
  for (auto _ : state) {
    VbRootView root;
    if (!root.load(state)) return;
    ui::UiEngine& engine = root.engine;
    VbFramesDrawn drawn(engine.view());
    root.show();
    auto route = vbLiveRoute(base);
    auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
    auto pushed = engine.navigator().push(std::move(route));
    screen->start();
    screen->requestFocus();
    MpvVideoItem* video = nullptr;
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 60000) {
      QQuickItem* root = engine.view()->rootObject();
      video = root ? root->findChild<MpvVideoItem*>(QStringLiteral("playerVideo")) : nullptr;
      if (video && video->framesShown() > 0 && screen->playingNow()) break;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    if (!video || video->framesShown() == 0 || !screen->playingNow()) {
      state.SkipWithError("the live channel showed no picture");
      return;
    }
    // Past the start: playing without the spinner for 3 s in a row.
    wait.restart();
    QElapsedTimer steady;
    steady.start();
    while (wait.elapsed() < 30000 && steady.elapsed() < 3000) {
      if (screen->loading() || !screen->playingNow()) steady.restart();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    QJsonObject r;
    r["url"] = screen->currentOpenUrl();
    r["threaded_render_loop"] = vbThreadNamed(QStringLiteral("QSGRenderThread")).isEmpty() ? 0 : 1;
    r["opengl"] = engine.view()->rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL ? 1 : 0;
    const QJsonObject hidden = vbLivePhase(screen, video, drawn, false);
    const QJsonObject shown = vbLivePhase(screen, video, drawn, true);
    for (auto it = hidden.begin(); it != hidden.end(); ++it) r["hidden_" + it.key()] = it.value();
    for (auto it = shown.begin(); it != shown.end(); ++it) r["shown_" + it.key()] = it.value();
    r["recoveries"] = screen->recoveries();
    std::printf("VIDEO_RESULT %s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    vbLeavePlayer(screen, pushed);
  }
}
BENCHMARK(BM_VideoChildLive)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- ours: what a live start costs ---------------------------------------------------------

// One start of the live channel in the player screen: when each phase ended (ms after the
// screen was pushed, as a person's OK does, as the UI thread learns it) and the longest the UI loop was held from the
// start until the engine's open (the screen's own first frames) and from there until a second
// after the first picture was drawn (the video's render context and first pictures).
QJsonObject vbLiveStartOnce(ui::UiEngine& engine, const QString& base, const QString& prefix) {
  auto route = vbLiveRoute(base);
  auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
  QJsonObject r;
  QElapsedTimer clock;
  clock.start();
  auto pushed = engine.navigator().push(std::move(route));
  double engineMs = -1, handleMs = -1, openMs = -1, tracksMs = -1, paramsMs = -1, readyMs = -1, drawnMs = -1;
  MpvVideoItem* video = nullptr;
  QPointer<MpvEngine> mpv;
  QList<QMetaObject::Connection> connections;
  auto at = [&clock] { return double(clock.nsecsElapsed()) / 1e6; };
  // The UI loop's longest hold until the open, then from the open on.
  std::optional<bench::StallProbe> probe;
  // Checked every millisecond on the loop, as the loop sees it.
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, screen, [&] {
    if (!mpv && screen->engineObject()) {
      mpv = qobject_cast<MpvEngine*>(screen->engineObject());
      engineMs = at();
      if (mpv) {
        connections << QObject::connect(mpv, &MpvEngine::frameReady, screen, [&] {
          if (handleMs < 0) handleMs = at();
          else if (paramsMs >= 0 && readyMs < 0) readyMs = at();
        });
        connections << QObject::connect(mpv, &PlayerEngine::tracksChanged, screen, [&] {
          if (tracksMs < 0) tracksMs = at();
        });
        connections << QObject::connect(mpv, &PlayerEngine::videoParamsChanged, screen, [&] {
          if (paramsMs < 0 && mpv && mpv->state().width > 0) paramsMs = at();
        });
      }
    }
    if (mpv && openMs < 0 && mpv->state().hasMedia) {
      openMs = at();
      // From here on the video's own cost: its render context, its first pictures.
      r[prefix + "setup_ui_hold_ms"] = probe->maxMs();
      probe.emplace();
    }
    if (!video) {
      QQuickItem* root = engine.view()->rootObject();
      video = root ? root->findChild<MpvVideoItem*>(QStringLiteral("playerVideo")) : nullptr;
    }
    if (video && drawnMs < 0 && video->framesShown() > 0) drawnMs = at();
  });
  poll.start(1);
  probe.emplace();
  screen->start();
  screen->requestFocus();
  QElapsedTimer wait;
  wait.start();
  while (drawnMs < 0 && wait.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
  if (drawnMs >= 0) vbRunFor(1000);
  r[prefix + "video_ui_hold_ms"] = probe->maxMs();
  r[prefix + "video_ui_hold_cpu_ms"] = probe->maxCpuMs();
  probe.reset();
  poll.stop();
  for (const auto& c : connections) QObject::disconnect(c);
  r[prefix + "engine_ms"] = engineMs;
  r[prefix + "handle_ms"] = handleMs;
  r[prefix + "open_ms"] = openMs;
  r[prefix + "tracks_ms"] = tracksMs;
  r[prefix + "video_params_ms"] = paramsMs;
  r[prefix + "frame_ready_ms"] = readyMs;
  r[prefix + "first_draw_ms"] = drawnMs;
  vbLeavePlayer(screen, pushed);
  return r;
}

// The first live start in a fresh program and the one after it, over the root view.
void BM_VideoChildLiveStart(benchmark::State& state) {
  const QString base = vbLiveBase(state, "BM_VideoLiveStart");
  if (base.isEmpty()) return;
  for (auto _ : state) {
    VbRootView root;
    if (!root.load(state)) return;
    ui::UiEngine& engine = root.engine;
    root.show();
    // A live channel has had the focus in the Live TV browser: the library loads meanwhile.
    MpvEngine::loadLibraryAhead();
    // The home screen drawn and settled, as when a person picks a channel.
    vbRunFor(2000);
    QJsonObject r = vbLiveStartOnce(engine, base, QStringLiteral("first_"));
    vbRunFor(1000);
    const QJsonObject second = vbLiveStartOnce(engine, base, QStringLiteral("second_"));
    for (auto it = second.begin(); it != second.end(); ++it) r[it.key()] = it.value();
    std::printf("VIDEO_RESULT %s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
  }
}
BENCHMARK(BM_VideoChildLiveStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- the reference: mpv's own player, asked through its IPC socket --------------------------

QJsonObject vbAsk(QLocalSocket& socket, const char* property) {
  const QByteArray request = QByteArray("{\"command\":[\"get_property\",\"") + property + "\"]}\n";
  socket.write(request);
  socket.flush();
  QElapsedTimer t;
  t.start();
  QByteArray buffer;
  while (t.elapsed() < 5000) {
    if (!socket.waitForReadyRead(200)) continue;
    buffer += socket.readAll();
    for (const QByteArray& line : buffer.split('\n')) {
      const QJsonObject o = QJsonDocument::fromJson(line).object();
      if (o.contains("error") && !o.contains("event")) return o;
    }
  }
  return {};
}

VbCounters vbMpvCounters(QLocalSocket& socket) {
  return {vbAsk(socket, "frame-drop-count").value("data").toDouble(),
          vbAsk(socket, "decoder-frame-drop-count").value("data").toDouble(),
          vbAsk(socket, "vo-delayed-frame-count").value("data").toDouble(),
          vbAsk(socket, "estimated-frame-number").value("data").toDouble()};
}

// `output` picks mpv's video output; by default its own scalers through OpenGL. Mesa's llvmpipe
// is all there is under Xvfb, and mpv's OpenGL output takes it only when told to.
// With `sampled`, mpv is asked five times a second for its frame number and whether it paused
// for its cache: the pictures it showed per second (a live stream's frame numbers restart as
// its window slides: each restart counts from zero) and the share of time it waited.
QJsonObject vbReference(const QString& display, const QString& url,
                        const QStringList& output = {QStringLiteral("--vo=gpu"), QStringLiteral("--gpu-sw")},
                        bool sampled = false) {
  const QString socketPath = QDir::tempPath() + QStringLiteral("/ombrix-video-bench-%1.sock").arg(getpid());
  QProcess mpv;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  const bool sound = vbSound() && !vbSound()->server.isEmpty();
  if (sound) env.insert("PULSE_SERVER", vbSound()->server);
  mpv.setProcessEnvironment(env);
  mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  QStringList args = {"--no-config", "--really-quiet", sound ? "--ao=pulse" : "--ao=null", "--geometry=1920x1080+0+0",
                      "--no-border", "--input-ipc-server=" + socketPath};
  mpv.start(QStringLiteral("mpv"), args + output + QStringList{url});
  if (!mpv.waitForStarted(10000)) return {};
  QLocalSocket socket;
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 30000) {
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(500) && vbAsk(socket, "estimated-frame-number").value("data").toDouble() > 0) break;
    socket.abort();
    QThread::msleep(100);
  }
  QJsonObject r;
  if (socket.state() == QLocalSocket::ConnectedState) {
    QThread::msleep(1000);
    const QString stat = QStringLiteral("/proc/%1/stat").arg(mpv.processId());
    const VbCounters c0 = vbMpvCounters(socket);
    const double cpu0 = vbCpuSeconds(stat);
    QElapsedTimer clock;
    clock.start();
    double pictures = 0, lastFrame = c0.frameNumber;
    int samples = 0, waiting = 0;
    VbSyncSamples sync;
    // The longest its frame number stood (no new picture), at the sampling's grain.
    QElapsedTimer sinceNewPicture;
    sinceNewPicture.start();
    qint64 longestStand = 0;
    if (sampled) {
      while (clock.elapsed() < kPlaySeconds * 1000) {
        QThread::msleep(200);
        const double frame = vbAsk(socket, "estimated-frame-number").value("data").toDouble();
        pictures += frame >= lastFrame ? frame - lastFrame : frame;
        if (frame != lastFrame) sinceNewPicture.restart();
        longestStand = std::max(longestStand, sinceNewPicture.elapsed());
        lastFrame = frame;
        ++samples;
        if (vbAsk(socket, "paused-for-cache").value("data").toBool()) ++waiting;
        const QJsonValue avsync = vbAsk(socket, "avsync").value("data");
        sync.add(avsync.isDouble() ? QString::number(avsync.toDouble()) : QString(),
                 vbAsk(socket, "core-idle").value("data").toBool());
      }
      sync.report(r);
      r["longest_stand_ms"] = double(longestStand);
    } else {
      QThread::msleep(kPlaySeconds * 1000);
    }
    const double seconds = clock.elapsed() / 1000.0;
    const double cpu1 = vbCpuSeconds(stat);
    const VbCounters c1 = vbMpvCounters(socket);
    if (sampled) {
      const double drops = (c1.dropped - c0.dropped) + (c1.decoderDropped - c0.decoderDropped);
      r["pictures_per_s"] = (pictures - drops) / seconds;
      r["cache_wait_share"] = samples > 0 ? double(waiting) / samples : 0;
    }
    r["dropped"] = c1.dropped - c0.dropped;
    r["decoder_dropped"] = c1.decoderDropped - c0.decoderDropped;
    r["delayed"] = c1.delayed - c0.delayed;
    r["frames_passed"] = c1.frameNumber - c0.frameNumber;
    r["presented"] = r["frames_passed"].toDouble() - r["dropped"].toDouble() - r["decoder_dropped"].toDouble();
    r["cpu_cores"] = (cpu1 - cpu0) / seconds;
    socket.write("{\"command\":[\"quit\"]}\n");
    socket.flush();
  }
  if (!mpv.waitForFinished(10000)) mpv.kill();
  QFile::remove(socketPath);
  return r;
}

// The options the player gives a live channel that bear on its timing and buffering (its
// screen's list for a live channel, the engine's own at start): mpv's window plays the channel
// as ours does, in front of `output`.
QStringList vbLiveOptions(const QStringList& output) {
  const QStringList options = {"--cache=yes", "--cache-secs=8", "--demuxer-max-bytes=25165824",
                               "--demuxer-max-back-bytes=25165824", "--demuxer-readahead-secs=3",
                               "--demuxer-lavf-analyzeduration=0.5", "--demuxer-lavf-probesize=500000",
                               "--cache-pause=no", "--cache-pause-initial=no", "--demuxer-cache-wait=no",
                               "--demuxer-lavf-o=fflags=+discardcorrupt", "--hls-bitrate=max", "--network-timeout=5",
                               "--stream-lavf-o=reconnect=1,reconnect_streamed=1,reconnect_delay_max=1",
                               "--prefetch-playlist=yes", "--force-seekable=yes", "--hr-seek=yes", "--video-sync=audio",
                               "--interpolation=no", "--video-latency-hacks=yes", "--framedrop=decoder+vo",
                               "--hwdec=auto-safe", "--audio-buffer=0.5", "--video-timing-offset=0", "--keep-open=yes"};
  return options + output;
}

// `software`: ours alone on the software scene graph (where no OpenGL context can be made).
void vbPlay(benchmark::State& state, const char* name, const char* size, int rate, bool software = false) {
  const QString file = vbMedia(name, size, rate);
  if (file.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the file");
    return;
  }
  VbXvfb x;
  if (x.display.isEmpty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  VbSoundScope sound;
  if (sound.failed) {
    state.SkipWithError("the sound server did not start (is pulseaudio installed?)");
    return;
  }
  VbServer server(QFileInfo(file).absolutePath());
  const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port).arg(QLatin1String(name));
  for (auto _ : state) {
    const QJsonObject ours = vbOurs(x.display, url, software);
    const QJsonObject reference =
        software ? QJsonObject() : vbReference(x.display, url, {QStringLiteral("--vo=gpu"), QStringLiteral("--gpu-sw")}, true);
    if (ours.isEmpty()) state.SkipWithError("our player gave no figures");
    QJsonObject all;
    for (auto it = ours.begin(); it != ours.end(); ++it) all["ours_" + it.key()] = it.value();
    for (auto it = reference.begin(); it != reference.end(); ++it) all["mpv_" + it.key()] = it.value();
    vbReport(state, all);
    std::printf("%s ours %s\n%s mpv  %s\n", name, QJsonDocument(ours).toJson(QJsonDocument::Compact).constData(), name,
                QJsonDocument(reference).toJson(QJsonDocument::Compact).constData());
  }
}

// The demo provider of this build with its test streams, on the given port or a free one.
struct VbProvider {
  QProcess process;
  QString base;
  explicit VbProvider(const QString& media) {
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/../bin/demo_provider");
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setReadChannel(QProcess::StandardError);
    process.start(program, {"--port", QString::number(vbPortArg()), "--media", media});
    if (!process.waitForStarted(10000)) return;
    static const QRegularExpression listening(QStringLiteral("\\[Demo\\] listening on (http://127\\.0\\.0\\.1:\\d+)"));
    QByteArray said;
    QElapsedTimer wait;
    wait.start();
    while (base.isEmpty() && wait.elapsed() < 60000 && process.state() == QProcess::Running) {
      process.waitForReadyRead(500);
      said += process.readAllStandardError();
      const QRegularExpressionMatch m = listening.match(QString::fromUtf8(said));
      if (m.hasMatch()) base = m.captured(1);
    }
    if (base.isEmpty()) std::fprintf(stderr, "demo provider: %s\n", said.constData());
  }
  ~VbProvider() {
    if (process.state() == QProcess::NotRunning) return;
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
  }
};

// The child's environment for a live run: the provider's address, a home of its own (the
// program's stores stay out of the user's).
QProcessEnvironment vbLiveEnvironment(const QString& base, const QString& home) {
  QProcessEnvironment extra;
  extra.insert("OMBRIX_VIDEO_BENCH_LIVE", base);
  extra.insert("HOME", home);
  for (const char* kind : {"CONFIG_HOME", "DATA_HOME", "CACHE_HOME", "STATE_HOME", "RUNTIME_DIR"}) {
    const QString dir = home + QStringLiteral("/.xdg-") + QString::fromLatin1(kind).section('_', 0, 0).toLower();
    QDir().mkpath(dir);
    QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    extra.insert(QStringLiteral("XDG_") + QLatin1String(kind), dir);
  }
  extra.insert("OMBRIX_ALLOW_LOOPBACK_HTTP", "1");
  // No session bus: the accessibility bridge would fork a bus launcher otherwise.
  extra.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ombrix-no-session-bus");
  return extra;
}

// The demo provider's test media, made once beside the program.
QString vbLiveMedia() {
  const QString media = QCoreApplication::applicationDirPath() + QStringLiteral("/video_bench_media/demo");
  QProcess make;
  make.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  make.setStandardOutputFile(QProcess::nullDevice());
  make.start(QStringLiteral("bash"), {QStringLiteral(OMBRIX_SOURCE_DIR "/scripts/make_test_media.sh"), media});
  if (!make.waitForFinished(600000) || make.exitCode() != 0) return {};
  return media;
}

// What each live benchmark runs on: the test media, an X server and the demo provider serving
// the media; `failed` says what did not start.
struct VbLiveSetUp {
  QString media = vbLiveMedia();
  VbSoundScope sound;
  std::optional<VbXvfb> x;
  std::optional<VbProvider> provider;
  const char* failed = nullptr;
  VbLiveSetUp() {
    if (media.isEmpty()) {
      failed = "the test media could not be made";
      return;
    }
    if (sound.failed) {
      failed = "the sound server did not start (is pulseaudio installed?)";
      return;
    }
    x.emplace();
    if (x->display.isEmpty()) {
      failed = "Xvfb did not start";
      return;
    }
    provider.emplace(media);
    if (provider->base.isEmpty()) failed = "the demo provider did not start (build its target demo_provider)";
  }
};

void BM_VideoLiveSD(benchmark::State& state) {
  VbLiveSetUp live;
  if (live.failed) {
    state.SkipWithError(live.failed);
    return;
  }
  const VbXvfb& x = *live.x;
  const VbProvider& provider = *live.provider;
  QTemporaryDir home;
  for (auto _ : state) {
    const QJsonObject ours = vbChild(x.display, "BM_VideoChildLive", vbLiveEnvironment(provider.base, home.path()));
    if (ours.isEmpty()) {
      state.SkipWithError("our player gave no figures");
      return;
    }
    // mpv's window, given the player's live options, with its own scalers through OpenGL, as
    // ours draws; with the output mpv picks by itself here (SDL's renderer, which scales a
    // picture of the video's size); and without OpenGL (X11 shared memory, scaled in software).
    // A live stream's frame numbers restart as its window slides: only drops, CPU and A-V count.
    const QString url = ours.value("url").toString();
    QJsonObject reference =
        vbReference(x.display, url, vbLiveOptions({QStringLiteral("--vo=gpu"), QStringLiteral("--gpu-sw")}), true);
    QJsonObject byDefault = vbReference(x.display, url, vbLiveOptions({}));
    QJsonObject x11 = vbReference(x.display, url, vbLiveOptions({QStringLiteral("--vo=x11")}), true);
    if (reference.isEmpty()) std::fprintf(stderr, "mpv's own player gave no figures (is Debian's mpv installed?)\n");
    for (QJsonObject* r : {&reference, &byDefault, &x11})
      for (const char* key : {"frames_passed", "presented", "delayed"}) r->remove(QLatin1String(key));
    QJsonObject all;
    for (auto it = ours.begin(); it != ours.end(); ++it) all["ours_" + it.key()] = it.value();
    for (auto it = reference.begin(); it != reference.end(); ++it) all["mpv_" + it.key()] = it.value();
    for (auto it = byDefault.begin(); it != byDefault.end(); ++it) all["mpv_default_vo_" + it.key()] = it.value();
    for (auto it = x11.begin(); it != x11.end(); ++it) all["mpv_x11_" + it.key()] = it.value();
    vbReport(state, all);
    std::printf("live SD ours %s\nlive SD mpv  %s\nlive SD mpv (its default output) %s\nlive SD mpv --vo=x11 %s\n",
                QJsonDocument(ours).toJson(QJsonDocument::Compact).constData(),
                QJsonDocument(reference).toJson(QJsonDocument::Compact).constData(),
                QJsonDocument(byDefault).toJson(QJsonDocument::Compact).constData(),
                QJsonDocument(x11).toJson(QJsonDocument::Compact).constData());
  }
}
BENCHMARK(BM_VideoLiveSD)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

double vbLoadAverage() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

// mpv's own window on the same stream: from the program's start to its first picture shown
// ("first video frame after restart shown", its log as it comes), then the same stream loaded
// again in the same program through its IPC socket ("stop", "loadfile") to its next first
// picture. OpenGL through llvmpipe as ours draws; ms, -1 when it showed none.
QJsonObject vbReferenceStart(const QString& display, const QString& url) {
  const QString socketPath = QDir::tempPath() + QStringLiteral("/ombrix-video-start-%1.sock").arg(getpid());
  QProcess mpv;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  mpv.setProcessEnvironment(env);
  mpv.setProcessChannelMode(QProcess::MergedChannels);
  const QStringList args = {"--no-config", "--msg-level=all=no,cplayer=v", "--ao=null", "--vo=gpu", "--gpu-sw",
                            "--geometry=1920x1080+0+0", "--no-border", "--idle=yes", "--force-window=yes",
                            "--input-ipc-server=" + socketPath, url};
  QElapsedTimer clock;
  clock.start();
  mpv.start(QStringLiteral("mpv"), args);
  QByteArray said;
  // Waits for the next first picture; ms since `clock`, -1 when none came in time.
  auto firstPicture = [&]() -> double {
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 20000 && mpv.state() != QProcess::NotRunning) {
      const qsizetype at = said.indexOf("first video frame after restart shown");
      if (at >= 0) {
        said.remove(0, at + 10);
        return double(clock.nsecsElapsed()) / 1e6;
      }
      if (said.size() > (1 << 20)) said = said.right(4096);
      if (mpv.waitForReadyRead(100)) said += mpv.readAll();
    }
    return -1;
  };
  QJsonObject r;
  r["first_draw_ms"] = firstPicture();
  QLocalSocket socket;
  socket.connectToServer(socketPath);
  if (r["first_draw_ms"].toDouble() >= 0 && socket.waitForConnected(5000)) {
    vbRunFor(1000);
    socket.write("{\"command\":[\"stop\"]}\n");
    socket.flush();
    vbRunFor(1000);
    said += mpv.readAll();
    said.clear();
    const QByteArray load = "{\"command\":[\"loadfile\",\"" + url.toUtf8() + "\"]}\n";
    clock.restart();
    socket.write(load);
    socket.flush();
    r["second_first_draw_ms"] = firstPicture();
    socket.write("{\"command\":[\"quit\"]}\n");
    socket.flush();
  }
  if (!mpv.waitForFinished(10000)) mpv.kill();
  QFile::remove(socketPath);
  return r;
}

// Live starts, each in a fresh program over its root view (the first start after launch, then
// a second one): the phases of OK → first picture and the UI loop's longest hold; each run
// followed by mpv's window on the same stream (first and second start).
void BM_VideoLiveStart(benchmark::State& state) {
  VbLiveSetUp live;
  if (live.failed) {
    state.SkipWithError(live.failed);
    return;
  }
  const VbXvfb& x = *live.x;
  const VbProvider& provider = *live.provider;
  const int kRuns = vbRunsArg() > 0 ? vbRunsArg() : 3;
  for (auto _ : state) {
    std::map<QString, std::vector<double>> figures;
    for (int run = 0; run < kRuns; ++run) {
      QTemporaryDir home;
      const QJsonObject ours = vbChild(x.display, "BM_VideoChildLiveStart", vbLiveEnvironment(provider.base, home.path()));
      if (ours.isEmpty()) {
        state.SkipWithError("our player gave no figures");
        return;
      }
      const QJsonObject reference = vbReferenceStart(x.display, provider.base + QStringLiteral("/live/demo/demo/1.m3u8"));
      std::printf("live start %d load %.1f ours %s\nlive start %d load %.1f mpv %s\n", run + 1, vbLoadAverage(),
                  QJsonDocument(ours).toJson(QJsonDocument::Compact).constData(), run + 1, vbLoadAverage(),
                  QJsonDocument(reference).toJson(QJsonDocument::Compact).constData());
      std::fflush(stdout);
      for (auto it = ours.begin(); it != ours.end(); ++it) figures[it.key()].push_back(it.value().toDouble());
      for (auto it = reference.begin(); it != reference.end(); ++it)
        figures["mpv_" + it.key()].push_back(it.value().toDouble());
    }
    for (auto& [key, values] : figures) {
      std::sort(values.begin(), values.end());
      state.counters[key.toStdString()] = values[values.size() / 2];
    }
  }
}
BENCHMARK(BM_VideoLiveStart)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Busy loops, one pinned to each of the first `count` cores (round robin), until destroyed.
struct VbBusyLoops {
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  explicit VbBusyLoops(int count) {
    const int cores = std::max(1, int(sysconf(_SC_NPROCESSORS_ONLN)));
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        unsigned long spin = 0;
        while (!stop.load(std::memory_order_relaxed)) spin = spin + 1;
        benchmark::DoNotOptimize(spin);
      });
      cpu_set_t set;
      CPU_ZERO(&set);
      CPU_SET(i % cores, &set);
      pthread_setaffinity_np(threads.back().native_handle(), sizeof set, &set);
    }
  }
  ~VbBusyLoops() {
    stop = true;
    for (auto& t : threads) t.join();
  }
};

void BM_VideoLiveSDBusy(benchmark::State& state) {
  VbLiveSetUp live;
  if (live.failed) {
    state.SkipWithError(live.failed);
    return;
  }
  const VbXvfb& x = *live.x;
  const VbProvider& provider = *live.provider;
  const int busy = vbBusyArg() > 0 ? vbBusyArg() : int(sysconf(_SC_NPROCESSORS_ONLN));
  QTemporaryDir home;
  for (auto _ : state) {
    const QProcessEnvironment extra = vbLiveEnvironment(provider.base, home.path());
    QJsonObject ours, reference, byDefault;
    {
      VbBusyLoops loops(busy);
      ours = vbChild(x.display, "BM_VideoChildLive", extra);
      ours["load_average"] = vbLoadAverage();
    }
    if (ours.isEmpty() || !ours.contains("url")) {
      state.SkipWithError("our player gave no figures");
      return;
    }
    const QString url = ours.value("url").toString();
    {
      VbBusyLoops loops(busy);
      reference = vbReference(x.display, url, vbLiveOptions({QStringLiteral("--vo=gpu"), QStringLiteral("--gpu-sw")}), true);
      reference["load_average"] = vbLoadAverage();
    }
    {
      VbBusyLoops loops(busy);
      byDefault = vbReference(x.display, url, vbLiveOptions({}), true);
      byDefault["load_average"] = vbLoadAverage();
    }
    for (QJsonObject* r : {&reference, &byDefault})
      for (const char* key : {"frames_passed", "presented", "delayed"}) r->remove(QLatin1String(key));
    QJsonObject all;
    all["busy_loops"] = busy;
    for (auto it = ours.begin(); it != ours.end(); ++it) all["ours_" + it.key()] = it.value();
    for (auto it = reference.begin(); it != reference.end(); ++it) all["mpv_" + it.key()] = it.value();
    for (auto it = byDefault.begin(); it != byDefault.end(); ++it) all["mpv_default_vo_" + it.key()] = it.value();
    vbReport(state, all);
    std::printf("live SD busy (%d loops) ours %s\nlive SD busy mpv  %s\nlive SD busy mpv (its default output) %s\n", busy,
                QJsonDocument(ours).toJson(QJsonDocument::Compact).constData(),
                QJsonDocument(reference).toJson(QJsonDocument::Compact).constData(),
                QJsonDocument(byDefault).toJson(QJsonDocument::Compact).constData());
  }
}
BENCHMARK(BM_VideoLiveSDBusy)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_Video1080p60(benchmark::State& state) { vbPlay(state, "bench_1080p60.ts", "1920x1080", 60); }
void BM_Video2160p30(benchmark::State& state) { vbPlay(state, "bench_2160p30.ts", "3840x2160", 30); }
void BM_Video1080p60Software(benchmark::State& state) { vbPlay(state, "bench_1080p60.ts", "1920x1080", 60, true); }
BENCHMARK(BM_Video1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Video1080p60Software)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Video2160p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

// ---- a slow provider: a film sent slower than it plays ------------------------------------

namespace {

constexpr int kTrickleFilmSeconds = 150;
constexpr int kTrickleWatchSeconds = 60;

// A 150 s film at about 1.6 Mbit/s (a moving 640x360 test picture and its sound), made once.
QString vbTrickleFilm() {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/video_bench_media");
  QDir().mkpath(dir);
  const QString file = dir + QStringLiteral("/trickle_1600k.mp4");
  if (QFile::exists(file)) return file;
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  const QString length = QString::number(kTrickleFilmSeconds);
  ffmpeg.start(QStringLiteral("ffmpeg"),
               {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                "testsrc2=size=640x360:rate=25:duration=" + length, "-f", "lavfi", "-i",
                "sine=frequency=440:sample_rate=48000:duration=" + length, "-c:v", "libx264", "-preset", "veryfast",
                "-b:v", "1500k", "-maxrate", "1500k", "-bufsize", "1500k", "-g", "50", "-pix_fmt", "yuv420p", "-c:a",
                "aac", "-b:a", "128k", "-movflags", "+faststart", "-f", "mp4", file + ".part"});
  if (!ffmpeg.waitForFinished(1800000) || ffmpeg.exitCode() != 0) return {};
  QFile::rename(file + ".part", file);
  return file;
}

// The film as one MPEG-TS (a live channel's form), made once from it.
QString vbTrickleTs(const QString& film) {
  const QString file = film.left(film.size() - 4) + QStringLiteral(".ts");
  if (QFile::exists(file)) return file;
  QProcess ffmpeg;
  ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-i", film, "-c",
                                          "copy", "-f", "mpegts", file + ".part"});
  if (!ffmpeg.waitForFinished(600000) || ffmpeg.exitCode() != 0) return {};
  QFile::rename(file + ".part", file);
  return file;
}

// Sends the film at `pace` of its own rate (its bytes over its length), each request paced
// from its start, ranges honoured; as a live channel (/live) the file loops without end,
// kLiveHeadStartSeconds ahead of the pace at first.
struct VbTrickleServer {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::string film;
  double bytesPerSecond = 0;
  double pace = 1;
  std::atomic<bool> stopping{false};
  static constexpr double kLiveHeadStartSeconds = 4;
  VbTrickleServer(const QString& file, double paceOfMedia) : pace(paceOfMedia) {
    QFile f(file);
    if (f.open(QIODevice::ReadOnly)) film = f.readAll().toStdString();
    bytesPerSecond = double(film.size()) / kTrickleFilmSeconds * pace;
    server.Get("/film.mp4", [this](const httplib::Request&, httplib::Response& res) {
      using Clock = std::chrono::steady_clock;
      auto started = std::make_shared<Clock::time_point>(Clock::now());
      auto first = std::make_shared<std::optional<size_t>>();
      res.set_content_provider(film.size(), "video/mp4",
                               [this, started, first](size_t offset, size_t length, httplib::DataSink& sink) {
                                 if (!*first) *first = offset;
                                 const size_t sent = offset - **first;
                                 for (;;) {
                                   if (stopping.load()) return false;
                                   const double elapsed = std::chrono::duration<double>(Clock::now() - *started).count();
                                   if (double(sent) < elapsed * bytesPerSecond) break;
                                   std::this_thread::sleep_for(std::chrono::milliseconds(10));
                                 }
                                 return sink.write(film.data() + offset, std::min<size_t>(length, 8192));
                               });
    });
    server.Get("/live", [this](const httplib::Request&, httplib::Response& res) {
      using Clock = std::chrono::steady_clock;
      auto started = std::make_shared<Clock::time_point>(Clock::now());
      res.set_chunked_content_provider("video/mp2t", [this, started](size_t offset, httplib::DataSink& sink) {
        const double headStart = bytesPerSecond / pace * kLiveHeadStartSeconds;
        for (;;) {
          if (stopping.load()) return false;
          const double elapsed = std::chrono::duration<double>(Clock::now() - *started).count();
          if (double(offset) < elapsed * bytesPerSecond + headStart) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        const size_t at = offset % film.size();
        return sink.write(film.data() + at, std::min<size_t>(film.size() - at, 8192));
      });
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
  }
  ~VbTrickleServer() {
    stopping = true;
    server.stop();
    if (thread.joinable()) thread.join();
  }
};

// What a person sees of a slow film, from samples taken every 100 ms: the spinner's spells and
// time, stutters (the position standing 0.3 s or more while the screen says it plays) and the
// longest stretch played without either.
struct VbTrickleSamples {
  int spells = 0, stutters = 0;
  double spinnerMs = 0, longestStretchMs = 0, stoodMs = 0;
  double last = -1;
  qint64 movedAt = 0, stretchFrom = -1, lastAt = -1;
  bool spinner = false, inStutter = false;
  void add(qint64 at, double position, bool waiting) {
    if (lastAt >= 0 && spinner) spinnerMs += double(at - lastAt);
    if (waiting && !spinner) ++spells;
    spinner = waiting;
    lastAt = at;
    if (position != last) {
      last = position;
      movedAt = at;
      inStutter = false;
    }
    if (waiting) {
      stretchFrom = -1;
      return;
    }
    if (stretchFrom < 0) stretchFrom = movedAt = at;
    if (at - movedAt >= 300 && !inStutter) {
      inStutter = true;
      ++stutters;
      stretchFrom = at;
    }
    if (inStutter) stoodMs = std::max(stoodMs, double(at - movedAt));
    longestStretchMs = std::max(longestStretchMs, double(at - stretchFrom));
  }
  void report(QJsonObject& r) const {
    r["spinner_spells"] = spells;
    r["spinner_s"] = spinnerMs / 1000;
    r["stutters"] = stutters;
    r["longest_stutter_s"] = stoodMs / 1000;
    r["longest_stretch_s"] = longestStretchMs / 1000;
  }
};

}  // namespace

// The film in the player screen over the program's root view, as the program plays it.
void BM_VideoChildTrickle(benchmark::State& state) {
  const QString url = qEnvironmentVariable("OMBRIX_VIDEO_BENCH_TRICKLE");
  if (url.isEmpty()) {
    state.SkipWithError("run by BM_VideoTrickle");
    return;
  }
  for (auto _ : state) {
    VbRootView root;
    if (!root.load(state)) return;
    root.show();
    PlayerItem item;
    item.url = url;
    item.title = QStringLiteral("Trickle");
    item.type = url.endsWith(QStringLiteral("/live")) ? QStringLiteral("live") : QStringLiteral("movie");
    item.contentId = QStringLiteral("trickle");
    PlayerScreen::Options options;
    options.engineFactory = [](QObject* parent) {
      return new MpvEngine(MpvEngine::Options{!vbChildHasSound(), 0}, parent);
    };
    auto route = PlayerScreen::makeRoute(item, options);
    auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
    auto pushed = root.engine.navigator().push(std::move(route));
    screen->start();
    QElapsedTimer wait;
    wait.start();
    while (!screen->playingNow() && wait.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QJsonObject r;
    r["start_s"] = wait.elapsed() / 1000.0;
    VbTrickleSamples samples;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kTrickleWatchSeconds * 1000) {
      vbRunFor(100);
      const PlayerEngine* engine = screen->engine();
      samples.add(clock.elapsed(), engine ? double(engine->state().position.count()) / 1e6 : 0,
                  screen->loading() || !screen->playingNow());
    }
    samples.report(r);
    r["reopens"] = screen->recoveries();
    std::printf("VIDEO_RESULT %s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    vbLeavePlayer(screen, pushed);
  }
}
BENCHMARK(BM_VideoChildTrickle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

namespace {

// mpv's own window on the film with its default settings: "Buffering" is its pause for the cache.
QJsonObject vbTrickleReference(const QString& display, const QString& url) {
  const QString socketPath = QDir::tempPath() + QStringLiteral("/ombrix-video-bench-%1.sock").arg(getpid());
  QProcess mpv;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  const bool sound = vbSound() && !vbSound()->server.isEmpty();
  if (sound) env.insert("PULSE_SERVER", vbSound()->server);
  mpv.setProcessEnvironment(env);
  mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  mpv.start(QStringLiteral("mpv"), {"--no-config", "--really-quiet", sound ? "--ao=pulse" : "--ao=null", "--vo=gpu",
                                    "--gpu-sw", "--geometry=1920x1080+0+0", "--no-border",
                                    "--input-ipc-server=" + socketPath, url});
  if (!mpv.waitForStarted(10000)) return {};
  QLocalSocket socket;
  QElapsedTimer wait;
  wait.start();
  while (wait.elapsed() < 60000) {
    socket.connectToServer(socketPath);
    if (socket.waitForConnected(500) && vbAsk(socket, "time-pos").value("data").toDouble() > 0) break;
    socket.abort();
    QThread::msleep(100);
  }
  QJsonObject r;
  if (socket.state() == QLocalSocket::ConnectedState) {
    r["start_s"] = wait.elapsed() / 1000.0;
    VbTrickleSamples samples;
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < kTrickleWatchSeconds * 1000) {
      QThread::msleep(100);
      const double position = vbAsk(socket, "time-pos").value("data").toDouble();
      samples.add(clock.elapsed(), position, vbAsk(socket, "paused-for-cache").value("data").toBool());
    }
    samples.report(r);
    socket.write("{\"command\":[\"quit\"]}\n");
    socket.flush();
  }
  if (!mpv.waitForFinished(10000)) mpv.kill();
  QFile::remove(socketPath);
  return r;
}

}  // namespace

void BM_VideoTrickle(benchmark::State& state) {
  const QString film = vbTrickleFilm();
  if (film.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the film");
    return;
  }
  VbXvfb x;
  if (x.display.isEmpty()) {
    state.SkipWithError("Xvfb did not start");
    return;
  }
  VbSoundScope sound;
  if (sound.failed) {
    state.SkipWithError("the sound server did not start (is pulseaudio installed?)");
    return;
  }
  const QString served = vbLiveTrickleArg() ? vbTrickleTs(film) : film;
  if (served.isEmpty()) {
    state.SkipWithError("ffmpeg could not make the TS");
    return;
  }
  VbTrickleServer server(served, vbPaceArg());
  const QString url = QStringLiteral("http://127.0.0.1:%1/%2")
                          .arg(server.port)
                          .arg(vbLiveTrickleArg() ? QStringLiteral("live") : QStringLiteral("film.mp4"));
  QTemporaryDir home;
  for (auto _ : state) {
    QProcessEnvironment extra = vbLiveEnvironment(QString(), home.path());
    extra.remove("OMBRIX_VIDEO_BENCH_LIVE");
    extra.insert("OMBRIX_VIDEO_BENCH_TRICKLE", url);
    const QJsonObject ours = vbChild(x.display, "BM_VideoChildTrickle", extra);
    const QJsonObject reference = vbTrickleReference(x.display, url);
    if (ours.isEmpty()) state.SkipWithError("our player gave no figures");
    QJsonObject all;
    for (auto it = ours.begin(); it != ours.end(); ++it) all["ours_" + it.key()] = it.value();
    for (auto it = reference.begin(); it != reference.end(); ++it) all["mpv_" + it.key()] = it.value();
    vbReport(state, all);
    std::printf("%s at %.0f %% ours %s\n%s at %.0f %% mpv  %s\n", vbLiveTrickleArg() ? "live" : "trickle",
                vbPaceArg() * 100,
                QJsonDocument(ours).toJson(QJsonDocument::Compact).constData(), vbLiveTrickleArg() ? "live" : "trickle",
                vbPaceArg() * 100,
                QJsonDocument(reference).toJson(QJsonDocument::Compact).constData());
  }
}
BENCHMARK(BM_VideoTrickle)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
