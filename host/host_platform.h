#pragma once
// What start-up needs from the operating system, one interface for every platform.
// Windows: host/win32/ (console, COM, UTF-16 command line, dark title bar, registry).
// Linux: host_platform_linux.cpp, where most of these have nothing to do.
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

}  // namespace ombrix::host
