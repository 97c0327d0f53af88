// Each section of the browser (live, radio, movies, series) left alone with full motion and a
// focused item in its list, and master search's results: no animation runs for ever and the
// window stops drawing. The live and radio preview card's LIVE dot pulses for as long as it
// shows, stepping a few times a second (each step redraws the window), and rests while hidden.
#include "browser/browser_test_support.h"
#include "browser_ii/preview_support.h"
#include "player/player_test_support.h"
#include "screens/browser/browser_search_hooks.h"
#include "screens/browser/preview_engine.h"
#include "screens/browser/preview_panel.h"
#include "support/idle_frames.h"
#include "ui/kit/motion_policy.h"
#include "utils/device_performance.h"

namespace ombrix {
namespace {

using browser_test::pumpUntil;
using browser_test::ScreenRig;

// The browser's view over the screen, drawn once.
struct ShownBrowser {
  ui::RenderHarness r{QSize(1280, 720)};
  ::testing::AssertionResult show(BrowserScreenState* screen) {
    r.engine()->addImageProvider(QString::fromLatin1(ui::CachedImageProvider::kProviderId), new ui::CachedImageProvider);
    const QUrl host = QUrl::fromLocalFile(QStringLiteral(OMBRIX_SOURCE_DIR "/tests/browser/qml/ScreenHost.qml"));
    if (!r.load(host, {{"viewModel", QVariant::fromValue<QObject*>(screen)}, {"view", BrowserScreenState::viewUrl()}}))
      return ::testing::AssertionFailure() << r.errors().join('\n').toStdString();
    if (r.grab().isNull()) return ::testing::AssertionFailure() << "nothing drawn";
    return ::testing::AssertionSuccess();
  }
  QQuickItem* find(const QString& name) const { return browser_test::findItem(r.view()->rootObject(), name); }
  // No endless animation runs and the window goes a second without a frame within 30 s.
  void rests() {
    const QStringList endless = testing::endlessAnimations(r.view()->rootObject());
    EXPECT_TRUE(endless.isEmpty()) << endless.join(QStringLiteral(", ")).toStdString();
    EXPECT_TRUE(testing::waitUntilQuiet(r.view(), 1000, 30'000)) << "still drawing frames";
    EXPECT_TRUE(r.errors().isEmpty()) << r.errors().join('\n').toStdString();
  }
};

// The live list's categories and five radios.
std::shared_ptr<PlaylistData> withRadios(const QList<QPair<QString, int>>& categories) {
  auto data = std::make_shared<PlaylistData>(*browser_test::liveData(categories));
  for (int i = 1; i <= 5; ++i)
    data->radios.append(browser_test::item(QStringLiteral("r%1").arg(i), QStringLiteral("Radio %1").arg(i),
                                           QStringLiteral("Music"), QStringLiteral("radio")));
  return data;
}

// Opens the section with the program's preview part (on a host that draws no video in the
// panel, this desktop) and moves into its list by keys.
::testing::AssertionResult openAtTheList(ScreenRig& rig, ContentSection section) {
  BrowserHookFactories::preview() = rig.savedPreview;
  rig.open(section);
  if (!pumpUntil([&] { return rig.screen->_ready && !rig.screen->_dbBusy; }, &rig.h))
    return ::testing::AssertionFailure() << "the section never got ready";
  for (int i = 0; i < 3 && rig.screen->_zone != BrowserZone::ch; ++i) {
    rig.h.tap(ui::keys::ArrowRight);
    rig.frames();
  }
  if (rig.screen->_zone != BrowserZone::ch) return ::testing::AssertionFailure() << "not in the list";
  return ::testing::AssertionSuccess();
}

class BrowserIdleTest : public ::testing::Test {
protected:
  // Full motion: the animations are what these tests watch.
  void SetUp() override { scope.emplace(browser_ii::PreviewScope::Options{.reduceMotion = false}); }
  void TearDown() override { scope.reset(); }
  std::optional<browser_ii::PreviewScope> scope;
};

TEST_F(BrowserIdleTest, EverySectionRestsWithAnItemFocused) {
  const auto data = withRadios({{QStringLiteral("News"), 6}, {QStringLiteral("Sport"), 4}});
  const std::pair<ContentSection, const char*> sections[] = {{ContentSection::live, "live"},
                                                             {ContentSection::radios, "radio"},
                                                             {ContentSection::movies, "movies"},
                                                             {ContentSection::series, "series"}};
  for (const auto& [section, name] : sections) {
    SCOPED_TRACE(name);
    ScreenRig rig(data);
    browser_test::writeMovies(rig.store.path(), {QStringLiteral("Action"), QStringLiteral("Drama")}, 30);
    browser_test::writeMovies(rig.store.path(), {QStringLiteral("Crime")}, 30, QStringLiteral("series"));
    QCoro::waitFor(rig.loader->refreshStatuses());
    ASSERT_TRUE(openAtTheList(rig, section));

    ShownBrowser shown;
    ASSERT_TRUE(shown.show(rig.screen.get()));
    if (section == ContentSection::live || section == ContentSection::radios) {
      QQuickItem* dot = shown.find(QStringLiteral("previewLiveDot"));
      ASSERT_NE(dot, nullptr);
      EXPECT_TRUE(dot->isVisible());
      // The dot pulses on; the rest of the screen is what must rest.
      dot->setVisible(false);
    }
    shown.rests();
  }
}

// While the LIVE dot pulses, the window draws a few frames a second, not one for every frame of
// an animation, however long the item stays focused and across moves in the list; hidden, the
// dot stops and rests lit.
TEST_F(BrowserIdleTest, TheLiveDotPulseDrawsAFewFramesASecond) {
  const auto data = withRadios({{QStringLiteral("News"), 6}});
  const std::pair<ContentSection, const char*> sections[] = {{ContentSection::live, "live"},
                                                             {ContentSection::radios, "radio"}};
  constexpr int kWindowMs = 3000;
  // Under 8 steps a second, and a few frames for the move itself.
  constexpr int kMaxFrames = 8 * kWindowMs / 1000 + 8;
  for (const auto& [section, name] : sections) {
    SCOPED_TRACE(name);
    ScreenRig rig(data);
    ASSERT_TRUE(openAtTheList(rig, section));
    ShownBrowser shown;
    ASSERT_TRUE(shown.show(rig.screen.get()));
    QQuickItem* dot = shown.find(QStringLiteral("previewLiveDot"));
    ASSERT_NE(dot, nullptr);
    ASSERT_TRUE(dot->isVisible());
    QObject* pulse = dot->findChild<QObject*>(QStringLiteral("liveDotPulse"));
    ASSERT_NE(pulse, nullptr);
    EXPECT_TRUE(pulse->property("running").toBool());
    // The screen's entrance ends first (the dot kept out of it).
    dot->setVisible(false);
    shown.rests();
    dot->setVisible(true);
    for (int move = 0; move < 2; ++move) {
      SCOPED_TRACE(move);
      rig.h.tap(ui::keys::ArrowDown);
      rig.frames();
      EXPECT_TRUE(pulse->property("running").toBool());
      const int frames = testing::framesDrawnWithin(shown.r.view(), kWindowMs);
      EXPECT_LE(frames, kMaxFrames);
      EXPECT_GE(frames, 3) << "the dot stands still";
    }
    // Out of sight (a page over the browser hides it), nothing draws for it.
    dot->setVisible(false);
    EXPECT_FALSE(pulse->property("running").toBool());
    shown.rests();
    EXPECT_DOUBLE_EQ(dot->opacity(), 1.0) << "the dot rests lit";
  }
}

// The dot on its own: lit, down to dark over 1.2 s and back, in eighth steps, pulse after pulse
// for as long as it shows (sped up here); hidden or on a calm interface it stops, lit.
TEST_F(BrowserIdleTest, TheLiveDotPulsesWhileShownAndRestsWhileHidden) {
  ui::RenderHarness h({40, 40});
  ASSERT_TRUE(h.load(QUrl(QStringLiteral("qrc:/screens/browser/qml/LiveDot.qml")))) << h.errors().join('\n').toStdString();
  QQuickItem* dot = h.view()->rootObject();
  ASSERT_NE(dot, nullptr);
  EXPECT_TRUE(testing::endlessAnimations(dot).isEmpty());
  QObject* pulse = dot->findChild<QObject*>(QStringLiteral("liveDotPulse"));
  ASSERT_NE(pulse, nullptr);
  EXPECT_TRUE(pulse->property("running").toBool());
  EXPECT_EQ(pulse->property("interval").toInt(), 1200 / 8);
  EXPECT_DOUBLE_EQ(dot->opacity(), 1.0);

  pulse->setProperty("interval", 4);
  QList<qreal> steps;
  QObject::connect(dot, &QQuickItem::opacityChanged, dot, [&] { steps << dot->opacity(); });
  constexpr int kPulses = 10;
  ASSERT_TRUE(playertest::waitUntil([&] { return steps.size() >= kPulses * 16; }, 30000))
      << "the dot stopped after " << steps.size() << " steps";
  int dark = 0;
  qreal before = 1.0;
  for (qreal o : steps) {
    EXPECT_NEAR(std::abs(o - before), 0.125, 1e-9);
    if (o == 0.0) ++dark;
    before = o;
  }
  EXPECT_GE(dark, kPulses);

  struct Case {
    const char* name;
    std::function<void(bool)> hide;
  } cases[] = {{"hidden", [&](bool on) { dot->setVisible(!on); }},
               {"calm interface", [](bool on) { kit::UiEnvironment::instance().setReduceMotion(on); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.hide(true);
    EXPECT_FALSE(pulse->property("running").toBool());
    EXPECT_DOUBLE_EQ(dot->opacity(), 1.0);
    c.hide(false);
    EXPECT_TRUE(pulse->property("running").toBool());
  }
}

// Master search's results replace the poster grid; its progress ring turns only while it shows.
TEST_F(BrowserIdleTest, MasterSearchResultsRest) {
  browser_test::storeStarVoyages();
  ScreenRig rig;
  BrowserHookFactories::search() = rig.savedSearch;  // the real search part
  browser_test::writeMovies(rig.store.path(), {QStringLiteral("Action"), QStringLiteral("Drama")}, 7);
  QCoro::waitFor(rig.loader->refreshStatuses());
  rig.open(ContentSection::movies);
  BrowserScreenState& s = *rig.screen;
  ASSERT_TRUE(pumpUntil([&] { return s._ready && !s._dbBusy; }, &rig.h));
  ShownBrowser shown;
  ASSERT_TRUE(shown.show(&s));
  s.chSearchField().fieldEdited(QStringLiteral("star voyage"));
  auto* part = qobject_cast<BrowserSearchPart*>(s.masterObject());
  ASSERT_NE(part, nullptr);
  ASSERT_TRUE(pumpUntil([&] { return part->rows().size() == 5 && !part->loading(); }, &rig.h));
  shown.r.grab();
  QQuickItem* rows = shown.find(QStringLiteral("masterRows"));
  ASSERT_NE(rows, nullptr);
  EXPECT_TRUE(rows->isVisible());
  shown.rests();
}

}  // namespace
}  // namespace ombrix
