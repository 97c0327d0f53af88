#pragma once
// Fatal-signal and terminate handlers that leave one crash report behind. The signal path
// only uses async-signal-safe calls: the report is built in static memory from text prepared
// in advance (custom keys, breadcrumbs, loaded modules), written to "<dir>/fatal-<pid>.tmp",
// synced and renamed to "fatal-<pid>.json", so a report is either whole or absent. Frames
// come from glibc backtrace() as "module+0xoffset". The previous handlers run afterwards.
#include <QByteArray>
#include <QString>

namespace ombrix {

class FatalHandlers {
public:
  // Installs the handlers for SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT (with an alternate
  // signal stack) and std::terminate; reports go to pendingDir. Once per process; later
  // calls only change the directory.
  static void install(const QString& pendingDir);
  static bool installed();

  // The prepared JSON members that go into a fatal report ("keys" and "log"), as a JSON
  // object text. Copied into static memory; safe to call while a signal may arrive.
  static void setContext(const QByteArray& jsonObject);
  // Whether fatal reports are written: reports are on, or the choice is still unknown.
  static void setWriting(bool on);

  // Writes a fatal report now (the terminate path; not for signal handlers). False when
  // writing is off or a fatal report was already written by this process.
  static bool writeReport(const char* error, const char* stack, const char* reason);

  // The prefix of the pending report files.
  static constexpr const char* kFilePrefix = "fatal-";
};

// The current stack as "#n module+0xoffset" lines (not for signal handlers).
QString currentStackText(int skipFrames = 1);

}  // namespace ombrix
