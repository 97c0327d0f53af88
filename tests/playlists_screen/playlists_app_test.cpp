// The playlists and connection-check screens in the running application (offscreen): opened
// by name over the root view, drawn by the page stack, driven by key events through the UI
// engine; a switch to the demo provider's second playlist closes the screen again, back to
// the root view or to home when the screen was opened over it.
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickView>
#include <gtest/gtest.h>

#include "main/app_main.h"
#include "platform/preferences.h"
#include "main/app_services.h"
#include "l10n/localization_bridge.h"
#include "providers/app_provider.h"
#include "screens/playlists/connection_check_screen.h"
#include "screens/home/home_screen.h"
#include "main/screen_openers.h"
#include "screens/playlists/playlists_screen.h"
#include "screens/browser/browser_screen.h"
#include "main/playlists_manage_state.h"
#include "support/loopback_server.h"
#include "widgets/home/home_v2_focus_map.h"
#include "screens/screen_registry.h"
#include "services/catalog/catalog_section_loader.h"
#include "services/device/mac_service.h"
#include "services/playlists/playlists_repository.h"
#include "support/app_root.h"
#include "support/demo_server.h"
#include "ui/engine/ui_engine.h"
#include "ui/kit/tovra_confirm_dialog.h"

namespace ombrix::screens {
namespace {

using test::waitUntil;

ui::KeyResult press(ui::UiEngine& engine, ui::LogicalKey key) {
  const ui::KeyResult r = engine.focus().dispatch(ui::makeKeyEvent(ui::KeyKind::Down, key, ui::hid::None, {}));
  engine.focus().dispatch(ui::makeKeyEvent(ui::KeyKind::Up, key, ui::hid::None, {}));
  return r;
}

QQuickItem* item(ui::UiEngine& engine, const char* name) {
  QQuickItem* root = engine.view()->rootObject();
  return root ? root->findChild<QQuickItem*>(QString::fromLatin1(name)) : nullptr;
}

class PlaylistsAppTest : public ::testing::Test {
protected:
  void SetUp() override {
    platform::Preferences::setInstanceForTests(prefs);
    qputenv("OMBRIX_API_BASE", QByteArray::fromStdString(demo.apiBase()));
    qputenv("OMBRIX_API_KEY", QByteArray::fromStdString(demo.apiKey()));
    MacService::instance().forgetForTests();
    MacService::instance().setDeviceIdOverride(QStringLiteral("playlists-app-test"));
    PlaylistsRepository::instance().restore(prefs.get());
    clearScreensForTests();
    registerPlaylistsScreens();
  }
  void TearDown() override {
    waitUntil([] { return !CatalogSectionLoader::instance().runningSection(); });
    clearScreensForTests();
    qunsetenv("OMBRIX_API_BASE");
    qunsetenv("OMBRIX_API_KEY");
    platform::Preferences::setInstanceForTests(nullptr);
  }

  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  test::DemoServer demo;
};

TEST_F(PlaylistsAppTest, OpensByNameSwitchesAndClosesToTheRootView) {
  ui::UiEngine engine({});
  ASSERT_TRUE(engine.createView({1280, 720}));
  AppServices services(engine, *prefs);
  ASSERT_TRUE(test::showAppRoot(engine, services));
  QCoro::Task<void> sync = services.startupSync();
  ASSERT_TRUE(waitUntil([&] { return sync.isReady(); }));
  ASSERT_TRUE(waitUntil([&] { return CatalogSectionLoader::instance().liveCount() > 0; }));
  ASSERT_EQ(PlaylistsRepository::instance().count(), 2);

  ASSERT_TRUE(canOpen(QStringLiteral("playlists")));
  ASSERT_TRUE(openScreen(QStringLiteral("playlists"), ScreenContext{&engine, &services, {}}));
  auto* screen = qobject_cast<PlaylistsScreen*>(engine.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(screen);
  ASSERT_TRUE(waitUntil([&] { return item(engine, "playlists-title") != nullptr; }));
  EXPECT_EQ(screen->rowCount(), 2);
  EXPECT_EQ(screen->focusId(), "card:0");

  press(engine, ui::keys::ArrowDown);
  press(engine, ui::keys::Enter);
  ASSERT_EQ(engine.navigator().currentRoute()->name(), "tovra-confirm");
  auto* confirm = qobject_cast<kit::TovraConfirmDialog*>(engine.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(confirm);
  ASSERT_TRUE(waitUntil([&] { return confirm->armed(); }));
  press(engine, ui::keys::ArrowRight);
  press(engine, ui::keys::Enter);
  // The switch closes the screen: the root view shows again with the new playlist.
  ASSERT_TRUE(waitUntil([&] { return engine.navigator().depth() == 0; }, 120000));
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-m3u"));

  // The connection check opens by name and Back leaves it while it runs.
  ASSERT_TRUE(openScreen(QStringLiteral("connection_check"), ScreenContext{&engine, &services, {}}));
  auto* check = qobject_cast<ConnectionCheckScreen*>(engine.navigator().currentRoute()->viewModel());
  ASSERT_TRUE(check);
  ASSERT_TRUE(waitUntil([&] { return item(engine, "conn-title") != nullptr && check->running(); }));
  EXPECT_EQ(check->focusId(), "run");
  press(engine, ui::keys::Escape);
  EXPECT_EQ(engine.navigator().depth(), 0);
  waitUntil([] { return false; }, 100);
}

// The playlists screen opened from home: a finished switch goes back to home, which stays
// on top (the root view's idle page never shows under it).
TEST_F(PlaylistsAppTest, ASwitchFromOverHomeReturnsToHome) {
  registerScreen(QStringLiteral("home"), [](const ScreenContext& c) {
    if (c.app && c.engine) HomeScreen::open(*c.app, *c.engine);
  });
  ui::UiEngine engine({});
  ASSERT_TRUE(engine.createView({1280, 720}));
  AppServices services(engine, *prefs);
  ASSERT_TRUE(test::showAppRoot(engine, services));
  // As in the program, home comes up while the start-up sync still runs.
  QCoro::Task<void> sync = services.startupSync();
  ASSERT_TRUE(openScreen(QStringLiteral("home"), ScreenContext{&engine, &services, {}}));
  ASSERT_TRUE(waitUntil([&] { return PlaylistsRepository::instance().count() == 2; }));
  ASSERT_EQ(engine.navigator().routeNames(), QStringList{"home"});
  AppProvider& provider = services.provider();
  const auto finished = [&] { return !provider.playlistSwitching() && !provider.switchProgress(); };

  const QStringList targets{QStringLiteral("demo-m3u"), QStringLiteral("demo-xtream")};
  for (const QString& target : targets) {
    SCOPED_TRACE(target.toStdString());
    ASSERT_TRUE(openScreen(QStringLiteral("playlists"), ScreenContext{&engine, &services, {}}));
    auto* screen = qobject_cast<PlaylistsScreen*>(engine.navigator().currentRoute()->viewModel());
    ASSERT_TRUE(screen);
    ASSERT_TRUE(waitUntil([&] { return item(engine, "playlists-title") != nullptr; }));
    // The in-use card has the focus; the other card is the target.
    const bool down = target == QLatin1String("demo-m3u");
    ASSERT_EQ(screen->focusId(), down ? "card:0" : "card:1");
    press(engine, down ? ui::keys::ArrowDown : ui::keys::ArrowUp);
    ASSERT_EQ(screen->focusId(), down ? "card:1" : "card:0");
    press(engine, ui::keys::Enter);
    ASSERT_EQ(engine.navigator().currentRoute()->name(), "tovra-confirm");
    auto* confirm = qobject_cast<kit::TovraConfirmDialog*>(engine.navigator().currentRoute()->viewModel());
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(waitUntil([&] { return confirm->armed(); }));
    press(engine, ui::keys::ArrowRight);
    press(engine, ui::keys::Enter);
    ASSERT_TRUE(waitUntil([&] { return PlaylistsRepository::instance().activeId() == target && finished(); }, 120000));
    ASSERT_TRUE(waitUntil([&] { return !CatalogSectionLoader::instance().runningSection(); }));
    // Late turns (routes deleted later, notices, the account refresh) must not move home either.
    waitUntil([] { return false; }, 200);
    EXPECT_EQ(engine.navigator().routeNames(), QStringList{"home"});
    ASSERT_TRUE(engine.navigator().currentRoute());
    EXPECT_TRUE(engine.navigator().currentRoute()->isCurrent());
    // Home is drawn in its own layout; the root view's idle page stays hidden under it.
    QQuickItem* layout = item(engine, "homeLayout.tv");
    ASSERT_TRUE(layout);
    EXPECT_TRUE(layout->isVisible());
    QQuickItem* idleName = item(engine, "storeName");
    ASSERT_TRUE(idleName);
    EXPECT_FALSE(idleName->isVisible());
  }
  ASSERT_TRUE(waitUntil([&] { return sync.isReady(); }));
}


// A new playlist whose provider spoils its channel list (cuts it, announces 3 GB, sends
// garbage instead of Xtream JSON), made the one in use over a populated home: the switch fails
// and says why; Live TV's tile still opens its browser, which shows the same failure with
// Retry; the playlists screen switches back to the earlier playlist, whose catalogue comes
// back at once.
TEST_F(PlaylistsAppTest, AFailedNewPlaylistStillOpensLiveTvAndTheEarlierOneComesBack) {
  registerAppScreens();
  const AppLocalizations en = AppLocalizations::forLanguageCode(QStringLiteral("en"));
  struct Case {
    const char* name;
    bool xtream;
    std::function<test::CannedReply()> list;  // the channel list's reply
    QString words;
  };
  const std::string m3u = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Loop News\nhttp://127.0.0.1:9/live/news.ts\n" +
                          std::string(64 * 1024, '\n');
  const std::vector<Case> cases{
      {"cut", false,
       [m3u] {
         test::CannedReply r = test::CannedReply::text(m3u);
         r.drop = true;
         r.dropAfterBytes = 100;
         return r;
       },
       en.errProviderReply()},
      {"3 GB", false,
       [m3u] {
         test::CannedReply r = test::CannedReply::text(m3u);
         r.drop = true;
         r.dropAfterBytes = 100;
         r.announcedBytes = size_t(3) * 1024 * 1024 * 1024;
         return r;
       },
       en.errReplyTooLarge()},
      {"garbage JSON", true, [] { return test::CannedReply::text("{\"live\": [1, 2,"); }, en.errProviderReply()},
  };
  ui::UiEngine engine({});
  ASSERT_TRUE(engine.createView({1280, 720}));
  AppServices services(engine, *prefs);
  ASSERT_TRUE(test::showAppRoot(engine, services));
  QCoro::Task<void> sync = services.startupSync();
  ASSERT_TRUE(openScreen(QStringLiteral("home"), ScreenContext{&engine, &services, {}}));
  ASSERT_TRUE(waitUntil([&] { return sync.isReady() && PlaylistsRepository::instance().count() == 2; }));
  auto& loader = CatalogSectionLoader::instance();
  ASSERT_TRUE(waitUntil([&] { return !loader.runningSection() && loader.liveCount() > 0; }));
  QCoro::waitFor(loader.ensureSectionLoaded(CatalogSection::movies));
  const qint64 liveBefore = loader.liveCount();
  const qint64 moviesBefore = loader.moviesCount();
  ASSERT_GT(moviesBefore, 0);
  const QString earlier = PlaylistsRepository::instance().activeId().value_or(QString());
  ASSERT_FALSE(earlier.isEmpty());
  AppProvider& provider = services.provider();

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::LoopbackServer server;
    if (c.xtream) {
      test::CannedReply account = test::CannedReply::text(R"({"user_info":{"status":"Active","auth":1}})");
      server.on("/player_api.php", account);
      server.on("/player_api.php", test::CannedReply::text(R"([{"category_id":"1","category_name":"News"}])"),
                {{"action", "get_live_categories"}});
      server.on("/player_api.php", c.list(), {{"action", "get_live_streams"}});
    } else {
      server.on("/list.m3u", [&c, m3u](const test::CapturedRequest& r) {
        return r.hasHeader("Range") ? test::CannedReply::text(m3u) : c.list();  // the probe passes
      });
    }
    QCoro::Task<PlaylistsResult> adding = services.playlistsManage().add(
        QString::fromLatin1(c.name), c.xtream ? PlaylistType::xtream : PlaylistType::m3u,
        c.xtream ? QString() : server.qurl("/list.m3u"), c.xtream ? QString::fromStdString(server.baseUrl()) : QString(),
        c.xtream ? QStringLiteral("u") : QString(), c.xtream ? QStringLiteral("p") : QString());
    ASSERT_TRUE(waitUntil([&] { return adding.isReady(); }));
    const PlaylistsResult added = QCoro::waitFor(adding);
    ASSERT_TRUE(std::holds_alternative<PlaylistsOk>(added));
    ASSERT_TRUE(std::get<PlaylistsOk>(added).playlist);
    const QString newId = std::get<PlaylistsOk>(added).playlist->id;

    ASSERT_TRUE(openScreen(QStringLiteral("playlists"), ScreenContext{&engine, &services, {}}));
    auto* screen = qobject_cast<PlaylistsScreen*>(engine.navigator().currentRoute()->viewModel());
    ASSERT_TRUE(screen);
    QCoro::Task<void> switching = screen->doSwitch(newId);
    ASSERT_TRUE(waitUntil([&] { return screen->failedShown() && !provider.playlistSwitching(); }, 120000));
    EXPECT_EQ(screen->failedMessage(), en.playlistSwitchLoadFailed() + QLatin1Char(' ') + c.words);
    press(engine, ui::keys::Escape);
    ASSERT_TRUE(waitUntil([&] { return engine.navigator().routeNames() == QStringList{"home"}; }));
    ASSERT_TRUE(waitUntil([&] { return !loader.runningSection(); }));

    // OK on Live TV opens its browser, which shows what failed and offers Retry.
    auto* home = qobject_cast<HomeScreen*>(engine.navigator().currentRoute()->viewModel());
    ASSERT_TRUE(home);
    ASSERT_EQ(home->focusId(), homeid::live);
    press(engine, ui::keys::Enter);
    ASSERT_TRUE(waitUntil([&] { return engine.navigator().routeNames().size() == 2; }));
    auto* browser = qobject_cast<BrowserScreenState*>(engine.navigator().currentRoute()->viewModel());
    ASSERT_TRUE(browser);
    ASSERT_TRUE(waitUntil([&] { return browser->panelModel().failed(); }));
    EXPECT_TRUE(browser->panelModel().failureLine().startsWith(c.words)) << browser->panelModel().failureLine().toStdString();
    EXPECT_TRUE(browser->panelModel().canRetry());
    press(engine, ui::keys::Escape);
    ASSERT_TRUE(waitUntil([&] { return engine.navigator().routeNames() == QStringList{"home"}; }));

    // Back to the earlier playlist: its catalogue is there again as it was.
    ASSERT_TRUE(openScreen(QStringLiteral("playlists"), ScreenContext{&engine, &services, {}}));
    screen = qobject_cast<PlaylistsScreen*>(engine.navigator().currentRoute()->viewModel());
    ASSERT_TRUE(screen);
    QCoro::Task<void> back = screen->doSwitch(earlier);
    ASSERT_TRUE(waitUntil([&] { return back.isReady(); }, 120000));
    EXPECT_EQ(PlaylistsRepository::instance().activeId(), earlier);
    EXPECT_FALSE(provider.switchProgress());
    EXPECT_EQ(loader.liveCount(), liveBefore);
    EXPECT_EQ(loader.moviesCount(), moviesBefore);
    ASSERT_TRUE(waitUntil([&] { return engine.navigator().routeNames() == QStringList{"home"}; }));
    ASSERT_TRUE(waitUntil([&] { return !loader.runningSection(); }));
  }
}

}  // namespace
}  // namespace ombrix::screens
