#pragma once
// UTF-16 text from Windows as UTF-8, and the program's command line. Plain C++ and Win32,
// so it builds and is tested without the UI engine.
#ifdef _WIN32
#include <string>
#include <vector>

namespace ombrix::host::win32 {

// A null, empty or invalid UTF-16 text (a lone surrogate) gives the empty text.
std::string utf8FromWide(const wchar_t* text);
// Invalid UTF-8 gives the empty text.
std::wstring wideFromUtf8(const std::string& text);

// `commandLine` split with the system's rules, without the program path. An argument that
// does not convert stays in the list as an empty text; a failed split gives no arguments.
std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine);
// This process's arguments, the same way.
std::vector<std::string> commandLineArguments();

}  // namespace ombrix::host::win32
#endif
