// The player's page is drawn once while the first screen rests, so that a live start compiles
// nothing of its own: on OpenGL (a child run under its own Xvfb, fresh caches), once the root
// view's warm-up has drawn, the first frames of a real live start, up to its first picture and
// a few frames more, link no GL program that Qt's shader cache does not already hold. Qt writes
// each program it links there, so a new file is a program compiled during the start.
#include <QDirIterator>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

#include "player/engine_executor.h"
#include "player/mpv_engine.h"
#include "player/mpv_video_item.h"
#include "player/player_screen.h"
#include "player_test_support.h"

using namespace ombrix;
using namespace ombrix::player;
using namespace ombrix::playertest;

namespace {

// The programs in Qt's shader cache (under XDG_CACHE_HOME, which the parent made empty).
QSet<QString> qtCachedPrograms() {
  QSet<QString> names;
  QDirIterator it(qEnvironmentVariable("XDG_CACHE_HOME"), QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    if (path.contains(QLatin1String("/qtshadercache"))) names.insert(it.fileName());
  }
  return names;
}

// Run only by AfterTheWarmUpALiveStartLinksNoNewProgram.
TEST(PlayerWarmUp, DISABLED_OpenGlChild) {
  if (qEnvironmentVariable("OMBRIX_VIDEO_GL_CHILD") != QLatin1String("1")) GTEST_SKIP() << "run by its parent";
  {
    ui::UiEngine engine({});
    ASSERT_TRUE(engine.createView({1280, 720}));
    platform::MemoryPreferences prefs;
    AppServices services(engine, prefs);
    ASSERT_TRUE(test::showAppRoot(engine, services));
    QQuickWindow* window = engine.view();
    ASSERT_EQ(window->rendererInterface()->graphicsApi(), QSGRendererInterface::OpenGL);
    auto home = engine.navigator().push(std::make_unique<ui::Route>(QStringLiteral("Home")));
    QObject* warmUp = engine.view()->rootObject()->findChild<QObject*>(QStringLiteral("playerWarmUp"));
    ASSERT_NE(warmUp, nullptr);
    ASSERT_TRUE(waitUntil([&] { return warmUp->property("done").toBool(); }, 120000)) << "the warm-up never drew";
    const QSet<QString> warmed = qtCachedPrograms();
    if (warmed.isEmpty()) GTEST_SKIP() << "this OpenGL keeps no program binaries";

    MediaServer media;
    PlayerItem item;
    item.url = media.url("/media/test_media.ts");
    item.title = QStringLiteral("Demo 1");
    item.type = QStringLiteral("live");
    item.contentId = QStringLiteral("1");
    PlayerScreen::Options options;
    options.engineFactory = [](QObject* parent) { return new MpvEngine(MpvEngine::Options{true, 0}, parent); };
    auto route = PlayerScreen::makeRoute(item, options);
    auto* screen = qobject_cast<PlayerScreen*>(route->viewModel());
    auto pushed = engine.navigator().push(std::move(route));
    screen->start();
    screen->requestFocus();
    MpvVideoItem* video = nullptr;
    ASSERT_TRUE(waitUntil([&] {
      if (!video) video = engine.view()->rootObject()->findChild<MpvVideoItem*>(QStringLiteral("playerVideo"));
      return video && video->framesShown() > 0;
    }, 120000)) << "no picture";
    EXPECT_TRUE(video->openGl());
    // A few frames past the first picture.
    int swapped = 0;
    QObject frames;
    QObject::connect(window, &QQuickWindow::frameSwapped, &frames, [&] { ++swapped; }, Qt::QueuedConnection);
    video->update();
    ASSERT_TRUE(waitUntil([&] {
      if (swapped < 3) window->update();
      return swapped >= 3;
    }, 60000));
    const QSet<QString> linked = qtCachedPrograms() - warmed;
    EXPECT_TRUE(linked.isEmpty()) << "programs linked during the start: " << QStringList(linked.values()).join(' ').toStdString();

    screen->exitPlayer();
    ASSERT_TRUE(waitUntil([&] { return pushed.isReady(); }));
    ASSERT_TRUE(waitUntil([&] { return PlayerEngineGate::pendingDisposals() == 0; }));
  }
  auto drained = EngineExecutor::freeWithin(10000);
  EXPECT_TRUE(QCoro::waitFor(std::move(drained)));
}

}  // namespace

TEST(PlayerWarmUp, AfterTheWarmUpALiveStartLinksNoNewProgram) {
  QTemporaryDir caches;
  ASSERT_TRUE(caches.isValid());
  QProcessEnvironment extra;
  extra.insert(QStringLiteral("XDG_CACHE_HOME"), caches.path());
  runOpenGlChildren({"PlayerWarmUp.DISABLED_OpenGlChild"}, extra);
}
