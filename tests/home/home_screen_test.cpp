// The home screen's view model driven headless: the tap table, keys through the focus tree,
// the resume list rules, reload generations, focus repair, Back and the exit dialog, Retry
// and the play path's URL check.
#include "home_test_support.h"

#include "ui/kit/tv_remote_keys.h"

#include <QCoreApplication>

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace ombrix::testing {
namespace {

namespace keys = ui::keys;
using namespace homeid;

class HomeScreenTest : public HomeFixture {
protected:
  void TearDown() override { kit::tvResetActivationMemoryForTests(); }

  HomeScreen& start(QSizeF window = {1280, 720}, std::optional<HomePorts> ports = std::nullopt) {
    return HomeFixture::start(window, std::move(ports));
  }
};

TEST_F(HomeScreenTest, TapTableOpensByNameOrPlays) {
  fake.cw = {homeItem("m1", "Heat", "movie"), homeItem("m2", "Ronin", "movie")};
  fake.live = {homeItem("l1", "News", "live")};
  start();
  struct Case {
    int id;
    QString screen;
    QVariantMap args;
    QString played;
  };
  const Case cases[] = {
      {0, "browser", {{"section", "live"}, {"focusSearch", false}}, {}},
      // Empty movies with a valid link: the browser opens and loads the section itself.
      {1, "browser", {{"section", "movies"}, {"focusSearch", false}}, {}},
      {2, "browser", {{"section", "series"}, {"focusSearch", false}}, {}},
      {3, "library", {}, {}},
      {10, "guide", {}, {}},
      {11, "catchup", {}, {}},
      {20, "settings", {{"macAddress", "OB:12:34:56:78:9A"}}, {}},
      {22, "playlists", {}, {}},
      // Synced movies are empty, series have items: search opens the series browser.
      {35, "browser", {{"section", "series"}, {"focusSearch", true}}, {}},
      {36, "settings", {{"macAddress", "OB:12:34:56:78:9A"}}, {}},
      {40, {}, {}, "m1"},
      {rail(0), {}, {}, "m1"},
      {rail(2), {}, {}, "l1"},
      {rail(3), "continue", {}, {}},  // the see-all card
      {5, {}, {}, {}},
      {99, {}, {}, {}},
  };
  for (const Case& c : cases) {
    fake.opened.clear();
    fake.played.clear();
    home->tap(c.id);
    if (c.screen.isEmpty()) {
      EXPECT_TRUE(fake.opened.isEmpty()) << c.id;
    } else {
      ASSERT_EQ(fake.opened.size(), 1) << c.id;
      EXPECT_EQ(fake.opened[0].first, c.screen) << c.id;
      EXPECT_EQ(fake.opened[0].second, c.args) << c.id;
    }
    if (c.played.isEmpty()) {
      EXPECT_TRUE(fake.played.isEmpty()) << c.id;
    } else {
      ASSERT_EQ(fake.played.size(), 1) << c.id;
      EXPECT_EQ(fake.played[0].id(), c.played) << c.id;
    }
  }
}

TEST_F(HomeScreenTest, TapsOfAbsentOrUnregisteredControlsDoNothing) {
  fake.facts.showCatchup = false;
  fake.facts.playlistCount = 1;
  fake.registered.removeAll("guide");
  fake.facts.hasAuth = true;
  fake.facts.authUnknown = true;  // the backend did not answer: the offline pill
  start();
  for (int id : {11, 22, 10, 40}) home->tap(id);
  EXPECT_TRUE(fake.opened.isEmpty());
  home->tap(36);
  ASSERT_EQ(fake.opened.size(), 1);
  EXPECT_EQ(fake.opened[0].first, "connection_check");
  EXPECT_FALSE(home->actions().value("guide").toBool());
}

TEST_F(HomeScreenTest, WithoutABrowserTheLiveTilePlaysTheFirstChannel) {
  fake.registered.removeAll("browser");
  fake.withFirstLive = true;
  start();
  EXPECT_TRUE(home->tiles()[0].toMap().value("available").toBool());
  EXPECT_FALSE(home->tiles()[1].toMap().value("available").toBool());
  home->tap(0);
  home->tap(1);  // nothing to open movies with
  EXPECT_EQ(fake.firstLivePlays, 1);
  EXPECT_TRUE(fake.opened.isEmpty());
  fake.facts.liveCount = 0;
  home->refreshFacts();
  home->tap(0);
  EXPECT_EQ(fake.firstLivePlays, 1);
}

TEST_F(HomeScreenTest, SectionGateHintsAndRevalidates) {
  fake.facts.providerInvalid = true;
  start();
  home->tap(1);  // empty movies and an invalid link: the hint
  EXPECT_TRUE(fake.opened.isEmpty());
  ASSERT_EQ(fake.snacks.size(), 1);
  EXPECT_TRUE(fake.snacks[0].startsWith("This section has no channels yet"));
  // No content while the device call runs: the cards are unavailable; taps do nothing visible.
  fake.facts.liveCount = fake.facts.seriesCount = 0;
  fake.facts.activationInFlight = true;
  home->refreshFacts();
  EXPECT_TRUE(home->cardsUnavailable());
  home->tap(0);
  EXPECT_EQ(fake.revalidations, 0);
  fake.facts.activationInFlight = false;
  fake.facts.account = SubscriptionFacts{.isExpired = true};
  home->refreshFacts();
  home->tap(0);
  EXPECT_EQ(fake.revalidations, 1);
  EXPECT_TRUE(fake.opened.isEmpty());
}

TEST_F(HomeScreenTest, ArrowsWalkTheTvMapAndMirrorInArabic) {
  fake.cw = {homeItem("m1", "Heat", "movie")};
  start({1920, 1080});
  EXPECT_EQ(home->layoutName(), "tv");
  EXPECT_EQ(home->focusId(), 0);
  press(keys::ArrowRight);
  EXPECT_EQ(home->focusId(), 1);
  press(keys::ArrowDown);
  EXPECT_EQ(home->focusId(), rail(0));
  press(keys::ArrowRight);
  EXPECT_EQ(home->focusId(), rail(1));  // the see-all card
  press(keys::ArrowUp);
  EXPECT_EQ(home->focusId(), 3);
  press(keys::ArrowUp);
  EXPECT_EQ(home->focusId(), 11);
  press(keys::ArrowUp);
  EXPECT_EQ(home->focusId(), 36);  // the status pill heads the nav row
  // Holding an arrow walks on.
  h.down(keys::ArrowRight);
  h.repeat(keys::ArrowRight);
  h.up(keys::ArrowRight);
  EXPECT_EQ(home->focusId(), 35);
  fake.rtl = true;
  press(keys::ArrowRight);  // logical left in Arabic
  EXPECT_EQ(home->focusId(), 22);
}

TEST_F(HomeScreenTest, OkActivatesOnceAndOpensTheSectionAfterAFailedLoad) {
  start();
  h.down(keys::Enter);
  h.repeat(keys::Enter);
  h.up(keys::Enter);
  ASSERT_EQ(fake.opened.size(), 1);
  EXPECT_EQ(fake.opened[0].second.value("section"), "live");
  h.advance(500);
  // The last load failed and nothing is loaded: OK on a tile still opens its section, whose
  // browser tells what failed and offers Retry; nothing reloads behind the user's back.
  fake.facts.liveCount = fake.facts.moviesCount = fake.facts.seriesCount = 0;
  fake.facts.errorMessage = QStringLiteral("HTTP 503");
  home->refreshFacts();
  h.tap(keys::Enter);
  EXPECT_EQ(fake.refreshes, 0);
  ASSERT_EQ(fake.opened.size(), 2);
  EXPECT_EQ(fake.opened[1].second.value("section"), "live");
  // The banner's Retry reloads; without a linked playlist it says so.
  fake.linked = false;
  home->retry();
  EXPECT_EQ(fake.refreshes, 1);
  ASSERT_EQ(fake.snacks.size(), 1);
  EXPECT_TRUE(fake.snacks[0].startsWith("No provider playlist is linked"));
  EXPECT_FALSE(home->refreshing());
}

// Home takes the focus back at the end of a key's frame, but never from the screen that key
// opened: the reclaim holds only while home's own route is on top.
TEST_F(HomeScreenTest, TheScreenAKeyOpensKeepsItsFocus) {
  ui::FocusNode page(QStringLiteral("opened-page"));
  ui::FocusNode stray(QStringLiteral("stray"));
  HomePorts ports = fake.ports();
  ports.open = [&](const QString& name, const QVariantMap& args) {
    fake.opened.append({name, args});
    auto route = std::make_unique<ui::Route>(name);
    page.setParent(&route->focusScope());
    auto pushed = h.navigator().push(std::move(route));
    Q_UNUSED(pushed)
    page.requestFocus();
  };
  ui::Route* homeRoute = nullptr;
  ports.onTop = [&] { return homeRoute && h.navigator().currentRoute() == homeRoute; };
  start({1280, 720}, std::move(ports));
  homeRoute = h.navigator().currentRoute();
  ASSERT_TRUE(homeRoute);
  stray.setParent(&homeRoute->focusScope());

  // On top: a node outside home that took the focus during the key's frame gives it back.
  h.tap(keys::ArrowRight);
  stray.requestFocus();
  h.endFrame();
  EXPECT_TRUE(home->focusNode().hasPrimaryFocus());
  h.advance(200);

  // OK opens the browser, whose page takes the focus and keeps it after the frame.
  h.down(keys::Enter);
  ASSERT_EQ(fake.opened.size(), 1);
  ASSERT_TRUE(page.hasPrimaryFocus());
  h.endFrame();
  EXPECT_TRUE(page.hasPrimaryFocus());
  EXPECT_FALSE(home->focusNode().hasFocus());
  h.up(keys::Enter);
  h.endFrame();
  EXPECT_TRUE(page.hasPrimaryFocus());
}

TEST_F(HomeScreenTest, ResumeListRules) {
  QList<Channel> cw;
  cw << homeItem("fin", "Done", "movie");       // 61 s, at 46 s: finished
  cw << homeItem("sixty", "Short", "movie");    // exactly 60 s: never finished by the rule
  cw << homeItem("over", "Over", "movie");      // 30 s, at 40 s: listed, full, no time left
  cw << homeItem("nopos", "No position", "series");
  cw << homeItem("hid", "Hidden", "movie");
  cw << homeItem("ep_1", "Demo S1 E2", "series");  // an old-style episode row
  cw << homeItem("cwx_2", "Identity only", "movie");
  for (int i = 0; i < 10; ++i) cw << homeItem(QStringLiteral("m%1").arg(i), QStringLiteral("Movie %1").arg(i), "movie");
  fake.cw = cw;
  fake.live = {homeItem("over", "Over again", "live"), homeItem("l1", "News", "live")};
  fake.pos = {{"fin", 46'000}, {"sixty", 60'000}, {"over", 40'000}, {"m0", 1'000}};
  fake.dur = {{"fin", 61'000}, {"sixty", 60'000}, {"over", 30'000}, {"m0", 100'000}};
  fake.hiddenIds = {"hid"};
  fake.restricting = true;
  // The user switches playlists while the read runs: the finished row still goes from the
  // scope the read started in.
  const QString startScope = fake.scope;
  fake.duringRead = [this] { fake.scope = QStringLiteral("~pl:bbbb2222"); };
  start();
  const QList<QPair<QString, QString>> removed{{"fin", startScope}};
  EXPECT_EQ(fake.removed, removed);
  QStringList ids;
  for (const Channel& c : home->resume()) ids << c.id();
  EXPECT_EQ(ids, (QStringList{"sixty", "over", "nopos", "m0", "m1", "m2", "m3", "m4", "m5", "m6", "m7", "m8"}));
  EXPECT_EQ(home->progress().value("over"), 1.0);
  EXPECT_FALSE(home->remaining().contains("over"));
  EXPECT_EQ(home->remaining().value("m0"), 99'000);
  EXPECT_FALSE(home->progress().contains("nopos"));
  EXPECT_FALSE(home->resumePending());
}

TEST_F(HomeScreenTest, ReloadsAreSerialisedByGeneration) {
  fake.cw = {homeItem("m1", "Heat", "movie")};
  start();
  EXPECT_EQ(fake.reads, 1);
  home->reloadResume();
  home->reloadResume();
  fake.cw = {homeItem("m2", "Ronin", "movie"), homeItem("m3", "Alien", "movie")};
  home->reloadResume();
  h.advance(0);
  EXPECT_EQ(fake.reads, 2);  // only the newest reload read
  ASSERT_EQ(home->resume().size(), 2);
  EXPECT_EQ(home->resume()[0].id(), "m2");
}

TEST_F(HomeScreenTest, FocusFollowsTheResumeList) {
  for (int i = 0; i < 6; ++i) fake.cw << homeItem(QStringLiteral("m%1").arg(i), "Movie", "movie");
  start();
  home->setFocused(rail(5));
  fake.cw = fake.cw.mid(0, 3);
  home->reloadResume();
  h.advance(0);
  EXPECT_EQ(home->focusId(), rail(2));
  fake.cw.clear();
  home->reloadResume();
  h.advance(0);
  EXPECT_EQ(home->focusId(), 0);
  EXPECT_EQ(home->lastTile(), 0);
  // On the see-all card the focus stays on it when the list grows.
  for (int i = 0; i < 4; ++i) fake.cw << homeItem(QStringLiteral("n%1").arg(i), "Movie", "movie");
  home->reloadResume();
  h.advance(0);
  home->setFocused(rail(4));
  for (int i = 4; i < 6; ++i) fake.cw << homeItem(QStringLiteral("n%1").arg(i), "Movie", "movie");
  home->reloadResume();
  h.advance(0);
  EXPECT_EQ(home->focusId(), rail(6));
}

TEST_F(HomeScreenTest, FocusHealsWhenControlsGo) {
  start({1920, 1080});
  home->setFocused(11);
  fake.facts.showCatchup = false;
  home->refreshFacts();
  EXPECT_EQ(home->focusId(), 10);
  home->setFocused(22);
  fake.facts.playlistCount = 1;
  home->refreshFacts();
  EXPECT_EQ(home->focusId(), 20);
  // The classic layout drops the TV-only ids.
  home->setFocused(40);
  home->setWindowSize(1000, 290);
  EXPECT_EQ(home->layoutName(), "classic");
  EXPECT_EQ(home->focusId(), 0);
}

TEST_F(HomeScreenTest, BackOpensOneExitDialogAndIsIgnoredRightAfterAReturn) {
  start();
  h.tap(keys::Escape);
  h.tap(keys::Escape);  // within 250 ms: swallowed
  EXPECT_EQ(fake.confirms, 1);
  h.advance(300);
  // A screen opened from home closes: Back is ignored for 700 ms, then asks again.
  home->tap(10);
  home->returnedFromScreen(true);
  h.tap(keys::GoBack);
  h.advance(600);
  h.tap(keys::GoBack);
  EXPECT_EQ(fake.confirms, 1);
  h.advance(150);
  fake.exitAnswer = true;
  h.tap(keys::GoBack);
  EXPECT_EQ(fake.confirms, 2);
  EXPECT_EQ(fake.exits, 1);
  // The continue-watching list has no such window.
  h.advance(300);
  home->tap(rail(0));
  home->returnedFromScreen(true);
  h.tap(keys::GoBack);
  EXPECT_EQ(fake.confirms, 3);
}

// The real exit question on the harness's navigator: it opens on Exit, so OK right after
// Back exits with no wait, and Left then OK closes it and stays.
TEST_F(HomeScreenTest, TheExitQuestionOpensOnExitAndTakesOkAtOnce) {
  HomePorts ports = fake.ports();
  ports.confirmExit = [this] {
    ++fake.confirms;
    return kit::TovraConfirmDialog::show(kit::DialogHost{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
                                         HomeScreen::exitQuestion(AppLocalizations::forLanguageCode("en")));
  };
  start({1280, 720}, std::move(ports));
  const auto top = [this] { return h.navigator().currentRoute()->name(); };
  const auto settle = [this] {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  };

  h.tap(keys::Escape);
  ASSERT_EQ(top(), "tovra-confirm");
  h.tap(keys::ArrowLeft);
  h.tap(keys::Enter);
  settle();
  EXPECT_EQ(top(), "home");
  EXPECT_EQ(fake.exits, 0);

  h.advance(300);
  h.tap(keys::GoBack);
  ASSERT_EQ(top(), "tovra-confirm");
  EXPECT_EQ(fake.confirms, 2);
  h.tap(keys::Enter);  // no time has passed since the dialog opened
  settle();
  EXPECT_EQ(top(), "home");
  EXPECT_EQ(fake.exits, 1);
}

TEST_F(HomeScreenTest, PlayPathRefusesForeignSchemes) {
  fake.cw = {homeItem("m1", "Heat", "movie", "file:///etc/passwd"), homeItem("m2", "Ronin", "movie", "javascript:x")};
  fake.live = {homeItem("l1", "News", "live", "rtsp://127.0.0.1:9554/live/1")};
  start();
  home->tap(rail(0));
  home->tap(rail(1));
  EXPECT_TRUE(fake.played.isEmpty());
  EXPECT_EQ(fake.snacks.size(), 2);
  home->tap(rail(2));
  ASSERT_EQ(fake.played.size(), 1);
  EXPECT_EQ(fake.played[0].id(), "l1");
}

TEST_F(HomeScreenTest, ViewDataForTheLayout) {
  fake.cw = {homeItem("e1", "Dark S01E05 - Pilot", "series")};
  fake.pos = {{"e1", 600'000}};
  fake.dur = {{"e1", 3'000'000}};
  fake.facts.liveCount = 12345;
  start({1920, 1080});
  EXPECT_DOUBLE_EQ(home->unit(), 1.0);
  EXPECT_EQ(home->hero().value("title"), "Dark");
  EXPECT_EQ(home->hero().value("detail"), QStringLiteral("S1 E5 \u00B7 Pilot \u00B7 40 min left"));
  EXPECT_EQ(home->tiles()[0].toMap().value("count"), "12,345");
  EXPECT_EQ(home->tiles()[3].toMap().value("count"), "");
  EXPECT_EQ(home->chip().value("mode"), "pill");
  EXPECT_EQ(home->chip().value("name"), "Family");
  EXPECT_EQ(home->rail().size(), 1);
  EXPECT_TRUE(home->status().value("label").toString().size() > 0);  // active without an account
  // An error with nothing loaded: the error banner with Retry, which refreshes.
  fake.facts.liveCount = fake.facts.seriesCount = 0;
  fake.facts.errorMessage = QStringLiteral("timeout");
  home->refreshFacts();
  ASSERT_EQ(home->banners().size(), 1);
  EXPECT_EQ(home->banners()[0].toMap().value("kind"), "error");
  EXPECT_EQ(home->banners()[0].toMap().value("action"), "Retry");
  home->retry();
  EXPECT_EQ(fake.refreshes, 1);
  QSignalSpy changed(home.get(), &HomeScreen::changed);
  home->refreshFacts();  // nothing changed: no new view
  EXPECT_EQ(changed.count(), 0);
}

}  // namespace
}  // namespace ombrix::testing
