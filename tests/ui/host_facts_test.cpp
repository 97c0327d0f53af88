#include "device_facts.h"
#include "utils/device_performance.h"
#include "placement.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace ombrix::host;

TEST(Placement, CentredAndCappedInTheWorkArea) {
  struct Case {
    const char* name;
    WorkArea area;
    double dpi;
    Placement expected;
  } cases[] = {
      {"1080p at 96 dpi", {0, 0, 1920, 1080}, 96, {320, 130, 1280, 820}},
      {"1080p at 144 dpi", {0, 0, 1920, 1080}, 144, {0, 0, 1280, 720}},
      {"task bar on the left", {96, 0, 1920, 1040}, 96, {96 + 272, 110, 1280, 820}},
      {"task bar on the left at 144 dpi", {150, 60, 2550, 1440}, 144, {100 + 160, 40 + 50, 1280, 820}},
      {"small screen", {0, 0, 1024, 600}, 96, {0, 0, 1024, 600}},
      {"portrait phone-shaped screen", {0, 0, 720, 1280}, 96, {0, 0, 720, 1280}},
      {"portrait 1080x1920 with a top panel", {0, 40, 1080, 1920}, 96, {130, 340, 820, 1280}},
  };
  for (const Case& c : cases) {
    const Placement p = initialPlacement(&c.area, c.dpi);
    EXPECT_EQ(p.x, c.expected.x) << c.name;
    EXPECT_EQ(p.y, c.expected.y) << c.name;
    EXPECT_EQ(p.width, c.expected.width) << c.name;
    EXPECT_EQ(p.height, c.expected.height) << c.name;
    // The minimum keeps the window's shape and never asks for more than was placed.
    EXPECT_LE(p.minWidth, p.width) << c.name;
    EXPECT_LE(p.minHeight, p.height) << c.name;
    EXPECT_EQ(p.minWidth > p.minHeight, p.width > p.height) << c.name;
  }
  // A failed work-area query uses 1920x1080 at the origin.
  const Placement fallback = initialPlacement(nullptr, 96);
  EXPECT_EQ(fallback.x, 320);
  EXPECT_EQ(fallback.y, 130);
}

TEST(WindowsRelease, BuildNumberGivesTenOrEleven) {
  const struct {
    const char* build;
    int sdk;
    const char* release;
  } cases[] = {{"22631", 22631, "11 (22631)"},
               {"19045", 19045, "10 (19045)"},
               {"21999", 21999, "10 (21999)"},
               {"22000", 22000, "11 (22000)"},
               {"x1", 0, "10 (x1)"}};
  for (const auto& c : cases) {
    const WindowsRelease r = windowsReleaseFromBuild(QString::fromLatin1(c.build));
    EXPECT_EQ(r.sdk, c.sdk) << c.build;
    EXPECT_EQ(r.osRelease, QString::fromLatin1(c.release)) << c.build;
  }
}

namespace {

struct FakeSources : IdentitySources {
  std::optional<QString> hardware;
  std::optional<QString> stored;
  bool canStore = true;
  int guids = 0;
  std::optional<QString> hardwareId() override { return hardware; }
  std::optional<QString> storedId() override { return stored; }
  bool storeId(const QString& id) override {
    if (!canStore) return false;
    stored = id;
    return true;
  }
  QString newGuidText() override { return QStringLiteral("{GUID-%1}").arg(++guids); }
};

QString idOf(const QVariantMap& m) { return m.value("id").toString(); }
QString sourceOf(const QVariantMap& m) { return m.value("source").toString(); }

void writeFile(const QString& path, const QByteArray& data) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(data);
}

}  // namespace

TEST(StableDeviceId, SourcesInOrderAndRetryAfterAFailedStore) {
  FakeSources s;
  s.hardware = "{HW}";
  s.stored = "{STORED}";
  EXPECT_EQ(idOf(stableDeviceIdMap(s)), "{HW}");
  EXPECT_EQ(sourceOf(stableDeviceIdMap(s)), "hardware");
  s.hardware.reset();
  EXPECT_EQ(sourceOf(stableDeviceIdMap(s)), "registry");
  EXPECT_EQ(idOf(stableDeviceIdMap(s)), "{STORED}");

  s.stored.reset();
  s.canStore = false;
  const QVariantMap none = stableDeviceIdMap(s);
  EXPECT_EQ(idOf(none), "");
  EXPECT_EQ(sourceOf(none), "none");
  s.canStore = true;
  const QVariantMap fresh = stableDeviceIdMap(s);
  EXPECT_EQ(idOf(fresh), "{GUID-2}");  // the unstored first one was dropped
  EXPECT_EQ(sourceOf(fresh), "registry");
  EXPECT_EQ(idOf(stableDeviceIdMap(s)), "{GUID-2}");
}

TEST(StableDeviceId, LinuxMachineIdIsHashedAndStable) {
  QTemporaryDir dir;
  LinuxFactsPaths paths;
  paths.machineIdFile = dir.filePath("machine-id");
  paths.storeFile = dir.filePath("config/device_id");
  writeFile(paths.machineIdFile, "0123456789abcdef0123456789abcdef\n");
  LinuxIdentitySources sources(paths);
  const QVariantMap a = stableDeviceIdMap(sources);
  EXPECT_EQ(sourceOf(a), "hardware");
  const QRegularExpression guid("^\\{[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}\\}$");
  EXPECT_TRUE(guid.match(idOf(a)).hasMatch()) << idOf(a).toStdString();
  EXPECT_FALSE(idOf(a).toLower().remove('-').contains("0123456789abcdef"));
  EXPECT_EQ(idOf(stableDeviceIdMap(sources)), idOf(a));
  writeFile(paths.machineIdFile, "fedcba9876543210fedcba9876543210\n");
  EXPECT_NE(idOf(stableDeviceIdMap(sources)), idOf(a));
}

TEST(StableDeviceId, LinuxFallsBackToAStoredGuid) {
  QTemporaryDir dir;
  LinuxFactsPaths paths;
  paths.storeFile = dir.filePath("config/device_id");
  for (const QByteArray& machineId : {QByteArray(), QByteArray("not-hex"), QByteArray(32, '0')}) {
    paths.machineIdFile = dir.filePath("machine-id");
    QFile::remove(paths.machineIdFile);
    if (!machineId.isEmpty()) writeFile(paths.machineIdFile, machineId);
    QFile::remove(paths.storeFile);
    LinuxIdentitySources sources(paths);
    const QVariantMap first = stableDeviceIdMap(sources);
    EXPECT_EQ(sourceOf(first), "registry");
    EXPECT_EQ(idOf(first).size(), 38);
    const QVariantMap second = stableDeviceIdMap(sources);
    EXPECT_EQ(idOf(second), idOf(first));
    EXPECT_EQ(QFile(paths.storeFile).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
  }
  // A store that can't be written gives none.
  paths.machineIdFile = dir.filePath("absent");
  paths.storeFile = "/proc/ombrix-cannot-write/device_id";
  LinuxIdentitySources blocked(paths);
  EXPECT_EQ(sourceOf(stableDeviceIdMap(blocked)), "none");
}

TEST(DeviceProfile, LinuxFactsFromTheSystemFiles) {
  QTemporaryDir dir;
  LinuxFactsPaths paths;
  paths.dmiDir = dir.filePath("dmi");
  paths.osReleaseFile = dir.filePath("os-release");
  writeFile(paths.dmiDir + "/sys_vendor", "ACME Computers\n");
  writeFile(paths.dmiDir + "/product_name", "Box 3000\n");
  writeFile(paths.osReleaseFile, "# comment\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
  const QVariantMap m = linuxDeviceProfileMap(paths);
  EXPECT_GT(m.value("totalMemMb").toInt(), 0);
  EXPECT_EQ(m.value("totalMemMb").typeId(), QMetaType::Int);
  EXPECT_EQ(m.value("isTv"), QVariant(false));
  EXPECT_EQ(m.value("isTablet"), QVariant(false));
  EXPECT_EQ(m.value("manufacturer").toString(), "ACME Computers");
  EXPECT_EQ(m.value("model").toString(), "Box 3000");
  EXPECT_EQ(m.value("sdk").toInt(), 12);
  // As the application accepts a fact: the slash is not one of its characters.
  EXPECT_EQ(m.value("osRelease").toString(), "Debian GNU Linux 12 (bookworm)");
  DevicePerformance::resetForTests();
  DevicePerformance::applyProfile(m);
  EXPECT_EQ(DevicePerformance::osRelease(), QStringLiteral("Debian GNU Linux 12 (bookworm)"));
  DevicePerformance::resetForTests();
  // The host's own version, not the application's.
  EXPECT_EQ(m.value("appVersionName").toString(), QStringLiteral("2.3.0"));
  EXPECT_EQ(m.value("appBuild").toInt(), 25);
  EXPECT_NE(m.value("appVersionName").toString(), QStringLiteral(OMBRIX_APP_VERSION));

  paths.dmiDir = dir.filePath("none");
  paths.osReleaseFile = dir.filePath("none/os-release");
  const QVariantMap bare = linuxDeviceProfileMap(paths);
  for (const char* key : {"manufacturer", "model", "sdk", "osRelease"}) EXPECT_FALSE(bare.contains(key)) << key;
}
