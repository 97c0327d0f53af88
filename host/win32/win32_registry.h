#pragma once
// Registry values and GUID text. Plain C++ and Win32, no UI engine.
#ifdef _WIN32
#include "win32/win32_windows.h"

#include <optional>
#include <string>

namespace ombrix::host::win32 {

// True with the text when the value exists in the 64-bit view, is a plain string (REG_SZ)
// and is not empty once trailing NULs are removed; false in every other case.
bool readRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, std::wstring& out);
// Stores `text` with its terminating NUL as REG_SZ in the 64-bit view, creating the key.
bool writeRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& text);
// readRegistryString as UTF-8; a value that is not valid UTF-16 counts as unreadable.
std::optional<std::string> readRegistryUtf8(HKEY root, const wchar_t* key, const wchar_t* value);
// A REG_DWORD value of the 64-bit view.
std::optional<unsigned long> readRegistryDword(HKEY root, const wchar_t* key, const wchar_t* value);

// A new GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (38 characters, upper-case hex);
// empty when creating or formatting it fails.
std::string newGuidText();

}  // namespace ombrix::host::win32
#endif
