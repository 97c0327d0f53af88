// The catch-up screen against the demo provider (channels with archives, the panel's zoned
// listings, its timeshift streams): gates, opening a channel and playing a past programme, the
// load outcome table, keys per zone in both layouts and right to left, search with the
// parental post-filter, the activation-key test, and the rendered screen.
#include "guide_screens_support.h"
#include "platform/preferences.h"
#include "screens/catchup/catchup_screen.h"
#include "services/catchup/catchup_repository.h"
#include "services/storage/parental_guard.h"
#include "services/storage/parental_service.h"
#include "support/demo_server.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/tv_remote_keys.h"

#include <QDateTime>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>

namespace ombrix {
namespace {

namespace keys = ui::keys;
using test::pumpUntil;

QString screenMediaDir() {
  static const QString dir = [] {
    const QString out = QDir::tempPath() + QStringLiteral("/ombrix_guide_screens_media");
    if (!QFile::exists(out + QStringLiteral("/test_media.ts"))) {
      QProcess p;
      QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
      env.insert(QStringLiteral("OMBRIX_TEST_MEDIA_SECONDS"), QStringLiteral("3"));
      p.setProcessEnvironment(env);
      p.start(QStringLiteral("bash"), {QStringLiteral(OMBRIX_SOURCE_DIR "/scripts/make_test_media.sh"), out});
      p.waitForFinished(300000);
    }
    return out;
  }();
  return dir;
}

class RecordingEngine final : public CatchupEnginePort {
public:
  platform::Task<bool> open(Channel item) override {
    opened.append(item);
    co_return true;
  }
  QList<Channel> opened;
};

class CatchupScreenTest : public ::testing::Test {
protected:
  CatchupScreenTest()
      : server(screenMediaDir().toStdString()),
        h(QDateTime::currentMSecsSinceEpoch()),
        live(std::make_shared<const ChannelList>(test::demoLiveChannels(server.catalog()))) {
    kit::tvResetActivationMemoryForTests();
    CatchupRepository::instance().setPreferences(&prefs);
    CatchupRepository::instance().clearCache();
    h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  }
  ~CatchupScreenTest() override {
    CatchupRepository::instance().setListingFetch({});
    CatchupRepository::instance().clearCache();
    CatchupRepository::instance().setPreferences(nullptr);
  }

  std::unique_ptr<CatchupScreenState> makeScreen(AppLocalizations strings = AppLocalizations(QLocale(QLocale::English))) {
    CatchupSource::Hooks hooks;
    hooks.liveChannels = [this] { return live; };
    hooks.providerRestoring = [this] { return restoring; };
    source = std::make_unique<CatchupSource>(std::move(hooks));
    auto s = std::make_unique<CatchupScreenState>(
        *source, CatchupScreenDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics(), engine}, strings);
    s->open();
    return s;
  }

  // Opens the first channel that keeps an archive from the channel list.
  void openFirstArchiveChannel(CatchupScreenState& s) {
    ASSERT_TRUE(pumpUntil([&] { return s.gate() == CatchupGate::ready; }, &h));
    h.tap(keys::ArrowRight);
    ASSERT_EQ(s.zone(), CatchupZone::channels);
    h.advance(200);
    h.tap(keys::Enter);
    ASSERT_TRUE(pumpUntil([&] { return s.paneState().kind != CatchupPaneKind::loading; }, &h));
  }

  test::DemoServer server;
  ui::ViewHarness h;
  platform::MemoryPreferences prefs;
  ChannelListPtr live;
  bool restoring = false;
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::unique_ptr<CatchupSource> source;
};

TEST_F(CatchupScreenTest, APastProgrammeOfTheDemoArchivePlaysThroughTheEngine) {
  auto s = makeScreen();
  EXPECT_EQ(s->gate(), CatchupGate::indexing);
  openFirstArchiveChannel(*s);
  ASSERT_EQ(s->paneState().kind, CatchupPaneKind::ready);
  EXPECT_EQ(s->zone(), CatchupZone::progs);
  ASSERT_FALSE(s->days().isEmpty());
  // Walk up to a programme that has ended, then OK.
  const auto lastEnded = [&] {
    const QVariantList rows = s->programmeItems();
    int last = -1;
    for (int i = 0; i < rows.size(); ++i) {
      if (rows[i].toMap().value("state").toString() == "playable") last = i;
    }
    return last;
  };
  int target = lastEnded();
  if (target < 0) {
    // Just after midnight today holds only the programme on air: take the day before.
    while (s->progCursor() > 0) h.tap(keys::ArrowUp);
    h.tap(keys::ArrowUp);
    ASSERT_EQ(s->zone(), CatchupZone::days);
    h.tap(keys::ArrowRight);
    ASSERT_EQ(s->dayIndex(), 1);
    h.tap(keys::ArrowDown);
    ASSERT_EQ(s->zone(), CatchupZone::progs);
    target = lastEnded();
  }
  ASSERT_GE(target, 0);
  while (s->progCursor() > target) h.tap(keys::ArrowUp);
  while (s->progCursor() < target) h.tap(keys::ArrowDown);
  QStringList messages;
  QObject::connect(s.get(), &CatchupScreenState::snack, [&](const QString& m) { messages << m; });
  h.advance(200);
  h.tap(keys::Enter);
  // A message means playback gave up (the probe of the demo's timeshift stream failed).
  ASSERT_TRUE(pumpUntil([&] { return !engine->opened.isEmpty() || !messages.isEmpty(); }, &h));
  ASSERT_FALSE(engine->opened.isEmpty()) << messages.join('|').toStdString();
  EXPECT_TRUE(engine->opened.first().streamUrl().contains("timeshift")) << engine->opened.first().streamUrl().toStdString();
}

TEST_F(CatchupScreenTest, GatesFollowChannelsAndTheIndex) {
  live = std::make_shared<const ChannelList>();
  restoring = true;
  auto s = makeScreen();
  EXPECT_EQ(s->gate(), CatchupGate::restoring);
  restoring = false;
  emit source->changed();
  EXPECT_EQ(s->gate(), CatchupGate::needsLive);
  // Channels without any archive: an index without channels.
  ChannelList plain;
  for (const Channel& c : test::demoLiveChannels(server.catalog())) {
    if (c.catchupDays() == 0) plain.append(c);
  }
  live = std::make_shared<const ChannelList>(plain);
  emit source->changed();
  EXPECT_EQ(s->gate(), CatchupGate::indexing);
  ASSERT_TRUE(pumpUntil([&] { return s->gate() == CatchupGate::noChannels; }, &h));
  EXPECT_EQ(s->zone(), CatchupZone::gate);
  // In the gate the arrows and OK do nothing, Back leaves.
  EXPECT_EQ(h.tap(keys::ArrowDown), ui::KeyResult::Handled);
  EXPECT_EQ(s->zone(), CatchupZone::gate);
  h.tap(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
}

struct OutcomeCase {
  const char* name;
  std::function<platform::Task<QList<CatchupProgramme>>()> fetch;
  CatchupPaneKind kind;
  bool authFailure;
};

TEST_F(CatchupScreenTest, LoadOutcomes) {
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  const std::vector<OutcomeCase> cases = {
      {"auth refusal", []() -> platform::Task<QList<CatchupProgramme>> {
         throw CatchupException(CatchupErrorKind::auth);
         co_return {};
       }, CatchupPaneKind::error, true},
      {"server failure", []() -> platform::Task<QList<CatchupProgramme>> {
         throw CatchupException(CatchupErrorKind::server);
         co_return {};
       }, CatchupPaneKind::error, false},
      // Cancelled from outside (a cache reset) while still current: the error body with Retry.
      {"cancelled from outside", []() -> platform::Task<QList<CatchupProgramme>> {
         throw CatchupException(CatchupErrorKind::network);
         co_return {};
       }, CatchupPaneKind::error, false},
      {"programmes", [now]() -> platform::Task<QList<CatchupProgramme>> {
         co_return QList<CatchupProgramme>{{now - 7200, now - 3600, QStringLiteral("Earlier"), std::nullopt, std::nullopt},
                                           {now - 3600, now + 600, QStringLiteral("Running"), std::nullopt, std::nullopt}};
       }, CatchupPaneKind::ready, false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    CatchupRepository::instance().clearCache();
    auto fetch = c.fetch;
    auto calls = std::make_shared<int>(0);
    CatchupRepository::instance().setListingFetch([fetch, calls](CatchupCreds, platform::CancelToken, int, qint64) {
      ++*calls;
      return fetch();
    });
    auto s = makeScreen();
    openFirstArchiveChannel(*s);
    EXPECT_EQ(s->paneState().kind, c.kind);
    EXPECT_EQ(s->paneState().authFailure, c.authFailure);
    if (c.kind == CatchupPaneKind::error) {
      // OK on the error body retries; Up goes to the search strip.
      h.advance(200);
      const int before = *calls;
      h.tap(keys::Enter);
      ASSERT_TRUE(pumpUntil([&] { return s->paneState().kind != CatchupPaneKind::loading; }, &h));
      EXPECT_EQ(*calls, before + 1);
      EXPECT_EQ(s->paneState().kind, CatchupPaneKind::error);
      h.tap(keys::ArrowUp);
      EXPECT_EQ(s->zone(), CatchupZone::search);
    } else {
      EXPECT_EQ(s->programmeItems().at(s->progCursor()).toMap().value("state").toString(), "now");
    }
    s.reset();
    h.navigator().popUntil(QStringLiteral("home"));
  }
}

TEST_F(CatchupScreenTest, KeysInBothLayoutsAndRightToLeft) {
  auto s = makeScreen();
  ASSERT_TRUE(pumpUntil([&] { return s->gate() == CatchupGate::ready; }, &h));
  // Wide: Down along the rail commits 90 ms after the last move.
  h.tap(keys::ArrowDown);
  h.tap(keys::ArrowDown);
  EXPECT_EQ(s->railCursor(), 2);
  EXPECT_EQ(s->committed(), 0);
  h.advance(CatchupScreenState::kRailCommitMs);
  EXPECT_EQ(s->committed(), 2);
  h.tap(keys::ArrowRight);
  EXPECT_EQ(s->zone(), CatchupZone::channels);
  h.tap(keys::ArrowLeft);
  EXPECT_EQ(s->zone(), CatchupZone::rail);
  // Compact: the chip row; Down goes to the channels, Up from the first channel to the chips.
  s->setLayout(800, 0, 0, 0, 0);
  ASSERT_TRUE(s->compact());
  h.tap(keys::ArrowDown);
  EXPECT_EQ(s->zone(), CatchupZone::channels);
  h.tap(keys::ArrowUp);
  EXPECT_EQ(s->zone(), CatchupZone::rail);
  h.tap(keys::ArrowDown);
  h.advance(200);
  h.tap(keys::Enter);
  ASSERT_TRUE(pumpUntil([&] { return s->paneState().kind != CatchupPaneKind::loading; }, &h));
  EXPECT_TRUE(s->paneOpen());
  // Back from the pane closes it; a second Back leaves.
  h.tap(keys::Escape);
  EXPECT_FALSE(s->paneOpen());
  EXPECT_EQ(s->zone(), CatchupZone::channels);
  h.tap(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});

  // Right to left: Right goes towards the rail, Left opens the channel.
  auto rtl = makeScreen(AppLocalizations::forLanguageCode(QStringLiteral("ar")));
  ASSERT_TRUE(pumpUntil([&] { return rtl->gate() == CatchupGate::ready; }, &h));
  h.tap(keys::ArrowLeft);
  EXPECT_EQ(rtl->zone(), CatchupZone::channels);
  h.tap(keys::ArrowRight);
  EXPECT_EQ(rtl->zone(), CatchupZone::rail);
  h.tap(keys::ArrowLeft);
  h.tap(keys::ArrowLeft);
  EXPECT_EQ(rtl->zone(), CatchupZone::progs);
  ASSERT_TRUE(rtl->openedChannel().has_value());
}

TEST_F(CatchupScreenTest, SearchPutsItsHitsIntoTheRail) {
  auto s = makeScreen();
  ASSERT_TRUE(pumpUntil([&] { return s->gate() == CatchupGate::ready; }, &h));
  h.tap(keys::ArrowUp);
  ASSERT_EQ(s->zone(), CatchupZone::search);
  s->searchField().fieldEdited(QStringLiteral("D"));
  EXPECT_EQ(s->searchKind(), CatchupSearchKind::tooShort);
  EXPECT_EQ(s->bannerText(), "Type at least 2 letters to search.");
  s->searchField().fieldEdited(QStringLiteral("Demo"));
  h.advance(180);
  ASSERT_TRUE(pumpUntil([&] { return s->searchKind() == CatchupSearchKind::results; }, &h));
  EXPECT_GE(s->hitCount(), 1);
  EXPECT_EQ(s->committed(), 0);
  EXPECT_TRUE(s->railItems().first().toMap().value("label").toString().startsWith("Search results ("));
  for (int i = 0; i < s->chCount(); ++i) EXPECT_TRUE(s->chAt(i).name().contains("Demo"));
  // Down returns to the rail; clearing the text removes the entry and selects All channels.
  h.tap(keys::ArrowDown);
  EXPECT_EQ(s->zone(), CatchupZone::rail);
  s->searchField().fieldEdited(QString());
  EXPECT_EQ(s->searchKind(), CatchupSearchKind::hidden);
  EXPECT_EQ(s->railItems().first().toMap().value("label").toString(), "All channels");
}

// After typing in the strip the remote drives the screen again, whichever key ended the
// editing, and Back leaves.
TEST_F(CatchupScreenTest, TheRemoteDrivesTheScreenAgainAfterTypingInTheSearchField) {
  struct Case {
    const char* name;
    ui::LogicalKey endKey;
    CatchupZone after;      // Escape stays on the strip; Enter submits and opens the hits
    ui::LogicalKey toRail;  // the key that reaches the rail from there
  };
  const Case cases[] = {{"Escape", keys::Escape, CatchupZone::search, keys::ArrowDown},
                        {"Enter", keys::Enter, CatchupZone::channels, keys::ArrowLeft}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto s = makeScreen();
    ASSERT_TRUE(pumpUntil([&] { return s->gate() == CatchupGate::ready; }, &h));
    h.tap(keys::ArrowUp);
    ASSERT_EQ(s->zone(), CatchupZone::search);
    h.advance(200);
    h.tap(keys::Enter);
    ASSERT_TRUE(s->searchField().editing());
    EXPECT_TRUE(h.focus().primaryFocusInsideEditableText());
    s->searchField().fieldEdited(QStringLiteral("Demo"));  // what the field's text input reports
    h.advance(180);
    ASSERT_TRUE(pumpUntil([&] { return s->searchKind() == CatchupSearchKind::results; }, &h));
    h.advance(200);
    h.tap(c.endKey);
    EXPECT_FALSE(s->searchField().editing());
    EXPECT_FALSE(h.focus().primaryFocusInsideEditableText());
    EXPECT_EQ(h.focus().primaryFocus(), &s->focusNode());
    ASSERT_TRUE(pumpUntil([&] { return s->zone() == c.after; }, &h));
    h.tap(c.toRail);
    EXPECT_EQ(s->zone(), CatchupZone::rail);
    h.tap(keys::ArrowRight);
    EXPECT_EQ(s->zone(), CatchupZone::channels);
    EXPECT_FALSE(s->searchField().editing());
    h.tap(keys::Escape);
    EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
  }
}

// The minute clock runs only while the screen is on top; a screen pushed over it (the
// player) stops it, and it ticks again on return.
TEST_F(CatchupScreenTest, TheMinuteClockRunsOnlyWhileTheScreenIsOnTop) {
  auto s = makeScreen();
  EXPECT_TRUE(s->clockListening());
  h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("player")));
  EXPECT_FALSE(s->clockListening());
  h.navigator().pop();
  pumpUntil([&] { return h.navigator().routeNames().size() == 2; }, &h);
  EXPECT_TRUE(s->clockListening());
  h.tap(keys::Escape);
  EXPECT_FALSE(s->clockListening());
}

// Catch-up credentials come from the application state's account, else the playlist
// service's, else the channel's own address.
TEST(CatchupSourceTest, CredentialsFallBackToThePlaylistServicesAccount) {
  AuthStatus account;
  account.playlistType = QStringLiteral("xtream");
  account.xtreamUrl = QStringLiteral("http://127.0.0.1:9");
  account.xtreamUsername = QStringLiteral("acct");
  account.xtreamPassword = QStringLiteral("secret");
  ChannelFields f;
  f.id = QStringLiteral("7");
  f.name = QStringLiteral("Archive One");
  f.streamUrl = QStringLiteral("http://127.0.0.1:9/hls/7.m3u8");
  f.catchupDays = 3;
  const Channel channel(f);
  struct Case {
    const char* name;
    std::optional<AuthStatus> app;
    std::optional<AuthStatus> playlists;
    bool found;
  };
  const Case cases[] = {{"application state", account, std::nullopt, true},
                        {"playlist service", std::nullopt, account, true},
                        {"neither", std::nullopt, std::nullopt, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CatchupSource::Hooks hooks;
    hooks.auth = [&c] { return c.app; };
    hooks.playlistAccount = [&c] { return c.playlists; };
    const CatchupSource source(std::move(hooks));
    const std::optional<CatchupCreds> creds = source.credsFor(channel);
    ASSERT_EQ(creds.has_value(), c.found);
    if (creds) {
      EXPECT_EQ(creds->username, "acct");
    }
  }
}

TEST_F(CatchupScreenTest, LockedChannelsLeaveTheIndexAndTheSearchHits) {
  ParentalService& parental = ParentalService::instance();
  ParentalGuard::instance().init();
  QCoro::waitFor(parental.setPin(QStringLiteral("1234")));
  parental.setLockedGroups({QStringLiteral("Sports")});
  ASSERT_TRUE(ParentalGuard::instance().restricting());
  auto s = makeScreen();
  ASSERT_TRUE(pumpUntil([&] { return s->gate() == CatchupGate::ready; }, &h));
  for (int i = 0; i < s->chCount(); ++i) EXPECT_NE(s->chAt(i).name(), "Sport One HD");
  h.tap(keys::ArrowUp);
  s->searchField().fieldEdited(QStringLiteral("Sport One"));
  h.advance(200);
  ASSERT_TRUE(pumpUntil([&] { return s->searchKind() == CatchupSearchKind::empty; }, &h));
  EXPECT_EQ(s->bannerText(), "No results");
  EXPECT_EQ(s->railItems().first().toMap().value("label").toString(), "All channels");
  parental.setLockedGroups({});
  QCoro::waitFor(parental.removePin());
  EXPECT_FALSE(ParentalGuard::instance().restricting());
}

TEST(ActivationKeyTest, ByLogicalKeyAndByHidUsage) {
  struct Case {
    ui::KeyKind kind;
    int logical;
    quint32 physical;
    bool expected;
  };
  const Case cases[] = {
      {ui::KeyKind::Up, keys::Enter, ui::hid::Enter, true},
      {ui::KeyKind::Repeat, keys::Space, ui::hid::Space, true},
      {ui::KeyKind::Down, keys::Select, ui::hid::None, true},
      {ui::KeyKind::Down, keys::NumpadEnter, ui::hid::NumpadEnter, true},
      {ui::KeyKind::Down, keys::GameButtonA, ui::hid::None, true},
      {ui::KeyKind::Down, keys::Accept, ui::hid::None, true},
      // A Select key whose logical key is unknown still counts by its position.
      {ui::KeyKind::Down, 0x01ffffff, ui::hid::Select, true},
      {ui::KeyKind::Up, 0, 0x70028, true},
      {ui::KeyKind::Down, 0, 0x70058, true},
      {ui::KeyKind::Down, keys::ArrowDown, ui::hid::ArrowDown, false},
      {ui::KeyKind::Up, keys::ArrowLeft, ui::hid::ArrowLeft, false},
      {ui::KeyKind::Repeat, keys::ArrowUp, ui::hid::ArrowUp, false},
      {ui::KeyKind::Down, keys::Escape, ui::hid::Escape, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.logical << " " << c.physical);
    const ui::KeyEvent e = ui::makeKeyEvent(c.kind, c.logical, c.physical);
    EXPECT_EQ(CatchupScreenState::isActivateKey(e), c.expected);
    // No memory: asking twice answers the same.
    EXPECT_EQ(CatchupScreenState::isActivateKey(e), c.expected);
  }
}

TEST_F(CatchupScreenTest, RendersTheDemoArchiveAtBothSizesAndDirections) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  auto s = makeScreen();
  openFirstArchiveChannel(*s);
  for (QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    test::renderBoth(s.get(), CatchupScreenState::viewUrl(), size, QStringLiteral("catchup"));
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

// The programmes' times are on the 24-hour clock, and so is the clock in the header, whatever
// the language and the platform's own hour format: the chip of a wide header and the bare
// time of a narrow one.
TEST_F(CatchupScreenTest, TheHeaderClockReadsTheProgrammesTwentyFourHourTime) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  // A platform that shows the hours of the day on a 12-hour clock.
  const struct TwelveHourPlatform {
    TwelveHourPlatform() { kit::setPlatformAlwaysUses24HourTimeForTests(false); }
    ~TwelveHourPlatform() { kit::setPlatformAlwaysUses24HourTimeForTests(std::nullopt); }
  } twelveHours;
  auto s = makeScreen(AppLocalizations::forLanguageCode(QStringLiteral("ar")));
  ASSERT_TRUE(pumpUntil([&] { return s->gate() == CatchupGate::ready; }, &h));
  const QRegularExpression hhmm(QStringLiteral("^\\d\\d:\\d\\d$"));
  for (const QSize size : {QSize(1280, 720), QSize(720, 1280)}) {
    test::renderBoth(
        s.get(), CatchupScreenState::viewUrl(), size, QStringLiteral("catchup_clock"),
        [&](QQuickItem* root, bool) {
          QQuickItem* clock = test::findDrawn(root, QStringLiteral("clockText"));
          ASSERT_NE(clock, nullptr) << size.width();
          const QString text = clock->property("text").toString();
          EXPECT_TRUE(hhmm.match(text).hasMatch()) << size.width() << ": " << text.toStdString();
        },
        QStringLiteral("ar"));
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

}  // namespace
}  // namespace ombrix
