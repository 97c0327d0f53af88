#pragma once
// Other processes, as start-up judges the holder a lock file names. Plain C++ and Win32.
#ifdef _WIN32
#include <optional>
#include <string>

namespace ombrix::host::win32 {

// The program file of a process that still runs (empty when it runs but its file cannot be
// read); nothing when no process has this id, it has ended, or it cannot be asked.
std::optional<std::wstring> runningProgramFile(unsigned long pid);

}  // namespace ombrix::host::win32
#endif
