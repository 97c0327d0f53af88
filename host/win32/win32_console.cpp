/*
 * Connects the process to a console, trying the parent's before allocating a new one.
 */
#ifdef _WIN32
#include "win32/win32_console.h"

#include "win32/win32_windows.h"

#include <io.h>

#include <cstdio>
#include <iostream>

namespace ombrix::host::win32 {

void createConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  // Keeps std::cout and std::cerr in step with the C streams just reopened.
  std::ios::sync_with_stdio();
}

void attachConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) createConsole();
}

}  // namespace ombrix::host::win32
#endif
