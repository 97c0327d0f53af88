// Shared test main: an offscreen Qt application over throw-away user directories, so
// no test reads or writes the developer's real settings, caches or documents.
#include <QDir>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "support/qml_warnings.h"
#include "support/sound_server.h"
#include "ui/kit/tv_remote_keys.h"

namespace {

// The OK press memory is process-wide and each test's fake clock starts over: a press kept
// from an earlier test (or an earlier round of --gtest_repeat) would swallow the first OK of
// the next one.
class ForgetOkPresses : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { ombrix::kit::tvResetActivationMemoryForTests(); }
};

QtMessageHandler g_previousHandler = nullptr;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  ombrix::test::noteQtMessage(type, context, message);
  if (g_previousHandler) g_previousHandler(type, context, message);
  else std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetOkPresses);
  // The build lists each program's tests to register them with CTest: no application, no
  // sound server for that.
  if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();

  QTemporaryDir home(QDir::tempPath() + "/ombrix-test-XXXXXX");
  if (!home.isValid()) return 2;
  const QByteArray root = home.path().toUtf8();
  for (const char* sub : {"/config", "/data", "/cache", "/runtime", "/tmp"}) {
    QDir().mkpath(home.path() + sub);
  }
  QFile::setPermissions(home.path() + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  setenv("HOME", root.constData(), 1);
  setenv("XDG_CONFIG_HOME", (root + "/config").constData(), 1);
  setenv("XDG_DATA_HOME", (root + "/data").constData(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").constData(), 1);
  setenv("XDG_RUNTIME_DIR", (root + "/runtime").constData(), 1);
  setenv("TMPDIR", (root + "/tmp").constData(), 1);
  if (!getenv("QT_QPA_PLATFORM")) setenv("QT_QPA_PLATFORM", "offscreen", 1);

  g_previousHandler = qInstallMessageHandler(&onQtMessage);
  QGuiApplication app(argc, argv);
  QCoreApplication::setOrganizationName("OmbrixTest");
  QCoreApplication::setApplicationName("ombrix_player_test");
  if (ombrix::test::soundWanted()) ombrix::test::SoundServer::ensure(home.path() + "/sound");
  int failed = RUN_ALL_TESTS();
  ombrix::test::SoundServer::stop();
  // A QML warning between tests (a view torn down after its test ended) fails the run.
  for (const QString& w : ombrix::test::warningsOutsideTests()) {
    std::fprintf(stderr, "QML warning outside a test: %s\n", qPrintable(w));
    failed = 1;
  }
  return failed;
}
