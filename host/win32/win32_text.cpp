/*
 * Converts text between UTF-16 and UTF-8 and splits a command line into UTF-8 arguments. Both
 * converters ask for the length first, then fill a buffer of exactly that size, and give empty
 * text on failure. Callers cannot tell a failed conversion from empty input.
 */
#ifdef _WIN32
#include "win32/win32_text.h"

#include "win32/win32_windows.h"

#include <shellapi.h>

#include <climits>
#include <cwchar>

namespace ombrix::host::win32 {

std::string utf8FromWide(const wchar_t* text) {
  if (!text) return {};
  const size_t chars = std::wcslen(text);
  // The conversion takes its length as an int and fails on a length of 0, so both cases end here.
  if (chars == 0 || chars > size_t(INT_MAX)) return {};
  // Invalid UTF-16 must fail rather than turn into U+FFFD.
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, int(chars), nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  // "é" is one UTF-16 unit but two UTF-8 bytes, so the size cannot be taken from chars.
  std::string out(size_t(length), '\0');
  const int written =
      WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, int(chars), out.data(), length, nullptr, nullptr);
  if (written != length) return {};
  return out;
}

std::wstring wideFromUtf8(const std::string& text) {
  if (text.empty() || text.size() > size_t(INT_MAX)) return {};
  const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), nullptr, 0);
  if (length <= 0) return {};
  std::wstring out(size_t(length), L'\0');
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), int(text.size()), out.data(), length) != length) {
    return {};
  }
  return out;
}

std::vector<std::string> argumentsFromCommandLine(const wchar_t* commandLine) {
  if (!commandLine) return {};
  int count = 0;
  LocalMemory<wchar_t**> argv(CommandLineToArgvW(commandLine, &count));
  if (!argv) return {};
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(utf8FromWide(argv.get()[i]));
  return out;
}

std::vector<std::string> commandLineArguments() { return argumentsFromCommandLine(GetCommandLineW()); }

}  // namespace ombrix::host::win32
#endif
