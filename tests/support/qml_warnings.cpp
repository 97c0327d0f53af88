/*
 * Routes those of Qt's messages that are QML warnings: to a collected list while a guard is held,
 * to a second list when no test is running, and otherwise to a failure of the current test. Both
 * lists and the count of held guards sit in one process-wide state behind a mutex.
 */
#include "qml_warnings.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

#include <mutex>

namespace ombrix::test {
namespace {

struct State {
  std::mutex mutex;
  int expecting = 0;
  QStringList expected;
  QStringList outside;
};

State& state() {
  static State s;
  return s;
}

}  // namespace

bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return false;
  // "qrc:/x/View.qml:23:5: QML Rectangle: ...", "<Unknown File>: QML Text: ...".
  static const QRegularExpression located(QStringLiteral(R"((^|\s)(\S+\.qml|<Unknown File>)(:\d+)*: )"));
  const QLatin1StringView file(context.file ? context.file : "");
  const QLatin1StringView category(context.category ? context.category : "");
  return file.endsWith(QLatin1StringView(".qml")) || category == QLatin1StringView("qml") ||
         located.match(message).hasMatch();
}

void noteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (!isQmlWarning(type, context, message)) return;
  State& s = state();
  {
    // Held only for this block: the mutex is not recursive, so a message logged while ADD_FAILURE
    // reports must find it free.
    std::lock_guard lock(s.mutex);
    if (s.expecting > 0) {
      s.expected << message;
      return;
    }
    if (!::testing::UnitTest::GetInstance()->current_test_info()) {
      s.outside << message;
      return;
    }
  }
  ADD_FAILURE() << "QML warning: " << message.toStdString();
}

QStringList warningsOutsideTests() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.outside;
}

ExpectQmlWarnings::ExpectQmlWarnings() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // Guards nest by count: a second one makes it 2 and keeps the list, so its seen() also returns
  // what the outer one collected.
  if (s.expecting++ == 0) s.expected.clear();
}

ExpectQmlWarnings::~ExpectQmlWarnings() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  --s.expecting;
}

QStringList ExpectQmlWarnings::seen() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.expected;
}

}  // namespace ombrix::test
