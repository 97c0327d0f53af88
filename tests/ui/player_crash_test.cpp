// A fatal signal in the running player leaves one crash report, which the next start takes
// in scrubbed.
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>

namespace {

QProcessEnvironment playerEnvironment(const QString& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("HOME", home);
  for (const char* sub : {"config", "data", "cache"}) QDir().mkpath(home + "/" + sub);
  env.insert("XDG_CONFIG_HOME", home + "/config");
  env.insert("XDG_DATA_HOME", home + "/data");
  env.insert("XDG_CACHE_HOME", home + "/cache");
  // No backend: the start-up sync fails quietly.
  env.remove("OMBRIX_API_BASE");
  env.remove("OMBRIX_WEB_BASE");
  env.remove("OMBRIX_CRASH_REPORT_URL");
  return env;
}

}  // namespace

TEST(PlayerProgram, AFatalSignalLeavesAReportTakenInScrubbedAtTheNextStart) {
  QTemporaryDir home;
  const QString crashDir = home.path() + "/data/Ombrix/Ombrix Player/support/crash";

  QProcess p;
  p.setProcessEnvironment(playerEnvironment(home.path()));
  p.start(QString::fromLatin1(OMBRIX_PLAYER_BIN), {"--quit-after-ms", "120000"});
  ASSERT_TRUE(p.waitForStarted(30000));
  // The device line is logged once the crash hooks are in and the tier is known.
  QByteArray err;
  while (!err.contains("[Device] tier") && p.state() == QProcess::Running) {
    p.waitForReadyRead(1000);
    err += p.readAllStandardError();
  }
  ASSERT_TRUE(err.contains("[Device] tier")) << err.toStdString();
  ::kill(pid_t(p.processId()), SIGSEGV);
  ASSERT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitStatus(), QProcess::CrashExit);

  const QStringList pending = QDir(crashDir + "/pending").entryList(QDir::Files);
  ASSERT_EQ(pending.size(), 1) << pending.join(' ').toStdString();
  ASSERT_TRUE(pending[0].endsWith(".json"));
  QFile f(crashDir + "/pending/" + pending[0]);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const auto report = nlohmann::json::parse(f.readAll().toStdString(), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_NE(report["error"].get<std::string>().find("SIGSEGV"), std::string::npos);

  // The next run's reporter starts 5 s after its first frame and takes the report in; the
  // run is ended once the report is stored.
  QProcess next;
  next.setProcessEnvironment(playerEnvironment(home.path()));
  next.start(QString::fromLatin1(OMBRIX_PLAYER_BIN), {"--quit-after-ms", "60000"});
  ASSERT_TRUE(next.waitForStarted(30000));
  while (!QFile::exists(crashDir + "/reports.jsonl") && next.state() == QProcess::Running) next.waitForFinished(200);
  const bool ranUntilStored = next.state() == QProcess::Running;
  next.terminate();
  next.waitForFinished(60000);
  const std::string nextErr = next.readAllStandardError().toStdString();
  EXPECT_TRUE(ranUntilStored) << nextErr;
  EXPECT_TRUE(QDir(crashDir + "/pending").entryList(QDir::Files).isEmpty()) << nextErr;
  QFile stored(crashDir + "/reports.jsonl");
  ASSERT_TRUE(stored.open(QIODevice::ReadOnly));
  // Other records of the run (a device call failing without a backend) may follow it.
  nlohmann::json imported;
  int importedCount = 0;
  for (const QByteArray& line : stored.readAll().trimmed().split('\n')) {
    auto record = nlohmann::json::parse(line.toStdString(), nullptr, false);
    if (record.is_object() && record.value("imported", false)) {
      imported = std::move(record);
      ++importedCount;
    }
  }
  ASSERT_EQ(importedCount, 1);
  EXPECT_EQ(imported["imported"], true);
  EXPECT_EQ(imported["fatal"], true);
  EXPECT_EQ(imported["app_version"], "1.0.0");
  EXPECT_TRUE(imported["keys"].is_object());
}
