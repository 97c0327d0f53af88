#pragma once
// The console of a GUI program. Plain C++ and Win32.
#ifdef _WIN32
namespace ombrix::host::win32 {

// Allocates a console and routes stdout and stderr to it; nothing when that fails.
void createConsole();
// The parent's console when there is one (started from a terminal); otherwise a new one
// only while a debugger is attached, else none.
void attachConsole();

}  // namespace ombrix::host::win32
#endif
