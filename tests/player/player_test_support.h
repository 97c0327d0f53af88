#pragma once
// Shared pieces of the player tests: the test media (made once with ffmpeg) served from a
// loopback server, a scripted engine for the screen's ordering rules, lock probes for the
// gate, and event-driven waits.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

#include "platform/async.h"
#include "platform/fake_clock.h"
#include "platform/preferences.h"
#include "player/engine_executor.h"
#include "player/live_engine_router.h"
#include "player/player_engine.h"
#include "player/player_engine_gate.h"
#include "platform/async_event.h"
#include "support/app_root.h"
#include "support/loopback_server.h"

namespace ombrix::playertest {

using player::Micros;

using test::waitUntil;

inline void pump() {
  for (int i = 0; i < 8; ++i) QCoreApplication::processEvents();
}

// Advances the fake clock in small steps, running queued work between them.
inline void advanceBy(platform::FakeClock& clock, qint64 ms, qint64 stepMs = 100) {
  for (qint64 done = 0; done < ms; done += stepMs) {
    clock.advance(std::min(stepMs, ms - done));
    pump();
  }
}

// Runs make_test_media.sh into a folder next to the test program (made on first use; the
// script keeps whole files and is safe when several test programs run it at once).
inline QString makeTestMedia(const QString& folder, int seconds) {
  const QString out = QCoreApplication::applicationDirPath() + QStringLiteral("/") + folder;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("OMBRIX_TEST_MEDIA_SECONDS"), QString::number(seconds));
  p.setProcessEnvironment(env);
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QStringLiteral("bash"), {QStringLiteral(OMBRIX_SOURCE_DIR "/scripts/make_test_media.sh"), out});
  p.waitForFinished(300000);
  return out;
}

// Where make_test_media.sh puts the media for these tests: 3 s files, the looping live
// segments and the HLS movie.
inline QString testMediaDir() {
  static const QString dir = makeTestMedia(QStringLiteral("test_media"), 3);
  return dir;
}

// The same streams 12 s long, long enough for a saved position.
inline QString longMediaDir() {
  static const QString dir = makeTestMedia(QStringLiteral("test_media_long"), 12);
  return dir;
}

inline std::string readMedia(const QString& name) {
  QFile f(testMediaDir() + "/" + name);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll().toStdString();
}

// Serves the test media files on 127.0.0.1.
class MediaServer {
public:
  MediaServer() {
    serve("/media/test_media.mp4", "test_media.mp4", "video/mp4");
    serve("/media/test_media.mkv", "test_media.mkv", "video/x-matroska");
    serve("/media/test_media.ts", "test_media.ts", "video/mp2t");
    // The HLS movie: its playlist names its segments relative to itself.
    serve("/media/hls/movie.m3u8", "hls_movie/movie.m3u8", "application/vnd.apple.mpegurl");
    const QStringList segments =
        QDir(testMediaDir() + "/hls_movie").entryList({QStringLiteral("movie_*.ts")}, QDir::Files, QDir::Name);
    for (const QString& name : segments) serve("/media/hls/" + name.toStdString(), "hls_movie/" + name, "video/mp2t");
  }
  QString url(const char* path) const { return server.qurl(path); }
  test::LoopbackServer server;

private:
  void serve(const std::string& path, const QString& file, const std::string& type) {
    test::CannedReply r;
    r.body = readMedia(file);
    r.contentType = type;
    r.ranges = true;
    server.on(path, r);
  }
};

inline platform::Task<bool> freeLockProbe(int) { co_return true; }

// A probe that finds the lock held: it waits its whole limit (on the fake clock) and fails.
struct HeldLock {
  bool held = true;
  int probes = 0;
};
inline platform::Task<bool> scriptedLockProbe(std::shared_ptr<HeldLock> lock, int limitMs) {
  ++lock->probes;
  if (!lock->held) co_return true;
  co_await platform::sleepMs(limitMs);
  co_return !lock->held;
}

inline void useLock(std::shared_ptr<HeldLock> lock) {
  player::PlayerEngineGate::setLockProbeForTests([lock](int limitMs) { return scriptedLockProbe(lock, limitMs); });
}

// A scripted engine: records every call, and opens, stops and property writes do what the
// test sets up. The state is set by the test, with the engine's signals.
class FakeEngine : public player::PlayerEngine {
public:
  using PlayerEngine::PlayerEngine;
  ~FakeEngine() override { release(); }

  QStringList calls;
  std::optional<QString> openError;
  bool hangOpen = false;
  bool hangStop = false;
  QStringList rejectedProps;
  std::optional<Micros> lastStart;
  player::HttpHeaders lastHeaders;
  AsyncEventPtr gate = std::make_shared<AsyncEvent>();  // set: hung calls end
  player::EngineState st;
  bool isDisposed = false;
  std::shared_ptr<bool> disposedFlag = std::make_shared<bool>(false);  // outlives the engine

  void release() { gate->set(); }

  const player::EngineState& state() const override { return st; }
  bool disposed() const override { return isDisposed; }

  platform::Task<void> setProperty(QString name, QString value) override {
    calls << QStringLiteral("prop:%1=%2").arg(name, value);
    if (isDisposed) throw player::EngineError("disposed");
    if (rejectedProps.contains(name)) throw player::EngineError("option not found");
    co_return;
  }
  platform::Task<void> open(QString url, std::optional<Micros> start, player::HttpHeaders headers) override {
    calls << QStringLiteral("open:%1").arg(url);
    lastStart = start;
    lastHeaders = headers;
    st.hasMedia = true;
    if (hangOpen) {
      AsyncEventPtr g = gate;
      co_await g->wait();
    }
    if (openError) throw player::EngineError(openError->toStdString());
  }
  platform::Task<void> stop() override {
    calls << QStringLiteral("stop");
    if (hangStop) {
      AsyncEventPtr g = gate;
      co_await g->wait();
    }
    st.hasMedia = false;
  }
  platform::Task<void> selectTrack(QString type, QString id) override {
    calls << QStringLiteral("select:%1=%2").arg(type, id);
    co_return;
  }
  platform::Task<void> dispose() override {
    calls << QStringLiteral("dispose");
    isDisposed = true;
    *disposedFlag = true;
    co_return;
  }
  void play() override { setPlaying(true); }
  void pause() override { setPlaying(false); }
  void seek(Micros position) override {
    calls << QStringLiteral("seek:%1").arg(position.count() / 1000);
    st.position = position;
    emit positionChanged();
  }
  void setVolume(double volume) override {
    st.volume = volume;
    calls << QStringLiteral("volume:%1").arg(volume);
  }

  void setPlaying(bool playing, bool buffering = false) {
    st.playing = playing;
    st.buffering = buffering;
    emit playingChanged();
    emit bufferingChanged();
  }
  void setPosition(Micros position, Micros duration = Micros(0)) {
    st.position = position;
    st.duration = duration;
    emit positionChanged();
    emit durationChanged();
  }
  void setWidth(int width) {
    st.width = width;
    emit videoParamsChanged();
  }
  int count(const QString& prefix) const {
    int n = 0;
    for (const auto& c : calls)
      if (c.startsWith(prefix)) ++n;
    return n;
  }
  QStringList opens() const {
    QStringList out;
    for (const auto& c : calls)
      if (c.startsWith(u"open:")) out << c.mid(5);
    return out;
  }
};

inline void resetGate() {
  player::PlayerEngineGate::resetForTests();
  player::PlayerEngineGate::setLockProbeForTests({});
  player::LiveEngineRouter::resetForTests();
}

// Runs each of this program's tests named by `filters` in a child of its own on OpenGL, under
// an X server of its own, with OMBRIX_VIDEO_GL_CHILD=1 and `extra` in its environment; each
// must pass. Skips where Xvfb is not installed. `screen`: the X server's screen.
inline void runOpenGlChildren(std::initializer_list<const char*> filters, const QProcessEnvironment& extra = {},
                              const QString& screen = QStringLiteral("1280x720x24")) {
  // The number the server picked comes back on a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  QProcess xvfb;
  // Its notes on display numbers already taken are not ours to show.
  xvfb.setStandardErrorFile(QProcess::nullDevice());
  xvfb.setChildProcessModifier([fds] { close(fds[0]); });
  // -noreset: a reset when one child leaves would drop the next one mid-connect.
  xvfb.start(QStringLiteral("Xvfb"),
             {"-displayfd", QString::number(fds[1]), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"});
  close(fds[1]);
  if (!xvfb.waitForStarted(10000)) {
    close(fds[0]);
    GTEST_SKIP() << "Xvfb is not installed";
  }
  QByteArray number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (!number.contains('\n') && poll(&pfd, 1, 30000) > 0) {
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    number.append(buf, int(n));
  }
  close(fds[0]);
  ASSERT_FALSE(number.trimmed().isEmpty()) << "Xvfb did not start";

  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("DISPLAY", ":" + QString::fromLatin1(number.trimmed()));
  env.insert("QT_QPA_PLATFORM", "xcb");
  env.insert("OMBRIX_VIDEO_GL_CHILD", "1");
  // No session bus: the accessibility bridge would otherwise fork a bus launcher from this
  // sanitized, many-threaded process, and that child can deadlock.
  env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/ombrix-no-session-bus");
  env.remove("QT_QUICK_BACKEND");
  env.remove("QSG_RHI_BACKEND");
  // The GL driver keeps its allocations to the end of the process.
  env.insert("ASAN_OPTIONS", env.value("ASAN_OPTIONS") + ":detect_leaks=0");
  for (const QString& key : extra.keys()) env.insert(key, extra.value(key));
  // One program each.
  for (const char* filter : filters) {
    SCOPED_TRACE(filter);
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=") + QLatin1String(filter)});
    ASSERT_TRUE(child.waitForStarted(30000));
    const bool finished = child.waitForFinished(240000);
    const QString out = QString::fromLocal8Bit(child.readAll());
    if (!finished) child.kill();
    EXPECT_TRUE(finished) << out.toStdString();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << out.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
  }
  xvfb.terminate();
  xvfb.waitForFinished(10000);
}

}  // namespace ombrix::playertest
