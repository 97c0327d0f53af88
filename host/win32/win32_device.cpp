/*
 * Reads facts about the machine from the system and the registry. Each fact is read on its own, so
 * one failed read leaves the others intact. The identifier lookup tries two registry places in
 * turn and writes only to the second, where a later call finds what an earlier one generated.
 */
#ifdef _WIN32
#include "win32/win32_device.h"

#include "win32/win32_registry.h"
#include "win32/win32_text.h"

#include <algorithm>
#include <climits>

namespace ombrix::host::win32 {

OsRelease osReleaseFromBuild(const std::string& buildText) {
  OsRelease r;
  // At most nine digits, so the number always fits.
  for (size_t i = 0; i < buildText.size() && i < 9; ++i) {
    const char c = buildText[i];
    if (c < '0' || c > '9') break;
    r.sdk = r.sdk * 10 + (c - '0');
  }
  // "22000" gives sdk 22000 and "11 (22000)"; "19045" gives "10 (19045)"; a text without leading
  // digits keeps sdk 0 and so counts as "10".
  r.text = std::string(r.sdk > 21999 ? "11" : "10") + " (" + buildText + ")";
  return r;
}

DeviceProfile deviceProfile() {
  DeviceProfile p;
  MEMORYSTATUSEX status{};
  // GlobalMemoryStatusEx fails unless the structure's size is set first.
  status.dwLength = sizeof(status);
  if (GlobalMemoryStatusEx(&status)) {
    p.totalMemMb = int(std::min<DWORDLONG>(status.ullTotalPhys / 1048576ull, DWORDLONG(INT_MAX)));
  }
  constexpr wchar_t kBios[] = L"HARDWARE\\DESCRIPTION\\System\\BIOS";
  p.manufacturer = readRegistryUtf8(HKEY_LOCAL_MACHINE, kBios, L"SystemManufacturer");
  p.model = readRegistryUtf8(HKEY_LOCAL_MACHINE, kBios, L"SystemProductName");
  if (auto build =
          readRegistryUtf8(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"CurrentBuildNumber")) {
    p.release = osReleaseFromBuild(*build);
  }
  return p;
}

StableDeviceId stableDeviceId(const IdentityLocations& where) {
  if (auto id = readRegistryUtf8(where.hardwareRoot, where.hardwareKey.c_str(), where.hardwareValue.c_str())) {
    return {*id, "hardware"};
  }
  if (auto id = readRegistryUtf8(where.storeRoot, where.storeKey.c_str(), where.storeValue.c_str())) {
    return {*id, "registry"};
  }
  const std::string fresh = newGuidText();
  // An identifier that could not be stored is not handed out, since the next call would generate a
  // different one.
  if (!fresh.empty() &&
      writeRegistryString(where.storeRoot, where.storeKey.c_str(), where.storeValue.c_str(), wideFromUtf8(fresh))) {
    return {fresh, "registry"};
  }
  return {"", "none"};
}

std::optional<bool> darkTitleBarWanted() {
  const auto light = readRegistryDword(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                       L"AppsUseLightTheme");
  if (!light) return std::nullopt;
  return *light == 0;
}

}  // namespace ombrix::host::win32
#endif
