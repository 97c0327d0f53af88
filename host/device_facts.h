#pragma once
// The device channel's facts: the device profile and the stable device identifier.
// The identifier's sources are the platform's (Windows: the registry; Linux: the
// machine id and a file in the app's configuration) behind one small interface, so the
// order of sources is one piece of code.
#include <QString>
#include <QVariantMap>
#include <optional>

namespace ombrix::host {

// The host program's own version (CMake's OMBRIX_HOST_VERSION and OMBRIX_HOST_BUILD), not
// the application's.
inline constexpr const char* kHostVersionName = OMBRIX_HOST_VERSION;
inline constexpr int kHostBuild = OMBRIX_HOST_BUILD;

class IdentitySources {
public:
  virtual ~IdentitySources() = default;
  virtual std::optional<QString> hardwareId() = 0;       // source "hardware"
  virtual std::optional<QString> storedId() = 0;         // source "registry"
  virtual bool storeId(const QString& id) = 0;
  virtual QString newGuidText() = 0;                     // "{XXXXXXXX-XXXX-...}", empty on failure
};

// {"id", "source"}: hardware, else stored, else a new GUID that could be stored, else
// {"", "none"}.
QVariantMap stableDeviceIdMap(IdentitySources& sources);

// Windows build number text -> "sdk" and "osRelease": "11" above 21999, else "10".
struct WindowsRelease {
  int sdk = 0;
  QString osRelease;
};
WindowsRelease windowsReleaseFromBuild(const QString& buildText);

// Where the Linux facts come from (tests point these at their own files).
struct LinuxFactsPaths {
  QString machineIdFile = QStringLiteral("/etc/machine-id");
  QString dmiDir = QStringLiteral("/sys/class/dmi/id");
  QString osReleaseFile = QStringLiteral("/etc/os-release");
  QString storeFile;  // empty: "device_id" in the app's configuration directory
};

class LinuxIdentitySources final : public IdentitySources {
public:
  explicit LinuxIdentitySources(LinuxFactsPaths paths = {});
  std::optional<QString> hardwareId() override;
  std::optional<QString> storedId() override;
  bool storeId(const QString& id) override;
  QString newGuidText() override;

private:
  LinuxFactsPaths _paths;
};

// The machine id is never handed out as it is: it is keyed-hashed with our application
// id into a GUID of our own, stable on this machine and useless elsewhere.
QString appSpecificMachineGuid(const QByteArray& machineIdHex);
QString guidText(const QByteArray& sixteenBytes);

QVariantMap linuxDeviceProfileMap(const LinuxFactsPaths& paths = {});

// The profile and identifier of the platform this program runs on.
QVariantMap deviceProfileMap();
QVariantMap stableDeviceIdMap();

}  // namespace ombrix::host
