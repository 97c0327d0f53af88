// The player program as a person starts it twice, kills it and fills its disk: one run per
// data directory, a lock left by a killed run, and an exit whose last store write fails.
#include "single_instance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <vector>

namespace {

QProcessEnvironment programEnvironment(const QString& home, const QString& configDir = {}) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home);
  for (const char* sub : {"config", "data", "cache"}) QDir().mkpath(home + "/" + sub);
  env.insert("XDG_CONFIG_HOME", configDir.isEmpty() ? home + "/config" : configDir);
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CACHE_HOME", home + "/cache");
  // No backend: the start-up sync fails quietly.
  env.remove("OMBRIX_API_BASE");
  env.remove("OMBRIX_WEB_BASE");
  env.remove("OMBRIX_CRASH_REPORT_URL");
  return env;
}

// The folders the player keeps one run per: its config and catalogue folders under that home.
QStringList programDataDirs(const QString& home) {
  const QStringList dirs{home + "/config/Ombrix/Ombrix Player", home + "/data/Ombrix/Ombrix Player/nobackup"};
  for (const QString& dir : dirs) QDir().mkpath(dir);
  return dirs;
}

// A started player whose standard error is kept whole.
class PlayerRun {
public:
  PlayerRun(const QProcessEnvironment& env, const QStringList& args) {
    _p.setProcessEnvironment(env);
    _p.setProcessChannelMode(QProcess::SeparateChannels);
    _p.start(QString::fromLatin1(OMBRIX_PLAYER_BIN), args);
  }
  ~PlayerRun() {
    if (_p.state() != QProcess::NotRunning) {
      _p.kill();
      _p.waitForFinished(30000);
    }
  }

  // Reads until the text shows or the process ends; false after maxMs.
  bool waitFor(const QByteArray& text, int maxMs) {
    const QDeadlineTimer deadline(maxMs);
    while (!_err.contains(text)) {
      if (_p.state() == QProcess::NotRunning || deadline.hasExpired()) break;
      _p.waitForReadyRead(int(qMin<qint64>(500, deadline.remainingTime())));
      _err += _p.readAllStandardError();
    }
    _err += _p.readAllStandardError();
    return _err.contains(text);
  }
  bool finish(int maxMs) {
    // waitForFinished() is false for a process that has already ended.
    const bool ended = _p.state() == QProcess::NotRunning || _p.waitForFinished(maxMs);
    _err += _p.readAllStandardError();
    return ended;
  }

  QProcess& process() { return _p; }
  std::string log() const { return _err.toStdString(); }

private:
  QProcess _p;
  QByteArray _err;
};

// A real small disk: a tmpfs of the given size (root only; ok() is false elsewhere).
class SmallDisk {
public:
  explicit SmallDisk(qint64 bytes) {
    if (!_dir.isValid()) return;
    _mounted = QProcess::execute("mount", {"-t", "tmpfs", "-o", QStringLiteral("size=%1").arg(bytes), "tmpfs", _dir.path()}) == 0;
  }
  ~SmallDisk() {
    if (_mounted) QProcess::execute("umount", {"-l", _dir.path()});
  }
  bool ok() const { return _mounted; }
  QString path() const { return _dir.path(); }
  qint64 freeBytes() const { return QStorageInfo(_dir.path()).bytesAvailable(); }

private:
  QTemporaryDir _dir;
  bool _mounted = false;
};

constexpr int kStartMs = 120000;  // a sanitized start on a loaded machine
const QByteArray kFirstFrame = "[Host] first frame";
const QByteArray kSanitizer = "Sanitizer";

TEST(PlayerProgram, ASecondStartOnTheSameDataBringsTheFirstForwardAndEnds) {
  QTemporaryDir home;
  QTemporaryDir otherHome;
  PlayerRun first(programEnvironment(home.path()), {"--quit-after-ms", "600000"});
  ASSERT_TRUE(first.waitFor(kFirstFrame, kStartMs)) << first.log();

  QElapsedTimer took;
  took.start();
  PlayerRun second(programEnvironment(home.path()), {"--quit-after-ms", "600000"});
  ASSERT_TRUE(second.finish(kStartMs)) << second.log();
  const qint64 secondMs = took.elapsed();
  EXPECT_EQ(second.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.process().exitCode(), 0) << second.log();
  EXPECT_NE(second.log().find("already open"), std::string::npos) << second.log();
  EXPECT_EQ(second.log().find(kFirstFrame.toStdString()), std::string::npos) << "the second start opened a window";
  EXPECT_TRUE(first.waitFor("the window comes forward", kStartMs)) << first.log();
  EXPECT_EQ(first.process().state(), QProcess::Running);

  // Another user's data is another player.
  PlayerRun beside(programEnvironment(otherHome.path()), {"--quit-after-ms", "500"});
  EXPECT_TRUE(beside.waitFor(kFirstFrame, kStartMs)) << beside.log();
  ASSERT_TRUE(beside.finish(60000));
  EXPECT_EQ(beside.process().exitCode(), 0) << beside.log();
  std::printf("a second start on the same data ended after %lld ms\n", static_cast<long long>(secondMs));
}

// The first run's UI thread answers nothing while the second start runs (as while it is still
// starting, or stalled on a loaded machine): the second start is answered all the same, and
// the request reaches the UI thread once it gets to its events.
TEST(PlayerProgram, ASecondStartIsAnsweredWhileTheFirstsLoopIsBusy) {
  QTemporaryDir home;
  ombrix::host::SingleInstance first(programDataDirs(home.path()));
  ASSERT_EQ(first.claim(0), ombrix::host::SingleInstance::Outcome::first);
  QSignalSpy raised(&first, &ombrix::host::SingleInstance::raiseRequested);

  PlayerRun second(programEnvironment(home.path()), {"--quit-after-ms", "600000"});
  ASSERT_TRUE(second.finish(kStartMs)) << second.log();
  EXPECT_EQ(second.process().exitCode(), 0) << second.log();
  EXPECT_NE(second.log().find("already open"), std::string::npos) << second.log();
  EXPECT_EQ(second.log().find(kFirstFrame.toStdString()), std::string::npos) << "the second start opened a window";
  EXPECT_EQ(raised.count(), 0) << "the request skipped the UI thread's loop";
  EXPECT_TRUE(raised.wait(kStartMs));
}

// A run that is ending has closed its listener but still holds its lock while it writes
// what a close must write, which takes seconds on a loaded machine. A start meanwhile
// waits for the lock and then is the player.
TEST(PlayerProgram, AStartWhileTheLastRunEndsSlowlyTakesOverWhenItHasEnded) {
  QTemporaryDir home;
  const QStringList dirs = programDataDirs(home.path());
  std::vector<std::unique_ptr<QLockFile>> locks;
  for (const QString& dir : dirs) {
    locks.push_back(std::make_unique<QLockFile>(dir + "/instance.lock"));
    ASSERT_TRUE(locks.back()->tryLock(0));
  }
  QLocalServer ending;
  const QString name = ombrix::host::SingleInstance::serverName(dirs);
  QLocalServer::removeServer(name);
  ASSERT_TRUE(ending.listen(name));

  PlayerRun next(programEnvironment(home.path()), {"--quit-after-ms", "500"});
  // Its ask arrives as the loop ends: closed unanswered, and the listener with it.
  ASSERT_TRUE(ending.waitForNewConnection(kStartMs)) << next.log();
  delete ending.nextPendingConnection();
  ending.close();
  // Longer than a start used to wait for a lock; no window while the lock is held.
  EXPECT_FALSE(next.waitFor(kFirstFrame, 4000)) << next.log();
  locks.clear();

  EXPECT_TRUE(next.waitFor(kFirstFrame, kStartMs)) << next.log();
  ASSERT_TRUE(next.finish(60000)) << next.log();
  EXPECT_EQ(next.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(next.process().exitCode(), 0) << next.log();
}

TEST(PlayerProgram, ALockLeftByAKilledRunDoesNotStopTheNextStart) {
  QTemporaryDir home;
  {
    PlayerRun killed(programEnvironment(home.path()), {"--quit-after-ms", "600000"});
    ASSERT_TRUE(killed.waitFor(kFirstFrame, kStartMs)) << killed.log();
    ::kill(pid_t(killed.process().processId()), SIGKILL);
    ASSERT_TRUE(killed.finish(30000));
  }
  PlayerRun next(programEnvironment(home.path()), {"--quit-after-ms", "500"});
  EXPECT_TRUE(next.waitFor(kFirstFrame, kStartMs)) << next.log();
  ASSERT_TRUE(next.finish(60000));
  EXPECT_EQ(next.process().exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(next.process().exitCode(), 0) << next.log();
}

// The store's last checkpoint and copy fail on a full disk and say so in the log; that
// happens before the program ends, not while its statics are being torn down.
TEST(PlayerProgram, AnExitOnAFullDiskEndsCleanly) {
  SmallDisk volume(2 * 1024 * 1024);
  if (!volume.ok()) GTEST_SKIP() << "no small volume can be mounted here";
  QTemporaryDir home;
  PlayerRun run(programEnvironment(home.path(), volume.path()), {"--quit-after-ms", "3000"});
  ASSERT_TRUE(run.waitFor(kFirstFrame, kStartMs)) << run.log();
  {
    QFile filler(volume.path() + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(64 * 1024, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  ASSERT_LT(volume.freeBytes(), 64 * 1024);
  ASSERT_TRUE(run.finish(60000)) << run.log();
  EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.log();
  EXPECT_EQ(run.process().exitCode(), 0) << run.log();
  EXPECT_EQ(run.log().find(kSanitizer.toStdString()), std::string::npos) << run.log();
  const QString crashDir = home.path() + "/data/Ombrix/Ombrix Player/support/crash/pending";
  EXPECT_TRUE(QDir(crashDir).entryList(QDir::Files).isEmpty()) << run.log();
}

}  // namespace
