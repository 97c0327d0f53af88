// Switching from the playlists screen against the demo provider: a switch from a card
// succeeds (Back refused while it runs) and the screen closes back to home; a rejected probe shows the failed panel (Retry focused, back-to and
// Done); a load that fails is retried from the panel; a playlist that is gone gives a snack.
// The failed panel's buttons each work with the journey trace reading the screen's focus.
// Renders the switch and failed panels.
#include <QGuiApplication>
#include <atomic>
#include <future>
#include <mutex>
#include <utility>

#include "app_provider/provider_support.h"
#include "l10n/app_localizations.h"
#include "main/playlists_manage_state.h"
#include "playlists_screen/screen_support.h"
#include "screens/playlists/playlists_screen.h"
#include "support/demo_server.h"
#include "platform/log.h"
#include "support/loopback_server.h"
#include "ui/engine/journey_log.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui_kit/kit_test_support.h"

namespace ombrix::screens::testing {
namespace {

namespace keys = ui::keys;

// A reply the server holds until the test lets it go (at the latest when it ends).
struct HeldReply {
  std::promise<void> promise;
  bool done = false;
  void operator()() {
    if (done) return;
    done = true;
    promise.set_value();
  }
  ~HeldReply() { (*this)(); }
};

class PlaylistsSwitchTest : public provider_test::ProviderFixture {
protected:
  // Runs before the player starts (a test's own storage, the trace); may skip the test.
  virtual void beforeStart() {}

  void SetUp() override {
    ProviderFixture::SetUp();
    beforeStart();
    if (IsSkipped()) return;
    useBackend(demo.apiBase());
    h = std::make_unique<ui::ViewHarness>();
    provider = std::make_unique<AppProvider>();
    manage = std::make_unique<PlaylistsManageState>(
        *provider, [this] { return provider->macAddressText(); }, english, [](const QString&) { return true; });
    ASSERT_TRUE(pumpTask(*h, provider->init()).value);
    ASSERT_TRUE(pumpTask(*h, provider->startupSync()).value);
    auto& loader = CatalogSectionLoader::instance();
    ASSERT_TRUE(pump(*h, [&] { return !loader.runningSection() && loader.liveCount() > 0; }));
    ASSERT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));
    auto home = std::make_unique<ui::Route>("home");
    QCoro::Task<QVariant> pushed = h->navigator().push(std::move(home));
  }
  void TearDown() override {
    if (h) pump(*h, [] { return !CatalogSectionLoader::instance().runningSection(); });
    screen = nullptr;
    dropPoppedRoutes();
    manage.reset();
    if (provider) provider->dispose();
    provider.reset();
    h.reset();
    ProviderFixture::TearDown();
  }

  PlaylistsScreen* open() {
    PlaylistsScreenDeps deps;
    deps.provider = provider.get();
    deps.host = &manage->host();
    deps.strings = english;
    deps.dialogs = dialogHostOf(*h);
    screen = PlaylistsScreen::open(std::move(deps));
    h->advance(0);
    return screen;
  }
  QString add(const QString& name, PlaylistType type, const QString& url, const QString& user = {},
              const QString& pass = {}) {
    const auto added = pumpTask(*h, manage->add(name, type, type == PlaylistType::m3u ? url : QString(),
                                                 type == PlaylistType::xtream ? url : QString(), user, pass));
    if (!added.value || !std::holds_alternative<PlaylistsOk>(*added.value)) return {};
    return std::get<PlaylistsOk>(*added.value).playlist->id;
  }
  bool shows(const QStringList& routes) {
    return pump(*h, [&] { return h->navigator().routeNames() == routes; });
  }

  kit::testing::KitScope kit;
  test::DemoServer demo;
  std::unique_ptr<ui::ViewHarness> h;
  std::unique_ptr<AppProvider> provider;
  std::unique_ptr<PlaylistsManageState> manage;
  PlaylistsScreen* screen = nullptr;
};

QStringList panelKeys(const PlaylistsScreen& screen) {
  QStringList keys;
  for (QObject* b : screen.panelButtonObjects()) keys << qobject_cast<widgets::CinemaButtonModel*>(b)->key();
  return keys;
}

TEST_F(PlaylistsSwitchTest, SwitchesFromTheCardAndClosesToHomeWithTheLoadingBodyOnTheWay) {
  // The list's download is held until the test lets it go, so the switch is surely running
  // while Back is pressed.
  test::LoopbackServer lists;
  const std::string body = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Loop News\nhttp://127.0.0.1:9/live/news.ts\n";
  HeldReply letGo;  // goes before the server, so a held download never outlives the test
  const std::shared_future<void> released = letGo.promise.get_future().share();
  lists.on("/list.m3u", [released, body](const test::CapturedRequest& r) {
    if (!r.hasHeader("Range")) released.wait();  // the probe passes; the download waits
    return test::CannedReply::text(body);
  });
  const QString held = add(QStringLiteral("Loop list"), PlaylistType::m3u, lists.qurl("/list.m3u"));
  ASSERT_FALSE(held.isEmpty());
  open();
  ASSERT_EQ(screen->rowCount(), 3);
  EXPECT_EQ(screen->focusId(), "card:0");
  h->tap(keys::ArrowDown);
  h->tap(keys::ArrowDown);
  ASSERT_EQ(screen->focusId(), "card:2");
  h->tap(keys::Enter);
  ASSERT_EQ(h->navigator().routeNames().last(), "tovra-confirm");
  h->advance(kit::TovraConfirmDialog::kArmMs);
  h->tap(keys::ArrowRight);

  // What the screen showed while the switch ran.
  QStringList lines;
  QObject::connect(screen, &PlaylistsScreen::changed, screen, [&] {
    if (!screen->loadingBody()) return;
    const QString line = screen->loadingBody()->line();
    if (lines.isEmpty() || lines.last() != line) lines << line;
    EXPECT_FALSE(screen->popAllowed());
  });
  h->tap(keys::Enter);
  ASSERT_TRUE(pump(*h, [&] { return screen->switchShown(); }));
  ASSERT_TRUE(provider->switchProgress());
  EXPECT_EQ(screen->focusId(), "switch");
  h->tap(keys::Escape);  // Back is refused while the switch runs
  EXPECT_EQ(h->navigator().routeNames(), (QStringList{"home", "playlists"}));
  EXPECT_EQ(h->down(keys::ArrowUp), ui::KeyResult::Ignored);
  h->up(keys::ArrowUp);

  letGo();
  ASSERT_TRUE(shows({"home"}));
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), held);
  EXPECT_FALSE(provider->switchProgress());
  ASSERT_FALSE(lines.isEmpty());
  EXPECT_EQ(lines.first(), english().playlistSwitchingTitle(QStringLiteral("Loop list")));
}

TEST_F(PlaylistsSwitchTest, RejectedProbeShowsTheFailedPanelWithRetryBackToAndDone) {
  const QString bad = add(QStringLiteral("Wrong login"), PlaylistType::xtream, QString::fromStdString(demo.baseUrl()),
                          QStringLiteral("nobody"), QStringLiteral("wrong"));
  ASSERT_FALSE(bad.isEmpty());
  open();
  ASSERT_EQ(screen->rowCount(), 3);
  QCoro::Task<void> switching = screen->doSwitch(bad);
  ASSERT_TRUE(pump(*h, [&] { return screen->failedShown(); }));
  h->endFrame();
  h->advance(0);
  EXPECT_EQ(screen->failedMessage(), english().playlistProbeRejected(QStringLiteral("Demo Xtream")));
  EXPECT_EQ(screen->focusId(), "playlists-panel-retry");
  ASSERT_EQ(screen->panelButtonObjects().size(), 3);
  EXPECT_EQ(screen->panelButton("playlists-panel-backto")->label(), english().playlistBackTo(QStringLiteral("Demo Xtream")));
  EXPECT_TRUE(screen->popAllowed());
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));

  QStringList errors = renderViews(QStringLiteral("playlists_failed"), {{PlaylistsScreen::viewUrl(), screen}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

  // Retry probes again and fails the same way; Done returns to the list, the in-use card focused.
  h->tap(keys::Enter);
  ASSERT_TRUE(pump(*h, [&] { return screen->failedShown() && !provider->playlistSwitching(); }));
  h->tap(keys::ArrowDown);
  h->tap(keys::ArrowDown);
  ASSERT_EQ(screen->focusId(), "playlists-panel-close");
  h->tap(keys::Enter);
  ASSERT_TRUE(pump(*h, [&] { return !screen->switchShown(); }));
  EXPECT_EQ(screen->focusId(), "card:0");
  EXPECT_EQ(h->navigator().routeNames(), (QStringList{"home", "playlists"}));
}

TEST_F(PlaylistsSwitchTest, BackOnTheFailedPanelLeavesAndDismissesTheFailure) {
  const QString bad = add(QStringLiteral("Wrong login"), PlaylistType::xtream, QString::fromStdString(demo.baseUrl()),
                          QStringLiteral("nobody"), QStringLiteral("wrong"));
  ASSERT_FALSE(bad.isEmpty());
  open();
  QCoro::Task<void> switching = screen->doSwitch(bad);
  ASSERT_TRUE(pump(*h, [&] { return screen->failedShown(); }));
  h->tap(keys::Escape);
  ASSERT_TRUE(shows({"home"}));
  ASSERT_TRUE(pump(*h, [&] { return !provider->switchProgress(); }));
  // Reopened, the screen shows the list again.
  dropPoppedRoutes();
  open();
  EXPECT_FALSE(screen->switchShown());
  EXPECT_EQ(screen->focusId(), "card:0");
}

TEST_F(PlaylistsSwitchTest, FailedLoadIsRetriedFromThePanel) {
  test::LoopbackServer lists;
  std::atomic<bool> failLoads{true};
  const std::string body = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Loop News\nhttp://127.0.0.1:9/live/news.ts\n"
                           "#EXTINF:-1 group-title=\"News\",Loop Weather\nhttp://127.0.0.1:9/live/weather.ts\n";
  lists.on("/list.m3u", [&](const test::CapturedRequest& r) {
    // The probe asks for the first bytes; the download asks for all of it.
    if (r.hasHeader("Range") || !failLoads.load()) return test::CannedReply::text(body);
    return test::CannedReply::text("gone", 404);
  });
  const QString flaky = add(QStringLiteral("Loop list"), PlaylistType::m3u, lists.qurl("/list.m3u"));
  ASSERT_FALSE(flaky.isEmpty());
  open();
  QCoro::Task<void> switching = screen->doSwitch(flaky);
  ASSERT_TRUE(pump(*h, [&] { return screen->failedShown(); }));
  h->endFrame();
  h->advance(0);
  ASSERT_EQ(provider->switchProgress()->failure, PlaylistSwitchResult::loadFailed);
  // What failed, then why: every request was refused.
  EXPECT_EQ(screen->failedMessage(), english().playlistSwitchLoadFailed() + QLatin1Char(' ') + english().errProviderBlocked());
  EXPECT_EQ(screen->focusId(), "playlists-panel-retry");

  failLoads = false;
  h->tap(keys::Enter);
  ASSERT_TRUE(shows({"home"}));
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), flaky);
  EXPECT_GT(CatalogSectionLoader::instance().liveCount(), 0);
}

TEST_F(PlaylistsSwitchTest, AGonePlaylistGivesTheSnackAndNoProgress) {
  open();
  const auto done = pumpTask(*h, screen->doSwitch(QStringLiteral("missing")));
  ASSERT_TRUE(done.value);
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().playlistErrNotFound());
  EXPECT_FALSE(screen->switchShown());
}

TEST_F(PlaylistsSwitchTest, RendersTheSwitchPanel) {
  kit.reduceMotion(true);
  open();
  // The probing step is published before the first wait.
  QCoro::Task<void> switching = screen->doSwitch(QStringLiteral("demo-m3u"));
  ASSERT_TRUE(screen->switchShown());
  ASSERT_TRUE(screen->loadingBody());
  EXPECT_EQ(screen->loadingBody()->activeStep(), 0);
  EXPECT_EQ(screen->loadingBody()->extraLines(), QStringList{english().playlistSwitchWait()});
  const QStringList errors = renderViews(QStringLiteral("playlists_switch"), {{PlaylistsScreen::viewUrl(), screen}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  ASSERT_TRUE(shows({"home"}));
}

// The journey trace reads the screen's focus at every focus change, also while the failed
// panel's buttons leave the focus tree: Retry, Done and "Back to" each retire the button that
// holds the focus.
class PlaylistsSwitchTraced : public PlaylistsSwitchTest {
protected:
  static void keep(platform::LogLevel, const QString& line) {
    if (!line.contains(QLatin1String("route=playlists"))) return;
    std::lock_guard<std::mutex> lock(mutex());
    lines().append(line);
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& lines() {
    static QStringList l;
    return l;
  }
  static QStringList taken() {
    std::lock_guard<std::mutex> lock(mutex());
    return std::exchange(lines(), {});
  }
  void beforeStart() override {
    taken();
    ui::setJourneyLogEnabled(true);  // for the focus manager the harness makes next
    platform::setLogSink(&keep);
  }
  void TearDown() override {
    PlaylistsSwitchTest::TearDown();
    platform::setLogSink(nullptr);
    ui::setJourneyLogEnabled(false);
  }
};

TEST_F(PlaylistsSwitchTraced, EachFailedPanelButtonWorksWhileTheTraceReadsTheFocus) {
  test::LoopbackServer lists;
  std::atomic<bool> failLoads{true};
  const std::string body = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Loop News\nhttp://127.0.0.1:9/live/news.ts\n";
  lists.on("/list.m3u", [&](const test::CapturedRequest& r) {
    if (r.hasHeader("Range") || !failLoads.load()) return test::CannedReply::text(body);
    return test::CannedReply::text("gone", 404);
  });
  const QString flaky = add(QStringLiteral("Loop list"), PlaylistType::m3u, lists.qurl("/list.m3u"));
  ASSERT_FALSE(flaky.isEmpty());
  const auto failedPanel = [&] {
    return pump(*h, [&] { return screen->failedShown() && !provider->playlistSwitching(); }) &&
           pump(*h, [&] { return screen->focusId() == "playlists-panel-retry"; });
  };

  // Retry: the focused Retry goes while the load runs again, and comes back with its failure.
  open();
  QCoro::Task<void> switching = screen->doSwitch(flaky);
  ASSERT_TRUE(failedPanel());
  ASSERT_EQ(panelKeys(*screen), (QStringList{"playlists-panel-retry", "playlists-panel-backto", "playlists-panel-close"}));
  h->tap(keys::Enter);
  ASSERT_TRUE(pump(*h, [&] { return !screen->failedShown(); }));
  ASSERT_TRUE(failedPanel());
  EXPECT_TRUE(taken().filter(QStringLiteral("focusId=playlists-panel-retry")).size() > 0);

  // "Back to": the earlier playlist comes back and the screen closes to home.
  h->tap(keys::ArrowDown);
  ASSERT_EQ(screen->focusId(), "playlists-panel-backto");
  h->tap(keys::Enter);
  ASSERT_TRUE(shows({"home"}));
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));
  EXPECT_GT(CatalogSectionLoader::instance().liveCount(), 0);
  screen = nullptr;
  dropPoppedRoutes();

  // Done: back to the list, the card in use focused.
  ASSERT_TRUE(pump(*h, [&] { return !CatalogSectionLoader::instance().runningSection(); }));
  open();
  QCoro::Task<void> again = screen->doSwitch(flaky);
  ASSERT_TRUE(failedPanel());
  h->tap(keys::ArrowDown);
  h->tap(keys::ArrowDown);
  ASSERT_EQ(screen->focusId(), "playlists-panel-close");
  h->tap(keys::Enter);
  ASSERT_TRUE(pump(*h, [&] { return !screen->switchShown(); }));
  EXPECT_EQ(screen->focusId(), "card:2");
  EXPECT_TRUE(taken().filter(QStringLiteral("focusId=card:2")).size() > 0);
}

}  // namespace
}  // namespace ombrix::screens::testing
