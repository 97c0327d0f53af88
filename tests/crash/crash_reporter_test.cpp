// The crash reporter's budgets, spacing, de-duplication, queue, key table, events,
// breadcrumbs and the user's choice.
#include "crash_test_support.h"

#include "platform/startup_tasks.h"

#include <QCoro/QCoroTask>
#include <cmath>
#include <limits>

namespace ombrix::crashtest {
namespace {

// Drives the crash reporter with a hand-moved clock and a recording sink, and reads the result
// from the sink's call strings and the reporter's counters. In those strings uncaught errors carry
// a 1, framework errors and events a 0. Tests on StartedReporter begin with a ready sink, so an
// accepted record goes straight out. Tests on ReporterTest control the start themselves, through
// the preference, init and the sink's gates, to see what is queued, dropped or flushed in each
// phase.
CrashError err(const char* type, const QString& text) { return CrashError::named(QString::fromLatin1(type), text); }

class StartedReporter : public ReporterTest {
protected:
  void SetUp() override {
    ReporterTest::SetUp();
    reporter = makeReporter();
    QCoro::waitFor(reporter->init());
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a sink
    // that isn't ready.
    ASSERT_TRUE(reporter->sinkReady());
  }
  std::unique_ptr<CrashReporter> reporter;
};

TEST_F(StartedReporter, ErrorSpacingAndBudget) {
  reporter->reportUncaught(err("StateError", "first"));
  clock.advance(1900);
  reporter->reportUncaught(err("StateError", "second"));  // too soon: dropped, not counted
  clock.advance(200);
  // 2100 ms after the first report but only 200 ms after the second: a dropped report does not
  // restart the 2 s spacing.
  reporter->reportUncaught(err("StateError", "third"));
  EXPECT_EQ(reporter->errorsAccepted(), 2);
  EXPECT_EQ(sink->errors(), QStringList({"error:1:uncaught:StateError: first", "error:1:uncaught:StateError: third"}));

  // Steps of exactly 2000 ms are enough for the spacing, and the differing texts keep
  // de-duplication out of it. Two of the 30 errors allowed in a run are used up, so 28 of these 40
  // get through. Uncaught and framework errors share the one budget.
  for (int i = 0; i < 40; ++i) {
    clock.advance(2000);
    reporter->reportFrameworkError(err("QtCritical", QStringLiteral("message %1").arg(i)));
  }
  EXPECT_EQ(reporter->errorsAccepted(), 30);
  EXPECT_EQ(sink->count("error:0:qt:QtCritical: message"), 28);
}

// A report still being written is a frame nobody awaits: the exit drain knows it and waits for
// it, so that a quit meanwhile leaves no frame behind.
TEST_F(StartedReporter, AReportBeingWrittenIsKnownToTheExitDrain) {
  // The sink notes the error at once but does not finish the write until the gate is set, which
  // holds the report's frame open.
  sink->errorGate = std::make_shared<AsyncEvent>();
  // Compared as a difference, since other tasks may be alive already.
  const int before = liveStartupTasks();
  reporter->reportUncaught(err("StateError", "written slowly"));
  EXPECT_EQ(sink->errors(), QStringList({"error:1:uncaught:StateError: written slowly"}));
  EXPECT_EQ(liveStartupTasks(), before + 1);
  sink->errorGate->set();
  drain();
  EXPECT_EQ(liveStartupTasks(), before);
}

TEST_F(StartedReporter, SameErrorOnceAMinute) {
  // Exactly 80 characters: the letters added below lie just outside the part that is compared.
  const QString head(80, 'x');
  reporter->reportUncaught(err("IoError", head + "A"));
  clock.advance(30'000);
  reporter->reportUncaught(err("IoError", head + "B"));  // differs only after 80 characters
  clock.advance(29'000);
  reporter->reportUncaught(err("IoError", head + "C"));  // 59 s after the first sighting
  EXPECT_EQ(reporter->errorsAccepted(), 1);
  clock.advance(2'000);
  // 61 s after "A" but only 2 s after "C". It is accepted, so repeats that were dropped do not
  // lengthen the minute.
  reporter->reportUncaught(err("IoError", head + "D"));
  EXPECT_EQ(reporter->errorsAccepted(), 2);
  clock.advance(3'000);
  reporter->reportUncaught(err("OtherError", head));  // another type is another error
  EXPECT_EQ(reporter->errorsAccepted(), 3);
  clock.advance(3'000);
  // An error without a text is still reported, with a placeholder in its place.
  reporter->reportUncaught(CrashError{QStringLiteral("Odd"), std::nullopt});
  EXPECT_EQ(sink->errors().last(), "error:1:uncaught:Odd: <unprintable>");
}

TEST_F(StartedReporter, TextsAndStacksAreScrubbed) {
  // The type name loses its colons but keeps the angle brackets, while the text goes through the
  // scrubber's rules.
  reporter->reportUncaught(err("ns::HttpError<int>", "GET http://bob:pw@x.tv/live/bob/pw/1.ts from 10.0.0.2"),
                           QStringLiteral("#0 open(/home/bob/a.db)\n#1 OB:12:34:56:78:9A"));
  EXPECT_EQ(sink->errors().last(), "error:1:uncaught:nsHttpError<int>: GET <url> from <ip>");
  // Without a stack the current one is taken.
  clock.advance(3000);
  reporter->reportFrameworkError(err("QmlError", "x"));
  EXPECT_FALSE(sink->errors().isEmpty());
}

TEST_F(StartedReporter, NamedEvents) {
  reporter->nonFatal("player_fallback", {{"why", 3}, {"vod", 0}});
  EXPECT_EQ(sink->errors().last(), "error:0:event:TovraEvent: player_fallback why=3 vod=0");
  // Other parameters do not make it another event: the name alone decides within the 60 s.
  reporter->nonFatal("player_fallback", {{"why", 4}});  // within 60 s
  // A name the reporter does not know is refused and does not count.
  reporter->nonFatal("made_up", {});
  EXPECT_EQ(reporter->eventsAccepted(), 1);
  // Bad, much_too_long_key, nan and inf are left out and take none of the six places, so a to f
  // fill them and g falls away. Whole numbers print without decimals, others with two: 4.0 gives 4
  // and -1.234 gives -1.23.
  reporter->nonFatal("codec_failure", {{"Bad", 1},
                                       {"much_too_long_key", 1},
                                       {"nan", std::nan("")},
                                       {"inf", std::numeric_limits<double>::infinity()},
                                       {"a", 2.5},
                                       {"b", 4.0},
                                       {"c", -1.234},
                                       {"d", 1},
                                       {"e", 1},
                                       {"f", 1},
                                       {"g", 1}});
  EXPECT_EQ(sink->errors().last(), "error:0:event:TovraEvent: codec_failure a=2.50 b=4 c=-1.23 d=1 e=1 f=1");
  // The clock stands still here: events with different names need no gap between them, unlike
  // errors. With the two accepted above that makes six.
  for (const char* name : {"auth_failure", "sync_paused", "catalog_load_failure", "connection_check_bad"}) {
    reporter->nonFatal(name);
  }
  EXPECT_EQ(reporter->eventsAccepted(), 6);
  // 20 a run, whatever the name.
  for (int i = 0; i < 20; ++i) {
    // Just past the 60 s for one name, so only the limit of 20 can stop an event. Six are used, so
    // 14 of these pass and the last six are dropped.
    clock.advance(61'000);
    reporter->nonFatal("sync_paused");
  }
  EXPECT_EQ(reporter->eventsAccepted(), 20);
  EXPECT_EQ(sink->count("error:0:event:"), 20);
}

TEST_F(StartedReporter, KeyTable) {
  // ok is what setKey must return. The type counts as well as the value: 5.0 is refused as a count
  // and the string "true" as a flag. Limits come in pairs, such as 99 accepted and 100 refused,
  // and a key outside the table, such as password, is refused outright.
  struct Case {
    const char* key;
    QVariant value;
    bool ok;
  } cases[] = {
      {"device_tier", "mid", true},        {"device_tier", "huge", false},   {"engine", "compat", true},
      {"engine", 1, false},                {"playlist_type", "m3u", true},   {"is_tv", true, true},
      {"is_tv", "true", false},            {"sync_paused", false, true},     {"build_number", 99999999, true},
      {"build_number", 100000000, false},  {"playlist_count", 99, true},     {"playlist_count", 100, false},
      {"playlist_count", 5.0, false},      {"app_version", "1.0.0", true},   {"app_version", "1.0.0+25", true},
      {"app_version", "v1", false},        {"locale", "en_US", true},        {"locale", "EN", false},
      {"screen", "/", true},               {"screen", "settings", true},     {"screen", "_x", false},
      {"screen", QString(41, 'a'), false}, {"password", "x", false},
  };
  // All cases run on one reporter in this order, so the checks after the loop also show that a
  // refused value leaves the earlier one alone: the count stays 99 after 100 and 5.0.
  for (const Case& c : cases) {
    EXPECT_EQ(reporter->setKey(QString::fromLatin1(c.key), c.value), c.ok) << c.key << " " << c.value.toString().toStdString();
  }
  const int sent = sink->count("key:locale=");
  EXPECT_TRUE(reporter->setKey("locale", "en_US"));  // unchanged: not sent again
  EXPECT_EQ(sink->count("key:locale="), sent);
  EXPECT_EQ(reporter->keyValue("playlist_count"), QVariant(99));
}

TEST_F(StartedReporter, Breadcrumbs) {
  reporter->breadcrumb("screen home");
  clock.advance(100);
  reporter->breadcrumb("screen settings");  // 100 ms later: dropped
  clock.advance(300);
  // 400 ms after the first breadcrumb, which is far enough. The one dropped in between does not
  // push the time back.
  reporter->breadcrumb("open http://x.example.com/a");
  reporter->breadcrumb("");
  clock.advance(300);
  reporter->breadcrumb("   ");  // empty once scrubbed: dropped without counting
  EXPECT_EQ(reporter->breadcrumbsSent(), 2);
  EXPECT_EQ(sink->count("log:"), 2);
  EXPECT_TRUE(sink->calls.contains("log:open <url>"));
}

// Unlike errors and keys, breadcrumbs are not kept for later.
TEST_F(ReporterTest, BreadcrumbsBeforeTheSinkIsReadyAreDropped) {
  auto reporter = makeReporter();
  reporter->breadcrumb("early");
  EXPECT_EQ(reporter->breadcrumbsSent(), 0);
}

TEST_F(ReporterTest, EarlyRecordsWaitForTheChoice) {
  auto reporter = makeReporter();
  EXPECT_TRUE(reporter->setKey("is_tv", false));  // kept until the sink is ready
  for (int i = 0; i < 11; ++i) {
    // Keeps the 2 s spacing, so that the queue's limit is what drops the eleventh.
    clock.advance(2000);
    reporter->reportUncaught(err("E", QStringLiteral("early %1").arg(i)));
  }
  EXPECT_EQ(reporter->queuedCount(), 10);  // the 11th is dropped
  QCoro::waitFor(reporter->init());
  EXPECT_EQ(reporter->queuedCount(), 0);
  EXPECT_EQ(sink->errors().size(), 10);
  // The order matters: the sink starts, collection is switched on and the waiting key is sent
  // before the queued errors, which follow oldest first.
  EXPECT_EQ(sink->calls.mid(0, 3), QStringList({"init", "collect:1", "key:is_tv=false"}));
  EXPECT_EQ(sink->errors().first(), "error:1:uncaught:E: early 0");
  // init runs once; later calls share it.
  QCoro::waitFor(reporter->init());
  EXPECT_EQ(sink->inits, 1);
}

TEST_F(ReporterTest, EarlyRecordsAreDroppedWhenReportsAreOff) {
  prefs->setBool(crash_keys::kEnabledPref, false);
  auto reporter = makeReporter();
  reporter->reportUncaught(err("E", "early"));
  // Nobody has read the preference yet, so the report is queued even though reports are off. init
  // reads the choice and empties the queue without starting the sink.
  EXPECT_EQ(reporter->queuedCount(), 1);
  QCoro::waitFor(reporter->init());
  EXPECT_EQ(reporter->queuedCount(), 0);
  EXPECT_EQ(sink->inits, 0);
  EXPECT_FALSE(reporter->enabled());
  clock.advance(3000);
  reporter->reportUncaught(err("E", "later"));
  reporter->nonFatal("auth_failure");
  EXPECT_EQ(reporter->queuedCount(), 0);
  EXPECT_EQ(reporter->errorsAccepted(), 1);  // only the early one counted
  EXPECT_EQ(reporter->eventsAccepted(), 0);
}

TEST_F(ReporterTest, RecordsWhileTheSinkStartsAreDropped) {
  sink->initGate = std::make_shared<AsyncEvent>();
  auto reporter = makeReporter();
  auto started = reporter->init();
  // Runs init up to the closed gate: the choice is known and the sink is not ready. In this phase
  // a report is neither sent nor queued.
  drain();
  ASSERT_TRUE(reporter->userEnabled());
  reporter->reportUncaught(err("E", "while starting"));
  EXPECT_EQ(reporter->queuedCount(), 0);
  sink->initGate->set();
  QCoro::waitFor(std::move(started));
  EXPECT_TRUE(reporter->sinkReady());
  EXPECT_TRUE(sink->errors().isEmpty());
}

// A quit while the sink still starts: the exit drain knows the start and waits for it, so the
// start's frames end before the program does.
TEST_F(ReporterTest, ASinkStillStartingIsKnownToTheExitDrain) {
  sink->initGate = std::make_shared<AsyncEvent>();
  const int before = liveStartupTasks();
  auto reporter = makeReporter();
  auto started = reporter->init();
  drain();
  EXPECT_EQ(liveStartupTasks(), before + 1);
  sink->initGate->set();
  // Lets the start run to its end without awaiting it, as the exit drain would have to.
  drain();
  EXPECT_TRUE(started.isReady());
  EXPECT_EQ(liveStartupTasks(), before);
}

// The start deferred past the first frame: a close during the delay ends the run before it, so
// it never begins (the exit drain waits only for what already runs).
TEST_F(ReporterTest, AStartDeferredPastTheBeginningOfTheExitNeverBegins) {
  for (const bool exiting : {false, true}) {
    SCOPED_TRACE(exiting ? "the exit began during the delay" : "still running");
    // With the gate closed, a start that begins stays unfinished and so shows up in the count of
    // live tasks.
    sink->initGate = std::make_shared<AsyncEvent>();
    auto reporter = makeReporter();
    reporter->startAfter(5000);
    clock.advance(4000);
    if (exiting) markExitBegun();
    const int before = liveStartupTasks();
    // Reaches exactly the 5000 ms of startAfter. The count was taken just before, so a difference
    // can only come from this step.
    clock.advance(1000);
    drain();
    if (exiting) {
      EXPECT_EQ(liveStartupTasks(), before) << "a start began";
    } else {
      EXPECT_EQ(liveStartupTasks(), before + 1) << "no start began";
      sink->initGate->set();
      QCoro::waitFor(reporter->init());
      EXPECT_TRUE(reporter->sinkReady());
    }
    // The exit mark outlives the reporter, so it is cleared for the next pass and for later tests.
    resetExitBegunForTests();
  }
}

TEST_F(ReporterTest, SinkThatNeverStartsGivesUpAfter15Seconds) {
  sink->initGate = std::make_shared<AsyncEvent>();
  auto reporter = makeReporter();
  reporter->reportUncaught(err("E", "queued"));
  auto started = reporter->init();
  drain();
  clock.advance(14'999);
  drain();
  // At 14,999 ms the report still waits. One more millisecond ends the wait and drops the queue.
  EXPECT_EQ(reporter->queuedCount(), 1);
  clock.advance(1);
  QCoro::waitFor(std::move(started));
  EXPECT_FALSE(reporter->sinkReady());
  EXPECT_EQ(reporter->queuedCount(), 0);
  clock.advance(3000);
  reporter->reportUncaught(err("E", "later"));
  EXPECT_EQ(reporter->queuedCount(), 0);
  // Lets the sink's hanging start finish before the fixture goes away.
  sink->initGate->set();
  drain();
}

TEST_F(ReporterTest, TurningReportsOffAndOnAgain) {
  auto reporter = makeReporter();
  QCoro::waitFor(reporter->init());
  ASSERT_TRUE(reporter->enabled());
  QCoro::waitFor(reporter->setUserEnabled(false));
  EXPECT_FALSE(reporter->enabled());
  EXPECT_EQ(prefs->getBool(crash_keys::kEnabledPref), false);
  // Collection stops before the stored reports are deleted.
  EXPECT_EQ(sink->calls.mid(sink->calls.size() - 2), QStringList({"collect:0", "delete"}));
  reporter->reportUncaught(err("E", "while off"));
  EXPECT_TRUE(sink->errors().isEmpty());

  QCoro::waitFor(reporter->setUserEnabled(true));
  EXPECT_TRUE(reporter->sinkReady());
  EXPECT_EQ(sink->inits, 1);  // not initialised twice
  EXPECT_EQ(sink->calls.last(), "collect:1");
  // No clock step is needed: the report dropped while reports were off did not start the spacing.
  reporter->reportUncaught(err("E", "back on"));
  EXPECT_EQ(sink->errors().size(), 1);
}

TEST_F(ReporterTest, LoadSettingKeepsAChoiceMadeInThisRun) {
  auto reporter = makeReporter();
  // With no stored preference the answer is on, but that default is not recorded as the user's
  // choice.
  EXPECT_TRUE(QCoro::waitFor(reporter->loadSetting()));
  EXPECT_FALSE(reporter->userEnabled());  // absent preference: still not read as a choice
  prefs->setBool(crash_keys::kEnabledPref, false);
  EXPECT_FALSE(QCoro::waitFor(reporter->loadSetting()));
  EXPECT_EQ(reporter->userEnabled(), false);
  EXPECT_FALSE(reporter->enabled());
  // A choice made before the user opens the setting is not undone by an old preference.
  auto other = makeReporter();
  QCoro::waitFor(other->setUserEnabled(true));
  // setUserEnabled stored true, so an old false is put back to see that loadSetting does not let
  // it override this run's choice.
  prefs->setBool(crash_keys::kEnabledPref, false);
  QCoro::waitFor(other->loadSetting());
  EXPECT_TRUE(other->enabled());
  EXPECT_EQ(sink->inits, 0);  // the scheduled start was not reached: nothing started
}

}  // namespace
}  // namespace ombrix::crashtest
