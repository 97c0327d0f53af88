// The process hooks: Qt's critical messages and QML warnings reach the reporter, and every
// log line passes the scrubber once the hooks are in.
#include "crash_test_support.h"

#include "platform/log.h"
#include "services/crash/crash_scrubber.h"
#include "support/qml_warnings.h"

#include <QCoro/QCoroTask>
#include <QQmlComponent>
#include <QQmlEngine>
#include <mutex>

namespace ombrix::crashtest {
namespace {

std::mutex g_hookLinesMutex;
QStringList g_hookLines;

void captureHookLine(platform::LogLevel, const QString& line) {
  std::lock_guard lock(g_hookLinesMutex);
  g_hookLines << line;
}

TEST_F(ReporterTest, HooksReportQtCriticalsAndQmlWarningsAndScrubLogLines) {
  // The test main's handler (it fails a test on a QML warning) comes back at the end.
  const QtMessageHandler testMain = qInstallMessageHandler(nullptr);
  qInstallMessageHandler(testMain);
  auto reporter = makeReporter();
  QCoro::waitFor(reporter->init());
  reporter->installHandlers();

  qCritical("lost http://bob:pw@line.example.tv/live/bob/pw/1.ts");
  ASSERT_EQ(sink->errors().size(), 1);
  EXPECT_EQ(sink->errors().first(), "error:0:qt:QtCritical: lost <url>");

  const test::ExpectQmlWarnings broken;
  QQmlEngine engine;
  reporter->watchQmlEngine(&engine);
  clock.advance(3000);
  QQmlComponent component(&engine);
  // The report and the log both name the program's own file that warned (a name long enough
  // for the long-token rule alone to take it for a token).
  const QString file = QStringLiteral("qrc:/widgets/playlists/qml/PlaylistStatusLine.qml");
  component.setData("import QtQuick\nItem { width: undefinedName.width }", QUrl(file));
  std::unique_ptr<QObject> item(component.create());
  ReporterTest::drain();
  ASSERT_EQ(sink->errors().size(), 2);
  EXPECT_TRUE(sink->errors().last().startsWith("error:0:qt:QmlError: " + file + ":2")) << sink->errors().last().toStdString();
  ASSERT_FALSE(broken.seen().isEmpty());
  EXPECT_TRUE(broken.seen().first().startsWith(file + ":2")) << broken.seen().first().toStdString();

  {
    std::lock_guard lock(g_hookLinesMutex);
    g_hookLines.clear();
  }
  platform::setLogSink(&captureHookLine);
  platform::logLine("Net", "GET http://cdn.example.com/x?token=abc from 10.0.0.7\n[Auth] forged");
  platform::setLogSink(nullptr);
  platform::setLogFilter(nullptr);
  qInstallMessageHandler(testMain);
  std::lock_guard lock(g_hookLinesMutex);
  ASSERT_EQ(g_hookLines.size(), 1);
  // The redactor escapes the line break; the scrubber then takes the link and the address.
  EXPECT_EQ(g_hookLines.first(), "[Net] GET <url> from <ip>\\n[Auth] forged");
}

}  // namespace
}  // namespace ombrix::crashtest
