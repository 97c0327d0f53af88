/*
 * Checks a sweep that deletes old, unlisted images from a cache directory, and the scheduling that
 * decides when it runs. The fixture tests build a directory and a JSON index under a temporary
 * root, sweep with a fixed time, then compare the report with what is left on disk. The
 * maintenance tests drive whole runs through the Qt event loop and read the outcome from a stamp
 * in the preferences, which a run writes only when it counts as finished. The app root and the
 * recheck hook outlive a test's own objects, so tests that set them also reset them.
 */
#include "platform/app_dirs.h"
#include "platform/clock.h"
#include "platform/fake_clock.h"
#include "platform/preferences.h"
#include "services/images/image_cache_maintenance.h"
#include "services/images/image_cache_sweeper.h"
#include "ui/engine/lifecycle.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace ombrix {
namespace {

// Passed to the sweep as the current time, and file ages count back from it, so results do not
// depend on the day the tests run.
constexpr qint64 kSweepNow = 1'800'000'000'000;

class SweepFixture : public ::testing::Test {
protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test works without its
    // directory.
    ASSERT_TRUE(root.isValid());
    dir = root.filePath("cache");
    // The index lies beside the cache directory, not in it, so it is neither scanned nor counted
    // in the directory listings below.
    repo = root.filePath("cache.json");
    QDir().mkpath(dir);
  }
  // Creates a file whose modification time lies ageMs before kSweepNow: an age of 2 * kSweepDayMs
  // is past the one-day minimum that sweep() passes, half a day is not.
  QString put(const QString& name, qint64 ageMs, const QByteArray& bytes = "img") {
    const QString path = dir + u'/' + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.flush();  // a write flushed later would move the time set below
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(kSweepNow - ageMs), QFileDevice::FileModificationTime);
    f.close();
    return path;
  }
  // Replaces the whole index, so one test can try several in turn. The QFile closes on return,
  // which puts the text on disk before the sweep reads it.
  void writeRepo(const QByteArray& text) {
    QFile f(repo);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    f.write(text);
  }
  SweepReport sweep(int maxDeletes = kSweepMaxDeletes) {
    return sweepImageCacheDirSync(dir, maxDeletes, kSweepDayMs, kSweepNow, repo);
  }

  QTemporaryDir root;
  QString dir, repo;
};

const char* kListed = "0a1b2c3d-0000-4000-8000-000000000001.jpg";

// The one file is old, unlisted and named like a cache file, so a sweep that went ahead would
// delete it. Its survival at the end shows that each abort came before a deletion.
TEST_F(SweepFixture, AbortsBeforeDeletingAnything) {
  writeRepo("[]");
  put("0a1b2c3d-0000-4000-8000-00000000000f.jpg", 2 * kSweepDayMs);
  EXPECT_EQ(sweep().abort, SweepAbort::repoEmpty);
  // One entry without a relativePath is enough to reject the whole index, although the entry
  // before it is good.
  writeRepo(R"([{"relativePath":"a.jpg"},{"key":"x"}])");
  EXPECT_EQ(sweep().abort, SweepAbort::repoUnparseable);
  writeRepo("{not json");
  EXPECT_EQ(sweep().abort, SweepAbort::repoUnparseable);
  // The index is well formed here, but no name in it matches a file in the directory. The scan has
  // to happen to find that out, hence scanned is 1 while deleted stays 0.
  writeRepo(R"([{"relativePath":"sub/other.jpg"}])");
  const SweepReport none = sweep();
  EXPECT_EQ(none.abort, SweepAbort::noOverlap);
  EXPECT_EQ(none.scanned, 1);
  EXPECT_EQ(none.deleted, 0);
  QFile::remove(repo);
  EXPECT_EQ(sweep().abort, SweepAbort::repoMissing);
  // The index is gone too by now, so this also fixes the precedence: a missing directory is
  // reported ahead of a missing index.
  EXPECT_EQ(sweepImageCacheDirSync(root.filePath("nope"), 10, kSweepDayMs, kSweepNow, repo).abort, SweepAbort::dirMissing);
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 1);
}

TEST_F(SweepFixture, DeletesOnlyOldUnlistedCacheNamedPlainFiles) {
  writeRepo(QByteArray(R"([{"relativePath":"C:\\cache\\)") + kListed + R"("}])");
  put(kListed, 3 * kSweepDayMs);
  // The five bytes written here are what freedBytes must report.
  const QString old = put("0a1b2c3d-0000-4000-8000-000000000002.jpg", 2 * kSweepDayMs, "12345");
  const QString young = put("0a1b2c3d-0000-4000-8000-000000000003.jpg", kSweepDayMs / 2);
  // Differs from a deletable name only in its upper-case hex digits, which is enough for the sweep
  // to leave it alone.
  const QString upper = put("0A1B2C3D-0000-4000-8000-000000000004.jpg", 2 * kSweepDayMs);
  const QString other = put("notes.txt", 2 * kSweepDayMs);
  // A link named like a cache file, pointing at a file outside the directory.
  const QString outside = root.filePath("precious.jpg");
  QFile(outside).open(QIODevice::WriteOnly);
  ASSERT_TRUE(QFile::link(outside, dir + "/0a1b2c3d-0000-4000-8000-000000000005.jpg"));

  const SweepReport r = sweep();
  EXPECT_EQ(r.abort, SweepAbort::none);
  // Orphans counts just the file that qualifies; the young one, the two with other names and the
  // link are left out of it.
  EXPECT_EQ(r.orphans, 1);
  EXPECT_EQ(r.deleted, 1);
  EXPECT_EQ(r.freedBytes, 5);
  EXPECT_FALSE(QFile::exists(old));
  // The listed file is three days old, older than the deleted one, so only its entry in the index
  // keeps it.
  for (const QString& kept : {young, upper, other, outside, dir + u'/' + kListed}) EXPECT_TRUE(QFile::exists(kept)) << kept.toStdString();
}

// Five orphans aged 10, 9, 8, 7 and 6 days meet a limit of 3: those of 10, 9 and 8 days go, and
// indexes 3 and 4 stay.
TEST_F(SweepFixture, DeletionLimitTakesTheOldestFirst) {
  writeRepo(QByteArray(R"([{"relativePath":")") + kListed + R"("}])");
  put(kListed, 3 * kSweepDayMs);
  QStringList names;
  for (int i = 0; i < 5; ++i) {
    names << QStringLiteral("0a1b2c3d-0000-4000-8000-00000000010%1.png").arg(i);
    put(names.last(), (10 - i) * kSweepDayMs);  // the first is the oldest
  }
  const SweepReport r = sweep(3);
  // The limit caps deletions, not the count, so the report still shows how many orphans were
  // found.
  EXPECT_EQ(r.orphans, 5);
  EXPECT_EQ(r.deleted, 3);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(QFile::exists(dir + u'/' + names[i]), i >= 3) << i;
  // Two orphans remain at this point, so zero means delete nothing rather than no limit.
  EXPECT_EQ(sweep(0).deleted, 0);
}

// Between the listing and the deletion one orphan becomes a link to a file outside the
// directory and another is written again: both are skipped, the rest go.
QString g_sweepOutsideTarget;
// The hook is a plain function pointer and can't capture anything, so the link target reaches it
// through the global. It picks its files by the end of the path and leaves others untouched.
void swapOrphansBehindTheSweep(const QString& path) {
  if (path.endsWith("000000000201.jpg")) {
    // QFile::link does not overwrite an existing name, so the file has to go first.
    QFile::remove(path);
    QFile::link(g_sweepOutsideTarget, path);
  } else if (path.endsWith("000000000202.jpg")) {
    QFile f(path);
    f.open(QIODevice::Append);
    f.write("again");
    f.flush();
    // One second before kSweepNow makes the file far younger than a day, so an age that was old
    // enough at the listing no longer is.
    f.setFileTime(QDateTime::fromMSecsSinceEpoch(kSweepNow - 1000), QFileDevice::FileModificationTime);
  }
}

TEST_F(SweepFixture, RecheckSkipsFilesChangedAfterTheListing) {
  writeRepo(QByteArray(R"([{"relativePath":")") + kListed + R"("}])");
  put(kListed, 3 * kSweepDayMs);
  g_sweepOutsideTarget = root.filePath("outside.jpg");
  QFile(g_sweepOutsideTarget).open(QIODevice::WriteOnly);
  const QString linked = put("0a1b2c3d-0000-4000-8000-000000000201.jpg", 2 * kSweepDayMs);
  const QString rewritten = put("0a1b2c3d-0000-4000-8000-000000000202.jpg", 2 * kSweepDayMs);
  const QString plain = put("0a1b2c3d-0000-4000-8000-000000000203.jpg", 2 * kSweepDayMs);
  setSweepBeforeRecheckHookForTests(&swapOrphansBehindTheSweep);
  const SweepReport r = sweep();
  // Cleared right after the sweep, before the checks, so that later sweeps run without the swap.
  setSweepBeforeRecheckHookForTests(nullptr);
  // Counted from the listing, before the hook changed two of the files; only the untouched one is
  // then deleted.
  EXPECT_EQ(r.orphans, 3);
  EXPECT_EQ(r.deleted, 1);
  EXPECT_TRUE(QFileInfo(linked).isSymLink());
  EXPECT_TRUE(QFile::exists(g_sweepOutsideTarget));
  EXPECT_TRUE(QFile::exists(rewritten));
  EXPECT_FALSE(QFile::exists(plain));
}

// No stamp means due, an hour after the stamp is too early, and exactly one interval after it is
// due again. A stamp ahead of the clock counts as due, or a clock once set wrong could block
// sweeps for a long time.
TEST(ImageCacheMaintenance, DueRulesAndStamp) {
  EXPECT_TRUE(ImageCacheMaintenance::isDue(1000, std::nullopt));
  EXPECT_FALSE(ImageCacheMaintenance::isDue(1000 + 3600000, 1000));
  EXPECT_TRUE(ImageCacheMaintenance::isDue(1000 + ImageCacheMaintenance::kIntervalMs, 1000));
  EXPECT_TRUE(ImageCacheMaintenance::isDue(1000, 5000));  // a stamp in the future

  QTemporaryDir root;
  platform::AppDirs::setRootForTests(root.path());
  platform::MemoryPreferences prefs;
  ImageCacheMaintenance m(&prefs);
  // The second argument is the pause between caches in milliseconds; zero lets the run finish at
  // once.
  m.setKeysForTests({QStringLiteral("neverUsedCache")}, 0);
  EXPECT_TRUE(QCoro::waitFor(m.runIfDue()));  // the missing cache does not hold the stamp back
  ASSERT_TRUE(prefs.getInt("image_cache_sweep_last_ms"));
  // The first run has just written the stamp, so this one is refused as not due.
  EXPECT_FALSE(QCoro::waitFor(m.runIfDue()));
  platform::AppDirs::setRootForTests({});
}

// A run that hits its deletion limit leaves the stamp alone, so the next pause sweeps on.
TEST(ImageCacheMaintenance, OrphansLeftHoldTheStampBack) {
  QTemporaryDir root;
  platform::AppDirs::setRootForTests(root.path());
  const QString key = QStringLiteral("limitCache");
  const QString dir = imageCacheDirPath(key);
  QDir().mkpath(dir);
  // QFile does not create missing folders, so both directories must exist before the files are
  // opened.
  QDir().mkpath(platform::AppDirs::appSupport());
  const QString listed = QStringLiteral("0a1b2c3d-0000-4000-8000-000000000301.jpg");
  QFile repo(imageCacheRepoJsonPath(key));
  ASSERT_TRUE(repo.open(QIODevice::WriteOnly));
  repo.write("[{\"relativePath\":\"" + listed.toUtf8() + "\"}]");
  repo.close();
  // The run takes its own time instead of kSweepNow, so the ages have to count back from the real
  // clock.
  const QDateTime old = QDateTime::fromMSecsSinceEpoch(platform::Clock::nowMs() - 2 * kSweepDayMs);
  // File 301 is the listed one, which leaves 302 to 304 as three orphans.
  for (int i = 1; i <= 4; ++i) {
    QFile f(dir + QStringLiteral("/0a1b2c3d-0000-4000-8000-00000000030%1.jpg").arg(i));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.setFileTime(old, QFileDevice::FileModificationTime);
  }
  platform::MemoryPreferences prefs;
  ImageCacheMaintenance m(&prefs);
  // With a limit of 2 the first run deletes two of three orphans and leaves two files and no
  // stamp. The second is therefore due at once, deletes the last orphan and writes the stamp.
  m.setKeysForTests({key}, 0, 2);
  EXPECT_TRUE(QCoro::waitFor(m.runIfDue()));
  EXPECT_FALSE(prefs.getInt("image_cache_sweep_last_ms"));
  EXPECT_EQ(QDir(dir).entryList(QDir::Files).size(), 2);
  EXPECT_TRUE(QCoro::waitFor(m.runIfDue()));
  EXPECT_TRUE(prefs.getInt("image_cache_sweep_last_ms"));
  EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList{listed});
  platform::AppDirs::setRootForTests({});
}


// The application's exit stops a run in its pause between caches: its frame ends within a few
// loop turns (the exit drain's), with no stamp, and no run starts after.
TEST(ImageCacheMaintenance, StopAtExitEndsARunInItsPause) {
  QTemporaryDir root;
  platform::AppDirs::setRootForTests(root.path());
  platform::MemoryPreferences prefs;
  ImageCacheMaintenance m(&prefs);
  m.setKeysForTests({QStringLiteral("firstCache"), QStringLiteral("secondCache")}, 3600000);
  std::weak_ptr<void> held;
  // The run owns the guard while the test keeps only a weak pointer, so held expires once the run
  // has let go of it.
  m.setRunGuard([&held] {
    auto guard = std::make_shared<int>(0);
    held = guard;
    return std::shared_ptr<void>(guard);
  });
  platform::Task<bool> run = m.runIfDue();
  QDeadlineTimer bound(2000);
  while (!bound.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);  // into the hour's pause
  // Without a run still waiting and holding its guard, the stop below would prove nothing.
  ASSERT_TRUE(m.running());
  ASSERT_FALSE(held.expired());

  m.stop();
  // Ten seconds against a pause of an hour: a run that ends within this bound was cut short, not
  // waited out.
  QDeadlineTimer drain(10000);
  while (m.running() && !drain.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_FALSE(m.running());
  EXPECT_TRUE(held.expired());
  EXPECT_FALSE(prefs.getInt("image_cache_sweep_last_ms"));
  // With no stamp a run would be due, so the refusal comes from the earlier stop.
  EXPECT_FALSE(QCoro::waitFor(m.runIfDue()));
  platform::AppDirs::setRootForTests({});
}

// Closing the window walks through "paused" on its way to "detached": that must not start a
// sweep the quitting program can't finish. A pause that holds does sweep.
TEST(ImageCacheMaintenance, SweepsOnAPauseThatHoldsNotOnTheWayOut) {
  QTemporaryDir root;
  platform::AppDirs::setRootForTests(root.path());
  const auto settle = [](const std::function<bool()>& done) {
    // Waits on the event, bounded only so a broken build can't hang the suite.
    QDeadlineTimer bound(120000);
    do {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (!done() && !bound.hasExpired());
  };
  platform::MemoryPreferences prefs;
  ImageCacheMaintenance m(&prefs);
  m.setKeysForTests({QStringLiteral("neverUsedCache")}, 0);
  ui::LifecycleTracker lifecycle;
  m.scheduleAfterStartup(lifecycle);
  lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true);
  lifecycle.update(Qt::ApplicationActive, QWindow::Hidden, false);
  ASSERT_EQ(lifecycle.state(), ui::AppLifecycleState::Detached);
  // Gives a sweep that was wrongly queued the loop turns it would need to start and show itself.
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
  EXPECT_FALSE(m.running());
  EXPECT_FALSE(prefs.getInt("image_cache_sweep_last_ms"));

  lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true);
  // The window stays present while the application is suspended, so the state does not move on to
  // detached and the sweep goes ahead.
  lifecycle.update(Qt::ApplicationSuspended, QWindow::Windowed, true);
  settle([&] { return prefs.getInt("image_cache_sweep_last_ms").has_value(); });
  EXPECT_TRUE(prefs.getInt("image_cache_sweep_last_ms"));
  platform::AppDirs::setRootForTests({});
}

// Desktops never report "paused": a window hidden or minimised for a minute is the
// background there, and a due sweep also runs 30 s after start. Closing the window or
// coming back within the minute starts nothing.
TEST(ImageCacheMaintenance, DesktopSweepsWhenHiddenForAMinuteAndAtStart) {
  QTemporaryDir root;
  platform::AppDirs::setRootForTests(root.path());
  platform::FakeClock clock;
  // For outcomes that must happen: fires due timers of the fake clock and handles events until the
  // condition holds.
  const auto settle = [&clock](const std::function<bool()>& done) {
    QDeadlineTimer bound(120000);  // a broken build must not hang the suite
    do {
      clock.runDue();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    } while (!done() && !bound.hasExpired());
  };
  // For outcomes that must not happen: a fixed number of turns, since there is no event to wait
  // for.
  const auto idle = [&clock] {
    for (int i = 0; i < 20; ++i) {
      clock.runDue();
      QCoreApplication::processEvents();
    }
  };
  const QString stamp = QStringLiteral("image_cache_sweep_last_ms");

  {  // at start, when due
    platform::MemoryPreferences prefs;
    ImageCacheMaintenance m(&prefs);
    m.setKeysForTests({QStringLiteral("neverUsedCache")}, 0);
    ui::LifecycleTracker lifecycle;
    lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true);
    m.scheduleAfterStartup(lifecycle);
    // One millisecond short of the delay nothing may run; the single millisecond added below makes
    // the timer due.
    clock.advance(ImageCacheMaintenance::kStartupDelayMs - 1);
    idle();
    EXPECT_FALSE(prefs.getInt(stamp));
    clock.advance(1);
    settle([&] { return prefs.getInt(stamp).has_value(); });
    // The fake clock moves only through advance, so the stamp can be compared exactly.
    EXPECT_EQ(prefs.getInt(stamp), clock.nowMs());
  }

  platform::MemoryPreferences prefs;
  prefs.setInt(stamp, clock.nowMs());  // swept today: the start-up run finds nothing due
  ImageCacheMaintenance m(&prefs);
  m.setKeysForTests({QStringLiteral("neverUsedCache")}, 0);
  ui::LifecycleTracker lifecycle;
  lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true);
  m.scheduleAfterStartup(lifecycle);
  clock.advance(ImageCacheMaintenance::kStartupDelayMs);
  idle();
  // The old value, still one delay behind the clock, shows that the start-up timer did not sweep
  // again.
  EXPECT_EQ(prefs.getInt(stamp), clock.nowMs() - ImageCacheMaintenance::kStartupDelayMs);
  prefs.remove(stamp);  // a day later, say

  // Minimises, lets ms pass on the fake clock, then brings the window back, with idle turns after
  // each half so that a due timer would fire.
  const auto minimisedFor = [&](qint64 ms, QWindow::Visibility back) {
    lifecycle.update(Qt::ApplicationInactive, QWindow::Minimized, true);
    clock.advance(ms);
    idle();
    lifecycle.update(Qt::ApplicationActive, back, true);
    idle();
  };
  // One second short of the delay. Had the return not cancelled the timer, the advance that
  // follows would set it off.
  minimisedFor(ImageCacheMaintenance::kHiddenDelayMs - 1000, QWindow::Windowed);
  clock.advance(ImageCacheMaintenance::kHiddenDelayMs);  // the timer of that minimise is gone
  idle();
  EXPECT_FALSE(prefs.getInt(stamp));

  // Closing the window while it is minimised starts nothing either.
  lifecycle.update(Qt::ApplicationInactive, QWindow::Minimized, true);
  lifecycle.update(Qt::ApplicationInactive, QWindow::Hidden, false);
  ASSERT_EQ(lifecycle.state(), ui::AppLifecycleState::Detached);
  clock.advance(ImageCacheMaintenance::kHiddenDelayMs);
  idle();
  EXPECT_FALSE(prefs.getInt(stamp));
  EXPECT_FALSE(m.running());

  // The tracker was left detached, so the window is shown again first; the minimise then starts a
  // fresh wait, which this time runs its full length.
  lifecycle.update(Qt::ApplicationActive, QWindow::Windowed, true);
  lifecycle.update(Qt::ApplicationInactive, QWindow::Minimized, true);
  ASSERT_EQ(lifecycle.state(), ui::AppLifecycleState::Hidden);
  clock.advance(ImageCacheMaintenance::kHiddenDelayMs);
  settle([&] { return prefs.getInt(stamp).has_value(); });
  EXPECT_TRUE(prefs.getInt(stamp));
  platform::AppDirs::setRootForTests({});
}

}  // namespace
}  // namespace ombrix
