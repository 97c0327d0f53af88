// The crash context's device and playlist keys, and the screen names of the route observer.
#include "crash_test_support.h"

#include "main/crash_route_observer.h"
#include "services/crash/crash_context.h"
#include "services/playlists/playlists_repository.h"
#include "support/playlist_builders.h"
#include "ui/engine/focus.h"
#include "ui/engine/navigator.h"
#include "utils/device_performance.h"

#include <QCoro/QCoroTask>

namespace ombrix::crashtest {
namespace {

// Checks how facts about the device, the playlists and the visible screen end up as keys of a
// crash reporter. ReporterTest brings the prefs, clock and sink, this fixture adds a started
// reporter, and RouteObserverTest puts an observer between a navigator and that reporter.
// DevicePerformance and CrashContext keep state for the whole process, so the tests reset what
// they touch and call applyProfile before attach. The subtree walk is tested without a fixture.
class ContextTest : public ReporterTest {
protected:
  void SetUp() override {
    ReporterTest::SetUp();
    reporter = makeReporter();
    QCoro::waitFor(reporter->init());
  }
  std::unique_ptr<CrashReporter> reporter;
};

TEST_F(ContextTest, DeviceAndPlaylistKeys) {
  DevicePerformance::resetForTests();
  DevicePerformance::applyProfile(QVariantMap{{"totalMemMb", 8192}, {"isTv", true}});
  PlaylistsRepository repo;
  repo.restore(prefs.get());
  // The profile must be in place by now: the tier, TV and emulator keys are expected right after
  // this call.
  CrashContext::attach(reporter.get(), &repo);
  EXPECT_EQ(reporter->keyValue("device_tier"), QVariant("high"));
  EXPECT_EQ(reporter->keyValue("is_tv"), QVariant(true));
  EXPECT_EQ(reporter->keyValue("is_emulator"), QVariant(false));
  EXPECT_EQ(reporter->keyValue("app_version"), QVariant("1.0.0"));
  EXPECT_EQ(reporter->keyValue("playlist_count"), QVariant(0));
  EXPECT_FALSE(reporter->keyValue("playlist_type").isValid());  // no playlist at all

  // Changes of the repository follow.
  PlaylistsSnapshot snapshot;
  // No active playlist is set, so the type comes from "a" (m3u) until setActive picks "b"
  // (xtream).
  snapshot.playlists = {test::m3uEntry("a", "A", "http://127.0.0.1:9/a.m3u"),
                        test::xtreamEntry("b", "B", "http://127.0.0.1:9", "u", "p")};
  repo.apply(snapshot);
  EXPECT_EQ(reporter->keyValue("playlist_count"), QVariant(2));
  EXPECT_EQ(reporter->keyValue("playlist_type"), QVariant("m3u"));
  repo.setActive(QStringLiteral("b"));
  EXPECT_EQ(reporter->keyValue("playlist_type"), QVariant("xtream"));

  // More than 99 playlists: the count keeps its last accepted value.
  QList<PlaylistEntry> many;
  for (int i = 0; i < 120; ++i) many << test::m3uEntry(QStringLiteral("p%1").arg(i), QStringLiteral("P"), QStringLiteral("http://127.0.0.1:9/%1.m3u").arg(i));
  snapshot.playlists = many;
  repo.apply(snapshot);
  EXPECT_EQ(reporter->keyValue("playlist_count"), QVariant(2));
  DevicePerformance::resetForTests();
}

TEST_F(ContextTest, SecondAttachWithoutArgumentsDoesNothing) {
  // An earlier test in the same process may have attached already, which would turn the first
  // attach below into a no-op.
  CrashContext::resetForTests();
  DevicePerformance::resetForTests();
  DevicePerformance::applyProfile(QVariantMap{{"totalMemMb", 8192}});
  CrashContext::attach();
  EXPECT_EQ(CrashReporter::instance().keyValue("device_tier"), QVariant("high"));
  DevicePerformance::resetForTests();
  // 1024 MB would give "low", so a key that still says "high" proves the second attach read
  // nothing.
  DevicePerformance::applyProfile(QVariantMap{{"totalMemMb", 1024}});
  CrashContext::attach();  // attached already: the key keeps its first value
  EXPECT_EQ(CrashReporter::instance().keyValue("device_tier"), QVariant("high"));
  CrashContext::attach(reporter.get());  // an explicit reporter runs again
  EXPECT_EQ(reporter->keyValue("device_tier"), QVariant("low"));
  DevicePerformance::resetForTests();
}

class SettingsScreen : public QObject {
  Q_OBJECT
};
class _HiddenPage : public QObject {
  Q_OBJECT
};
// The name ends in neither Screen nor Page, so the walk has to go past it to its child.
class PanelModel : public QObject {
  Q_OBJECT
};

class RouteObserverTest : public ContextTest {
protected:
  void SetUp() override {
    ContextTest::SetUp();
    observer = std::make_unique<CrashRouteObserver>(reporter.get());
    navigator.addObserver(observer.get());
  }
  void TearDown() override {
    // The observer is declared after the navigator and destroyed before it, so it is taken out
    // here, or the navigator would keep a dangling pointer.
    navigator.removeObserver(observer.get());
    ContextTest::TearDown();
  }
  std::unique_ptr<ui::Route> page(const QString& name, QObject* model = nullptr, QUrl view = {}) {
    return std::make_unique<ui::Route>(name, ui::Route::Kind::Page, view, model);
  }
  QString screen() const { return reporter->keyValue("screen").toString(); }

  ui::FocusManager focus;
  // Built from focus, which therefore has to be declared above it.
  ui::Navigator navigator{focus, focus.rootScope()};
  std::unique_ptr<CrashRouteObserver> observer;
};

TEST_F(RouteObserverTest, NamesFromSettingsAndFromTheViewTree) {
  navigator.push(page("/settings"));
  EXPECT_EQ(screen(), "settings");
  EXPECT_TRUE(sink->calls.contains("log:screen settings"));

  // No usable name: the first view model below the route whose type ends in Screen or Page.
  PanelModel panel;
  auto* inner = new SettingsScreen();
  inner->setParent(&panel);
  // Moves past the breadcrumb spacing, so the next screen's breadcrumb is not dropped for coming
  // too soon.
  clock.advance(1000);
  navigator.push(page("/", &panel));
  ReporterTest::drain();
  EXPECT_EQ(observer->nameOf(navigator.currentRoute()), "SettingsScreen");
  EXPECT_EQ(screen(), "SettingsScreen");

  // A QML view file names its screen too.
  clock.advance(1000);
  navigator.push(page("", nullptr, QUrl("qrc:/screens/HomePage.qml")));
  ReporterTest::drain();
  EXPECT_EQ(screen(), "HomePage");

  // A dialog changes nothing; popping back restores the name without a breadcrumb.
  navigator.push(std::make_unique<ui::Route>("pin", ui::Route::Kind::Dialog));
  ReporterTest::drain();
  EXPECT_EQ(screen(), "HomePage");
  // The first pop removes the dialog and the second HomePage. The third, after the count, removes
  // "/" and uncovers "/settings".
  navigator.pop();
  navigator.pop();
  const int crumbs = sink->count("log:");
  navigator.pop();
  EXPECT_EQ(screen(), "settings");
  EXPECT_EQ(sink->count("log:"), crumbs);
}

TEST(CrashRouteObserverRules, SubtreeWalk) {
  // A screen whose type starts with an underscore names nothing, and the walk stops there.
  QObject root;
  auto* hidden = new _HiddenPage();
  hidden->setParent(&root);
  auto* later = new SettingsScreen();
  later->setParent(&root);
  ui::Route route("/", ui::Route::Kind::Page, {}, &root);
  EXPECT_FALSE(CrashRouteObserver::fromSubtree(route));

  // Only 40 objects are looked at.
  QObject deep;
  QObject* parent = &deep;
  // With the root, 42 plain objects come before the SettingsScreen, so a walk that stops at 40
  // can't reach it.
  for (int i = 0; i < 41; ++i) {
    auto* child = new QObject(parent);
    parent = child;
  }
  auto* tooDeep = new SettingsScreen();
  tooDeep->setParent(parent);
  ui::Route deepRoute("", ui::Route::Kind::Page, {}, &deep);
  EXPECT_FALSE(CrashRouteObserver::fromSubtree(deepRoute));

  // Slashes and hyphens go and the letters keep their case. A name that starts with a digit, or
  // has nothing left, gives no value.
  EXPECT_EQ(CrashRouteObserver::clean("/tv/Guide-Screen"), "tvGuideScreen");
  EXPECT_FALSE(CrashRouteObserver::clean("9lives"));
  EXPECT_FALSE(CrashRouteObserver::clean("//"));
  // Cut to 40 because the key table refuses a screen name of 41 characters.
  EXPECT_EQ(CrashRouteObserver::clean(QString(50, 'a'))->size(), 40);
}

}  // namespace
}  // namespace ombrix::crashtest

#include "crash_context_test.moc"
