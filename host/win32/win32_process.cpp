/*
 * Finds a process's program file by its id, telling ended processes from running ones with an
 * unreadable path.
 */
#ifdef _WIN32
#include "win32/win32_process.h"

#include "win32/win32_windows.h"

namespace ombrix::host::win32 {

std::optional<std::wstring> runningProgramFile(unsigned long pid) {
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
  if (!process) return std::nullopt;
  DWORD code = 0;
  // An ended process can still be opened while another handle to it exists, so its exit code
  // decides.
  const bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  std::wstring file(32768, L'\0');  // the longest path Windows has
  DWORD size = DWORD(file.size());
  if (!running || !QueryFullProcessImageNameW(process, 0, file.data(), &size)) size = 0;
  CloseHandle(process);
  if (!running) return std::nullopt;
  file.resize(size);
  return file;
}

}  // namespace ombrix::host::win32
#endif
