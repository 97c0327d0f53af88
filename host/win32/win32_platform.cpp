#ifdef _WIN32
#include "win32/win32_platform.h"

#include "device_facts.h"
#include "host_platform.h"

#include <QWindow>
#include <dwmapi.h>
#include <io.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <iostream>

namespace ombrix::host {
namespace win32 {
namespace {

struct RegKey {
  HKEY handle = nullptr;
  ~RegKey() {
    if (handle) RegCloseKey(handle);
  }
};

constexpr DWORD kDarkModeAttribute = 20;

}  // namespace

std::string utf8FromWide(const wchar_t* text) {
  if (!text) return {};
  const int length = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string out(size_t(length - 1), '\0');
  const int written = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, int(std::wcslen(text)), out.data(),
                                          length - 1, nullptr, nullptr);
  if (written == 0) return {};
  return out;
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return {};
  std::vector<std::string> out;
  for (int i = 1; i < count; ++i) out.push_back(utf8FromWide(argv[i]));
  LocalFree(argv);
  return out;
}

void createConsole() {
  if (!AllocConsole()) return;
  FILE* unused = nullptr;
  if (freopen_s(&unused, "CONOUT$", "w", stdout) != 0) _dup2(_fileno(stdout), 1);
  if (freopen_s(&unused, "CONOUT$", "w", stderr) != 0) _dup2(_fileno(stdout), 2);
  std::ios::sync_with_stdio();
}

bool readRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, std::wstring& out) {
  RegKey k;
  if (RegOpenKeyExW(root, key, 0, KEY_READ | KEY_WOW64_64KEY, &k.handle) != ERROR_SUCCESS) return false;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExW(k.handle, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size == 0) {
    return false;
  }
  std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(k.handle, value, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  buffer.resize(size / sizeof(wchar_t));
  while (!buffer.empty() && buffer.back() == L'\0') buffer.pop_back();
  if (buffer.empty()) return false;
  out = std::move(buffer);
  return true;
}

bool writeRegistryString(HKEY root, const wchar_t* key, const wchar_t* value, const std::wstring& text) {
  RegKey k;
  if (RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_WRITE | KEY_WOW64_64KEY, nullptr, &k.handle, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const DWORD bytes = DWORD((text.size() + 1) * sizeof(wchar_t));
  return RegSetValueExW(k.handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

std::string newGuidText() {
  GUID guid;
  if (FAILED(CoCreateGuid(&guid))) return {};
  wchar_t buffer[40] = {};
  if (StringFromGUID2(guid, buffer, 40) == 0) return {};
  return utf8FromWide(buffer);
}

void updateTheme(HWND window) {
  DWORD light = 0;
  DWORD size = sizeof(light);
  if (RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                   L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
    return;
  }
  const BOOL dark = light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kDarkModeAttribute, &dark, sizeof(dark));
}

}  // namespace win32

namespace {

QString fromWide(const std::wstring& text) { return QString::fromStdString(win32::utf8FromWide(text.c_str())); }

std::optional<QString> readText(HKEY root, const wchar_t* key, const wchar_t* value) {
  std::wstring raw;
  if (!win32::readRegistryString(root, key, value, raw)) return std::nullopt;
  return fromWide(raw);
}

constexpr wchar_t kOurKey[] = L"Software\\OmbrixPlayer";

class WindowsIdentitySources final : public IdentitySources {
public:
  std::optional<QString> hardwareId() override {
    return readText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", L"MachineGuid");
  }
  std::optional<QString> storedId() override { return readText(HKEY_CURRENT_USER, kOurKey, L"DeviceId"); }
  bool storeId(const QString& id) override {
    return win32::writeRegistryString(HKEY_CURRENT_USER, kOurKey, L"DeviceId", id.toStdWString());
  }
  QString newGuidText() override { return QString::fromStdString(win32::newGuidText()); }
};

}  // namespace

void attachConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS) && IsDebuggerPresent()) win32::createConsole();
}

ComApartment::ComApartment() { _initialised = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)); }

ComApartment::~ComApartment() {
  if (_initialised) CoUninitialize();
}

QStringList commandLineArguments(int, char**) {
  QStringList out;
  for (const std::string& a : win32::commandLineArguments()) out << QString::fromStdString(a);
  return out;
}

void applyTitleBarTheme(QWindow* window) {
  if (window) win32::updateTheme(reinterpret_cast<HWND>(window->winId()));
}

QVariantMap deviceProfileMap() {
  QVariantMap m;
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof(status);
  const qint64 totalMb = GlobalMemoryStatusEx(&status) ? qint64(status.ullTotalPhys / 1048576ull) : 0;
  m.insert(QStringLiteral("totalMemMb"), int(totalMb));
  m.insert(QStringLiteral("isTv"), false);
  m.insert(QStringLiteral("isTablet"), false);
  constexpr wchar_t kBios[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  if (auto v = readText(HKEY_LOCAL_MACHINE, kBios, L"SystemManufacturer")) m.insert(QStringLiteral("manufacturer"), *v);
  if (auto v = readText(HKEY_LOCAL_MACHINE, kBios, L"SystemProductName")) m.insert(QStringLiteral("model"), *v);
  if (auto build = readText(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber")) {
    const WindowsRelease r = windowsReleaseFromBuild(*build);
    m.insert(QStringLiteral("sdk"), r.sdk);
    m.insert(QStringLiteral("osRelease"), r.osRelease);
  }
  m.insert(QStringLiteral("appVersionName"), QString::fromLatin1(kHostVersionName));
  m.insert(QStringLiteral("appBuild"), kHostBuild);
  return m;
}

QVariantMap stableDeviceIdMap() {
  WindowsIdentitySources sources;
  return stableDeviceIdMap(sources);
}

}  // namespace ombrix::host
#endif
