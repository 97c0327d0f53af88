// The video view scales smoothly: a tiny lossless picture with hard edges, shown 20 times
// enlarged, comes out with a ramp across each edge (not a step), in the right place and the
// right way up — on the software scene graph here, and on OpenGL in a child run of this
// program under its own Xvfb. On OpenGL an enlarged picture is drawn by libmpv at its own size
// and still lands, letterboxed or cropped, where libmpv itself would put it.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTemporaryDir>
#include <QScopeGuard>
#include <QTimer>
#include <gtest/gtest.h>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <qcoro/qcorotask.h>
#include <set>

#include "platform/log.h"
#include "player/mpv_engine.h"
#include "player/mpv_gl_worker.h"
#include "player/mpv_video_item.h"
#include "player_test_support.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

// Lossless 4:4:4: the left half red above black (red for `redRows` rows), the right half
// white. At 32x18 enlarged to 640x360 every source pixel is 20x20.
struct EdgeMedia {
  QTemporaryDir dir;
  test::LoopbackServer server;
  bool made = false;

  // `sar`: the pixels' shape ("4/3": wide pixels, as anamorphic SD carries).
  explicit EdgeMedia(QSize size = {32, 18}, int redRows = 8, const QString& sar = QStringLiteral("1"), int fps = 25) {
    const QString file = dir.filePath(QStringLiteral("edges.mkv"));
    const int w = size.width(), h = size.height();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("color=c=white:s=%1x%2:r=%7:d=10,format=yuv444p,"
                                 "drawbox=x=0:y=0:w=%3:h=%4:color=red:t=fill,drawbox=x=0:y=%4:w=%3:h=%5:color=black:t=fill,"
                                 "setsar=%6")
                      .arg(w).arg(h).arg(w / 2).arg(redRows).arg(h - redRows).arg(sar).arg(fps),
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

// libmpv's count of frames it dropped for the file playing. With no file there is no count to
// read (and the output starts again with the next file): none.
platform::Task<int> framesDropped(MpvEngine* engine) {
  QString text;
  try {
    auto reading = engine->propertyText(QStringLiteral("frame-drop-count"));
    text = co_await reading;
  } catch (const std::exception&) {
  }
  co_return text.toInt();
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
  // The first frame waited for the picture's size: drawn at the view's size first, it would be
  // scaled there by shaders compiled for that one frame, on the render thread the UI waits for.
  EXPECT_EQ(item->framesDrawnUnplaced(), 0);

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

// Where along a run of the picture a channel first crosses half way, between pixels.
double halfWay(const QImage& shot, QPoint from, QPoint step, int count, int (*channel)(QRgb)) {
  int before = channel(shot.pixel(from));
  for (int i = 1; i < count; ++i) {
    const int now = channel(shot.pixel(from + step * i));
    if ((before < 128) != (now < 128)) return i - 1 + double(128 - before) / (now - before);
    before = now;
  }
  return -1;
}

struct PlacedCase {
  const char* name;
  QSize picture;
  int redRows;
  const char* fit;
  QSize target;       // what libmpv draws into
  int left;           // the picture's first column in the 640x360 window
  double redEdge;     // where red turns black on the left half
  const char* sar = "1";
};

// A picture in a 640x360 view. A 4:3 one letterboxed covers x 80..560; cropped it fills the
// view with the source's rows 3..21 (libmpv's own cut). Enlarged, libmpv draws it at its own
// size; made smaller, into the whole view. Either way it lands on the same pixels.
void showsPicturePlaced(const PlacedCase& c) {
  SCOPED_TRACE(c.name);
  EdgeMedia media(c.picture, c.redRows, QString::fromLatin1(c.sar));
  ASSERT_TRUE(media.made) << "ffmpeg could not make the edge picture";
  QQuickWindow window;
  window.resize(640, 360);
  window.setColor(Qt::darkGreen);
  auto* item = new MpvVideoItem(window.contentItem());
  item->setSize(QSizeF(640, 360));
  item->setFit(QString::fromLatin1(c.fit));
  window.show();
  auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
  item->setEngine(engine.get());
  ASSERT_TRUE(item->openGl());
  ASSERT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
  ASSERT_TRUE(waitUntil([&] { return item->framesShown() >= 3; }, 30000)) << item->framesShown();

  // libmpv's own word for the size it drew into (its on-screen display takes the target's).
  auto width = engine->propertyText(QStringLiteral("osd-dimensions/w"));
  auto height = engine->propertyText(QStringLiteral("osd-dimensions/h"));
  const QString drawnInto = QCoro::waitFor(std::move(width)) + 'x' + QCoro::waitFor(std::move(height));
  EXPECT_EQ(drawnInto.toStdString(), QStringLiteral("%1x%2").arg(c.target.width()).arg(c.target.height()).toStdString());

  const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(640, 360));
  auto red = [](QRgb p) { return qRed(p); };
  auto grey = [](QRgb p) { return qGray(p); };
  if (c.left > 0) {
    // Black bars, not the window behind, and the picture starts on its own column.
    EXPECT_LT(qGray(shot.pixel(40, 60)), 20) << QColor(shot.pixel(40, 60)).name().toStdString();
    EXPECT_LT(qGray(shot.pixel(600, 300)), 20) << QColor(shot.pixel(600, 300)).name().toStdString();
    EXPECT_LT(qRed(shot.pixel(c.left - 1, 40)), 20);
    EXPECT_GT(qRed(shot.pixel(c.left, 40)), 200);
    EXPECT_LT(qRed(shot.pixel(640 - c.left, 200)), 20);
    EXPECT_GT(qGray(shot.pixel(640 - c.left - 1, 200)), 225);
  }
  const QColor topLeft = shot.pixelColor(c.left + 40, 40);
  EXPECT_GT(topLeft.red(), 200) << topLeft.name().toStdString();
  EXPECT_LT(topLeft.green(), 60) << topLeft.name().toStdString();
  // The middle of each edge ramp where libmpv puts it (off by half a source pixel would be
  // 7.5 pixels or more here).
  EXPECT_NEAR(halfWay(shot, QPoint(280, 330), QPoint(1, 0), 80, grey), 320 - 280, 1.0) << "black to white";
  EXPECT_NEAR(halfWay(shot, QPoint(200, 60), QPoint(0, 1), 120, red), c.redEdge - 60, 1.0) << "red to black";

  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
}

// Each way a view, its window and its engine can end in either order while a picture plays,
// then a new engine on the same view still shows frames.
void tearsDownInEveryOrder() {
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

// True in the child run on OpenGL (runOpenGlChildren), with OpenGL chosen; elsewhere runs the
// test `name` in such a child and returns false.
bool inOpenGlChild(const char* name) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") == QLatin1String("1")) {
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    return true;
  }
  runOpenGlChildren({name});
  return false;
}

std::mutex g_logMutex;
QStringList g_logLines;
void captureLog(platform::LogLevel, const QString& line) {
  std::lock_guard lock(g_logMutex);
  g_logLines << line;
}

// The test film (make_test_media.sh: a colour test picture, 320x180; 12 s, as a busy machine
// may drop most of the first seconds) fills a 640x360 view: the window shows it, in many
// colours, not black.
void showsTheFilm() {
  QFile file(longMediaDir() + QStringLiteral("/test_media.mkv"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
  test::LoopbackServer server;
  test::CannedReply film;
  film.body = file.readAll().toStdString();
  film.contentType = "video/x-matroska";
  film.ranges = true;
  server.on("/film.mkv", film);
  QQuickWindow window;
  window.resize(640, 360);
  window.setColor(Qt::darkGreen);
  auto* item = new MpvVideoItem(window.contentItem());
  item->setSize(QSizeF(640, 360));
  window.show();
  auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
  item->setEngine(engine.get());
  ASSERT_TRUE(item->openGl());
  ASSERT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), server.qurl("/film.mkv"))));
  ASSERT_TRUE(waitUntil([&] { return item->framesShown() >= 3; }, 30000)) << item->framesShown();
  const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(640, 360));
  int lit = 0, samples = 0;
  std::set<QRgb> colours;
  for (int y = 10; y < 360; y += 20) {
    for (int x = 10; x < 640; x += 20) {
      const QRgb p = shot.pixel(x, y);
      ++samples;
      if (std::max({qRed(p), qGreen(p), qBlue(p)}) > 60) ++lit;
      colours.insert(qRgb(qRed(p) & 0xc0, qGreen(p) & 0xc0, qBlue(p) & 0xc0));
    }
  }
  EXPECT_GT(lit, samples * 3 / 4) << "lit samples: " << lit << " of " << samples;
  EXPECT_GE(colours.size(), 6u) << "colours seen: " << colours.size();
  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
}

}  // namespace

TEST(VideoItem, SoftwareViewScalesSmoothly) {
  resetGate();
  showsSmoothEdges(false);
}

// Wide pixels (24x18 stored, shown 32x18) fill a 16:9 view: the software view takes the
// picture at its display size, where libmpv draws it whole.
TEST(VideoItem, SoftwareViewShowsWidePixelsAtTheirShape) {
  resetGate();
  EdgeMedia media({24, 18}, 8, QStringLiteral("4/3"));
  ASSERT_TRUE(media.made) << "ffmpeg could not make the edge picture";
  QQuickWindow window;
  window.resize(640, 360);
  window.setColor(Qt::darkGreen);
  auto* item = new MpvVideoItem(window.contentItem());
  item->setSize(QSizeF(640, 360));
  window.show();
  auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
  item->setEngine(engine.get());
  ASSERT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
  ASSERT_TRUE(waitUntil([&] { return item->framesShown() >= 3 && item->lastFrame().size() == QSize(32, 18); }, 30000))
      << item->lastFrame().width() << "x" << item->lastFrame().height();
  const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
  // Corner to corner: red at the top left, black at the bottom left, white on the right.
  EXPECT_GT(qRed(shot.pixel(10, 10)), 200) << QColor(shot.pixel(10, 10)).name().toStdString();
  EXPECT_LT(qGreen(shot.pixel(10, 10)), 60);
  EXPECT_LT(qGray(shot.pixel(10, 350)), 30) << QColor(shot.pixel(10, 350)).name().toStdString();
  EXPECT_GT(qGray(shot.pixel(630, 10)), 225) << QColor(shot.pixel(630, 10)).name().toStdString();
  EXPECT_GT(qGray(shot.pixel(630, 350)), 225);
  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
}

// On the software scene graph the view's own thread may be inside libmpv's render as the
// view, its window or its engine goes.
TEST(VideoItem, SoftwareTeardownInEveryOrder) { tearsDownInEveryOrder(); }

// Holds libmpv inside the render its hook runs in until let go. A hold that outlasts 20 s
// gives up and is noted: held on the UI thread it would hold the test, which could never let go.
struct RenderLatch {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = false, letGo = false, outwaited = false;

  std::function<void()> hook() {
    return [this] {
      std::unique_lock lock(mutex);
      held = true;
      changed.notify_all();
      if (!changed.wait_for(lock, std::chrono::seconds(20), [this] { return letGo; })) outwaited = true;
    };
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      letGo = true;
    }
    changed.notify_all();
  }
  bool reached(int ms) {
    return waitUntil(
        [this] {
          std::lock_guard lock(mutex);
          return held;
        },
        ms);
  }
  bool gaveUp() {
    std::lock_guard lock(mutex);
    return outwaited;
  }
};

// While libmpv draws a software frame (held here on purpose; converting and scaling a 1080p60
// film takes over a core), the UI thread goes on: its timers fire and the window draws what
// changes beside the picture. Let go, the frames come.
TEST(VideoItem, ASlowSoftwareRenderHoldsNeitherTheUiThreadNorTheWindow) {
  resetGate();
  EdgeMedia media;
  ASSERT_TRUE(media.made);
  RenderLatch latch;
  MpvEngine::setSoftwareRenderHookForTests(latch.hook());

  QQuickWindow window;
  window.resize(320, 180);
  window.setColor(Qt::darkGreen);
  auto* item = new MpvVideoItem(window.contentItem());
  item->setSize(QSizeF(160, 180));
  window.show();
  ASSERT_NE(window.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
  auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
  // Let go before the engine and the window end, whatever fails.
  const auto letGoAtEnd = qScopeGuard([&] {
    latch.release();
    MpvEngine::setSoftwareRenderHookForTests({});
  });
  item->setEngine(engine.get());
  EXPECT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
  const bool reached = latch.reached(30000);
  ASSERT_TRUE(reached) << "libmpv never rendered";
  const int shownWhileHeld = item->framesShown();

  // libmpv is held in its render: timers fire, and the window draws a change beside the view.
  int ticks = 0, swapped = 0;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; });
  QTimer ask;
  QObject::connect(&ask, &QTimer::timeout, &window, [&] {
    ++ticks;
    window.setColor(ticks % 2 ? Qt::blue : Qt::darkGreen);
  });
  ask.start(20);
  EXPECT_TRUE(waitUntil([&] { return ticks >= 10 && swapped >= 5; }, 10000))
      << "while libmpv rendered: " << ticks << " ticks, " << swapped << " frames drawn";
  ask.stop();
  window.setColor(Qt::blue);
  EXPECT_TRUE(waitUntil([&] { return qBlue(window.grabWindow().pixel(300, 90)) > 200; }, 10000));
  EXPECT_FALSE(latch.gaveUp()) << "the UI thread waited inside libmpv's render";

  latch.release();
  EXPECT_TRUE(waitUntil([&] { return item->framesShown() >= shownWhileHeld + 2; }, 30000)) << item->framesShown();
  EXPECT_FALSE(item->lastFrame().isNull());
  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
}

// Run only by the test below, in a child program on an X server with OpenGL.
TEST(VideoItem, DISABLED_OpenGlChild) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by OpenGlViewScalesSmoothly";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  resetGate();
  showsSmoothEdges(true);
}

// Run only by OpenGlViewScalesSmoothly.
TEST(VideoItem, DISABLED_OpenGlPlacementChild) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by OpenGlViewScalesSmoothly";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  resetGate();
  const PlacedCase cases[] = {
      // 15 px a source pixel: red rows 0..7 end at 8 * 15.
      {"small_contain", {32, 24}, 8, "contain", {32, 24}, 80, 120},
      // 20 px a source pixel from source row 3: (8 - 3) * 20.
      {"small_cover", {32, 24}, 8, "cover", {32, 24}, 0, 100},
      {"large_contain", {1280, 960}, 320, "contain", {640, 360}, 80, 120},
      // Wide pixels: 24x18 shown 32x18, drawn at that size and filling the view.
      {"wide_pixels_contain", {24, 18}, 8, "contain", {32, 18}, 0, 160, "4/3"},
  };
  for (const PlacedCase& c : cases) showsPicturePlaced(c);
}

// Run only by OpenGlViewScalesSmoothly: each way the view, its window and the engine can end
// in either order on OpenGL, then a new engine on the same view still shows frames.
TEST(VideoItem, DISABLED_OpenGlTeardownChild) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by OpenGlViewScalesSmoothly";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  tearsDownInEveryOrder();
}

// Run only by OpenGlViewScalesSmoothly: while libmpv draws (here held on purpose; on a
// software rasterizer its first picture compiles shaders for half a second), the window goes
// on drawing and the UI thread goes on: neither waits on libmpv's render.
TEST(VideoItem, DISABLED_OpenGlSlowRenderChild) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by OpenGlViewScalesSmoothly";
  QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
  resetGate();
  EdgeMedia media;
  ASSERT_TRUE(media.made);
  RenderLatch latch;
  MpvGlRenderer::setRenderHookForTests(latch.hook());

  QQuickWindow window;
  window.resize(320, 180);
  auto* item = new MpvVideoItem(window.contentItem());
  item->setSize(QSizeF(320, 180));
  window.show();
  ASSERT_EQ(window.rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
  auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
  // Let go before the engine and the window end, whatever fails.
  const auto letGoAtEnd = qScopeGuard([&] {
    latch.release();
    MpvGlRenderer::setRenderHookForTests({});
  });
  item->setEngine(engine.get());
  EXPECT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
  const bool reached = latch.reached(30000);
  EXPECT_TRUE(reached) << "libmpv never rendered";

  // libmpv is held in its render: the window still draws frames the UI asks for.
  int swapped = 0;
  QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { ++swapped; });
  QTimer ask;
  QObject::connect(&ask, &QTimer::timeout, &window, [&] { window.update(); });
  ask.start(20);
  EXPECT_TRUE(waitUntil([&] { return swapped >= 5; }, 10000)) << "frames drawn while libmpv rendered: " << swapped;
  ask.stop();

  latch.release();
  EXPECT_TRUE(waitUntil([&] { return item->framesShown() >= 2; }, 30000)) << item->framesShown();
  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
}

// The video thread's context made without sharing the window's, as a platform may quietly
// make it: its textures are not the window's, so the render thread draws the picture instead,
// said once in the log. The film and the edge pictures show as on a shared context, and every
// ending still holds.
TEST(VideoItem, OpenGlUnsharedVideoContextStillShowsThePicture) {
  if (!inOpenGlChild("VideoItem.OpenGlUnsharedVideoContextStillShowsThePicture")) return;
  MpvGlWorker::setSharingForTests(false);
  platform::setLogSink(&captureLog);
  const auto restore = qScopeGuard([] {
    platform::setLogSink(nullptr);
    MpvGlWorker::setSharingForTests(true);
  });
  resetGate();
  showsTheFilm();
  showsSmoothEdges(true);
  showsPicturePlaced({"large_contain", {1280, 960}, 320, "contain", {640, 360}, 80, 120});
  tearsDownInEveryOrder();
  std::lock_guard lock(g_logMutex);
  EXPECT_EQ(g_logLines.filter(QStringLiteral("drawn on the render thread")).size(), 1) << g_logLines.join('\n').toStdString();
}

// Frames libmpv announces before the picture's size reaches the view (here the UI thread is
// held as the file starts, as a busy one would be) are taken through libmpv at once, not held
// undrawn: libmpv waits 0.2 s on each frame it announced and then drops it.
TEST(VideoItem, OpenGlFramesBeforeThePictureSizeAreTakenNotHeld) {
  if (!inOpenGlChild("VideoItem.OpenGlFramesBeforeThePictureSizeAreTakenNotHeld")) return;
  resetGate();
  // 10 frames a second: the UI may take most of a second to come back before the view draws
  // frames at its own size instead.
  EdgeMedia media({32, 18}, 8, QStringLiteral("1"), 10);
  ASSERT_TRUE(media.made);
  QQuickWindow window;
  window.resize(640, 360);
  auto* item = new MpvVideoItem(window.contentItem());
  item->setSize(QSizeF(640, 360));
  window.show();
  auto engine = std::make_unique<MpvEngine>(MpvEngine::Options{true});
  item->setEngine(engine.get());
  // A first play: libmpv's shaders for this picture are made.
  ASSERT_TRUE(QCoro::waitFor(openedWithoutError(engine.get(), media.url())));
  ASSERT_TRUE(waitUntil([&] { return item->framesShown() >= 3; }, 30000)) << item->framesShown();
  auto stopping = engine->stop();
  QCoro::waitFor(std::move(stopping));
  // The view learns that the size is unknown again.
  ASSERT_TRUE(waitUntil([&] { return engine->picture().display.isEmpty(); }, 10000));
  window.grabWindow();
  const int dropped = QCoro::waitFor(framesDropped(engine.get()));
  const int unplaced = item->framesDrawnUnplaced();

  std::mutex mutex;
  std::condition_variable called;
  int renders = 0;
  MpvGlRenderer::setRenderHookForTests([&] {
    std::lock_guard lock(mutex);
    ++renders;
    called.notify_all();
  });
  const auto unhook = qScopeGuard([] { MpvGlRenderer::setRenderHookForTests({}); });
  const int shown = item->framesShown();
  auto opening = openedWithoutError(engine.get(), media.url());
  {
    // The UI thread is busy: the picture's size waits in its queue while frames come.
    std::unique_lock lock(mutex);
    EXPECT_TRUE(called.wait_for(lock, std::chrono::seconds(20), [&] { return renders >= 4; })) << renders;
  }
  EXPECT_TRUE(QCoro::waitFor(std::move(opening)));
  ASSERT_TRUE(waitUntil([&] { return item->framesShown() >= shown + 3; }, 30000)) << item->framesShown();
  const int droppedSince = QCoro::waitFor(framesDropped(engine.get())) - dropped;
  EXPECT_LE(droppedSince, 1) << "frames libmpv dropped while the view waited for the picture's size";
  // None was drawn at the view's size meanwhile.
  EXPECT_EQ(item->framesDrawnUnplaced(), unplaced);
  const QImage shot = window.grabWindow().convertToFormat(QImage::Format_RGB32);
  EXPECT_GT(qRed(shot.pixel(100, 60)), 200) << QColor(shot.pixel(100, 60)).name().toStdString();
  auto done = engine->dispose();
  QCoro::waitFor(std::move(done));
}

TEST(VideoItem, OpenGlViewScalesSmoothly) {
  runOpenGlChildren({"VideoItem.DISABLED_OpenGlChild", "VideoItem.DISABLED_OpenGlTeardownChild",
                     "VideoItem.DISABLED_OpenGlPlacementChild", "VideoItem.DISABLED_OpenGlSlowRenderChild"});
}
