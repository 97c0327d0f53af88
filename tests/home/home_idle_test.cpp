// Home left alone in each layout with full motion: no animation runs for ever, and the TV
// layout stops drawing frames once its entrance has settled; each turn of the hero backdrop
// paints one picture and draws only its cross-fade.
#include "home_test_support.h"

#include "support/idle_frames.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/motion_policy.h"
#include "widgets/home/home_hero_art.h"

#include <QQuickView>

#include <atomic>
#include <cmath>

namespace ombrix::testing {
namespace {

QQuickItem* itemNamed(QQuickItem* item, const QString& name) {
  if (!item) return nullptr;
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems())
    if (QQuickItem* found = itemNamed(child, name)) return found;
  return nullptr;
}

QUrl idleHostUrl() { return QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/home/qml/ScreenHost.qml")); }

TEST(HomeIdle, NothingMovesOnAnIdleHome) {
  kit::UiEnvironment::instance().setReduceMotion(false);
  struct Case {
    std::optional<HomeV2Layout> forced;
    QSize size;
    bool waitForQuiet;  // the classic orbs drift once for a while: checked by their loops only
  };
  const Case cases[] = {{std::nullopt, {1280, 720}, true},
                        {HomeV2Layout::phone, {390, 844}, false},
                        {HomeV2Layout::none, {1280, 720}, false}};
  for (const Case& c : cases) {
    ui::ViewHarness h;
    FakeHome fake;
    fake.facts.liveCount = 1250;
    fake.facts.moviesCount = 830;
    fake.cw = {homeItem("m1", "UK - Big Buck Bunny (2008)", "movie")};
    fake.pos = {{"m1", 60'000}};
    fake.dur = {{"m1", 596'000}};
    fake.forcedLayout = c.forced;
    HomeScreen home(fake.ports(), &h.frames(), &h.focus());
    h.advance(0);
    ui::RenderHarness r(c.size);
    HomeHeroImageProvider::install(r.engine());
    ASSERT_TRUE(r.load(idleHostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                   {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))}}))
        << r.errors().join('\n').toStdString();
    ASSERT_FALSE(r.grab().isNull());
    const std::string layout = home.layoutName().toStdString();
    const QStringList endless = endlessAnimations(r.view()->rootObject());
    EXPECT_TRUE(endless.isEmpty()) << layout << ": " << endless.join(QStringLiteral(", ")).toStdString();
    if (c.waitForQuiet) {
      EXPECT_TRUE(waitUntilQuiet(r.view(), 1000, 30'000)) << layout << ": still drawing frames";
    }
  }
}

// The program's backdrops, counting what the image loader thread asks to be painted.
class CountingHeroProvider final : public QQuickImageProvider {
public:
  CountingHeroProvider() : QQuickImageProvider(QQuickImageProvider::Image) {}
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override {
    ++paints;
    return real.requestImage(id, size, requestedSize);
  }
  std::atomic<int> paints{0};

private:
  HomeHeroImageProvider real;
};

TEST(HomeIdle, AHeroTurnPaintsOnePictureAndDrawsOnlyItsFade) {
  kit::UiEnvironment::instance().setReduceMotion(false);
  ui::ViewHarness h;
  FakeHome fake;
  fake.facts.liveCount = 1250;
  HomeScreen home(fake.ports(), &h.frames(), &h.focus());
  h.advance(0);
  ui::RenderHarness r(QSize(1280, 720));
  auto* provider = new CountingHeroProvider;  // the engine owns it
  r.engine()->addImageProvider(QString::fromLatin1(HomeHeroImageProvider::kProviderId), provider);
  ASSERT_TRUE(r.load(idleHostUrl(), {{"viewModel", QVariant::fromValue<QObject*>(&home)},
                                     {"source", QUrl(QString::fromLatin1(HomeScreen::kViewUrl))}}))
      << r.errors().join('\n').toStdString();
  ASSERT_FALSE(r.grab().isNull());
  ASSERT_EQ(home.layoutName(), QStringLiteral("tv"));
  ASSERT_TRUE(waitUntilQuiet(r.view(), 1000, 30'000)) << "still drawing frames before the first turn";
  const int fadeMs = home.heroArt().value(QStringLiteral("crossFade")).toInt();
  ASSERT_GT(fadeMs, 0);
  // A fade at 60 frames a second, and a few frames for the pictures that arrive.
  const int fadeFrames = int(std::ceil(fadeMs * 60 / 1000.0)) + 6;

  int frames = 0;
  QObject::connect(r.view(), &QQuickWindow::frameSwapped, r.view(), [&frames] { ++frames; }, Qt::DirectConnection);
  for (int turn = 0; turn < 3; ++turn) {
    SCOPED_TRACE(turn);
    const int before = home.heroIndex();
    const int paintsBefore = provider->paints;
    frames = 0;
    h.advance(8000);  // the rotation's timer
    ASSERT_TRUE(QTest::qWaitFor([&] { return home.heroIndex() != before; }, 20'000)) << "the next picture never showed";
    ASSERT_TRUE(waitUntilQuiet(r.view(), 1000, 20'000)) << "still drawing frames after the turn";
    EXPECT_EQ(provider->paints - paintsBefore, 1) << "pictures painted for one turn";
    EXPECT_LE(frames, fadeFrames);
    QQuickItem* shown = itemNamed(r.view()->rootObject(), QStringLiteral("homeV2.heroPicture"));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->property("status").toInt(), 1);
    EXPECT_DOUBLE_EQ(shown->opacity(), 1.0);
  }
}

}  // namespace
}  // namespace ombrix::testing
