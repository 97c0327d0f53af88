// The player program as a person starts it twice, kills it and fills its disk: one run per
// data directory, a lock left by a killed run, locks that cannot be written, and an exit whose
// last store write fails.
#include "single_instance.h"

#include "l10n/app_localizations.h"
#include "platform/log.h"
#include "platform/preferences.h"

#include <QCoreApplication>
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
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <memory>
#include <mutex>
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
  // wrapper: a program the player is started through (its arguments, then the player's).
  PlayerRun(const QProcessEnvironment& env, const QStringList& args, const QStringList& wrapper = {}) {
    _p.setProcessEnvironment(env);
    _p.setProcessChannelMode(QProcess::SeparateChannels);
    if (wrapper.isEmpty()) {
      _p.start(QString::fromLatin1(OMBRIX_PLAYER_BIN), args);
    } else {
      _p.start(wrapper.first(), wrapper.mid(1) + QStringList{QString::fromLatin1(OMBRIX_PLAYER_BIN)} + args);
    }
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
    if (_viewMounted) QProcess::execute("umount", {"-l", _view->path()});
    if (_mounted) QProcess::execute("umount", {"-l", _dir.path()});
  }
  bool ok() const { return _mounted; }
  QString path() const { return _dir.path(); }
  qint64 freeBytes() const { return QStorageInfo(_dir.path()).bytesAvailable(); }
  // Writes a file until the disk takes no more.
  void fill() const {
    QFile filler(_dir.path() + "/filler");
    if (!filler.open(QIODevice::WriteOnly)) return;
    const QByteArray block(64 * 1024, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {
    }
  }
  // The disk seen read-only at another path, while files open for writing stay so on the disk
  // itself (a run holding its lock there); empty when it cannot be mounted.
  QString readOnlyView() {
    _view = std::make_unique<QTemporaryDir>();
    if (!_view->isValid() || QProcess::execute("mount", {"--bind", _dir.path(), _view->path()}) != 0) return {};
    _viewMounted = true;
    if (QProcess::execute("mount", {"-o", "remount,ro,bind", _view->path()}) != 0) return {};
    return _view->path();
  }

private:
  QTemporaryDir _dir;
  bool _mounted = false;
  std::unique_ptr<QTemporaryDir> _view;
  bool _viewMounted = false;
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

// A run whose loop has ended still holds its lock while it writes what a close must write,
// which takes seconds on a loaded machine; it answers that it is ending. A start meanwhile shows
// nothing, waits for the lock and then is the player.
TEST(PlayerProgram, AStartWhileTheLastRunEndsSlowlyTakesOverWhenItHasEnded) {
  QTemporaryDir home;
  auto ending = std::make_unique<ombrix::host::SingleInstance>(programDataDirs(home.path()));
  ASSERT_EQ(ending->claim(0), ombrix::host::SingleInstance::Outcome::first);
  ending->markEnding();

  PlayerRun next(programEnvironment(home.path()), {"--quit-after-ms", "500"});
  // Longer than a start used to wait for a lock; no window, and no refusal, while it is held.
  EXPECT_FALSE(next.waitFor(kFirstFrame, 4000)) << next.log();
  EXPECT_EQ(next.log().find("the refusal shows"), std::string::npos) << next.log();
  ending.reset();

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

// What a power cut, a damaged disk, another program, another boot or a home restored from
// another computer can leave in a lock file that no player holds: each start opens and takes the
// lock over, as soon as it starts (no wait for a holder).
TEST(PlayerProgram, ALockFileNoPlayerHoldsDoesNotStopTheStart) {
  QProcess other;  // a live process of another program
  other.start("sleep", {"600"});
  ASSERT_TRUE(other.waitForStarted());
  QByteArray garbage(2048, Qt::Uninitialized);
  for (qsizetype i = 0; i < garbage.size(); ++i) garbage[i] = char((i * 7919 + 13) % 251);
  const QByteArray host = QSysInfo::machineHostName().toUtf8();
  const QByteArray machineId = QSysInfo::machineUniqueId();
  const QByteArray bootId = QSysInfo::bootUniqueId();
  const QByteArray otherMachineId = "0123456789abcdef0123456789abcdef";
  const QByteArray otherBootId = "01234567-89ab-cdef-0123-456789abcdef";
  ASSERT_NE(machineId, otherMachineId);
  ASSERT_NE(bootId, otherBootId);
  const QByteArray pid = QByteArray::number(other.processId());
  const struct {
    const char* name;
    QByteArray contents;
  } cases[] = {
      {"an empty lock", QByteArray()},
      {"a lock of random bytes", garbage},
      {"a lock cut after its host line", pid + "\nombrix_player\n" + host + "\n"},
      {"a lock cut inside its machine id", pid + "\nombrix_player\n" + host + "\n" + machineId.left(machineId.size() / 2)},
      {"a three-line lock", pid + "\nombrix_player\n" + host},
      {"a lock of another machine", pid + "\nombrix_player\n" + host + "\n" + otherMachineId + "\n" + otherBootId + "\n"},
      {"a lock naming a live process of another program",
       pid + "\nombrix_player\n" + host + "\n" + machineId + "\n" + bootId + "\n"},
      {"a lock of this machine's last boot", pid + "\nombrix_player\n" + host + "\n" + machineId + "\n" + otherBootId + "\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    for (const QString& dir : programDataDirs(home.path())) {
      QFile lock(dir + "/instance.lock");
      ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
      ASSERT_EQ(lock.write(c.contents), c.contents.size());
    }
    QElapsedTimer took;
    took.start();
    PlayerRun run(programEnvironment(home.path()), {"--quit-after-ms", "500"});
    EXPECT_TRUE(run.waitFor(kFirstFrame, kStartMs)) << run.log();
    const qint64 firstFrameMs = took.elapsed();
    ASSERT_TRUE(run.finish(60000)) << run.log();
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.log();
    EXPECT_EQ(run.process().exitCode(), 0) << run.log();
    EXPECT_EQ(run.log().find("already open"), std::string::npos) << run.log();
    // It holds the lock it found, not none.
    EXPECT_EQ(run.log().find("no lock in"), std::string::npos) << run.log();
    std::printf("%s: first frame after %lld ms\n", c.name, static_cast<long long>(firstFrameMs));
  }
  other.kill();
  other.waitForFinished();
}

// The data's lock files, held with the given lines by a process of the player's own name that
// neither answers nor ends, as a player that hangs holds them (or one on another computer over a
// network file system whose locks reach the server): flock(1) copied under that name, one for
// each file; nothing answers on the socket.
class HeldLocks {
public:
  bool hold(const QStringList& dirs, const QByteArray& lines) {
    const QString named = _bin.path() + "/" + QFileInfo(QString::fromLatin1(OMBRIX_PLAYER_BIN)).fileName();
    if (!_bin.isValid() || !QFile::copy("/usr/bin/flock", named)) return false;
    QStringList args;
    for (const QString& dir : dirs) {
      QFile lock(dir + "/instance.lock");
      if (!lock.open(QIODevice::WriteOnly | QIODevice::Truncate) || lock.write(lines) != lines.size()) return false;
      lock.close();
      // Each holds its file (not passed on) and runs the next.
      args << "-o" << lock.fileName() << named;
    }
    args.removeLast();
    args << "sleep" << "600";
    _holder.setChildProcessModifier([] { ::setsid(); });
    _holder.start(named, args);
    if (!_holder.waitForStarted()) return false;
    for (const QString& dir : dirs) {
      QDeadlineTimer deadline(30000);
      while (!lockedByAnother(dir + "/instance.lock")) {
        if (deadline.hasExpired() || _holder.state() == QProcess::NotRunning) return false;
        QThread::msleep(20);
      }
    }
    return true;
  }
  ~HeldLocks() {
    if (_holder.state() == QProcess::NotRunning) return;
    ::kill(-pid_t(_holder.processId()), SIGKILL);
    _holder.waitForFinished(30000);
  }
  // The kernel keeps this process from the file's lock.
  static bool lockedByAnother(const QString& path) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    const int error = errno;
    ::close(fd);
    return locked != 0 && error == EWOULDBLOCK;
  }

private:
  QTemporaryDir _bin;
  QProcess _holder;
};

// A start another player keeps out (one that neither answers nor ends) says why in a window,
// in the person's language: the language chosen in the player, else the system's.
TEST(PlayerProgram, ARefusedStartSaysWhyInAWindowInThePersonsLanguage) {
  const QByteArray host = QSysInfo::machineHostName().toUtf8();
  const struct {
    const char* name;
    QByteArray lines;
    const char* storedLanguage;  // the player's own choice, or none
    const char* systemLanguage;
    const char* title;
    const char* body;
    const char* folderLabel;
    const char* computer;  // the other computer's line, or none
  } cases[] = {
      {"a player on this computer, Arabic chosen in the player",
       "999999999\nombrix_player\n" + host + "\n" + QSysInfo::machineUniqueId() + "\n" + QSysInfo::bootUniqueId() + "\n",
       "ar", "en_US.UTF-8", "مفتوح بالفعل", "على هذا الكمبيوتر", "المجلد: ", nullptr},
      {"a player on another computer, a German system",
       "4242\nombrix_player\nden-pc\n0123456789abcdef0123456789abcdef\n01234567-89ab-cdef-0123-456789abcdef\n", nullptr,
       "de_DE.UTF-8", "Ombrix Player ist bereits geöffnet", "auf einem anderen Computer", "Ordner: ", "Computer: den-pc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    const QStringList dirs = programDataDirs(home.path());
    if (c.storedLanguage) {
      ombrix::platform::SqlitePreferences prefs(dirs.first() + "/preferences.db");
      ASSERT_TRUE(prefs.setString(QString::fromLatin1(ombrix::AppLocalizations::kLocalePreferenceKey), c.storedLanguage));
      prefs.close();
    }
    HeldLocks held;
    ASSERT_TRUE(held.hold(dirs, c.lines));
    QProcessEnvironment env = programEnvironment(home.path());
    env.remove("LANGUAGE");
    env.insert("LC_ALL", c.systemLanguage);
    env.insert("LANG", c.systemLanguage);
    PlayerRun run(env, {"--quit-after-ms", "300"});
    EXPECT_TRUE(run.waitFor("[Host] the refusal shows: ", kStartMs)) << run.log();
    ASSERT_TRUE(run.finish(kStartMs)) << run.log();
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.log();
    EXPECT_EQ(run.process().exitCode(), 1) << run.log();
    EXPECT_EQ(run.log().find(kFirstFrame.toStdString()), std::string::npos) << "the refused start opened the player";
    const std::string log = run.log();
    const std::string shown = log.substr(log.find("[Host] the refusal shows: "));
    EXPECT_NE(shown.find(c.title), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.body), std::string::npos) << shown;
    // Which folder: the first one the other player holds.
    EXPECT_NE(shown.find(c.folderLabel), std::string::npos) << shown;
    EXPECT_NE(shown.find(QDir::toNativeSeparators(dirs.first()).toStdString()), std::string::npos) << shown;
    if (c.computer) {
      EXPECT_NE(shown.find(c.computer), std::string::npos) << shown;
    }
  }
}

// A start kept out by a player that hangs, or by a program that is not the player, says so at
// once, not after the wait a start gives a run that is ending, and keeps trying behind its
// window: once the holder answers or lets go, the start brings that player forward, or is the
// player itself.
TEST(PlayerProgram, ARefusedStartSaysWhyAtOnceAndKeepsTryingBehindIt) {
  enum class Holder { hungPlayer, otherProgram };
  const struct {
    const char* name;
    Holder holder;
    const char* told;
    const char* program;  // its line in the window, or none
  } cases[] = {
      {"a player that does not answer", Holder::hungPlayer, "Another Ombrix Player on this computer", nullptr},
      {"another program", Holder::otherProgram, "Another program is using the player’s data in this folder",
       "Program: flock"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    const QStringList dirs = programDataDirs(home.path());
    const QString lock = dirs.first() + "/instance.lock";
    std::unique_ptr<PlayerRun> player;
    QProcess program;
    if (c.holder == Holder::hungPlayer) {
      player = std::make_unique<PlayerRun>(programEnvironment(home.path()), QStringList{"--quit-after-ms", "600000"});
      ASSERT_TRUE(player->waitFor(kFirstFrame, kStartMs)) << player->log();
      ASSERT_EQ(::kill(pid_t(player->process().processId()), SIGSTOP), 0);
    } else {
      // flock(1) holds the lock itself, not the command it runs.
      program.setChildProcessModifier([] { ::setsid(); });
      program.start("flock", {"-o", lock, "sleep", "600"});
      ASSERT_TRUE(program.waitForStarted());
      const QDeadlineTimer deadline(30000);
      while (!HeldLocks::lockedByAnother(lock) && !deadline.hasExpired()) QThread::msleep(20);
      ASSERT_TRUE(HeldLocks::lockedByAnother(lock));
    }

    QElapsedTimer took;
    took.start();
    PlayerRun next(programEnvironment(home.path()), {"--quit-after-ms", "600000"});
    ASSERT_TRUE(next.waitFor("[Host] the data is held by", kStartMs)) << next.log();
    const qint64 toldMs = took.elapsed();
    ASSERT_TRUE(next.waitFor("[Host] the refusal shows: ", kStartMs)) << next.log();
    const std::string log = next.log();
    const std::string shown = log.substr(log.find("[Host] the refusal shows: "));
    EXPECT_NE(shown.find(c.told), std::string::npos) << shown;
    EXPECT_NE(shown.find(QDir::toNativeSeparators(dirs.first()).toStdString()), std::string::npos) << shown;
    if (c.program) {
      EXPECT_NE(shown.find(c.program), std::string::npos) << shown;
    }
    // Sooner than the wait for a run that is ending (15 s), which nothing showed through before.
    EXPECT_LT(toldMs, 15000) << log;
    std::printf("%s: told after %lld ms\n", c.name, static_cast<long long>(toldMs));

    // The holder answers again, or lets go: the start goes on by itself, its window closed.
    if (c.holder == Holder::hungPlayer) {
      ASSERT_EQ(::kill(pid_t(player->process().processId()), SIGCONT), 0);
      ASSERT_TRUE(next.finish(kStartMs)) << next.log();
      EXPECT_EQ(next.process().exitCode(), 0) << next.log();
      EXPECT_NE(next.log().find("already open"), std::string::npos) << next.log();
      EXPECT_TRUE(player->waitFor("the window comes forward", kStartMs)) << player->log();
    } else {
      ::kill(-pid_t(program.processId()), SIGKILL);
      program.waitForFinished();
      ASSERT_TRUE(next.waitFor(kFirstFrame, kStartMs)) << next.log();
      ASSERT_EQ(::kill(pid_t(next.process().processId()), SIGTERM), 0);
      ASSERT_TRUE(next.finish(kStartMs)) << next.log();
      EXPECT_EQ(next.process().exitStatus(), QProcess::NormalExit) << next.log();
      EXPECT_EQ(next.process().exitCode(), 0) << next.log();
    }
    EXPECT_EQ(next.log().find(kSanitizer.toStdString()), std::string::npos) << next.log();
  }
}

// Every start of the user finds the running player whatever its temporary folder, and a run
// leaves nothing in the temporary folder: the socket and its guard live in the user's private
// runtime folder (the session's, or one of the user's own where there is no session).
TEST(PlayerProgram, AStartWithAnotherTemporaryFolderStillFindsThePlayer) {
  for (const bool session : {true, false}) {
    SCOPED_TRACE(session ? "the session's runtime folder" : "no session");
    QTemporaryDir home;
    QTemporaryDir runtime;
    QTemporaryDir firstTemporary;
    QTemporaryDir secondTemporary;
    QProcessEnvironment env = programEnvironment(home.path());
    if (session) {
      env.insert("XDG_RUNTIME_DIR", runtime.path());
    } else {
      env.remove("XDG_RUNTIME_DIR");
    }
    QProcessEnvironment firstEnv = env;
    firstEnv.insert("TMPDIR", firstTemporary.path());
    QProcessEnvironment secondEnv = env;
    secondEnv.insert("TMPDIR", secondTemporary.path());

    PlayerRun first(firstEnv, {"--quit-after-ms", "600000"});
    ASSERT_TRUE(first.waitFor(kFirstFrame, kStartMs)) << first.log();
    PlayerRun second(secondEnv, {"--quit-after-ms", "600000"});
    ASSERT_TRUE(second.finish(kStartMs)) << second.log();
    EXPECT_EQ(second.process().exitCode(), 0) << second.log();
    EXPECT_NE(second.log().find("already open"), std::string::npos) << second.log();
    EXPECT_TRUE(first.waitFor("the window comes forward", kStartMs)) << first.log();
    if (session) {
      EXPECT_FALSE(QDir(runtime.path()).entryList({"ombrix-player-*"}, QDir::System | QDir::Files).isEmpty());
    }
    ASSERT_EQ(::kill(pid_t(first.process().processId()), SIGTERM), 0);
    ASSERT_TRUE(first.finish(kStartMs)) << first.log();
    EXPECT_EQ(first.process().exitCode(), 0) << first.log();
    for (const QTemporaryDir* temporary : {&firstTemporary, &secondTemporary}) {
      QStringList left =
          QDir(temporary->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
      // Qt's own private runtime folder, made where there is no session's.
      left.removeIf([](const QString& name) { return name.startsWith(QLatin1String("runtime-")); });
      EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
    }
  }
}

// Answers "raised" to every ask on a socket at the player's place, as another user (nobody):
// the socket is bound here and listened on by a child that has become that user.
class OtherUsersListener {
public:
  bool listen(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (native.size() >= qsizetype(sizeof address.sun_path)) return false;
    std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::unlink(native.constData());
    int ready[2];
    if (fd < 0 || ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::pipe2(ready, O_CLOEXEC) != 0) {
      return false;
    }
    _pid = ::fork();
    if (_pid == 0) {
      // Only system calls from here on: the parent has threads.
      constexpr long kNobody = 65534;
      if (::syscall(SYS_setresgid, kNobody, kNobody, kNobody) != 0 || ::syscall(SYS_setresuid, kNobody, kNobody, kNobody) != 0 ||
          ::syscall(SYS_listen, fd, 8) != 0) {
        ::_exit(1);
      }
      const char one = 1;
      ::syscall(SYS_write, ready[1], &one, 1);
      static const char kRaised[] = "raised\n";
      for (;;) {
        const long client = ::syscall(SYS_accept4, fd, nullptr, nullptr, 0);
        if (client < 0) continue;
        char request[64];
        ::syscall(SYS_read, client, request, sizeof request);
        ::syscall(SYS_write, client, kRaised, sizeof kRaised - 1);
        ::syscall(SYS_close, client);
      }
    }
    ::close(ready[1]);
    char one = 0;
    const bool listening = _pid > 0 && ::read(ready[0], &one, 1) == 1;
    ::close(ready[0]);
    ::close(fd);
    return listening;
  }
  ~OtherUsersListener() {
    if (_pid <= 0) return;
    ::kill(_pid, SIGKILL);
    ::waitpid(_pid, nullptr, 0);
  }

private:
  pid_t _pid = -1;
};

// Another user's listener where the player's socket goes is no run of ours: its "raised" is not
// believed, so it can keep no start out, and a start that is the player replaces it.
TEST(PlayerProgram, AnotherUsersListenerIsNotBelieved) {
  using ombrix::host::SingleInstance;
  if (::geteuid() != 0) GTEST_SKIP() << "only root can listen as another user here";
  for (const bool lockHeld : {false, true}) {
    SCOPED_TRACE(lockHeld ? "a player holds the lock" : "the lock is free");
    QTemporaryDir home;
    const QStringList dirs = programDataDirs(home.path());
    const QString name = SingleInstance::serverName(dirs);
    ASSERT_FALSE(name.isEmpty());
    OtherUsersListener impostor;
    ASSERT_TRUE(impostor.listen(name));
    std::unique_ptr<QLockFile> held;
    if (lockHeld) {
      held = std::make_unique<QLockFile>(dirs.first() + "/instance.lock");
      ASSERT_TRUE(held->tryLock(0));
    }
    SingleInstance next(dirs);
    EXPECT_EQ(next.claim(300), lockHeld ? SingleInstance::Outcome::otherUnreachable : SingleInstance::Outcome::first);
    if (!lockHeld) {
      // The socket is the player's own now: a later start is answered by it.
      QSignalSpy raised(&next, &SingleInstance::raiseRequested);
      SingleInstance later(dirs);
      EXPECT_EQ(later.claim(300), SingleInstance::Outcome::raisedOther);
      EXPECT_TRUE(raised.wait(kStartMs));
    }
    next.stopListening();
  }
}

// The end of the session (a logout or a shutdown: SIGTERM; a closed terminal: SIGHUP) and
// Ctrl+C (SIGINT) close the player as its window's close does: main returns 0, and nothing is
// left for the sanitizer to report.
TEST(PlayerProgram, TheSessionsEndClosesThePlayerAsItsWindowsCloseDoes) {
  const std::pair<int, const char*> cases[] = {{SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGINT, "SIGINT"}};
  for (const auto& [sig, name] : cases) {
    SCOPED_TRACE(name);
    QTemporaryDir home;
    QProcessEnvironment env = programEnvironment(home.path());
    env.insert("OMBRIX_JOURNEY_LOG", "1");
    PlayerRun run(env, {"--quit-after-ms", "600000"});
    ASSERT_TRUE(run.waitFor(kFirstFrame, kStartMs)) << run.log();
    ASSERT_EQ(::kill(pid_t(run.process().processId()), sig), 0);
    ASSERT_TRUE(run.finish(kStartMs)) << run.log();
    EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.log();
    EXPECT_EQ(run.process().exitCode(), 0) << run.log();
    EXPECT_NE(run.log().find(std::string(name) + ": the session ends"), std::string::npos) << run.log();
    EXPECT_NE(run.log().find("[Journey] main returns 0"), std::string::npos) << run.log();
    EXPECT_EQ(run.log().find(kSanitizer.toStdString()), std::string::npos) << run.log();
  }
}

// A configuration folder the player cannot use at all is named at start, with what is wrong
// with it: a file in its place, or a home this user may not read (the player run without the
// rights that let root into any folder).
TEST(PlayerProgram, AConfigurationFolderThePlayerCannotUseIsNamedWithWhatIsWrong) {
  const struct {
    const char* name;
    bool unreadableHome;
    const char* told;
  } cases[] = {
      {"a file in its place", false, "is a file, where the player needs a folder"},
      {"a home this user may not read", true, "the player may not read or write the folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The log keeps no long run of path characters: words short enough stay readable there.
    QTemporaryDir base(QStringLiteral("/tmp/ombrix test XXXXXX"));
    ASSERT_TRUE(base.isValid());
    const QString home = base.path() + "/my home";
    QProcessEnvironment env = programEnvironment(home);
    env.insert("OMBRIX_JOURNEY_LOG", "1");
    const QString config = home + "/config/Ombrix/Ombrix Player";
    QString wrong = config;
    QStringList wrapper;
    if (c.unreadableHome) {
      wrong = home;
      ASSERT_EQ(::chmod(QFile::encodeName(home).constData(), 0), 0);
      wrapper = QStringList{"setpriv", "--bounding-set", "-dac_override,-dac_read_search", "--"};
    } else {
      ASSERT_TRUE(QDir().mkpath(home + "/config/Ombrix"));
      QFile file(config);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    PlayerRun run(env, {"--quit-after-ms", "600000"}, wrapper);
    const QByteArray snack = "[Journey] snack Nothing you change can be kept: ";
    EXPECT_TRUE(run.waitFor(snack, kStartMs)) << run.log();
    ASSERT_EQ(::kill(pid_t(run.process().processId()), SIGTERM), 0);
    ASSERT_TRUE(run.finish(kStartMs)) << run.log();
    ::chmod(QFile::encodeName(home).constData(), 0700);
    const std::string log = run.log();
    const size_t at = log.find(snack.toStdString());
    ASSERT_NE(at, std::string::npos) << log;
    const std::string told = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(told.find(c.told), std::string::npos) << told;
    EXPECT_NE(told.find(QDir::toNativeSeparators(wrong).toStdString()), std::string::npos) << told;
    EXPECT_EQ(run.process().exitCode(), 0) << log;
    EXPECT_EQ(log.find(kSanitizer.toStdString()), std::string::npos) << log;
  }
}

// A home that could not be written when the player started, made writable while it runs: the
// player takes its locks then, and a second start brings it forward instead of opening a second
// window.
TEST(PlayerProgram, AHomeMadeWritableWhileThePlayerRunsStillGivesOneWindow) {
  SmallDisk disk(64 * 1024 * 1024);
  if (!disk.ok()) GTEST_SKIP() << "no small volume can be mounted here";
  const QString home = disk.path();
  const QProcessEnvironment env = programEnvironment(home);
  const QStringList dirs = programDataDirs(home);
  ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,ro", home}), 0);

  PlayerRun first(env, {"--quit-after-ms", "600000"});
  ASSERT_TRUE(first.waitFor(kFirstFrame, kStartMs)) << first.log();
  EXPECT_NE(first.log().find("no lock in"), std::string::npos) << first.log();
  ASSERT_EQ(QProcess::execute("mount", {"-o", "remount,rw", home}), 0);

  // The first takes its locks once the folders take them: the kernel says who holds each.
  const auto heldByAnother = [](const QString& dir) {
    const int fd = ::open(QFile::encodeName(dir + "/instance.lock").constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const int locked = ::flock(fd, LOCK_EX | LOCK_NB);
    const int error = errno;
    if (locked == 0) ::flock(fd, LOCK_UN);
    ::close(fd);
    return locked != 0 && error == EWOULDBLOCK;
  };
  for (const QString& dir : dirs) {
    SCOPED_TRACE(dir.toStdString());
    QDeadlineTimer deadline(kStartMs);
    while (!heldByAnother(dir) && !deadline.hasExpired()) {
      QThread::msleep(100);
    }
    ASSERT_TRUE(heldByAnother(dir)) << first.log();
  }

  PlayerRun second(env, {"--quit-after-ms", "600000"});
  ASSERT_TRUE(second.finish(kStartMs)) << second.log();
  EXPECT_EQ(second.process().exitCode(), 0) << second.log();
  EXPECT_NE(second.log().find("already open"), std::string::npos) << second.log();
  EXPECT_EQ(second.log().find(kFirstFrame.toStdString()), std::string::npos) << "the second start opened a second window";
  EXPECT_TRUE(first.waitFor("the window comes forward", kStartMs)) << first.log();
}

// Starts right after a crash, all at once: one of them is the player, the others bring it
// forward.
TEST(PlayerProgram, StartsRacingForAKilledRunsLockGiveOnePlayer) {
  constexpr int kStarts = 3;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    QTemporaryDir home;
    for (const QString& dir : programDataDirs(home.path())) {
      QFile lock(dir + "/instance.lock");
      const QByteArray lines = "999999999\nombrix_player\n" + QSysInfo::machineHostName().toUtf8() + "\n" +
                               QSysInfo::machineUniqueId() + "\n" + QSysInfo::bootUniqueId() + "\n";
      ASSERT_TRUE(lock.open(QIODevice::WriteOnly));
      ASSERT_EQ(lock.write(lines), lines.size());
    }
    std::vector<std::unique_ptr<PlayerRun>> runs;
    for (int i = 0; i < kStarts; ++i) {
      runs.push_back(std::make_unique<PlayerRun>(programEnvironment(home.path()), QStringList{"--quit-after-ms", "600000"}));
    }
    int players = 0;
    int raised = 0;
    for (auto& run : runs) {
      // The player shows its first frame; a start that brings it forward ends.
      if (run->waitFor(kFirstFrame, kStartMs)) {
        ++players;
        continue;
      }
      ASSERT_TRUE(run->finish(kStartMs)) << run->log();
      EXPECT_EQ(run->process().exitCode(), 0) << run->log();
      EXPECT_NE(run->log().find("already open"), std::string::npos) << run->log();
      ++raised;
    }
    EXPECT_EQ(players, 1);
    EXPECT_EQ(raised, kStarts - 1);
  }
}

// The store's last checkpoint and copy fail on a full disk and say so in the log; that
// happens before the program ends, not while its statics are being torn down.
TEST(PlayerProgram, AnExitOnAFullDiskEndsCleanly) {
  SmallDisk volume(2 * 1024 * 1024);
  if (!volume.ok()) GTEST_SKIP() << "no small volume can be mounted here";
  QTemporaryDir home;
  PlayerRun run(programEnvironment(home.path(), volume.path()), {"--quit-after-ms", "3000"});
  ASSERT_TRUE(run.waitFor(kFirstFrame, kStartMs)) << run.log();
  volume.fill();
  ASSERT_LT(volume.freeBytes(), 64 * 1024);
  ASSERT_TRUE(run.finish(60000)) << run.log();
  EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << run.log();
  EXPECT_EQ(run.process().exitCode(), 0) << run.log();
  EXPECT_EQ(run.log().find(kSanitizer.toStdString()), std::string::npos) << run.log();
  const QString crashDir = home.path() + "/data/Ombrix/Ombrix Player/support/crash/pending";
  EXPECT_TRUE(QDir(crashDir).entryList(QDir::Files).isEmpty()) << run.log();
}

// What the log says while a test runs.
class LogCapture {
public:
  LogCapture() {
    lines().clear();
    ombrix::platform::setLogSink(&keep);
  }
  ~LogCapture() { ombrix::platform::setLogSink(nullptr); }
  std::string text() const {
    std::lock_guard lock(mutex());
    return lines().join('\n').toStdString();
  }

private:
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static QStringList& lines() {
    static QStringList all;
    return all;
  }
  static void keep(ombrix::platform::LogLevel, const QString& line) {
    std::lock_guard lock(mutex());
    lines() << line;
  }
};

// The lock a run leaves when it is killed: a real lock's contents under another process id.
bool leaveKilledRunsLock(const QString& path, qint64 pid) {
  QByteArray contents;
  {
    QLockFile own(path);
    if (!own.tryLock(0)) return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return false;
    contents = file.readAll();
  }
  contents = QByteArray::number(pid) + contents.mid(contents.indexOf('\n'));
  QFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// The id of a process that has ended.
qint64 endedProcessId() {
  QProcess gone;
  gone.start("true");
  if (!gone.waitForStarted()) return 0;
  const qint64 pid = gone.processId();
  gone.waitForFinished();
  return pid;
}

// idReused: a killed run's lock whose process id another program has now.
enum class Holder { nobody, liveRun, killedRun, idReused, runWithoutLocks };
enum class Fault { full, readOnly };

struct LockCase {
  const char* name;
  Fault fault;
  Holder holder;
  ombrix::host::SingleInstance::Outcome outcome;
  const char* logged;  // in the log when this start opens without a lock
};

// A lock that cannot be written keeps no one out: only a lock whose process still lives is
// another player, on a full or read-only disk too.
TEST(PlayerProgram, OnlyALockALiveRunHoldsMeansAnotherPlayer) {
  using Outcome = ombrix::host::SingleInstance::Outcome;
  const LockCase cases[] = {
      {"a full disk", Fault::full, Holder::nobody, Outcome::first, "the lock file cannot be written"},
      {"a read-only folder", Fault::readOnly, Holder::nobody, Outcome::first, "the folder cannot be written"},
      {"a killed run's lock on a full disk", Fault::full, Holder::killedRun, Outcome::first, "ended run"},
      {"a killed run's lock in a read-only folder", Fault::readOnly, Holder::killedRun, Outcome::first, "ended run"},
      {"a killed run's lock whose id another program has", Fault::readOnly, Holder::idReused, Outcome::first, "ended run"},
      {"a live run's lock on a full disk", Fault::full, Holder::liveRun, Outcome::otherUnreachable, nullptr},
      {"a live run's lock in a read-only folder", Fault::readOnly, Holder::liveRun, Outcome::otherUnreachable, nullptr},
      {"a run that could take no lock either", Fault::full, Holder::runWithoutLocks, Outcome::raisedOther, nullptr},
  };
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    SmallDisk disk(1024 * 1024);
    if (!disk.ok()) GTEST_SKIP() << "no small volume can be mounted here";
    QProcess other;  // a process of another program, for as long as the case runs
    if (c.holder == Holder::idReused) {
      other.start("sleep", {"600"});
      ASSERT_TRUE(other.waitForStarted());
    }
    const QStringList folders{"/config", "/nobackup"};
    std::vector<std::unique_ptr<QLockFile>> live;
    for (const QString& folder : folders) {
      const QString dir = disk.path() + folder;
      ASSERT_TRUE(QDir().mkpath(dir));
      if (c.holder == Holder::killedRun) {
        ASSERT_TRUE(leaveKilledRunsLock(dir + "/instance.lock", endedProcessId()));
      }
      if (c.holder == Holder::idReused) {
        ASSERT_TRUE(leaveKilledRunsLock(dir + "/instance.lock", other.processId()));
      }
      if (c.holder == Holder::liveRun) {
        live.push_back(std::make_unique<QLockFile>(dir + "/instance.lock"));
        ASSERT_TRUE(live.back()->tryLock(0));
      }
    }
    QString root = disk.path();
    if (c.fault == Fault::full) {
      disk.fill();
      ASSERT_LT(disk.freeBytes(), 4096);
    } else {
      root = disk.readOnlyView();
      ASSERT_FALSE(root.isEmpty());
    }
    QStringList dirs;
    for (const QString& folder : folders) dirs << root + folder;
    std::unique_ptr<ombrix::host::SingleInstance> earlier;
    if (c.holder == Holder::runWithoutLocks) {
      earlier = std::make_unique<ombrix::host::SingleInstance>(dirs);
      ASSERT_EQ(earlier->claim(0), Outcome::first);
    }

    LogCapture log;
    ombrix::host::SingleInstance next(dirs);
    EXPECT_EQ(next.claim(300), c.outcome) << log.text();
    if (c.logged) {
      for (const QString& dir : dirs) {
        EXPECT_NE(log.text().find(QDir::toNativeSeparators(dir).toStdString() + ": "), std::string::npos) << log.text();
      }
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
    }
    if (earlier) {
      QSignalSpy raised(earlier.get(), &ombrix::host::SingleInstance::raiseRequested);
      EXPECT_TRUE(raised.wait(kStartMs));
    }
    live.clear();
    earlier.reset();
    next.stopListening();
    if (c.holder == Holder::idReused) {
      other.kill();
      other.waitForFinished();
    }
  }
}

// On a local disk the kernel shows every holder: a free lock is taken whatever machine its lines
// name, and a held one is another player's, on this computer or (as over a network file system
// whose locks reach the server) on the computer its lines name.
TEST(PlayerProgram, OnALocalDiskTheKernelSaysWhoHoldsTheLock) {
  using Outcome = ombrix::host::SingleInstance::Outcome;
  const QByteArray host = QSysInfo::machineHostName().toUtf8();
  const QByteArray pid = QByteArray::number(QCoreApplication::applicationPid());
  const QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toUtf8();
  const QByteArray machineId = QSysInfo::machineUniqueId();
  const QByteArray otherMachineId = "0123456789abcdef0123456789abcdef";
  const QByteArray otherBootId = "01234567-89ab-cdef-0123-456789abcdef";
  ASSERT_NE(machineId, otherMachineId);
  ASSERT_NE(QSysInfo::bootUniqueId(), otherBootId);
  const struct {
    const char* name;
    QByteArray lines;
    bool held;  // the holder keeps the file locked
    Outcome outcome;
    const char* logged;
    bool elsewhere;  // refused: told as another computer's
  } cases[] = {
      {"another machine with this host name, not held", "999999999\nombrix_player\n" + host + "\n" + otherMachineId + "\n" +
       otherBootId + "\n", false, Outcome::first, "taken over from an ended run", false},
      {"a player on another machine holding it", "999999999\nombrix_player\nden-pc\n" + otherMachineId + "\n" + otherBootId + "\n",
       true, Outcome::otherUnreachable, "held by a running player", true},
      {"a live player in another container", "999999999\nombrix_player\n" + host + "\n" + machineId + "\n" +
       QSysInfo::bootUniqueId() + "\npid:[1]\n1\n", true, Outcome::otherUnreachable, "held by a running player", false},
      {"this machine before it last started", pid + "\n" + program + "\n" + host + "\n" + machineId + "\n" + otherBootId + "\n",
       false, Outcome::first, "taken over from an ended run", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir home;
    const QStringList dirs = programDataDirs(home.path());
    std::vector<int> held;
    for (const QString& dir : dirs) {
      const QByteArray path = QFile::encodeName(dir + "/instance.lock");
      const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::write(fd, c.lines.constData(), size_t(c.lines.size())), c.lines.size());
      held.push_back(fd);
      if (c.held) {
        ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
      }
    }
    {
      LogCapture log;
      ombrix::host::SingleInstance next(dirs);
      EXPECT_EQ(next.claim(300), c.outcome) << log.text();
      EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
      if (c.outcome == Outcome::otherUnreachable) {
        EXPECT_EQ(next.refusal().folder, QDir::toNativeSeparators(dirs.first()));
        EXPECT_EQ(next.refusal().elsewhere, c.elsewhere);
        EXPECT_EQ(next.refusal().host, c.elsewhere ? QStringLiteral("den-pc") : QString());
      }
      next.stopListening();
    }
    for (int fd : held) ::close(fd);
  }
}

// Two starts where the data's file system has no locks both take them; the one that comes to
// the socket second must not remove the first one's, even one that does not answer yet.
TEST(PlayerProgram, AStartNeverRemovesTheSocketOfARunThatListens) {
  QTemporaryDir home;
  const QStringList dirs = programDataDirs(home.path());
  QLocalServer live;  // a run that listens but is not answering yet
  const QString name = ombrix::host::SingleInstance::serverName(dirs);
  QLocalServer::removeServer(name);
  ASSERT_TRUE(live.listen(name));
  const QByteArray socketPath = QFile::encodeName(live.fullServerName());
  struct stat before {};
  ASSERT_EQ(::stat(socketPath.constData(), &before), 0);

  ombrix::host::SingleInstance next(dirs);
  EXPECT_EQ(next.claim(300), ombrix::host::SingleInstance::Outcome::otherUnreachable);
  next.stopListening();
  // Its socket is still there, and still its own.
  struct stat after {};
  ASSERT_EQ(::stat(socketPath.constData(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
}

}  // namespace
