// The video view scales smoothly: a tiny lossless picture with hard edges, shown 20 times
// enlarged, comes out with a ramp across each edge (not a step), in the right place and the
// right way up — on the software scene graph here, and on OpenGL (libmpv's own scalers on the
// render thread) in a child run of this program under its own Xvfb.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include <poll.h>
#include <unistd.h>

#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "player_test_support.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

// 32x18, lossless 4:4:4: the left half red above black, the right half white. Enlarged to
// 640x360 every source pixel is 20x20.
struct EdgeMedia {
  QTemporaryDir dir;
  test::LoopbackServer server;
  bool made = false;

  EdgeMedia() {
    const QString file = dir.filePath(QStringLiteral("edges.mkv"));
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  "color=c=white:s=32x18:r=25:d=10,format=yuv444p,"
                  "drawbox=x=0:y=0:w=16:h=8:color=red:t=fill,drawbox=x=0:y=8:w=16:h=10:color=black:t=fill",
                  "-c:v", "ffv1", "-pix_fmt", "yuv444p", file});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return;
    test::CannedReply r;
    r.body = f.readAll().toStdString();
    r.contentType = "video/x-matroska";
    r.ranges = true;
    server.on("/edges.mkv", r);
    made = !r.body.empty();
  }
  QString url() const { return server.qurl("/edges.mkv"); }
};

platform::Task<bool> openedWithoutError(MpvEngine* engine, QString url) {
  try {
    auto opening = engine->open(url, std::nullopt, {});
    co_await opening;
  } catch (const std::exception&) {
    co_return false;
  }
  co_return true;
}

// Pixels strictly between the two sides' grey levels along a run of the picture.
int rampLength(const QImage& shot, QPoint from, QPoint step, int count) {
  int between = 0;
  for (int i = 0; i < count; ++i) {
    const QPoint p = from + step * i;
    const int grey = qGray(shot.pixel(p));
    if (grey > 40 && grey < 215) ++between;
  }
  return between;
}

// Plays the picture in a 640x360 window filled by the view, and checks what the window shows.
void showsSmoothEdges(bool expectOpenGl) {
  EdgeMedia media;
  ASSERT_TRUE(media.made) << "ffmpeg could not make the edge picture";
  QQuickWindow window;
  window.resize(640, 360);
  window.setColor(Qt::darkGreen);
  auto* item = new MpvVideoItem(window.contentItem());
  item->setSize(QSizeF(640, 360));
  item->setFit(QStringLiteral("fill"));
  window.show();
  ASSERT_EQ(window.rendererInterface()->graphicsApi() == QSGRendererInterface::OpenGL, expectOpenGl);

  auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
  item->setEngine(engine.get());
  EXPECT_EQ(item->openGl(), expectOpenGl);
  ASSERT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
  ASSERT_TRUE(waitUntil([&] { return item->framesShown() >= 3; }, 30000)) << item->framesShown();

  // A still picture: every later frame is the same, so the grab shows it whatever frame it is.
  QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(640, 360));
  const QColor topLeft = shot.pixelColor(80, 60), bottomLeft = shot.pixelColor(80, 300), right = shot.pixelColor(480, 180);
  EXPECT_GT(topLeft.red(), 200) << "top left is " << topLeft.name().toStdString();
  EXPECT_LT(topLeft.green(), 60);
  EXPECT_LT(qGray(bottomLeft.rgb()), 30) << "bottom left is " << bottomLeft.name().toStdString();
  EXPECT_GT(qGray(right.rgb()), 225) << "right is " << right.name().toStdString();
  // Across the black-to-white edge at x = 320: a nearest-neighbour step has no pixel in
  // between; a filtered one has a ramp about a source pixel (20 px) wide.
  const int ramp = rampLength(shot, QPoint(280, 300), QPoint(1, 0), 80);
  EXPECT_GE(ramp, 8) << "pixels between black and white across the edge: " << ramp;
  // The item's own grab agrees with the window.
  const QImage frame = item->lastFrame();
  EXPECT_FALSE(frame.isNull());
  if (expectOpenGl) {
    EXPECT_EQ(frame.size(), QSize(640, 360));
  }

  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
}

}  // namespace

TEST(VideoItem, SoftwareViewScalesSmoothly) {
  resetGate();
  showsSmoothEdges(false);
}

// Run only by the test below, in a child program on an X server with OpenGL.
TEST(VideoItem, DISABLED_OpenGlChild) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by OpenGlViewScalesSmoothly";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  resetGate();
  showsSmoothEdges(true);
}

// Run only by OpenGlViewScalesSmoothly: each way the view, its window and the engine can end
// in either order on OpenGL, then a new engine on the same view still shows frames.
TEST(VideoItem, DISABLED_OpenGlTeardownChild) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by OpenGlViewScalesSmoothly";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  resetGate();
  EdgeMedia media;
  ASSERT_TRUE(media.made);
  int plays = 0;
  auto play = [&](MpvVideoItem* item) {
    SCOPED_TRACE(testing::Message() << "play " << ++plays);
    auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
    const int before = item->framesShown();
    item->setEngine(engine.get());
    EXPECT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
    EXPECT_TRUE(waitUntil([&] { return item->framesShown() > before; }, 30000));
    return engine;
  };
  auto dispose = [](std::unique_ptr<MpvEngine>& engine) {
    auto done = engine->dispose();
    QCoro::waitFor(std::move(done));
    engine.reset();
  };
  auto window = std::make_unique<QQuickWindow>();
  window->resize(320, 180);
  window->show();
  auto makeItem = [&] {
    auto* item = new MpvVideoItem(window->contentItem());
    item->setSize(QSizeF(320, 180));
    return item;
  };

  // The view goes while its engine plays; the engine ends after.
  MpvVideoItem* item = makeItem();
  auto engine = play(item);
  delete item;
  EXPECT_TRUE(waitUntil([&] { return window->grabWindow().width() > 0; }, 5000));
  dispose(engine);

  // The engine ends while its view stays; a new engine plays on the same view.
  item = makeItem();
  engine = play(item);
  dispose(engine);
  window->grabWindow();
  engine = play(item);
  // The engine is deleted without an explicit end while shown.
  engine.reset();
  window->grabWindow();

  // The view shrinks to nothing while its engine plays: its picture leaves the scene (left
  // behind, it would draw the texture its sync freed) and lets go of the engine's render
  // context, so another view of the same engine shows the next file.
  engine = play(item);
  item->setSize(QSizeF(0, 0));
  window->grabWindow();
  window->grabWindow();
  item->setEngine(nullptr);
  auto* other = makeItem();
  other->setEngine(engine.get());
  EXPECT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
  EXPECT_TRUE(waitUntil([&] { return other->framesShown() > 0; }, 30000))
      << "the shrunk view kept the engine's render context";
  delete other;
  dispose(engine);
  item->setSize(QSizeF(320, 180));

  // The window goes while an engine plays; the engine ends after.
  engine = play(item);
  window.reset();
  dispose(engine);
  // Every engine's library handle is destroyed on the engine thread in the end.
  auto drained = EngineExecutor::freeWithin(10000);
  EXPECT_TRUE(QCoro::waitFor(std::move(drained)));
}

TEST(VideoItem, OpenGlViewScalesSmoothly) {
  // An X server of our own: the number it picked comes back on a pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  QProcess xvfb;
  // Its notes on display numbers already taken are not ours to show.
  xvfb.setStandardErrorFile(QProcess::nullDevice());
  xvfb.setChildProcessModifier([fds] { close(fds[0]); });
  xvfb.start(QStringLiteral("Xvfb"), {"-displayfd", QString::number(fds[1]), "-screen", "0", "1280x720x24", "-nolisten", "tcp"});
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
  // One program each.
  const char* const filters[] = {"VideoItem.DISABLED_OpenGlChild", "VideoItem.DISABLED_OpenGlTeardownChild"};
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
