// Switching from the playlists screen against the demo provider: a switch from a card
// succeeds (Back refused while it runs) and the screen closes back to home; a rejected probe shows the failed panel (Retry focused and
// Done: the player never left); a load that fails is retried from the panel; a playlist that is gone gives a snack.
// Hostile providers are told by what they did; the failed panel's buttons each work with the
// journey trace reading the screen's focus; a full disk stops the switch with the channels in
// place, and so does a switch without room for its download. Renders the switch and failed
// panels.
#include <QElapsedTimer>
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
#include "services/catalog/catalog_database.h"
#include "services/catalog/catalog_stash.h"
#include "support/demo_server.h"
#include "support/full_disk.h"
#include "support/loopback_server.h"
#include "platform/free_space.h"
#include "platform/log.h"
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
    deps.strings = [this] { return AppLocalizations::forLanguageCode(language); };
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
  QString language = QStringLiteral("en");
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

TEST_F(PlaylistsSwitchTest, RejectedProbeShowsTheFailedPanelWithRetryAndDone) {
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
  // The player never left Demo Xtream: there is no way back to offer.
  EXPECT_EQ(panelKeys(*screen), (QStringList{"playlists-panel-retry", "playlists-panel-close"}));
  EXPECT_TRUE(screen->popAllowed());
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));

  QStringList errors = renderViews(QStringLiteral("playlists_failed"), {{PlaylistsScreen::viewUrl(), screen}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();

  // Retry probes again and fails the same way; Done returns to the list, the in-use card focused.
  h->tap(keys::Enter);
  ASSERT_TRUE(pump(*h, [&] { return screen->failedShown() && !provider->playlistSwitching(); }));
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


// Hostile providers on a real server: each failed check is told by what the provider did, and
// "Back to" is offered only where the switch had left the playlist in use.
TEST_F(PlaylistsSwitchTest, AHostileProviderIsToldByWhatItDid) {
  const std::string head = "#EXTM3U\n#EXTINF:-1 group-title=\"News\",Loop News\nhttp://127.0.0.1:9/live/news.ts\n";
  test::LoopbackServer hostile;
  hostile.on("/empty.m3u", test::CannedReply::text(""));
  test::CannedReply garbage = test::CannedReply::text("{\"user_info\": [1, 2,");
  garbage.contentType = "application/json";
  hostile.on("/player_api.php", garbage);
  test::CannedReply trickle = test::CannedReply::text(head);
  trickle.chunkSize = 1;
  trickle.chunkDelayMs = 1000;  // one byte a second
  trickle.endlessTail = "\n";
  hostile.on("/trickle.m3u", trickle);
  // Past the download's slack for compressed replies, at a thousand times its size on the wire.
  hostile.on("/bomb.m3u", test::CannedReply::gzipped(head + std::string(size_t(80) * 1024 * 1024, '\n')));

  struct Case {
    const char* name;
    PlaylistType type;
    std::string path;
    QString words;
    QStringList buttons;
  };
  const QString stillOn = english().playlistStillOn(QStringLiteral("Demo Xtream"));
  const QStringList stayed{"playlists-panel-retry", "playlists-panel-close"};
  const std::vector<Case> cases{
      {"an empty M3U", PlaylistType::m3u, "/empty.m3u", english().errEmptyPlaylist() + ' ' + stillOn, stayed},
      {"garbage Xtream JSON", PlaylistType::xtream, "", english().errProviderReply() + ' ' + stillOn, stayed},
      {"one byte a second", PlaylistType::m3u, "/trickle.m3u", english().errProviderSlow() + ' ' + stillOn, stayed},
      // Its first bytes read as a playlist: the switch goes ahead, and the load finds the bomb.
      {"a gzip bomb", PlaylistType::m3u, "/bomb.m3u", english().playlistSwitchLoadFailed() + ' ' + english().errReplyTooLarge(),
       {"playlists-panel-retry", "playlists-panel-backto", "playlists-panel-close"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = add(QString::fromLatin1(c.name), c.type, hostile.qurl(c.path), QStringLiteral("u"), QStringLiteral("p"));
    ASSERT_FALSE(id.isEmpty());
    dropPoppedRoutes();
    open();
    QCoro::Task<void> switching = screen->doSwitch(id);
    ASSERT_TRUE(pump(*h, [&] { return screen->failedShown() && !provider->playlistSwitching(); }));
    h->endFrame();
    h->advance(0);
    EXPECT_EQ(screen->failedMessage(), c.words);
    EXPECT_EQ(panelKeys(*screen), c.buttons);
    EXPECT_EQ(screen->focusId(), "playlists-panel-retry");
    if (c.buttons.contains("playlists-panel-backto")) {
      // The way back: the earlier playlist and its channels return.
      EXPECT_EQ(PlaylistsRepository::instance().activeId(), id);
      ASSERT_TRUE(screen->panelButton("playlists-panel-backto"));
      EXPECT_EQ(screen->panelButton("playlists-panel-backto")->label(), english().playlistBackTo(QStringLiteral("Demo Xtream")));
      h->tap(keys::ArrowDown);
      ASSERT_EQ(screen->focusId(), "playlists-panel-backto");
      h->tap(keys::Enter);
      ASSERT_TRUE(shows({"home"}));
      EXPECT_GT(CatalogSectionLoader::instance().liveCount(), 0);
    } else {
      h->tap(keys::Escape);
      ASSERT_TRUE(shows({"home"}));
    }
    EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));
    ASSERT_TRUE(pump(*h, [&] { return !provider->switchProgress(); }));
  }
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

// A switch on a full disk, whose catalogue in use could not be set aside, stops before it
// clears anything: the channels stay (in memory and in catalog.db), the screen says that the
// storage is full in the user's language and offers no "Back to" (the player never left); Back
// leaves it. With room again the same switch runs, and the way back brings the parked channels.
class PlaylistsSwitchFullDisk : public PlaylistsSwitchTest {
protected:
  void beforeStart() override {
    // catalog.db is opened again on the small disk mounted over its folder.
    QCoro::waitFor(CatalogDatabase::instance().hardReset());
    disk = std::make_unique<test::FullDisk>(16 * 1024 * 1024, platform::AppDirs::noBackup());
    if (!disk->ok()) GTEST_SKIP() << "mounting a small disk needs root";
  }
  void TearDown() override {
    PlaylistsSwitchTest::TearDown();
    if (disk) {
      QCoro::waitFor(CatalogDatabase::instance().hardReset());
      disk.reset();
    }
  }
  std::unique_ptr<test::FullDisk> disk;
};

TEST_F(PlaylistsSwitchFullDisk, TheChannelsInUseStayAndTheWayBackWorks) {
  auto& loader = CatalogSectionLoader::instance();
  auto& db = CatalogDatabase::instance();
  const qint64 live = loader.liveCount();
  ASSERT_GT(live, 0);
  ASSERT_TRUE(pumpInRealTime(*h, [&] { return !loader.liveSaving(); }));
  ASSERT_EQ(QCoro::waitFor(db.sectionCount(QStringLiteral("live"))), live);
  ASSERT_TRUE(disk->fill());

  open();
  QCoro::Task<void> switching = screen->doSwitch(QStringLiteral("demo-m3u"));
  ASSERT_TRUE(pumpInRealTime(*h, [&] { return screen->failedShown() && !provider->playlistSwitching(); }));
  h->endFrame();
  h->advance(0);
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));
  EXPECT_EQ(loader.liveCount(), live);
  ASSERT_TRUE(provider->playlistData());
  EXPECT_EQ(provider->playlistData()->liveTv.size(), live);
  EXPECT_EQ(QCoro::waitFor(db.sectionCount(QStringLiteral("live"))), live);
  ASSERT_EQ(provider->switchProgress()->failure, PlaylistSwitchResult::keepFailed)
      << "cause " << (provider->switchProgress()->cause ? int(*provider->switchProgress()->cause) : -1);
  EXPECT_EQ(panelKeys(*screen), (QStringList{"playlists-panel-retry", "playlists-panel-close"}));
  EXPECT_EQ(screen->focusId(), "playlists-panel-retry");
  for (const char* code : {"en", "ar", "de", "fr", "it", "es", "sv", "da", "nb", "fi"}) {
    SCOPED_TRACE(code);
    language = QString::fromLatin1(code);
    const AppLocalizations s = AppLocalizations::forLanguageCode(language);
    EXPECT_EQ(screen->failedMessage(), s.prefsDiskFull() + ' ' + s.playlistStillOn(QStringLiteral("Demo Xtream")));
  }
  language = QStringLiteral("en");

  // Back leaves the panel; the channels are still there.
  h->tap(keys::Escape);
  ASSERT_TRUE(shows({"home"}));
  ASSERT_TRUE(pumpInRealTime(*h, [&] { return !provider->switchProgress(); }));
  EXPECT_EQ(loader.liveCount(), live);
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));

  // Room again: the switch runs, the channels left are parked, and the way back brings them.
  disk->unfill();
  dropPoppedRoutes();
  open();
  QCoro::Task<void> again = screen->doSwitch(QStringLiteral("demo-m3u"));
  ASSERT_TRUE(shows({"home"}));
  EXPECT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-m3u"));
  EXPECT_TRUE(QFileInfo::exists(platform::AppDirs::noBackup() + "/stash/slot/catalog.db"));
  screen = nullptr;
  ASSERT_TRUE(pumpInRealTime(*h, [&] { return !loader.runningSection(); }));
  EXPECT_EQ(pumpTaskInRealTime(*h, provider->switchPlaylist(QStringLiteral("demo-xtream"))).value, PlaylistSwitchResult::ok);
  EXPECT_EQ(loader.liveCount(), live);
}

// A switch where the download's folder has less free space than the download keeps free (a
// 16 MB disk with about 14 MB left): the switch asks the download's question before it leaves,
// so the channels in use stay and the screen says how much room the player needs; Done and
// Back leave the person on the playlist that works, and the next start loads it. A switch back
// to a playlist whose catalogue is parked needs no download and goes ahead.
class PlaylistsSwitchLowRoom : public PlaylistsSwitchTest {
protected:
  void TearDown() override {
    PlaylistsSwitchTest::TearDown();
    disk.reset();
  }
  // The next start: nothing of this run is in memory, only what it stored.
  void restart() {
    screen = nullptr;
    dropPoppedRoutes();
    manage.reset();
    provider->dispose();
    provider.reset();
    PlaylistService::instance().resetForCatalogClear();
    CatalogSectionLoader::instance().resetToVirgin();
    PlaylistsRepository::instance().restore(prefs);
    provider = std::make_unique<AppProvider>();
    manage = std::make_unique<PlaylistsManageState>(
        *provider, [this] { return provider->macAddressText(); }, english, [](const QString&) { return true; });
  }
  std::unique_ptr<test::FullDisk> disk;
};

TEST_F(PlaylistsSwitchLowRoom, TheChannelsInUseStayAndTheNextStartLoadsThem) {
  auto& loader = CatalogSectionLoader::instance();
  auto& db = CatalogDatabase::instance();
  auto& repo = PlaylistsRepository::instance();
  const qint64 live = loader.liveCount();
  ASSERT_GT(live, 0);
  ASSERT_TRUE(pumpInRealTime(*h, [&] { return !loader.liveSaving(); }));
  // The download's folder on a 16 MB disk with about 14 MB free.
  const qint64 reserve = platform::kDownloadReserveBytes;
  disk = std::make_unique<test::FullDisk>(reserve, platform::AppDirs::temporary());
  if (!disk->ok()) GTEST_SKIP() << "mounting a small disk needs root";
  ASSERT_TRUE(disk->leaveFree(reserve - 2 * 1024 * 1024));

  // Done, then Back: each leaves the person where they were.
  for (const ui::LogicalKey leave : {keys::Enter, keys::Escape}) {
    SCOPED_TRACE(leave == keys::Enter ? "Done" : "Back");
    dropPoppedRoutes();
    open();
    QCoro::Task<void> switching = screen->doSwitch(QStringLiteral("demo-m3u"));
    ASSERT_TRUE(pumpInRealTime(*h, [&] { return screen->failedShown() && !provider->playlistSwitching(); }));
    h->endFrame();
    h->advance(0);
    ASSERT_EQ(provider->switchProgress()->failure, PlaylistSwitchResult::keepFailed)
      << "cause " << (provider->switchProgress()->cause ? int(*provider->switchProgress()->cause) : -1);
    EXPECT_EQ(provider->switchProgress()->cause, UserMsg::needsRoom);
    EXPECT_EQ(repo.activeId(), QString("demo-xtream"));
    EXPECT_EQ(loader.liveCount(), live);
    ASSERT_TRUE(provider->playlistData());
    EXPECT_EQ(provider->playlistData()->liveTv.size(), live);
    EXPECT_EQ(QCoro::waitFor(db.sectionCount(QStringLiteral("live"))), live);
    EXPECT_FALSE(CatalogClearLatch::instance().cleared());
    EXPECT_FALSE(prefs->contains(CatalogClearLatch::kPrefKey));
    EXPECT_EQ(panelKeys(*screen), (QStringList{"playlists-panel-retry", "playlists-panel-close"}));
    // How much room the player needs, not that the disk is full, in every language.
    for (const char* code : {"en", "ar", "de", "fr", "it", "es", "sv", "da", "nb", "fi"}) {
      SCOPED_TRACE(code);
      language = QString::fromLatin1(code);
      const AppLocalizations s = AppLocalizations::forLanguageCode(language);
      EXPECT_EQ(screen->failedMessage(), s.errNeedsRoom() + ' ' + s.playlistStillOn(QStringLiteral("Demo Xtream")));
      EXPECT_TRUE(s.errNeedsRoom().contains(QString::number(reserve / (1024 * 1024)))) << s.errNeedsRoom().toStdString();
    }
    language = QStringLiteral("en");
    if (leave == keys::Enter) {
      h->tap(keys::ArrowDown);
      ASSERT_EQ(screen->focusId(), "playlists-panel-close");
      h->tap(keys::Enter);
      ASSERT_TRUE(pumpInRealTime(*h, [&] { return !screen->switchShown(); }));
      EXPECT_EQ(screen->focusId(), "card:0");
      h->tap(keys::Escape);
    } else {
      h->tap(keys::Escape);
    }
    ASSERT_TRUE(shows({"home"}));
    ASSERT_TRUE(pumpInRealTime(*h, [&] { return !provider->switchProgress(); }));
    EXPECT_EQ(repo.activeId(), QString("demo-xtream"));
    EXPECT_EQ(loader.liveCount(), live);
  }

  restart();
  ASSERT_TRUE(pumpTaskInRealTime(*h, provider->init()).value);
  ASSERT_TRUE(provider->playlistData());
  EXPECT_EQ(provider->playlistData()->liveTv.size(), live) << "the channels came from the store, not a download";
  ASSERT_TRUE(pumpTaskInRealTime(*h, provider->startupSync()).value);
  EXPECT_EQ(repo.activeId(), QString("demo-xtream"));
  ASSERT_TRUE(pumpInRealTime(*h, [&] { return !loader.runningSection() && loader.liveCount() == live; }));

  // Room again: the switch goes and parks the channels left; on the nearly full disk again, the
  // way back needs no download and goes too.
  disk->unfill();
  ASSERT_TRUE(disk->resize(4 * reserve));
  ASSERT_EQ(pumpTaskInRealTime(*h, provider->switchPlaylist(QStringLiteral("demo-m3u"))).value, PlaylistSwitchResult::ok);
  ASSERT_TRUE(pumpInRealTime(*h, [&] { return !loader.runningSection() && !loader.liveSaving(); }));
  ASSERT_TRUE(disk->leaveFree(reserve - 2 * 1024 * 1024));
  EXPECT_EQ(pumpTaskInRealTime(*h, provider->switchPlaylist(QStringLiteral("demo-xtream"))).value, PlaylistSwitchResult::ok);
  EXPECT_EQ(repo.activeId(), QString("demo-xtream"));
  EXPECT_EQ(loader.liveCount(), live);
}

}  // namespace
}  // namespace ombrix::screens::testing
