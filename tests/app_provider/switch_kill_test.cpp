// A kill -9 of a real player process in the middle of a playlist switch, between the clear of
// the catalogue in use and the new playlist's load: the next start of a new process on the same
// files never stands on an empty catalogue. Killed before the switch made its target the
// playlist in use, the start comes back to the playlist being left (its parked catalogue, no
// download); killed after, the start loads the target. Each process is this program run again
// on one of the children below, against the demo provider served here on 127.0.0.1, with a real
// preferences file and catalogue in a folder of the test's own.
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <unistd.h>

#include "app_provider/provider_support.h"
#include "platform/app_dirs.h"
#include "services/catalog/catalog_clear_latch.h"
#include "services/playlists/playlist_switch_service.h"
#include "support/demo_server.h"

namespace ombrix::provider_test {
namespace {

constexpr const char* kKilledAt = "switch stands at: ";

// One start of the player's state on the folder the parent named, as the program starts it.
void startOnTheParentsFolder() {
  platform::AppDirs::setRootForTests(qEnvironmentVariable("OMBRIX_KILL_ROOT"));
  MacService::instance().setDeviceIdOverride(QStringLiteral("switch-kill-device"));
  SectionPreparer::setDefaultSourceFactory(xtreamSectionSourceFactory());
}

bool liveLoaded() {
  const auto& loader = CatalogSectionLoader::instance();
  return loader.liveCount() > 0 && !loader.runningSection() && !loader.liveSaving();
}

// The first process: Demo Xtream loaded, then a switch to Demo M3U that stands still at the
// step the parent asked for, until the parent kills it.
TEST(SwitchKillChild, DISABLED_SwitchesUntilKilled) {
  if (qEnvironmentVariableIsEmpty("OMBRIX_KILL_ROOT")) GTEST_SKIP() << "run by PlaylistSwitchKill";
  startOnTheParentsFolder();
  AppProvider provider;
  run(provider.init());
  run(provider.startupSync());
  ASSERT_TRUE(waitFor(liveLoaded));
  ASSERT_EQ(PlaylistsRepository::instance().activeId(), QString("demo-xtream"));
  const QString at = qEnvironmentVariable("OMBRIX_KILL_AT");
  PlaylistSwitchService::setStepHookForTests([at](const QString& step) {
    if (step != at) return;
    std::printf("%s%s\n", kKilledAt, qPrintable(step));
    std::fflush(stdout);
    for (;;) ::pause();
  });
  platform::Task<PlaylistSwitchResult> switching = provider.switchPlaylist(QStringLiteral("demo-m3u"));
  waitFor([] { return false; });
  FAIL() << "the switch never reached " << at.toStdString();
}

// The next process on the same files.
TEST(SwitchKillChild, DISABLED_StartsAfterTheKill) {
  if (qEnvironmentVariableIsEmpty("OMBRIX_KILL_ROOT")) GTEST_SKIP() << "run by PlaylistSwitchKill";
  startOnTheParentsFolder();
  const QString expected = qEnvironmentVariable("OMBRIX_KILL_ACTIVE");
  auto& repo = PlaylistsRepository::instance();
  AppProvider provider;
  run(provider.init());
  EXPECT_EQ(repo.activeId(), expected);
  if (expected == QLatin1String("demo-xtream")) {
    // Back without a download: the channels are there before the start-up sync.
    ASSERT_TRUE(provider.playlistData());
    EXPECT_FALSE(provider.playlistData()->liveTv.isEmpty());
  }
  run(provider.startupSync());
  ASSERT_TRUE(waitFor(liveLoaded, 12000)) << "the start stands on an empty catalogue";
  EXPECT_EQ(repo.activeId(), expected);
  ASSERT_TRUE(repo.active());
  EXPECT_EQ(repo.catalogOwner(), repo.active()->identityKey());
  EXPECT_FALSE(CatalogClearLatch::instance().cleared());
}

QProcess* startChild(const char* test, const QProcessEnvironment& env) {
  auto* child = new QProcess;
  child->setProcessEnvironment(env);
  child->setProcessChannelMode(QProcess::MergedChannels);
  child->start(QCoreApplication::applicationFilePath(),
               {"--gtest_also_run_disabled_tests", QStringLiteral("--gtest_filter=SwitchKillChild.") + QLatin1String(test)});
  return child;
}

TEST(PlaylistSwitchKill, TheNextStartLoadsThePlaylistInUseOrComesBack) {
  test::DemoServer demo;
  struct Case {
    const char* step;    // where the switch stands when it is killed
    const char* active;  // the playlist in use at the next start
  };
  const Case cases[] = {{"cleared", "demo-xtream"}, {"applied", "demo-m3u"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.step);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("OMBRIX_KILL_ROOT", root.path());
    env.insert("OMBRIX_KILL_AT", c.step);
    env.insert("OMBRIX_KILL_ACTIVE", c.active);
    env.insert("OMBRIX_API_BASE", QString::fromStdString(demo.apiBase()));
    env.insert("OMBRIX_API_KEY", QString::fromStdString(demo.apiKey()));

    std::unique_ptr<QProcess> first(startChild("DISABLED_SwitchesUntilKilled", env));
    ASSERT_TRUE(first->waitForStarted(30000));
    QByteArray out;
    while (!out.contains(kKilledAt) && first->state() == QProcess::Running && first->waitForReadyRead(240000)) {
      out += first->readAll();
    }
    out += first->readAll();
    ASSERT_TRUE(out.contains(QByteArray(kKilledAt) + c.step)) << out.toStdString();
    ASSERT_EQ(::kill(pid_t(first->processId()), SIGKILL), 0);
    ASSERT_TRUE(first->waitForFinished(30000));
    EXPECT_EQ(first->exitStatus(), QProcess::CrashExit);

    std::unique_ptr<QProcess> next(startChild("DISABLED_StartsAfterTheKill", env));
    ASSERT_TRUE(next->waitForStarted(30000));
    const bool finished = next->waitForFinished(240000);
    const QString said = QString::fromLocal8Bit(next->readAll());
    if (!finished) next->kill();
    ASSERT_TRUE(finished) << said.toStdString();
    EXPECT_EQ(next->exitCode(), 0) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("[  PASSED  ] 1 test"))) << said.toStdString();
  }
}

}  // namespace
}  // namespace ombrix::provider_test
