// Tests of the host's Win32 pieces on a real (Wine or Windows) registry and system.
// They write only under HKCU\Software\OmbrixPlayerTests, the theme value (restored) and
// our own "DeviceId"; run them in a throw-away Wine prefix.
#include "check.h"

#include "placement.h"
#include "win32/win32_device.h"
#include "win32/win32_process.h"
#include "win32/win32_registry.h"
#include "win32/win32_text.h"
#include "win32/win32_window.h"

#include <objbase.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace ombrix::host;
using namespace ombrix::host::win32;

namespace {

constexpr wchar_t kTestKey[] = L"Software\\OmbrixPlayerTests";
constexpr wchar_t kThemeKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

// Filled by main before the cases run, without the program's own path; the arguments case compares
// the split command line with it.
std::vector<std::string> programArguments;

// Turns a list into one text, so that a single CHECK_EQ compares it and shows both sides on
// failure. An empty item keeps its place: "ok", "" and "last" give [ok||last].
std::string joined(const std::vector<std::string>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) out += (i ? "|" : "") + list[i];
  return out + "]";
}

// A raw value of any type and bytes, for the cases our writer never produces.
bool setRaw(const wchar_t* value, DWORD type, const void* data, DWORD bytes) {
  RegistryKey k;
  // Opens the key when it exists and makes it when it does not, so a case can start from a cleared
  // key and add its values one after the other.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kTestKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, k.out(),
                      nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The byte count is stored as given: no terminator is added, and the count may be zero or odd.
  // The registry cases below depend on that.
  return RegSetValueExW(k.get(), value, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
}

// Deletes the key with everything below it. The result is ignored because the key may not exist
// yet.
void clearTestKey() { RegDeleteTreeW(HKEY_CURRENT_USER, kTestKey); }

bool looksLikeBracedGuid(const std::string& t) {
  // 38 characters are 32 digits, 4 dashes and 2 braces. With the opening brace at index 0, the
  // groups of 8-4-4-4-12 put the dashes at 9, 14, 19 and 24, and the closing brace at 37.
  // Lower-case digits are refused.
  if (t.size() != 38 || t.front() != '{' || t.back() != '}') return false;
  for (size_t i = 1; i < 37; ++i) {
    const char c = t[i];
    if (i == 9 || i == 14 || i == 19 || i == 24) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

}  // namespace

TEST_CASE("placement: centred and capped in the work area") {
  // The area is left, top, right, bottom in physical pixels; the expected placement is in units of
  // 1/96 inch, and the size is 1280 by 820 or less where the area is smaller. For the row with the
  // bar on the left and top, 144 dpi is a scale of 1.5: 150..2550 becomes 100..1700, 1600 wide, so
  // x is 100 + (1600 - 1280) / 2 = 260. In height 60..1440 becomes 40..960, 920 high, so y is 40 +
  // (920 - 820) / 2 = 90.
  const struct {
    const char* name;
    WorkArea area;
    double dpi;
    Placement expected;
  } rows[] = {
      {"1080p at 96 dpi", {0, 0, 1920, 1080}, 96, {320, 130, 1280, 820}},
      {"1080p at 144 dpi", {0, 0, 1920, 1080}, 144, {0, 0, 1280, 720}},
      {"task bar on the left", {96, 0, 1920, 1040}, 96, {96 + 272, 110, 1280, 820}},
      {"task bar on the left and top at 144 dpi", {150, 60, 2550, 1440}, 144, {100 + 160, 40 + 50, 1280, 820}},
      {"small screen", {0, 0, 1024, 600}, 96, {0, 0, 1024, 600}},
      {"portrait phone-shaped screen", {0, 0, 720, 1280}, 96, {0, 0, 720, 1280}},
  };
  for (const auto& r : rows) {
    const Placement p = initialPlacement(&r.area, r.dpi);
    CHECK_EQ_NOTE(p.x, r.expected.x, r.name);
    CHECK_EQ_NOTE(p.y, r.expected.y, r.name);
    CHECK_EQ_NOTE(p.width, r.expected.width, r.name);
    CHECK_EQ_NOTE(p.height, r.expected.height, r.name);
  }
  // Without a work area the position is the one a 1920 by 1080 screen gives at 96 dpi, as in the
  // first row.
  const Placement fallback = initialPlacement(nullptr, 96);
  CHECK_EQ(fallback.x, 320);
  CHECK_EQ(fallback.y, 130);
}

TEST_CASE("device: build number gives release 10 or 11") {
  // Release 11 begins at build 22000, so 21999 is the last value on the other side. The number is
  // read from the leading digits, at most nine of them, and is 0 when there are none, which gives
  // release 10. The text keeps the build as it was passed, even where the number was cut.
  const struct {
    const char* build;
    int sdk;
    const char* text;
  } rows[] = {
      {"22631", 22631, "11 (22631)"}, {"19045", 19045, "10 (19045)"}, {"21999", 21999, "10 (21999)"},
      {"22000", 22000, "11 (22000)"}, {"x1", 0, "10 (x1)"},           {"", 0, "10 ()"},
      {"22000abc", 22000, "11 (22000abc)"},
      {"123456789012", 123456789, "11 (123456789012)"},  // longer than an int holds
  };
  for (const auto& r : rows) {
    const OsRelease release = osReleaseFromBuild(r.build);
    CHECK_EQ_NOTE(release.sdk, r.sdk, r.build);
    CHECK_EQ_NOTE(release.text, std::string(r.text), r.build);
  }
}

TEST_CASE("text: UTF-16 to UTF-8, invalid UTF-16 gives the empty text") {
  const wchar_t loneHigh[] = {L'a', 0xD800, L'b', 0};
  const wchar_t loneLow[] = {0xDC00, 0};
  const wchar_t highAtEnd[] = {L'x', 0xD83D, 0};
  const wchar_t swapped[] = {0xDE00, 0xD83D, 0};
  const wchar_t emoji[] = {0xD83D, 0xDE00, 0};
  const struct {
    const char* name;
    const wchar_t* in;
    const char* out;
  } rows[] = {
      {"null", nullptr, ""},
      {"empty", L"", ""},
      {"ascii", L"hello world", "hello world"},
      {"latin", L"caf\u00e9 \u00fc", "caf\xc3\xa9 \xc3\xbc"},
      {"cjk", L"\u65e5\u672c", "\xe6\x97\xa5\xe6\x9c\xac"},
      {"surrogate pair", emoji, "\xf0\x9f\x98\x80"},
      {"lone high surrogate", loneHigh, ""},
      {"lone low surrogate", loneLow, ""},
      {"high surrogate at the end", highAtEnd, ""},
      {"swapped pair", swapped, ""},
  };
  for (const auto& r : rows) CHECK_EQ_NOTE(utf8FromWide(r.in), std::string(r.out), r.name);
}

TEST_CASE("text: UTF-8 to UTF-16") {
  CHECK(wideFromUtf8("caf\xc3\xa9") == L"caf\u00e9");
  CHECK(wideFromUtf8("\xf0\x9f\x98\x80") == std::wstring({wchar_t(0xD83D), wchar_t(0xDE00)}));
  // The byte FF occurs in no UTF-8 sequence. As in the other direction, one bad byte empties the
  // whole text instead of being skipped.
  CHECK(wideFromUtf8("bad \xff byte").empty());
  CHECK(wideFromUtf8("\xed\xa0\x80").empty());  // an encoded surrogate
  CHECK(wideFromUtf8("").empty());
}

TEST_CASE("text: command line split without the program path") {
  // The second of the three arguments is a lone surrogate, which has no UTF-8 form. It must become
  // an empty argument and not vanish, or "last" would move up one place.
  const wchar_t invalid[] = {L'p', L'.', L'e', L'x', L'e', L' ', L'o', L'k', L' ', 0xD800, L' ', L'l', L'a', L's', L't', 0};
  const struct {
    const char* name;
    const wchar_t* line;
    std::vector<std::string> args;
  } rows[] = {
      {"no arguments", L"C:\\app\\ombrix_player.exe", {}},
      {"quoted program path", L"\"C:\\Program Files\\Ombrix\\ombrix_player.exe\" --flag", {"--flag"}},
      {"quotes and spaces", L"p.exe a \"b c\"  d", {"a", "b c", "d"}},
      {"escaped quote", L"p.exe \"a\\\"b\" c\\\\d", {"a\"b", "c\\\\d"}},
      {"non-ASCII", L"p.exe caf\u00e9 \u65e5", {"caf\xc3\xa9", "\xe6\x97\xa5"}},
      {"invalid argument stays empty", invalid, {"ok", "", "last"}},
      {"null command line", nullptr, {}},
  };
  for (const auto& r : rows) CHECK_EQ_NOTE(joined(argumentsFromCommandLine(r.line)), joined(r.args), r.name);
}

TEST_CASE("text: this process's arguments") {
  const std::vector<std::string> args = commandLineArguments();
  CHECK_EQ(joined(args), joined(programArguments));
  // No argument may hold the program's name, which shows that the path was dropped. The run must
  // therefore not be started with an argument that contains win32_tests.
  for (const std::string& a : args) CHECK(a.find("win32_tests") == std::string::npos);
}

TEST_CASE("process: this one runs its program file, an ended one and an unused id run nothing") {
  const std::optional<std::wstring> self = runningProgramFile(GetCurrentProcessId());
  CHECK(self.has_value());
  // CHECK notes a failure and goes on, so an optional has to be tested again before it is used.
  // The test program's path must contain win32_tests for this to hold.
  if (self) CHECK(self->find(L"win32_tests") != std::wstring::npos);

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  // CreateProcessW may write into its command line, so this has to be an array of our own and not
  // a literal.
  wchar_t command[] = L"cmd.exe /c exit 0";
  CHECK(CreateProcessW(nullptr, command, nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &child));
  if (child.hProcess) {
    // The child must have ended before its id is looked up, else the lookup could still find
    // cmd.exe running.
    CHECK_EQ(WaitForSingleObject(child.hProcess, 30000), WAIT_OBJECT_0);
    // Our handle keeps the id from being given again: it is the ended process's.
    CHECK(!runningProgramFile(child.dwProcessId).has_value());
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CHECK(!runningProgramFile(0xFFFFFFF0ul).has_value());
}

TEST_CASE("registry: GUID text is braced upper-case 8-4-4-4-12 and new each time") {
  const std::string a = newGuidText();
  const std::string b = newGuidText();
  CHECK_EQ(a.size(), size_t(38));
  CHECK(looksLikeBracedGuid(a));
  CHECK(looksLikeBracedGuid(b));
  CHECK(a != b);
}

TEST_CASE("registry: strings round trip and only non-empty REG_SZ counts") {
  clearTestKey();
  // A marker text: a read that finds nothing must leave the caller's string as it was.
  std::wstring out = L"untouched";
  CHECK(!readRegistryString(HKEY_CURRENT_USER, kTestKey, L"Text", out));  // no key yet
  CHECK(out == L"untouched");

  const std::wstring text = L"caf\u00e9 \U0001F600 value";
  CHECK(writeRegistryString(HKEY_CURRENT_USER, kTestKey, L"Text", text));
  CHECK(readRegistryString(HKEY_CURRENT_USER, kTestKey, L"Text", out));
  CHECK(out == text);
  CHECK_EQ(readRegistryUtf8(HKEY_CURRENT_USER, kTestKey, L"Text").value_or("<none>"),
           std::string("caf\xc3\xa9 \xf0\x9f\x98\x80 value"));
  // Overwriting replaces the whole text.
  CHECK(writeRegistryString(HKEY_CURRENT_USER, kTestKey, L"Text", L"x"));
  CHECK(readRegistryString(HKEY_CURRENT_USER, kTestKey, L"Text", out));
  CHECK(out == L"x");
  CHECK(!readRegistryString(HKEY_CURRENT_USER, kTestKey, L"Missing", out));

  const DWORD number = 7;
  const wchar_t trailing[] = L"abc\0\0";
  const wchar_t unterminated[] = {L'x', L'y', L'z'};
  const wchar_t onlyNuls[] = {0, 0};
  const wchar_t invalid[] = {L'a', 0xDC00, 0};
  CHECK(setRaw(L"Dword", REG_DWORD, &number, sizeof(number)));
  // 14 bytes are the six characters of %TEMP% and the terminator, two bytes each. The data is well
  // formed, so only the type can make the reader refuse it.
  CHECK(setRaw(L"Expand", REG_EXPAND_SZ, L"%TEMP%", 14));
  // Ten bytes are five units: a, null, b, null and the null the literal adds, which together end
  // the list.
  CHECK(setRaw(L"Multi", REG_MULTI_SZ, L"a\0b\0", 10));
  CHECK(setRaw(L"Empty", REG_SZ, L"", 2));
  CHECK(setRaw(L"NoBytes", REG_SZ, nullptr, 0));
  CHECK(setRaw(L"OnlyNuls", REG_SZ, onlyNuls, sizeof(onlyNuls)));
  CHECK(setRaw(L"Trailing", REG_SZ, trailing, sizeof(trailing)));
  // Stored without a terminator: the reader has to find the end from the byte count, or it would
  // run on past z.
  CHECK(setRaw(L"Unterminated", REG_SZ, unterminated, sizeof(unterminated)));
  // Three bytes are one and a half UTF-16 units.
  CHECK(setRaw(L"OddBytes", REG_SZ, "abc", 3));
  CHECK(setRaw(L"Invalid", REG_SZ, invalid, sizeof(invalid)));

  // The text counts only in the rows that are read; the refused ones leave it empty. "Empty",
  // "NoBytes" and "OnlyNuls" are of the right type but hold no character, so they count as
  // missing. "Trailing" must lose its extra nulls, or abc would come back longer than three
  // characters.
  const struct {
    const wchar_t* value;
    bool ok;
    const wchar_t* text;
  } rows[] = {
      {L"Dword", false, L""},   {L"Expand", false, L""},    {L"Multi", false, L""},
      {L"Empty", false, L""},   {L"NoBytes", false, L""},   {L"OnlyNuls", false, L""},
      {L"Trailing", true, L"abc"}, {L"Unterminated", true, L"xyz"},
  };
  for (const auto& r : rows) {
    std::wstring got;
    const bool ok = readRegistryString(HKEY_CURRENT_USER, kTestKey, r.value, got);
    CHECK_EQ_NOTE(ok, r.ok, utf8FromWide(r.value));
    // Compared as UTF-8 because the harness prints both values through a narrow stream, which
    // cannot take a wide string.
    if (ok) CHECK_EQ_NOTE(utf8FromWide(got.c_str()), utf8FromWide(r.text), utf8FromWide(r.value));
  }
  // Odd byte counts must not read past the data; whatever is read is non-empty.
  std::wstring odd;
  if (readRegistryString(HKEY_CURRENT_USER, kTestKey, L"OddBytes", odd)) CHECK(!odd.empty());
  // Stored, but not valid UTF-16: unusable as UTF-8 text.
  CHECK(readRegistryString(HKEY_CURRENT_USER, kTestKey, L"Invalid", out));
  CHECK(!readRegistryUtf8(HKEY_CURRENT_USER, kTestKey, L"Invalid").has_value());
  clearTestKey();
}

TEST_CASE("identity: MachineGuid of the machine is the hardware id") {
  std::wstring machineGuid;
  // The case needs a machine that has this value; without it the case fails and is not counted as
  // skipped.
  CHECK(readRegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid", machineGuid));
  CHECK(!machineGuid.empty());
  const StableDeviceId id = stableDeviceId();
  CHECK_EQ(id.source, std::string("hardware"));
  CHECK_EQ(id.id, utf8FromWide(machineGuid.c_str()));
  CHECK_EQ(id.id.size(), size_t(36));  // the system's own form, without braces
}

TEST_CASE("identity: without a machine id a new GUID is stored as DeviceId and read back") {
  // Only the hardware key is pointed elsewhere, so the identifier goes to the player's own key. A
  // DeviceId already there is deleted before the first call and again at the end, and is not put
  // back.
  IdentityLocations where;
  where.hardwareKey = L"SOFTWARE\\OmbrixPlayerTests\\NoSuchKey";
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\OmbrixPlayer", L"DeviceId");

  const StableDeviceId first = stableDeviceId(where);
  CHECK_EQ(first.source, std::string("registry"));
  CHECK(looksLikeBracedGuid(first.id));
  std::wstring stored;
  // Read straight from the registry: comparing two calls alone would not show that the identifier
  // was stored.
  CHECK(readRegistryString(HKEY_CURRENT_USER, L"Software\\OmbrixPlayer", L"DeviceId", stored));
  CHECK_EQ(utf8FromWide(stored.c_str()), first.id);

  const StableDeviceId second = stableDeviceId(where);
  CHECK_EQ(second.source, std::string("registry"));
  CHECK_EQ(second.id, first.id);

  // A stored value that is not text is replaced by a new identifier.
  const DWORD number = 1;
  RegistryKey ours;
  CHECK(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\OmbrixPlayer", 0, KEY_SET_VALUE | KEY_WOW64_64KEY, ours.out()) ==
        ERROR_SUCCESS);
  // If this write failed, the old text would still be there and the comparison with first.id below
  // would fail.
  RegSetValueExW(ours.get(), L"DeviceId", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof(number));
  const StableDeviceId replaced = stableDeviceId(where);
  CHECK_EQ(replaced.source, std::string("registry"));
  CHECK(looksLikeBracedGuid(replaced.id));
  CHECK(replaced.id != first.id);
  RegDeleteKeyValueW(HKEY_CURRENT_USER, L"Software\\OmbrixPlayer", L"DeviceId");
}

TEST_CASE("identity: nowhere to store gives none, and the next call tries again") {
  clearTestKey();
  IdentityLocations where;
  where.hardwareKey = L"SOFTWARE\\OmbrixPlayerTests\\NoSuchKey";
  // Under a volatile key only volatile keys can be made, so the identifier cannot be stored.
  RegistryKey volatileKey;
  // The parent is made volatile so that making an ordinary key below it is refused by the system,
  // even for a user with full access.
  CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\OmbrixPlayerTests\\Volatile", 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, volatileKey.out(), nullptr) == ERROR_SUCCESS);
  where.storeKey = L"Software\\OmbrixPlayerTests\\Volatile\\Store";
  // An identifier that cannot be stored is not handed out, since the next start would get a
  // different one. The caller sees an empty id with the source "none".
  const StableDeviceId failed = stableDeviceId(where);
  CHECK_EQ(failed.id, std::string(""));
  CHECK_EQ(failed.source, std::string("none"));
  std::wstring nothing;
  CHECK(!readRegistryString(HKEY_CURRENT_USER, where.storeKey.c_str(), L"DeviceId", nothing));

  where.storeKey = kTestKey;
  // The same process asks again, now with a key that can be written. The earlier failure must not
  // have been remembered.
  const StableDeviceId retried = stableDeviceId(where);
  CHECK_EQ(retried.source, std::string("registry"));
  CHECK(looksLikeBracedGuid(retried.id));
  clearTestKey();
}

TEST_CASE("device: profile from the system and the registry") {
  const DeviceProfile p = deviceProfile();
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  CHECK(GlobalMemoryStatusEx(&status));
  CHECK(p.totalMemMb > 0);
  // Whole units of 1048576 bytes, rounded down: 8589934592 bytes give 8192.
  CHECK_EQ(p.totalMemMb, int(status.ullTotalPhys / 1048576ull));

  const auto build =
      readRegistryUtf8(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber");
  CHECK(build.has_value());
  CHECK_EQ(p.release.has_value(), build.has_value());
  if (p.release && build) {
    CHECK_EQ(p.release->text, osReleaseFromBuild(*build).text);
    CHECK(p.release->sdk > 0);
  }
  constexpr wchar_t kBios[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  CHECK_EQ(p.manufacturer.value_or("<none>"), readRegistryUtf8(HKEY_LOCAL_MACHINE, kBios, L"SystemManufacturer").value_or("<none>"));
  CHECK_EQ(p.model.value_or("<none>"), readRegistryUtf8(HKEY_LOCAL_MACHINE, kBios, L"SystemProductName").value_or("<none>"));
}

TEST_CASE("theme: AppsUseLightTheme decides the title bar") {
  // The user's own setting, put back at the end; if there was none, the value stays deleted.
  const auto before = readRegistryDword(HKEY_CURRENT_USER, kThemeKey, L"AppsUseLightTheme");
  RegistryKey k;
  CHECK(RegCreateKeyExW(HKEY_CURRENT_USER, kThemeKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, k.out(),
                        nullptr) == ERROR_SUCCESS);
  const auto setDword = [&](DWORD v) {
    RegSetValueExW(k.get(), L"AppsUseLightTheme", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof(v));
  };
  setDword(0);
  // The fallback is the opposite of what is expected, here and for the light theme below, so a
  // missing answer cannot pass as the right one.
  CHECK_EQ(darkTitleBarWanted().value_or(false), true);
  setDword(1);
  CHECK(darkTitleBarWanted().has_value());
  CHECK_EQ(darkTitleBarWanted().value_or(true), false);
  // Four bytes are the character 0 and its terminator. A value of the wrong type gives no answer,
  // just like a missing one; it is not read as the number 0.
  RegSetValueExW(k.get(), L"AppsUseLightTheme", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"0"), 4);
  CHECK(!darkTitleBarWanted().has_value());
  RegDeleteValueW(k.get(), L"AppsUseLightTheme");
  CHECK(!darkTitleBarWanted().has_value());
  if (before) setDword(DWORD(*before));
}

TEST_CASE("window: the colourisation message asks for the theme again") {
  CHECK(isThemeChangeMessage(WM_DWMCOLORIZATIONCOLORCHANGED));
  for (UINT other : {UINT(WM_SIZE), UINT(WM_ACTIVATE), UINT(WM_SETTINGCHANGE), UINT(WM_DPICHANGED)}) {
    CHECK(!isThemeChangeMessage(other));
  }
}

TEST_CASE("window: fullscreen toggle and back to exactly the former placement") {
  WNDCLASSW wc{};
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OmbrixFullScreenTest";
  RegisterClassW(&wc);
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"test", WS_OVERLAPPEDWINDOW, 100, 120, 1100, 700, nullptr, nullptr,
                           wc.hInstance, nullptr);
  if (!w) {
    // Wine without a display has no windows; scripts/test_win32.sh gives it one (Xvfb).
    SKIP("no window can be created here");
  }
  ShowWindow(w, SW_SHOWNORMAL);
  CHECK(!isFullScreen(w));
  CHECK(!isFullScreen(nullptr));
  // With no window there is nothing to switch, and that is reported as success.
  CHECK(toggleFullScreen(nullptr));

  RECT before{};
  GetWindowRect(w, &before);
  CHECK(toggleFullScreen(w));
  CHECK(isFullScreen(w));
  // None of the frame's style bits may remain in full screen; after the way back all of them must
  // be set again.
  CHECK((GetWindowLongPtrW(w, GWL_STYLE) & WS_OVERLAPPEDWINDOW) == 0);
  MONITORINFO monitor{};
  monitor.cbSize = sizeof(monitor);
  CHECK(GetMonitorInfoW(MonitorFromWindow(w, MONITOR_DEFAULTTOPRIMARY), &monitor));
  RECT full{};
  GetWindowRect(w, &full);
  // rcMonitor is the whole screen, not the work area, so the window has to cover the task bar too.
  CHECK(EqualRect(&full, &monitor.rcMonitor));

  CHECK(toggleFullScreen(w));
  CHECK(!isFullScreen(w));
  CHECK((GetWindowLongPtrW(w, GWL_STYLE) & WS_OVERLAPPEDWINDOW) == WS_OVERLAPPEDWINDOW);
  RECT after{};
  GetWindowRect(w, &after);
  CHECK(EqualRect(&after, &before));

  // A maximised window comes back maximised.
  ShowWindow(w, SW_MAXIMIZE);
  CHECK(IsZoomed(w));
  toggleFullScreen(w);
  CHECK(isFullScreen(w));
  toggleFullScreen(w);
  CHECK(!isFullScreen(w));
  CHECK(IsZoomed(w));
  DestroyWindow(w);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

TEST_CASE("window: the font-change message asks for the fonts again") {
  CHECK(isFontChangeMessage(WM_FONTCHANGE));
  for (UINT other : {UINT(WM_SETTINGCHANGE), UINT(WM_DWMCOLORIZATIONCOLORCHANGED), UINT(WM_THEMECHANGED)}) {
    CHECK(!isFontChangeMessage(other));
  }
}

namespace {
// Counts over the whole run and is never reset. The font case expects exactly 1, so another window
// with this procedure that gets the message first would break it.
int fontChangesSeen = 0;
LRESULT CALLBACK fontWatchProc(HWND w, UINT message, WPARAM wp, LPARAM lp) {
  if (isFontChangeMessage(message)) ++fontChangesSeen;
  return DefWindowProcW(w, message, wp, lp);
}
}  // namespace

// A font installed while the program runs: the system's broadcast reaches a top-level
// window, where the host reads the fonts again.
TEST_CASE("window: installing a font reaches the window as a font change") {
  WNDCLASSW wc{};
  wc.lpfnWndProc = fontWatchProc;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"OmbrixFontWatchTest";
  RegisterClassW(&wc);
  // The window is never shown: a broadcast reaches hidden top-level windows as well.
  HWND w = CreateWindowExW(0, wc.lpszClassName, L"fonts", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr,
                           wc.hInstance, nullptr);
  if (!w) SKIP("no window can be created here");
  // The empty wide literal in front makes the macro's text wide when the two are joined, so the
  // macro has to be a plain string literal.
  const std::wstring font = L"" OMBRIX_TEST_FONT_FILE;
  CHECK(AddFontResourceExW(font.c_str(), FR_PRIVATE, nullptr) > 0);
  DWORD_PTR result = 0;
  // Adding a font sends no message by itself; the program that adds it has to broadcast the
  // change. Our window belongs to this thread, so its procedure is called during the send and no
  // message loop is needed. The five seconds apply to each window, and hung ones are given up
  // early.
  SendMessageTimeoutW(HWND_BROADCAST, WM_FONTCHANGE, 0, 0, SMTO_ABORTIFHUNG, 5000, &result);
  CHECK_EQ(fontChangesSeen, 1);
  CHECK(RemoveFontResourceExW(font.c_str(), FR_PRIVATE, nullptr));
  DestroyWindow(w);
  UnregisterClassW(wc.lpszClassName, wc.hInstance);
}

// "Show animations" off in the system's settings is what the host hands the kit as the
// request to remove animations; the change is announced with WM_SETTINGCHANGE.
TEST_CASE("motion: the client-area animations setting is read as it is set") {
  BOOL before = TRUE;
  const bool readable = SystemParametersInfoW(SPI_GETCLIENTAREAANIMATION, 0, &before, 0);
  CHECK(readable);
  for (const BOOL value : {FALSE, TRUE}) {
    // Setting takes the value itself in the pointer argument, while reading above takes an
    // address. The last 0 neither saves the change to the user's profile nor announces it, so the
    // message test is called directly further down.
    CHECK(SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<PVOID>(static_cast<UINT_PTR>(value)), 0));
    // The fallback is again the wrong answer: for FALSE it is true, for TRUE it is false. A
    // setting that cannot be read fails both rounds.
    CHECK_EQ_NOTE(clientAreaAnimationsEnabled().value_or(value == FALSE), value == TRUE, std::to_string(value));
  }
  // Put back only when the first read worked, else a value that was never the user's would be set.
  if (readable) SystemParametersInfoW(SPI_SETCLIENTAREAANIMATION, 0, reinterpret_cast<PVOID>(static_cast<UINT_PTR>(before)), 0);
  CHECK(isAnimationSettingChange(WM_SETTINGCHANGE, SPI_SETCLIENTAREAANIMATION));
  CHECK(!isAnimationSettingChange(WM_SETTINGCHANGE, SPI_SETNONCLIENTMETRICS));
  CHECK(!isAnimationSettingChange(WM_FONTCHANGE, SPI_SETCLIENTAREAANIMATION));
}

// The program's resources are linked into this test program too: icon 101 in the sizes
// Windows asks for, and the version resource carrying the project version.
TEST_CASE("resources: icon 101 and the one version") {
  for (int size : {16, 32, 48, 256}) {
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0);
    CHECK_EQ_NOTE(icon != nullptr, true, std::to_string(size));
    if (icon) {
      ICONINFO info{};
      // GetIconInfo makes copies of both bitmaps that the caller must delete, and the icon was
      // loaded unshared, so it has to be destroyed as well. The colour bitmap may be null, as for
      // a black and white icon.
      CHECK(GetIconInfo(static_cast<HICON>(icon), &info));
      BITMAP bm{};
      if (info.hbmColor && GetObjectW(info.hbmColor, sizeof(bm), &bm)) CHECK_EQ_NOTE(int(bm.bmWidth), size, std::to_string(size));
      if (info.hbmColor) DeleteObject(info.hbmColor);
      if (info.hbmMask) DeleteObject(info.hbmMask);
      DestroyIcon(static_cast<HICON>(icon));
    }
  }

  wchar_t path[MAX_PATH] = {};
  CHECK(GetModuleFileNameW(nullptr, path, MAX_PATH) > 0);
  DWORD ignored = 0;
  const DWORD bytes = GetFileVersionInfoSizeW(path, &ignored);
  CHECK(bytes > 0);
  // The pointers VerQueryValueW gives lie inside this buffer. It has to outlive the comparisons
  // below, and the pointers are not freed.
  std::vector<BYTE> data(bytes);
  CHECK(GetFileVersionInfoW(path, 0, bytes, data.data()));
  wchar_t* text = nullptr;
  UINT length = 0;
  CHECK(VerQueryValueW(data.data(), L"\\StringFileInfo\\040904b0\\ProductVersion", reinterpret_cast<void**>(&text),
                       &length));
  CHECK_EQ(text ? utf8FromWide(text) : std::string("<none>"), std::string(OMBRIX_EXPECTED_VERSION));
  VS_FIXEDFILEINFO* fixed = nullptr;
  CHECK(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  if (fixed) {
    // Each 32-bit half holds two numbers, the higher one first: 0x00010002 and 0x00030004 give
    // 1.2.3.4. These are stored apart from the text above, so the two could differ and both are
    // checked.
    const std::string numbers = std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
                                std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
                                std::to_string(LOWORD(fixed->dwFileVersionLS));
    CHECK_EQ(numbers, std::string(OMBRIX_EXPECTED_NUMBERS));
  }
}

int main(int argc, char** argv) {
  // Must come before runAll, since the arguments case reads the list. The cases themselves were
  // registered by their static objects before main began.
  for (int i = 1; i < argc; ++i) programArguments.emplace_back(argv[i]);
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // 0 when no case failed, else 1, which becomes the exit code. The cases run on this thread,
  // between the paired COM calls.
  const int rc = check::runAll();
  CoUninitialize();
  return rc;
}
