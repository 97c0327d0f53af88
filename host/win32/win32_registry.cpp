/*
 * Reads and writes registry values in the 64-bit view and makes GUID text. The string readers form
 * two layers: one fetches and trims the raw UTF-16, the other converts it and turns an empty
 * result into nothing. An unreadable, mistyped or empty string therefore looks the same to a
 * caller as a missing one.
 */
#ifdef _WIN32
#include "win32/win32_registry.h"

#include "win32/win32_text.h"

#include <objbase.h>

#include <climits>

namespace ombrix::host::win32 {

bool readRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, std::wstring& out) {
  RegistryKey k;
  if (RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, k.out()) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and only learns the type and the size in bytes.
  if (RegQueryValueExW(k.get(), value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size == 0) {
    return false;
  }
  // One spare character: the stored data need not end with a NUL.
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  DWORD capacity = DWORD(buffer.size() * sizeof(wchar_t));
  if (RegQueryValueExW(k.get(), value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &capacity) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  // The second query sets capacity to the bytes it stored: "AB" with its NUL is 6 bytes, so 3 of
  // the 4 characters remain and the loop drops the last.
  buffer.resize(capacity / sizeof(wchar_t));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  if (buffer.empty()) return false;
  out = std::move(buffer);
  return true;
}

bool writeRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& text) {
  // Keeps the byte count below, NUL included, within INT_MAX, so the DWORD cast loses nothing.
  if (text.size() >= size_t(INT_MAX / sizeof(wchar_t))) return false;
  RegistryKey k;
  if (RegCreateKeyExW(root, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, k.out(),
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const DWORD bytes = DWORD((text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(k.get(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

std::optional<std::string> readRegistryUtf8(HKEY root, const wchar_t* key, const wchar_t* value) {
  std::wstring raw;
  if (!readRegistryString(root, key, value, raw)) return std::nullopt;
  std::string text = utf8FromWide(raw.c_str());
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<unsigned long> readRegistryDword(HKEY root, const wchar_t* key, const wchar_t* value) {
  DWORD data = 0;
  DWORD size = sizeof(data);
  // The type filter makes a value of another type fail instead of filling data with foreign bytes.
  if (RegGetValueW(root, key, value, RRF_RT_REG_DWORD | RRF_SUBKEY_WOW6464KEY, nullptr, &data, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  return data;
}

std::string newGuidText() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return {};
  wchar_t buffer[40] = {};
  // 39: the 38 characters and the NUL.
  if (StringFromGUID2(guid, buffer, 40) != 39) return {};
  return utf8FromWide(buffer);
}

}  // namespace ombrix::host::win32
#endif
