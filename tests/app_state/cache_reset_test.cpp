// The staged catalogue reset against a real catalog.db, real store directories and the fake
// clock: step order, a hanging step, failing steps, the database fallback, one shared run
// and the leftover sweep.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "cloudsync/cloudsync_test_support.h"
#include "platform/app_dirs.h"
#include "platform/fake_clock.h"
#include "platform/log.h"
#include "platform/async_event.h"
#include "services/catalog/cache_reset_service.h"
#include "services/catalog/catalog_database.h"

namespace ombrix {
namespace {

using platform::Task;

// Most ports only append their name to a shared order list, while the database, prepared-file and
// verify ports act on a catalog.db and plain files in a temporary directory, so a test can check
// the sequence as well as what is left on disk. A test takes the default ports, replaces some,
// moves them into a CacheResetService and calls runToEnd(), which starts the coroutine and then
// pumps Qt events and fake timers until a result arrives. Log lines are caught in a global list
// through a sink that the fixture installs and removes. The sweep tests need no service: they call
// sweepOrphanFiles() and the name tests behind its rules directly.
QStringList g_resetLog;
void resetTestSink(platform::LogLevel, const QString& line) { g_resetLog << line; }

Task<void> resetTestThrow(QString text) {
  throw std::runtime_error(text.toStdString());
  // Never reached, but it makes the function a coroutine, so the exception is kept in the task and
  // comes out at the co_await. The step that throws from the call itself is a separate case,
  // written as a plain lambda in the failure table.
  co_return;
}

// The gate is taken by value: the coroutine frame shares ownership, so the event stays alive while
// the step is suspended on it.
Task<void> resetTestHang(AsyncEventPtr gate) { co_await gate->wait(); }

Task<void> resetTestNote(QStringList* order, QString name) {
  order->append(name);
  co_return;
}

Task<bool> resetTestAnswer(bool answer) { co_return answer; }

// Answers true only if the live section reads back empty, so a clear that reports success but
// leaves channels behind still fails the verify step.
Task<bool> resetTestVerify(CatalogDatabase* db) {
  Task<ChannelList> read = db->readSection(QStringLiteral("live"));
  const ChannelList live = co_await read;
  co_return live.isEmpty();
}

// Callers drop the returned task and watch the optional instead. Both share ownership of it, so a
// run that finishes late never writes into a dead stack frame. If the awaited task threw, the
// optional would stay empty.
Task<void> resetTestCollect(Task<CatalogClearResult> task, std::shared_ptr<std::optional<CatalogClearResult>> out) {
  CatalogClearResult r = co_await task;
  *out = r;
}

// Runs events (waiting for the database worker's replies) and due fake timers until done().
void resetPumpUntil(platform::FakeClock& clock, const std::function<bool()>& done) {
  // The limit counts real time, independent of the fake clock, so a stuck run fails the test
  // instead of blocking it. The function can return with done() still false, which is why callers
  // check the condition again afterwards.
  QElapsedTimer guard;
  guard.start();
  while (!done() && guard.elapsed() < 60'000) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    clock.runDue();
  }
}

// The fatal assertion returns from this helper only: a failed open marks the test as failed, but
// the caller carries on. The file is closed by the QFile destructor, so its data is written by the
// time the helper returns.
void writeFile(const QString& path, const QByteArray& data = "x") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

class CacheResetTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    db = std::make_unique<CatalogDatabase>(dir.path());
    // One stored channel gives the clear something to remove; on an empty database the verify step
    // would pass without any clearing.
    QCoro::waitFor(db->replaceSection(QStringLiteral("live"),
                                      ChannelList{Channel(ChannelFields{"1", "News", "http://p.example/live/1.ts"})}));
    preparedDir = dir.path() + "/prepared";
    for (const char* f : {"movies.data", "movies.index", "series.data", "series.meta"}) writeFile(preparedDir + "/" + f);
    // The log is global, so lines from an earlier test have to go. The sink comes last, which
    // keeps messages from the set-up out of the list.
    g_resetLog.clear();
    platform::setLogSink(resetTestSink);
  }
  void TearDown() override {
    platform::setLogSink(nullptr);
    // A step still suspended on the gate holds pointers into this fixture. Opening the gate and
    // pumping lets it finish while those members exist.
    if (gate) gate->set();
    pump();
  }

  // Every step notes its name; db, prepared and verify work on the real files.
  CacheResetPorts ports() {
    CacheResetPorts p;
    auto note = [this](const char* name) {
      // The name is copied as a pointer to a string literal, so it stays valid after ports()
      // returns. The fixture is captured by pointer and has to outlive the run.
      return [this, name] { return resetTestNote(&order, QString::fromLatin1(name)); };
    };
    p.beginReset = [this] { order << "begin"; };
    p.endReset = [this] { order << "end"; };
    for (auto [slot, name] : std::initializer_list<std::pair<CacheResetPorts::Step*, const char*>>{
             {&p.latch, "latch"}, {&p.cancel, "cancel"}, {&p.migration, "migration"}, {&p.memory, "memory"},
             {&p.readers, "readers"}, {&p.stash, "stash"}, {&p.dropStash, "stash.drop"}, {&p.epg, "epg"},
             {&p.legacyFile, "legacyFile"}, {&p.httpCache, "httpCache"}, {&p.sweep, "sweep"}, {&p.prefs, "prefs"}})
      *slot = note(name);
    p.deletePrepared = [this](QString section) {
      order << "prepared." + section;
      QDir d(preparedDir);
      for (const QString& f : d.entryList({section + ".*"}, QDir::Files)) d.remove(f);
      // Borrows the note helper just to get a finished task. The empty name it appends is filtered
      // out again by stepsOnly().
      return resetTestNote(&order, {});
    };
    CatalogDatabase* database = db.get();
    p.db = [this, database] {
      order << "db";
      return database->clearAll();
    };
    p.dbReset = [this, database] {
      order << "dbReset";
      return database->hardReset();
    };
    p.verify = [this, database] {
      order << "verify";
      return resetTestVerify(database);
    };
    return p;
  }

  // The task starts running at the call, so midway() finds the reset already under way and can
  // move the clock while a step is pending. On a run that never ends the expectation fails and a
  // default result is returned, so the empty optional is not read.
  CatalogClearResult runToEnd(CacheResetService& service, const std::function<void()>& midway = {}) {
    auto out = std::make_shared<std::optional<CatalogClearResult>>();
    resetTestCollect(service.run(), out);
    if (midway) midway();
    resetPumpUntil(clock, [&] { return out->has_value(); });
    EXPECT_TRUE(out->has_value());
    return out->value_or(CatalogClearResult{});
  }
  void pump() { cloudsync_test::pumpEvents(clock, {}, 20); }
  QStringList stepsOnly() const {
    QStringList s = order;
    s.removeAll(QString());
    return s;
  }

  platform::FakeClock clock;
  // Declared before db, so destruction runs the other way round: the database object goes first,
  // then the directory that holds its file.
  QTemporaryDir dir;
  std::unique_ptr<CatalogDatabase> db;
  QString preparedDir;
  QStringList order;
  AsyncEventPtr gate;
};

TEST_F(CacheResetTest, RunsEveryStepInOrderAndEmptiesTheRealStores) {
  CacheResetService service(ports());
  const CatalogClearResult result = runToEnd(service);
  EXPECT_TRUE(result.ok()) << result.toString().toStdString();
  // There is no "dbReset" here: the fallback belongs to a failed clear only. "end" comes after
  // "verify", so the reset counts as active until the check is done.
  EXPECT_EQ(stepsOnly(), (QStringList{"begin", "latch", "cancel", "migration", "memory", "readers", "stash",
                                      "stash.drop", "prepared.movies", "prepared.series", "epg", "db", "legacyFile",
                                      "httpCache", "sweep", "prefs", "verify", "end"}));
  EXPECT_TRUE(QCoro::waitFor(db->readSection(QStringLiteral("live"))).isEmpty());
  EXPECT_TRUE(QDir(preparedDir).entryList(QDir::Files).isEmpty());
  EXPECT_EQ(result.toString(), QStringLiteral("CatalogClearResult(ok: true, failed: [])"));
}

TEST_F(CacheResetTest, AHangingDatabaseClearFallsBackToDeletingTheFile) {
  CacheResetPorts p = ports();
  gate = std::make_shared<AsyncEvent>();
  // Nothing opens this gate before TearDown(), so the clear can end only through the step's time
  // limit.
  p.db = [this, g = gate] {
    order << "db";
    return resetTestHang(g);
  };
  CacheResetService service(std::move(p));
  const QString file = db->filePath();
  ASSERT_TRUE(QFile::exists(file));
  const CatalogClearResult result = runToEnd(service, [&] {
    // The clock may move only once the clear has begun; advanced earlier, the time would count
    // against a preceding step.
    resetPumpUntil(clock, [&] { return order.contains("db"); });
    ASSERT_TRUE(order.contains("db"));
    clock.advance(CacheResetService::kStepTimeoutMs - 1);
    pump();
    EXPECT_FALSE(order.contains("dbReset")) << "the limit is not up yet";
    // One millisecond short of the limit, plus two, makes one past it, so the fallback is pinned
    // to the limit from both sides.
    clock.advance(2);
  });
  EXPECT_TRUE(result.ok()) << result.toString().toStdString();
  EXPECT_TRUE(order.contains("dbReset"));
  EXPECT_EQ(db->hardResetsForTests(), 1);
  EXPECT_TRUE(QCoro::waitFor(db->readSection(QStringLiteral("live"))).isEmpty()) << "a new, empty file";
  EXPECT_TRUE(g_resetLog.join('\n').contains("[CacheReset] db failed: timed out"));
}

TEST_F(CacheResetTest, FailuresAreCollectedAndTheRunGoesOn) {
  struct Case {
    const char* what;
    // Applied to a new set of default ports, so a case replaces just the steps it wants to break.
    std::function<void(CacheResetPorts&)> change;
    // Compared exactly and in run order. An empty list means that the failures are tolerated and
    // ok() stays true.
    QStringList failed;
  };
  const QString longText(500, QChar(u'e'));
  const std::vector<Case> cases{
      {"failing guide step", [&](CacheResetPorts& p) { p.epg = [longText] { return resetTestThrow(longText); }; },
       {"epg"}},
      {"step that throws before it starts",
       [](CacheResetPorts& p) { p.httpCache = []() -> Task<void> { throw std::runtime_error("at once"); }; },
       {"httpCache"}},
      {"stash steps are only logged",
       [](CacheResetPorts& p) {
         p.stash = [] { return resetTestThrow("park"); };
         p.dropStash = [] { return resetTestThrow("drop"); };
       },
       {}},
      {"verify answers false", [](CacheResetPorts& p) { p.verify = [] { return resetTestAnswer(false); }; },
       {"verify"}},
      {"db and its fallback fail",
       [](CacheResetPorts& p) {
         // Both throw, yet one "db" entry is expected: the fallback has no name of its own in the
         // result. The live section is already empty, because the first case ran the real clear;
         // with the seeded channel still there, resetTestVerify() would answer false.
         p.db = [] { return resetTestThrow("locked"); };
         p.dbReset = [] { return resetTestThrow("busy"); };
       },
       {"db"}},
      {"several", [](CacheResetPorts& p) {
         p.readers = [] { return resetTestThrow("r"); };
         // The port is called once per section, and each failing call is reported under its own
         // "prepared." name.
         p.deletePrepared = [](QString) { return resetTestThrow("p"); };
       },
       {"readers", "prepared.movies", "prepared.series"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    order.clear();
    g_resetLog.clear();
    CacheResetPorts p = ports();
    c.change(p);
    CacheResetService service(std::move(p));
    const CatalogClearResult result = runToEnd(service);
    EXPECT_EQ(result.failedSteps, c.failed);
    EXPECT_EQ(result.ok(), c.failed.isEmpty());
    EXPECT_TRUE(stepsOnly().endsWith("end"));
    // "prefs" sits near the end of the sequence, so finding it shows that an earlier failure did
    // not cut the run short.
    EXPECT_TRUE(stepsOnly().contains("prefs"));
  }
  // A long failure text is logged cut to 160 characters.
  order.clear();
  g_resetLog.clear();
  CacheResetPorts p = ports();
  p.epg = [longText] { return resetTestThrow(longText); };
  CacheResetService service(std::move(p));
  runToEnd(service);
  const QStringList lines = g_resetLog.filter("epg failed");
  ASSERT_EQ(lines.size(), 1);
  // The prefix pins the length: with 161 letters, an "e" would stand where the blank after the
  // colon is expected.
  EXPECT_TRUE(lines.first().endsWith("epg failed: " + QString(160, QChar(u'e'))));
}

TEST_F(CacheResetTest, ConcurrentCallersShareOneRun) {
  CacheResetPorts p = ports();
  gate = std::make_shared<AsyncEvent>();
  int latches = 0;
  // Hanging the first step keeps the first run unfinished while the second caller arrives.
  p.latch = [&latches, g = gate] {
    ++latches;
    return resetTestHang(g);
  };
  CacheResetService service(std::move(p));
  auto first = std::make_shared<std::optional<CatalogClearResult>>();
  auto second = std::make_shared<std::optional<CatalogClearResult>>();
  resetTestCollect(service.run(), first);
  resetTestCollect(service.run(), second);
  EXPECT_TRUE(service.isRunning());
  gate->set();
  resetPumpUntil(clock, [&] { return first->has_value() && second->has_value(); });
  ASSERT_TRUE(first->has_value() && second->has_value());
  EXPECT_EQ(latches, 1);
  EXPECT_EQ(stepsOnly().count("verify"), 1);
  EXPECT_FALSE(service.isRunning());
  // The slot is free again: a later call runs anew.
  runToEnd(service);
  EXPECT_EQ(latches, 2);
}

TEST(CacheResetSweep, LeftoversOlderThanTenMinutesGo) {
  platform::FakeClock clock(QDateTime::currentMSecsSinceEpoch());
  QTemporaryDir tmp;
  // Read from the fake clock, which stands still during the test. The file aged 599 seconds
  // therefore stays under the ten minutes however slowly the test runs.
  const qint64 now = platform::Clock::nowMs();
  struct File {
    const char* name;
    qint64 ageS;
    bool gone;
  };
  // The limit is 600 seconds, so 601 goes and 599 stays. Age alone is not enough: "epg_abc.xml"
  // has no digits and "notes.txt" fits no rule, so both survive.
  const std::vector<File> files{
      {"tvr_xc_live_raw_123.json.part", 601, true}, {"tvr_xc_live_raw_124.json.part", 599, false},
      {"tvr_movies_raw_1.json", 700, true},         {"epg_123.xml", 700, true},
      {"epg_123.xml.part", 700, true},              {"epg_abc.xml", 700, false},
      {"notes.txt", 9000, false},                   {"tvr_xc_vod_raw_1.json", 700, false},
  };
  for (const File& f : files) {
    const QString path = tmp.path() + "/" + f.name;
    writeFile(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    ASSERT_TRUE(file.setFileTime(QDateTime::fromMSecsSinceEpoch(now - f.ageS * 1000), QFileDevice::FileModificationTime));
  }
  QDir().mkpath(tmp.path() + "/tvr_live_raw_dir");  // not a plain file
  // Two rules share one directory, and the third names a directory that does not exist, which must
  // add nothing to the count. Four files are expected to go.
  const int removed = sweepOrphanFiles({{tmp.path(), isCatalogRawLeftover}, {tmp.path(), isEpgXmlLeftover},
                                        {tmp.path() + "/missing", isPreparedPartFile}});
  int expected = 0;
  for (const File& f : files) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(!QFile::exists(tmp.path() + "/" + f.name), f.gone);
    expected += f.gone ? 1 : 0;
  }
  EXPECT_EQ(removed, expected);
  EXPECT_TRUE(QDir(tmp.path() + "/tvr_live_raw_dir").exists());
}

TEST(CacheResetSweep, FileNameTests) {
  struct Case {
    bool (*test)(const QString&);
    const char* name;
    bool match;
  };
  // The raw-file test is tied to the start of the name but not its end, while the guide test
  // covers the whole name, so "epg_42.xml.gz" is refused. A bare ".kez.tmp" fails because
  // something has to precede the suffix.
  const std::vector<Case> cases{
      {isCatalogRawLeftover, "tvr_live_raw", true},        {isCatalogRawLeftover, "tvr_xc_series_raw_9.json", true},
      {isCatalogRawLeftover, "xtvr_live_raw", false},      {isCatalogRawLeftover, "tvr_xc_radio_raw", false},
      {isEpgXmlLeftover, "epg_42.xml", true},              {isEpgXmlLeftover, "epg_42.xml.part", true},
      {isEpgXmlLeftover, "epg_4a.xml", false},             {isEpgXmlLeftover, "epg_42.xml.gz", false},
      {isPreparedPartFile, "movies.data.part", true},      {isPreparedPartFile, "movies.data", false},
      {isEpgKezTmpLeftover, "epg_v7_0123456789ab.kez.tmp", true}, {isEpgKezTmpLeftover, ".kez.tmp", false},
      {isEpgKezTmpLeftover, "epg_v7_0123456789ab.kez", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.test(QString::fromLatin1(c.name)), c.match) << c.name;
}

TEST(CacheResetSweep, DefaultRulesCoverTheTemporaryAndNoBackupDirectories) {
  const QList<OrphanRule> rules = QCoro::waitFor(defaultOrphanRules());
  QStringList dirs;
  for (const OrphanRule& r : rules) dirs << r.dir;
  // Fatal, because the lines below index into the list; their positions also fix the order of the
  // first two rules and the last one.
  ASSERT_GE(rules.size(), 3);
  EXPECT_EQ(rules[0].dir, platform::AppDirs::temporary());
  EXPECT_TRUE(rules[0].test("tvr_live_raw_1"));
  EXPECT_TRUE(rules[1].test("epg_1.xml"));
  EXPECT_TRUE(rules.last().test("a.kez.tmp"));
}

}  // namespace
}  // namespace ombrix
