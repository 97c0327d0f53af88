// The settings page headless: its rows and the focus walk over the tiles, copying the
// identifier, the refresh with its snacks, clearing the cache and the recent lists through
// their confirmations, the language and order pickers, the parental set-up, the crash switch
// reaching the reporter, exit, and the page rendered in English and Arabic.
#include <QQuickItem>
#include <QQuickView>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>

#include "main/prefs_notices.h"
#include "playlists_screen/screen_support.h"
#include "screens/settings/settings_pickers.h"
#include "screens/settings/settings_rules.h"
#include "screens/settings/settings_screen.h"
#include "services/crash/crash_reporter.h"
#include "services/crash/crash_sink.h"
#include "services/playlists/playlists_repository.h"
#include "services/storage/content_order_pref.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "support/full_disk.h"
#include "support/idle_frames.h"
#include "ui/kit/app_snackbar.h"
#include "ui/kit/pin_pad_dialog.h"
#include "ui/kit/tovra_confirm_dialog.h"
#include "ui_kit/kit_test_support.h"

namespace ombrix::screens::testing {
namespace {

namespace keys = ui::keys;

// Records what the reporter asks of its sink.
class RecordingSink final : public CrashSink {
public:
  // The counts live apart from the sink because the reporter owns the sink it creates; through the
  // shared pointer the test can read them at any time.
  struct Calls {
    std::vector<bool> collection;
    int deletes = 0;
  };
  explicit RecordingSink(std::shared_ptr<Calls> calls) : _calls(std::move(calls)) {}
  // The methods that are not recorded finish at once, so the reporter never waits on its sink.
  platform::Task<void> initialize() override { co_return; }
  platform::Task<void> setCollectionEnabled(bool enabled) override {
    _calls->collection.push_back(enabled);
    co_return;
  }
  platform::Task<void> recordError(QString, QString, bool, QString) override { co_return; }
  platform::Task<void> log(QString) override { co_return; }
  platform::Task<void> setKey(QString, QVariant) override { co_return; }
  platform::Task<void> deleteUnsentReports() override {
    ++_calls->deletes;
    co_return;
  }

private:
  std::shared_ptr<Calls> _calls;
};

class SettingsScreenTest : public ::testing::Test {
protected:
  // The home route stays at the bottom of the stack, so a closed settings page leads back to
  // "home". The snack messenger and the preferences are shared by the whole process, so a snack
  // left by one test would satisfy the next, and each test installs its own store in memory.
  void SetUp() override {
    auto home = std::make_unique<ui::Route>("home");
    QCoro::Task<QVariant> pushed = h.navigator().push(std::move(home));
    kit::SnackMessenger::instance().hide();
    ContentOrderPref::setStoreForTests(prefs);
    ContentOrderPref::resetForTests();
    platform::Preferences::setInstanceForTests(prefs);
  }
  void TearDown() override {
    // Screens still open go now, not with the next test's events.
    while (h.navigator().depth() > 1) h.navigator().pop();
    dropPoppedRoutes();
    ContentOrderPref::resetForTests();
    ContentOrderPref::setStoreForTests(nullptr);
    platform::Preferences::setInstanceForTests(nullptr);
  }

  // An active subscription with 20 hours left, one of its two connections in use.
  void giveActiveSubscription() {
    PlaylistSubscription sub;
    sub.status = QStringLiteral("Active");
    sub.secondsLeft = 20 * 3600;
    sub.expiresAt = QDateTime::currentDateTimeUtc().addSecs(20 * 3600);
    sub.activeConnections = 1;
    sub.maxConnections = 2;
    facts.subscription = sub;
  }

  // The ports read the fixture's fields when they are called, not when they are made. A test can
  // therefore change facts, locale or loader after opening the page, and needs only to fire the
  // matching signal where the page must notice.
  SettingsPorts ports() {
    SettingsPorts p;
    p.strings = [this] { return AppLocalizations::forLanguageCode(locale); };
    p.facts = [this] { return facts; };
    p.watchFacts = [this](QObject* ctx, std::function<void()> fn) {
      // The name change of a plain QObject serves as the change signal. Tests fire it with
      // setObjectName, which emits only when the new name differs from the old one, so each firing
      // needs a fresh name.
      return QObject::connect(&factsSignal, &QObject::objectNameChanged, ctx, std::move(fn));
    };
    p.refreshAuthStatus = [this]() -> platform::Task<void> {
      ++refreshes;
      co_return;
    };
    p.tryLoadPlaylist = [this]() -> platform::Task<bool> {
      // Without an event the load ends at once. With one it stays open until the test sets it,
      // which is how the busy state can be looked at.
      if (loadHold) {
        auto waiter = loadHold->wait();
        co_await waiter;
      }
      // Imitates a live load that starts and ends within the refresh: the flag is up while the
      // watchers are told and down again afterwards. The counter gives each signal a new name,
      // since a repeated one would not be sent.
      if (liveLoadRuns) {
        loader.liveLoading = true;
        factsLoader.setObjectName(QString::number(++loaderPings));
        loader.liveLoading = false;
      }
      // Only now does the loader take the state the test prepared, so the page can compare what it
      // read before the load with what it finds after it.
      loader = afterLoad;
      co_return linked;
    };
    p.loader = [this] { return loader; };
    p.watchLoader = [this](QObject* ctx, std::function<void()> fn) {
      return QObject::connect(&factsLoader, &QObject::objectNameChanged, ctx, std::move(fn));
    };
    p.markUpdated = [this] { ++updated; };
    p.playlists = &repo;
    p.parental = &parental;
    p.guard = &guard;
    p.crash = crash.get();
    p.clearCache = [this]() -> platform::Task<CatalogClearResult> {
      ++clears;
      if (clearHold) {
        auto waiter = clearHold->wait();
        co_await waiter;
      }
      co_return clearResult;
    };
    p.clearRecent = [this]() -> platform::Task<void> {
      ++recentClears;
      co_return;
    };
    p.setLocale = [this](QString code) -> platform::Task<void> {
      locale = code;
      facts.localeCode = code;
      co_return;
    };
    p.copyText = [this](QString text) { copied = text; };
    // Notes the screen's name and the identifier passed to it, joined by a bar. A screen opened
    // without one leaves nothing after the bar, as in "cloud_sync|".
    p.openScreen = [this](QString name, QVariantMap args) { opened << name + QLatin1Char('|') + args.value("macAddress").toString(); };
    p.exitApp = [this]() -> platform::Task<void> {
      ++exits;
      co_return;
    };
    p.versionLabel = [] { return QStringLiteral("v3.1"); };
    p.tv = false;
    p.dialogs = dialogHostOf(h);
    return p;
  }
  SettingsScreen* open(std::optional<QString> mac = std::nullopt) { return SettingsScreen::open(ports(), mac); }
  template <class T>
  T* top() {
    // Gives null when the route on top has a view model of another type, so the tests use it both
    // to reach a dialog and to check which one is open.
    return qobject_cast<T*>(h.navigator().currentRoute()->viewModel());
  }
  // Types a PIN on the pad on top once it is ready for one.
  void typePin(const QString& pin) {
    auto* pad = top<kit::PinPadModel>();
    ASSERT_TRUE(pad);
    // Between two entries the pad has to empty itself and accept keys again. Digits sent earlier
    // could be lost or end up in the previous entry.
    ASSERT_TRUE(pump(h, [&] { return pad->entered() == 0 && !pad->inputBlocked(); }));
    // The digit's distance from '0' picks the key: '7' gives Qt::Key_0 + 7, which is Qt::Key_7.
    // Only the digits 0 to 9 work here.
    for (QChar c : pin) h.tap(Qt::Key_0 + (c.unicode() - '0'), QString(c));
  }
  // Accepts the confirmation on top. The time for arming has to pass first, and the focus does not
  // start on the confirming button, so one step to the right comes before Enter.
  void confirmTop() {
    h.advance(kit::TovraConfirmDialog::kArmMs);
    h.tap(keys::ArrowRight);
    h.tap(keys::Enter);
    h.advance(0);
  }

  // The order of the members matters, as they are built from top to bottom and destroyed in
  // reverse. The parental service needs prefs, the guard keeps to the service, and the reporter's
  // factory copies sinkCalls, so each must stand below what it uses.
  kit::testing::KitScope kit;
  ui::ViewHarness h;
  std::shared_ptr<platform::MemoryPreferences> prefs = std::make_shared<platform::MemoryPreferences>();
  QString locale = QStringLiteral("en");
  SettingsFacts facts{QStringLiteral("OB:12:34:56:78:9A")};
  QObject factsSignal;
  QObject factsLoader;
  // This is what the page reads now; afterLoad replaces it at the end of tryLoadPlaylist.
  SettingsLoaderFacts loader;
  SettingsLoaderFacts afterLoad;
  bool linked = true;
  bool liveLoadRuns = false;
  // Null lets the load, or the clearing below, run straight through. A test that wants to see it
  // in progress has to put an event here before it presses OK.
  std::shared_ptr<AsyncEvent> loadHold;
  std::shared_ptr<AsyncEvent> clearHold;
  CatalogClearResult clearResult;
  int loaderPings = 0;
  int refreshes = 0, updated = 0, clears = 0, recentClears = 0, exits = 0;
  QString copied;
  QStringList opened;
  PlaylistsRepository repo;
  ParentalService parental{prefs};
  ParentalGuard guard{parental};
  std::shared_ptr<RecordingSink::Calls> sinkCalls = std::make_shared<RecordingSink::Calls>();
  std::unique_ptr<CrashReporter> crash = std::make_unique<CrashReporter>(
      [calls = sinkCalls] { return std::make_unique<RecordingSink>(calls); });
};

// The keys in the order the focus walks them. That order holds only the tile objects, so each one
// is looked up among the rows by its pointer; rows without a tile never match and are left out.
QStringList tileKeys(SettingsScreen* s) {
  QStringList keys;
  for (auto* t : s->rows().order()) {
    for (const QVariant& row : s->rows().rows()) {
      const QVariantMap m = row.toMap();
      if (m.value("tile").value<QObject*>() == t) keys << m.value("key").toString();
    }
  }
  return keys;
}

TEST_F(SettingsScreenTest, RowsInOrderFocusWalksTheTilesAndSkipsInfoRows) {
  SettingsScreen* s = open();
  EXPECT_EQ(s->focusId(), "tile-mac");
  EXPECT_EQ(tileKeys(s), (QStringList{"tile-mac", "tile-refresh", "tile-cloudsync", "tile-parental", "tile-playlists",
                                      "tile-playlist-web", "tile-order", "tile-language", "tile-clear-cache",
                                      "tile-connection-check", "tile-crash-reports", "tile-clear-recent", "tile-support",
                                      "tile-power"}));
  QStringList infos;
  for (const QVariant& row : s->rows().rows())
    if (row.toMap().value("kind") == "info") infos << row.toMap().value("key").toString();
  EXPECT_EQ(infos, (QStringList{"row-subscription", "row-version"}));
  EXPECT_EQ(s->tileValue("tile-mac"), "OB:12:34:56:78:9A");
  EXPECT_EQ(s->tileValue("tile-cloudsync"), english().settingsValueNotLinked());
  EXPECT_EQ(s->tileValue("tile-parental"), english().settingsValueOff());
  EXPECT_EQ(s->tileValue("tile-language"), "English");
  EXPECT_EQ(s->tileValue("tile-order"), english().orderDefault());
  EXPECT_EQ(s->tileValue("tile-crash-reports"), english().crashReportsOn());
  EXPECT_EQ(s->tileValue("tile-playlists"), english().settingsValueNotLinked());
  // Down from the identifier goes straight to refresh, then past the subscription row.
  h.tap(keys::ArrowDown);
  EXPECT_EQ(s->focusId(), "tile-refresh");
  h.tap(keys::ArrowDown);
  EXPECT_EQ(s->focusId(), "tile-cloudsync");
  // Twenty presses are more than the fourteen tiles, so this also shows that the focus stops at
  // the last one and does not wrap round.
  for (int i = 0; i < 20; ++i) h.tap(keys::ArrowDown);
  EXPECT_EQ(s->focusId(), "tile-power");
  h.tap(keys::ArrowUp);
  EXPECT_EQ(s->focusId(), "tile-support");
  // Going up past the first tile ends on the back button, which is not among the tiles.
  for (int i = 0; i < 20; ++i) h.tap(keys::ArrowUp);
  EXPECT_EQ(s->focusId(), "back");
  // The version row shows the version label; facts that change reach the page.
  facts.localeCode = QStringLiteral("de");
  facts.authHasPlaylist = true;
  // Changing the facts alone does nothing to the page; this signal makes it read them again. The
  // texts stay English because locale, which picks the strings, has not changed.
  factsSignal.setObjectName(QStringLiteral("changed"));
  EXPECT_EQ(s->tileValue("tile-language"), "Deutsch");
  EXPECT_EQ(s->tileValue("tile-playlists"), english().settingsValueLinked());
  h.tap(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
}

TEST_F(SettingsScreenTest, CopyOpenAndSupportCarryTheIdentifier) {
  SettingsScreen* s = open(QStringLiteral("AA:BB"));
  // A newly opened page has its focus on the identifier tile, so OK copies at once. The identifier
  // from the opener wins over the one in the facts.
  h.tap(keys::Enter);
  EXPECT_EQ(copied, "AA:BB");
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().macCopied());
  s->rows().focus("tile-support");
  h.tap(keys::Enter);
  s->rows().focus("tile-cloudsync");
  h.tap(keys::Enter);
  s->rows().focus("tile-connection-check");
  h.tap(keys::Enter);
  s->rows().focus("tile-playlists");
  h.tap(keys::Enter);
  // Only the support screen is handed the identifier; the other three are opened without
  // arguments.
  EXPECT_EQ(opened, (QStringList{"support|AA:BB", "cloud_sync|", "connection_check|", "playlists|"}));
  // Without an identifier from the opener the application state's is used.
  SettingsScreen* second = open();
  EXPECT_EQ(second->shownMac(), "OB:12:34:56:78:9A");
}

TEST_F(SettingsScreenTest, RefreshRunsOnceAndReportsWhatHappened) {
  SettingsScreen* s = open();
  // Before the load the first number is 3 and afterwards 4, with no error on either side: together
  // with a linked playlist this is the case that counts as a finished refresh.
  loader = {3, std::nullopt, false, true};
  // A refresh that loaded the live list: "Refresh finished" and the last update is stored.
  afterLoad = {4, std::nullopt, false, true};
  // The event has to be there before OK is pressed, otherwise the load would be over before the
  // second press could meet it.
  loadHold = std::make_shared<AsyncEvent>();
  s->rows().focus("tile-refresh");
  h.tap(keys::Enter);
  h.tap(keys::Enter);  // a second press while it runs does nothing
  EXPECT_TRUE(s->refreshing());
  EXPECT_EQ(s->tileValue("tile-refresh"), english().refreshing());
  loadHold->set();
  ASSERT_TRUE(pump(h, [&] { return !s->refreshing(); }));
  EXPECT_EQ(refreshes, 1);
  // The time of the last update is stored once, for the one refresh that ran, although OK was
  // pressed twice.
  EXPECT_EQ(updated, 1);
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().snackRefreshed());
  // From here on the loads run through without being held.
  loadHold.reset();

  // No linked playlist.
  linked = false;
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return !s->refreshing(); }));
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().noPlaylistLinkedRefresh());
  linked = true;

  // A failed live load: shown the first time, and again only when a live load really ran.
  loader = {4, std::nullopt, false, true};
  // The first number stays at 4 and only the error is new, so it is the error that makes the page
  // speak.
  afterLoad = {4, QStringLiteral("timeout"), false, true};
  // Hidden by hand before each run, so that a visible snack afterwards can only come from that
  // run.
  kit::SnackMessenger::instance().hide();
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return !s->refreshing(); }));
  EXPECT_TRUE(kit::SnackMessenger::instance().visible());
  kit::SnackMessenger::instance().hide();
  // The loader already holds "timeout" from the run before and ends with the same state, so
  // nothing has changed that would be worth telling.
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return !s->refreshing(); }));
  EXPECT_FALSE(kit::SnackMessenger::instance().visible()) << "the old error without a load says nothing";
  // The state before and after is the same as in the silent run. The only difference is the short
  // rise of liveLoading, which the page learns of through watchLoader while the refresh runs.
  liveLoadRuns = true;
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return !s->refreshing(); }));
  EXPECT_TRUE(kit::SnackMessenger::instance().visible());
  // The five are the first load, the one without a playlist and the three failing ones. The press
  // during the first load did not count, while a missing playlist still asked for the account's
  // status.
  EXPECT_EQ(refreshes, 5);

  // While the application state loads already: only the snack.
  facts.playlistLoading = true;
  // The application's own load blocks the refresh before it starts: the page does not turn busy
  // and the count of refreshes stays at five.
  factsSignal.setObjectName(QStringLiteral("loading"));
  h.tap(keys::Enter);
  EXPECT_FALSE(s->refreshing());
  EXPECT_EQ(refreshes, 5);
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().refreshing());
}

TEST_F(SettingsScreenTest, ClearCacheAsksRunsOnceAndReportsItsResult) {
  SettingsScreen* s = open();
  s->rows().focus("tile-clear-cache");
  h.tap(keys::Enter);
  auto* confirm = top<kit::TovraConfirmDialog>();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->title(), english().confirmClearCacheTitle());
  EXPECT_EQ(confirm->removes().size(), 3);
  EXPECT_EQ(confirm->keeps().size(), 3);
  // The page knows that a dialog of its own is open until the answer has come back to it, so the
  // wait after Escape is for this flag and not for the route.
  EXPECT_TRUE(s->dialogOpen());
  // Cancel: nothing runs.
  h.advance(kit::TovraConfirmDialog::kArmMs);
  h.tap(keys::Escape);
  h.advance(0);
  ASSERT_TRUE(pump(h, [&] { return !s->dialogOpen(); }));
  EXPECT_EQ(clears, 0);

  // Holds the clearing open so that the busy text and the ignored OK below can be seen.
  clearHold = std::make_shared<AsyncEvent>();
  h.tap(keys::Enter);
  confirmTop();
  ASSERT_TRUE(pump(h, [&] { return s->clearing(); }));
  EXPECT_EQ(s->tileValue("tile-clear-cache"), english().clearingCache());
  // unnumbered
  h.tap(keys::Enter);  // busy: nothing opens
  EXPECT_EQ(h.navigator().routeNames().last(), "settings");
  clearHold->set();
  ASSERT_TRUE(pump(h, [&] { return !s->clearing(); }));
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().snackCacheCleared());

  clearHold.reset();
  // One failed step is enough for the failure message, although the task itself ends normally.
  clearResult.failedSteps = {QStringLiteral("catalog.db")};
  h.tap(keys::Enter);
  confirmTop();
  // The count is part of the condition because clearing() is also false before the second run has
  // begun; alone it could end the wait too early.
  ASSERT_TRUE(pump(h, [&] { return clears == 2 && !s->clearing(); }));
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().snackCacheClearFailed());
}

TEST_F(SettingsScreenTest, ClearRecentAndExitConfirmFirst) {
  SettingsScreen* s = open();
  s->rows().focus("tile-clear-recent");
  h.tap(keys::Enter);
  auto* confirm = top<kit::TovraConfirmDialog>();
  ASSERT_TRUE(confirm);
  EXPECT_EQ(confirm->removes().size(), 3) << "not paired: no line about linked devices";
  // Exit cannot open over it.
  s->confirmExit();
  EXPECT_EQ(h.navigator().routeNames().last(), "tovra-confirm");
  confirmTop();
  ASSERT_TRUE(pump(h, [&] { return recentClears == 1; }));
  EXPECT_EQ(kit::SnackMessenger::instance().message(), english().snackRecentCleared());
  EXPECT_EQ(exits, 0);
  s->rows().focus("tile-power");
  h.tap(keys::Enter);
  EXPECT_EQ(top<kit::TovraConfirmDialog>()->title(), english().exitTitle());
  confirmTop();
  ASSERT_TRUE(pump(h, [&] { return exits == 1; }));
}

TEST_F(SettingsScreenTest, LanguagePickerFocusesTheCurrentAndSwitches) {
  // Set before the page opens, so that the picker has a current language other than the first one
  // to put its focus on.
  facts.localeCode = QStringLiteral("nb");
  SettingsScreen* s = open();
  s->rows().focus("tile-language");
  h.tap(keys::Enter);
  auto* picker = top<SettingsPicker>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->count(), 10);
  EXPECT_EQ(picker->item(picker->focusIndex()).label, "Norsk");
  QStringList labels;
  for (int i = 0; i < picker->count(); ++i) labels << picker->item(i).label;
  // Each language is named in itself, so people find their own whatever the page is set to. The
  // tests tap by position in this list: 1 is Deutsch and 2 is Arabic.
  EXPECT_EQ(labels, (QStringList{"English", "Deutsch", "العربية", "Français", "Italiano", "Español", "Svenska", "Dansk",
                                 "Norsk", "Suomi"}));
  // Deutsch: one step back to the start twice … it is the second chip.
  picker->tap(1);
  h.advance(0);
  ASSERT_TRUE(pump(h, [&] { return h.navigator().routeNames().last() == "settings"; }));
  EXPECT_EQ(locale, "de");
  // The fixture's setLocale only stores the choice. Without this signal the page would go on
  // showing the old language.
  factsSignal.setObjectName(QStringLiteral("de"));
  EXPECT_EQ(s->tileValue("tile-language"), "Deutsch");
  // The new language has to reach the page's own texts as well, not only the value on the tile.
  EXPECT_EQ(s->texts().value("title").toString(), AppLocalizations::forLanguageCode("de").settingsTitle());
}

// Searches depth first along childItems, the visual tree. Rows made by a list hang there below its
// content item, where a search through the QObject children could miss them. Nothing found, or no
// root, gives null.
QQuickItem* findNamed(QQuickItem* root, const QString& name) {
  if (!root) return nullptr;
  if (root->objectName() == name) return root;
  for (QQuickItem* child : root->childItems())
    if (QQuickItem* found = findNamed(child, name)) return found;
  return nullptr;
}

// Whether the drawn tile `key` lies wholly inside the settings list's viewport.
bool tileInView(QQuickItem* root, const QString& key) {
  QQuickItem* list = findNamed(root, QStringLiteral("settings-list"));
  QQuickItem* tile = findNamed(root, key);
  if (!list || !tile || !tile->isVisible()) return false;
  // Both rectangles are taken to scene coordinates, which include the scrolling, so they can be
  // compared directly. Only top and bottom count, with half a pixel allowed for rounding.
  const QRectF view = list->mapRectToScene(QRectF(0, 0, list->width(), list->height()));
  const QRectF r = tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()));
  return r.top() >= view.top() - 0.5 && r.bottom() <= view.bottom() + 0.5;
}

// A language chosen in the picker rewrites every row in the new language (and turns the page
// round for Arabic) just before the picker closes and the focus comes back to the Language
// tile: the tile keeps the focus and stays in view. The same when the tile and the chip are
// tapped (on the phone the page is scrolled by hand to the tile, with the focus still on the
// first tile): the tile that acted has the focus, as after OK.
TEST_F(SettingsScreenTest, ALanguageChangeKeepsTheFocusedLanguageTileInView) {
  kit.reduceMotion(true);
  struct Case {
    QSize size;
    bool tapped;
  };
  // The keys are tried on two TV sizes, the pointer on an upright phone and once more on the
  // smaller TV size.
  for (const Case c : {Case{QSize(1280, 720), false}, Case{QSize(1920, 1080), false}, Case{QSize(720, 1280), true},
                       Case{QSize(1280, 720), true}}) {
    SCOPED_TRACE(QStringLiteral("%1x%2%3").arg(c.size.width()).arg(c.size.height()).arg(c.tapped ? " tapped" : "").toStdString());
    locale = QStringLiteral("en");
    facts.localeCode = locale;
    // Held by pointer so that the view can be destroyed before the screen it shows, at the end of
    // each round.
    auto r = std::make_unique<ui::RenderHarness>(c.size);
    SettingsPorts p = ports();
    // As the program does: the stored language reaches the page's facts and the root view
    // mirrors at once, inside the choice.
    p.setLocale = [&](QString code) -> platform::Task<void> {
      locale = code;
      facts.localeCode = code;
      r->view()->rootObject()->setProperty("rtl", code == QLatin1String("ar"));
      // The name has to be new in every round, or no signal would be sent. 1280 × 720 comes up
      // twice, once as "ar12800" with the keys and once as "ar12801" with the pointer.
      factsSignal.setObjectName(code + QString::number(c.size.width()) + QString::number(c.tapped));
      co_return;
    };
    SettingsScreen* s = SettingsScreen::open(p, std::nullopt);
    ASSERT_TRUE(r->load(screen_render::screenHostUrl(),
                        {{"views", QVariantList{SettingsScreen::viewUrl()}},
                         {"models", QVariantList{QVariant::fromValue<QObject*>(s)}}}))
        << r->errors().join('\n').toStdString();
    // Drawing a frame first makes the list lay out its rows, so that they can be found and
    // measured.
    r->grab();
    QQuickItem* root = r->view()->rootObject();
    QQuickItem* list = findNamed(root, QStringLiteral("settings-list"));
    ASSERT_NE(list, nullptr);
    if (c.tapped) {
      // Scrolled by hand until the tile stands near the top; the focus stays where it was.
      QQuickItem* tile = findNamed(root, QStringLiteral("tile-language"));
      ASSERT_NE(tile, nullptr);
      // The tile's place within the whole scrolled content, which does not depend on how far the
      // list is scrolled at this moment.
      const double at = tile->mapToItem(list->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y();
      const double most = list->property("contentHeight").toDouble() - list->height();
      // Puts the tile 24 below the top edge, kept within the scroll range: for a tile at 900 in a
      // content of 2000 and a view of 1200 the aim is 876, but the end of the range, 800, is
      // taken. The inner max keeps the upper bound from falling below the lower one, which
      // std::clamp does not allow.
      list->setProperty("contentY", std::clamp(at - 24, 1.0, std::max(1.0, most)));
      r->grab();
      // Scrolling by hand must not move the focus; otherwise the tapped rounds would start out
      // like those with the keys.
      ASSERT_EQ(s->focusId(), QStringLiteral("tile-mac"));
    } else {
      ASSERT_TRUE(s->rows().focus(QStringLiteral("tile-language")));
    }
    // The list shows the tile.
    QElapsedTimer waited;
    waited.start();
    // Bringing a focused tile into view can take several frames, and each grab draws one. The
    // limit of ten seconds turns a list that never gets there into a failure instead of a hang.
    while (!tileInView(root, QStringLiteral("tile-language")) && waited.elapsed() < 10'000) {
      r->grab();
      QTest::qWait(10);
    }
    ASSERT_TRUE(tileInView(root, QStringLiteral("tile-language")));
    ASSERT_GT(list->property("contentY").toDouble(), 0) << "the tile is below the first screen";
    // Kept for comparison, since the changed language is not allowed to throw the list back from
    // here.
    const double scrolled = list->property("contentY").toDouble();

    if (c.tapped) {
      QQuickItem* tile = findNamed(root, QStringLiteral("tile-language"));
      const QPointF centre = tile->mapToScene(QPointF(tile->width() / 2, tile->height() / 2));
      // A real click on the window, so the tap takes the way through the drawn tile. The keys in
      // the other branch go to the navigator's harness instead.
      QTest::mouseClick(r->view(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    } else {
      h.tap(keys::Enter);
    }
    h.advance(0);
    auto* picker = top<SettingsPicker>();
    ASSERT_TRUE(picker);
    picker->tap(2);  // العربية
    h.advance(0);
    ASSERT_TRUE(pump(h, [&] { return h.navigator().routeNames().last() == "settings"; }));
    ASSERT_EQ(locale, QStringLiteral("ar"));
    // The list scrolls only as far as the tile needs, never back to its top.
    waited.restart();
    // Looks at every frame for 400 ms, because a jump to the top that is corrected later would not
    // show in the final state. Half the old offset leaves room for rows whose height changes with
    // the language: from 600 the list may move, but not to 300 or less.
    while (waited.elapsed() < 400) {
      r->grab();
      QTest::qWait(10);
      ASSERT_GT(list->property("contentY").toDouble(), scrolled / 2) << waited.elapsed() << " ms after the choice";
    }
    // In the tapped rounds the focus was still on the first tile, so it must have moved to the
    // tile that was tapped.
    EXPECT_EQ(s->focusId(), QStringLiteral("tile-language"));
    EXPECT_EQ(s->tileValue(QStringLiteral("tile-language")), AppLocalizations::nativeLanguageLabel(QStringLiteral("ar")));
    EXPECT_TRUE(tileInView(root, QStringLiteral("tile-language")));
    // Pictures are saved only when this variable names a folder; a normal run writes nothing.
    if (const QString out = qEnvironmentVariable("OMBRIX_RENDER_OUT"); !out.isEmpty())
      r->grab().save(QStringLiteral("%1/settings_language_changed_%2x%3%4_rtl.png")
                         .arg(out)
                         .arg(c.size.width())
                         .arg(c.size.height())
                         .arg(c.tapped ? "_tapped" : ""));
    EXPECT_TRUE(r->errors().isEmpty()) << r->errors().join('\n').toStdString();
    r.reset();  // the view goes before its screen
    while (h.navigator().depth() > 1) h.navigator().pop();
    // The popped screen is really destroyed here, while the variables its port refers to still
    // exist.
    dropPoppedRoutes();
  }
}

// The language chips wrap; Up and Down go to the nearest chip of the line above or below.
TEST_F(SettingsScreenTest, LanguageChipsMoveUpAndDownByPosition) {
  SettingsScreen* s = open();
  s->rows().focus("tile-language");
  h.tap(keys::Enter);
  auto* picker = top<SettingsPicker>();
  ASSERT_TRUE(picker);
  // The picker learns where its chips lie only when it is drawn. Moving up and down by position
  // needs those rectangles, so the view has to be rendered before the first key.
  const QStringList errors =
      renderViews(QStringLiteral("settings_language_lines"), {{SettingsPicker::viewUrl(), picker}}, {QSize(1280, 720)});
  ASSERT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  ASSERT_EQ(picker->focusIndex(), 0);
  const QRectF first = picker->itemRect(0);
  ASSERT_FALSE(first.isEmpty());
  h.tap(keys::ArrowDown);
  const int below = picker->focusIndex();
  const QRectF under = picker->itemRect(below);
  EXPECT_GT(under.center().y(), first.bottom());
  // Checks that the choice was the nearest. Chips whose centres are less than 1 apart in height
  // belong to the same line, and none of them may be closer sideways to the first chip; the 0.5
  // allows for rounding.
  for (int i = 0; i < picker->count(); ++i) {
    const QRectF r = picker->itemRect(i);
    if (std::abs(r.center().y() - under.center().y()) >= 1) continue;
    EXPECT_GE(std::abs(r.center().x() - first.center().x()), std::abs(under.center().x() - first.center().x()) - 0.5)
        << i;
  }
  h.tap(keys::ArrowUp);
  // Compares the line and not the chip: going back up may end on a neighbour, depending on where
  // the chips lie.
  EXPECT_NEAR(picker->itemRect(picker->focusIndex()).center().y(), first.center().y(), 1);
  h.tap(keys::ArrowUp);  // no line above: it stays
  EXPECT_NEAR(picker->itemRect(picker->focusIndex()).center().y(), first.center().y(), 1);
  h.tap(keys::Escape);
}

// Under 480 wide the tiles take their compact form (the value as text, not in a pill).
TEST_F(SettingsScreenTest, NarrowPagesUseTheCompactTiles) {
  SettingsScreen* s = open();
  // 479 lies just under the limit. The widths go narrow, wide and narrow again, so the same page
  // has to switch in both directions.
  for (const auto& [width, compact] : {std::pair{470.0, true}, std::pair{600.0, false}, std::pair{479.0, true}}) {
    s->setPageWidth(width);
    ASSERT_TRUE(s->rows().find(QStringLiteral("tile-language")));
    EXPECT_EQ(s->rows().find(QStringLiteral("tile-language"))->compact(), compact) << width;
  }
}

TEST_F(SettingsScreenTest, OrderPickerSwitchesStayOpenAndOrdersClose) {
  SettingsScreen* s = open();
  s->rows().focus("tile-order");
  h.tap(keys::Enter);
  auto* picker = top<SettingsPicker>();
  ASSERT_TRUE(picker);
  EXPECT_EQ(picker->focusIndex(), 0);
  // Down to "Arabic series first": OK flips it, held OK repeats do not, the dialog stays.
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowDown);
  EXPECT_EQ(picker->item(picker->focusIndex()).key, "order-arabic-first");
  h.down(keys::Enter);
  h.repeat(keys::Enter);
  h.repeat(keys::Enter);
  h.up(keys::Enter);
  EXPECT_TRUE(ContentOrderPref::seriesArabicFirst());
  EXPECT_TRUE(picker->item(3).on);
  // The page underneath follows each switch at once, while the picker is still open.
  EXPECT_EQ(s->tileValue("tile-order"), english().orderDefaultWithArabic());
  h.tap(keys::ArrowDown);
  h.tap(keys::Enter);
  EXPECT_TRUE(ContentOrderPref::hideArabic());
  EXPECT_EQ(h.navigator().routeNames().last(), "settings-picker");
  // A → Z closes it.
  picker->tap(1);
  h.advance(0);
  EXPECT_EQ(h.navigator().routeNames().last(), "settings");
  EXPECT_EQ(s->orderMode(), ChannelSortMode::az);
  EXPECT_EQ(s->tileValue("tile-order"), "A → Z · Arabic series first · Arabic hidden");
  // The choice must also be in the store and not only on the page, or it would be gone after a
  // restart.
  EXPECT_EQ(prefs->value(content_order_keys::kOrder).value_or(QString()), platform::PrefValue(QStringLiteral("az")));
}

TEST_F(SettingsScreenTest, ParentalSetupCancelledLeavesItOffAndASetPinReadsOn) {
  guard.init();
  SettingsScreen* s = open();
  s->rows().focus("tile-parental");
  h.tap(keys::Enter);
  ASSERT_TRUE(top<kit::PinPadModel>());
  // The pad needs its opening interval behind it before it is sent a key; the 10 more make sure
  // the limit is passed.
  h.advance(kit::PinPadModel::kOpenGuardMs + 10);
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return h.navigator().routeNames().last() == "settings"; }));
  EXPECT_FALSE(guard.pinSet());
  // Giving up is not an error, so no message appears.
  EXPECT_FALSE(kit::SnackMessenger::instance().visible());
  // A PIN set elsewhere: the tile follows the guard.
  pumpTask(h, parental.setPin(QStringLiteral("1234")));
  parental.init();
  ASSERT_TRUE(pump(h, [&] { return s->tileValue("tile-parental") == english().settingsValueOn(); }));
}

// The first PIN and a changed one go through the same entry: typed twice alike, stored, the
// lock open, and each its own message.
TEST_F(SettingsScreenTest, ANewPinTypedTwiceIsStoredAndAChangedOneReplacesIt) {
  guard.init();
  SettingsScreen* s = open();
  const auto type = [&](const QString& pin) { typePin(pin); };
  // Asks the service itself, so the check does not rest on what the page or its messages say.
  const auto pinWorks = [&](const QString& pin) {
    const auto tried = pumpTask(h, parental.tryPin(pin));
    return tried.value == PinResult::ok;
  };
  s->rows().focus("tile-parental");
  h.tap(keys::Enter);
  ASSERT_TRUE(top<kit::PinPadModel>());
  h.advance(kit::PinPadModel::kOpenGuardMs + 10);
  type(QStringLiteral("1234"));
  type(QStringLiteral("1234"));
  ASSERT_TRUE(pump(h, [&] { return kit::SnackMessenger::instance().message() == english().pinSetDone(); }));
  EXPECT_TRUE(guard.pinSet());
  // Whoever has just chosen the PIN is not asked for it straight away: the lock is open after
  // setting it.
  EXPECT_TRUE(guard.unlocked());
  EXPECT_EQ(s->tileValue("tile-parental"), english().settingsValueOn());
  // The message may appear before the pad has closed. OK is meant for the tile, so the test waits
  // until the page is on top again.
  ASSERT_TRUE(pump(h, [&] { return h.navigator().routeNames().last() == "settings"; }));

  // Changing it: the current PIN first, then "Change PIN" and the new one twice.
  h.tap(keys::Enter);
  ASSERT_TRUE(top<kit::PinPadModel>());
  h.advance(kit::PinPadModel::kOpenGuardMs + 10);
  type(QStringLiteral("1234"));
  ASSERT_TRUE(pump(h, [&] { return top<SettingsPicker>() != nullptr; }));
  SettingsPicker* picker = top<SettingsPicker>();
  ASSERT_EQ(picker->item(0).key, "pin-change");
  picker->tap(0);
  // The picker makes way for a second pad. Its opening interval starts anew, so it has to be
  // waited out once more.
  ASSERT_TRUE(pump(h, [&] { return top<kit::PinPadModel>() != nullptr; }));
  h.advance(kit::PinPadModel::kOpenGuardMs + 10);
  type(QStringLiteral("5678"));
  type(QStringLiteral("5678"));
  ASSERT_TRUE(pump(h, [&] { return kit::SnackMessenger::instance().message() == english().pinChanged(); }));
  ASSERT_TRUE(pump(h, [&] { return h.navigator().routeNames().last() == "settings"; }));
  EXPECT_TRUE(guard.unlocked());
  // Without this check a page that only showed the message and kept the old PIN would pass.
  EXPECT_TRUE(pinWorks(QStringLiteral("5678")));
}

TEST_F(SettingsScreenTest, CrashSwitchReachesTheReporterAndStopsCollection) {
  pumpTask(h, crash->init());
  SettingsScreen* s = open();
  // The switch is pressed only after the page shows the reporter's starting state, so that the
  // press surely turns it off.
  ASSERT_TRUE(pump(h, [&] { return s->tileValue("tile-crash-reports") == english().crashReportsOn(); }));
  s->rows().focus("tile-crash-reports");
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return !crash->enabled(); }));
  EXPECT_EQ(s->tileValue("tile-crash-reports"), english().crashReportsOff());
  // Turning the reports off also discards those that wait to be sent.
  ASSERT_TRUE(pump(h, [&] { return sinkCalls->deletes == 1; }));
  // An assertion that ends the test, since back() on an empty vector is undefined.
  ASSERT_FALSE(sinkCalls->collection.empty());
  EXPECT_FALSE(sinkCalls->collection.back());
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return crash->enabled(); }));
  EXPECT_EQ(s->tileValue("tile-crash-reports"), english().crashReportsOn());
}

// The page over a store on a full disk: what the user changes is refused by the store (which
// tells the user) and every row keeps showing what was stored.
class SettingsOnAFullDisk : public SettingsScreenTest {
protected:
  void SetUp() override {
    // The skip returns before anything has been set up, so TearDown has to cope with that.
    if (!disk.ok()) GTEST_SKIP() << "mounting a small disk needs root";
    // The base puts its store in memory in place first; the one on the disk then takes over for
    // the order and the shared preferences. The other way round, the tests would never touch the
    // full disk.
    SettingsScreenTest::SetUp();
    store = std::make_shared<platform::SqlitePreferences>(disk.path() + "/prefs.db");
    ASSERT_TRUE(store->isOpen());
    diskParental = std::make_unique<ParentalService>(store);
    diskGuard = std::make_unique<ParentalGuard>(*diskParental);
    ContentOrderPref::setStoreForTests(store);
    platform::Preferences::setInstanceForTests(store);
  }
  void TearDown() override {
    // TearDown runs after a skipped SetUp as well. Nothing was installed or opened then, so there
    // is nothing to take back.
    if (!disk.ok()) return;
    SettingsScreenTest::TearDown();
    disk.unfill();
  }
  SettingsScreen* openOnDisk() {
    // The base ports with the lock's service and guard exchanged for those on the disk; everything
    // else still reads the fixture's fields.
    SettingsPorts p = ports();
    p.parental = diskParental.get();
    p.guard = diskGuard.get();
    return SettingsScreen::open(std::move(p), std::nullopt);
  }
  // Everything so far is in the file, then not a byte is left.
  void fillDisk() {
    // Writes still on their way would meet the full disk and be lost, and the test would then take
    // its own starting state for refused changes. The wait has to come before the filling.
    ASSERT_TRUE(store->waitUntilDurable(60'000));
    ASSERT_TRUE(disk.fill());
  }

  // Declared first and therefore destroyed last, after the store has closed its file on it. The
  // size of 524,288 bytes keeps the disk quick to fill.
  test::FullDisk disk{512 * 1024};
  std::shared_ptr<platform::SqlitePreferences> store;
  std::unique_ptr<ParentalService> diskParental;
  std::unique_ptr<ParentalGuard> diskGuard;
};

TEST_F(SettingsOnAFullDisk, TheOrderAndItsSwitchesSnapBackToWhatWasStored) {
  SettingsScreen* s = openOnDisk();
  fillDisk();
  s->rows().focus("tile-order");
  h.tap(keys::Enter);
  auto* picker = top<SettingsPicker>();
  ASSERT_TRUE(picker);
  picker->tap(3);  // Arabic series first
  // The refused write is undone at once, in the preference as well as on the open picker, so that
  // the switch never shows something a restart would take back.
  EXPECT_FALSE(ContentOrderPref::seriesArabicFirst());
  EXPECT_FALSE(picker->item(3).on);
  picker->tap(4);  // Arabic hidden
  EXPECT_FALSE(ContentOrderPref::hideArabic());
  EXPECT_FALSE(picker->item(4).on);
  picker->tap(1);  // A → Z
  h.advance(0);
  // The picker closes as usual after an order is chosen, even though the order itself was not
  // taken.
  EXPECT_EQ(h.navigator().routeNames().last(), "settings");
  EXPECT_EQ(s->orderMode(), ChannelSortMode::providerDefault);
  EXPECT_EQ(s->tileValue("tile-order"), english().orderDefault());
  // Room is made before the store is asked, so this also shows that no refused write has been made
  // up for later.
  disk.unfill();
  EXPECT_FALSE(store->contains(content_order_keys::kOrder));
}

TEST_F(SettingsOnAFullDisk, CrashReportsTurnedOffStopForThisRunAndOnNeedsTheStore) {
  // The reporter starts while there is still room, so its starting state is settled before the
  // disk fills up.
  pumpTask(h, crash->init());
  SettingsScreen* s = open();
  ASSERT_TRUE(pump(h, [&] { return s->tileValue("tile-crash-reports") == english().crashReportsOn(); }));
  fillDisk();
  s->rows().focus("tile-crash-reports");
  // Off is not stored, yet nothing more is collected or sent in this run.
  h.tap(keys::Enter);
  ASSERT_TRUE(pump(h, [&] { return !crash->enabled(); }));
  EXPECT_EQ(s->tileValue("tile-crash-reports"), english().crashReportsOff());
  ASSERT_TRUE(pump(h, [&] { return sinkCalls->deletes == 1; }));
  // On again is refused by the store too, and not taken.
  h.tap(keys::Enter);
  h.advance(0);
  // The two directions differ on purpose of the rule above: stopping works for this run without
  // the store, while collecting again needs a choice that could be saved.
  EXPECT_FALSE(crash->enabled());
  EXPECT_EQ(s->tileValue("tile-crash-reports"), english().crashReportsOff());
}

// On a full disk a wrong try does not keep the right PIN from opening the lock's page, and a
// change or removal the store refuses is told and never shown as done: the stored PIN stays.
TEST_F(SettingsOnAFullDisk, APinChangeOrRemovalTheStoreRefusesIsToldAndTheStoredPinStays) {
  QStringList told;
  // The notices tell of refused writes through the callback. It writes into told, which is
  // declared first and so outlives it.
  PrefsWriteNotices notices([this] { return english(); }, [&](const QString& text) { told << text; });
  // The PIN is stored while there is room; the guard then reads it, so the page opens with the
  // lock on.
  pumpTask(h, diskParental->setPin(QStringLiteral("1234")));
  diskGuard->init();
  SettingsScreen* s = openOnDisk();
  ASSERT_EQ(s->tileValue("tile-parental"), english().settingsValueOn());
  // Opens the lock's page with the right PIN and taps a row: 0 changes the PIN and 2 removes it.
  // An assertion that fails in here leaves only the lambda, not the whole test.
  const auto manage = [&](int row) {
    s->rows().focus("tile-parental");
    h.tap(keys::Enter);
    ASSERT_TRUE(top<kit::PinPadModel>());
    h.advance(kit::PinPadModel::kOpenGuardMs + 10);
    typePin(QStringLiteral("1234"));
    ASSERT_TRUE(pump(h, [&] { return top<SettingsPicker>() != nullptr; }));
    top<SettingsPicker>()->tap(row);
  };
  const QString notSaved = prefsWriteFailedNotice(QStringLiteral("pin"), true, english());
  const auto snackShows = [](const QString& text) {
    return kit::SnackMessenger::instance().visible() && kit::SnackMessenger::instance().message() == text;
  };

  // A wrong try first, counted; the full disk then cannot clear the count when the right one comes.
  s->rows().focus("tile-parental");
  h.tap(keys::Enter);
  ASSERT_TRUE(top<kit::PinPadModel>());
  h.advance(kit::PinPadModel::kOpenGuardMs + 10);
  typePin(QStringLiteral("0000"));
  // Waits until the wrong entry has been judged, since only then has the try been counted.
  ASSERT_TRUE(pump(h, [&] { return top<kit::PinPadModel>()->error() == kit::PinPadError::wrong; }));
  h.tap(keys::Escape);
  ASSERT_TRUE(pump(h, [&] { return h.navigator().routeNames().last() == "settings"; }));
  // The count must be in the store before the disk fills up, because the point is that it can no
  // longer be set back.
  ASSERT_EQ(store->getInt("parental_fail_count"), 1);
  fillDisk();

  manage(0);  // change
  ASSERT_TRUE(pump(h, [&] { return top<kit::PinPadModel>() != nullptr; }));
  h.advance(kit::PinPadModel::kOpenGuardMs + 10);
  typePin(QStringLiteral("5678"));
  typePin(QStringLiteral("5678"));
  // Both conditions are needed: the refusal has been told, and the pad has closed, so the next
  // step starts from the page.
  ASSERT_TRUE(pump(h, [&] { return told.contains(notSaved) && h.navigator().routeNames().last() == "settings"; }));
  EXPECT_FALSE(snackShows(english().pinChanged()));

  // Notices of the same kind are held back for a while after one was shown. Without passing that
  // time the refused removal would not be told, and without clearing the list the first notice
  // would answer for it.
  h.advance(PrefsWriteNotices::quietMs(QStringLiteral("pin")) + 1);
  told.clear();
  manage(2);  // remove
  ASSERT_TRUE(pump(h, [&] { return top<kit::TovraConfirmDialog>() != nullptr; }));
  confirmTop();
  ASSERT_TRUE(pump(h, [&] { return told.contains(notSaved) && h.navigator().routeNames().last() == "settings"; }));
  h.advance(0);
  EXPECT_FALSE(snackShows(english().pinRemoved()));
  EXPECT_EQ(s->tileValue("tile-parental"), english().settingsValueOn());

  disk.unfill();
  // With room on the disk again the service is asked directly: the old PIN still opens the lock
  // and the new one was never taken.
  EXPECT_EQ(pumpTask(h, diskParental->tryPin(QStringLiteral("1234"))).value, PinResult::ok);
  EXPECT_EQ(pumpTask(h, diskParental->tryPin(QStringLiteral("5678"))).value, PinResult::wrong);
}

// Left alone, the page with a focused tile rests: the tile's glow breathes a few times and
// stays, and the window stops drawing.
TEST_F(SettingsScreenTest, AnIdlePageDrawsNoFrames) {
  // Motion has to be on here, since reduced motion would leave out the very animations that are
  // expected to come to rest.
  kit.reduceMotion(false);
  SettingsScreen* s = open();
  ASSERT_TRUE(s->rows().focusFirst());
  // Made after the screen was opened and destroyed at the end of the test, so the view is gone
  // before TearDown closes the screen.
  ui::RenderHarness r(QSize(1280, 720));
  ASSERT_TRUE(r.load(screen_render::screenHostUrl(),
                     {{"views", QVariantList{SettingsScreen::viewUrl()}},
                      {"models", QVariantList{QVariant::fromValue<QObject*>(s)}}}))
      << r.errors().join('\n').toStdString();
  ASSERT_FALSE(r.grab().isNull());
  // Checked apart from the frames because it names the animations that would run without end,
  // whereas the check below can only say that something still draws.
  const QStringList endless = ombrix::testing::endlessAnimations(r.view()->rootObject());
  EXPECT_TRUE(endless.isEmpty()) << endless.join(QStringLiteral(", ")).toStdString();
  EXPECT_TRUE(ombrix::testing::waitUntilQuiet(r.view(), 1000, 30'000)) << "still drawing frames";
}

TEST_F(SettingsScreenTest, RendersInEnglishAndArabic) {
  kit.reduceMotion(true);
  giveActiveSubscription();
  SettingsScreen* s = open();
  QStringList errors = renderViews(QStringLiteral("settings_en"), {{SettingsScreen::viewUrl(), s}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // The second page opens over the first. Both read locale when they ask for their strings, so it
  // has to be set before the page is made and drawn.
  locale = QStringLiteral("ar");
  facts.localeCode = locale;
  SettingsScreen* ar = open();
  ar->rows().focus("tile-order");
  errors = renderViews(QStringLiteral("settings_ar"), {{SettingsScreen::viewUrl(), ar}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // The order picker over the page.
  ar->showOrderPicker();
  // The views are given from the bottom up: the page first, then the picker that lies over it.
  errors = renderViews(QStringLiteral("settings_order_ar"),
                       {{SettingsScreen::viewUrl(), ar}, {SettingsPicker::viewUrl(), top<SettingsPicker>()}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // Back to English before the picker is made, which is then drawn alone, without a page behind
  // it.
  locale = QStringLiteral("en");
  s->showLanguagePicker();
  errors = renderViews(QStringLiteral("settings_language_en"), {{SettingsPicker::viewUrl(), top<SettingsPicker>()}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
}

// Each page and dialog of settings as the person sees it, in English and Arabic, at 1280×720,
// 1920×1080, the phone form and a narrow phone: the page with the dialog over it, its texts'
// letters inside their pills, chips, rows and buttons and centred in them, nothing drawn over
// anything else.
enum class Shown { page, languagePicker, orderPicker, newPin, pinCheck, parentalManage, removePin, clearCache, clearRecent, exit };
struct SweepCase {
  const char* name;
  Shown shown;
  const char* language;
};
// GoogleTest calls this to print a parameter. Without it a failing case would be shown as raw
// bytes.
void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name << ' ' << c.language; }

class SettingsSweep : public SettingsScreenTest, public ::testing::WithParamInterface<SweepCase> {
protected:
  // Ends with a pad that is ready for digits; the test must have set settings before it calls
  // this.
  void openPad(const QString& tile) {
    settings->rows().focus(tile);
    h.tap(keys::Enter);
    ASSERT_TRUE(pump(h, [&] { return top<kit::PinPadModel>() != nullptr; }));
    h.advance(kit::PinPadModel::kOpenGuardMs + 10);
  }
  void openConfirm(const QString& tile) {
    settings->rows().focus(tile);
    h.tap(keys::Enter);
    ASSERT_TRUE(pump(h, [&] { return top<kit::TovraConfirmDialog>() != nullptr; }));
    // The dialog is drawn in its armed state, the one in which people read it and answer.
    h.advance(kit::TovraConfirmDialog::kArmMs);
  }
  SettingsScreen* settings = nullptr;
};

TEST_P(SettingsSweep, TextsStayInsideTheirControlsAndCentred) {
  const SweepCase c = GetParam();
  const bool arabic = QLatin1String(c.language) == QLatin1String("ar");
  kit.reduceMotion(true);
  locale = QString::fromLatin1(c.language);
  facts.localeCode = locale;
  giveActiveSubscription();
  guard.init();
  // The check, the managing and the removal need a PIN to begin with, and the page is drawn with
  // the lock on. For the new PIN there must be none, as the pad would otherwise ask for the
  // existing one.
  const bool pinSet = c.shown == Shown::pinCheck || c.shown == Shown::parentalManage || c.shown == Shown::removePin ||
                      c.shown == Shown::page;
  if (pinSet) {
    pumpTask(h, parental.setPin(QStringLiteral("1234")));
    parental.init();
  }
  settings = open();
  switch (c.shown) {
    case Shown::page:
      // The tile takes up the guard's state with a delay; drawn too early, the page would still
      // show the lock as off.
      ASSERT_TRUE(pump(h, [&] { return settings->tileValue("tile-parental") == AppLocalizations::forLanguageCode(locale).settingsValueOn();
      }));
      settings->rows().focus("tile-order");
      break;
    case Shown::languagePicker:
      settings->showLanguagePicker();
      break;
    case Shown::orderPicker:
      settings->showOrderPicker();
      break;
    case Shown::newPin:
      openPad(QStringLiteral("tile-parental"));
      // Two of four digits, so that the pad is drawn with filled and empty places side by side.
      typePin(QStringLiteral("12"));
      break;
    case Shown::pinCheck:
      openPad(QStringLiteral("tile-parental"));
      break;
    case Shown::parentalManage:
    case Shown::removePin:
      openPad(QStringLiteral("tile-parental"));
      typePin(QStringLiteral("1234"));
      ASSERT_TRUE(pump(h, [&] { return top<SettingsPicker>() != nullptr; }));
      // Both cases go through the PIN to the same picker. The removal taps on from there, and its
      // confirmation takes the picker's place.
      if (c.shown == Shown::removePin) {
        top<SettingsPicker>()->tap(2);
        ASSERT_TRUE(pump(h, [&] { return top<kit::TovraConfirmDialog>() != nullptr; }));
        h.advance(kit::TovraConfirmDialog::kArmMs);
      }
      break;
    case Shown::clearCache:
      openConfirm(QStringLiteral("tile-clear-cache"));
      break;
    case Shown::clearRecent:
      openConfirm(QStringLiteral("tile-clear-recent"));
      break;
    case Shown::exit:
      openConfirm(QStringLiteral("tile-power"));
      break;
  }
  h.advance(0);
  const QList<QPair<QUrl, QObject*>> layers = screen_render::shownLayers(h.navigator());
  // A dialog is judged together with the page beneath it, which makes two layers; the page alone
  // is one. Another number means that the wrong thing is open, and the route names tell what.
  ASSERT_EQ(layers.size(), c.shown == Shown::page ? 1 : 2) << h.navigator().routeNames().join(' ').toStdString();
  // With a narrow phone too, where the tiles take their compact form.
  const QList<QSize> sizes = render_check::tvAndPhoneSizes() + QList<QSize>{QSize(390, 844)};
  const QStringList faults =
      screen_render::sweepLayers(QStringLiteral("settings_%1_%2").arg(QLatin1String(c.name), QLatin1String(c.language)),
                                 layers, sizes, {arabic});
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

// Ten views in two languages make twenty cases, all the English ones first.
std::vector<SweepCase> sweepCases() {
  const std::pair<const char*, Shown> shown[] = {
      {"page", Shown::page},           {"language", Shown::languagePicker}, {"order", Shown::orderPicker},
      {"new_pin", Shown::newPin},      {"pin_check", Shown::pinCheck},      {"parental", Shown::parentalManage},
      {"remove_pin", Shown::removePin}, {"clear_cache", Shown::clearCache}, {"clear_recent", Shown::clearRecent},
      {"exit", Shown::exit}};
  std::vector<SweepCase> cases;
  for (const char* language : {"en", "ar"})
    for (const auto& [name, what] : shown) cases.push_back({name, what, language});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Shown, SettingsSweep, ::testing::ValuesIn(sweepCases()),
                         [](const ::testing::TestParamInfo<SweepCase>& info) {
                           // GoogleTest allows only letters, digits and underscores here and needs
                           // the names to be unique. View and language together give that, as in
                           // "new_pin_ar".
                           return std::string(info.param.name) + "_" + info.param.language;
                         });

}  // namespace
}  // namespace ombrix::screens::testing
