#pragma once
// Win32 pieces of the host: UTF-16 conversion, command line, console, registry, GUIDs,
// the title-bar theme. Windows builds only.
#ifdef _WIN32
#include <windows.h>

#include <string>
#include <vector>

namespace ombrix::host::win32 {

// A null, empty or invalid UTF-16 text gives the empty text.
std::string utf8FromWide(const wchar_t* text);
// Arguments without the program path; one that does not convert stays as an empty text.
std::vector<std::string> commandLineArguments();
void createConsole();

// The value must exist in the 64-bit view, be a plain string and be non-empty once
// trailing NULs are removed.
bool readRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, std::wstring& out);
bool writeRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& text);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", empty on failure.
std::string newGuidText();

void updateTheme(HWND window);

}  // namespace ombrix::host::win32
#endif
