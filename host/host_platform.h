#pragma once
// What start-up needs from the operating system, one interface for every platform.
// Windows: host/win32/ (console, COM, UTF-16 command line, dark title bar, registry).
// Linux: host_platform_linux.cpp, where most of these have nothing to do.
#include <QString>
#include <QStringList>

class QWindow;

namespace ombrix::host {

// Attach to the parent's console; allocate one only when a debugger is attached.
void attachConsole();

// COM for this thread as a single-threaded apartment, for the window's lifetime.
class ComApartment {
public:
  ComApartment();
  ~ComApartment();
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

private:
  bool _initialised = false;
};

// The program's arguments without the program path.
QStringList commandLineArguments(int argc, char** argv);

// The title bar follows the system's light or dark app theme, now and when it changes.
void applyTitleBarTheme(QWindow* window);

// Fonts installed or removed while the program runs reach every text: Qt's own font change
// everywhere, and on Windows also the system's font-change message to the window.
void followSystemFontChanges(QWindow* window);

// Before the first OpenGL context. Mesa keeps its shader cache in a file mapped into memory, and
// touching a page of it the disk has no room for kills the process (SIGBUS) in the render
// thread: on a disk (nearly) full the cache is turned off for this run, and the log says so.
// The user's own cache setting stands; nothing on Windows.
void keepShaderCacheOffAFullDisk();

// Whether the process with this id still runs the program of that name (the holder a lock
// file names: the name as Qt writes it there; another program under the id means the holder
// is gone and its id was given again).
bool processRuns(qint64 pid, const QString& programName);

}  // namespace ombrix::host
