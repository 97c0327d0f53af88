// The guide screen against the demo provider: the first load with its gates and message, the
// guide file on disk, keys per zone, the failure and retry path, and the rendered screen.
#include "guide_screens_support.h"
#include "platform/preferences.h"
#include "l10n/app_localizations.h"
#include "screens/guide/epg_guide_screen.h"
#include "services/epg/epg_service.h"
#include "support/demo_server.h"
#include "ui/kit/app_status_bar.h"
#include "ui/kit/motion_policy.h"
#include "ui/kit/tv_remote_keys.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <algorithm>
#include <map>

namespace ombrix {
namespace {

namespace keys = ui::keys;
using test::pumpUntil;

class GuideScreenTest : public ::testing::Test {
protected:
  GuideScreenTest() : GuideScreenTest(QDateTime::currentMSecsSinceEpoch()) {}
  // The screen's clock starts at `startMs` (the demo guide covers the day before the real now
  // and the two after it).
  explicit GuideScreenTest(qint64 startMs)
      : h(startMs),
        svc(EpgServiceOptions{dir.path(), &prefs}),
        live(std::make_shared<const ChannelList>(test::demoLiveChannels(server.catalog()))) {
    kit::tvResetActivationMemoryForTests();
    h.navigator().push(std::make_unique<ui::Route>(QStringLiteral("home")));
  }

  std::unique_ptr<LiveGuideSource> makeSource(std::optional<QString> url) {
    LiveGuideHooks hooks;
    hooks.liveChannels = [this] { return live; };
    hooks.providerRestoring = [this] { return restoring; };
    hooks.deriveEpgUrl = [url] { return url; };
    hooks.openPlayer = [this](Channel c) -> platform::Task<void> {
      played.append(c);
      co_return;
    };
    return std::make_unique<LiveGuideSource>(std::move(hooks), &svc);
  }

  std::unique_ptr<EpgGuideScreenState> makeScreen(GuideSource& source, const QString& language = QStringLiteral("en")) {
    auto s = std::make_unique<EpgGuideScreenState>(
        source, EpgGuideDeps{&h.navigator(), &h.focus(), &h.frames(), &h.metrics()},
        AppLocalizations::forLanguageCode(language));
    s->open();
    return s;
  }

  QString guideUrl() const { return QString::fromStdString(server.baseUrl()) + QStringLiteral("/epg.xml.gz"); }

  test::DemoServer server;
  ui::ViewHarness h;
  QTemporaryDir dir;
  platform::MemoryPreferences prefs;
  EpgService svc;
  ChannelListPtr live;
  bool restoring = false;
  QList<Channel> played;
};

TEST_F(GuideScreenTest, FirstOpeningLoadsTheDemoGuideAndShowsWhatIsOnNow) {
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source);
  QSignalSpy snacks(screen.get(), &EpgGuideScreenState::snack);
  QStringList gates{screen->gateName()};
  QObject::connect(screen.get(), &EpgGuideScreenState::structureChanged, screen.get(), [&] {
    if (gates.last() != screen->gateName()) gates << screen->gateName();
  });
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h)) << gates.join(',').toStdString();
  EXPECT_EQ(gates.first(), "preparing");
  EXPECT_TRUE(gates.contains("indexing"));
  ASSERT_EQ(snacks.count(), 1);
  EXPECT_EQ(snacks.at(0).at(0).toString(), "TV Guide updated");
  EXPECT_FALSE(QDir(svc.cacheDir()).entryList({"epg_v7_*.kez"}, QDir::Files).isEmpty());

  EXPECT_EQ(screen->zone(), GuideZone::rail);
  EXPECT_FALSE(screen->categoryItems().isEmpty());
  // Entering the grid lands on what is on air now.
  h.tap(keys::ArrowRight);
  EXPECT_EQ(screen->zone(), GuideZone::grid);
  const GuideRow& row = *screen->currentRows().at(screen->cursorRow());
  ASSERT_GE(screen->cursorProg(), 0);
  const EpgEntry& p = row.entries.at(screen->cursorProg());
  EXPECT_LE(p.startMs(), screen->now());
  EXPECT_GT(p.stopMs(), screen->now());
  EXPECT_TRUE(screen->detail().value("live").toBool());
  const QVariantList cells = screen->cellsFor(screen->cursorRow(), 0, 0, screen->cursorProg());
  ASSERT_FALSE(cells.isEmpty());
  // Right moves to the next programme, OK plays the row's channel.
  const int before = screen->cursorProg();
  h.tap(keys::ArrowRight);
  EXPECT_EQ(screen->cursorProg(), before + 1);
  h.tap(keys::Enter);
  ASSERT_TRUE(pumpUntil([&] { return !played.isEmpty(); }, &h));
  EXPECT_EQ(played.first(), row.channel);
}

TEST_F(GuideScreenTest, KeysPerZoneWithEdges) {
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source);
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h));
  ASSERT_EQ(screen->zone(), GuideZone::rail);
  // Rail: Down glides, the grid follows 120 ms after the highlight stops.
  h.tap(keys::ArrowDown);
  EXPECT_EQ(screen->railCursor(), 1);
  EXPECT_EQ(screen->currentCategory(), 0);
  h.advance(EpgGuideScreenState::kCommitMs);
  EXPECT_EQ(screen->currentCategory(), 1);
  // Up from the first category: a repeat does nothing, a press goes to the search strip.
  h.tap(keys::ArrowUp);
  h.advance(EpgGuideScreenState::kCommitMs);
  EXPECT_EQ(screen->railCursor(), 0);
  h.repeat(keys::ArrowUp);
  EXPECT_EQ(screen->zone(), GuideZone::rail);
  h.tap(keys::ArrowUp);
  EXPECT_EQ(screen->zone(), GuideZone::search);
  h.tap(keys::ArrowUp);
  EXPECT_EQ(screen->zone(), GuideZone::header);
  EXPECT_EQ(screen->headerCursor(), 0);
  for (int i = 0; i < 4; ++i) h.tap(keys::ArrowRight);
  EXPECT_EQ(screen->headerCursor(), 2);  // the update chip is the last
  h.tap(keys::ArrowDown);
  EXPECT_EQ(screen->zone(), GuideZone::search);
  h.tap(keys::ArrowDown);  // no hits: back where the user came from
  EXPECT_EQ(screen->zone(), GuideZone::rail);
  // Grid: Left walks back programme by programme, a held key stops at the first reachable,
  // the next press goes to the rail.
  h.tap(keys::ArrowRight);
  ASSERT_EQ(screen->zone(), GuideZone::grid);
  h.down(keys::ArrowLeft);
  for (int i = 0; i < 10; ++i) h.repeat(keys::ArrowLeft);
  h.up(keys::ArrowLeft);
  EXPECT_EQ(screen->zone(), GuideZone::grid);
  EXPECT_GE(screen->viewStart(), guide_nav::guideMinStart(screen->now()));
  h.tap(keys::ArrowLeft);
  EXPECT_EQ(screen->zone(), GuideZone::rail);
  // Page Down in the grid jumps a category; End in the rail takes the last one.
  h.tap(keys::Enter);
  ASSERT_EQ(screen->zone(), GuideZone::grid);
  const int cat = screen->currentCategory();
  h.tap(Qt::Key_PageDown);
  EXPECT_EQ(screen->currentCategory(), cat + 1);
  EXPECT_EQ(screen->cursorRow(), 0);
  // The Now chip returns the window to now.
  h.tap(keys::ArrowRight);
  h.tap(keys::ArrowRight);
  h.tap(keys::ArrowUp);  // the first row -> search
  ASSERT_EQ(screen->zone(), GuideZone::search);
  h.tap(keys::ArrowUp);  // -> header
  h.tap(keys::ArrowRight);
  h.advance(200);  // the same OK key within 139 ms counts once
  h.tap(keys::Enter);
  EXPECT_EQ(screen->zone(), GuideZone::grid);
  EXPECT_EQ(screen->viewStart(), guide_nav::guideClampViewStart(guide_nav::guideFloor30(screen->now()), screen->now()));
}

TEST_F(GuideScreenTest, ADownloadThatFailsEndsAtFailedAndRetryStartsAgain) {
  auto source = makeSource(QString::fromStdString(server.baseUrl()) + QStringLiteral("/no-such-guide.xml"));
  auto screen = makeScreen(*source);
  QSignalSpy snacks(screen.get(), &EpgGuideScreenState::snack);
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::failed && !screen->updating(); }, &h));
  EXPECT_EQ(snacks.count(), 0);
  EXPECT_EQ(screen->gateBody().value("button").toString(), "Retry");
  EXPECT_EQ(screen->zone(), GuideZone::gate);
  test::renderBoth(screen.get(), EpgGuideScreenState::viewUrl(), QSize(1280, 720), QStringLiteral("guide_failed"));
  h.tap(keys::Enter);
  EXPECT_TRUE(screen->updating());
  ASSERT_TRUE(pumpUntil([&] { return !screen->updating(); }, &h));
  EXPECT_EQ(screen->gate(), GuideGate::failed);
}

TEST_F(GuideScreenTest, AGuideThatNoLongerCoversNowShowsTheExpiredGateAndOkUpdates) {
  auto source = makeSource(guideUrl());
  {
    auto first = makeScreen(*source);
    ASSERT_TRUE(pumpUntil([&] { return first->gate() == GuideGate::ready; }, &h));
  }
  // Weeks later the stored guide has ended: no stale grid, the expired body with its action.
  h.advance(30LL * 24 * 3600 * 1000);
  auto screen = makeScreen(*source);
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::expired; }, &h)) << screen->gateName().toStdString();
  EXPECT_EQ(screen->zone(), GuideZone::gate);
  EXPECT_EQ(screen->gateBody().value("message").toString(),
            AppLocalizations(QLocale(QLocale::English))._s(QStringLiteral("guideExpired")));
  h.advance(200);
  h.tap(keys::Enter);
  EXPECT_TRUE(screen->updating());
}

TEST_F(GuideScreenTest, CancellingTheFirstLoadWithTheUpdateChipShowsFailedWithoutMessage) {
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source);
  QSignalSpy snacks(screen.get(), &EpgGuideScreenState::snack);
  ASSERT_TRUE(pumpUntil([&] { return screen->updating(); }, &h));
  h.tap(keys::ArrowUp);  // gate -> search strip
  h.tap(keys::ArrowUp);  // -> header
  ASSERT_EQ(screen->zone(), GuideZone::header);
  h.tap(keys::ArrowRight);
  h.tap(keys::ArrowRight);
  ASSERT_EQ(screen->headerCursor(), 2);
  EXPECT_TRUE(screen->header().value("updating").toBool());
  h.tap(keys::Enter);
  ASSERT_TRUE(pumpUntil([&] { return !screen->updating(); }, &h));
  EXPECT_EQ(screen->gate(), GuideGate::failed);
  EXPECT_EQ(snacks.count(), 0);
}

TEST_F(GuideScreenTest, GatesWithoutAddressOrChannels) {
  restoring = true;
  auto noUrl = makeSource(std::nullopt);
  auto screen = makeScreen(*noUrl);
  ASSERT_TRUE(pumpUntil([&] { return screen->noUrl(); }, &h));
  EXPECT_EQ(screen->gate(), GuideGate::connecting);
  restoring = false;
  emit noUrl->sourceChanged();
  EXPECT_EQ(screen->gate(), GuideGate::noData);
  screen.reset();

  live = std::make_shared<const ChannelList>();
  auto source = makeSource(guideUrl());
  auto waiting = makeScreen(*source);
  ASSERT_TRUE(pumpUntil([&] { return waiting->gate() == GuideGate::needsLive; }, &h));
  // The live section arrives: the load starts by itself.
  live = std::make_shared<const ChannelList>(test::demoLiveChannels(server.catalog()));
  emit source->sourceChanged();
  ASSERT_TRUE(pumpUntil([&] { return waiting->gate() == GuideGate::ready; }, &h));
}

TEST_F(GuideScreenTest, LeavingDuringAnUpdateCancelsItAndBackLeaves) {
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source);
  ASSERT_TRUE(pumpUntil([&] { return screen->updating(); }, &h));
  h.tap(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
  ASSERT_TRUE(pumpUntil([&] { return !svc.isUpdating(); }, &h));
  EXPECT_FALSE(svc.hasData());
}

TEST_F(GuideScreenTest, ChannelSearchKindsGenerationsAndJumps) {
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source);
  // Before the guide is ready a text only explains.
  screen->searchField().fieldEdited(QStringLiteral("Sport"));
  EXPECT_EQ(screen->searchKind(), GuideSearchKind::explain);
  EXPECT_EQ(screen->searchBanner(), "Preparing your TV Guide…");
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h));
  struct Case {
    const char* text;
    GuideSearchKind kind;
  };
  const Case cases[] = {{"S", GuideSearchKind::tooShort}, {"   ", GuideSearchKind::hidden}, {"\u4e2d", GuideSearchKind::empty}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    screen->searchField().fieldEdited(QString::fromUtf8(c.text));
    h.advance(200);
    ASSERT_TRUE(pumpUntil([&] { return screen->searchKind() == c.kind; }, &h));
  }
  // A query runs after the debounce; a newer text drops the older query's result.
  screen->searchField().fieldEdited(QStringLiteral("Sport"));
  screen->searchField().fieldEdited(QStringLiteral("Sport One"));
  h.advance(200);
  ASSERT_TRUE(pumpUntil([&] { return screen->searchKind() == GuideSearchKind::results; }, &h));
  EXPECT_EQ(screen->hitCount(), 1);
  const QVariantList hits = screen->searchPanel().value("hits").toList();
  ASSERT_EQ(hits.size(), 1);
  EXPECT_EQ(hits.first().toMap().value("name").toString(), "Sport One HD");
  // A hit with guide data jumps to its channel in the grid and flashes the row.
  screen->onResultTap(0);
  EXPECT_EQ(screen->zone(), GuideZone::grid);
  EXPECT_EQ(screen->searchKind(), GuideSearchKind::hidden);
  EXPECT_EQ(screen->currentRows().at(screen->cursorRow())->name(), "Sport One HD");
  EXPECT_EQ(screen->flashRow(), screen->cursorRow());
  h.advance(EpgGuideScreenState::kFlashMs);
  EXPECT_EQ(screen->flashRow(), -1);
}

// After typing in the strip the remote drives the screen again, whichever key ended the
// editing, and Back closes the panel and then leaves.
TEST_F(GuideScreenTest, TheRemoteDrivesTheGuideAgainAfterTypingInTheSearchField) {
  struct Case {
    const char* name;
    ui::LogicalKey endKey;
  };
  const Case cases[] = {{"Escape", keys::Escape}, {"Enter", keys::Enter}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto source = makeSource(guideUrl());
    auto screen = makeScreen(*source);
    ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h));
    h.tap(keys::ArrowUp);
    ASSERT_EQ(screen->zone(), GuideZone::search);
    h.advance(200);
    h.tap(keys::Enter);
    ASSERT_TRUE(screen->searchField().editing());
    EXPECT_TRUE(h.focus().primaryFocusInsideEditableText());
    screen->searchField().fieldEdited(QStringLiteral("demo"));  // what the field's text input reports
    h.advance(200);
    ASSERT_TRUE(pumpUntil([&] { return screen->searchKind() == GuideSearchKind::results; }, &h));
    h.advance(200);
    h.tap(c.endKey);
    EXPECT_FALSE(screen->searchField().editing());
    EXPECT_FALSE(h.focus().primaryFocusInsideEditableText());
    EXPECT_EQ(h.focus().primaryFocus(), &screen->focusNode());
    // The arrows move through the zones again.
    if (c.endKey == keys::Escape) h.tap(keys::ArrowDown);
    ASSERT_TRUE(pumpUntil([&] { return screen->zone() == GuideZone::results; }, &h));
    h.tap(keys::ArrowUp);
    EXPECT_EQ(screen->zone(), GuideZone::search);
    h.tap(keys::ArrowUp);
    EXPECT_EQ(screen->zone(), GuideZone::header);
    EXPECT_FALSE(screen->searchField().editing());
    // Back closes the panel, then leaves the guide.
    h.tap(keys::Escape);
    EXPECT_EQ(screen->searchKind(), GuideSearchKind::hidden);
    EXPECT_EQ(h.navigator().routeNames(), (QStringList{"home", "EpgGuideScreen"}));
    h.tap(keys::Escape);
    EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
    pumpUntil([&] { return !svc.isUpdating(); }, &h);
  }
}

TEST_F(GuideScreenTest, RendersTheDemoGuideAtBothSizesAndDirections) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source);
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h));
  h.tap(keys::ArrowRight);
  for (QSize size : {QSize(1280, 720), QSize(1920, 1080)}) {
    test::renderBoth(screen.get(), EpgGuideScreenState::viewUrl(), size, QStringLiteral("guide"),
                     [&](QQuickItem* root, bool) {
                       auto* rows = root->findChild<QQuickItem*>(QStringLiteral("guideRows"));
                       ASSERT_NE(rows, nullptr);
                       EXPECT_GT(rows->height(), 200);
                     });
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

TEST_F(GuideScreenTest, InArabicTheHeaderAndTheGridStayLeftToRight) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source, QStringLiteral("ar"));
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h));
  h.tap(keys::ArrowUp);
  h.tap(keys::ArrowUp);
  ASSERT_EQ(screen->zone(), GuideZone::header);
  ASSERT_EQ(screen->headerCursor(), 0);
  // The back chip is at the left in every language: Right goes on to the Now chip, Left
  // comes back.
  h.tap(keys::ArrowRight);
  EXPECT_EQ(screen->headerCursor(), 1);
  h.tap(keys::ArrowLeft);
  EXPECT_EQ(screen->headerCursor(), 0);
  h.tap(keys::ArrowLeft);
  EXPECT_EQ(screen->headerCursor(), 0);
  const QSize size(1280, 720);
  const char* const names[] = {"back", "guideNowChip", "guide-update-chip", "guideDetail", "guideAxis", "guideRail"};
  std::map<bool, std::map<QString, QRectF>> at;
  test::renderBoth(screen.get(), EpgGuideScreenState::viewUrl(), size, QStringLiteral("guide_header"),
                   [&](QQuickItem* root, bool rtl) {
                     for (const char* name : names) {
                       auto* item = root->findChild<QQuickItem*>(QString::fromLatin1(name));
                       ASSERT_NE(item, nullptr) << name;
                       at[rtl][QString::fromLatin1(name)] = item->mapRectToScene(item->boundingRect());
                     }
                   });
  const double mid = size.width() / 2.0;
  EXPECT_LT(at[true]["back"].center().x(), mid) << "the back chip is at the left";
  EXPECT_GT(at[true]["guideNowChip"].center().x(), mid);
  // Header, rail and time axis stand where they stand left to right.
  for (const char* name : names) EXPECT_EQ(at[true][name], at[false][name]) << name;
  kit::UiEnvironment::instance().setReduceMotion(false);
}

// The guide's times are on the 24-hour clock, and so is the clock in its header, whatever the
// language and the platform's own hour format: the chip of a wide header and the bare time of
// a narrow one.
TEST_F(GuideScreenTest, TheHeaderClockReadsTheGridsTwentyFourHourTime) {
  kit::UiEnvironment::instance().setReduceMotion(true);
  // A platform that shows the hours of the day on a 12-hour clock.
  const struct TwelveHourPlatform {
    TwelveHourPlatform() { kit::setPlatformAlwaysUses24HourTimeForTests(false); }
    ~TwelveHourPlatform() { kit::setPlatformAlwaysUses24HourTimeForTests(std::nullopt); }
  } twelveHours;
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source, QStringLiteral("ar"));
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h));
  const QRegularExpression hhmm(QStringLiteral("^\\d\\d:\\d\\d$"));
  for (const QSize size : {QSize(1280, 720), QSize(720, 1280)}) {
    test::renderBoth(
        screen.get(), EpgGuideScreenState::viewUrl(), size, QStringLiteral("guide_clock"),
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

// The time axis on a grid of any width: each label (the day before a day's first tick, then
// its time) stays within its half hour, so none runs into the next; the time always shows
// whole. Near midnight the labels are longest ("Tomorrow  00:00", a date before an earlier
// day's first tick).
struct AxisCase {
  const char* name;
  const char* language;
  int day;  // 0 today, 1 tomorrow
  int hour;
  int minute;
  int lefts;  // Left presses in the grid (an earlier window)
  const char* firstDay;  // the first tick's day: "today", "date"
  const char* midnightDay;
};

qint64 localTime(int day, int hour, int minute) {
  return QDateTime(QDate::currentDate().addDays(day), QTime(hour, minute)).toMSecsSinceEpoch();
}

class GuideAxisTest : public GuideScreenTest, public ::testing::WithParamInterface<AxisCase> {
protected:
  GuideAxisTest() : GuideScreenTest(localTime(GetParam().day, GetParam().hour, GetParam().minute)) {}
};

// The texts drawn under item (shown, with something to say).
void collectTexts(QQuickItem* item, QList<QQuickItem*>& out) {
  if (!item->isVisible()) return;
  if (item->inherits("QQuickText") && !item->property("text").toString().trimmed().isEmpty()) out << item;
  for (QQuickItem* child : item->childItems()) collectTexts(child, out);
}

TEST_P(GuideAxisTest, LabelsStayWithinTheirHalfHour) {
  const AxisCase& c = GetParam();
  kit::UiEnvironment::instance().setReduceMotion(true);
  auto source = makeSource(guideUrl());
  auto screen = makeScreen(*source, QString::fromLatin1(c.language));
  ASSERT_TRUE(pumpUntil([&] { return screen->gate() == GuideGate::ready; }, &h));
  h.tap(keys::ArrowRight);
  ASSERT_EQ(screen->zone(), GuideZone::grid);
  for (int i = 0; i < c.lefts; ++i) h.tap(keys::ArrowLeft);
  const AppLocalizations strings = AppLocalizations::forLanguageCode(QString::fromLatin1(c.language));
  const auto dayText = [&](const char* which) {
    return QString::fromLatin1(which) == QLatin1String("today")      ? strings._s(QStringLiteral("guideToday"))
           : QString::fromLatin1(which) == QLatin1String("tomorrow") ? strings._s(QStringLiteral("guideTomorrow"))
                                                                     : QString();
  };
  for (const QSize size : {QSize(720, 1280), QSize(1280, 720)}) {
    test::renderBoth(screen.get(), EpgGuideScreenState::viewUrl(), size, QStringLiteral("guide_axis_%1").arg(c.name),
                     [&](QQuickItem* root, bool) {
                       auto* axis = root->findChild<QQuickItem*>(QStringLiteral("guideAxis"));
                       ASSERT_NE(axis, nullptr);
                       const QVariantList ticks = screen->axisTicks();
                       ASSERT_GE(ticks.size(), 4);
                       // Every text of the axis by the tick it stands at (the repeater's item
                       // whose parent is the axis): it starts after its tick and ends 2 px
                       // before the next; the last of a tick's texts ends with its whole time.
                       const double room = ticks.first().toMap().value("room").toDouble();
                       QList<QQuickItem*> texts;
                       collectTexts(axis, texts);
                       std::map<QQuickItem*, QList<QQuickItem*>> byTick;
                       for (QQuickItem* text : texts) {
                         QQuickItem* tick = text;
                         while (tick && tick->parentItem() != axis) tick = tick->parentItem();
                         ASSERT_NE(tick, nullptr);
                         byTick[tick] << text;
                         const QRectF at = text->mapRectToItem(axis, text->boundingRect());
                         const std::string what = std::to_string(size.width()) + " '" + text->property("text").toString().toStdString() + "'";
                         EXPECT_GE(at.left(), tick->x()) << what;
                         EXPECT_LE(at.right(), tick->x() + room - 2) << what << " runs to " << at.right() << ", the next tick is at "
                                                                     << tick->x() + room;
                       }
                       ASSERT_EQ(byTick.size(), size_t(ticks.size()));
                       for (const auto& [tick, own] : byTick) {
                         QQuickItem* last = *std::max_element(own.begin(), own.end(), [](QQuickItem* x, QQuickItem* y) {
                           return x->mapToScene(QPointF(0, 0)).x() < y->mapToScene(QPointF(0, 0)).x();
                         });
                         const QString lastText = last->property("text").toString();
                         EXPECT_TRUE(std::any_of(ticks.begin(), ticks.end(), [&](const QVariant& t) {
                           return lastText.endsWith(t.toMap().value("time").toString());
                         })) << lastText.toStdString();
                       }
                       // The first tick says its day, and so does midnight; at 1280 wide in full.
                       const QString first = ticks.first().toMap().value("day").toString();
                       if (QString::fromLatin1(c.firstDay) == QLatin1String("date")) {
                         EXPECT_FALSE(first.isEmpty());
                         EXPECT_NE(first, dayText("today"));
                       } else {
                         EXPECT_EQ(first, dayText(c.firstDay));
                       }
                       bool midnight = false;
                       for (const QVariant& t : ticks) {
                         if (t.toMap().value("time").toString() == QLatin1String("00:00")) {
                           midnight = true;
                           EXPECT_EQ(t.toMap().value("day").toString(), dayText(c.midnightDay));
                         }
                       }
                       EXPECT_TRUE(midnight);
                       // With room for them (1280 wide) no text is cut short.
                       for (QQuickItem* text : texts) {
                         if (size.width() < 1280) continue;
                         EXPECT_FALSE(text->property("truncated").toBool())
                             << "cut short at 1280 wide: " << text->property("text").toString().toStdString();
                       }
                     });
  }
  kit::UiEnvironment::instance().setReduceMotion(false);
}

INSTANTIATE_TEST_SUITE_P(
    NearMidnight, GuideAxisTest,
    ::testing::Values(AxisCase{"tomorrow_en", "en", 0, 23, 40, 0, "today", "tomorrow"},
                      AxisCase{"tomorrow_fi", "fi", 0, 23, 40, 0, "today", "tomorrow"},
                      AxisCase{"tomorrow_ar", "ar", 0, 23, 40, 0, "today", "tomorrow"},
                      AxisCase{"yesterday_en", "en", 1, 0, 10, 1, "date", "today"},
                      AxisCase{"yesterday_de", "de", 1, 0, 10, 1, "date", "today"}),
    [](const ::testing::TestParamInfo<AxisCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ombrix
