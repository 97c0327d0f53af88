// The once-per-identifier device-info report and the paced diagnostics line.
#include "device_support.h"

#include "platform/fake_clock.h"
#include "services/catalog/load_failure.h"
#include "services/crash/crash_reporter.h"
#include "services/device/device_diagnostics.h"
#include "services/device/device_info_report.h"
#include "support/demo_server.h"

#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QTimeZone>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <thread>

namespace ombrix::devtest {
namespace {

using platform::OJson;

// A recording backend: every body posted, answered with `status`.
struct Backend {
  std::vector<OJson> bodies;
  // An empty status stands for a transport error, where no HTTP answer came at all.
  std::optional<int> status = 200;

  // The returned function points at this object, so the Backend must stay in place while posts use
  // it. The status goes into the inner coroutine by value, fixing each answer at the moment of its
  // post.
  std::function<platform::Task<std::optional<int>>(OJson)> post() {
    return [this](OJson body) -> platform::Task<std::optional<int>> {
      bodies.push_back(body);
      return [](std::optional<int> s) -> platform::Task<std::optional<int>> { co_return s; }(status);
    };
  }
};

class ReportsTest : public DeviceTest {
protected:
  void SetUp() override {
    // The base set-up comes first because it installs the test's own preferences. The real posts
    // are then replaced, so nothing here reaches a network unless a test makes its own sender.
    DeviceTest::SetUp();
    report.post = backend.post();
    diagnostics.post = backend.post();
  }
  DeviceInfoReport report;
  DeviceDiagnostics diagnostics;
  Backend backend;
};

TEST_F(ReportsTest, InfoBodyShape) {
  device({{"manufacturer", "Contoso"}, {"model", "Desk"}, {"osRelease", "10 (19045)"}, {"totalMemMb", 8192}});
  DeviceInfoFacts facts = DeviceInfoFacts::fromDevice(QStringLiteral("windows"));
  facts.model = QString(80, 'M');  // longer than the device facts allow: cut when sent
  const OJson body = facts.toBody("OB:12:34:56:78:9A");
  // Comparing the whole text fixes the order of the keys as well as their values. The 80 letters
  // come out as 64, and 8192 MiB gives the class "high". The second literal needs its own
  // delimiter because "(19045)" followed by a quote would end a plain raw string.
  EXPECT_EQ(platform::dumpJson(body),
            R"({"mac":"OB:12:34:56:78:9A","platform":"windows","device_type":"windows","manufacturer":"Contoso","model":")" +
                std::string(64, 'M') + R"x(","os_version":"Windows 10 (19045)","ram_class":"high","app_version":"1.0.0"})x");
  device({});
  const OJson bare = DeviceInfoFacts::fromDevice().toBody("id");
  // Unknown facts leave their key out; they are not sent empty.
  EXPECT_FALSE(bare.contains("os_version"));
  EXPECT_FALSE(bare.contains("manufacturer"));
}

// The report names the system the program runs on; a Linux machine is never "Windows".
TEST_F(ReportsTest, InfoNamesTheSystemItRunsOn) {
#if defined(Q_OS_LINUX)
  EXPECT_EQ(DeviceInfoFacts::hostSystem(), "linux");
#elif defined(Q_OS_WIN)
  EXPECT_EQ(DeviceInfoFacts::hostSystem(), "windows");
#endif
  // The system name is put in front only when the release does not already contain it: "Ubuntu
  // 22.04.3 LTS" gains "Linux", the Debian text stays as it is.
  const struct {
    const char* system;
    const char* release;
    const char* osVersion;
  } cases[] = {
      {"linux", "Debian GNU Linux 12 (bookworm)", "Debian GNU Linux 12 (bookworm)"},
      {"linux", "Ubuntu 22.04.3 LTS", "Linux Ubuntu 22.04.3 LTS"},
      {"windows", "11 (22631)", "Windows 11 (22631)"},
  };
  for (const auto& c : cases) {
    device({{"osRelease", c.release}});
    const OJson body = DeviceInfoFacts::fromDevice(QString::fromLatin1(c.system)).toBody("id");
    ASSERT_TRUE(body.contains("os_version")) << c.release;
    EXPECT_EQ(body["platform"], c.system);
    EXPECT_EQ(body["device_type"], c.system);
    EXPECT_EQ(body["os_version"], c.osVersion) << c.release;
  }
  device({{"osRelease", "Debian GNU Linux 12 (bookworm)"}});
  // Without an argument the facts take the system the test runs on. Windows is left out of the
  // check below, since this release text would get its prefix there.
  const OJson here = DeviceInfoFacts::fromDevice().toBody("id");
  EXPECT_EQ(here["platform"], DeviceInfoFacts::hostSystem().toStdString());
  if (DeviceInfoFacts::hostSystem() != QLatin1String("windows")) {
    ASSERT_TRUE(here.contains("os_version"));
    EXPECT_EQ(here["os_version"], "Debian GNU Linux 12 (bookworm)");
  }
}

TEST_F(ReportsTest, InfoIsSentOncePerIdentifier) {
  // A blank identifier is refused before any post is made.
  EXPECT_FALSE(QCoro::waitFor(report.reportIfNeeded("   ")));
  EXPECT_TRUE(backend.bodies.empty());

  backend.status = 503;
  EXPECT_FALSE(QCoro::waitFor(report.reportIfNeeded("OB:01:02:03:04:05")));
  // The marker is written only after a successful answer, so a 503 or a lost connection leaves the
  // report to be tried again.
  EXPECT_FALSE(prefs->contains(device_report_keys::kInfoSentOnce));
  backend.status = std::nullopt;  // transport error
  EXPECT_FALSE(QCoro::waitFor(report.reportIfNeeded("OB:01:02:03:04:05")));
  backend.status = 200;
  EXPECT_TRUE(QCoro::waitFor(report.reportIfNeeded(" OB:01:02:03:04:05 ")));
  // The identifier is trimmed before use, and the preference holds its SHA-1, not the identifier
  // itself.
  EXPECT_EQ(prefs->getString(device_report_keys::kInfoSentOnce), sha1Hex("OB:01:02:03:04:05"));
  EXPECT_FALSE(QCoro::waitFor(report.reportIfNeeded("OB:01:02:03:04:05")));
  // The three posts are the 503, the transport error and the success. The blank identifier and the
  // repeat added none.
  EXPECT_EQ(backend.bodies.size(), 3u);
  EXPECT_TRUE(QCoro::waitFor(report.reportIfNeeded("OB:0A:0B:0C:0D:0E")));  // a new identifier
  EXPECT_EQ(backend.bodies.size(), 4u);
}

TEST_F(ReportsTest, ComposeTheLine) {
  device({{"totalMemMb", 2048}});
  // The sizes are rounded to whole pixels, giving 1920x1080. Routes not noted yet show as "-".
  setView(1919.6, 1080.4, 1.0);
  EXPECT_EQ(diagnostics.compose(DeviceDiagnostics::screen()), "v=1.0.0;e=l:-,v:-;r=copy;pf=false;res=1920x1080;ram=mid");
  diagnostics.noteRoute("mpv", true, "auto");
  // The space in the engine and the slash in the reason make both texts unusable, so each is
  // written as "-". A slash is what separates engine from reason in the line.
  diagnostics.noteRoute("media 3", false, "a/b");
  diagnostics.noteFallback("T:to");
  diagnostics.noteFallback("codec");
  diagnostics.noteCatalog("T:h503");
  // Fallbacks show their number and the latest code, so two notes give 2/codec. Without a screen
  // the "res" part is left out.
  EXPECT_EQ(diagnostics.compose(std::nullopt), "v=1.0.0;e=l:mpv/auto,v:-/-;r=copy;pf=false;ram=mid;fb=2/codec;c=T:h503");
  diagnostics.noteCatalog(QString(300, 'x'));
  // An overlong code is replaced by "-", not shortened.
  EXPECT_TRUE(diagnostics.compose(std::nullopt).endsWith(";c=-"));
  diagnostics.noteRoute(QString(40, 'e'), true, QString(40, 'r'));
  diagnostics.noteRoute(QString(40, 'e'), false, QString(40, 'r'));
  // Long route texts push the line past its limit, and here the line as a whole is cut to exactly
  // 180 characters.
  EXPECT_EQ(diagnostics.compose(QStringLiteral("1920x1080")).size(), 180);
}

// A catalogue load failure recorded on a worker reaches the diagnostics line on the UI
// thread and arms its flush; once the diagnostics object is gone, codes go nowhere.
TEST_F(ReportsTest, CatalogueLoadCodesReachTheLine) {
  device({{"totalMemMb", 2048}});
  {
    // A separate object in its own block, so that it can go away while codes are still being
    // recorded.
    DeviceDiagnostics followed;
    followed.post = backend.post();
    followed.followCatalogLoads();
    std::thread worker([] { CatalogLoadDiagnostics::record(CatalogLoadDiagnostics::forStatus(503).code); });
    worker.join();
    // The worker has finished, yet the code is not in the line: it crosses to this thread through
    // the event loop, which has not turned since.
    EXPECT_FALSE(followed.compose(std::nullopt).contains(";c="));  // posted, not yet delivered
    // A limit on the wait, so a code that never arrives fails the checks below instead of hanging
    // the test.
    QDeadlineTimer bound(60000);
    while (!followed.compose(std::nullopt).contains(";c=") && !bound.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(followed.compose(std::nullopt).endsWith(";c=T:h503")) << followed.compose(std::nullopt).toStdString();
    EXPECT_TRUE(followed.flushPending());
  }
  CatalogLoadDiagnostics::record(QStringLiteral("T:to"));  // no one follows: nothing happens
  // Turns the loop once more so that a delivery wrongly sent to the destroyed object would run
  // here, inside this test.
  QCoreApplication::processEvents();
  // The last code is kept outside any object, so it is cleared for the tests that follow.
  CatalogLoadDiagnostics::clearLastCode();
}

TEST_F(ReportsTest, DiagnosticsPacing) {
  QDateTime start = QDateTime::currentDateTime();
  // Starting at 9:00 keeps the steps up to the daily limit, a little over two hours, within one
  // local date. A start near midnight would reset the count halfway.
  start.setTime(QTime(9, 0));
  platform::FakeClock clock(start.toMSecsSinceEpoch());
  prefs->setString(device_report_keys::kMacAddress, "OB:01:02:03:04:05");
  device({{"totalMemMb", 2048}});
  // With no view the line has no "res" part, which keeps the expected text short.
  setView(0, 0, 1);

  // Route notes schedule nothing; other notes arm one timer, and a burst gives one flush
  // 20 s after the last note.
  diagnostics.noteRoute("mpv", true, "x");
  EXPECT_FALSE(diagnostics.flushPending());
  diagnostics.noteCatalog("c1");
  clock.advance(10'000);
  // The second note restarts the wait. Nothing goes out 19 s after it, although 29 s have passed
  // since the first; one more second sends a single line, with only the later code.
  diagnostics.noteCatalog("c2");
  clock.advance(19'000);
  EXPECT_TRUE(backend.bodies.empty());
  clock.advance(1'000);
  ASSERT_EQ(backend.bodies.size(), 1u);
  EXPECT_EQ(backend.bodies[0]["mac"], "OB:01:02:03:04:05");
  EXPECT_EQ(backend.bodies[0]["diag"], "v=1.0.0;e=l:mpv/x,v:-;r=copy;pf=false;ram=mid;c=c2");
  // The same line is not sent again, however late.
  clock.advance(16 * 60'000);
  EXPECT_FALSE(QCoro::waitFor(diagnostics.flush()));
  // A changed line goes out; the next one 14:59 after that send waits, at 15:00 it goes.
  diagnostics.noteCatalog("c3");
  clock.advance(20'000);
  ASSERT_EQ(backend.bodies.size(), 2u);
  const qint64 sentAt = clock.nowMs();
  diagnostics.noteCatalog("c4");
  // The timer fires 20 s after the note, but that is also only 20 s after the last send, so
  // nothing goes out.
  clock.advance(20'000);
  EXPECT_EQ(backend.bodies.size(), 2u);
  // The 20 s already passed are taken off: 879,000 ms more makes 899,000, or 14:59 after the send.
  // The next second reaches the full 15 minutes.
  clock.advance(14 * 60'000 + 59'000 - 20'000);
  EXPECT_FALSE(QCoro::waitFor(diagnostics.flush()));
  clock.advance(1'000);
  ASSERT_EQ(clock.nowMs() - sentAt, 15 * 60'000);
  EXPECT_TRUE(QCoro::waitFor(diagnostics.flush()));
  EXPECT_EQ(backend.bodies.size(), 3u);

  // At most 8 a local day: the ninth waits for the next date, where the count starts again.
  for (int i = 0; i < 5; ++i) {
    // Each round is longer than the pause and changes the line, so only the daily limit could stop
    // it. Five sends on top of three reach eight.
    clock.advance(16 * 60'000);
    diagnostics.noteCatalog(QStringLiteral("d%1").arg(i));
    EXPECT_TRUE(QCoro::waitFor(diagnostics.flush())) << i;
  }
  EXPECT_EQ(backend.bodies.size(), 8u);
  // The marker is kept in the preferences as four fields split by a bar; the third is the local
  // date and the fourth the number sent that day.
  QStringList marker = prefs->getString(device_report_keys::kDiagSent)->split('|');
  ASSERT_EQ(marker.size(), 4);
  EXPECT_EQ(marker[3], "8");
  clock.advance(16 * 60'000);
  diagnostics.noteCatalog("late");
  EXPECT_FALSE(QCoro::waitFor(diagnostics.flush()));
  EXPECT_EQ(backend.bodies.size(), 8u);
  QDateTime tomorrow = QDateTime::fromMSecsSinceEpoch(clock.nowMs()).addDays(1);
  tomorrow.setTime(QTime(8, 0));
  // The note "late" was held back, not lost: it goes out with the first flush of the new date.
  clock.setWallMs(tomorrow.toMSecsSinceEpoch());
  EXPECT_TRUE(QCoro::waitFor(diagnostics.flush()));
  marker = prefs->getString(device_report_keys::kDiagSent)->split('|');
  // Month and day have no leading zero, so the fifth of March ends in "-3-5".
  EXPECT_EQ(marker[2], QStringLiteral("%1-%2-%3").arg(tomorrow.date().year()).arg(tomorrow.date().month()).arg(tomorrow.date().day()));
  EXPECT_EQ(marker[3], "1");

  // A marker with three fields counts as none.
  prefs->setString(device_report_keys::kDiagSent, "x|1|2");
  diagnostics.noteCatalog("again");
  EXPECT_TRUE(QCoro::waitFor(diagnostics.flush()));
}

TEST_F(ReportsTest, NoDiagnosticsWhileReportsAreOff) {
  prefs->setString(device_report_keys::kMacAddress, "OB:01:02:03:04:05");
  prefs->setBool(crash_keys::kEnabledPref, false);
  ASSERT_FALSE(CrashReporter::instance().userEnabled());  // not read yet: the preference decides
  EXPECT_FALSE(QCoro::waitFor(diagnostics.flush()));
  EXPECT_TRUE(backend.bodies.empty());
  EXPECT_TRUE(QCoro::waitFor(report.reportIfNeeded("OB:01:02:03:04:05")));  // the device info still goes
  prefs->remove(crash_keys::kEnabledPref);
  EXPECT_TRUE(QCoro::waitFor(diagnostics.flush()));
  prefs->remove(device_report_keys::kMacAddress);
  diagnostics.noteCatalog("x");
  EXPECT_FALSE(QCoro::waitFor(diagnostics.flush()));
}

// The real POST to the demo backend's "device-info" function.
TEST_F(ReportsTest, PostsToTheBackend) {
  test::DemoServer demo;
  qputenv("OMBRIX_API_BASE", demo.apiBase().c_str());
  qputenv("OMBRIX_API_KEY", demo.apiKey().c_str());
  // A fresh report keeps its built-in post, unlike the fixture's, which records only.
  DeviceInfoReport real;
  EXPECT_TRUE(QCoro::waitFor(real.reportIfNeeded("OB:01:02:03:04:05")));
  qputenv("OMBRIX_API_KEY", "wrong");
  // A refused key is still an answer and gives its status. With no address set, below, there is no
  // status at all, so callers can tell the two apart.
  EXPECT_EQ(QCoro::waitFor(postDeviceInfo(OJson{{"mac", "x"}})), 401);
  qunsetenv("OMBRIX_API_BASE");
  qunsetenv("OMBRIX_API_KEY");
  EXPECT_FALSE(QCoro::waitFor(postDeviceInfo(OJson{{"mac", "x"}})));
}

}  // namespace
}  // namespace ombrix::devtest
