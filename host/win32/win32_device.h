#pragma once
// The device channel's facts on Windows, without the UI engine: the device profile read
// from the system and the registry, and the stable device identifier.
#ifdef _WIN32
#include "win32/win32_windows.h"

#include <optional>
#include <string>

namespace ombrix::host::win32 {

// "CurrentBuildNumber" -> "sdk" (its leading number, 0 without one) and the release text
// ("11" above build 21999, else "10", then the build text in brackets).
struct OsRelease {
  int sdk = 0;
  std::string text;
};
OsRelease osReleaseFromBuild(const std::string& buildText);

struct DeviceProfile {
  int totalMemMb = 0;  // 0 when the memory query fails
  std::optional<std::string> manufacturer;
  std::optional<std::string> model;
  std::optional<OsRelease> release;  // only when the build number was read
};
DeviceProfile deviceProfile();

struct StableDeviceId {
  std::string id;
  std::string source;  // "hardware", "registry" or "none"
};

// Where the identifier is looked for; tests point these elsewhere.
struct IdentityLocations {
  HKEY hardwareRoot = HKEY_LOCAL_MACHINE;
  std::wstring hardwareKey = L"SOFTWARE\\Microsoft\\Cryptography";
  std::wstring hardwareValue = L"MachineGuid";
  HKEY storeRoot = HKEY_CURRENT_USER;
  std::wstring storeKey = L"Software\\OmbrixPlayer";
  std::wstring storeValue = L"DeviceId";
};

// The machine's GUID, else our stored identifier, else a new GUID once it is stored;
// otherwise {"", "none"} and the next call tries again.
StableDeviceId stableDeviceId(const IdentityLocations& where = {});

// Whether the title bar should be dark: "AppsUseLightTheme" of the current user is 0.
// Nothing when the value cannot be read (the system's own title bar stays).
std::optional<bool> darkTitleBarWanted();

}  // namespace ombrix::host::win32
#endif
