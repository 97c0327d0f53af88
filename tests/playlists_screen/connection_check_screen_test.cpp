// The connection-check screen with a scripted check: it starts by itself after the first
// frame, shows each step's state and detail while it runs, ends with the verdict, advice and
// report code, runs again from its button, stops the check when it is left, and renders.
#include <gtest/gtest.h>

#include "l10n/app_localizations.h"
#include "platform/async_event.h"
#include "playlists_screen/screen_support.h"
#include "screens/playlists/connection_check_screen.h"
#include "services/conncheck/connection_ports.h"
#include "ui_kit/kit_test_support.h"

namespace ombrix::screens::testing {
namespace {

using namespace ombrix::conncheck;
namespace keys = ui::keys;

// Drives the screen through a view harness while scripted ports answer in place of the network.
// The fixture hands the screen a factory, and each check it builds shares one ports object, so a
// test can change the answers between runs or even during one. Setting the hold event parks a
// check inside the name lookup, where a half-finished run can be inspected; releasing it lets the
// check go on to its report. Nothing runs after open() until a frame has ended. The last tests
// draw both the parked and the finished state at several window sizes.
const QDateTime kServerNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0), Qt::UTC);

// Answers from a script; the name lookup can be held until the test lets it go.
class ScriptedPorts final : public ConnectionPorts {
public:
  // The server time in both replies equals utc below, so the clock step sees no difference and
  // passes unless a test changes one of them.
  HttpProbe probe{204, kServerNow, ErrorKind::none};
  // A 404 from the API base still counts as a working server: the first test leaves this value
  // alone and ends with the green verdict.
  HttpProbe api{404, kServerNow, ErrorKind::none};
  DnsProbe dns{{{4, QStringLiteral("10.0.0.1")}}, ErrorKind::none};
  QDateTime utc = kServerNow;
  std::shared_ptr<AsyncEvent> hold;  // set: the lookup waits for it
  int resolves = 0;
  qint64 clock = 0;

  // Each read moves the time on by 85 ms, so two reads around a step (85, then 170) give a
  // duration of 85 ms without any real waiting.
  qint64 nowMs() override { return clock += 85; }
  QDateTime nowUtc() override { return utc; }
  // Only the host picks the reply; the path, headers and timeout play no part. A host other than
  // api.example gets the probe answer.
  platform::Task<HttpProbe> httpGet(QUrl uri, int, platform::HttpHeaders, bool) override {
    HttpProbe answer = uri.host() == QLatin1String("api.example") ? api : probe;
    co_return answer;
  }
  platform::Task<DnsProbe> resolve(QString, int) override {
    // Counted before the wait, so resolves == 1 tells a test that the check has reached the lookup
    // and is parked there.
    ++resolves;
    // The coroutine keeps its own reference, so the event stays alive while the lookup is
    // suspended even if a test resets hold.
    if (std::shared_ptr<AsyncEvent> h = hold) {
      auto waiter = h->wait();
      co_await waiter;
    }
    // Read after the wait, not before it: a test may replace dns while the lookup is held, and the
    // released run then sees the new answer.
    DnsProbe answer = dns;
    co_return answer;
  }
  // Connecting and the handshake below succeed for whatever address they get, so a failed run in
  // these tests comes from the lookup.
  platform::Task<ProbeOutcome> tcpConnect(QString, int, int) override { co_return ProbeOutcome{true, ErrorKind::none}; }
  platform::Task<ProbeOutcome> tlsHandshake(QString, QString, int, int) override {
    co_return ProbeOutcome{true, ErrorKind::none};
  }
};

// The host of apiBase must stay equal to the one httpGet compares with; otherwise the API step
// would be given the 204 meant for the probe.
ConnectionTargets targets() {
  ConnectionTargets t;
  t.probeUri = QUrl(QStringLiteral("https://probe.example/generate_204"));
  t.resolverIp = QStringLiteral("9.9.9.9");
  t.apiBase = QUrl(QStringLiteral("https://api.example/functions/v1"));
  return t;
}

class ConnectionCheckScreenTest : public ::testing::Test {
protected:
  // Puts a route under the screen, so that leaving it has somewhere to go and the route names can
  // be compared with just "home".
  void SetUp() override {
    auto home = std::make_unique<ui::Route>("home");
    QCoro::Task<QVariant> pushed = h.navigator().push(std::move(home));
  }
  void TearDown() override { dropPoppedRoutes(); }
  // The language is copied when this is called, so a test that wants another one has to set it
  // before open().
  ConnectionCheckScreen* open() {
    ConnectionCheckDeps deps;
    deps.strings = [lang = language] { return AppLocalizations::forLanguageCode(lang); };
    deps.dialogs = dialogHostOf(h);
    // The screen calls this for a run, not once for its lifetime, so the counter tells how many
    // checks were really made.
    deps.makeCheck = [this] {
      ++checks;
      return std::make_shared<ConnectionCheck>(ports, targets());
    };
    return ConnectionCheckScreen::open(std::move(deps));
  }
  // Rows follow the order of the steps: 0 is Internet, 1 the clock, 2 the name lookup. There are
  // seven, so an index above 6 is out of range.
  QVariantMap stepRow(ConnectionCheckScreen* s, int index) { return s->steps().at(index).toMap(); }

  kit::testing::KitScope kit;
  QString language = QStringLiteral("en");
  ui::ViewHarness h;
  // Shared with the checks, so a check that still holds the ports keeps them alive.
  std::shared_ptr<ScriptedPorts> ports = std::make_shared<ScriptedPorts>();
  int checks = 0;
};

TEST_F(ConnectionCheckScreenTest, StartsByItselfShowsTheRunAndEndsWithTheVerdict) {
  // Has to be set before the first frame, or the lookup would finish without stopping and there
  // would be no running state to look at.
  ports->hold = std::make_shared<AsyncEvent>();
  ConnectionCheckScreen* screen = open();
  EXPECT_EQ(screen->focusId(), "run");
  EXPECT_FALSE(screen->running());
  h.endFrame();  // the first frame starts the check
  h.advance(0);
  ASSERT_TRUE(pump(h, [&] { return ports->resolves == 1; }));
  EXPECT_TRUE(screen->running());
  EXPECT_FALSE(screen->hasReport());
  EXPECT_EQ(screen->verdictTone(), "checking");
  EXPECT_EQ(screen->verdictTitle(), english().connStateRunning());
  // Internet passed, clock passed ("Works"), dns running; finished segments are filled.
  EXPECT_EQ(stepRow(screen, 0).value("state"), "pass");
  // The detail of a passed Internet step is its measured time, so only the unit is compared.
  EXPECT_TRUE(stepRow(screen, 0).value("detail").toString().endsWith(" ms"));
  EXPECT_EQ(stepRow(screen, 1).value("detail"), english().connStatePass());
  EXPECT_EQ(stepRow(screen, 2).value("state"), "running");
  EXPECT_EQ(stepRow(screen, 6).value("detail"), "");
  EXPECT_EQ(stepRow(screen, 2).value("key"), "conn-step-dns");
  EXPECT_EQ(screen->segments(), (QStringList{"done", "done", "running", "pending", "pending", "pending", "pending"}));
  // OK on the run button does nothing while it runs.
  EXPECT_EQ(screen->runButton().label(), english().connStateRunning());
  h.tap(keys::Enter);
  EXPECT_EQ(checks, 1);

  // The lookup now returns its default answer, a single IPv4 address, and the verdict is still
  // green: having no IPv6 address is not a fault.
  ports->hold->set();
  ASSERT_TRUE(pump(h, [&] { return screen->hasReport(); }));
  EXPECT_FALSE(screen->running());
  EXPECT_EQ(screen->verdictTone(), "green");
  EXPECT_EQ(screen->verdictTitle(), english().connVerdictAllOk());
  EXPECT_EQ(screen->verdictAction(), english().connActionAllOk());
  EXPECT_FALSE(screen->reportCode().isEmpty());
  EXPECT_EQ(screen->reportCode(), screen->report()->reportCode);
  EXPECT_EQ(screen->runButton().label(), english().connRunAgain());
  EXPECT_EQ(screen->runButton().tone(), "accent");

  // Run again: a new check from a clean list.
  ports->hold.reset();
  ports->dns = DnsProbe{{}, ErrorKind::dns};
  h.tap(keys::Enter);
  // Checked before any pump: the key press itself makes the new check.
  EXPECT_EQ(checks, 2);
  ASSERT_TRUE(pump(h, [&] { return screen->hasReport(); }));
  EXPECT_EQ(stepRow(screen, 2).value("detail"), english().connErrDns());
  EXPECT_TRUE(stepRow(screen, 2).value("failed").toBool());
  // One failed lookup turns the verdict red although the Internet and clock steps pass.
  EXPECT_EQ(screen->verdictTone(), "red");
}

TEST_F(ConnectionCheckScreenTest, TextsOfStepsAndVerdictsTable) {
  const AppLocalizations s = english();
  StepResult clock;
  clock.step = CheckStep::clock;
  clock.state = CheckState::fail;
  // The sign is dropped in the text: a clock 7 minutes off in the negative direction reads as 7.
  clock.skewMinutes = -7;
  EXPECT_EQ(connection_texts::detail(s, clock), s.connClockOff(7));
  // Without a measured difference, a failed clock step falls back to the text of its error.
  clock.skewMinutes.reset();
  clock.error = ErrorKind::timeout;
  EXPECT_EQ(connection_texts::detail(s, clock), s.connErrTimeout());
  StepResult tls;
  tls.step = CheckStep::tls;
  tls.state = CheckState::skipped;
  EXPECT_EQ(connection_texts::detail(s, tls), s.connStateSkipped());
  tls.state = CheckState::pending;
  EXPECT_TRUE(connection_texts::detail(s, tls).isEmpty());
  // A failure that carries no cause still gets words, the general error text, instead of an empty
  // line.
  EXPECT_EQ(connection_texts::error(s, ErrorKind::none), s.connErrOther());
  EXPECT_EQ(connection_texts::error(s, ErrorKind::hostname), s.connErrHostname());
  EXPECT_EQ(connection_texts::verdict(s, ConnectionVerdict::serverSilent), s.connVerdictServerSilent());
  EXPECT_EQ(connection_texts::action(s, ConnectionVerdict::ipv6Broken), s.connActionIpv6());
  EXPECT_EQ(connection_texts::step(s, CheckStep::tcp6), s.connStepTcp6());
  EXPECT_EQ(connection_texts::state(s, CheckState::pending), s.connStateWaiting());
  EXPECT_EQ(ConnectionCheckScreen::stepKey(CheckStep::api), "conn-step-api");
}

TEST_F(ConnectionCheckScreenTest, LeavingStopsTheCheckAndArrowsMoveBetweenBackAndRun) {
  ports->hold = std::make_shared<AsyncEvent>();
  ConnectionCheckScreen* screen = open();
  h.endFrame();
  ASSERT_TRUE(pump(h, [&] { return ports->resolves == 1; }));
  h.tap(keys::ArrowUp);
  EXPECT_EQ(screen->focusId(), "back");
  h.tap(keys::ArrowDown);
  EXPECT_EQ(screen->focusId(), "run");
  // Back leaves during a run; the held step then ends without reaching anything.
  h.tap(keys::Escape);
  EXPECT_EQ(h.navigator().routeNames(), QStringList{"home"});
  ports->hold->set();
  h.advance(0);
  // The condition never holds, so this pumps for its full limit and gives late work from the
  // abandoned check time to show up.
  pump(h, [] { return false; }, 50);
  EXPECT_EQ(ports->resolves, 1);
}

TEST_F(ConnectionCheckScreenTest, RendersRunningAndFinished) {
  kit.reduceMotion(true);
  ports->hold = std::make_shared<AsyncEvent>();
  ConnectionCheckScreen* screen = open();
  h.endFrame();
  ASSERT_TRUE(pump(h, [&] { return ports->resolves == 1; }));
  QStringList errors = renderViews(QStringLiteral("conncheck_running"), {{ConnectionCheckScreen::viewUrl(), screen}});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  ports->dns = DnsProbe{{}, ErrorKind::dns};
  ports->hold->set();
  ASSERT_TRUE(pump(h, [&] { return screen->hasReport(); }));
  // A narrow window stacks the checklist over the verdict.
  errors = renderViews(QStringLiteral("conncheck_done"), {{ConnectionCheckScreen::viewUrl(), screen}},
                       {QSize(1280, 720), QSize(1920, 1080), QSize(800, 600), QSize(720, 1280)});
  EXPECT_TRUE(errors.isEmpty()) << errors.join('\n').toStdString();
  // A window resized across the line between the two layouts lays out as one drawn there.
  ui::RenderHarness harness{QSize(720, 1280)};
  // The same screen object is loaded once and then resized, so anything left over from the earlier
  // layout would show.
  ASSERT_TRUE(harness.load(screen_render::screenHostUrl(),
                           {{"views", QVariantList{ConnectionCheckScreen::viewUrl()}},
                            {"models", QVariantList{QVariant::fromValue<QObject*>(screen)}}}))
      << harness.errors().join('\n').toStdString();
  // Starting from the 720×1280 window, the first three sizes switch between portrait and landscape
  // each time.
  for (const QSize size : {QSize(1280, 720), QSize(720, 1280), QSize(1920, 1080), QSize(800, 600)}) {
    harness.view()->resize(size);
    // The picture is not used; the grab comes before the positions are read so that they belong to
    // the new size.
    harness.grab();
    const QStringList over = render_check::overlaps(harness.view()->rootObject());
    EXPECT_TRUE(over.isEmpty()) << size.width() << ": " << over.join('\n').toStdString();
    QQuickItem* verdict = harness.view()->rootObject()->findChild<QQuickItem*>(QStringLiteral("conn-verdict"));
    ASSERT_NE(verdict, nullptr);
    // Scene coordinates are needed because the item's own position is relative to its parent; at
    // 720 wide the right edge may not pass 720.
    const QRectF at = verdict->mapRectToScene(QRectF(0, 0, verdict->width(), verdict->height()));
    EXPECT_GE(at.left(), 0) << size.width();
    EXPECT_LE(at.right(), size.width()) << size.width();
  }
  EXPECT_TRUE(harness.errors().isEmpty()) << harness.errors().join('\n').toStdString();
}

// Running and finished in English and Arabic at 1280×720, 1920×1080 and the phone form: each
// step's state, the verdict, the report code and the buttons keep their letters inside their
// controls and centred in them.
class ConnectionCheckSweep : public ConnectionCheckScreenTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ConnectionCheckSweep, RunningAndFinishedKeepTheirTextsInTheirControls) {
  kit.reduceMotion(true);
  language = QString::fromLatin1(GetParam());
  const bool arabic = language == QLatin1String("ar");
  ports->hold = std::make_shared<AsyncEvent>();
  ConnectionCheckScreen* screen = open();
  h.endFrame();
  ASSERT_TRUE(pump(h, [&] { return ports->resolves == 1; }));
  // The language in the name keeps the English and Arabic results apart.
  QStringList faults = screen_render::sweepLayers(QStringLiteral("conncheck_running_") + language,
                                                  screen_render::shownLayers(h.navigator()),
                                                  render_check::tvAndPhoneSizes(), {arabic});
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
  ports->dns = DnsProbe{{}, ErrorKind::dns};
  ports->hold->set();
  ASSERT_TRUE(pump(h, [&] { return screen->hasReport(); }));
  faults = screen_render::sweepLayers(QStringLiteral("conncheck_done_") + language, screen_render::shownLayers(h.navigator()),
                                      render_check::tvAndPhoneSizes(), {arabic});
  EXPECT_TRUE(faults.isEmpty()) << faults.join('\n').toStdString();
}

// Names each case by its language code, which suits test names because they allow only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Language, ConnectionCheckSweep, ::testing::Values("en", "ar"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

}  // namespace
}  // namespace ombrix::screens::testing
