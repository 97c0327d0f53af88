// Video playback in a 1920x1080 window under Xvfb (OpenGL through Mesa), beside mpv's own
// player on the same file in the same window size: a 1080p60 and a 2160p30 file made with
// ffmpeg, each played for 20 s. Reported per player: frames presented, libmpv's own counters
// (frames dropped by the output and by the decoder, frames late, frames of the file passed),
// the process's CPU in cores, and for ours the UI thread's and the render thread's CPU in ms
// per presented frame. Goal: no more drops than mpv's player, the UI thread under 1 ms a frame.
//   build-test/bench/bench_video --benchmark_filter=Video
// (the 1080p and 2160p files take a minute or two of ffmpeg on the first run).
#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QThread>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <qcoro/qcorotask.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

using namespace ombrix;
using namespace ombrix::player;

bool ombrixBenchNeedsGui() { return true; }

namespace {

constexpr int kPlaySeconds = 20;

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
    int fds[2];
    if (pipe(fds) != 0) return;
    process.setChildProcessModifier([fds] { close(fds[0]); });
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(QStringLiteral("Xvfb"),
                  {"-displayfd", QString::number(fds[1]), "-screen", "0", "1920x1080x24", "-nolisten", "tcp"});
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
    process.terminate();
    process.waitForFinished(10000);
  }
};

// libmpv's counters of one player at one moment.
struct VbCounters {
  double dropped = 0, decoderDropped = 0, delayed = 0, frameNumber = 0;
};

void vbReport(benchmark::State& state, const QJsonObject& r) {
  for (auto it = r.begin(); it != r.end(); ++it)
    if (it.value().isDouble()) state.counters[it.key().toStdString()] = it.value().toDouble();
}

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
    window.show();
    auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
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
    const QString uiStat = QStringLiteral("/proc/self/task/%1/stat").arg(gettid());
    const QString renderStat = QStringLiteral("/proc/self/task/%1/stat").arg(renderTid);
    const VbCounters c0 = vbCountersOf(*engine);
    const int shown0 = item->framesShown();
    const double ui0 = vbCpuSeconds(uiStat), render0 = renderTid.isEmpty() ? 0 : vbCpuSeconds(renderStat);
    const double cpu0 = vbCpuSeconds(QStringLiteral("/proc/self/stat"));
    QElapsedTimer clock;
    clock.start();
    vbRunFor(kPlaySeconds * 1000);
    const double seconds = clock.elapsed() / 1000.0;
    const double cpu1 = vbCpuSeconds(QStringLiteral("/proc/self/stat"));
    const double ui1 = vbCpuSeconds(uiStat), render1 = renderTid.isEmpty() ? 0 : vbCpuSeconds(renderStat);
    const int shown = item->framesShown() - shown0;
    const VbCounters c1 = vbCountersOf(*engine);
    QJsonObject r;
    r["presented"] = shown;
    r["dropped"] = c1.dropped - c0.dropped;
    r["decoder_dropped"] = c1.decoderDropped - c0.decoderDropped;
    r["delayed"] = c1.delayed - c0.delayed;
    r["frames_passed"] = c1.frameNumber - c0.frameNumber;
    r["cpu_cores"] = (cpu1 - cpu0) / seconds;
    r["ui_ms_per_frame"] = shown > 0 ? (ui1 - ui0) * 1000.0 / shown : -1;
    r["render_ms_per_frame"] = shown > 0 && !renderTid.isEmpty() ? (render1 - render0) * 1000.0 / shown : -1;
    r["threaded_render_loop"] = renderTid.isEmpty() ? 0 : 1;
    r["opengl"] = window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL ? 1 : 0;
    std::printf("VIDEO_RESULT %s\n", QJsonDocument(r).toJson(QJsonDocument::Compact).constData());
    std::fflush(stdout);
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
  }
}
BENCHMARK(BM_VideoChildPlay)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

QJsonObject vbOurs(const QString& display, const QString& url) {
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.remove("QT_QUICK_BACKEND");
  env.insert("QSG_RHI_BACKEND", "opengl");
  env.insert("OMBRIX_VIDEO_BENCH_URL", url);
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(), {"--benchmark_filter=^BM_VideoChildPlay"});
  child.waitForFinished(180000);
  for (const QByteArray& line : child.readAllStandardOutput().split('\n'))
    if (line.startsWith("VIDEO_RESULT ")) return QJsonDocument::fromJson(line.mid(13)).object();
  return {};
}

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

QJsonObject vbReference(const QString& display, const QString& url) {
  const QString socketPath = QDir::tempPath() + QStringLiteral("/ombrix-video-bench-%1.sock").arg(getpid());
  QProcess mpv;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", display);
  mpv.setProcessEnvironment(env);
  mpv.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  // Mesa's llvmpipe is all there is under Xvfb; mpv only takes it when told to.
  mpv.start(QStringLiteral("mpv"), {"--no-config", "--really-quiet", "--ao=null", "--vo=gpu", "--gpu-sw", "--geometry=1920x1080+0+0",
                                    "--no-border", "--input-ipc-server=" + socketPath, url});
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
    QThread::msleep(kPlaySeconds * 1000);
    const double seconds = clock.elapsed() / 1000.0;
    const double cpu1 = vbCpuSeconds(stat);
    const VbCounters c1 = vbMpvCounters(socket);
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

void vbPlay(benchmark::State& state, const char* name, const char* size, int rate) {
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
  VbServer server(QFileInfo(file).absolutePath());
  const QString url = QStringLiteral("http://127.0.0.1:%1/%2").arg(server.port).arg(QLatin1String(name));
  for (auto _ : state) {
    const QJsonObject ours = vbOurs(x.display, url);
    const QJsonObject reference = vbReference(x.display, url);
    if (ours.isEmpty()) state.SkipWithError("our player gave no figures");
    QJsonObject all;
    for (auto it = ours.begin(); it != ours.end(); ++it) all["ours_" + it.key()] = it.value();
    for (auto it = reference.begin(); it != reference.end(); ++it) all["mpv_" + it.key()] = it.value();
    vbReport(state, all);
    std::printf("%s ours %s\n%s mpv  %s\n", name, QJsonDocument(ours).toJson(QJsonDocument::Compact).constData(), name,
                QJsonDocument(reference).toJson(QJsonDocument::Compact).constData());
  }
}

void BM_Video1080p60(benchmark::State& state) { vbPlay(state, "bench_1080p60.ts", "1920x1080", 60); }
void BM_Video2160p30(benchmark::State& state) { vbPlay(state, "bench_2160p30.ts", "3840x2160", 30); }
BENCHMARK(BM_Video1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_Video2160p30)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
