#pragma once
// Every QML warning fails the test it comes in: a binding or anchor loop, a TypeError, a value a
// property cannot take, a view that did not load. A view that warns draws something other than
// what its model says (a loop leaves its items wherever the loop stopped), and the program
// files a crash report for each one. The shared test main routes Qt's messages through
// `noteQtMessage`; a test that makes QML warn on purpose holds an `ExpectQmlWarnings`.
#include <QMessageLogContext>
#include <QString>
#include <QStringList>
#include <QtGlobal>

namespace ombrix::test {

// Whether a message of Qt's is a QML warning: one located in a QML file (or an unnamed one),
// or printed by QML code (console.warn).
bool isQmlWarning(QtMsgType type, const QMessageLogContext& context, const QString& message);

// Fails the running test on a QML warning (counts it while an ExpectQmlWarnings is held);
// one that comes between tests is kept for `warningsOutsideTests`.
void noteQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message);
QStringList warningsOutsideTests();

// While held, QML warnings are collected instead of failing the test.
class ExpectQmlWarnings {
public:
  ExpectQmlWarnings();
  ~ExpectQmlWarnings();
  ExpectQmlWarnings(const ExpectQmlWarnings&) = delete;
  ExpectQmlWarnings& operator=(const ExpectQmlWarnings&) = delete;
  QStringList seen() const;
};

}  // namespace ombrix::test
