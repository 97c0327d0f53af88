// Home left alone in each layout with full motion: no animation runs for ever, and the TV
// layout stops drawing frames once its entrance has settled.
#include "home_test_support.h"

#include "support/idle_frames.h"
#include "ui/engine/render_harness.h"
#include "ui/kit/motion_policy.h"
#include "widgets/home/home_hero_art.h"

#include <QQuickView>

namespace ombrix::testing {
namespace {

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

}  // namespace
}  // namespace ombrix::testing
